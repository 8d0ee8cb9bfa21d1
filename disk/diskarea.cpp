/*
 * Opens a folder by its path once and from then on reaches everything below it through kept folder
 * descriptors, so no path string is acted on after a check. A Folder shares one descriptor with
 * its copies and carries the device and inode it had when opened; each of its operations acts on
 * one plain name relative to that descriptor. DiskArea::open builds the shared State around the
 * top descriptor, and folder() walks a relative path from there by opening each parent first,
 * optionally making missing folders, caching the handles and recording every folder's identity so
 * that a later reopen must match it. Each operation that changes the disk calls crashPoint() just
 * before its system call, so a test can stop the process between any two of them.
 */
#include "diskarea.h"

#include "beneath.h"
#include "crashpoint.h"
#include "systemcalls.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_PATH
// Without O_PATH, leadsInside opens with read access, so a folder it cannot read counts as not
// leading inside.
#define O_PATH O_RDONLY // no handle for the path alone here: a plain one will do
#endif

#if defined(__linux__) && !defined(QV_POSIX_ONLY) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
// Defined only where the kernel header exists and the portable build was not asked for; every
// kernel-beneath path below depends on it.
#define QV_HAVE_OPENAT2 1
#endif

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("DiskArea", text);
}

// So many folder handles are kept open at most; beyond it the kept ones are
// dropped: a quarter of what the process may open, at most 256.
int keptFolderLimit()
{
    // Worked numbers: a soft limit of 1024 gives 256, 64 gives 16 and 8 gives 4 (the floor); an
    // unlimited or unreadable limit gives 256.
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return 256;
    return int(std::clamp<rlim_t>(files.rlim_cur / 4, 4, 256));
}

// Empty, ".", "..", a "/" or a NUL character could climb out of the folder or cut the name short
// once it is encoded for the system call.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar());
}

// Removes the folder name in parent and everything below it, acting on each
// entry relative to its own folder's handle; a link is deleted, never followed.
int removeTreeAt(int parent, const char *name, int depth)
{
    // The recursion stops at 256 nested folders without touching anything deeper.
    if (depth > 256)
        return ELOOP;
    // O_NOFOLLOW with O_DIRECTORY makes a link or a plain file fail here (ELOOP or ENOTDIR), and
    // it is then unlinked as an entry itself; this is how links are deleted without being
    // followed.
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) {
            crashPoint();
            return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;
        }
        // Other failures, ENOENT among them, go back to the caller, which treats ENOENT as already
        // gone.
        return errno;
    }
    // fdopendir takes ownership of fd on success, so only the failure branch closes it by hand.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int reason = errno;
        ::close(fd);
        return reason;
    }
    int failure = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat status;
        // An entry that vanished between readdir and fstatat is skipped.
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // A subfolder gets its crash points inside the recursive call, so only plain entries are
        // marked here.
        if (!S_ISDIR(status.st_mode))
            crashPoint();
        const int removed = S_ISDIR(status.st_mode) ? removeTreeAt(fd, entry->d_name, depth + 1)
                            : ::unlinkat(fd, entry->d_name, 0) == 0 ? 0 : errno;
        // The first real failure is kept, but the loop still removes every other entry it can; the
        // folder itself is then left, since it is not empty.
        if (removed != 0 && removed != ENOENT && failure == 0)
            failure = removed;
    }
    ::closedir(dir);
    if (failure != 0)
        return failure;
    crashPoint();
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

} // namespace

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int writeFully(int fd, const char *data, qint64 size)
{
    for (qint64 done = 0; done < size;) {
        // Each write is capped at 1 GiB, and a short write resumes at done until everything is
        // written.
        const ssize_t wrote = ::write(fd, data + done, size_t(std::min<qint64>(size - done, 1 << 30)));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += wrote;
    }
    return 0;
}

int copyFileContents(int from, int to, const std::function<bool(qint64)> &copied)
{
    // The buffer holds 256 KiB; each read is written whole before the next one.
    QByteArray piece(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(from, piece.data(), size_t(piece.size()));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            break;
        if (const int failed = writeFully(to, piece.constData(), count))
            return failed;
        // The callback hears the byte count of each piece; false stops at once with ECANCELED,
        // leaving whatever was written so far.
        if (copied && !copied(count))
            return ECANCELED;
    }
    struct stat source;
    // The permission bits, including setuid, setgid and sticky, are copied, and a failure of
    // fchmod is ignored; only the fsync result decides success.
    if (::fstat(from, &source) == 0)
        ::fchmod(to, source.st_mode & 07777);
    return ::fsync(to) == 0 ? 0 : errno;
}

// Owns one descriptor, closed when the last Folder sharing it goes away; it cannot be copied, so a
// descriptor is never closed twice.
struct DiskArea::Folder::Handle
{
    explicit Handle(int descriptor) : fd(descriptor) {}
    ~Handle() { ::close(fd); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    int fd;
};

// Shared by every copy of a DiskArea, so its cache and identities are common to them all, and
// const methods can update them.
struct DiskArea::State
{
    Links links = Links::Refused;
    Folder top;
    QByteArray canonical; // the folder's canonical path, for absolute links inside it
    QHash<QString, Folder> folders; // by path relative to the area
    // Kept when the handle cache is dropped, so the identity check in folder() still holds after
    // forgetFolders() or the limit clears it.
    QHash<QString, QPair<quint64, quint64>> identities; // of every folder opened, by the same path
};

int DiskArea::Folder::handle() const
{
    return m_handle ? m_handle->fd : -1;
}

int DiskArea::Folder::status(const QString &name, struct stat *status) const
{
    if (!isValid() || !isPlainName(name))
        return EINVAL;
    // With AT_SYMLINK_NOFOLLOW a link describes itself and not what it points to.
    return ::fstatat(handle(), QFile::encodeName(name).constData(), status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int DiskArea::Folder::rename(const QString &from, const QString &to) const
{
    return renameTo(from, *this, to);
}

int DiskArea::Folder::renameTo(const QString &from, const Folder &folder, const QString &to) const
{
    if (!isValid() || !folder.isValid() || !isPlainName(from) || !isPlainName(to))
        return EINVAL;
    crashPoint();
    // renameat replaces whatever stands at to; renameNoReplace is the variant that refuses to.
    return ::renameat(handle(), QFile::encodeName(from).constData(), folder.handle(),
                      QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

int DiskArea::Folder::removeFile(const QString &name) const
{
    struct stat info;
    if (const int missing = status(name, &info))
        return missing;
    // Refusing a folder here means removeFile never takes a folder, even one that is empty.
    if (S_ISDIR(info.st_mode))
        return EISDIR;
    crashPoint();
    return ::unlinkat(handle(), QFile::encodeName(name).constData(), 0) == 0 ? 0 : errno;
}

int DiskArea::Folder::removeFolder(const QString &name) const
{
    if (!isValid() || !isPlainName(name))
        return EINVAL;
    crashPoint();
    // AT_REMOVEDIR fails on a folder that still holds entries.
    return ::unlinkat(handle(), QFile::encodeName(name).constData(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int DiskArea::Folder::removeTree(const QString &name) const
{
    if (!isValid() || !isPlainName(name))
        return EINVAL;
    return removeTreeAt(handle(), QFile::encodeName(name).constData(), 0);
}

int DiskArea::Folder::removeAny(const QString &name) const
{
    struct stat info;
    if (const int missing = status(name, &info))
        return missing;
    return S_ISDIR(info.st_mode) ? removeTree(name) : removeFile(name);
}

int DiskArea::Folder::createFile(const QString &name, int *fd, int mode) const
{
    if (!isValid() || !isPlainName(name))
        return EINVAL;
    // O_CREAT with O_EXCL fails with EEXIST when anything stands at the name, a link included, so
    // an existing file is never opened or truncated.
    crashPoint();
    *fd = ::openat(handle(), QFile::encodeName(name).constData(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    return *fd >= 0 ? 0 : errno;
}

int DiskArea::Folder::renameNoReplace(const QString &from, const Folder &folder, const QString &to) const
{
    if (!isValid() || !folder.isValid() || !isPlainName(from) || !isPlainName(to))
        return EINVAL;
    crashPoint();
    // SystemCalls::renameNoReplace already answers 0 or an errno, so its result is passed on as it
    // is.
    return SystemCalls::renameNoReplace(handle(), QFile::encodeName(from).constData(), folder.handle(),
                                        QFile::encodeName(to).constData());
}

int DiskArea::Folder::link(const QString &from, const Folder &folder, const QString &to) const
{
    if (!isValid() || !folder.isValid() || !isPlainName(from) || !isPlainName(to))
        return EINVAL;
    crashPoint();
    return ::linkat(handle(), QFile::encodeName(from).constData(), folder.handle(),
                    QFile::encodeName(to).constData(), 0) == 0 ? 0 : errno;
}

int DiskArea::Folder::createUnnamed(int *fd, int mode) const
{
    if (!isValid())
        return EINVAL;
    crashPoint();
    *fd = SystemCalls::openUnnamed(handle(), mode);
    return *fd >= 0 ? 0 : errno;
}

int DiskArea::Folder::linkUnnamed(int fd, const QString &name) const
{
    if (!isValid() || !isPlainName(name))
        return EINVAL;
    crashPoint();
    return SystemCalls::linkUnnamed(fd, handle(), QFile::encodeName(name).constData());
}

int DiskArea::Folder::openFile(const QString &name, int *fd) const
{
    if (!isValid() || !isPlainName(name))
        return EINVAL;
    // O_NONBLOCK: a pipe or a device is opened without waiting, then refused.
    *fd = ::openat(handle(), QFile::encodeName(name).constData(),
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (*fd < 0)
        return errno;
    struct stat info;
    // Anything but a regular file is refused: a folder with EISDIR, everything else with EINVAL;
    // the descriptor is closed and *fd is reset to -1.
    if (::fstat(*fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int reason = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(*fd);
        *fd = -1;
        return reason;
    }
    // Reads wait for the disk as usual.
    ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

QStringList DiskArea::Folder::names() const
{
    QStringList names;
    // "." is opened afresh so that readdir gets its own descriptor and position; closedir then
    // closes that copy and not the kept handle.
    const int fd = isValid() ? ::openat(handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        // An invalid or unreadable folder gives an empty list, which looks the same as an empty
        // folder.
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names << QFile::decodeName(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

bool DiskArea::Folder::sync() const
{
    return isValid() && ::fsync(handle()) == 0;
}

DiskArea::Folder DiskArea::Folder::adopt(int fd, const QString &relative)
{
    Folder folder;
    struct stat info;
    // A negative fd is returned as an invalid Folder without being closed; a descriptor that is
    // not a folder is closed.
    if (fd < 0)
        return folder;
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) {
        ::close(fd);
        return folder;
    }
    folder.m_handle = std::make_shared<Handle>(fd);
    folder.m_relative = relative;
    folder.m_device = quint64(info.st_dev);
    folder.m_inode = quint64(info.st_ino);
    return folder;
}

DiskArea DiskArea::open(const QString &path, Links links, QString *error, quint64 device, quint64 inode)
{
    DiskArea area;
    // The path is stored even on failure, so later messages can still name it.
    area.m_path = path;
    const QString shown = QDir::toNativeSeparators(path);
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        if (error)
            *error = tr("The folder \"%1\" is not an absolute path.").arg(shown);
        return area;
    }
    // No O_NOFOLLOW here: links on the way to the area's own folder are followed, as the header
    // says.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        const int reason = errno;
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = tr("The folder %1 cannot be opened: %2").arg(shown, systemErrorText(reason));
        return area;
    }
    // Device and inode both 0 skip the check; otherwise both must match exactly.
    if ((device || inode) && (quint64(info.st_dev) != device || quint64(info.st_ino) != inode)) {
        ::close(fd);
        if (error)
            *error = tr("The folder %1 is no longer the folder it was: it was moved or replaced.").arg(shown);
        return area;
    }
    auto state = std::make_shared<State>();
    state->links = links;
    // The canonical path is what openResolvedBeneath needs to judge absolute links; it is taken
    // from the path string after the descriptor is open.
    state->canonical = QFile::encodeName(QFileInfo(path).canonicalFilePath());
    state->top.m_handle = std::make_shared<Folder::Handle>(fd);
    state->top.m_relative = QLatin1String("");
    state->top.m_device = quint64(info.st_dev);
    state->top.m_inode = quint64(info.st_ino);
    area.m_state = state;
    return area;
}

quint64 DiskArea::device() const
{
    return m_state ? m_state->top.device() : 0;
}

quint64 DiskArea::inode() const
{
    return m_state ? m_state->top.inode() : 0;
}

bool DiskArea::isPlainRelative(const QString &relative)
{
    // Worked cases: "a/b" passes; "a//b", "/a", "a/" and "a/./b" each split into an empty or
    // dotted part and fail.
    if (relative.isEmpty())
        return false;
    for (const QString &part : relative.split(QLatin1Char('/'))) {
        if (!isPlainName(part))
            return false;
    }
    return true;
}

bool DiskArea::resolvesBeneath()
{
    return SystemCalls::enabled(SystemCalls::Call::OpenBeneath);
}

void DiskArea::setResolveBeneathAllowed(bool allowed)
{
    // Not allowed means the portable fallback is forced, which turns resolvesBeneath() false.
    SystemCalls::useFallback(SystemCalls::Call::OpenBeneath, !allowed);
}

int DiskArea::openBeneath(int dirfd, const char *path, int flags, quint64 resolveFlags)
{
    return SystemCalls::openBeneath(dirfd, path, flags, resolveFlags);
}

// The folder name in parent (relative: its path below the area): the whole
// path resolved beneath the area's handle where the kernel can, which lets a
// link below the simulator folder lead where it stays inside; otherwise the
// one name, no link followed.
int DiskArea::openFolderHandle(int parent, const QString &relative, const QByteArray &name) const
{
    const int flags = O_RDONLY | O_DIRECTORY;
    // StayInside resolves the whole relative path from the top descriptor; Refused opens just the
    // one name from the parent.
    if (m_state->links == Links::StayInside) {
#ifdef QV_HAVE_OPENAT2
        if (resolvesBeneath()) {
            const int fd = openBeneath(m_state->top.handle(), QFile::encodeName(relative).constData(), flags,
                                       RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
            // An absolute link is refused even where it leads back inside: the
            // path is walked again beneath the handle, one name at a time.
            if (fd >= 0 || (errno != EXDEV && errno != ENOSYS))
                return fd;
        }
#endif
        // This is the portable walk, reached when openat2 is missing, turned off or refused with
        // EXDEV or ENOSYS.
        return openResolvedBeneath(m_state->top.handle(), m_state->canonical, QFile::encodeName(relative), flags);
    }
    // O_NOFOLLOW means a link at the last name is never followed under Refused.
    const int fd = ::openat(parent, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC);
    // A link opened for a folder without following it says "not a folder":
    // say what it is, a way out.
    if (fd < 0 && errno == ENOTDIR) {
        struct stat status;
        if (::fstatat(parent, name.constData(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return fd;
}

DiskArea::Folder DiskArea::folder(const QString &relative, QStringList *made, QString *error, int *errorNumber) const
{
    if (errorNumber)
        *errorNumber = 0;
    if (!m_state) {
        if (errorNumber)
            *errorNumber = EBADF;
        if (error)
            *error = tr("The folder %1 is not open.").arg(QDir::toNativeSeparators(m_path));
        return Folder();
    }
    // The area itself always comes from State and never enters the cache.
    if (relative.isEmpty())
        return m_state->top;
    const auto known = m_state->folders.constFind(relative);
    // A cached handle is returned without looking at the disk again; lookAgain() is the way to
    // check the path afresh.
    if (known != m_state->folders.constEnd())
        return known.value();
    const QString shown = QDir::toNativeSeparators(QDir(m_path).filePath(relative));
    // ELOOP and EXDEV are reported as leading outside, EINVAL as not plain, and anything else with
    // the system's own text.
    auto refuse = [&](int reason) {
        if (errorNumber)
            *errorNumber = reason;
        if (error) {
            *error = reason == ELOOP || reason == EXDEV
                ? tr("The folder %1 leads outside %2.").arg(shown, QDir::toNativeSeparators(m_path))
                : reason == EINVAL ? tr("The folder %1 is not a plain path below %2.").arg(shown, QDir::toNativeSeparators(m_path))
                                   : tr("The folder %1 cannot be opened: %2").arg(shown, systemErrorText(reason));
        }
        return Folder();
    };
    if (!isPlainRelative(relative))
        return refuse(EINVAL);

    // For "a/b/c" the parent is "a/b" and the name "c"; the recursive call opens "a" and then
    // "a/b" first, passing made along so missing folders are made from the top down.
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString parentPath = slash < 0 ? QString(QLatin1String("")) : relative.left(slash);
    const QByteArray name = QFile::encodeName(relative.mid(slash + 1));
    const Folder parent = folder(parentPath, made, error, errorNumber);
    if (!parent.isValid())
        return Folder();
    int fd = openFolderHandle(parent.handle(), relative, name);
    if (fd < 0 && errno == ENOENT && made) {
        crashPoint();
        // EEXIST means another process made the folder in between; it is then opened, but not
        // reported as made by this call.
        if (::mkdirat(parent.handle(), name.constData(), 0777) == 0)
            made->append(relative);
        else if (errno != EEXIST)
            return refuse(errno);
        // Just made: whatever stands there now must be that folder, not a link.
        fd = ::openat(parent.handle(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return refuse(errno);
    // adopt() checks again that the descriptor really is a folder.
    const Folder opened = Folder::adopt(fd, relative);
    if (!opened.isValid())
        return refuse(errno);
    // Once seen, a folder must stay the one it was for as long as the area is open.
    const auto seen = m_state->identities.constFind(relative);
    if (seen != m_state->identities.constEnd() && *seen != qMakePair(opened.device(), opened.inode())) {
        if (errorNumber)
            *errorNumber = ESTALE;
        if (error)
            *error = tr("The folder %1 was replaced while the change ran.").arg(shown);
        return Folder();
    }
    m_state->identities.insert(relative, { opened.device(), opened.inode() });
    // When the limit is reached the whole cache is emptied; a handle closes only once no other
    // Folder copy still holds it.
    if (m_state->folders.size() >= keptFolderLimit())
        m_state->folders.clear();
    m_state->folders.insert(relative, opened);
    return opened;
}

DiskArea::Folder DiskArea::lookAgain(const QString &relative, QString *error, int *errorNumber) const
{
    if (!m_state)
        return folder(relative, nullptr, error, errorNumber);
    // Whatever handles the fresh lookup opens, its parents included, land in the empty map and are
    // dropped by the swap back, while identities are still compared against those first seen.
    QHash<QString, Folder> kept;
    kept.swap(m_state->folders);
    const Folder found = folder(relative, nullptr, error, errorNumber);
    m_state->folders.swap(kept); // the kept handles stay; the fresh ones go
    return found;
}

DiskArea::Folder DiskArea::folderOf(const QString &relativeFile, QString *name, QStringList *made, QString *error,
                                    int *errorNumber) const
{
    // For "a/b/f.txt" the name is "f.txt" and the folder "a/b"; for "f.txt" it is the area itself.
    const int slash = relativeFile.lastIndexOf(QLatin1Char('/'));
    *name = relativeFile.mid(slash + 1);
    // The name is checked before any folder is opened, so "a/" fails with EINVAL and makes
    // nothing.
    if (!isPlainName(*name)) {
        if (errorNumber)
            *errorNumber = EINVAL;
        if (error)
            *error = tr("%1 is not a plain path below %2.")
                         .arg(QDir::toNativeSeparators(relativeFile), QDir::toNativeSeparators(m_path));
        return Folder();
    }
    return folder(slash < 0 ? QString(QLatin1String("")) : relativeFile.left(slash), made, error, errorNumber);
}

bool DiskArea::leadsInside(const QString &relative) const
{
    if (!m_state || !isPlainRelative(relative))
        return false;
    int fd = -1;
#ifdef QV_HAVE_OPENAT2
    // O_PATH resolves the path without needing read access to its target.
    if (resolvesBeneath())
        fd = openBeneath(m_state->top.handle(), QFile::encodeName(relative).constData(), O_PATH,
                         RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    // When kernel resolution is off, fd is still -1, so this condition always falls through to the
    // portable walk.
    if (fd < 0 && (!resolvesBeneath() || errno == EXDEV || errno == ENOSYS))
#endif
        fd = openResolvedBeneath(m_state->top.handle(), m_state->canonical, QFile::encodeName(relative), O_PATH);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void DiskArea::forgetFolders() const
{
    // Only the handles go; recorded identities stay, so a folder reopened later must still be the
    // one first seen.
    if (m_state)
        m_state->folders.clear();
}
