/*
 * Registers, as the new default, a copy of SQLite's default VFS whose files forward each I/O call
 * to the system VFS's own file. The exceptions are the shared-memory methods: map and lock fail,
 * and barrier and unmap do nothing. The shim's file object is a ShimFile header directly followed
 * by the system's file, so the one block SQLite allocates from szOsFile holds both. The system
 * VFS, the copied VFS and the method table are shared static state, so only one object should
 * exist at a time. The destructor makes the system VFS the default again.
 */
#include "noshmvfs.h"

#include <sqlite3.h>

namespace {

// Process-wide state: set by the constructor and read by every shim function and by the
// destructor.
sqlite3_vfs *s_system = nullptr;
sqlite3_vfs s_vfs;
sqlite3_io_methods s_methods;

// The file as SQLite sees it, with the system VFS's file after it.
struct ShimFile
{
    sqlite3_file base;
    // Points just past this header, into the same block, where the system VFS's file lives.
    sqlite3_file *real;
};

sqlite3_file *realOf(sqlite3_file *file)
{
    return reinterpret_cast<ShimFile *>(file)->real;
}

int shimClose(sqlite3_file *f) { return realOf(f)->pMethods->xClose(realOf(f)); }
int shimRead(sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xRead(realOf(f), b, n, o); }
int shimWrite(sqlite3_file *f, const void *b, int n, sqlite3_int64 o) { return realOf(f)->pMethods->xWrite(realOf(f), b, n, o); }
int shimTruncate(sqlite3_file *f, sqlite3_int64 s) { return realOf(f)->pMethods->xTruncate(realOf(f), s); }
int shimSync(sqlite3_file *f, int flags) { return realOf(f)->pMethods->xSync(realOf(f), flags); }
int shimFileSize(sqlite3_file *f, sqlite3_int64 *s) { return realOf(f)->pMethods->xFileSize(realOf(f), s); }
int shimLock(sqlite3_file *f, int l) { return realOf(f)->pMethods->xLock(realOf(f), l); }
int shimUnlock(sqlite3_file *f, int l) { return realOf(f)->pMethods->xUnlock(realOf(f), l); }
int shimCheckReserved(sqlite3_file *f, int *r) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), r); }
int shimFileControl(sqlite3_file *f, int op, void *a) { return realOf(f)->pMethods->xFileControl(realOf(f), op, a); }
int shimSectorSize(sqlite3_file *f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int shimDeviceCharacteristics(sqlite3_file *f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
// The one difference: no shared memory, as a file system without mmap says.
int shimShmMap(sqlite3_file *, int, int, int, void volatile **) { return SQLITE_IOERR_SHMMAP; }
int shimShmLock(sqlite3_file *, int, int, int) { return SQLITE_IOERR_SHMLOCK; }
void shimShmBarrier(sqlite3_file *) {}
// Unmap has nothing to release, so it reports success.
int shimShmUnmap(sqlite3_file *, int) { return SQLITE_OK; }
int shimFetch(sqlite3_file *f, sqlite3_int64 o, int n, void **p) { return realOf(f)->pMethods->xFetch(realOf(f), o, n, p); }
int shimUnfetch(sqlite3_file *f, sqlite3_int64 o, void *p) { return realOf(f)->pMethods->xUnfetch(realOf(f), o, p); }

int shimOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    auto *shim = reinterpret_cast<ShimFile *>(file);
    shim->real = reinterpret_cast<sqlite3_file *>(shim + 1);
    // pMethods stays null unless the system open succeeded and set its methods, so SQLite will not
    // close a file that was never opened.
    shim->base.pMethods = nullptr;
    const int rc = s_system->xOpen(s_system, name, shim->real, flags, outFlags);
    if (rc == SQLITE_OK && shim->real->pMethods) {
        shim->base.pMethods = &s_methods;
    }
    return rc;
}

} // namespace

NoSharedMemoryFiles::NoSharedMemoryFiles()
{
    s_system = sqlite3_vfs_find(nullptr);
    if (!s_system)
        return;
    s_vfs = *s_system;
    s_vfs.zName = "qv-no-shared-memory";
    // Reserves room for the header plus the system's file, which shimOpen places right after it.
    s_vfs.szOsFile = int(sizeof(ShimFile)) + s_system->szOsFile;
    s_vfs.xOpen = shimOpen;
    // Version 3 of the table is the one that carries the shared-memory and fetch slots; the
    // functions are listed in the table's field order.
    s_methods = sqlite3_io_methods{ 3, shimClose, shimRead, shimWrite, shimTruncate, shimSync, shimFileSize,
                                    shimLock, shimUnlock, shimCheckReserved, shimFileControl, shimSectorSize,
                                    shimDeviceCharacteristics, shimShmMap, shimShmLock, shimShmBarrier,
                                    shimShmUnmap, shimFetch, shimUnfetch };
    // The second argument 1 makes the shim the default. When registration fails, installed stays
    // false and the destructor changes nothing.
    m_installed = sqlite3_vfs_register(&s_vfs, 1) == SQLITE_OK;
}

NoSharedMemoryFiles::~NoSharedMemoryFiles()
{
    if (!m_installed)
        return;
    sqlite3_vfs_unregister(&s_vfs);
    // Registering the system VFS again with 1 makes it the default once more.
    sqlite3_vfs_register(s_system, 1);
}
