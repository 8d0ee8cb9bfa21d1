#include "commands.h"
#include "invocation.h"
#include "packagefile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

using QvPack::EntryState;

static const QCommandLineOption onlyOption(QStringLiteral("only"),
                                           QObject::tr("Extract only ENTRY, as stored (e.g. objects\\trees\\oak.3ds); "
                                                       "may be given more than once."),
                                           QStringLiteral("ENTRY"));
static const QCommandLineOption skipExistingOption(QStringLiteral("skip-existing"),
                                                   QObject::tr("Keep files that already exist below the root."));

void declareExtract(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("PACKAGE"), QObject::tr("The package file (.qvpack)."));
    parser.addOption(onlyOption);
    parser.addOption(skipExistingOption);
}

int runExtract(Invocation &run)
{
    const QString path = run.positional(0);
    // The streams are checked as they are inflated into their files, so they
    // need not be inflated once more beforehand; a damaged one fails it all.
    const std::unique_ptr<QvPack::Archive> archive = openPackage(run, path, true);
    if (!archive || !run.rootExists())
        return Invocation::Failure;
    const QString refusal = archive->tableCutShort()
        ? archive->openError() + QLatin1Char(' ') + QObject::tr("Nothing is extracted, since nobody can know what is missing.")
        : QString();
    if (!acceptFileDefects(run, path, archive->problems(), refusal))
        return Invocation::Failure;

    const QStringList only = run.parser().values(onlyOption);
    QSet<QString> unknown(only.cbegin(), only.cend());
    for (int i = 0; i < archive->count(); ++i)
        unknown.remove(archive->GetFile(i)->entryName());
    bool refused = false;
    const auto refuse = [&](const QString &reason) {
        run.problem(path, reason);
        refused = true;
    };
    for (const QString &entry : only) {
        if (unknown.contains(entry))
            refuse(QObject::tr("%1: no such entry in the package").arg(entry));
    }

    // Choose first, write afterwards: a package with a bad entry among the
    // chosen ones writes nothing.
    QStringList kept;
    for (int i = 0; i < archive->count(); ++i) {
        QvPack::FileInformation *entry = archive->GetFile(i);
        const bool named = only.contains(entry->entryName());
        bool extract = only.isEmpty() || named;
        if (extract && (entry->state == EntryState::Damaged || entry->state == EntryState::Unsafe)) {
            refuse(entry->entryName() + QStringLiteral(": ") + stateText(entry));
            extract = false;
        }
        if (extract && entry->state == EntryState::NotIncluded) {
            if (named)
                refuse(entry->entryName() + QStringLiteral(": ") + stateText(entry));
            extract = false;
        }
        if (extract && run.parser().isSet(skipExistingOption)) {
            const QString target = archive->validatedTargetPath(i);
            if (QFileInfo::exists(target)) {
                kept << entry->entryName();
                extract = false;
            }
        }
        entry->extract = extract;
        archive->ReplaceFile(i, entry);
    }
    if (refused)
        return Invocation::Failure;

    QvPack::ExtractResult result = archive->Extract(run.progress(QObject::tr("Extracting")));
    run.endProgress();
    if (!result.ok) {
        for (const QvPack::EntryFailure &failure : result.failures)
            run.problem(path, failure.entry + QStringLiteral(": ") + failure.reason);
        if (result.failures.isEmpty())
            run.problem(path, QObject::tr("could not be extracted"));
        return Invocation::Failure;
    }
    result.commit();

    if (run.json()) {
        run.printJson({{QStringLiteral("written"), QJsonArray::fromStringList(result.written)},
                       {QStringLiteral("kept"), QJsonArray::fromStringList(kept)}});
    } else {
        for (const QString &written : result.written)
            run.print(QObject::tr("written  %1").arg(written));
        for (const QString &entry : kept)
            run.print(QObject::tr("kept     %1").arg(entry));
    }
    return Invocation::Success;
}
