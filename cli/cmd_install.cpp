#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "packagefile.h"
#include "packageinstaller.h"
#include "registryview.h"

#include <QFileInfo>
#include <QJsonArray>

using QvPack::InstalledFile;
using QvPack::PackageInstaller;

static const QCommandLineOption skipExistingOption(QStringLiteral("skip-existing"),
                                                   QObject::tr("Keep files that already exist below the root "
                                                               "(by default they are replaced)."));
static const QCommandLineOption yesOption(QStringLiteral("yes"),
                                          QObject::tr("Install even when a package of this file name is "
                                                      "already installed."));

void declareInstall(QCommandLineParser &parser)
{
    declareInput(parser, InputKind::Package, {skipExistingOption, yesOption});
}

// What the install did to each file: written (and, over another file,
// replaced, its bytes kept in Backups/), left as it was where it held the
// entry's bytes already, and the entries --skip-existing kept.
static void printInstalled(Invocation &run, const PackageInstaller &installer, const QStringList &kept)
{
    QStringList written, replaced, same;
    for (const InstalledFile &file : installer.installedFiles()) {
        if (file.outcome == InstalledFile::Outcome::Same)
            same << file.path;
        else
            written << file.path;
        if (file.outcome == InstalledFile::Outcome::Replaced)
            replaced << file.path;
    }
    if (run.json()) {
        run.printJson({{QStringLiteral("package"), installer.fileName()},
                       {QStringLiteral("title"), installer.description().title},
                       {QStringLiteral("written"), QJsonArray::fromStringList(written)},
                       {QStringLiteral("replaced"), QJsonArray::fromStringList(replaced)},
                       {QStringLiteral("unchanged"), QJsonArray::fromStringList(same)},
                       {QStringLiteral("kept"), QJsonArray::fromStringList(kept)}});
        return;
    }
    for (const InstalledFile &file : installer.installedFiles()) {
        switch (file.outcome) {
        case InstalledFile::Outcome::Written:
            run.print(QObject::tr("written  %1").arg(file.path));
            break;
        case InstalledFile::Outcome::Replaced:
            run.print(QObject::tr("replaced %1 (what it held is kept in Backups)").arg(file.path));
            break;
        case InstalledFile::Outcome::Same:
            run.print(QObject::tr("left     %1 (it holds these bytes already)").arg(file.path));
            break;
        }
    }
    for (const QString &entry : kept)
        run.print(QObject::tr("kept     %1 (it was there; left as it was)").arg(entry));
}

int runInstall(Invocation &run)
{
    const QString path = run.positional(0);
    if (!inputFileExists(run, path, InputKind::Package))
        return Invocation::Failure;

    run.loadRegistry();
    RegistryView *settings = &run.registry();
    if (PackageInstaller::isAlreadyInstalled(settings, QFileInfo(path).absoluteFilePath()) && !run.parser().isSet(yesOption))
        return run.problem(path, QObject::tr("this package is already installed; give --yes to install it again"));

    QvPack::UnattendedChoice choice;
    const std::unique_ptr<PackageInstaller> installer =
        openUnattended(run, path, PackageInstaller::Purpose::Install, {}, run.parser().isSet(skipExistingOption), &choice);
    if (!installer)
        return Invocation::Failure;

    PackageInstaller::Request request;
    request.ticks = choice.ticks;
    request.upgrade = run.parser().isSet(yesOption);
    const OperationResult result = installer->install(request, run.jobContext(), run.progress(QObject::tr("Installing")));
    run.endProgress();
    if (!result.ok)
        return run.problems(path, result);
    // An upgrade removes what only the earlier version held; what stays is said.
    for (const Problem &problem : result.problems)
        run.problem(problem.subject, problem.reason);

    printInstalled(run, *installer, choice.kept);
    if (!run.json())
        run.print(QObject::tr("Installed \"%1\" as %2").arg(installer->description().title, installer->fileName()));
    return Invocation::Success;
}
