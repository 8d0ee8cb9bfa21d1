/*
 * Holds an exclusive flock on Registry.lock in the resource folder, so that only one holder at a
 * time gets past it to change the registry. acquire() opens or creates the file, then polls a
 * non-blocking lock with growing pauses until it gets the lock, meets an error, or the timeout
 * passes. release(), also run by the destructor, unlocks and closes the descriptor. m_fd is the
 * only state: acquire() keeps the descriptor there, and release() sets it to -1.
 */
#include "registrylock.h"

#include "resourcefiles.h"
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

static QString tr(const char *text)
{
    return QCoreApplication::translate("RegistryView", text);
}

RegistryLock::RegistryLock(const QString &resourceDirectory)
    : m_path(lockFilePath(resourceDirectory))
{
}

RegistryLock::~RegistryLock()
{
    release();
}

QString RegistryLock::lockFilePath(const QString &resourceDirectory)
{
    return resourceDirectory + QStringLiteral("/Registry.lock");
}

bool RegistryLock::acquire(const WaitNotice &waiting, QString *error, int timeoutMs)
{
    // Already held: a second call neither reopens nor relocks.
    if (m_fd >= 0)
        return true;
    ResourceFiles::makeFolder(QFileInfo(m_path).absolutePath());
    // Never through a link: one left in its place would make us create or
    // lock a file elsewhere.
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = tr("The lock file %1 cannot be created: %2")
                         .arg(QDir::toNativeSeparators(m_path), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // A negative timeoutMs makes a deadline that never expires, so the wait lasts until the lock
    // is free.
    const QDeadlineTimer deadline(timeoutMs);
    bool told = false;
    // Pauses double from 5 ms up to 200 ms: 5, 10, 20, 40, 80, 160, 200, 200, and so on.
    int pause = 5;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK means another holder and EINTR an interrupting signal: both retry.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            if (error)
                *error = tr("The lock file %1 cannot be locked: %2")
                             .arg(QDir::toNativeSeparators(m_path), QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            return false;
        }
        if (deadline.hasExpired()) {
            if (error)
                *error = tr("Another program is changing the package registry; try again when it has finished.");
            ::close(fd);
            return false;
        }
        // The notice is given once, on the first contention, not on every retry.
        if (!told && waiting)
            waiting();
        told = true;
        QThread::msleep(pause);
        pause = qMin(pause * 2, 200);
    }
    m_fd = fd;
    return true;
}

void RegistryLock::release()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
