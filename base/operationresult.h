#ifndef OPERATIONRESULT_H
#define OPERATIONRESULT_H

#include <QString>
#include <QStringList>
#include <QVector>

// One thing an operation could not do: the entry or file it is about and why,
// in the user's words. With a subject, the reason does not repeat it, so that
// every caller can put the two together its own way; without one, the problem
// is the operation's as a whole and its reason is a sentence that says what it
// is about.
struct Problem
{
    QString subject; // an entry as stored, or a path; empty when it is about the operation as a whole
    QString reason;

    // "subject: reason", or the reason alone.
    QString text() const;
    bool operator==(const Problem &other) const { return subject == other.subject && reason == other.reason; }
};

// What a core operation (install, extract, uninstall, create, save, a registry
// change) tells its caller, in one shape for all of them: whether it did what
// was asked, whether the user stopped it, and the problems it met. A failed or
// cancelled operation says why in its problems (a cancelled one needs none); one
// that succeeded may still list what it had to leave as it was.
class OperationResult
{
public:
    bool ok = true;
    bool cancelled = false;
    QVector<Problem> problems;

    // A failure for the one reason given.
    static OperationResult failure(const QString &subject, const QString &reason);
    static OperationResult failure(const QString &reason) { return failure(QString(), reason); }

    // Marks the operation failed for this reason.
    void fail(const QString &subject, const QString &reason);
    void fail(const QString &reason) { fail(QString(), reason); }
    // Marks it stopped by the user.
    void cancel();
    // A problem that does not make the operation fail.
    void note(const QString &subject, const QString &reason) { problems.append({ subject, reason }); }
    // Takes over another result's failure, cancellation and problems.
    void add(const OperationResult &other);

    // One line per problem, as Problem::text() gives it.
    QStringList lines() const { return lines(problems); }
    static QStringList lines(const QVector<Problem> &problems);
    QString text() const { return lines().join(QLatin1Char('\n')); }
};

// For the functions that answer with a bool and say why through an optional
// string: sets *error (when asked for) to reason and returns false.
bool fail(QString *error, const QString &reason);

// The system's words for an errno value ("No space left on device"), for the
// reason of a failed file operation.
QString systemReason(int error);

#endif
