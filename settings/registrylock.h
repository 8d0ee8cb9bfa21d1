#ifndef REGISTRYLOCK_H
#define REGISTRYLOCK_H

#include <QLockFile>
#include <QString>
#include <functional>

// The lock that makes every change of the registry one at a time, across
// processes: the program and any number of qvpack commands share one resource
// folder. A holder that died (killed, crashed) no longer counts: its lock is
// taken over. A live holder is waited for, up to a limit.
class RegistryLock
{
public:
    // Called once when the lock is held by someone else and the wait begins.
    using WaitNotice = std::function<void()>;

    explicit RegistryLock(const QString &resourceDirectory);
    ~RegistryLock();
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;

    // False, with error set, when the lock could not be had within timeoutMs.
    bool acquire(const WaitNotice &waiting, QString *error, int timeoutMs = 60000);
    void release();
    bool isLocked() const { return m_lock.isLocked(); }

    static QString lockFilePath(const QString &resourceDirectory);

private:
    QLockFile m_lock;
};

#endif
