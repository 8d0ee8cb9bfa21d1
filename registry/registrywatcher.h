#ifndef REGISTRYWATCHER_H
#define REGISTRYWATCHER_H

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

class RegistryView;

// Keeps the registry in memory current while the program runs: when another
// process (qvpack, a second window) commits a change of the registry, the
// settings are read again and reloaded() tells the window to rebuild its lists.
class RegistryWatcher : public QObject
{
    Q_OBJECT

public:
    RegistryWatcher(RegistryView *settings, const QString &resourceDirectory, QObject *parent = nullptr);

    // Reads the file again now if another process changed it since the
    // settings were last read, and tells reloaded(); true when it did. While
    // a change of this process holds the lock, or has just ended and the
    // window has not read the registry since, it only looks again later:
    // the window reads what the change did itself.
    bool reloadIfChanged();

signals:
    void reloaded();

private:
    RegistryView *m_settings;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    static constexpr int kOwnReadWaits = 20; // settle intervals: two seconds
    int m_waitsForOwnRead = 0;
};

#endif
