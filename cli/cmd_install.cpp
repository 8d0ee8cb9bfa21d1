#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "packagefile.h"
#include "packageinstaller.h"
#include "registryview.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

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

    // What became of the earlier version's files, in the words of an uninstall.
    const PackageInstaller::EarlierFiles &earlier = installer->earlierFiles();
    QJsonObject document{{QStringLiteral("package"), installer->fileName()},
                         {QStringLiteral("title"), installer->description().title}};
    if (run.json()) {
        QJsonArray kept;
        for (const Problem &file : earlier.kept)
            kept.append(QJsonObject{{QStringLiteral("entry"), file.subject}, {QStringLiteral("reason"), file.reason}});
        document.insert(QStringLiteral("deleted"), QJsonArray::fromStringList(earlier.deleted));
        document.insert(QStringLiteral("restored"), QJsonArray::fromStringList(earlier.restored));
        document.insert(QStringLiteral("keptChanged"), kept);
    } else {
        for (const QString &file : earlier.deleted)
            run.print(QObject::tr("deleted  %1").arg(file));
        for (const QString &file : earlier.restored)
            run.print(QObject::tr("restored %1").arg(file));
        for (const Problem &file : earlier.kept)
            run.print(QObject::tr("kept     %1  (%2)").arg(file.subject, file.reason));
    }
    printWrittenAndKept(run, choice, document);
    if (!run.json())
        run.print(QObject::tr("Installed \"%1\" as %2").arg(installer->description().title, installer->fileName()));
    return Invocation::Success;
}
