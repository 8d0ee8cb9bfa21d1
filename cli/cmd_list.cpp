#include "commands.h"
#include "invocation.h"
#include "packagefile.h"

#include <QJsonArray>

using QvPack::Archive;

void declareList(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("PACKAGE"), QObject::tr("The package file (.qvpack)."));
}

int runList(Invocation &run)
{
    const std::unique_ptr<Archive> archive = openPackage(run, run.positional(0), true);
    if (!archive)
        return Invocation::Failure;

    const QString title = latin1(archive->GetAttribute<char *>(Archive::Title));
    const QString author = latin1(archive->GetAttribute<char *>(Archive::Author));
    const QString comment = latin1(archive->GetAttribute<char *>(Archive::Comment));
    const QString trackFile = latin1(archive->GetAttribute<char *>(Archive::TrackFile));
    const QJsonArray infoBytes = {archive->GetAttribute<int>(Archive::InfoByte1),
                                  archive->GetAttribute<int>(Archive::InfoByte2),
                                  archive->GetAttribute<int>(Archive::InfoByte3),
                                  archive->GetAttribute<int>(Archive::InfoByte4)};

    if (run.json()) {
        QJsonArray entries;
        for (int i = 0; i < archive->count(); ++i) {
            const QvPack::FileInformation *entry = archive->GetFile(i);
            entries.append(QJsonObject{{QStringLiteral("directory"), latin1(entry->directory)},
                                       {QStringLiteral("fileName"), latin1(entry->fileName)},
                                       {QStringLiteral("offset"), entry->offset},
                                       {QStringLiteral("size"), entry->size},
                                       {QStringLiteral("compressedSize"), entry->compressedSize}});
        }
        run.printJson({{QStringLiteral("title"), title},
                       {QStringLiteral("author"), author},
                       {QStringLiteral("comment"), comment},
                       {QStringLiteral("trackFile"), trackFile},
                       {QStringLiteral("infoBytes"), infoBytes},
                       {QStringLiteral("problems"), QJsonArray::fromStringList(archive->problems())},
                       {QStringLiteral("entries"), entries}});
        return Invocation::Success;
    }

    run.print(QObject::tr("title:    %1").arg(title));
    run.print(QObject::tr("author:   %1").arg(author));
    run.print(QObject::tr("track:    %1").arg(trackFile));
    run.print(QObject::tr("info:     %1 %2 %3 %4").arg(infoBytes[0].toInt()).arg(infoBytes[1].toInt())
                  .arg(infoBytes[2].toInt()).arg(infoBytes[3].toInt()));
    run.print(QObject::tr("comment:  %1").arg(QString(comment).replace(QLatin1Char('\n'), QStringLiteral("\n          "))));
    for (const QString &problem : archive->problems())
        run.print(QObject::tr("problem:  %1").arg(problem));
    run.print(QObject::tr("%n entries:", nullptr, archive->count()));
    for (int i = 0; i < archive->count(); ++i) {
        const QvPack::FileInformation *entry = archive->GetFile(i);
        const QString note = stateText(entry);
        run.print(QStringLiteral("  %1  %2 bytes (%3 stored)%4")
                      .arg(entry->entryName())
                      .arg(entry->size)
                      .arg(entry->compressedSize)
                      .arg(note.isEmpty() ? QString() : QStringLiteral("  [") + note + QLatin1Char(']')));
    }
    return Invocation::Success;
}
