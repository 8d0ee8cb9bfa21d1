/*
 * Provides the steps shared by the commands that read a track or a package file. Each function
 * checks its input, reports any failure through the Invocation, and returns false or null so that
 * the caller can stop. readPackage() and openUnattended() resolve the path against the current
 * folder and read the package below run.root(). openUnattended() passes through the installer's
 * gates in order: it must be a package, the root must exist, it must not be refused, and its
 * entries must be choosable; defects of the file only warn. scanTrack() runs a PackageCreator scan
 * with terminal progress.
 */
#include "packagefile.h"

#include "invocation.h"

#include <QFileInfo>
#include <QJsonArray>

void declareInput(QCommandLineParser &parser, InputKind kind, const QList<QCommandLineOption> &options)
{
    if (kind == InputKind::Track)
        parser.addPositionalArgument(QStringLiteral("TRACK"), QObject::tr("The track file (.qvtrack)."));
    else
        parser.addPositionalArgument(QStringLiteral("PACKAGE"), QObject::tr("The package file (.qvpack)."));
    parser.addOptions(options);
}

// A missing path and a folder are told apart so the message says which; any other existing file
// passes, and whether it can be read is left to the caller.
bool inputFileExists(Invocation &run, const QString &path, InputKind kind)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        run.problem(path, QObject::tr("no such file"));
        return false;
    }
    if (info.isDir()) {
        run.problem(path, kind == InputKind::Track ? QObject::tr("is a folder, not a track")
                                                   : QObject::tr("is a folder, not a package"));
        return false;
    }
    return true;
}

int reportNotAPackage(Invocation &run, const QString &path, const QString &reason)
{
    // An empty reason falls back to "not a package".
    return run.problem(path, reason.isEmpty() ? QObject::tr("not a package") : reason);
}

bool readPackage(Invocation &run, const QString &path, QvPack::Inspection inspection,
                 QvPack::PackageDescription *description)
{
    if (!inputFileExists(run, path, InputKind::Package))
        return false;
    // The path is made absolute against the current folder before the core reads it.
    const OperationResult read = QvPack::describePackage(QFileInfo(path).absoluteFilePath(), run.root(), inspection,
                                                         description);
    // Every problem is reported whether or not read.ok is set; only its reason is used, always
    // prefixed with the path.
    for (const Problem &problem : read.problems)
        reportNotAPackage(run, path, problem.reason);
    return read.ok;
}

std::unique_ptr<QvPack::PackageInstaller> openUnattended(Invocation &run, const QString &path,
                                                         QvPack::PackageInstaller::Purpose purpose,
                                                         const QStringList &only, bool keepExisting,
                                                         QvPack::UnattendedChoice *choice)
{
    if (!inputFileExists(run, path, InputKind::Package))
        return nullptr;
    auto installer = std::make_unique<QvPack::PackageInstaller>(QFileInfo(path).absoluteFilePath(), run.root(), purpose);
    if (!installer->isPackage()) {
        reportNotAPackage(run, path, installer->openError());
        return nullptr;
    }
    // The root is checked only after the file is known to be a package, so a wrong file is
    // reported before a wrong root.
    if (!run.rootExists())
        return nullptr;
    const QString refusal = installer->refusal();
    if (!refusal.isEmpty()) {
        run.problem(path, refusal);
        return nullptr;
    }
    const QStringList defects = installer->description().defects;
    // Defects only warn: they are joined on one line and the work goes on.
    if (!defects.isEmpty())
        run.warning(path, defects.join(QLatin1Char(' ')));
    const OperationResult chosen = installer->chooseUnattended(only, keepExisting, choice);
    if (!chosen.ok) {
        // Each problem of the choice gets its own line; null then stops the caller.
        run.problems(path, chosen);
        return nullptr;
    }
    return installer;
}

// document is taken by value, so the two lists are added to this copy and the caller's object is
// unchanged.
void printWrittenAndKept(Invocation &run, const QvPack::UnattendedChoice &choice, QJsonObject document)
{
    if (run.json()) {
        document.insert(QStringLiteral("written"), QJsonArray::fromStringList(choice.written));
        document.insert(QStringLiteral("kept"), QJsonArray::fromStringList(choice.kept));
        run.printJson(document);
        return;
    }
    for (const QString &written : choice.written)
        run.print(QObject::tr("written  %1").arg(written));
    for (const QString &entry : choice.kept)
        run.print(QObject::tr("kept     %1").arg(entry));
}

bool scanTrack(Invocation &run, const QString &track, QvPack::PackageCreator &creator)
{
    if (!inputFileExists(run, track, InputKind::Track))
        return false;
    // The progress callback is empty when standard error is not a terminal. endProgress() follows
    // at once, so the next message starts on its own line.
    const OperationResult scanned = creator.scan(QFileInfo(track).absoluteFilePath(), run.progress(QObject::tr("Scanning")));
    run.endProgress();
    if (scanned.ok)
        return true;
    // A failed scan that lists no problem still gets one line, so a failure is never silent.
    if (scanned.problems.isEmpty())
        run.problem(track, QObject::tr("cannot be read"));
    run.problems(track, scanned);
    return false;
}
