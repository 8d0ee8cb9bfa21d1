#include "replacingfile.h"

#include "crashpoint.h"
#include "systemcalls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString folderOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

// ".NAME.qvpart-XXXXXXXX" beside target; removeLeftovers() knows the form.
QString hiddenNameBeside(const QString &target)
{
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".qvpart-")
        + QString::number(QRandomGenerator::global()->generate64(), 36);
}

bool unnamedFilesRefused(int error)
{
    // The file system (or an old kernel) cannot make a file without a name.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}


// A file without a name in folder; with linkable set, only where it can be
// given a name later. -1 with errno EOPNOTSUPP where that cannot be.
int openUnnamed(const QString &folder, mode_t mode, bool linkable)
{
    if (linkable && !SystemCalls::enabled(SystemCalls::Call::LinkUnnamed)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    const int dir = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return -1;
    const int fd = SystemCalls::openUnnamed(dir, int(mode));
    const int reason = errno;
    ::close(dir);
    errno = reason;
    return fd;
}

int openNewNamed(const QString &path, mode_t mode)
{
    int fd;
    do
        fd = ::open(encoded(path).constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Gives the unnamed file open as fd the name path.
bool linkUnnamed(int fd, const QString &path)
{
    const QFileInfo info(path);
    const int dir = ::open(encoded(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const int failed = SystemCalls::linkUnnamed(fd, dir, encoded(info.fileName()).constData());
    ::close(dir);
    errno = failed;
    return failed == 0;
}

bool syncFile(const QString &path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

ReplacingFile::ReplacingFile(const QString &target) : m_target(target) {}

ReplacingFile::~ReplacingFile()
{
    cancel();
}

bool ReplacingFile::open()
{
    removeLeftovers();
    crashPoint();
    m_fd = openUnnamed(folderOf(m_target), 0666, true);
    if (m_fd < 0 && unnamedFilesRefused(errno)) {
        m_named = hiddenNameBeside(m_target);
        m_fd = openNewNamed(m_named, 0666);
        if (m_fd < 0)
            m_named.clear();
    }
    m_error = m_fd < 0 ? errno : 0;
    if (m_fd >= 0)
        crashPoint();
    return m_fd >= 0;
}

// Files of ours beside the target that a power cut left: ".NAME.qvpart-…".
void ReplacingFile::removeLeftovers()
{
    const QFileInfo target(m_target);
    QDir folder(target.absolutePath());
    const QString prefix = QLatin1Char('.') + target.fileName() + QStringLiteral(".qvpart-");
    const QFileInfoList found = folder.entryInfoList({ prefix + QLatin1Char('*') },
                                                     QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QFileInfo &leftover : found)
        ::unlink(encoded(leftover.absoluteFilePath()).constData());
}

bool ReplacingFile::commit()
{
    const auto failed = [this](int error) {
        cancel();
        m_error = error;
        return false;
    };
    if (m_fd < 0)
        return failed(EBADF);
    struct stat old;
    const bool replaces = ::stat(encoded(m_target).constData(), &old) == 0;
    // A replaced file keeps its permissions, as an editor's save would.
    if (replaces && ::fchmod(m_fd, old.st_mode & 07777) != 0)
        return failed(errno);
    crashPoint();
    if (::fsync(m_fd) != 0)
        return failed(errno);
    crashPoint();
    if (m_named.isEmpty() && !replaces) {
        // Nothing to replace: the complete file is given the target's name at once.
        if (linkUnnamed(m_fd, m_target))
            return closed();
        if (errno != EEXIST)
            return failed(errno);
    }
    if (m_named.isEmpty()) {
        // A name beside the target for the moment between these two calls;
        // should a power cut fall there, the next file written to this
        // target removes it (see removeLeftovers()).
        const QString named = hiddenNameBeside(m_target);
        if (!linkUnnamed(m_fd, named))
            return failed(errno);
        m_named = named;
    }
    // No crash point between the link and the rename: a power cut there
    // leaves the hidden name, which the next write to the target removes.
    if (::rename(encoded(m_named).constData(), encoded(m_target).constData()) != 0)
        return failed(errno);
    m_named.clear();
    return closed();
}

bool ReplacingFile::closed()
{
    ::close(m_fd);
    m_fd = -1;
    syncFile(m_target);
    return true;
}

void ReplacingFile::cancel()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_named.isEmpty())
        ::unlink(encoded(m_named).constData());
    m_named.clear();
}

int openScratchFile(const QString &folder, QString *error)
{
    int fd = openUnnamed(folder, 0600, false);
    if (fd < 0 && unnamedFilesRefused(errno)) {
        // Named only for the moment it takes to remove the name again.
        const QString named = folder + QStringLiteral("/.qvspill-")
            + QString::number(QRandomGenerator::global()->generate64(), 36);
        fd = openNewNamed(named, 0600);
        if (fd >= 0)
            ::unlink(encoded(named).constData());
    }
    if (fd < 0 && error)
        *error = QObject::tr("A scratch file cannot be made in %1: %2").arg(folder, systemReason(errno));
    return fd;
}
