/*
 * Holds the table of qvpack commands and looks commands up by name. Each entry pairs a name and a
 * one-line summary with a positional argument count, a function that declares its options, and a
 * function that runs it. Four entries set the takes-more flag, so the count is a minimum for them.
 * The table is built once and kept for the rest of the program, so pointers returned by
 * findCommand stay valid. Entries appear in the order the list is written.
 */
#include "commands.h"

#include <QObject>

const QVector<Command> &allCommands()
{
    // A function-local static is built on the first call and then shared. Because the vector is
    // never changed, pointers to its elements do not go stale.
    static const QVector<Command> commands = {
        {QStringLiteral("scan"), QObject::tr("List the files a track needs and whether each exists."), 1,
         declareScan, runScan},
        {QStringLiteral("create"), QObject::tr("Scan a track and write a package (not registered)."), 1,
         declareCreate, runCreate},
        {QStringLiteral("list"), QObject::tr("Show a package's metadata and entry table."), 1,
         declareList, runList},
        {QStringLiteral("verify"), QObject::tr("Inflate and check every stored entry of a package."), 1,
         declareVerify, runVerify},
        {QStringLiteral("extract"), QObject::tr("Write a package's entries below the root (no registry change)."), 1,
         declareExtract, runExtract},
        {QStringLiteral("install"), QObject::tr("Install a package below the root and register it."), 1,
         declareInstall, runInstall},
        {QStringLiteral("uninstall"), QObject::tr("Uninstall installed packages as one change, keeping files others need."), 1,
         declareUninstall, runUninstall, true},
        {QStringLiteral("export-set"), QObject::tr("Write the installed packages (or those named) as one set file."), 1,
         declareExportSet, runExportSet, true},
        {QStringLiteral("import-set"), QObject::tr("Install the packages of a set file, pinned by their content."), 1,
         declareImportSet, runImportSet},
        {QStringLiteral("packages"), QObject::tr("List the registered packages."), 0,
         declarePackages, runPackages},
        {QStringLiteral("config"), QObject::tr("Show or change the stored preferences."), 0,
         declareConfig, runConfig},
        {QStringLiteral("check"), QObject::tr("Check that installed files still hold what their install wrote."), 0,
         declareCheck, runCheck, true},
        {QStringLiteral("repair"), QObject::tr("Write missing and changed installed files again from the stored copy."), 1,
         declareRepair, runRepair, true},
        {QStringLiteral("owners"), QObject::tr("Show which owners hold a file key."), 1,
         declareOwners, runOwners},
        {QStringLiteral("relocate"), QObject::tr("Follow a simulator folder that was moved: OLD's records name NEW."), 2,
         declareRelocate, runRelocate},
        {QStringLiteral("registry"), QObject::tr("Check the registry, or rebuild one that could not be read."), 0,
         declareRegistry, runRegistry},
        {QStringLiteral("make-demo"), QObject::tr("Write a small sample simulator folder."), 1,
         declareMakeDemo, runMakeDemo},
    };
    return commands;
}

// Searches the table in order for an exact match, so case matters: "Scan" does not find "scan".
const Command *findCommand(const QString &name)
{
    for (const Command &command : allCommands()) {
        if (command.name == name)
            return &command;
    }
    // An unknown name gives nullptr, so the caller must check before calling declare or run.
    return nullptr;
}
