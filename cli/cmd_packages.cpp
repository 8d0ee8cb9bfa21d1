/*
 * Implements the packages command, which lists the registry's packages in one of three forms. JSON
 * and the default listing go through listedPackages and include the program's own packages.
 * --plain reads the database records directly and skips own packages. It also looks up each stored
 * copy under the resources folder to show its size.
 */
#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "registrydatabase.h"
#include "registryview.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>

// --plain only has an effect without JSON; runPackages checks for both before it chooses
// printPlain.
static const QCommandLineOption plainOption(QStringLiteral("plain"),
                                            QObject::tr("One line per installed package, \"Title \u2013 Author "
                                                        "(file name, size)\", to paste into a message."));

void declarePackages(QCommandLineParser &parser)
{
    parser.addOption(plainOption);
}

// "Title – Author (file name, size)" for each installed package.
static int printPlain(Invocation &run, const RegistryView &registry)
{
    // Stored copies live in the Packages folder below this resources path, under the package's
    // file name.
    const QString resources = run.jobContext().resources;
    for (const Registry::PackageRecord &package : registry.database()->packages()) {
        // Only installed packages belong on the paste-ready list, so records marked own are
        // skipped.
        if (package.own)
            continue;
        // Empty metadata falls back to other text, so a line never starts or continues with a
        // blank field.
        const QString title = package.title.isEmpty() ? package.fileName : package.title;
        const QString author = package.author.isEmpty() ? QObject::tr("unknown author") : package.author;
        const QFileInfo stored(resources + QStringLiteral("/Packages/") + package.fileName);
        // Sizes use the C locale with one decimal in powers of 1000. For example, 1234567 bytes
        // shows as "1.2 MB".
        const QString size = stored.exists()
            ? QLocale::c().formattedDataSize(stored.size(), 1, QLocale::DataSizeSIFormat)
            : QObject::tr("stored copy missing");
        run.print(QStringLiteral("%1 \u2013 %2 (%3, %4)").arg(title, author, package.fileName, size));
    }
    return Invocation::Success;
}

int runPackages(Invocation &run)
{
    const RegistryView *registry = run.readableRegistry();
    if (!registry)
        return Invocation::Failure;
    // When both --plain and JSON are asked for, JSON wins.
    if (run.parser().isSet(plainOption) && !run.json())
        return printPlain(run, *registry);
    QJsonArray packages;
    for (const PackageListing &package : registry->listedPackages()) {
        if (run.json()) {
            packages.append(QJsonObject{{QStringLiteral("filename"), package.fileName},
                                        {QStringLiteral("title"), package.title},
                                        {QStringLiteral("own"), package.own},
                                        {QStringLiteral("root"), package.root},
                                        {QStringLiteral("storedCopyMissing"), package.storedCopyMissing}});
        } else {
            // The label "own" is padded with spaces to the nine characters of "installed", which
            // keeps the file names in one column.
            run.print(QStringLiteral("%1  %2  %3")
                          .arg(package.own ? QObject::tr("own      ") : QObject::tr("installed"),
                               package.fileName, package.title)
                      + (package.storedCopyMissing ? QObject::tr("  (stored copy missing)") : QString()));
        }
    }
    // The array is printed once, after the loop, as a single JSON document.
    if (run.json())
        run.printJson({{QStringLiteral("packages"), packages}});
    return Invocation::Success;
}
