/*
 * Turns an installer's rows and the ticks chosen for them into the counts and messages shown
 * before and after an install. Before install() has run, installedFiles() is empty, so written
 * counts the ticked rows that can be written. Afterwards a tick adds nothing, and written,
 * replaced and unchanged come from each installed file's outcome. The same pass lists what became
 * of the earlier version's files and judges whether the track ends up in place.
 */
#include "installsummary.h"

#include "launch.h"
#include "packageinstaller.h"

#include <QCoreApplication>

namespace QvPack {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("InstallSummary", text);
}

// The entry a ride starts: the first whose file name is the package's track
// file, as packageTrackPath() finds it; -1 when there is none.
int trackEntry(Archive *archive)
{
    const QByteArray track = archive->trackFile();
    for (int i = 0; i < archive->count(); ++i) {
        if (archive->entryAt(i)->fileName == track)
            return i;
    }
    return -1;
}

} // namespace

InstallSummary summarizeInstall(PackageInstaller &installer, const QVector<bool> &ticks)
{
    InstallSummary summary;
    const QVector<InstalledFile> &installed = installer.installedFiles();
    for (int i = 0; i < installer.count(); ++i) {
        const InstallRow &row = installer.rows().at(i);
        // Untickable rows are listed whatever their tick. ticks.value() gives false past the end,
        // so a short ticks vector leaves the remaining rows unticked.
        if (!row.tickable)
            summary.skipped << (row.problem.isEmpty() ? row.text : row.text + QStringLiteral(": ") + row.problem);
        else if (ticks.value(i))
            summary.written += installed.isEmpty() ? 1 : 0;
        else if (row.targetExists)
            ++summary.keptExisting;
        else
            ++summary.leftOut;
    }
    // Replaced adds to both written and replaced, Same only to unchanged, and any other outcome
    // only to written.
    for (const InstalledFile &file : installed) {
        summary.written += file.outcome != InstalledFile::Outcome::Same ? 1 : 0;
        summary.replaced += file.outcome == InstalledFile::Outcome::Replaced ? 1 : 0;
        summary.unchanged += file.outcome == InstalledFile::Outcome::Same ? 1 : 0;
    }

    const PackageInstaller::EarlierFiles &earlier = installer.earlierFiles();
    // The padded words make the file names of the three kinds of line start in the same column.
    for (const QString &file : earlier.deleted)
        summary.earlierFiles << tr("deleted  %1").arg(file);
    for (const QString &file : earlier.restored)
        summary.earlierFiles << tr("restored %1").arg(file);
    for (const Problem &file : earlier.kept)
        summary.earlierFiles << tr("kept     %1  (%2)").arg(file.subject, file.reason);

    const int track = trackEntry(installer.archive());
    // An index at or past the row count has no row to judge, so packageTrackPath() fills
    // trackProblem with its own reason and the track is not in place.
    if (track < 0 || track >= installer.count()) {
        Common::packageTrackPath(installer.archive(), &summary.trackProblem);
        return summary;
    }
    const InstallRow &row = installer.rows().at(track);
    if (!row.tickable)
        summary.trackProblem = tr("The track %1 cannot be installed: %2").arg(row.text, row.problem);
    else if (!ticks.value(track) && !row.targetExists)
        summary.trackProblem = tr("The track %1 is not ticked.").arg(row.text);
    else
        summary.trackInPlace = true;
    return summary;
}

} // namespace QvPack
