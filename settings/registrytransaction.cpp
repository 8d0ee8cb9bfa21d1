/*
 * Runs one registry change under the cross-process lock. begin() locks, rereads a replaced file
 * and snapshots the state. commit() syncs journalled files and writes the registry with the
 * journal id, then finishes the journal, or on failure undoes it and restores the snapshot.
 * abandon() undoes and restores. Every path that ends the change unlocks.
 */
#include "registrytransaction.h"

#include "settings.h"

#include "changejournal.h"
#include "common.h"

RegistryTransaction::RegistryTransaction(Settings *settings)
    : m_settings(settings)
{
}

RegistryTransaction::~RegistryTransaction()
{
    // After a commit m_active is false, so this does nothing.
    abandon();
}

OperationResult RegistryTransaction::begin()
{
    // A second begin() keeps the first lock and snapshot rather than deepening Settings' lock
    // count.
    if (m_active)
        return OperationResult();
    QString error;
    if (!m_settings->lock(&error))
        return OperationResult::failure(error);
    m_active = true;
    if (m_settings->changedOnDisk())
        m_settings->Reload();
    m_before = m_settings->state();
    return OperationResult();
}

OperationResult RegistryTransaction::commit()
{
    if (!m_active) {
        // Committing without begin() still locks and snapshots first, so the failure path has a
        // state to restore.
        const OperationResult begun = begin();
        if (!begun.ok)
            return begun;
    }
    if (m_journal) {
        // What the change wrote reaches the disk before the registry says it happened.
        if (!m_journal->root().isEmpty())
            ChangeJournal::syncFileSystemOf(m_journal->root());
        ChangeJournal::syncFileSystemOf(Common::resourceDirectory());
        m_settings->m_committingJournal = m_journal->id();
    }
    const OperationResult saved = m_settings->saveLocked();
    // Cleared at once so a later ordinary save does not mark this journal committed again.
    m_settings->m_committingJournal.clear();
    if (saved.ok) {
        ChangeJournal::crashPoint("committed");
        if (m_journal)
            m_journal->finish();
    } else {
        if (m_journal)
            m_journal->undo();
        m_settings->restore(m_before);
    }
    m_journal = nullptr;
    m_settings->unlock();
    m_active = false;
    return saved;
}

void RegistryTransaction::abandon()
{
    if (!m_active)
        return;
    if (m_journal)
        m_journal->undo();
    m_journal = nullptr;
    m_settings->restore(m_before);
    m_settings->unlock();
    m_active = false;
}
