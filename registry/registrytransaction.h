#ifndef REGISTRYTRANSACTION_H
#define REGISTRYTRANSACTION_H

#include "journalstore.h"
#include "operationresult.h"
#include "registrydatabase.h"
#include "registrylock.h"

#include <QString>
#include <functional>
#include <memory>

// The one door to a change of the registry. Making one takes Registry.lock
// in the resource folder (waiting for another process that holds it, up to
// a minute), opens a connection of its own to Registry.sqlite, and finishes
// or undoes every change of the disk that a kill interrupted. It holds the
// lock until it is dropped; everything a job reads through it is what is
// recorded now, and every write goes through it:
//
//     RegistryTransaction transaction(resources);
//     if (!transaction.opened().ok) ... it says why
//     ... read transaction.registry(), plan ...
//     DiskChange change(&transaction, resources, root);   // the plan is kept here
//     ... change.commit([&] { return ... records written with transaction.key() ... });
//
// It runs on whichever thread makes it, and only there.
class RegistryTransaction final : public JournalStore
{
public:
    using WaitNotice = RegistryLock::WaitNotice;

    explicit RegistryTransaction(const QString &resourceFolder, const WaitNotice &waiting = {});
    ~RegistryTransaction() override;
    RegistryTransaction(const RegistryTransaction &) = delete;
    RegistryTransaction &operator=(const RegistryTransaction &) = delete;

    // Whether the lock is held and the registry open; why not otherwise.
    const OperationResult &opened() const { return m_opened; }
    // Whether the lock was had (the registry may still be unreadable).
    bool lockHeld() const { return m_lockHeld; }
    // What finishing or undoing interrupted changes told (notes only).
    const OperationResult &recovery() const { return m_recovery; }
    QString resourceFolder() const { return m_resources; }
    // Whether a transaction of this process holds the lock now, on any
    // thread: the window's own job, which its records hear of once it ends.
    static bool anyHeld();
    // How many transactions of this process have ended: what the window's
    // view compares with the count it last read at.
    static quint64 endedCount();

    // The registry as it is recorded now, for reading.
    const Registry::RegistryDatabase &registry() const { return *m_db; }
    // Writes records in one durable transaction of the registry.
    OperationResult write(const std::function<OperationResult(Registry::RegistryDatabase &)> &records);
    // The database inside write() or a commitChange() of the disk engine.
    Registry::RegistryDatabase &writable() { return *m_db; }

    // Where the disk engine keeps the plan of a change (JournalStore).
    QVector<StoredChange> pendingChanges() const override { return m_db->pendingChanges(); }
    OperationResult writeChange(const QByteArray &plan, const Folder &folder, qint64 *id) override
    {
        return m_db->writeChange(plan, folder, id);
    }
    OperationResult rewriteChange(qint64 id, const QByteArray &plan) override { return m_db->rewriteChange(id, plan); }
    OperationResult commitChange(qint64 id, const std::function<OperationResult()> &records) override;
    OperationResult dropChange(qint64 id) override { return m_db->dropChange(id); }
    std::optional<Folder> knownFolder(const Folder &folder) const override { return m_db->knownFolder(folder); }
    std::optional<StoredChange> pendingChange() const override { return m_db->pendingChange(); }
    OperationResult writeChange(const QByteArray &plan, qint64 *id) override { return m_db->writeChange(plan, id); }
    OperationResult markCommitted(qint64 id) override { return m_db->markCommitted(id); }
    bool knowsRoot(const QString &path) const override { return m_db->knowsRoot(path); }

private:
    // Whether every read of this transaction ended as it should.
    OperationResult readsWhole() const;

    QString m_resources;
    RegistryLock m_lock;
    std::unique_ptr<Registry::RegistryDatabase> m_db;
    OperationResult m_opened;
    OperationResult m_recovery;
    bool m_lockHeld = false;
    bool m_holding = false; // counted in anyHeld()
};

#endif
