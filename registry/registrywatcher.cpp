#include "registrywatcher.h"

#include "registryview.h"

#include <QFileInfo>

RegistryWatcher::RegistryWatcher(RegistryView *settings, const QString &resourceDirectory, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    // A commit of another connection writes the database's write-ahead log
    // (or, where the file system refuses one, the database itself); the
    // folder sees those files come and go.
    m_watcher.addPath(resourceDirectory);
    for (const QString &suffix : { QString(), QStringLiteral("-wal") }) {
        const QString file = resourceDirectory + QStringLiteral("/Registry.sqlite") + suffix;
        if (QFileInfo::exists(file))
            m_watcher.addPath(file);
    }
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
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
    // A change of this process has just ended: the window reads the registry
    // itself and looks again at what the change touched; reloading here first
    // would have it look at every package. Not waited for long: a change of
    // the command line's may have ended meanwhile.
    if (m_settings->ownChangeUnread() && m_waitsForOwnRead < kOwnReadWaits) {
        ++m_waitsForOwnRead;
        m_settle.start();
        return false;
    }
    m_waitsForOwnRead = 0;
    if (!m_settings->changedOnDisk())
        return false;
    m_settings->reload();
    emit reloaded();
    return true;
}
