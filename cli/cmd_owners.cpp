/*
 * Implements the owners command: it turns the typed path into the registry's file key and prints
 * the owners recorded for that key, either as JSON or as plain lines.
 */
#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "registryview.h"

#include <QJsonArray>

void declareOwners(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("FILEKEY"),
                                 QObject::tr("Path relative to the simulator root, e.g. objects\\trees\\oak.3ds "
                                             "(\"/\" and upper case are accepted)."));
}

int runOwners(Invocation &run)
{
    // Without a registry that can be read, the command stops with a failure exit status before
    // looking anything up.
    const RegistryView *registry = run.readableRegistry();
    if (!registry)
        return Invocation::Failure;
    // Whatever separators and letter case a shell user types, one file has one key.
    QString fileKey;
    // ownersOf fills fileKey, so the output shows the key that was actually looked up rather than
    // the text as typed.
    const QStringList owners = registry->ownersOf(run.positional(0), &fileKey, run.root());

    // The JSON output always carries both fields, even when the owner list is empty.
    if (run.json()) {
        run.printJson({{QStringLiteral("fileKey"), fileKey},
                       {QStringLiteral("owners"), QJsonArray::fromStringList(owners)}});
    } else if (owners.isEmpty()) {
        run.print(QObject::tr("%1: no owner").arg(fileKey));
    } else {
        for (const QString &owner : owners)
            run.print(owner);
    }
    // Finding no owner is a normal answer, so it still exits with success.
    return Invocation::Success;
}
