#ifndef WATCHEDFOLDERS_H
#define WATCHEDFOLDERS_H

#include <QHash>
#include <QSet>
#include <QString>
#include <atomic>

namespace QvPack {

// The folders below the simulator folders that hold a file an installed
// package's install wrote, as spelt on disk (ending in "/"), each with the
// file names of the packages that wrote a file there: what a watcher of
// changes made by hand watches, and whom a change there concerns. Folders
// that are not there are left out (their packages miss those files already).
// For a worker thread: opens a connection of its own to the registry at
// databasePath (and never makes one). Empty when stop was set meanwhile.
QHash<QString, QSet<QString>> foldersOfInstalled(const QString &databasePath, const std::atomic_bool &stop);

} // namespace QvPack

#endif
