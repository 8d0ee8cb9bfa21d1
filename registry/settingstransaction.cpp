/*
 * Carries one registry change from lock to durable commit. begin() takes the lock and refreshes
 * the in-memory settings, and stage() queues database writes. commit() syncs the journaled files,
 * runs the writes in one database transaction, then reloads and unlocks. abandon() and the
 * destructor undo the journal and release the lock when the change is not committed.
 */
#include "settingstransaction.h"

#include "changejournal.h"
#include "common.h"
#include "registrydatabase.h"
#include "settings.h"


SettingsTransaction::SettingsTransaction(Settings *settings)
    : m_settings(settings)
{
}

SettingsTransaction::~SettingsTransaction()
{
    // A transaction dropped without commit still undoes its journal and releases the lock;
    // abandon() does nothing when begin() never succeeded.
    abandon();
}

OperationResult SettingsTransaction::begin()
{
    // A second begin() while active succeeds without doing anything, which lets commit() call
    // begin() itself on a transaction never begun.
    if (m_active)
        return OperationResult();
    if (!m_settings->database())
        return OperationResult::failure(m_settings->loadProblem());
    QString error;
    if (!m_settings->lock(&error))
        return OperationResult::failure(error);
    m_active = true;
    // The reload happens only once the lock is held, so no other process can commit between this
    // read and the change's own writes.
    if (m_settings->changedOnDisk())
        m_settings->reload();
    return OperationResult();
}

OperationResult SettingsTransaction::commit()
{
    if (!m_active) {
        const OperationResult begun = begin();
        if (!begun.ok)
            return begun;
    }
    Registry::RegistryDatabase &db = *m_settings->database();
    if (m_journal) {
        // What the change wrote reaches the disk before the registry says it happened.
        if (!m_journal->root().isEmpty())
            ChangeJournal::syncFileSystemOf(m_journal->root());
        ChangeJournal::syncFileSystemOf(Common::resourceDirectory());
    }
    ChangeJournal::crashPoint("op");
    OperationResult saved = db.begin();
    // The first staged change that fails stops the rest, and its result becomes the result of the
    // commit.
    for (int i = 0; saved.ok && i < m_changes.size(); ++i)
        saved = m_changes.at(i)(db);
    if (saved.ok && m_journal)
        saved = m_journal->markCommitted();
    if (saved.ok)
        saved = db.commit(true);
    else
        db.rollback();
    // Staged changes are dropped whether or not they were saved; a failed commit does not keep
    // them for another try.
    m_changes.clear();
    if (saved.ok) {
        ChangeJournal::crashPoint("committed");
        if (m_journal)
            m_journal->finish();
    } else if (m_journal) {
        m_journal->undo();
    }
    m_journal = nullptr;
    // Reloaded after a rollback too, so the settings in memory match what the database really
    // holds.
    m_settings->reload();
    m_settings->unlock();
    m_active = false;
    return saved;
}

void SettingsTransaction::abandon()
{
    if (!m_active)
        return;
    if (m_journal)
        m_journal->undo();
    m_journal = nullptr;
    m_changes.clear();
    m_settings->unlock();
    m_active = false;
}
