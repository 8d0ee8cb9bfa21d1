#ifndef JOURNALSTORE_H
#define JOURNALSTORE_H

#include "operationresult.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

// Where a change keeps its plan while it runs: the registry, which the disk
// engine does not know. Each write is a durable transaction of its own;
// commitChange() runs the caller's records in the transaction that marks the
// plan committed, so that both reach the disk together.
class JournalStore
{
public:
    struct StoredChange
    {
        enum class State { Planned, Committed };
        qint64 id = 0;
        State state = State::Planned;
        QByteArray plan;
    };
    // A simulator folder as the registry knows it.
    struct Folder
    {
        QString path;
        quint64 device = 0;
        quint64 inode = 0;
    };

    virtual ~JournalStore() = default;

    // The changes that did not end, oldest first.
    virtual QVector<StoredChange> pendingChanges() const = 0;
    // Writes a new plan. A simulator folder (folder.path not empty) is
    // recorded in the same transaction, with folder's identity, so that a
    // plan is only ever carried out on folders the registry knows.
    virtual OperationResult writeChange(const QByteArray &plan, const Folder &folder, qint64 *id) = 0;
    virtual OperationResult rewriteChange(qint64 id, const QByteArray &plan) = 0;
    virtual OperationResult commitChange(qint64 id, const std::function<OperationResult()> &records) = 0;
    virtual OperationResult dropChange(qint64 id) = 0;
    // The simulator folder the registry knows at folder.path, or else with
    // folder's identity (a folder moved and followed since), if there is one.
    virtual std::optional<Folder> knownFolder(const Folder &folder) const = 0;

    // The same, for the journal of the kind before: the first pending change,
    // and the committed state set inside the caller's transaction.
    virtual std::optional<StoredChange> pendingChange() const = 0;
    virtual OperationResult writeChange(const QByteArray &plan, qint64 *id) = 0;
    virtual OperationResult markCommitted(qint64 id) = 0;
    virtual bool knowsRoot(const QString &path) const = 0;
};

#endif
