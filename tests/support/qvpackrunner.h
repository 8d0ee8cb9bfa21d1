#ifndef QVPACKRUNNER_H
#define QVPACKRUNNER_H

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

class QProcess;
class TestEnv;

// build/bin/qvpack run as a process on one resource folder, as a user or a
// script would run it.
class QvpackRunner
{
public:
    struct Run
    {
        int exitCode = -1; // -1: it did not end normally (killed, crashed, hung)
        QByteArray out;
        QByteArray err;
        QJsonObject json() const;
    };

    QvpackRunner(const QString &resources, const QString &workingDirectory);

    // Extra variables for the next runs (QVPACKAGER_CRASH_AT, say); empty value removes.
    void setEnvironment(const QString &name, const QString &value);

    // A program the next runs start qvpack through, with its arguments before
    // qvpack's path (setpriv --reuid=65534 ..., say); empty: qvpack itself.
    void setLauncher(const QStringList &launcher) { m_launcher = launcher; }

    QProcess *start(const QStringList &arguments) const;
    static Run finish(QProcess *process);
    Run run(const QStringList &arguments) const { return finish(start(arguments)); }

    // File names of the registered packages, as `packages --json` lists them.
    QStringList registered() const;

private:
    QString m_resources;
    QString m_workingDirectory;
    QProcessEnvironment m_environment;
    QStringList m_launcher;
};

// Where the tests of qvpack on a shared registry start: a temporary simulator
// root and resource folder, a work folder for packages (qvpack's working
// folder), and a runner on them. A test class derives from it, calls
// setUpQvpack() from init() and tearDownQvpack() from cleanup(); the latter
// also drops settings a test made the program's own.
class QvpackFixture
{
protected:
    QvpackFixture();
    ~QvpackFixture();
    void setUpQvpack();
    void tearDownQvpack();
    QString work(const QString &name) const { return m_work->path() + QLatin1Char('/') + name; }

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QvpackRunner> m_qvpack;
};

#endif
