/*
 * Guards the package registry with a QLockFile in the resource directory. acquire() tries once at
 * once, calls the waiting notice only when another process holds the lock, then waits up to the
 * timeout; on failure it sets a translated reason. release() and the destructor unlock only a lock
 * this object holds.
 */
#include "registrylock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

static QString tr(const char *text)
{
    return QCoreApplication::translate("Settings", text);
}

RegistryLock::RegistryLock(const QString &resourceDirectory)
    : m_lock(lockFilePath(resourceDirectory))
{
    // A long install holds the lock for as long as it needs; only a holder
    // that is no longer running makes the lock stale.
    m_lock.setStaleLockTime(0);
}

RegistryLock::~RegistryLock()
{
    release();
}

QString RegistryLock::lockFilePath(const QString &resourceDirectory)
{
    return resourceDirectory + QStringLiteral("/Settings.xml.lock");
}

bool RegistryLock::acquire(const WaitNotice &waiting, QString *error, int timeoutMs)
{
    // A lock this object already holds is not taken twice, so a single release() frees it.
    if (m_lock.isLocked())
        return true;
    // The lock file cannot be created until its folder exists.
    QDir().mkpath(QFileInfo(m_lock.fileName()).absolutePath());
    // tryLock(0) tests once without waiting, so waiting is called only when there will really be a
    // wait.
    if (m_lock.tryLock(0))
        return true;
    if (m_lock.error() == QLockFile::LockFailedError && waiting)
        waiting();
    // Errors other than another holder end here without waiting; a negative timeoutMs waits
    // without limit, as QLockFile::tryLock does.
    if (m_lock.error() == QLockFile::LockFailedError && m_lock.tryLock(timeoutMs))
        return true;

    if (error) {
        qint64 pid = 0;
        QString host, application;
        switch (m_lock.error()) {
        case QLockFile::LockFailedError:
            // getLockInfo reads the holder's process and program from the lock file; when it
            // cannot, the message names no program.
            if (m_lock.getLockInfo(&pid, &host, &application))
                *error = tr("Another program (%1, process %2) is changing the package registry; "
                            "try again when it has finished.").arg(application).arg(pid);
            else
                *error = tr("Another program is changing the package registry; try again when it has finished.");
            break;
        case QLockFile::PermissionError:
            *error = tr("The lock file %1 cannot be created: permission denied.")
                         .arg(QDir::toNativeSeparators(m_lock.fileName()));
            break;
        default:
            *error = tr("The lock file %1 cannot be created.").arg(QDir::toNativeSeparators(m_lock.fileName()));
            break;
        }
    }
    return false;
}

void RegistryLock::release()
{
    if (m_lock.isLocked())
        m_lock.unlock();
}
