/*
 * Implements the create command, which packs a track file into the package named by -o. It first
 * builds PackageCreator::Unattended choices from the options; the author falls back to the
 * registry's stored author only when --author is absent. createWhileScanning then compresses while
 * it scans, with a progress bar and a warning for each file too large for a package. After a
 * successful write, chooseUnattended recomputes one tick per scanned row. Each row is then printed
 * as stored or not stored with a reason, followed by the package path and title.
 */
#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "packagefile.h"
#include "packagecreator.h"
#include "registryview.h"

#include <QFileInfo>
#include <QJsonArray>

using QvPack::PackageCreator;

// Both -o and --output name the same option. runCreate refuses to run when it is missing or empty.
static const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                             QObject::tr("The package file to write (.qvpack)."),
                                             QStringLiteral("OUT"));
static const QCommandLineOption titleOption(QStringLiteral("title"),
                                            QObject::tr("Title (default: the track's name)."), QStringLiteral("T"));
static const QCommandLineOption authorOption(QStringLiteral("author"),
                                             QObject::tr("Author (default: the stored author)."), QStringLiteral("A"));
static const QCommandLineOption commentOption(QStringLiteral("comment"),
                                              QObject::tr("Comment (default: the track's own text)."),
                                              QStringLiteral("C"));
// A repeatable option. All of its values are gathered by values() into choices.excluded and used
// both for writing and for the ticks printed afterwards.
static const QCommandLineOption excludeOption(QStringLiteral("exclude"),
                                              QObject::tr("Leave ENTRY out (listed, not stored), e.g. "
                                                          "objects\\trees\\oak.3ds; may be given more than once."),
                                              QStringLiteral("ENTRY"));

void declareCreate(QCommandLineParser &parser)
{
    // Adds the track input argument together with the five options of this command.
    declareInput(parser, InputKind::Track, {outputOption, titleOption, authorOption, commentOption, excludeOption});
}

// Scans the track and writes the package as the assistant's Create does, but
// does not register it among the own packages. Each file is compressed as soon
// as the scan finds it.
int runCreate(Invocation &run)
{
    const QString track = run.positional(0);
    const QString output = run.parser().value(outputOption);
    // The output is checked before the track, so a missing -o is reported even when the track is
    // also missing.
    if (output.isEmpty())
        return run.usageError(QObject::tr("-o OUT is required"));
    if (!inputFileExists(run, track, InputKind::Track))
        return Invocation::Failure;

    PackageCreator::Unattended choices;
    if (run.parser().isSet(titleOption))
        choices.title = run.parser().value(titleOption);
    if (run.parser().isSet(authorOption)) {
        choices.author = run.parser().value(authorOption);
    } else {
        // The registry is loaded only on this path, so giving --author avoids reading it at all.
        run.loadRegistry();
        choices.author = run.registry().author;
    }
    if (run.parser().isSet(commentOption))
        choices.comment = run.parser().value(commentOption);
    choices.excluded = run.parser().values(excludeOption);

    // The creator works against the current root, which may come from --root or from the stored
    // preferences.
    PackageCreator creator(run.root());
    // Files adding up to more than a package can hold are told as soon as
    // they are found: compressing so much takes a while.
    const OperationResult created = creator.createWhileScanning(
        QFileInfo(track).absoluteFilePath(), QFileInfo(output).absoluteFilePath(), choices,
        run.progress(QObject::tr("Compressing")), [&](const QString &tooLarge) { run.warning(output, tooLarge); });
    // Progress is ended on success and failure alike, before any problem or listing is printed.
    run.endProgress();
    if (!created.ok) {
        // When the result carries no problems, a generic line about the output is printed first,
        // so the failure never goes without a message. run.problems then supplies the exit code.
        if (created.problems.isEmpty())
            run.problem(output, QObject::tr("could not be written"));
        return run.problems(track, created);
    }
    // An explicit --title wins. Otherwise the creator's own title is used, which was found while
    // scanning.
    const QString title = choices.title.value_or(creator.title());
    QVector<bool> ticks;
    // Fills ticks with one flag per row of creator.rows(), so ticks.at(i) in the loop matches
    // rows().at(i).
    creator.chooseUnattended(choices.excluded, &ticks);

    QJsonArray entries;
    for (int i = 0; i < creator.rows().size(); ++i) {
        const QvPack::PackageRow &row = creator.rows().at(i);
        // There are three cases. A stored row has no reason. A row that could be included but was
        // not gets "excluded". A row that cannot be included keeps row.reason. For example,
        // oak.3ds given with --exclude but otherwise valid prints "not stored
        // objects\trees\oak.3ds  (excluded)".
        const QString reason = ticks.at(i) ? QString()
                               : row.canInclude() ? QObject::tr("excluded")
                                                  : row.reason;
        if (run.json()) {
            entries.append(QJsonObject{{QStringLiteral("entry"), row.name},
                                       {QStringLiteral("stored"), ticks.at(i)},
                                       {QStringLiteral("reason"), reason}});
        } else {
            // The trailing spaces pad "stored" to the ten characters of "not stored", so the entry
            // names line up.
            run.print(QStringLiteral("%1  %2%3").arg(ticks.at(i) ? QObject::tr("stored    ") : QObject::tr("not stored"),
                                                     row.name,
                                                     reason.isEmpty() ? QString() : QStringLiteral("  (") + reason + QLatin1Char(')')));
        }
    }
    if (run.json()) {
        // The package path is reported in absolute form, while the text summary repeats -o as
        // given.
        run.printJson({{QStringLiteral("package"), QFileInfo(output).absoluteFilePath()},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("entries"), entries}});
    } else {
        run.print(QObject::tr("Package \"%1\" written to %2").arg(title, output));
    }
    return Invocation::Success;
}
