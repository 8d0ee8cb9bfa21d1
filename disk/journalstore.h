#ifndef JOURNALSTORE_H
#define JOURNALSTORE_H

#include "operationresult.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Where a change keeps its plan while it runs: the registry, which the disk
// engine does not know. Each write but markCommitted() is a durable
// transaction of its own; markCommitted() joins the caller's transaction that
// records the change, so that the records and the committed plan reach the
// disk together.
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

    virtual ~JournalStore() = default;

    // The change that did not end, if there is one.
    virtual std::optional<StoredChange> pendingChange() const = 0;
    virtual OperationResult writeChange(const QByteArray &plan, qint64 *id) = 0;
    virtual OperationResult rewriteChange(qint64 id, const QByteArray &plan) = 0;
    virtual OperationResult markCommitted(qint64 id) = 0;
    virtual OperationResult dropChange(qint64 id) = 0;
    // Whether a simulator folder of this path was ever recorded.
    virtual bool knowsRoot(const QString &path) const = 0;
};

#endif
