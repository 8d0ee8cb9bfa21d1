/*
 * Implements the scan command. It runs scanTrack with a PackageCreator for the root on the one
 * track argument, then prints the track file, title, comment and one row per file the track needs.
 * Output is a single JSON document or aligned text, with a reason shown for files that cannot be
 * included.
 */
#include "commands.h"
#include "invocation.h"
#include "packagefile.h"
#include "packagecreator.h"

#include <QFileInfo>
#include <QJsonArray>

using QvPack::PackageCreator;

void declareScan(QCommandLineParser &parser)
{
    // The command takes the single track argument that declareInput sets up for tracks.
    declareInput(parser, InputKind::Track);
}

// The rows the assistant shows for the track.
int runScan(Invocation &run)
{
    const QString track = run.positional(0);
    PackageCreator creator(run.root());
    // If scanTrack fails, the command exits with failure and prints neither rows nor a header.
    if (!scanTrack(run, track, creator))
        return Invocation::Failure;

    const QString trackFile = creator.trackFile();
    if (!run.json()) {
        run.print(QObject::tr("track:    %1").arg(trackFile));
        run.print(QObject::tr("title:    %1").arg(creator.title()));
        // Every line after the first is indented by ten spaces, the width of "comment:  ", so a
        // comment with several lines stays aligned under the first.
        run.print(QObject::tr("comment:  %1").arg(QString(creator.comment()).replace(QLatin1Char('\n'), QStringLiteral("\n          "))));
    }
    QJsonArray entries;
    for (const QvPack::PackageRow &row : creator.rows()) {
        if (run.json()) {
            entries.append(QJsonObject{{QStringLiteral("directory"), row.directory},
                                       {QStringLiteral("fileName"), row.fileName},
                                       {QStringLiteral("exists"), row.canInclude()}});
        } else {
            // Missing rows are already explained by their MISSING label, so a reason is added only
            // for rows that cannot be included for some other stated cause.
            const bool explain = !row.canInclude() && row.state != QvPack::EntryState::Missing && !row.reason.isEmpty();
            run.print(QStringLiteral("%1  %2%3").arg(row.canInclude() ? QObject::tr("ok     ") : QObject::tr("MISSING"),
                                                     row.name,
                                                     explain ? QStringLiteral("  (") + row.reason + QLatin1Char(')') : QString()));
        }
    }
    if (run.json()) {
        run.printJson({{QStringLiteral("trackFile"), trackFile},
                       {QStringLiteral("title"), creator.title()},
                       {QStringLiteral("comment"), creator.comment()},
                       {QStringLiteral("entries"), entries}});
    }
    return Invocation::Success;
}
