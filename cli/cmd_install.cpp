#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "packagefile.h"
#include "packageinstaller.h"
#include "settings.h"

#include <QFileInfo>
#include <QJsonArray>

using QvPack::EntryState;
using QvPack::PackageInstaller;

static const QCommandLineOption skipExistingOption(QStringLiteral("skip-existing"),
                                                   QObject::tr("Keep files that already exist below the root "
                                                               "(by default they are replaced)."));
static const QCommandLineOption yesOption(QStringLiteral("yes"),
                                          QObject::tr("Install even when a package of this file name is "
                                                      "already installed."));

void declareInstall(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("PACKAGE"), QObject::tr("The package file (.qvpack)."));
    parser.addOption(skipExistingOption);
    parser.addOption(yesOption);
}

int runInstall(Invocation &run)
{
    const QString path = run.positional(0);
    const QFileInfo info(path);
    if (!inputFileExists(run, path, InputKind::Package))
        return Invocation::Failure;

    run.loadSettings();
    Settings *settings = Common::ApplicationSettings;
    if (PackageInstaller::isAlreadyInstalled(settings, info.absoluteFilePath()) && !run.parser().isSet(yesOption))
        return run.problem(path, QObject::tr("this package is already installed; give --yes to install it again"));

    PackageInstaller installer(info.absoluteFilePath(), run.root());
    if (!installer.isPackage())
        return reportNotAPackage(run, path, installer.openError());
    if (!run.rootExists())
        return Invocation::Failure;
    if (!acceptFileDefects(run, path, installer.problems(), installer.refusal()))
        return Invocation::Failure;

    // The dialog would show these rows unticked; unattended, a package with a
    // damaged or unsafe entry is refused as a whole.
    bool refused = false;
    const auto refuse = [&](const QString &reason) {
        run.problem(path, reason);
        refused = true;
    };
    for (const QvPack::InstallRow &row : installer.rows()) {
        if (row.state == EntryState::Damaged || row.state == EntryState::Unsafe)
            refuse(row.text + QStringLiteral(": ") + row.problem);
    }
    if (refused)
        return Invocation::Failure;

    const QVector<bool> ticks = run.parser().isSet(skipExistingOption) ? installer.defaultTicks()
                                                                       : installer.allTicks();
    const QvPack::InstallResult result = installer.install(ticks, settings, run.progress(QObject::tr("Installing")));
    run.endProgress();
    if (!result.ok) {
        for (const QvPack::EntryFailure &failure : result.failures)
            run.problem(path, failure.entry + QStringLiteral(": ") + failure.reason);
        if (!result.error.isEmpty())
            run.fileProblem(path, result.error);
        if (result.failures.isEmpty() && result.error.isEmpty())
            run.problem(path, QObject::tr("could not be installed"));
        return Invocation::Failure;
    }
    // An upgrade removes what only the earlier version held; what stays is said.
    for (const QString &line : installer.notRemoved())
        run.problem(line);

    QStringList written;
    QStringList kept;
    for (int i = 0; i < installer.rows().size(); ++i) {
        const QvPack::InstallRow &row = installer.rows().at(i);
        if (ticks.at(i) && row.tickable)
            written << row.targetPath;
        else if (row.targetExists)
            kept << row.text;
    }
    if (run.json()) {
        run.printJson({{QStringLiteral("package"), installer.fileName()},
                       {QStringLiteral("title"), installer.title()},
                       {QStringLiteral("written"), QJsonArray::fromStringList(written)},
                       {QStringLiteral("kept"), QJsonArray::fromStringList(kept)}});
    } else {
        for (const QString &file : written)
            run.print(QObject::tr("written  %1").arg(file));
        for (const QString &entry : kept)
            run.print(QObject::tr("kept     %1").arg(entry));
        run.print(QObject::tr("Installed \"%1\" as %2").arg(installer.title(), installer.fileName()));
    }
    return Invocation::Success;
}
