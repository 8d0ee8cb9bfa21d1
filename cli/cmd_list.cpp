/*
 * Implements the list command, which reads only the table of a package file and describes it. The
 * output covers the header fields (title, author, track file and comment), four info bytes, any
 * defects found while reading, and each entry with its sizes. The output is either one JSON object
 * or aligned text lines. A package that cannot be read ends the command with Failure.
 */
#include "commands.h"
#include "invocation.h"
#include "packagefile.h"

#include <QJsonArray>

void declareList(QCommandLineParser &parser)
{
    // This command takes just the package input argument and has no options of its own.
    declareInput(parser, InputKind::Package);
}

int runList(Invocation &run)
{
    QvPack::PackageDescription package;
    // Inspection::Table asks readPackage for the table description. A false return ends the
    // command.
    if (!readPackage(run, run.positional(0), QvPack::Inspection::Table, &package))
        return Invocation::Failure;

    // value(i) yields a default-constructed element for a missing index, so the array always has
    // four elements, even for a shorter infoBytes.
    const QJsonArray infoBytes = {package.infoBytes.value(0), package.infoBytes.value(1), package.infoBytes.value(2),
                                  package.infoBytes.value(3)};
    if (run.json()) {
        QJsonArray entries;
        for (const QvPack::EntryDescription &entry : package.entries) {
            entries.append(QJsonObject{{QStringLiteral("directory"), entry.directory},
                                       {QStringLiteral("fileName"), entry.fileName},
                                       {QStringLiteral("offset"), entry.offset},
                                       {QStringLiteral("size"), entry.size},
                                       {QStringLiteral("compressedSize"), entry.compressedSize}});
        }
        run.printJson({{QStringLiteral("title"), package.title},
                       {QStringLiteral("author"), package.author},
                       {QStringLiteral("comment"), package.comment},
                       {QStringLiteral("trackFile"), package.trackFile},
                       {QStringLiteral("infoBytes"), infoBytes},
                       {QStringLiteral("problems"), QJsonArray::fromStringList(package.defects)},
                       {QStringLiteral("entries"), entries}});
        // The JSON path returns here, so none of the text lines below are printed.
        return Invocation::Success;
    }

    run.print(QObject::tr("title:    %1").arg(package.title));
    run.print(QObject::tr("author:   %1").arg(package.author));
    run.print(QObject::tr("track:    %1").arg(package.trackFile));
    // Prints the four info values as integers separated by spaces.
    run.print(QObject::tr("info:     %1 %2 %3 %4").arg(infoBytes[0].toInt()).arg(infoBytes[1].toInt())
                  .arg(infoBytes[2].toInt()).arg(infoBytes[3].toInt()));
    // Each line break in the comment is followed by ten spaces, the width of "comment:  ", so
    // continuation lines line up under the first.
    run.print(QObject::tr("comment:  %1").arg(QString(package.comment).replace(QLatin1Char('\n'), QStringLiteral("\n          "))));
    for (const QString &defect : package.defects)
        run.print(QObject::tr("problem:  %1").arg(defect));
    // %n picks the plural form from the number of entries.
    run.print(QObject::tr("%n entries:", nullptr, package.entries.size()));
    for (const QvPack::EntryDescription &entry : package.entries) {
        // Shows the stored name, the full size and the compressed size, plus the entry's problem
        // in brackets when it has one.
        run.print(QStringLiteral("  %1  %2 bytes (%3 stored)%4")
                      .arg(entry.name)
                      .arg(entry.size)
                      .arg(entry.compressedSize)
                      .arg(entry.problem.isEmpty() ? QString() : QStringLiteral("  [") + entry.problem + QLatin1Char(']')));
    }
    return Invocation::Success;
}
