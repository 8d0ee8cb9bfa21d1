#include "registrywatcher.h"

#include "settings.h"

RegistryWatcher::RegistryWatcher(Settings *settings, const QString &resourceDirectory, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_timesRead(settings ? settings->timesRead() : 0)
{
    // A save renames a new file over Settings.xml, which ends a watch on the
    // file itself; the folder sees every replacement.
    m_watcher.addPath(resourceDirectory);
    m_settle.setSingleShot(true);
    m_settle.setInterval(100);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_settle, &QTimer::timeout, this, &RegistryWatcher::reloadIfChanged);
}

bool RegistryWatcher::reloadIfChanged()
{
    if (!m_settings)
        return false;
    // A change of this process holds the lock (it may be working on another
    // thread): never reload under it. What another process wrote just before
    // is read by that change itself; look again once it has ended.
    if (m_settings->isChanging()) {
        m_settle.start();
        return false;
    }
    if (m_settings->changedOnDisk())
        m_settings->Reload();
    if (m_settings->timesRead() == m_timesRead)
        return false;
    m_timesRead = m_settings->timesRead();
    emit reloaded();
    return true;
}
