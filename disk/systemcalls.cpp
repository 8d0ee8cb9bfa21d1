/*
 * Lets each system-specific call run only when the build has it, it was not turned off, and the
 * running system has not refused it; otherwise the function reports the errno that sends its
 * caller to the portable way. Environment settings are read once, before the first query or change
 * of a flag, and a refusal lasts for the rest of the process.
 */
#include "systemcalls.h"

#include <QByteArray>
#include <QList>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && !defined(QV_POSIX_ONLY)
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#define QV_HAVE_OPENAT2 1
#endif
#include <sys/syscall.h>
#include <linux/fs.h>
#if defined(SYS_renameat2) && defined(RENAME_NOREPLACE)
#define QV_HAVE_RENAMEAT2 1
#endif
#if defined(O_TMPFILE)
#define QV_HAVE_TMPFILE 1
#endif
#endif

namespace SystemCalls {

namespace {

// One slot per Call, indexed by the enum's value; the words array in readEnvironmentOnce must list
// the names in the same order.
constexpr int kCalls = 4;

// Turned off by the user or a test, or refused by the system.
std::atomic<bool> s_off[kCalls];
// Static atomics start false, so every call is allowed until turned off or refused.
std::atomic<bool> s_refused[kCalls];

int index(Call call)
{
    return int(call);
}

void readEnvironmentOnce()
{
    // A function-local static runs its initialiser once, even with concurrent first callers;
    // "tmpfile,linkat" turns off only UnnamedFile and LinkUnnamed.
    static const bool done = [] {
        const QByteArray wanted = qgetenv("QVPACKAGER_DISK_FALLBACKS");
        const QList<QByteArray> names = wanted.split(',');
        const char *words[kCalls] = { "openat2", "tmpfile", "renameat2", "linkat" };
        for (int i = 0; i < kCalls; ++i)
            s_off[i] = wanted == "all" || names.contains(words[i]);
        return true;
    }();
    Q_UNUSED(done);
}

bool compiledIn(Call call)
{
    switch (call) {
    case Call::OpenBeneath:
#ifdef QV_HAVE_OPENAT2
        return true;
#else
        return false;
#endif
    case Call::RenameNoReplace:
#ifdef QV_HAVE_RENAMEAT2
        return true;
#else
        return false;
#endif
    case Call::UnnamedFile:
    case Call::LinkUnnamed:
#ifdef QV_HAVE_TMPFILE
        return true;
#else
        return false;
#endif
    }
    return false;
}

void refuse(Call call)
{
    s_refused[index(call)] = true;
}

} // namespace

bool enabled(Call call)
{
    readEnvironmentOnce();
    return compiledIn(call) && !s_off[index(call)] && !s_refused[index(call)];
}

void useFallback(Call call, bool fallback)
{
    // Reading the environment first keeps a later first enabled() from overwriting what a test set
    // here.
    readEnvironmentOnce();
    s_off[index(call)] = fallback;
}

int openBeneath(int dirfd, const char *path, int flags, quint64 resolveFlags)
{
#ifdef QV_HAVE_OPENAT2
    if (enabled(Call::OpenBeneath)) {
        open_how how {};
        how.flags = quint64(flags | O_CLOEXEC);
        how.resolve = resolveFlags;
        long fd = -1;
        // Tried again while a rename elsewhere races the lookup of "..", or a signal interrupts it.
        for (int attempt = 0; attempt < 16; ++attempt) {
            fd = ::syscall(SYS_openat2, dirfd, path, &how, sizeof how);
            if (fd >= 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        // Only ENOSYS and EPERM turn the call off for good; any other failure, such as a path
        // refused for leaving the root, goes back to the caller with errno as set.
        if (fd < 0 && (errno == ENOSYS || errno == EPERM))
            refuse(Call::OpenBeneath); // an older kernel, or a sandbox that forbids it
        return int(fd);
    }
#else
    Q_UNUSED(dirfd);
    Q_UNUSED(path);
    Q_UNUSED(flags);
    Q_UNUSED(resolveFlags);
#endif
    errno = ENOSYS;
    return -1;
}

int renameNoReplace(int fromDir, const char *from, int toDir, const char *to)
{
#ifdef QV_HAVE_RENAMEAT2
    if (enabled(Call::RenameNoReplace)) {
        if (::syscall(SYS_renameat2, fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
            return 0;
        // EINVAL also comes from a file system that lacks RENAME_NOREPLACE; like ENOSYS, it
        // refuses the call for the whole process.
        if (errno != ENOSYS && errno != EINVAL)
            return errno;
        refuse(Call::RenameNoReplace); // the system, or this file system, has it not
    }
#endif
    // linkat never replaces an existing name, which keeps the no-replace rule; the old name is
    // removed only once the new one exists.
    if (::linkat(fromDir, from, toDir, to, 0) == 0) {
        ::unlinkat(fromDir, from, 0);
        return 0;
    }
    // Only EPERM, EOPNOTSUPP and EMLINK, which come from a file system without hard links, lead to
    // the look-then-rename below.
    if (errno == EEXIST || (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK))
        return errno;
    // A file system without hard links: look, then rename.
    struct stat status;
    if (::fstatat(toDir, to, &status, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromDir, from, toDir, to) == 0 ? 0 : errno;
}

int openUnnamed(int dirfd, int mode)
{
#ifdef QV_HAVE_TMPFILE
    if (enabled(Call::UnnamedFile)) {
        int fd;
        do
            fd = ::openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        while (fd < 0 && errno == EINTR);
        // The file system (or an old kernel) cannot make a file without a name.
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
            errno = EOPNOTSUPP;
        return fd;
    }
#else
    Q_UNUSED(dirfd);
    Q_UNUSED(mode);
#endif
    errno = EOPNOTSUPP;
    return -1;
}

int linkUnnamed(int fd, int dirfd, const char *name)
{
#ifdef QV_HAVE_TMPFILE
    if (enabled(Call::LinkUnnamed)) {
        char self[64];
        // The descriptor's /proc entry names the unnamed file, and AT_SYMLINK_FOLLOW links the
        // file it leads to rather than that entry.
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, self, dirfd, name, AT_SYMLINK_FOLLOW) == 0)
            return 0;
#ifdef AT_EMPTY_PATH
        if (errno == ENOENT) // no /proc: the direct way, which needs a privilege
            return ::linkat(fd, "", dirfd, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
#endif
        return errno;
    }
#else
    Q_UNUSED(fd);
    Q_UNUSED(dirfd);
    Q_UNUSED(name);
#endif
    return EOPNOTSUPP;
}

} // namespace SystemCalls
