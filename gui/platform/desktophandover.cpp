#include "desktophandover.h"

#include "common.h"
#include "mainwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

// A second start of the program hands its paths to the running one through a
// local socket and ends; the running one raises its window and opens them.
// The message is one QDataStream-serialised QStringList, so any character a
// file name may hold (even a line break) arrives unchanged.

extern "C" void receiveFileOpen(const char *path)
{
    if (!window || !path)
        return;
    window->openPackage(QString::fromUtf8(path));
}

namespace DesktopHandover {

namespace {
constexpr int connectTimeoutMs = 1000;
constexpr int writeTimeoutMs = 5000;
}

QStringList packagePaths(const QStringList &arguments)
{
    QStringList paths;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
            continue;
        paths << QFileInfo(argument).absoluteFilePath();
    }
    return paths;
}

void openPaths(const QStringList &paths)
{
    // Several at once queue as dropped files do, one installer after another.
    if (paths.size() > 1 && window) {
        window->openPackages(paths);
        return;
    }
    for (const QString &path : paths)
        receiveFileOpen(path.toUtf8().constData());
}

QString serverName()
{
    // Per user (their home) and per settings (the resource folder).
    const QByteArray key = (QDir::homePath() + QLatin1Char('\n') + Common::resourceDirectoryFor(
                                QCoreApplication::applicationDirPath())).toUtf8();
    const QString name = QStringLiteral("quarvelo-track-packager-")
        + QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16));
    // In the user's private runtime folder, where no other user can take the
    // name first and receive our paths; the shared temporary folder otherwise.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? name : runtime + QLatin1Char('/') + name;
}

bool handToRunningInstance(const QStringList &paths, const QString &name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(connectTimeoutMs))
        return false;
    QByteArray message;
    QDataStream out(&message, QIODevice::WriteOnly);
    out << paths;
    socket.write(message);
    if (!socket.waitForBytesWritten(writeTimeoutMs) && socket.bytesToWrite() > 0)
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(writeTimeoutMs);
    return true;
}

} // namespace DesktopHandover

HandoverServer::HandoverServer(QObject *parent)
    : QObject(parent)
    , server(new QLocalServer(this))
{
    server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server, &QLocalServer::newConnection, this, &HandoverServer::accept);
}

bool HandoverServer::listen(const QString &name)
{
    // Listening replaces whatever socket has the name (Qt binds elsewhere and
    // renames it into place for the access option), so a crashed program's
    // socket is taken over, and a running program's must be left alone.
    QLocalSocket probe;
    probe.connectToServer(name);
    if (probe.waitForConnected(DesktopHandover::connectTimeoutMs)) {
        m_error = tr("Another start of the program is already listening.");
        return false;
    }
    if (server->listen(name))
        return true;
    if (server->serverError() != QAbstractSocket::AddressInUseError) {
        m_error = server->errorString();
        return false;
    }
    QLocalServer::removeServer(name);
    if (server->listen(name))
        return true;
    m_error = server->errorString();
    return false;
}

QString HandoverServer::errorString() const
{
    return m_error;
}

void HandoverServer::accept()
{
    while (QLocalSocket *socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        read(socket);
    }
}

void HandoverServer::read(QLocalSocket *socket)
{
    QDataStream in(socket);
    in.startTransaction();
    QStringList paths;
    in >> paths;
    if (!in.commitTransaction())
        return; // not all there yet
    socket->disconnect(this);
    socket->disconnectFromServer();
    emit pathsReceived(paths);
}

void raiseAndOpen(const QStringList &paths)
{
    if (!window)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    // A dialog over the window (an installer, the preferences) holds it:
    // that dialog comes up, not the window it blocks.
    QWidget *front = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window;
    front->raise();
    front->activateWindow();
    DesktopHandover::openPaths(paths);
}
