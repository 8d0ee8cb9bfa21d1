#ifndef SETTINGSTRANSACTION_H
#define SETTINGSTRANSACTION_H

#include "operationresult.h"

#include <QString>
#include <QVector>
#include <functional>

class ChangeJournal;
class Settings;
namespace Registry { class RegistryDatabase; }

// One change of the registry, all or nothing, one process at a time:
//
//     SettingsTransaction change(settings);
//     const OperationResult begun = change.begin();
//     if (!begun.ok) ... begun says why
//     ... read the records, act on the simulator folder ...
//     change.stage([](Registry::RegistryDatabase &db) { ... write records ... });
//     const OperationResult committed = change.commit();
//     if (!committed.ok) ... the journal undid the files; committed says why
//
// begin() takes Registry.lock (waiting for another process that holds it),
// finishes or undoes a change a crash interrupted, and reads the registry
// again, so the change starts from what is really recorded. commit() syncs
// the files the journal names, then runs the staged writes and marks the
// journal committed in one durable SQLite transaction, finishes the journal
// and releases the lock. A transaction that is not committed (or whose
// commit failed) writes nothing and undoes its journal.
class SettingsTransaction
{
public:
    using Change = std::function<OperationResult(Registry::RegistryDatabase &)>;

    explicit SettingsTransaction(Settings *settings);
    ~SettingsTransaction();
    SettingsTransaction(const SettingsTransaction &) = delete;
    SettingsTransaction &operator=(const SettingsTransaction &) = delete;

    OperationResult begin();
    // The journal of what this change does to files.
    void setJournal(ChangeJournal *journal) { m_journal = journal; }
    void stage(const Change &change) { m_changes.append(change); }
    OperationResult commit();
    void abandon();
    bool isActive() const { return m_active; }

private:
    Settings *m_settings;
    ChangeJournal *m_journal = nullptr;
    QVector<Change> m_changes;
    bool m_active = false;
};

#endif
