/*
 * Keeps changes in a vector in the order written, with ids from a counter that starts at 1 and
 * only grows, so a dropped id is never handed out again. find() searches the vector one by one,
 * and every call naming an id it lacks fails with "no change N". m_folder keeps the last non-empty
 * folder passed to writeChange().
 */
#include "memoryjournal.h"

#include <QStringLiteral>

JournalStore::StoredChange *MemoryJournal::find(qint64 id)
{
    for (StoredChange &change : m_changes) {
        if (change.id == id)
            return &change;
    }
    return nullptr;
}

OperationResult MemoryJournal::writeChange(const QByteArray &plan, const Folder &folder, qint64 *id)
{
    // A write without a folder leaves the folder of an earlier write in place.
    if (!folder.path.isEmpty())
        m_folder = folder;
    StoredChange change;
    change.id = m_next++;
    change.plan = plan;
    m_changes.append(change);
    *id = change.id;
    return OperationResult();
}

OperationResult MemoryJournal::rewriteChange(qint64 id, const QByteArray &plan)
{
    StoredChange *change = find(id);
    if (!change)
        return OperationResult::failure(QStringLiteral("no change %1").arg(id));
    change->plan = plan;
    return OperationResult();
}

OperationResult MemoryJournal::commitChange(qint64 id, const std::function<OperationResult()> &records)
{
    StoredChange *change = find(id);
    if (!change)
        return OperationResult::failure(QStringLiteral("no change %1").arg(id));
    // No records counts as success; when the records fail, the change stays Planned and their
    // failure is returned.
    const OperationResult recorded = records ? records() : OperationResult();
    if (recorded.ok)
        change->state = StoredChange::State::Committed;
    return recorded;
}

OperationResult MemoryJournal::dropChange(qint64 id)
{
    for (int i = 0; i < m_changes.size(); ++i) {
        if (m_changes.at(i).id == id) {
            m_changes.removeAt(i);
            return OperationResult();
        }
    }
    return OperationResult::failure(QStringLiteral("no change %1").arg(id));
}

std::optional<JournalStore::Folder> MemoryJournal::knownFolder(const Folder &folder) const
{
    // Only the path is compared, never device or inode, so a folder moved since is not found.
    if (m_folder.path.isEmpty() || m_folder.path != folder.path)
        return std::nullopt;
    return m_folder;
}

std::optional<JournalStore::StoredChange> MemoryJournal::pendingChange() const
{
    if (m_changes.isEmpty())
        return std::nullopt;
    // The first in the vector is the oldest written, whatever its state.
    return m_changes.first();
}

OperationResult MemoryJournal::markCommitted(qint64 id)
{
    StoredChange *change = find(id);
    if (!change)
        return OperationResult::failure(QStringLiteral("no change %1").arg(id));
    change->state = StoredChange::State::Committed;
    return OperationResult();
}
