/*
 * Starts the qvpack binary as a child process on one resource folder, with a set working folder
 * and environment and optionally behind a launcher, and collects its exit code and output.
 * QvpackFixture builds a TestEnv, a temporary work folder and a runner on both, in that order, and
 * tears them down in reverse order.
 */
#include "qvpackrunner.h"

#include "common.h"
#include "registryview.h"
#include "testenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

QJsonObject QvpackRunner::Run::json() const
{
    return QJsonDocument::fromJson(out).object();
}

QvpackRunner::QvpackRunner(const QString &resources, const QString &workingDirectory)
    : m_resources(resources)
    , m_workingDirectory(workingDirectory)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    // An inherited QVPACKAGER_CRASH_AT would make every run crash; tests set it only through
    // setEnvironment().
    m_environment.remove(QStringLiteral("QVPACKAGER_CRASH_AT"));
}

void QvpackRunner::setEnvironment(const QString &name, const QString &value)
{
    if (value.isEmpty())
        m_environment.remove(name);
    else
        m_environment.insert(name, value);
}

QProcess *QvpackRunner::start(const QStringList &arguments) const
{
    auto *process = new QProcess;
    process->setProcessEnvironment(m_environment);
    process->setWorkingDirectory(m_workingDirectory);
    const QStringList qvpack{QStringLiteral(QV_BIN_DIR "/qvpack"), QStringLiteral("--resources"), m_resources};
    // With a launcher set, command.first() is the launcher program and qvpack's path becomes one
    // of its arguments.
    const QStringList command = m_launcher + qvpack + arguments;
    process->start(command.first(), command.mid(1));
    return process;
}

QvpackRunner::Run QvpackRunner::finish(QProcess *process)
{
    Run run;
    // A guard against a hang, not a measure of speed.
    if (process->waitForFinished(120000) && process->exitStatus() == QProcess::NormalExit)
        run.exitCode = process->exitCode();
    run.out = process->readAllStandardOutput();
    run.err = process->readAllStandardError();
    // The process is deleted here, so the caller must not touch the pointer after finish().
    delete process;
    return run;
}

QStringList QvpackRunner::registered() const
{
    QStringList names;
    const Run list = run({QStringLiteral("--json"), QStringLiteral("packages")});
    // Output that is not valid JSON gives an empty object, so the list comes back empty.
    for (const QJsonValue &package : list.json()[QStringLiteral("packages")].toArray())
        names << package[QStringLiteral("filename")].toString();
    return names;
}

QvpackFixture::QvpackFixture() = default;

QvpackFixture::~QvpackFixture()
{
    // Calling it again after cleanup() finds all three pointers already null, so the resets do
    // nothing.
    tearDownQvpack();
}

void QvpackFixture::setUpQvpack()
{
    m_env = std::make_unique<TestEnv>();
    m_work = std::make_unique<QTemporaryDir>();
    m_qvpack = std::make_unique<QvpackRunner>(m_env->resources(), m_work->path());
}

void QvpackFixture::tearDownQvpack()
{
    // The runner goes first, then the work folder, and the TestEnv last.
    m_qvpack.reset();
    m_work.reset();
    m_env.reset();
}
