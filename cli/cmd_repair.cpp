/*
 * Implements the repair command for each package named. By default it calls repairInstalled, which
 * writes missing or changed files again from the stored copy. With --restore-kept it calls
 * restoreKept instead, which puts back the versions an earlier repair kept. Each package's
 * problems are reported and its rewritten, kept and restored lists are printed. A failure with one
 * package does not stop the next one, but it makes the whole command exit with failure.
 */
#include "commands.h"
#include "common.h"
#include "installrepair.h"
#include "invocation.h"
#include "registryview.h"

#include <QDir>
#include <QJsonArray>

static const QCommandLineOption discardOption(QStringLiteral("discard-changes"),
                                              QObject::tr("Write over changed files without keeping your version."));
static const QCommandLineOption restoreOption(QStringLiteral("restore-kept"),
                                              QObject::tr("Put back the versions an earlier repair kept."));

void declareRepair(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QObject::tr("Write again, from the package's stored copy, every file its install wrote that is missing "
                    "or changed, as one change that a kill leaves undone or done. Your version of a changed "
                    "file is kept in Backups/Kept/ first; --restore-kept puts it back. Files a later package "
                    "replaced are left to it."));
    parser.addPositionalArgument(QStringLiteral("NAME"),
                                 QObject::tr("File name of an installed package, as \"qvpack packages\" shows it."),
                                 QStringLiteral("NAME..."));
    parser.addOption(discardOption);
    parser.addOption(restoreOption);
}

int runRepair(Invocation &run)
{
    const bool restore = run.parser().isSet(restoreOption);
    // The two options contradict each other, so the check comes before the registry is loaded or
    // any package is touched.
    if (restore && run.parser().isSet(discardOption))
        return run.usageError(QObject::tr("--restore-kept and --discard-changes do not go together"));
    run.loadRegistry();
    RegistryView *settings = &run.registry();
    // This choice is only passed to repairInstalled; restoreKept does not take it.
    const QvPack::ChangedFiles changed =
        run.parser().isSet(discardOption) ? QvPack::ChangedFiles::Discard : QvPack::ChangedFiles::Keep;

    bool failed = false;
    QJsonArray packages;
    // Names are handled in the order given, each as its own call with its own report.
    for (const QString &name : run.parser().positionalArguments()) {
        QvPack::RepairReport report;
        const OperationResult result = restore
            ? QvPack::restoreKept(run.jobContext(), name, &report)
            : QvPack::repairInstalled(run.jobContext(), name, changed, &report, run.progress(QObject::tr("Repairing")));
        // Progress is ended after every package, so each package's progress line is closed before
        // its problems and results are printed.
        run.endProgress();
        for (const Problem &problem : result.problems)
            run.problem(problem.subject.isEmpty() ? name : problem.subject, problem.reason);
        // Problems count as failure even when the result is ok. So a repair that partly worked
        // still gives a failure exit status.
        failed = failed || !result.ok || !result.problems.isEmpty();
        if (run.json()) {
            // ok in JSON uses the same test as the exit status: the result must be ok and have no
            // problems.
            packages.append(QJsonObject{{QStringLiteral("package"), name},
                                        {QStringLiteral("ok"), result.ok && result.problems.isEmpty()},
                                        {QStringLiteral("rewritten"), QJsonArray::fromStringList(report.rewritten)},
                                        {QStringLiteral("kept"), QJsonArray::fromStringList(report.kept)},
                                        {QStringLiteral("restored"), QJsonArray::fromStringList(report.restored)}});
            // JSON output builds only the array and skips the text lines below.
            continue;
        }
        // A failed package has already had its problems reported, so no summary line is printed
        // for it.
        if (!result.ok)
            continue;
        for (const QString &entry : std::as_const(report.rewritten))
            run.print(QObject::tr("rewritten  %1").arg(entry));
        for (const QString &copy : std::as_const(report.kept))
            run.print(QObject::tr("kept       your version as %1").arg(QDir::toNativeSeparators(copy)));
        for (const QString &path : std::as_const(report.restored))
            run.print(QObject::tr("restored   %1").arg(QDir::toNativeSeparators(path)));
        // Only rewritten or restored files count as work done. A package with nothing in either
        // list gets the nothing-to-repair or no-kept-version line.
        if (report.rewritten.isEmpty() && report.restored.isEmpty())
            run.print(restore ? QObject::tr("%1: no kept version to put back").arg(name)
                              : QObject::tr("%1: nothing to repair").arg(name));
        else
            run.print(restore ? QObject::tr("%1: kept versions put back").arg(name)
                              : QObject::tr("%1: repaired").arg(name));
    }
    if (run.json())
        run.printJson({{QStringLiteral("packages"), packages}});
    return failed ? Invocation::Failure : Invocation::Success;
}
