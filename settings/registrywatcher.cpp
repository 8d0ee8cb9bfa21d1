#include "registrywatcher.h"

#include "settings.h"

RegistryWatcher::RegistryWatcher(Settings *settings, const QString &resourceDirectory, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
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
    // Our own changes are read back by the transaction that makes them.
    if (!m_settings || m_settings->isChanging() || !m_settings->changedOnDisk())
        return false;
    m_settings->Reload();
    emit reloaded();
    return true;
}
