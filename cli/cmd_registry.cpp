#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "registrydatabase.h"
#include "settings.h"

#include <QDir>

static const QCommandLineOption rebuildOption(QStringLiteral("rebuild"),
                                              QObject::tr("Build a new registry from the stored packages and the "
                                                          "backups, after the old one could not be read."));

void declareRegistry(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QObject::tr("Check the registry (SQLite's full integrity check), or rebuild "
                                                 "one that could not be read and was kept aside."));
    parser.addOption(rebuildOption);
}

int runRegistry(Invocation &run)
{
    run.loadSettings();
    Settings *settings = Common::ApplicationSettings;
    const QString path = QDir::toNativeSeparators(Settings::databasePath());
    if (run.parser().isSet(rebuildOption)) {
        const OperationResult rebuilt = settings->rebuild(run.progress(QObject::tr("Packages read:")));
        run.endProgress();
        if (!rebuilt.ok)
            return run.problem(rebuilt.text());
        for (const QString &note : settings->migrationNotes())
            run.problem(note);
        run.print(QObject::tr("%1: rebuilt, %2 packages").arg(path).arg(settings->listedPackages().size()));
        return Invocation::Success;
    }
    if (!settings->database())
        return Invocation::Failure; // loadSettings() said why
    const OperationResult checked = settings->database()->integrityCheck();
    if (!checked.ok) {
        for (const Problem &problem : checked.problems)
            run.problem(path, problem.reason);
        return Invocation::Failure;
    }
    run.print(QObject::tr("%1: ok").arg(path));
    return Invocation::Success;
}
