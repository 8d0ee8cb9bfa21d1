/*
 * Finds where a package's track lies below its simulator folder and starts that folder's simulator
 * on it. packageTrackPath() has the archive check the track entry's target path.
 * ridePackageTrack() calls it and builds a command that differs by system: on macOS the bundle is
 * opened through open, elsewhere the program is run directly. The process is started without
 * waiting for it.
 */
#include "launch.h"

#include "archive.h"
#include "common.h"
#include "diagnostics.h"
#include "operationresult.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <memory>

namespace Common {

static QString tr(const char *text)
{
    return QCoreApplication::translate("Launch", text);
}

QString simulatorPath(const QString &root)
{
    return Common::folderPath(root) + QStringLiteral("QuarveloSimulator.app");
}

QString packageTrackPath(QvPack::Archive *archive, QString *error)
{
    const QByteArray track = archive->trackFile();
    for (int i = 0; i < archive->count(); ++i) {
        if (archive->entryAt(i)->fileName != track)
            continue;
        QString reason;
        // Only the first entry named like the track counts: if its path is unsafe the result is
        // empty, and later entries with that name are not tried.
        const QString path = archive->validatedTargetPath(i, &reason);
        if (path.isEmpty() && error)
            *error = tr("The track %1 has an unsafe path: %2").arg(Common::latin1Text(track), reason);
        return path;
    }
    if (error)
        *error = tr("The package holds no track named \"%1\".").arg(Common::latin1Text(track));
    return QString();
}

OperationResult ridePackageTrack(QvPack::Archive *archive)
{
    QString reason;
    const QString track = packageTrackPath(archive, &reason);
    if (track.isEmpty())
        return OperationResult::failure(reason);
    qCDebug(qvDiagnostics) << "Riding" << track;

    // The simulator of the folder the track lies in: a package installed into
    // another folder than the current one is ridden there.
    const QString root = archive->rootPath();
    if (root.isEmpty())
        return OperationResult::failure(tr("No simulator folder is chosen."));
    const QString simulator = simulatorPath(root);
    QStringList arguments{QStringLiteral("-s"), track};
    QProcess process;
#ifdef Q_OS_MACOS
    // The simulator is an application bundle; -n starts a new instance per ride.
    if (!QFileInfo(simulator).exists())
        return OperationResult::failure(tr("%1 does not exist.").arg(simulator));
    process.setProgram(QStringLiteral("/usr/bin/open"));
    // The command becomes open -n -a <simulator> --args -s <track>, so that -s and the track reach
    // the simulator rather than open.
    arguments = QStringList{QStringLiteral("-n"), QStringLiteral("-a"), simulator, QStringLiteral("--args")} + arguments;
#else
    const QFileInfo program(simulator);
    if (!program.exists())
        return OperationResult::failure(tr("%1 does not exist.").arg(simulator));
    // A folder, or a file without execute permission, is refused before any start is tried.
    if (!program.isFile() || !program.isExecutable())
        return OperationResult::failure(tr("%1 is not an executable program.").arg(simulator));
    process.setProgram(simulator);
#endif
    process.setArguments(arguments);
    process.setWorkingDirectory(root);
    // Nobody reads the simulator's output: a pipe would block a chatty simulator once full.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // startDetached() returns once the process has started or failed to start; the simulator is
    // never waited for.
    if (!process.startDetached())
        return OperationResult::failure(process.errorString());
    return OperationResult();
}

} // namespace Common
