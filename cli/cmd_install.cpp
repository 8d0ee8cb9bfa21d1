/*
 * Implements the install command, which installs one package file below the root and records it.
 * The command first checks that the file exists. It refuses when a package of that file name is
 * already installed, unless --yes is given. --yes also marks the request as an upgrade. An
 * unattended PackageInstaller is opened and the chosen entries are installed. Any problems, such
 * as leftover files, are still printed on success. What happened to the earlier version's files
 * and to each new file is then printed, or gathered into one JSON document shared with
 * printInstalled.
 */
#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "packagefile.h"
#include "packageinstaller.h"
#include "registryview.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

using QvPack::InstalledFile;
using QvPack::PackageInstaller;

// When given, openUnattended leaves existing files unticked, and they are reported as kept.
static const QCommandLineOption skipExistingOption(QStringLiteral("skip-existing"),
                                                   QObject::tr("Keep files that already exist below the root "
                                                               "(by default they are replaced)."));
// Serves two purposes: it overrides the already-installed refusal, and it sets request.upgrade.
static const QCommandLineOption yesOption(QStringLiteral("yes"),
                                          QObject::tr("Install even when a package of this file name is "
                                                      "already installed."));

void declareInstall(QCommandLineParser &parser)
{
    // Adds the package input argument and the two options of this command.
    declareInput(parser, InputKind::Package, {skipExistingOption, yesOption});
}

// What the install did to each file: written (and, over another file,
// replaced, its bytes kept in Backups/), left as it was where it held the
// entry's bytes already, and the entries --skip-existing kept.
// document holds what is said beside, for --json.
static void printInstalled(Invocation &run, const PackageInstaller &installer, const QStringList &kept,
                           QJsonObject document)
{
    // A Replaced file goes into both written and replaced, while a Same file goes only into same.
    // For example, Written a, Replaced b and Same c give written [a, b], replaced [b] and
    // unchanged [c].
    QStringList written, replaced, same;
    for (const InstalledFile &file : installer.installedFiles()) {
        if (file.outcome == InstalledFile::Outcome::Same)
            same << file.path;
        else
            written << file.path;
        if (file.outcome == InstalledFile::Outcome::Replaced)
            replaced << file.path;
    }
    // The document arrives holding the deleted, restored and keptChanged keys added by runInstall.
    // This adds the rest and prints everything as one object.
    if (run.json()) {
        document.insert(QStringLiteral("package"), installer.fileName());
        document.insert(QStringLiteral("title"), installer.description().title);
        document.insert(QStringLiteral("written"), QJsonArray::fromStringList(written));
        document.insert(QStringLiteral("replaced"), QJsonArray::fromStringList(replaced));
        document.insert(QStringLiteral("unchanged"), QJsonArray::fromStringList(same));
        document.insert(QStringLiteral("kept"), QJsonArray::fromStringList(kept));
        run.printJson(document);
        return;
    }
    // The text form prints one line per file, in the order of installedFiles().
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
    // The kept entries come from the unattended choice and are not among the installed files, so
    // they are printed after them.
    for (const QString &entry : kept)
        run.print(QObject::tr("kept     %1 (it was there; left as it was)").arg(entry));
}

int runInstall(Invocation &run)
{
    const QString path = run.positional(0);
    if (!inputFileExists(run, path, InputKind::Package))
        return Invocation::Failure;

    // The registry must be loaded before isAlreadyInstalled can consult it.
    run.loadRegistry();
    RegistryView *settings = &run.registry();
    // The check uses the absolute path of the package file.
    if (PackageInstaller::isAlreadyInstalled(settings, QFileInfo(path).absoluteFilePath()) && !run.parser().isSet(yesOption))
        return run.problem(path, QObject::tr("this package is already installed; give --yes to install it again"));

    QvPack::UnattendedChoice choice;
    const std::unique_ptr<PackageInstaller> installer =
        openUnattended(run, path, PackageInstaller::Purpose::Install, {}, run.parser().isSet(skipExistingOption), &choice);
    if (!installer)
        return Invocation::Failure;

    PackageInstaller::Request request;
    request.ticks = choice.ticks;
    // --yes marks the install as an upgrade of an installed package of the same file name.
    request.upgrade = run.parser().isSet(yesOption);
    const OperationResult result = installer->install(request, run.jobContext(), run.progress(QObject::tr("Installing")));
    run.endProgress();
    // On failure, the problems are printed against the package path and the exit code comes from
    // run.problems.
    if (!result.ok)
        return run.problems(path, result);
    // An upgrade removes what only the earlier version held; what stays is said.
    for (const Problem &problem : result.problems)
        run.problem(problem.subject, problem.reason);

    // What became of the earlier version's files, in the words of an uninstall.
    const PackageInstaller::EarlierFiles &earlier = installer->earlierFiles();
    // The document stays empty in text mode. printInstalled then uses only the text path.
    QJsonObject document;
    if (run.json()) {
        QJsonArray keptChanged;
        for (const Problem &file : earlier.kept)
            keptChanged.append(QJsonObject{{QStringLiteral("entry"), file.subject}, {QStringLiteral("reason"), file.reason}});
        document.insert(QStringLiteral("deleted"), QJsonArray::fromStringList(earlier.deleted));
        document.insert(QStringLiteral("restored"), QJsonArray::fromStringList(earlier.restored));
        document.insert(QStringLiteral("keptChanged"), keptChanged);
    } else {
        for (const QString &file : earlier.deleted)
            run.print(QObject::tr("deleted  %1").arg(file));
        for (const QString &file : earlier.restored)
            run.print(QObject::tr("restored %1").arg(file));
        for (const Problem &file : earlier.kept)
            run.print(QObject::tr("kept     %1  (%2)").arg(file.subject, file.reason));
    }
    // Passes the document by value, so printInstalled adds its keys to a copy.
    printInstalled(run, *installer, choice.kept, document);
    // The summary line is printed only in text mode. In JSON mode the title and file name are in
    // the document.
    if (!run.json())
        run.print(QObject::tr("Installed \"%1\" as %2").arg(installer->description().title, installer->fileName()));
    return Invocation::Success;
}
