#ifndef DESKTOPHANDOVER_H
#define DESKTOPHANDOVER_H

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

// The desktop's way in: opens the installer on a package file, given as a
// zero-terminated UTF-8 path. Exported without name mangling.
extern "C" void receiveFileOpen(const char *path);

// Package files handed to the program by the desktop: on the command line, by
// a second start of the program, or (macOS) through file-open events. Each one
// ends in receiveFileOpen.
namespace DesktopHandover {

// The files among the program's arguments (the program name and options
// starting with "-" left out), made absolute against the current folder.
QStringList packagePaths(const QStringList &arguments);

// Hands every path to receiveFileOpen, in order.
void openPaths(const QStringList &paths);

// The per-user name under which the running program listens for the paths of
// a second start. Different resource folders (different settings) get
// different names.
QString serverName();

// Gives paths to a program already listening under name. True when it took
// them, and this start should end; false when no program is running.
bool handToRunningInstance(const QStringList &paths, const QString &name = serverName());

// macOS: collects the desktop's file-open events from the start and delivers
// them once deliverFileOpenEvents() was called. Elsewhere it does nothing.
void watchFileOpenEvents();
void deliverFileOpenEvents();

} // namespace DesktopHandover

// Listens for the paths of later starts of the program.
class HandoverServer : public QObject
{
    Q_OBJECT

public:
    explicit HandoverServer(QObject *parent = nullptr);

    // Starts listening; a name left behind by a crashed program is taken over,
    // one that a running program answers on is not.
    bool listen(const QString &name = DesktopHandover::serverName());
    QString errorString() const;

signals:
    // A later start handed these paths over (possibly none: it was just started again).
    void pathsReceived(const QStringList &paths);

private:
    void accept();
    void read(QLocalSocket *socket);

    QLocalServer *server;
    QString m_error;
};

// Raises the main window and opens the handed-over paths in it.
void raiseAndOpen(const QStringList &paths);

#endif
