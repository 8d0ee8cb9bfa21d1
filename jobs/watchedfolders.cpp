/*
 * Builds the map from a folder to the names of the packages that wrote files there. Packages not
 * marked own are indexed by id. Then, for each root that exists as a folder, each Wrote or Unknown
 * record of such a package is located to its on-disk folder. stop is checked before each record
 * and aborts with an empty map.
 */
#include "watchedfolders.h"

#include "common.h"
#include "keypaths.h"
#include "registrydatabase.h"

#include <QFileInfo>

namespace QvPack {

QHash<QString, QSet<QString>> foldersOfInstalled(const QString &databasePath, const std::atomic_bool &stop)
{
    QHash<QString, QSet<QString>> folders;
    if (!QFileInfo::exists(databasePath))
        return folders;
    OperationResult opened;
    const auto db = Registry::RegistryDatabase::open(databasePath, &opened);
    if (!db)
        return folders;
    // A record whose package id is not here (an own package) yields an empty name and is skipped.
    QHash<qint64, QString> installed; // by id: file name
    for (const Registry::PackageRecord &package : db->packages()) {
        if (!package.own)
            installed.insert(package.id, package.fileName);
    }
    for (const Registry::RootRecord &root : db->roots()) {
        const QString rootPath = Common::folderPath(root.path);
        if (!QFileInfo(rootPath).isDir())
            continue;
        KeyPaths paths(rootPath);
        for (const Registry::KeyedRecord &file : db->recordsIn(root.id)) {
            if (stop)
                return {};
            const QString fileName = installed.value(file.record.package);
            if (fileName.isEmpty()
                || (file.record.kind != Registry::Kind::Wrote && file.record.kind != Registry::Kind::Unknown))
                continue;
            QString why;
            const KeyPaths::Location location = paths.locate(file.key, &why);
            if (location.folder)
                folders[location.folder->path].insert(fileName);
        }
        // The KeyPaths for each root are released before the next root is handled.
        paths.release();
    }
    return folders;
}

} // namespace QvPack
