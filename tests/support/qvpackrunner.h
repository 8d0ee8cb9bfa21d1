#ifndef QVPACKRUNNER_H
#define QVPACKRUNNER_H

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QProcess;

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

    QProcess *start(const QStringList &arguments) const;
    static Run finish(QProcess *process);
    Run run(const QStringList &arguments) const { return finish(start(arguments)); }

    // File names of the registered packages, as `packages --json` lists them.
    QStringList registered() const;

private:
    QString m_resources;
    QString m_workingDirectory;
    QProcessEnvironment m_environment;
};

#endif
