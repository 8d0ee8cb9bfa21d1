/*
 * Carries one command run from its argument list to its output. parse() builds the command's
 * parser from the help option, the global options and the command's own declarations, checks the
 * count of positional arguments, and applies --resources through an environment variable and
 * --root as an override. The registry is opened lazily by loadRegistry(), which the accessors call
 * first and which does its work at most once per Invocation; parse() opens it early only when a
 * registry file or change journal already exists. problem() and warning() end any progress line
 * before they write, so a message never follows a percentage on the same line.
 */
#include "invocation.h"

#include "diskchange.h"
#include "commands.h"
#include "common.h"
#include "startup.h"
#include "registryview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <cstdio>
#include <unistd.h>

// Standard output is buffered (a command may print a line for each of many
// thousand entries) and written out before anything goes to standard error,
// so that the two stay in order where both reach one terminal.
static void writeTo(FILE *stream, const QString &text)
{
    // Text goes out in the locale's encoding, unlike printJson(), which writes UTF-8 bytes.
    const QByteArray bytes = text.toLocal8Bit();
    if (stream != stdout)
        std::fflush(stdout);
    std::fwrite(bytes.constData(), 1, bytes.size(), stream);
    // Standard error is flushed after each write, so the whole line is out before any later
    // standard output.
    if (stream != stdout)
        std::fflush(stream);
}

// These option objects are shared by addGlobalOptions(), globalArguments() and parse(), so the
// first-pass parser and each command's parser add and query the very same options.
static const QCommandLineOption jsonOption(QStringLiteral("json"),
                                           QObject::tr("Print one JSON document instead of text."));
static const QCommandLineOption resourcesOption(QStringLiteral("resources"),
                                                QObject::tr("Resource folder (Registry.sqlite, Packages/, OwnPackages/, Backups/)."),
                                                QStringLiteral("DIR"));
static const QCommandLineOption rootOption(QStringLiteral("root"),
                                           QObject::tr("Simulator root for this run only (not stored)."),
                                           QStringLiteral("DIR"));

// Built once on the first call and returned by reference, so every parser adds the same object and
// isSet(helpOption()) finds it.
const QCommandLineOption &helpOption()
{
    static const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                         QObject::tr("Show this help."));
    return help;
}

QString programHelp(const QCommandLineParser &parser, const QString &command)
{
    // The parser names the program by its full path; users call it qvpack.
    QString text = parser.helpText();
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    const int optionsMark = text.indexOf(QStringLiteral(" [options]"));
    // The text is rewritten only when its first line has the shape "Usage: ... [options]";
    // otherwise it is returned untouched.
    if (text.startsWith(QStringLiteral("Usage: ")) && optionsMark > 0 && optionsMark < lineEnd) {
        const QString program = command.isEmpty() ? QStringLiteral("qvpack") : QStringLiteral("qvpack ") + command;
        // Index 7 is just past "Usage: ", so the program path up to " [options]" is replaced. For
        // example, "Usage: /opt/bin/qvpack [options] TRACK" with command "install" becomes "Usage:
        // qvpack install [options] TRACK".
        text.replace(7, optionsMark - 7, program);
    }
    return text;
}

void addGlobalOptions(QCommandLineParser &parser)
{
    parser.addOption(resourcesOption);
    parser.addOption(rootOption);
    parser.addOption(jsonOption);
}

// Rebuilds the global options from the first pass so that the command's parser sees them again.
// Each repeated --resources or --root is passed on, and because value() returns the last one, the
// last one given wins.
QStringList globalArguments(const QCommandLineParser &parser)
{
    QStringList arguments;
    for (const QString &dir : parser.values(resourcesOption))
        arguments << QStringLiteral("--resources") << dir;
    for (const QString &dir : parser.values(rootOption))
        arguments << QStringLiteral("--root") << dir;
    if (parser.isSet(jsonOption))
        arguments << QStringLiteral("--json");
    return arguments;
}

Invocation::Invocation(const Command &command, const QStringList &arguments)
    : m_command(command)
    , m_arguments(arguments)
{
}

Invocation::~Invocation() = default;

// All options must be added before parse(). --help is tested before the positional count, so it
// works even when arguments are missing. Returning -1 tells the caller to run the command.
int Invocation::parse()
{
    m_parser.setApplicationDescription(m_command.summary);
    m_parser.addOption(helpOption());
    addGlobalOptions(m_parser);
    m_command.declare(m_parser);

    if (!m_parser.parse(m_arguments))
        return usageError(m_parser.errorText());
    if (m_parser.isSet(helpOption())) {
        writeTo(stdout, usageText());
        return Success;
    }

    // With positionalCount 1, no argument gives "missing argument"; two arguments give "unexpected
    // argument" naming the second, unless takesMore is set.
    const int given = m_parser.positionalArguments().size();
    if (given < m_command.positionalCount)
        return usageError(QObject::tr("missing argument"));
    if (given > m_command.positionalCount && !m_command.takesMore)
        return usageError(QObject::tr("unexpected argument \"%1\"")
                              .arg(m_parser.positionalArguments().value(m_command.positionalCount)));

    m_json = m_parser.isSet(jsonOption);
    if (m_parser.isSet(resourcesOption)) {
        const QString dir = m_parser.value(resourcesOption);
        if (dir.isEmpty())
            return usageError(QObject::tr("--resources needs a folder"));
        // Everything finds the resource folder through this variable.
        qputenv("QVPACKAGER_RESOURCES", QFile::encodeName(QDir::current().absoluteFilePath(dir)));
    }
    if (m_parser.isSet(rootOption)) {
        const QString dir = m_parser.value(rootOption);
        if (dir.isEmpty())
            return usageError(QObject::tr("--root needs a folder"));
        m_rootOverride = Common::folderPath(dir);
    }
    // A change a crash interrupted is finished or undone by the next command.
    const QString resources = Common::resourceDirectoryFor(QCoreApplication::applicationDirPath());
    if (QFileInfo::exists(resources + QStringLiteral("/Registry.sqlite"))
        || QFileInfo::exists(DiskChange::journalFilePath(resources)))
        loadRegistry();
    return -1;
}

QString Invocation::usageText() const
{
    return programHelp(m_parser, m_command.name);
}

void Invocation::loadRegistry()
{
    if (m_settingsLoaded)
        return;
    m_settingsLoaded = true;
    // The waiting notice is installed before the registry is opened, so a wait during opening is
    // announced too.
    RegistryView::setLockWaitNotice([this] {
        problem(QObject::tr("waiting for another program to finish changing the package registry..."));
    });
    m_registry = Common::openRegistryView();
    RegistryView *settings = m_registry.get();
    // Load problems and migration notes are reported but do not stop the command;
    // readableRegistry() is how a command learns that the registry cannot be used.
    if (!settings->loadProblem().isEmpty())
        problem(QStringLiteral("Registry.sqlite"), settings->loadProblem());
    for (const QString &note : settings->migrationNotes())
        problem(note);
}

JobContext Invocation::jobContext()
{
    loadRegistry();
    // The returned notice captures this, so it must not be called after the Invocation is gone.
    return { Common::resourceDirectory(), [this] {
                problem(QObject::tr("waiting for another program to finish changing the package registry..."));
            } };
}

QString Invocation::root()
{
    // --root wins without touching the registry; only the stored folder needs the registry loaded.
    if (!m_rootOverride.isEmpty())
        return m_rootOverride;
    loadRegistry();
    return m_registry->simulatorFolder;
}

RegistryView &Invocation::registry()
{
    loadRegistry();
    return *m_registry;
}

RegistryView *Invocation::readableRegistry()
{
    loadRegistry();
    // Null when the registry loaded but is not usable; loadRegistry() has already said why.
    return m_registry->isUsable() ? m_registry.get() : nullptr;
}

bool Invocation::rootExists()
{
    const QString folder = root();
    if (QFileInfo(folder).isDir())
        return true;
    problem(folder, QObject::tr("the simulator folder does not exist"));
    return false;
}

void Invocation::print(const QString &line)
{
    writeTo(stdout, line + QLatin1Char('\n'));
}

void Invocation::printJson(const QJsonObject &document)
{
    // JSON is UTF-8 whatever the locale.
    const QByteArray bytes = QJsonDocument(document).toJson(QJsonDocument::Indented);
    std::fwrite(bytes.constData(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

int Invocation::problem(const QString &subject, const QString &reason)
{
    return problem(subject + QStringLiteral(": ") + reason);
}

int Invocation::problem(const QString &message)
{
    // Ending any progress line first makes the message start at the beginning of a line. Returning
    // Failure lets callers write "return run.problem(...)".
    endProgress();
    writeTo(stderr, QStringLiteral("qvpack: ") + message + QLatin1Char('\n'));
    return Failure;
}

int Invocation::problems(const QString &file, const OperationResult &result)
{
    for (const Problem &problem : result.problems) {
        // A problem without a subject concerns the whole operation and is printed bare; the others
        // are prefixed with the file. Failure is returned even for an empty list.
        if (problem.subject.isEmpty())
            this->problem(problem.reason);
        else
            this->problem(file, problem.text());
    }
    return Failure;
}

void Invocation::warning(const QString &subject, const QString &reason)
{
    endProgress();
    writeTo(stderr, QStringLiteral("qvpack: warning: ") + subject + QStringLiteral(": ") + reason + QLatin1Char('\n'));
}

int Invocation::usageError(const QString &message)
{
    // For example, command "install" and message "missing argument" print "qvpack install: missing
    // argument", a blank line, then the usage text.
    writeTo(stderr, QStringLiteral("qvpack %1: %2\n\n").arg(m_command.name, message) + usageText());
    return Usage;
}

ProgressFn Invocation::progress(const QString &label)
{
    // When standard error is piped or redirected, an empty ProgressFn is returned, so no progress
    // text reaches a log.
    if (!isatty(fileno(stderr)))
        return {};
    // A known total shows a percentage; an unknown one (0) a running count.
    return [this, label, shown = qint64(-1)](qint64 done, qint64 total) mutable {
        // With a total, 250 of 1000 gives step 25. Without one, done is rounded down to a multiple
        // of 50, so 137 gives 100 and the count is redrawn only every 50 items. shown starts at
        // -1, so the first call always draws.
        const qint64 step = total > 0 ? qBound(qint64(0), done * 100 / total, qint64(100)) : done / 50 * 50;
        if (step != shown) {
            shown = step;
            // "\r" returns to the start of the line, so each draw overwrites the last; the step is
            // padded to three characters to keep the width steady.
            writeTo(stderr, total > 0 ? QStringLiteral("\r%1 %2%").arg(label).arg(step, 3)
                                      : QStringLiteral("\r%1 %2").arg(label).arg(done));
            m_progressShown = true;
        }
        // Always true: this callback never asks the work to stop.
        return true;
    };
}

void Invocation::endProgress()
{
    // The newline is written only when a line was drawn, and the flag is then cleared, so repeated
    // calls add no blank lines.
    if (m_progressShown)
        writeTo(stderr, QStringLiteral("\n"));
    m_progressShown = false;
}
