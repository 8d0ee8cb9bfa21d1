/*
 * Implements the uninstall command. It removes one or more installed packages as a single change,
 * using the uninstaller's default ticks. The steps run in a fixed order: names are resolved, the
 * uninstaller is opened, rows are found, ticks are taken, then the uninstall runs. Afterwards each
 * row is classified by its tick and by the result's kept and restored lists to print what was
 * deleted, restored or kept, and why.
 */
#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "packageuninstaller.h"
#include "registryview.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

void declareUninstall(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("NAME"),
                                 QObject::tr("File name of the installed package, as \"qvpack packages\" shows it; "
                                             "several are uninstalled as one change."),
                                 QStringLiteral("NAME..."));
}

// Gives the reason shown for an unticked row. Rows that are removable or restorable need no
// reason.
static QString keptReason(const PackageUninstaller::Row &row)
{
    switch (row.state) {
    case PackageUninstaller::RowState::Removable:
    case PackageUninstaller::RowState::Restore:
        return QString();
    case PackageUninstaller::RowState::Shared:
        // Lists the other owners separated by commas. For example, owners a and b give "also
        // needed by a, b".
        return QObject::tr("also needed by %1").arg(row.otherOwnerNames.join(QStringLiteral(", ")));
    case PackageUninstaller::RowState::Changed:
        return QObject::tr("changed since it was installed");
    case PackageUninstaller::RowState::Absent:
        return QObject::tr("not in the simulator folder");
    case PackageUninstaller::RowState::LeftAsItWas:
    case PackageUninstaller::RowState::Unsafe:
        return row.reason;
    }
    // This return covers a state value that matches none of the cases above.
    return row.reason;
}

// Everything the uninstall has to say besides what it deleted, kept and put back.
static void tellProblems(Invocation &run, const PackageUninstaller::Result &result)
{
    for (const Problem &problem : result.notes + result.notDeleted() + result.foldersKept + result.keptShared
                                      + result.keptChanged + result.backupsKept)
        run.problem(problem.text());
    const QString registryProblem = result.registryProblem();
    // When the uninstall was refused, the registry problem is the main message and is shown
    // without a subject. Otherwise it is named after Registry.sqlite, and only when there is one.
    if (result.refused)
        run.problem(registryProblem);
    else if (!registryProblem.isEmpty())
        run.problem(QStringLiteral("Registry.sqlite"), registryProblem);
}

// Uninstalls with the details dialog's default ticks: only files that nothing
// else holds and that are unchanged are deleted. Several packages are one
// change: all of them go, or none.
int runUninstall(Invocation &run)
{
    // Positionals are read until the first empty one, and repeated names are dropped while keeping
    // their order. For example, "a b a" gives a, b.
    QStringList names;
    for (int i = 0; !run.positional(i).isEmpty(); ++i) {
        if (!names.contains(run.positional(i)))
            names << run.positional(i);
    }
    run.loadRegistry();
    RegistryView *settings = &run.registry();
    QVector<Package *> packages;
    // Every name is looked up before anything changes. One unknown name fails the command and
    // leaves everything untouched.
    int missing = 0;
    for (const QString &name : std::as_const(names)) {
        Package *package = settings->findPackage(name, false);
        if (package) {
            packages << package;
        } else {
            run.problem(name, QObject::tr("no installed package of this file name (see \"qvpack packages\")"));
            ++missing;
        }
    }
    if (missing > 0)
        return Invocation::Failure;
    const QString name = names.join(QStringLiteral(", "));

    // The uninstaller gets all the packages together, which is what makes several packages one
    // change.
    PackageUninstaller uninstaller(settings, packages, run.rootGiven());
    uninstaller.open();
    // The rows must be found before defaultTicks, because the ticks follow the rows index by
    // index.
    uninstaller.findRows(run.progress(QObject::tr("Comparing")));
    run.endProgress();
    const QVector<bool> ticks = uninstaller.defaultTicks();
    const PackageUninstaller::Result result =
        uninstaller.uninstall(ticks, run.jobContext(), run.progress(QObject::tr("Uninstalling")));
    run.endProgress();
    tellProblems(run, result);
    // If the uninstall did not unregister anything, the packages are still installed, so this is a
    // failure that can be retried.
    if (!result.unregistered) {
        run.problem(name, names.size() == 1
                              ? QObject::tr("still installed; nothing was unregistered, so the uninstall can be repeated")
                              : QObject::tr("all still installed; nothing was unregistered, so the uninstall can be repeated"));
        return Invocation::Failure;
    }

    QStringList deleted;
    QJsonArray kept;
    // rows() and ticks are parallel vectors, so index i refers to the same file in both.
    for (int i = 0; i < uninstaller.rows().size(); ++i) {
        const PackageUninstaller::Row &row = uninstaller.rows().at(i);
        // Why a ticked file was kept after all, as the uninstall found it.
        QString keptAfterAll;
        // Problems are matched by row text. If several match, the last one sets the reason.
        for (const Problem &problem : result.keptChanged + result.keptShared) {
            if (problem.subject == row.text)
                keptAfterAll = problem.reason;
        }
        // A file that was ticked but kept is only added to the JSON output; the text output
        // already got its problem from tellProblems.
        if (ticks.at(i) && !keptAfterAll.isEmpty()) {
            if (run.json())
                kept.append(QJsonObject{{QStringLiteral("entry"), row.text}, {QStringLiteral("reason"), keptAfterAll}});
        } else if (ticks.at(i) && result.restored.contains(row.text)) {
            if (!run.json())
                run.print(QObject::tr("restored %1").arg(row.text));
        } else if (ticks.at(i)) {
            deleted << row.text;
            if (!run.json())
                run.print(QObject::tr("deleted  %1").arg(row.text));
        } else if (run.json()) {
            kept.append(QJsonObject{{QStringLiteral("entry"), row.text}, {QStringLiteral("reason"), keptReason(row)}});
        } else {
            run.print(QObject::tr("kept     %1  (%2)").arg(row.text, keptReason(row)));
        }
    }
    for (const QString &filed : result.keptCopiesFiled) {
        if (!run.json())
            run.print(QObject::tr("kept     the versions repair kept, in %1").arg(QDir::toNativeSeparators(filed)));
    }
    if (run.json()) {
        // "package" names only the first package. The full "packages" list is added only when more
        // than one was named.
        QJsonObject summary{{QStringLiteral("package"), names.first()},
                       {QStringLiteral("deleted"), QJsonArray::fromStringList(deleted)},
                       {QStringLiteral("restored"), QJsonArray::fromStringList(result.restored)},
                       {QStringLiteral("kept"), kept}};
        if (names.size() > 1)
            summary.insert(QStringLiteral("packages"), QJsonArray::fromStringList(names));
        if (!result.keptCopiesFiled.isEmpty())
            summary.insert(QStringLiteral("keptCopies"), QJsonArray::fromStringList(result.keptCopiesFiled));
        run.printJson(summary);
    } else {
        run.print(QObject::tr("Uninstalled %1").arg(name));
    }
    return Invocation::Success;
}
