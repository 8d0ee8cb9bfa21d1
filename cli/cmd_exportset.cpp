/*
 * Implements the export-set command, which writes a set file describing installed packages. By
 * default the set covers every installed package; otherwise it covers the file names listed after
 * OUT. collectSet first gathers the packages from the registry database into a PackageSet.
 * writeSetFile then writes that set, and with --with-packages it stores the package files inside
 * as a tar archive. A failure at either step is reported line by line through tell.
 */
#include "commands.h"
#include "common.h"
#include "invocation.h"
#include "packageset.h"
#include "registrydatabase.h"
#include "registryview.h"

#include <QFileInfo>
#include <QJsonArray>

static const QCommandLineOption withPackagesOption(QStringLiteral("with-packages"),
                                                   QObject::tr("Write the package files into the set as well "
                                                               "(a tar archive), so that it stands alone."));

void declareExportSet(QCommandLineParser &parser)
{
    // The first positional argument is the output file. Every argument after it is a package file
    // name.
    parser.addPositionalArgument(QStringLiteral("OUT"), QObject::tr("The set file to write (\"name.qvset\")."));
    parser.addPositionalArgument(QStringLiteral("NAME"),
                                 QObject::tr("File names of installed packages to put in the set; "
                                             "by default every installed package."),
                                 QStringLiteral("[NAME...]"));
    parser.addOption(withPackagesOption);
}

// One line per problem, naming the package or the set file it is about.
static int tell(Invocation &run, const QString &out, const OperationResult &result)
{
    // A problem with no subject is attributed to the set file being written.
    for (const Problem &problem : result.problems)
        run.problem(problem.subject.isEmpty() ? out : problem.subject, problem.reason);
    // The result is always Failure, even when the result lists no problems and so nothing is
    // printed.
    return Invocation::Failure;
}

int runExportSet(Invocation &run)
{
    const QStringList arguments = run.parser().positionalArguments();
    // The set path is made absolute before being passed to writeSetFile and printed.
    const QString out = QFileInfo(arguments.value(0)).absoluteFilePath();
    // An empty list here means no names were given, which selects every installed package.
    const QStringList names = arguments.mid(1);
    const RegistryView *registry = run.readableRegistry();
    if (!registry)
        return Invocation::Failure;
    // The same resources folder is used for collecting the set and for copying package files into
    // it.
    const QString resources = run.jobContext().resources;
    QvPack::PackageSet set;
    const OperationResult collected = QvPack::collectSet(*registry->database(), resources, names, &set);
    if (!collected.ok)
        return tell(run, out, collected);
    const bool withPackages = run.parser().isSet(withPackagesOption);
    const OperationResult written = QvPack::writeSetFile(out, set, withPackages, resources);
    if (!written.ok)
        return tell(run, out, written);
    if (run.json()) {
        QJsonArray packages;
        for (const QvPack::SetPackage &package : set.packages)
            packages.append(QJsonObject{{QStringLiteral("filename"), package.fileName},
                                        {QStringLiteral("sha256"), QString::fromLatin1(package.sha256)}});
        run.printJson({{QStringLiteral("set"), out},
                       {QStringLiteral("withPackages"), withPackages},
                       {QStringLiteral("packages"), packages}});
    } else {
        // %n picks the plural form from the package count. %2 appends " and their files" only with
        // --with-packages.
        run.print(QObject::tr("Wrote %1 with %n package(s)%2", nullptr, int(set.packages.size()))
                      .arg(out, withPackages ? QObject::tr(" and their files") : QString()));
    }
    return Invocation::Success;
}
