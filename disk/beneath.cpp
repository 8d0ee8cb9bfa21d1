#include "beneath.h"

#include <QByteArrayList>
#include <QVector>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_PATH
#define O_PATH O_RDONLY // where there is no handle for the path alone, a folder opened for reading will do
#endif

namespace {

constexpr int kMostLinks = 40;

// The folders walked so far, the folder itself first; each handle is ours to close.
struct Walk
{
    QVector<int> folders;
    ~Walk()
    {
        for (const int fd : folders)
            ::close(fd);
    }
    int current() const { return folders.last(); }
    void backToTop()
    {
        while (folders.size() > 1)
            ::close(folders.takeLast());
    }
};

QByteArrayList namesOf(const QByteArray &path)
{
    QByteArrayList names;
    for (const QByteArray &name : path.split('/')) {
        if (!name.isEmpty() && name != ".")
            names << name;
    }
    return names;
}

} // namespace

int openResolvedBeneath(int rootFd, const QByteArray &rootCanonical, const QByteArray &relative, int flags)
{
    Walk walk;
    const int top = ::openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return -1;
    walk.folders << top;
    QByteArrayList left = namesOf(relative);
    int links = 0;
    while (!left.isEmpty()) {
        const QByteArray name = left.takeFirst();
        if (name == "..") {
            if (walk.folders.size() == 1) {
                errno = EXDEV;
                return -1;
            }
            ::close(walk.folders.takeLast());
            continue;
        }
        struct stat status;
        if (::fstatat(walk.current(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (S_ISLNK(status.st_mode)) {
            if (++links > kMostLinks) {
                errno = ELOOP;
                return -1;
            }
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(walk.current(), name.constData(), target, sizeof target - 1);
            if (length < 0 && errno == EINVAL) {
                // No longer a link: swapped back meanwhile. Looked at again.
                left.prepend(name);
                continue;
            }
            if (length <= 0)
                return -1;
            QByteArray leads(target, int(length));
            if (leads.startsWith('/')) {
                // Only a place below the folder itself.
                const QByteArray prefix = rootCanonical.endsWith('/') ? rootCanonical : rootCanonical + '/';
                if (leads != rootCanonical && !leads.startsWith(prefix)) {
                    errno = EXDEV;
                    return -1;
                }
                leads = leads.mid(prefix.size());
                walk.backToTop();
            }
            left = namesOf(leads) + left;
            continue;
        }
        if (left.isEmpty()) // the last name: opened as asked, never through a link
            return ::openat(walk.current(), name.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
        if (!S_ISDIR(status.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        const int next = ::openat(walk.current(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return -1;
        walk.folders << next;
    }
    // The folder itself, or a path that ends in it.
    return ::openat(walk.current(), ".", flags | O_CLOEXEC);
}
