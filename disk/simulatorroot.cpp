#include "simulatorroot.h"

#include "beneath.h"
#include "common.h"
#include "diskarea.h"
#include "entrypath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && !defined(QV_POSIX_ONLY) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#define QV_HAVE_OPENAT2 1
#endif

namespace QvPack {

namespace {


// So many folder handles are kept open at most; beyond it the kept ones are dropped.
constexpr int kKeptFolders = 16;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Whether QDir::cleanPath would give path back unchanged: absolute, and no
// empty, "." or ".." component, nor a final "/".
bool isCleanAbsolute(QStringView path)
{
    if (!path.startsWith(QLatin1Char('/')) || (path.size() > 1 && path.endsWith(QLatin1Char('/'))))
        return false;
    for (qsizetype start = 1; start < path.size();) {
        qsizetype end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        const QStringView component = path.mid(start, end - start);
        if (component.isEmpty() || component == QLatin1String(".") || component == QLatin1String(".."))
            return false;
        start = end + 1;
    }
    return true;
}

void splitLast(const QString &relativePath, QString *parent, QString *name)
{
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    *parent = slash < 0 ? QString(QLatin1String("")) : relativePath.left(slash);
    *name = relativePath.mid(slash + 1);
}

} // namespace

// What a folder below the root holds, listed once.
struct SimulatorRoot::Listing
{
    // Names by their lower-case form; a name two entries share in different
    // case maps to nothing. Names written later join it.
    QHash<QString, QString> byCase;
    QHash<QString, QStringList> clashes; // the names there in more than one case, by their lower-case form
    QHash<QString, bool> found; // the names there when it was listed: whether each is a folder
};

struct SimulatorRoot::State
{
    ~State()
    {
        if (rootFd >= 0)
            ::close(rootFd);
    }
    int rootFd = -2;  // -2 until opened, -1 when it cannot be
    QHash<QString, SimulatorRoot::Folder> folders;  // by path relative to the root
    QHash<QString, QString> canonical;              // absolute folder -> canonical form
    QSet<QString> foldersInside;                    // relative folders found to lead inside
    QHash<QString, SimulatorRoot::Listing> listings; // by folder relative to the root
    QHash<QString, QString> spelledFolders; // a folder as named -> as spelt on disk
    QHash<QString, QString> blockedFolders; // a folder -> what is not a folder on the way to it
};

SimulatorRoot::SimulatorRoot(const QString &root)
    : m_state(std::make_shared<State>())
{
    m_path = Common::folderPath(root);
    if (m_path.isEmpty())
        return;
    m_canonical = QFileInfo(m_path).canonicalFilePath();
}

bool SimulatorRoot::resolvesBeneath()
{
    return DiskArea::resolvesBeneath();
}

void SimulatorRoot::setResolveBeneathAllowed(bool allowed)
{
    DiskArea::setResolveBeneathAllowed(allowed);
}

bool SimulatorRoot::containsCanonical(const QString &canonicalPath) const
{
    if (m_canonical.isEmpty() || canonicalPath.isEmpty())
        return false;
    if (m_canonical == QLatin1String("/"))
        return canonicalPath.size() > 1 && canonicalPath.startsWith(QLatin1Char('/'));
    return canonicalPath.size() > m_canonical.size() && canonicalPath.at(m_canonical.size()) == QLatin1Char('/')
           && canonicalPath.startsWith(m_canonical);
}

QString SimulatorRoot::relativeOf(const QString &path) const
{
    if (m_path.isEmpty() || path.isEmpty())
        return QString();
    const QString clean = isCleanAbsolute(path) ? path : Common::absoluteCleanPath(path);
    if (clean + QLatin1Char('/') == m_path || clean == m_path)
        return QLatin1String("");
    if (!clean.startsWith(m_path))
        return QString();
    const QString relative = clean.mid(m_path.size());
    if (relative.contains(QLatin1String("..")) && relative.split(QLatin1Char('/')).contains(QLatin1String("..")))
        return QString();
    return relative;
}

bool SimulatorRoot::leadsInside(const QString &path) const
{
    const QString relative = relativeOf(path);
    if (!relative.isNull())
        return exists() && relativeLeadsInside(relative);

    QString existing = QDir::cleanPath(path);
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return false;
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return canonical == m_canonical || containsCanonical(canonical);
}

bool SimulatorRoot::relativeLeadsInside(const QString &relativePath) const
{
    if (!exists())
        return false;
    if (!resolvesBeneath())
        return canonicalLeadsInside(relativePath);
#ifdef QV_HAVE_OPENAT2
    const int fd = resolve(relativePath, O_PATH);
#else
    const int fd = -1;
#endif
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // A missing part, or a file where a folder would be: what exists stays
    // inside, and nothing below it can be reached.
    if (errno == ENOENT || errno == ENOTDIR)
        return true;
    if (errno == ELOOP)
        return false;
    // Anything else (a folder that cannot be searched) is judged the portable way.
    return canonicalLeadsInside(relativePath);
}


// Opens relativePath below the root with flags. Where the kernel can, it does
// so without ever leaving the root; elsewhere the canonical form is checked
// first. -1 with errno set when it cannot: EXDEV when the path leads outside.
// With canonical given, it is set to where the opened path leads, or left
// empty when that cannot be told from the handle.
int SimulatorRoot::resolve(const QString &relativePath, int flags, QString *canonical) const
{
    if (m_state->rootFd == -2) {
        m_state->rootFd = m_path.isEmpty()
            ? -1 : ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (m_state->rootFd < 0) {
        errno = ENOENT;
        return -1;
    }
    const QByteArray relative = relativePath.isEmpty() ? QByteArray(".") : QFile::encodeName(relativePath);
#ifdef QV_HAVE_OPENAT2
    if (resolvesBeneath()) {
        if (canonical) {
            // Most paths hold no link at all, and then the path as named is
            // where the file lies. A link anywhere on it fails with ELOOP.
            const int fd = DiskArea::openBeneath(m_state->rootFd, relative.constData(), flags,
                                       RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
            if (fd >= 0) {
                *canonical = relativePath.isEmpty() ? m_canonical
                             : m_canonical == QLatin1String("/") ? m_canonical + relativePath
                                                                 : m_canonical + QLatin1Char('/') + relativePath;
                return fd;
            }
        }
        if (!canonical || errno == ELOOP) {
            const int fd = DiskArea::openBeneath(m_state->rootFd, relative.constData(), flags,
                                       RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
            if (fd >= 0) {
                if (canonical)
                    descriptorLeadsInside(fd, canonical);
                return fd;
            }
        }
        // EXDEV: the path leads outside, or through an absolute link, which
        // the kernel refuses even where it leads back inside: the path is
        // walked again one name at a time beneath the handle, never by name
        // from elsewhere. ENOSYS or EPERM: an older kernel, or a sandbox that
        // forbids it; openBeneath() stops trying it from then on.
        if (errno == EXDEV) {
            const int fd = openResolvedBeneath(m_state->rootFd, QFile::encodeName(m_canonical), relative, flags);
            if (fd >= 0 && canonical)
                descriptorLeadsInside(fd, canonical);
            return fd;
        }
        if (errno != ENOSYS && errno != EPERM)
            return -1;
    }
#endif
    if (!canonicalLeadsInside(relativePath)) {
        errno = EXDEV;
        return -1;
    }
    const int fd = ::openat(m_state->rootFd, relative.constData(), flags | O_CLOEXEC);
    if (fd >= 0 && !descriptorLeadsInside(fd, canonical)) {
        ::close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

namespace {

// Where an open handle leads, links resolved; empty where the system cannot tell.
QString descriptorPlace(int fd)
{
#if defined(__linux__)
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return QString(); // no /proc
    return QFile::decodeName(QByteArray::fromRawData(target, length));
#elif defined(F_GETPATH)
    char target[PATH_MAX];
    if (::fcntl(fd, F_GETPATH, target) != 0)
        return QString();
    return QFile::decodeName(target);
#else
    Q_UNUSED(fd);
    return QString();
#endif
}

} // namespace

// Where the system can tell what an open handle refers to, a link swapped in
// between the check and the opening is caught here. canonical, when given,
// is set to that place (left empty when the system cannot tell).
bool SimulatorRoot::descriptorLeadsInside(int fd, QString *canonical) const
{
    const QString place = descriptorPlace(fd);
    if (canonical)
        *canonical = place;
    if (place.isEmpty())
        return true; // the check by name stands
    return place == m_canonical || containsCanonical(place);
}

SimulatorRoot::ReadableFile SimulatorRoot::openForReading(const QString &relativePath, bool keepOpen) const
{
    ReadableFile file;
    if (!exists())
        return file;
    // O_NONBLOCK: a pipe or a device is opened without waiting, then refused.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    QString canonical;
    const int fd = resolve(relativePath, flags, &canonical);
    struct stat status;
    if (fd < 0) {
        const int reason = errno;
        if (reason == ENOENT || reason == ENOTDIR)
            return file;
        // Refused (EXDEV: the handle showed where it leads), or found but not
        // to be opened: ask only where it leads, then what stands there.
        if (reason == EXDEV || !relativeLeadsInside(relativePath)) {
            file.found = ReadableFile::Found::Outside;
            return file;
        }
        const QByteArray relative = relativePath.isEmpty() ? QByteArray(".") : QFile::encodeName(relativePath);
        if (m_state->rootFd >= 0 && ::fstatat(m_state->rootFd, relative.constData(), &status, 0) == 0
            && S_ISREG(status.st_mode)) {
            file.found = ReadableFile::Found::Unreadable;
            file.size = qint64(status.st_size);
            file.error = reason;
        }
        return file;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return file;
    }
    file.found = ReadableFile::Found::File;
    file.size = qint64(status.st_size);
    file.canonicalPath = canonical.isEmpty() ? canonicalPathOf(m_path + relativePath) : canonical;
    if (keepOpen)
        file.handle = fd;
    else
        ::close(fd);
    return file;
}

// The portable way: follow what exists of the path and look whether its
// canonical form is inside. Folders' canonical forms are kept.
bool SimulatorRoot::canonicalLeadsInside(const QString &relativePath) const
{
    if (!exists())
        return false;
    if (relativePath.isEmpty())
        return true;
    // What exists of the path decides; a link that leads nowhere counts as missing.
    QString existing = QDir::cleanPath(m_path + relativePath);
    QString canonical;
    for (;;) {
        struct stat status;
        if (::lstat(QFile::encodeName(existing).constData(), &status) == 0) {
            if (S_ISDIR(status.st_mode)) {
                canonical = cachedCanonical(existing);
                break;
            }
            if (!S_ISLNK(status.st_mode)) {
                // Inside exactly when its folder is the root or inside it.
                canonical = cachedCanonical(Common::parentPath(existing));
                break;
            }
            canonical = cachedCanonical(existing);
            if (!canonical.isEmpty())
                break;
        }
        const QString parent = Common::parentPath(existing);
        if (parent == existing)
            return false;
        existing = parent;
    }
    return canonical == m_canonical || containsCanonical(canonical);
}

QString SimulatorRoot::canonicalPathOf(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    struct stat status;
    if (::lstat(QFile::encodeName(clean).constData(), &status) != 0)
        return QString();
    if (S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode))
        return cachedCanonical(clean);
    const QString folder = cachedCanonical(QFileInfo(clean).path());
    if (folder.isEmpty())
        return QString();
    return (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) + QFileInfo(clean).fileName();
}

// The canonical form of an existing folder (or link), built on its parent's
// kept form, so each folder costs one look however deep it lies.
QString SimulatorRoot::cachedCanonical(const QString &folder) const
{
    const auto known = m_state->canonical.constFind(folder);
    if (known != m_state->canonical.constEnd())
        return known.value();
    QString canonical;
    struct stat status;
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && ::lstat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode)) {
        const QString parentCanonical = cachedCanonical(parent);
        if (!parentCanonical.isEmpty())
            canonical = (parentCanonical == QLatin1String("/") ? parentCanonical : parentCanonical + QLatin1Char('/'))
                        + QFileInfo(folder).fileName();
    } else {
        canonical = QFileInfo(folder).canonicalFilePath();
    }
    m_state->canonical.insert(folder, canonical);
    return canonical;
}

QString SimulatorRoot::relativePathOf(const QByteArray &directory, const QByteArray &fileName)
{
    // Written into place in one allocation: it is asked for every entry.
    QString path(directory.size() + fileName.size() + 1, Qt::Uninitialized);
    QChar *out = path.data();
    qsizetype start = 0;
    for (qsizetype i = 0; i <= directory.size(); ++i) {
        if (i < directory.size() && directory.at(i) != '\\' && directory.at(i) != '/')
            continue;
        const qsizetype length = i - start;
        if (length > 0 && !(length == 1 && directory.at(start) == '.')) {
            for (qsizetype k = start; k < i; ++k)
                *out++ = QLatin1Char(directory.at(k));
            *out++ = QLatin1Char('/');
        }
        start = i + 1;
    }
    for (const char c : fileName)
        *out++ = QLatin1Char(c);
    path.truncate(out - path.constData());
    return path;
}

QString SimulatorRoot::validatedEntryPath(const QByteArray &directory, const QByteArray &fileName,
                                          QString *error) const
{
    auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        return QString();
    };
    const QString unsafe = unsafeEntryPathReason(directory, fileName);
    if (!unsafe.isEmpty())
        return refuse(unsafe);
    if (m_path.isEmpty())
        return refuse(QObject::tr("No simulator folder is set."));
    if (!exists())
        return refuse(QObject::tr("The simulator folder %1 does not exist.").arg(m_path));

    const QString relative = spelledAsOnDisk(relativePathOf(directory, fileName));
    // The folders that exist already decide where the write lands once links
    // are followed. A folder found inside is not asked again by this root:
    // whoever writes there opens it through openFolder, which looks again.
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash < 0 ? QString(QLatin1String("")) : relative.left(slash);
    if (!m_state->foldersInside.contains(folder)) {
        if (!relativeLeadsInside(folder))
            return refuse(QObject::tr("Its folder leads outside the simulator folder."));
        m_state->foldersInside.insert(folder);
    }
    return m_path + relative;
}

// The simulator sees names without regard to case, as its own platforms
// do: an entry "objects/Trees/OAK.3DS" is the folder's "objects/trees/oak.3ds"
// when that is there, never a second file beside it.
QString SimulatorRoot::spelledAsOnDisk(const QString &relative) const
{
    // The folder part is spelt once for all the files in it.
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    QString spelled;
    if (slash >= 0) {
        const QString folder = relative.left(slash);
        auto known = m_state->spelledFolders.constFind(folder);
        if (known == m_state->spelledFolders.constEnd())
            known = m_state->spelledFolders.insert(folder, spelledPart(QString(), folder.split(QLatin1Char('/'))));
        spelled = known.value();
    }
    return spelledPart(spelled, { relative.mid(slash + 1) });
}

QString SimulatorRoot::spelledPart(QString spelled, const QStringList &parts) const
{
    for (const QString &part : parts) {
        Listing &listing = listingOf(spelled);
        const QString lower = part.toLower();
        auto found = listing.byCase.find(lower);
        // Not there yet: the first spelling written is the one later entries follow.
        if (found == listing.byCase.end())
            found = listing.byCase.insert(lower, part);
        const QString name = found.value().isEmpty() ? part : found.value();
        spelled += (spelled.isEmpty() ? QString() : QStringLiteral("/")) + name;
    }
    return spelled;
}

SimulatorRoot::Listing &SimulatorRoot::listingOf(const QString &folder) const
{
    auto listing = m_state->listings.find(folder);
    if (listing != m_state->listings.end())
        return listing.value();
    Listing read;
    // Read once through a handle below the root; a folder that is not there
    // (or leads outside) holds nothing.
    const int fd = resolve(folder, O_RDONLY | O_DIRECTORY);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (fd >= 0 && !dir)
        ::close(fd);
    while (const dirent *entry = dir ? ::readdir(dir) : nullptr) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status;
            isFolder = ::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
        }
        read.found.insert(name, isFolder);
        const QString lower = name.toLower();
        const auto other = read.byCase.constFind(lower);
        if (other != read.byCase.constEnd()) {
            QStringList &clash = read.clashes[lower];
            if (clash.isEmpty())
                clash << other.value();
            clash << name;
        }
        read.byCase.insert(lower, read.byCase.contains(lower) ? QString() : name);
    }
    if (dir)
        ::closedir(dir);
    return m_state->listings.insert(folder, read).value();
}

QStringList SimulatorRoot::spellingsOnTheWay(const QString &relativePath) const
{
    QString folder(QLatin1String(""));
    for (const QString &part : relativePath.split(QLatin1Char('/'))) {
        const QStringList clash = listingOf(folder).clashes.value(part.toLower());
        if (!clash.isEmpty()) {
            QStringList paths;
            for (const QString &name : clash)
                paths << (folder.isEmpty() ? name : folder + QLatin1Char('/') + name);
            std::sort(paths.begin(), paths.end());
            return paths;
        }
        folder = folder.isEmpty() ? part : folder + QLatin1Char('/') + part;
    }
    return QStringList();
}

QString SimulatorRoot::notAFolderOnTheWay(const QString &relativePath) const
{
    const int last = relativePath.lastIndexOf(QLatin1Char('/'));
    if (last < 0)
        return QString();
    const QString folder = relativePath.left(last);
    auto known = m_state->blockedFolders.constFind(folder);
    if (known == m_state->blockedFolders.constEnd())
        known = m_state->blockedFolders.insert(folder, blockedOnTheWay(relativePath));
    return known.value();
}

QString SimulatorRoot::blockedOnTheWay(const QString &relativePath) const
{
    for (int slash = relativePath.indexOf(QLatin1Char('/')); slash > 0;
         slash = relativePath.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString folder = relativePath.left(slash);
        const Found found = foundAt(folder);
        if (found == Found::Nothing)
            return QString(); // made by whoever writes there
        if (found == Found::File)
            return folder;
    }
    return QString();
}

SimulatorRoot::Found SimulatorRoot::foundAt(const QString &relativePath) const
{
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    const Listing &listing = listingOf(slash < 0 ? QString(QLatin1String("")) : relativePath.left(slash));
    const auto found = listing.found.constFind(relativePath.mid(slash + 1));
    if (found == listing.found.constEnd())
        return Found::Nothing;
    return found.value() ? Found::Folder : Found::File;
}

SimulatorRoot::Folder SimulatorRoot::openFolder(const QString &relativePath, QStringList *created,
                                                QString *error) const
{
    const auto known = m_state->folders.constFind(relativePath);
    if (known != m_state->folders.constEnd())
        return known.value();
    auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        return Folder();
    };
    if (!exists())
        return refuse(QObject::tr("The simulator folder %1 does not exist.").arg(m_path));

    const QString absolute = m_path + relativePath;
    int fd = resolve(relativePath, O_RDONLY | O_DIRECTORY);
    if (fd < 0 && errno == ENOENT && created && !relativePath.isEmpty()) {
        QString parentPath, name;
        splitLast(relativePath, &parentPath, &name);
        const Folder parent = openFolder(parentPath, created, error);
        if (!parent.isValid())
            return Folder();
        const QByteArray encoded = QFile::encodeName(name);
        if (::mkdirat(parent.handle(), encoded.constData(), 0777) == 0) {
            created->append(absolute);
            // Just made: whatever stands there now must be that folder, not a link.
            fd = ::openat(parent.handle(), encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        } else if (errno == EEXIST) {
            fd = resolve(relativePath, O_RDONLY | O_DIRECTORY);
        } else {
            return refuse(QObject::tr("The folder %1 cannot be created: %2").arg(absolute, systemError(errno)));
        }
    }
    if (fd < 0) {
        if (errno == EXDEV || errno == ELOOP)
            return refuse(QObject::tr("Its folder leads outside the simulator folder."));
        if (errno == ENOTDIR)
            return refuse(QObject::tr("%1 is not a folder.").arg(absolute));
        return refuse(QObject::tr("The folder %1 cannot be opened: %2").arg(absolute, systemError(errno)));
    }
    const Folder folder = Folder::adopt(fd, relativePath);
    if (!folder.isValid())
        return refuse(QObject::tr("The folder %1 cannot be opened: %2").arg(absolute, systemError(errno)));
    if (m_state->folders.size() >= kKeptFolders)
        m_state->folders.clear();
    m_state->folders.insert(relativePath, folder);
    return folder;
}

void SimulatorRoot::forgetFolders() const
{
    m_state->folders.clear();
    m_state->canonical.clear();
    m_state->foldersInside.clear();
    m_state->listings.clear();
    m_state->spelledFolders.clear();
    m_state->blockedFolders.clear();
}

} // namespace QvPack
