/*
 * Opens a change of the registry: the constructor takes the folder's lock, opens its own
 * connection to Registry.sqlite and, when changes are pending, has DiskChange finish or undo them.
 * write() and commitChange() refuse to record anything once a read through this transaction ended
 * early. The destructor rolls back an open SQLite transaction and closes the connection before
 * releasing the lock, then updates two process-wide counters that anyHeld() and endedCount()
 * report.
 */
#include "registrytransaction.h"

#include "common.h"
#include "diskchange.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <atomic>

namespace {

// s_held counts this process's transactions that got the lock and have not ended; s_ended counts
// those that ended. Both are atomic because transactions run on any thread.
std::atomic<int> s_held { 0 };
std::atomic<quint64> s_ended { 0 };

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
    // m_holding stays true even when the registry then fails to open, so the destructor always
    // balances this increment.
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
    // Earlier problems are forgotten before and after recovery, so readsWhole() judges only what
    // the job itself reads later.
    m_db->forgetReadProblems();
    if (!m_db->pendingChanges().isEmpty())
        m_recovery = DiskChange::recover(m_db.get(), m_resources);
    m_db->forgetReadProblems();
}

OperationResult RegistryTransaction::readsWhole() const
{
    const OperationResult problem = m_db->readProblem();
    if (problem.ok)
        return problem;
    return OperationResult::failure(tr("Nothing was changed: the registry could not be read whole (%1).")
                                        .arg(problem.text()));
}

OperationResult RegistryTransaction::commitChange(qint64 id, const std::function<OperationResult()> &records)
{
    // What the change decided rests on what was read: a read that ended
    // early leaves it unrecorded, and the change is undone.
    const OperationResult whole = readsWhole();
    return whole.ok ? m_db->commitChange(id, records) : whole;
}

RegistryTransaction::~RegistryTransaction()
{
    // A transaction that a failed step left open is undone before the connection closes.
    if (m_db && m_db->inTransaction())
        m_db->rollback();
    m_db.reset();
    m_lock.release();
    if (m_holding) {
        ++s_ended;
        --s_held;
    }
}

quint64 RegistryTransaction::endedCount()
{
    return s_ended;
}

bool RegistryTransaction::anyHeld()
{
    return s_held > 0;
}

OperationResult RegistryTransaction::write(const std::function<OperationResult(Registry::RegistryDatabase &)> &records)
{
    // With no connection, the reason it could not be opened is returned and nothing is written.
    if (!m_db)
        return m_opened;
    const OperationResult whole = readsWhole();
    if (!whole.ok)
        return whole;
    OperationResult written = m_db->begin();
    if (written.ok)
        written = records(*m_db);
    // The commit runs only when begin and records both succeeded; any failure rolls back instead.
    if (written.ok)
        written = m_db->commit(true);
    else
        m_db->rollback();
    return written;
}
