#ifndef REGISTRYTRANSACTION_H
#define REGISTRYTRANSACTION_H

#include "settings.h"

class ChangeJournal;

#include <QString>

// One change of the registry, all or nothing, one process at a time:
//
//     RegistryTransaction change(settings);
//     const OperationResult begun = change.begin();
//     if (!begun.ok) ... begun says why
//     ... act on the simulator folder, then change the records in memory ...
//     const OperationResult committed = change.commit();
//     if (!committed.ok) ... undo what was done; committed says why
//
// begin() takes the lock on the resource folder (waiting for another process
// that holds it) and reads Settings.xml again, so the change starts from what
// is really recorded. commit() writes the file atomically and releases the
// lock. A transaction that is not committed (or whose commit failed) puts the
// registry in memory back as begin() left it and releases the lock.
class RegistryTransaction
{
public:
    explicit RegistryTransaction(Settings *settings);
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction &) = delete;
    RegistryTransaction &operator=(const RegistryTransaction &) = delete;

    OperationResult begin();
    // The journal of what this change does to files: commit() syncs the
    // files, commits the journal in the same write as the registry, then
    // finishes it; a failed or abandoned change undoes it.
    void setJournal(ChangeJournal *journal) { m_journal = journal; }
    OperationResult commit();
    void abandon();
    bool isActive() const { return m_active; }

private:
    Settings *m_settings;
    Settings::State m_before;
    ChangeJournal *m_journal = nullptr;
    bool m_active = false;
};

#endif
