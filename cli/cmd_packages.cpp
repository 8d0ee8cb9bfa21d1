#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "settings.h"

#include <QJsonArray>

void declarePackages(QCommandLineParser &)
{
}

int runPackages(Invocation &run)
{
    run.loadSettings();
    QJsonArray packages;
    for (const PackageListing &package : Common::ApplicationSettings->listedPackages()) {
        if (run.json()) {
            packages.append(QJsonObject{{QStringLiteral("filename"), package.fileName},
                                        {QStringLiteral("title"), package.title},
                                        {QStringLiteral("own"), package.own}});
        } else {
            run.print(QStringLiteral("%1  %2  %3")
                          .arg(package.own ? QObject::tr("own      ") : QObject::tr("installed"),
                               package.fileName, package.title));
        }
    }
    if (run.json())
        run.printJson({{QStringLiteral("packages"), packages}});
    return Invocation::Success;
}
