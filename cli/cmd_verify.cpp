#include "commands.h"
#include "invocation.h"
#include "packagefile.h"

#include <QJsonArray>

using QvPack::EntryState;

void declareVerify(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("PACKAGE"), QObject::tr("The package file (.qvpack)."));
}

// Open with contents inflates every stored entry and checks its size and path;
// an entry the package lists without data (a file missing when it was made) is
// no fault. Defects of the file itself (trailer, info chunk, entry table) are
// faults even when every entry could be found.
int runVerify(Invocation &run)
{
    const QString path = run.positional(0);
    const std::unique_ptr<QvPack::Archive> archive = openPackage(run, path, false);
    if (!archive)
        return Invocation::Failure;

    // A table cut short, or with a negative count, still opens with what could
    // be read; the package is damaged all the same.
    const QStringList problems = archive->problems();
    bool allSound = problems.isEmpty();
    for (const QString &problem : problems)
        run.problem(path, problem);
    QJsonArray entries;
    for (int i = 0; i < archive->count(); ++i) {
        const QvPack::FileInformation *entry = archive->GetFile(i);
        const bool ok = entry->state != EntryState::Damaged && entry->state != EntryState::Unsafe;
        const QString error = ok ? QString() : stateText(entry);
        if (!ok) {
            allSound = false;
            run.problem(path, entry->entryName() + QStringLiteral(": ") + error);
        }
        if (run.json()) {
            entries.append(QJsonObject{{QStringLiteral("entry"), entry->entryName()},
                                       {QStringLiteral("ok"), ok},
                                       {QStringLiteral("error"), error}});
        } else if (ok) {
            const QString note = entry->state == EntryState::Sound ? QObject::tr("ok") : stateText(entry);
            run.print(QStringLiteral("%1  %2").arg(entry->entryName(), note));
        }
    }

    if (run.json())
        run.printJson({{QStringLiteral("ok"), allSound},
                       {QStringLiteral("problems"), QJsonArray::fromStringList(problems)},
                       {QStringLiteral("entries"), entries}});
    else if (allSound)
        run.print(QObject::tr("%1: every entry is sound").arg(path));
    return allSound ? Invocation::Success : Invocation::Failure;
}
