#ifndef REGISTRYWATCHER_H
#define REGISTRYWATCHER_H

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

class Settings;

// Keeps the registry in memory current while the program runs: when another
// process (qvpack, a second window) replaces Settings.xml, the settings are
// read again and reloaded() tells the window to rebuild its lists.
class RegistryWatcher : public QObject
{
    Q_OBJECT

public:
    RegistryWatcher(Settings *settings, const QString &resourceDirectory, QObject *parent = nullptr);

    // Reads the file again now if it changed; true when it did.
    bool reloadIfChanged();

signals:
    void reloaded();

private:
    Settings *m_settings;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};

#endif
