/*
 * Builds the results that core operations return and merges them: fail and cancel clear ok, and
 * add folds one result into another. Problems keep the order they were added in and print one line
 * each.
 */
#include "operationresult.h"

#include <cstring>

QString Problem::text() const
{
    return subject.isEmpty() ? reason : subject + QStringLiteral(": ") + reason;
}

OperationResult OperationResult::failure(const QString &subject, const QString &reason)
{
    OperationResult result;
    result.fail(subject, reason);
    return result;
}

void OperationResult::fail(const QString &subject, const QString &reason)
{
    ok = false;
    problems.append({ subject, reason });
}

void OperationResult::cancel()
{
    ok = false;
    cancelled = true;
}

// ok can only drop and cancelled can only rise, so adding results in any order leaves both flags
// the same.
void OperationResult::add(const OperationResult &other)
{
    ok = ok && other.ok;
    cancelled = cancelled || other.cancelled;
    problems += other.problems;
}

QStringList OperationResult::lines(const QVector<Problem> &problems)
{
    QStringList lines;
    for (const Problem &problem : problems)
        lines << problem.text();
    return lines;
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
