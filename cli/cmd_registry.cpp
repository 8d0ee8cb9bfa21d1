/*
 * Implements the registry command. Without options it runs the database integrity check. With
 * --rebuild it rebuilds the registry, but only when the current one cannot be used. Both paths
 * produce one OperationResult, whose problems are reported under the database path. The rebuild's
 * completeness flag also decides the exit status.
 */
#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "registrydatabase.h"
#include "registryjobs.h"
#include "registryview.h"

#include <QDir>
#include <QJsonArray>

static const QCommandLineOption rebuildOption(QStringLiteral("rebuild"),
                                              QObject::tr("Build a new registry from the stored packages, the "
                                                          "files as they are and the backups, after the old one "
                                                          "could not be read (--root names the simulator folder)."));

void declareRegistry(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QObject::tr("Check the registry (SQLite's full integrity check), or rebuild "
                                                 "one that could not be read and was kept aside."));
    parser.addOption(rebuildOption);
}

int runRegistry(Invocation &run)
{
    // The registry must be loaded before registry() is used; a load that fails is seen later
    // through isUsable() or database().
    run.loadRegistry();
    RegistryView *settings = &run.registry();
    const QString path = QDir::toNativeSeparators(RegistryView::databasePath());
    OperationResult result;
    const bool rebuild = run.parser().isSet(rebuildOption);
    RebuildReport rebuilt;
    // Completeness starts out true, so a plain check, or a rebuild that was not needed, is never
    // counted as incomplete.
    rebuilt.complete = true;
    if (rebuild) {
        // A registry that can be read needs no rebuild.
        if (!settings->isUsable()) {
            result = rebuildRegistry(run.jobContext(), run.rootGiven(), &rebuilt,
                                     run.progress(QObject::tr("Packages read:")));
            run.endProgress();
            // Reopening makes the package count below reflect the rebuilt database instead of the
            // failed one.
            settings->reopen();
        }
        // Notes are printed outside the usability test, so they appear whether or not a rebuild
        // ran.
        for (const QString &note : std::as_const(rebuilt.notes))
            run.problem(note);
    } else if (!settings->database()) {
        // No database is open, so the reason it failed to load becomes the result instead of
        // running an integrity check.
        result = OperationResult::failure(settings->loadProblem());
    } else {
        result = settings->database()->integrityCheck();
    }
    for (const Problem &problem : result.problems)
        run.problem(path, problem.reason);
    // The package count is taken every time, but it is only printed for a rebuild.
    const int packages = settings->listedPackages().size();
    if (run.json()) {
        QJsonObject document{{QStringLiteral("registry"), path}, {QStringLiteral("ok"), result.ok},
                             {QStringLiteral("problems"), QJsonArray::fromStringList(result.lines())}};
        if (rebuild) {
            document.insert(QStringLiteral("packages"), packages);
            document.insert(QStringLiteral("complete"), rebuilt.complete);
        }
        run.printJson(document);
    } else if (result.ok) {
        run.print(rebuild ? QObject::tr("%1: rebuilt, %2 packages").arg(path).arg(packages) : QObject::tr("%1: ok").arg(path));
    }
    // A rebuild that succeeded but could not recover everything adds a summary line and still
    // exits with failure.
    if (result.ok && !rebuilt.complete)
        run.problem(QObject::tr("Not everything could be recovered; what could not is named above."));
    return result.ok && rebuilt.complete ? Invocation::Success : Invocation::Failure;
}
