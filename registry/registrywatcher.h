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

    // Reads the file again now if it changed; true when the settings hold a
    // change of another process that reloaded() has not told of yet. While a
    // change of this process holds the lock it only looks again later: that
    // change reads the file itself, and the lists hear of it once it ends.
    bool reloadIfChanged();

signals:
    void reloaded();

private:
    RegistryView *m_settings;
    quint64 m_timesRead = 0; // of the settings, when reloaded() was last emitted
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};

#endif
