// qvpack: every workflow of the packager from the command line. A thin face
// over the core library: each command calls the same functions as the dialog
// that does the same thing.

#include "commands.h"
#include "common.h"
#include "invocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cstdio>

// The core writes diagnostics to the debug channel; they are not for users of
// the command. QVPACK_DEBUG=1 shows them, its own diagnostics category too.
static const bool debug = qEnvironmentVariableIsSet("QVPACK_DEBUG");

static void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if ((type == QtDebugMsg || type == QtInfoMsg) && !debug)
        return;
    std::fflush(stdout); // what was printed before comes first
    std::fprintf(stderr, "qvpack: %s\n", message.toLocal8Bit().constData());
}

static QString commandList()
{
    QString text = QObject::tr("Commands:\n");
    for (const Command &command : allCommands())
        text += QStringLiteral("  %1 %2\n").arg(command.name, -12).arg(command.summary);
    text += QObject::tr("\nRun \"qvpack COMMAND --help\" for the options of a command.");
    return text;
}

// Where this run keeps its data: --resources, else the folder the program
// would use. Only named here, never created: asking for help writes nothing.
static QString resourceFolderText(const QString &given)
{
    const QString folder = given.isEmpty()
        ? Common::resourceDirectoryFor(QCoreApplication::applicationDirPath())
        : Common::absoluteCleanPath(given);
    QString text = QObject::tr("Resource folder: %1").arg(QDir::toNativeSeparators(folder));
    if (!QFileInfo(folder).isDir())
        text += QObject::tr(" (not created yet)");
    text += QObject::tr("\n  Registry.sqlite holds the preferences and the registry, Packages/ a copy of\n"
                        "  every installed package, OwnPackages/ of every created one, Backups/ what the\n"
                        "  installs replaced. --resources DIR or $QVPACKAGER_RESOURCES chooses another\n"
                        "  folder.");
    return text;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The same per-user data folder as the program's when no other is given.
    QCoreApplication::setApplicationName(QStringLiteral("Quarvelo Track Packager"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QV_VERSION));
    qInstallMessageHandler(messageHandler);
    if (debug)
        QLoggingCategory::setFilterRules(QStringLiteral("quarvelo.*.debug=true\nquarvelo.*.info=true"));

    // First pass: the global options up to the command; everything after the
    // command is left for the command's own parser.
    QCommandLineParser parser;
    parser.setApplicationDescription(QObject::tr("Creates, checks and installs Quarvelo track packages."));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption &help = helpOption();
    parser.addOption(help);
    const QCommandLineOption version(QStringLiteral("version"), QObject::tr("Show the version and exit."));
    parser.addOption(version);
    addGlobalOptions(parser);
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QObject::tr("The command to run (see below)."),
                                 QStringLiteral("COMMAND [ARGS]"));

    const bool parsed = parser.parse(app.arguments());
    const QStringList positional = parser.positionalArguments();
    const QString globalHelp = programHelp(parser, QString()) + QLatin1Char('\n') + commandList()
        + QStringLiteral("\n\n") + resourceFolderText(parser.value(QStringLiteral("resources"))) + QLatin1Char('\n');
    if (parsed && positional.isEmpty() && parser.isSet(version)) {
        std::printf("qvpack %s\n", QV_VERSION);
        return Invocation::Success;
    }
    if (parsed && positional.isEmpty() && parser.isSet(help)) {
        std::fputs(globalHelp.toLocal8Bit().constData(), stdout);
        return Invocation::Success;
    }
    const Command *command = positional.isEmpty() ? nullptr : findCommand(positional.first());
    if (!parsed || !command) {
        const QString reason = !parsed ? parser.errorText()
            : positional.isEmpty() ? QObject::tr("no command given")
                                   : QObject::tr("unknown command \"%1\"").arg(positional.first());
        std::fprintf(stderr, "qvpack: %s\n\n%s", reason.toLocal8Bit().constData(),
                     globalHelp.toLocal8Bit().constData());
        return Invocation::Usage;
    }

    QStringList arguments = QStringList(app.arguments().first()) + globalArguments(parser);
    if (parser.isSet(help))
        arguments << QStringLiteral("--help");
    arguments += positional.mid(1);

    Invocation run(*command, arguments);
    const int status = run.parse();
    if (status >= 0)
        return status;
    return command->run(run);
}
