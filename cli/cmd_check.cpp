/*
 * Implements the check command. declareCheck registers its options, and runCheck picks the
 * packages to compare and hands them to QvPack::checkInstalledEach, which passes each one back
 * through a callback as it finishes. The callback prints text lines at once, or collects JSON for
 * a single document at the end. With --full, the registry's integrity check starts first, runs
 * alongside the file checks, and is waited on after them; --unowned then lists the files no
 * package holds. An unknown name, a package that is not intact, or any reported problem sets the
 * exit status to failure.
 */
#include "commands.h"
#include "common.h"
#include "installcheck.h"
#include "invocation.h"
#include "registrydatabase.h"
#include "registryview.h"

#include <QDir>
#include <QJsonArray>
#include <cstdio>
#include <unistd.h>

// This one option both deepens the file comparison to hashing and starts the registry's integrity
// check.
static const QCommandLineOption fullOption(QStringLiteral("full"),
                                           QObject::tr("Hash every file, and run the registry's integrity check."));
static const QCommandLineOption unownedOption(QStringLiteral("unowned"),
                                              QObject::tr("Also list the files below the simulator folder that no "
                                                          "package holds and that are not the simulator's own."));

void declareCheck(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QObject::tr("Compare every file the installed packages wrote (or those named) with what their install "
                    "wrote: ok, changed, missing, replaced by a later package, or unreadable. By default size, "
                    "modification time and inode are compared and a file is hashed only where they differ, so "
                    "an edit that keeps size and time is found only with --full. Exit status 1 when a file is "
                    "changed, missing or unreadable."));
    parser.addPositionalArgument(QStringLiteral("PACKAGE"),
                                 QObject::tr("File name of an installed package (all when none is named)."),
                                 QStringLiteral("[PACKAGE...]"));
    parser.addOption(fullOption);
    parser.addOption(unownedOption);
}

// The installed packages named, or every one (of the folder given with --root).
static bool packagesToCheck(Invocation &run, const Registry::RegistryDatabase &db,
                            QVector<Registry::PackageRecord> *packages)
{
    const QStringList named = run.parser().positionalArguments();
    bool found = true;
    // Each name is looked up on its own, so an unknown name is reported but the known ones are
    // still checked; false only turns the exit status into a failure.
    for (const QString &name : named) {
        const std::optional<Registry::PackageRecord> package = db.package(name, false);
        if (package) {
            *packages << *package;
        } else {
            run.problem(name, QObject::tr("no installed package of this file name (see \"qvpack packages\")"));
            found = false;
        }
    }
    // Named packages are used as given, without the --root filter below.
    if (!named.isEmpty())
        return found;
    // When --root names a folder the registry does not know, root stays empty and no package
    // matches, so nothing is checked rather than everything.
    const std::optional<Registry::RootRecord> root =
        run.rootGiven().isEmpty() ? std::nullopt : db.rootByPath(Common::absoluteCleanPath(run.rootGiven()));
    for (const Registry::PackageRecord &package : db.packages()) {
        if (!package.own && (run.rootGiven().isEmpty() || (root && package.root == root->id)))
            *packages << package;
    }
    return true;
}

static QString summaryOf(const QvPack::CheckedPackage &checked)
{
    using QvPack::FileCheck;
    QStringList counts;
    // The order is fixed so summaries read alike, and states with a zero count are left out.
    for (FileCheck state : { FileCheck::Ok, FileCheck::Changed, FileCheck::Missing, FileCheck::Replaced,
                             FileCheck::Unreadable }) {
        if (const int count = checked.count(state))
            counts << QStringLiteral("%1 %2").arg(count).arg(QvPack::fileCheckName(state));
    }
    QString line = checked.files.size() == 1 ? QObject::tr("%1: 1 file").arg(checked.package.fileName)
                                             : QObject::tr("%1: %2 files").arg(checked.package.fileName).arg(checked.files.size());
    if (!counts.isEmpty())
        line += QStringLiteral(", ") + counts.join(QStringLiteral(", "));
    if (checked.storedCopyMissing)
        line += QObject::tr(" (stored copy missing: it cannot be repaired)");
    return line;
}

int runCheck(Invocation &run)
{
    const RegistryView *registry = run.readableRegistry();
    if (!registry)
        return Invocation::Failure;
    const Registry::RegistryDatabase *db = registry->database();

    bool faults = false;
    // The registry's own check runs while the files are read.
    QFuture<OperationResult> integrity;
    // The integrity check is started before the packages are gathered, so it overlaps all of the
    // file work; without --full the future stays invalid, which the later isValid test relies on.
    if (run.parser().isSet(fullOption))
        integrity = QvPack::startIntegrityCheck(RegistryView::databasePath());
    QVector<Registry::PackageRecord> packages;
    faults = !packagesToCheck(run, *db, &packages) || faults;
    const QvPack::CheckDepth depth = run.parser().isSet(fullOption) ? QvPack::CheckDepth::Full : QvPack::CheckDepth::Fast;
    QJsonArray packagesJson;
    // Each package is told as soon as it is checked.
    const auto tell = [&](QvPack::CheckedPackage &&package) {
        // In text mode this prints and returns early; in JSON mode it only collects, so nothing is
        // printed until the end.
        faults = faults || !package.isIntact();
        if (!run.json()) {
            run.print(summaryOf(package));
            for (const QvPack::CheckedFile &file : std::as_const(package.files)) {
                // Only the states that need attention get a line of their own; ok and replaced
                // files show only in the summary counts.
                if (file.state == QvPack::FileCheck::Ok || file.state == QvPack::FileCheck::Replaced)
                    continue;
                const QString state = QvPack::fileCheckName(file.state);
                // A field width of -10 left-aligns the state in ten columns, so the entries line
                // up.
                run.print(QStringLiteral("  %1 %2").arg(state, -10).arg(file.entry)
                          + (file.reason.isEmpty() ? QString() : QStringLiteral("  (%1)").arg(file.reason)));
            }
            for (const QString &kept : std::as_const(package.kept))
                run.print(QObject::tr("  kept       %1  (your version, kept by repair; put back with "
                                      "\"qvpack repair --restore-kept %2\")").arg(kept, package.package.fileName));
            return;
        }
        QJsonArray files;
        // JSON lists every file, ok and replaced ones included, unlike the text output.
        for (const QvPack::CheckedFile &file : std::as_const(package.files))
            files.append(QJsonObject{{QStringLiteral("entry"), file.entry},
                                     {QStringLiteral("state"), QvPack::fileCheckName(file.state)},
                                     {QStringLiteral("reason"), file.reason}});
        QJsonObject packageJson{{QStringLiteral("package"), package.package.fileName},
                                {QStringLiteral("ok"), package.isIntact()},
                                {QStringLiteral("files"), files}};
        if (!package.kept.isEmpty())
            packageJson.insert(QStringLiteral("kept"), QJsonArray::fromStringList(package.kept));
        packagesJson.append(packageJson);
    };
    // Text on a terminal shows each package as it is checked: no progress line between.
    const bool linesShown = !run.json() && isatty(fileno(stdout));
    // Text on a terminal gets an empty progress function, so no progress line comes between the
    // package lines; piped text and JSON get progress from run.progress.
    QvPack::checkInstalledEach(*db, packages, depth,
                               linesShown ? ProgressFn() : run.progress(QObject::tr("Packages checked:")),
                               QvPack::CheckThreads::All, tell);
    run.endProgress();
    if (integrity.isValid()) {
        // result() waits if the check is still running; only each problem's reason is kept, with
        // the database path as its subject.
        const OperationResult registry = integrity.result();
        for (const Problem &problem : registry.problems)
            run.problem(QDir::toNativeSeparators(RegistryView::databasePath()), problem.reason);
        faults = faults || !registry.ok;
    }

    QJsonObject document{{QStringLiteral("packages"), packagesJson}};
    if (run.parser().isSet(unownedOption)) {
        QStringList unowned;
        // Whatever the search filled in is still shown when it fails, and the failure alone is
        // enough to make the exit status 1.
        const OperationResult found = QvPack::unownedFiles(*db, run.root(), &unowned);
        if (!found.ok) {
            for (const Problem &problem : found.problems)
                run.problem(problem.subject, problem.reason);
            faults = true;
        }
        if (run.json()) {
            document.insert(QStringLiteral("unowned"), QJsonArray::fromStringList(unowned));
        } else {
            for (const QString &file : std::as_const(unowned))
                run.print(QObject::tr("unowned     %1").arg(file));
        }
    }
    if (run.json())
        run.printJson(document);
    return faults ? Invocation::Failure : Invocation::Success;
}
