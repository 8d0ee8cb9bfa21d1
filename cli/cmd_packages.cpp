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
    for (const Package *package : Common::ApplicationSettings->PackageList) {
        if (package->Removed)
            continue;
        if (run.json()) {
            packages.append(QJsonObject{{QStringLiteral("filename"), latin1(package->Filename)},
                                        {QStringLiteral("title"), latin1(package->Title)},
                                        {QStringLiteral("own"), package->OwnPackage}});
        } else {
            run.print(QStringLiteral("%1  %2  %3")
                          .arg(package->OwnPackage ? QObject::tr("own      ") : QObject::tr("installed"),
                               latin1(package->Filename), latin1(package->Title)));
        }
    }
    if (run.json())
        run.printJson({{QStringLiteral("packages"), packages}});
    return Invocation::Success;
}
