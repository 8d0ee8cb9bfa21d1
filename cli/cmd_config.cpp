/*
 * Implements the config command, which shows the stored preferences and can change them with
 * --set-root and --set-author. Both values are checked before the registry is opened, so a
 * rejected value leaves the stored preferences untouched. Only the options actually given are
 * passed to storePreferences. After a successful store, the root folder is checked on disk, and a
 * problem there only produces a warning. The output is read from the fields of the same
 * RegistryView object after any store, and is printed as JSON or as aligned text.
 */
#include "commands.h"
#include "common.h"
#include "startup.h"
#include "invocation.h"
#include "registryview.h"

#include <QDir>
#include <QFileInfo>

// Takes a value (DIR). An empty value is rejected in runConfig as a usage error.
static const QCommandLineOption setRootOption(QStringLiteral("set-root"),
                                              QObject::tr("Store DIR as the simulator root."),
                                              QStringLiteral("DIR"));
// Takes a value (NAME). runConfig checks it only for Latin-1 fit, not for emptiness.
static const QCommandLineOption setAuthorOption(QStringLiteral("set-author"),
                                                QObject::tr("Store NAME as the default author of new packages."),
                                                QStringLiteral("NAME"));

void declareConfig(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QObject::tr("Show or change the stored preferences (--root does not apply).\n"
                                                 "Each preference given is saved alone, as the options panel's OK "
                                                 "saves it. The first install into a folder records its own files."));
    parser.addOption(setRootOption);
    parser.addOption(setAuthorOption);
}

// Shows and changes the stored preferences; --root does not apply here.
int runConfig(Invocation &run)
{
    // isSet tells "given" apart from "absent", so an explicitly empty value can still be caught
    // below.
    const bool setRoot = run.parser().isSet(setRootOption);
    const bool setAuthor = run.parser().isSet(setAuthorOption);
    // Only the root is refused when empty. An empty --set-author reaches the Latin-1 check and
    // then the store.
    if (setRoot && run.parser().value(setRootOption).isEmpty())
        return run.usageError(QObject::tr("--set-root needs a folder"));
    // Packages store the author as 8-bit Latin-1: never stored with "?" in place of a character.
    const QString author = run.parser().value(setAuthorOption);
    // The author is read even when the option is absent, which yields an empty string. The
    // setAuthor guard keeps that case from being checked or reported.
    if (setAuthor && !Common::fitsLatin1(author))
        return run.problem(QStringLiteral("--set-author"),
                           QObject::tr("the author \"%1\" %2").arg(author, Common::latin1Problem(author)));

    // A null view ends the command with Failure, and this function prints no message of its own.
    RegistryView *settings = run.readableRegistry();
    if (!settings)
        return Invocation::Failure;

    if (setRoot || setAuthor) {
        // Turns each option into std::nullopt when it is absent and into its value when it is
        // given. That lets one call carry either preference or both.
        const auto given = [&](const QCommandLineOption &option) {
            return run.parser().isSet(option) ? std::optional<QString>(run.parser().value(option)) : std::nullopt;
        };
        const OperationResult stored = settings->storePreferences(given(setRootOption), given(setAuthorOption));
        if (!stored.ok)
            return run.problem(QStringLiteral("Registry.sqlite"), stored.text());
        // Stored as named (the folder's path is never stored in a package), but not without a word.
        if (setRoot) {
            // The warnings below use the absolute cleaned path, while the value stored is the one
            // returned by the parser.
            const QString root = Common::absoluteCleanPath(run.parser().value(setRootOption));
            const QString shown = QDir::toNativeSeparators(root);
            // The app file is looked for only when the folder exists, so at most one warning is
            // printed.
            if (!QFileInfo(root).isDir())
                run.warning(shown, QObject::tr("no such folder: install and create need it"));
            else if (!QFileInfo::exists(root + QStringLiteral("/QuarveloSimulator.app")))
                run.warning(shown, QObject::tr("QuarveloSimulator.app is not in this folder: ride needs it"));
        }
    }

    // The keys are root, author, firstRun and rootMissing. The text form shows the missing flag as
    // a " (missing)" suffix instead.
    if (run.json()) {
        run.printJson({{QStringLiteral("root"), settings->simulatorFolder},
                       {QStringLiteral("author"), settings->author},
                       {QStringLiteral("firstRun"), settings->firstRun},
                       {QStringLiteral("rootMissing"), settings->simulatorFolderMissing}});
    } else {
        run.print(QObject::tr("root:        %1%2").arg(settings->simulatorFolder,
                  settings->simulatorFolderMissing ? QObject::tr(" (missing)") : QString()));
        run.print(QObject::tr("author:      %1").arg(settings->author));
        run.print(QObject::tr("first run:   %1").arg(settings->firstRun ? QObject::tr("yes") : QObject::tr("no")));
    }
    return Invocation::Success;
}
