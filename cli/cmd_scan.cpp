#include "commands.h"
#include "invocation.h"
#include "packagefile.h"

#include <QFileInfo>
#include <QJsonArray>

using QvPack::Archive;

void declareScan(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("TRACK"), QObject::tr("The track file (.qvtrack)."));
}

int runScan(Invocation &run)
{
    const QString track = run.positional(0);
    const QFileInfo info(track);
    if (!info.exists())
        return run.problem(track, QObject::tr("no such file"));
    if (info.isDir())
        return run.problem(track, QObject::tr("is a folder, not a track"));

    const QByteArray root = filePathArgument(run.root());
    Archive archive;
    archive.SetAttribute(Archive::RootPath, root.constData());
    const std::map<int, int> found =
        archive.CreateFromQuarveloTrack(filePathArgument(track).constData(), run.progress(QObject::tr("Scanning")));
    run.endProgress();
    if (found.count(-1))
        return run.problem(track, QObject::tr("cannot be read"));

    const QString title = latin1(archive.GetAttribute<char *>(Archive::Title));
    const QString comment = latin1(archive.GetAttribute<char *>(Archive::Comment));
    const QString trackFile = latin1(archive.GetAttribute<char *>(Archive::TrackFile));
    if (!run.json()) {
        run.print(QObject::tr("track:    %1").arg(trackFile));
        run.print(QObject::tr("title:    %1").arg(title));
        run.print(QObject::tr("comment:  %1").arg(QString(comment).replace(QLatin1Char('\n'), QStringLiteral("\n          "))));
    }
    QJsonArray entries;
    for (const auto &added : found) {
        const QvPack::FileInformation *entry = archive.GetFile(added.first);
        const bool exists = entry->state == QvPack::EntryState::Sound;
        if (run.json()) {
            entries.append(QJsonObject{{QStringLiteral("directory"), latin1(entry->directory)},
                                       {QStringLiteral("fileName"), latin1(entry->fileName)},
                                       {QStringLiteral("exists"), exists}});
        } else {
            run.print(QStringLiteral("%1  %2").arg(exists ? QObject::tr("ok     ") : QObject::tr("MISSING"),
                                                   entry->entryName())
                      + (exists || entry->state == QvPack::EntryState::Missing
                             ? QString() : QStringLiteral("  (") + stateText(entry) + QLatin1Char(')')));
        }
    }
    if (run.json()) {
        run.printJson({{QStringLiteral("trackFile"), trackFile},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("comment"), comment},
                       {QStringLiteral("entries"), entries}});
    }
    return Invocation::Success;
}
