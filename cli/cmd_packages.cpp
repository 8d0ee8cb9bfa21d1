#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "registryview.h"

#include <QJsonArray>

void declarePackages(QCommandLineParser &)
{
}

int runPackages(Invocation &run)
{
    const RegistryView *registry = run.readableRegistry();
    if (!registry)
        return Invocation::Failure;
    QJsonArray packages;
    for (const PackageListing &package : registry->listedPackages()) {
        if (run.json()) {
            packages.append(QJsonObject{{QStringLiteral("filename"), package.fileName},
                                        {QStringLiteral("title"), package.title},
                                        {QStringLiteral("own"), package.own},
                                        {QStringLiteral("root"), package.root},
                                        {QStringLiteral("storedCopyMissing"), package.storedCopyMissing}});
        } else {
            run.print(QStringLiteral("%1  %2  %3")
                          .arg(package.own ? QObject::tr("own      ") : QObject::tr("installed"),
                               package.fileName, package.title)
                      + (package.storedCopyMissing ? QObject::tr("  (stored copy missing)") : QString()));
        }
    }
    if (run.json())
        run.printJson({{QStringLiteral("packages"), packages}});
    return Invocation::Success;
}
