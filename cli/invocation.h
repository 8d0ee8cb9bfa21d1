#ifndef INVOCATION_H
#define INVOCATION_H

#include "operationresult.h"
#include "progress.h"

#include "jobcontext.h"

#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>

class RegistryView;

struct Command;

// One run of one command: its parsed arguments, the global options, and the
// three ways out (text or JSON on standard output, one line per problem on
// standard error, progress on standard error when that is a terminal).
class Invocation
{
public:
    enum Exit { Success = 0, Failure = 1, Usage = 2 };

    Invocation(const Command &command, const QStringList &arguments);
    ~Invocation();

    // Parses the arguments. Returns -1 when the command should run, otherwise
    // the exit status (0 after --help, 2 after a usage error).
    int parse();

    const Command &command() const { return m_command; }
    QString usageText() const;
    QCommandLineParser &parser() { return m_parser; }
    QString positional(int index) const { return m_parser.positionalArguments().value(index); }
    bool json() const { return m_json; }

    // The registry as start-up opens it, loaded on first use. --root is
    // never stored: commands pass root() on.
    void loadRegistry();
    // What a job is handed: the resource folder, and a word when it waits
    // for another program's change of the registry.
    JobContext jobContext();
    // The simulator root of this run: --root, or the stored root; ends in "/".
    QString root();
    // The registry as this command sees it, loaded on first use.
    RegistryView &registry();
    // The registry when it could be read; null once loading has said why
    // not, for the commands that cannot answer without it.
    RegistryView *readableRegistry();
    // --root as given (a clean folder ending in "/"), or empty.
    QString rootGiven() const { return m_rootOverride; }
    // False, after reporting it, when the root of this run is not a folder.
    bool rootExists();

    // Standard output (text mode): one line.
    void print(const QString &line = QString());
    // Standard output (JSON mode): the one document.
    void printJson(const QJsonObject &document);

    // Standard error: "qvpack: <subject>: <reason>". Returns Failure.
    int problem(const QString &subject, const QString &reason);
    int problem(const QString &message);
    // Standard error: "qvpack: warning: <subject>: <reason>"; the command goes on.
    void warning(const QString &subject, const QString &reason);
    // Standard error, one line for each problem of an operation on file:
    // "qvpack: <file>: <entry or path>: <reason>", or "qvpack: <reason>" for a
    // problem of the operation as a whole, whose reason is a sentence that
    // names what it is about. Returns Failure.
    int problems(const QString &file, const OperationResult &result);
    // Standard error: the complaint and the command's usage text. Returns Usage.
    int usageError(const QString &message);

    // A progress callback drawing "<label> n%" on standard error when it is a
    // terminal; empty (nobody watching) otherwise. endProgress() ends the line.
    ProgressFn progress(const QString &label);
    void endProgress();

private:
    const Command &m_command;
    QStringList m_arguments;
    QCommandLineParser m_parser;
    bool m_json = false;
    QString m_rootOverride;
    bool m_settingsLoaded = false;
    std::unique_ptr<RegistryView> m_registry;
    bool m_progressShown = false;
};

// -h/--help, handled by hand so that parse errors can exit with status 2.
const QCommandLineOption &helpOption();
// The parser's help text with the program shown as "qvpack [COMMAND]".
QString programHelp(const QCommandLineParser &parser, const QString &command);
// --resources, --root and --json, which every command takes.
void addGlobalOptions(QCommandLineParser &parser);
// The global options that were set, as arguments to hand on to a command.
QStringList globalArguments(const QCommandLineParser &parser);

#endif
