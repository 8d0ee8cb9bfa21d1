#include "registrytransaction.h"

#include "common.h"
#include "diskchange.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <atomic>

namespace {

std::atomic<int> s_held { 0 };

QString tr(const char *text)
{
    return QCoreApplication::translate("RegistryTransaction", text);
}

} // namespace

RegistryTransaction::RegistryTransaction(const QString &resourceFolder, const WaitNotice &waiting)
    : m_resources(Common::absoluteCleanPath(resourceFolder))
    , m_lock(m_resources)
{
    QString error;
    if (!m_lock.acquire(waiting, &error)) {
        m_opened = OperationResult::failure(error);
        return;
    }
    m_lockHeld = true;
    m_holding = true;
    ++s_held;
    const QString path = m_resources + QStringLiteral("/Registry.sqlite");
    // The registry is made (or imported, or found unreadable and kept
    // aside) when the program starts; a change never makes one of its own.
    if (!QFileInfo::exists(path)) {
        m_opened = OperationResult::failure(QDir::toNativeSeparators(path), tr("The registry is missing."));
        m_lock.release();
        return;
    }
    m_db = Registry::RegistryDatabase::open(path, &m_opened);
    if (!m_db) {
        m_lock.release();
        return;
    }
    if (!m_db->pendingChanges().isEmpty())
        m_recovery = DiskChange::recover(m_db.get(), m_resources);
}

RegistryTransaction::~RegistryTransaction()
{
    if (m_db && m_db->inTransaction())
        m_db->rollback();
    m_db.reset();
    m_lock.release();
    if (m_holding)
        --s_held;
}

bool RegistryTransaction::anyHeld()
{
    return s_held > 0;
}

OperationResult RegistryTransaction::write(const std::function<OperationResult(Registry::RegistryDatabase &)> &records)
{
    if (!m_db)
        return m_opened;
    OperationResult written = m_db->begin();
    if (written.ok)
        written = records(*m_db);
    if (written.ok)
        written = m_db->commit(true);
    else
        m_db->rollback();
    return written;
}
