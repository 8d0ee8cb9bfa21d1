#ifndef SYSTEMCALLS_H
#define SYSTEMCALLS_H

#include <QtGlobal>

// The calls only some systems have, each with the portable way beside it.
// Nothing outside the disk engine calls them. A call is used when the build
// has it (not -DQV_POSIX_ONLY=ON), it was not turned off, and the system has
// not refused it (an older kernel, a sandbox): from then on the portable way
// is taken. QVPACKAGER_DISK_FALLBACKS ("all", or names joined by commas:
// openat2, tmpfile, renameat2, linkat) turns calls off for a run, and tests
// turn them off one by one with useFallback().
namespace SystemCalls {

enum class Call {
    OpenBeneath,     // openat2 with RESOLVE_BENEATH
    UnnamedFile,     // open with O_TMPFILE
    RenameNoReplace, // renameat2 with RENAME_NOREPLACE
    LinkUnnamed,     // linkat of an unnamed file (through /proc, or AT_EMPTY_PATH)
};

bool enabled(Call call);
void useFallback(Call call, bool fallback);

// openat2(dirfd, path, flags, resolve); -1 with errno ENOSYS when the call
// is not enabled or the system has none.
int openBeneath(int dirfd, const char *path, int flags, quint64 resolveFlags);
// Gives the file from (in fromDir) the name to (in toDir) only when nothing
// stands there: 0, EEXIST when something does, or the errno of the failure.
// The portable way links the new name and unlinks the old one; a kill
// between the two leaves both names on the one file.
int renameNoReplace(int fromDir, const char *from, int toDir, const char *to);
// A file without a name in the folder dirfd, open for writing; -1 with
// errno EOPNOTSUPP when it cannot be made.
int openUnnamed(int dirfd, int mode);
// Gives the unnamed file fd the name in dirfd: 0 or the errno of the failure.
int linkUnnamed(int fd, int dirfd, const char *name);

} // namespace SystemCalls

#endif
