#include "commands.h"
#include "invocation.h"
#include "common.h"
#include "packagefile.h"
#include "registryview.h"

using QvPack::PackageInstaller;

static const QCommandLineOption onlyOption(QStringLiteral("only"),
                                           QObject::tr("Extract only ENTRY, as stored (e.g. objects\\trees\\oak.3ds); "
                                                       "may be given more than once."),
                                           QStringLiteral("ENTRY"));
static const QCommandLineOption skipExistingOption(QStringLiteral("skip-existing"),
                                                   QObject::tr("Keep files that already exist below the root."));

void declareExtract(QCommandLineParser &parser)
{
    declareInput(parser, InputKind::Package, {onlyOption, skipExistingOption});
}

// Installs without recording: the chosen entries are written below the root,
// all or nothing, and the registry is not changed.
int runExtract(Invocation &run)
{
    const QString path = run.positional(0);
    QvPack::UnattendedChoice choice;
    const std::unique_ptr<PackageInstaller> installer =
        openUnattended(run, path, PackageInstaller::Purpose::Extract, run.parser().values(onlyOption),
                       run.parser().isSet(skipExistingOption), &choice);
    if (!installer)
        return Invocation::Failure;

    // Journalled in the registry where it can be read; an unreadable one
    // does not keep files from being extracted.
    const OperationResult result = installer->extract(choice.ticks, run.jobContext(),
                                                      run.progress(QObject::tr("Extracting")));
    run.endProgress();
    if (!result.ok)
        return run.problems(path, result);
    printWrittenAndKept(run, choice);
    return Invocation::Success;
}
