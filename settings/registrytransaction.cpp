#include "registrytransaction.h"

#include "settings.h"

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
    const bool saved = m_settings->saveLocked({}, false);
    if (!saved)
        m_error = m_settings->lastError();
    if (!saved)
        m_settings->restore(m_before);
    m_settings->unlock();
    m_active = false;
    return saved;
}

void RegistryTransaction::abandon()
{
    if (!m_active)
        return;
    m_settings->restore(m_before);
    m_settings->unlock();
    m_active = false;
}
