/*
 * Implements the import-set command. It opens a set file, requires a readable registry and an
 * existing root, and plans each package of the set against what is installed and against any
 * --from folders. It prints one plan row per package. With --dry-run it stops there; otherwise it
 * installs the plan and reports what was installed and what was not. The set file is opened before
 * the registry, so problems with the set itself are reported first. Any package left uninstalled
 * makes the exit code Failure.
 */
#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "registrydatabase.h"
#include "registryview.h"
#include "setimport.h"

#include <QFileInfo>
#include <QJsonArray>

using QvPack::SetImport;
using QvPack::SetImportRow;

// Repeatable. Each value must be an existing folder, and it is passed to plan as an absolute path.
static const QCommandLineOption fromOption(QStringLiteral("from"),
                                           QObject::tr("A folder to look for the set's packages in, matched by "
                                                       "their SHA-256 whatever their file names (may be repeated)."),
                                           QStringLiteral("DIR"));
// Passed to plan as a flag. How it changes the plan is up to SetImport.
static const QCommandLineOption exactOption(QStringLiteral("exact"),
                                            QObject::tr("Leave packages installed with other content as they are "
                                                        "instead of replacing them with the set's."));
// With this option, nothing is installed after the plan is printed.
static const QCommandLineOption dryRunOption(QStringLiteral("dry-run"),
                                             QObject::tr("Show the plan and install nothing."));

void declareImportSet(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("FILE"), QObject::tr("The set file (\"name.qvset\")."));
    parser.addOptions({fromOption, exactOption, dryRunOption});
}

// Gives the translated label for the text output. JSON uses SetImportRow::stateName instead.
static QString stateText(SetImportRow::State state)
{
    switch (state) {
    case SetImportRow::State::Installed: return QObject::tr("installed");
    case SetImportRow::State::Install: return QObject::tr("install");
    case SetImportRow::State::Upgrade: return QObject::tr("upgrade");
    case SetImportRow::State::OtherContent: return QObject::tr("other content");
    case SetImportRow::State::Missing: return QObject::tr("missing");
    case SetImportRow::State::Mismatch: return QObject::tr("wrong content");
    }
    // Reached only for a value outside the listed states. It then yields an empty label.
    return QString();
}

int runImportSet(Invocation &run)
{
    const QString path = run.positional(0);
    SetImport import;
    // Opened by absolute path. On failure, every problem is printed against the path as given, and
    // each problem's own subject is ignored.
    const OperationResult opened = import.open(QFileInfo(path).absoluteFilePath());
    if (!opened.ok) {
        for (const Problem &problem : opened.problems)
            run.problem(path, problem.reason);
        return Invocation::Failure;
    }
    const RegistryView *registry = run.readableRegistry();
    if (!registry)
        return Invocation::Failure;
    // The root must exist before any planning, even for a dry run.
    if (!run.rootExists())
        return Invocation::Failure;
    const JobContext context = run.jobContext();
    QStringList from;
    // The first folder that does not exist stops the command before the plan is made.
    for (const QString &folder : run.parser().values(fromOption)) {
        if (!QFileInfo(folder).isDir())
            return run.problem(folder, QObject::tr("not a folder"));
        from << QFileInfo(folder).absoluteFilePath();
    }
    import.plan(*registry->database(), context.resources, from, run.parser().isSet(exactOption));

    QJsonArray plan;
    for (const SetImportRow &row : import.rows()) {
        if (run.json()) {
            QJsonObject object{{QStringLiteral("filename"), row.package.fileName},
                               {QStringLiteral("title"), row.package.title},
                               {QStringLiteral("author"), row.package.author},
                               {QStringLiteral("sha256"), QString::fromLatin1(row.package.sha256)},
                               {QStringLiteral("state"), SetImportRow::stateName(row.state)}};
            // The optional keys appear only when they hold a value.
            if (!row.source.isEmpty())
                object.insert(QStringLiteral("source"), row.source);
            if (!row.foundHash.isEmpty())
                object.insert(QStringLiteral("foundSha256"), QString::fromLatin1(row.foundHash));
            if (!row.reason.isEmpty())
                object.insert(QStringLiteral("reason"), row.reason);
            plan.append(object);
        } else {
            // A field width of -13 left-aligns the state label in 13 characters, so "install"
            // becomes "install" followed by six spaces. The second arg fills %2 and %3 with the
            // file name and title.
            QString line = QStringLiteral("%1  %2  \"%3\"").arg(stateText(row.state), -13).arg(row.package.fileName, row.package.title);
            // A source beginning with '<' is printed as "from the set", not as a path.
            if (!row.source.isEmpty())
                line += row.source.startsWith(QLatin1Char('<')) ? QObject::tr("  from the set")
                                                                : QObject::tr("  from %1").arg(row.source);
            else if (!row.reason.isEmpty() && row.state != SetImportRow::State::Installed)
                line += QStringLiteral("  (%1)").arg(row.reason);
            run.print(line);
        }
    }
    // In text mode the plan lines already are the whole output. In JSON mode only the plan object
    // is printed.
    if (run.parser().isSet(dryRunOption)) {
        if (run.json())
            run.printJson({{QStringLiteral("plan"), plan}});
        return Invocation::Success;
    }

    // Installs according to the plan made above, writing below the current root.
    const QVector<QvPack::SetImportOutcome> outcomes =
        import.install(run.root(), context, run.progress(QObject::tr("Installing")));
    run.endProgress();
    // Pairs the planned rows with the outcomes to list each package that was not installed, with
    // its reason.
    const QVector<Problem> notInstalled = SetImport::notInstalled(import.rows(), outcomes);
    QJsonArray installed;
    // Only outcomes marked installed are counted and listed.
    for (const QvPack::SetImportOutcome &outcome : outcomes) {
        if (outcome.installed)
            installed.append(outcome.fileName);
    }
    if (run.json()) {
        QJsonArray refused;
        for (const Problem &problem : notInstalled)
            refused.append(QJsonObject{{QStringLiteral("filename"), problem.subject},
                                       {QStringLiteral("reason"), problem.reason}});
        run.printJson({{QStringLiteral("plan"), plan},
                       {QStringLiteral("installed"), installed},
                       {QStringLiteral("notInstalled"), refused}});
    } else {
        // %n picks the plural form from the count of installed packages.
        run.print(QObject::tr("Installed %n package(s).", nullptr, int(installed.size())));
    }
    if (notInstalled.isEmpty())
        return Invocation::Success;
    // A header line with the count is printed first, then one line per package. The command ends
    // with Failure even though the other packages were installed.
    run.problem(QObject::tr("%n package(s) of the set not installed:", nullptr, int(notInstalled.size())));
    for (const Problem &problem : notInstalled)
        run.problem(problem.subject, problem.reason);
    return Invocation::Failure;
}
