#ifndef NOSHMVFS_H
#define NOSHMVFS_H

// An SQLite VFS, made the default while an object of this class lives, that
// works as the system's own except that it cannot map the shared memory a
// write-ahead log needs: what a FAT file system (a USB stick) does to
// SQLite through some drivers. Only one may live at a time.
class NoSharedMemoryFiles
{
public:
    NoSharedMemoryFiles();
    ~NoSharedMemoryFiles();
    NoSharedMemoryFiles(const NoSharedMemoryFiles &) = delete;
    NoSharedMemoryFiles &operator=(const NoSharedMemoryFiles &) = delete;

    bool installed() const { return m_installed; }

private:
    bool m_installed = false;
};

#endif
