/*
 * Implements the relocate command, which calls relocateFolder so that registry records naming the
 * OLD folder name NEW instead. On success it prints the new root; otherwise it reports the
 * combined problem text and fails. --full asks for every written file to be compared instead of a
 * sample.
 */
#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "registryjobs.h"

static const QCommandLineOption fullOption(QStringLiteral("full"),
                                           QObject::tr("Compare every file the packages wrote with NEW, not a sample."));

void declareRelocate(QCommandLineParser &parser)
{
    parser.addOption(fullOption);
    parser.addPositionalArgument(QStringLiteral("OLD"), QObject::tr("The folder the packages were installed into."));
    parser.addPositionalArgument(QStringLiteral("NEW"), QObject::tr("Where that folder is now."));
}

// Nothing below either folder is touched: only the registry's records follow.
int runRelocate(Invocation &run)
{
    // The two positionals are passed exactly as typed; Common::folderPath is only used below, to
    // print them.
    const OperationResult moved = relocateFolder(run.positional(0), run.positional(1), run.jobContext(),
                                                 run.parser().isSet(fullOption));
    // The problem call's return value serves as the exit status.
    if (!moved.ok)
        return run.problem(moved.text());
    // The root is printed in the same folderPath form for JSON and plain output.
    const QString root = Common::folderPath(run.positional(1));
    if (run.json())
        run.printJson({{QStringLiteral("root"), root}});
    else
        run.print(QObject::tr("The packages installed into %1 are now recorded in %2")
                      .arg(Common::folderPath(run.positional(0)), root));
    return Invocation::Success;
}
