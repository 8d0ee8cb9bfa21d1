#include "commands.h"
#include "invocation.h"
#include "packagefile.h"

#include <QJsonArray>

void declareVerify(QCommandLineParser &parser)
{
    declareInput(parser, InputKind::Package);
}

// Reading the contents inflates every stored entry and checks its size and
// path; an entry the package lists without data (a file missing when it was
// made) is no fault. Defects of the file itself (trailer, info chunk, entry
// table) are faults even when every entry could be found: a table cut short,
// or with a negative count, still opens with what could be read, and the
// package is damaged all the same.
int runVerify(Invocation &run)
{
    const QString path = run.positional(0);
    QvPack::PackageDescription package;
    if (!readPackage(run, path, QvPack::Inspection::Contents, &package))
        return Invocation::Failure;

    const OperationResult checked = package.soundness();
    for (const Problem &problem : checked.problems)
        run.problem(path, problem.text());
    QJsonArray entries;
    for (const QvPack::EntryDescription &entry : package.entries) {
        const bool ok = !entry.isFault();
        if (run.json()) {
            entries.append(QJsonObject{{QStringLiteral("entry"), entry.name},
                                       {QStringLiteral("ok"), ok},
                                       {QStringLiteral("error"), ok ? QString() : entry.problem}});
        } else if (ok) {
            const bool sound = entry.state == QvPack::EntryState::Sound;
            run.print(QStringLiteral("%1  %2").arg(entry.name, sound ? QObject::tr("ok") : entry.problem));
        }
    }

    if (run.json())
        run.printJson({{QStringLiteral("ok"), checked.ok},
                       {QStringLiteral("problems"), QJsonArray::fromStringList(package.defects + package.namedTwice)},
                       {QStringLiteral("entries"), entries}});
    else if (checked.ok)
        run.print(QObject::tr("%1: every entry is sound").arg(path));
    return checked.ok ? Invocation::Success : Invocation::Failure;
}
