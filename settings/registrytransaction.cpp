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
    abandon();
}

bool RegistryTransaction::begin()
{
    if (m_active)
        return true;
    m_error.clear();
    if (!m_settings->lock(&m_error))
        return false;
    m_active = true;
    if (m_settings->changedOnDisk())
        m_settings->Reload();
    m_before = m_settings->state();
    return true;
}

bool RegistryTransaction::commit()
{
    if (!m_active && !begin())
        return false;
    if (m_journal) {
        // What the change wrote reaches the disk before the registry says it happened.
        if (!m_journal->root().isEmpty())
            ChangeJournal::syncFileSystemOf(m_journal->root());
        ChangeJournal::syncFileSystemOf(Common::resourceDirectory());
        m_settings->m_committingJournal = m_journal->id();
    }
    const bool saved = m_settings->saveLocked();
    m_settings->m_committingJournal.clear();
    if (saved) {
        ChangeJournal::crashPoint("committed");
        if (m_journal)
            m_journal->finish();
    } else {
        m_error = m_settings->lastError();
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
