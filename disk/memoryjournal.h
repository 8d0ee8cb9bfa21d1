#ifndef MEMORYJOURNAL_H
#define MEMORYJOURNAL_H

#include "journalstore.h"

// A store that keeps a change's plan in memory only: for changes no registry
// records (an extract while the registry cannot be read, the tests and the
// fuzzers). The change is all or nothing while the process runs; a kill may
// leave it half done, as nothing is left for a later start to read.
class MemoryJournal final : public JournalStore
{
public:
    QVector<StoredChange> pendingChanges() const override { return m_changes; }
    OperationResult writeChange(const QByteArray &plan, const Folder &folder, qint64 *id) override;
    OperationResult rewriteChange(qint64 id, const QByteArray &plan) override;
    OperationResult commitChange(qint64 id, const std::function<OperationResult()> &records) override;
    OperationResult dropChange(qint64 id) override;
    // Only the folder its own change names, as that change named it.
    std::optional<Folder> knownFolder(const Folder &folder) const override;
    std::optional<StoredChange> pendingChange() const override;
    OperationResult writeChange(const QByteArray &plan, qint64 *id) override { return writeChange(plan, Folder(), id); }
    OperationResult markCommitted(qint64 id) override;
    bool knowsRoot(const QString &path) const override { return !m_folder.path.isEmpty() && m_folder.path == path; }

private:
    StoredChange *find(qint64 id);
    QVector<StoredChange> m_changes;
    Folder m_folder;
    qint64 m_next = 1;
};

#endif
