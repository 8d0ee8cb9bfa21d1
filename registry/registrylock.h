#ifndef REGISTRYLOCK_H
#define REGISTRYLOCK_H

#include <QString>
#include <functional>

// The lock that makes every change of the registry one at a time, across
// processes: the program and any number of qvpack commands share one resource
// folder. It is an flock(2) on "Registry.lock" in that folder: the kernel
// holds it for the process and lets go when the process ends however it ends,
// so a holder that was killed never blocks anyone, and a live holder is never
// taken for a dead one. A live holder is waited for, up to a limit.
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
    bool isLocked() const { return m_fd >= 0; }

    static QString lockFilePath(const QString &resourceDirectory);

private:
    QString m_path;
    int m_fd = -1;
};

#endif
