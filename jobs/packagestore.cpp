/*
 * Places package files into the resource folder's store and records them in the registry.
 * registerPackage copies the file through a DiskChange inside one registry transaction, in the
 * order open, copyIn, begin, stage, place. It then writes the record inside change.commit, so the
 * stored copy and its record change together, and any failure before that point undoes the disk
 * change. Own packages live in OwnPackages, the others in Packages.
 */
#include "packagestore.h"

#include "common.h"
#include "contenthash.h"
#include "diskchange.h"
#include "registrydatabase.h"
#include "registrytransaction.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace PackageStore {

QString directory(bool own)
{
    return Common::resourceDirectory() + (own ? QStringLiteral("/OwnPackages") : QStringLiteral("/Packages"));
}

QString storedPath(const QString &fileName, bool own)
{
    return directory(own) + QLatin1Char('/') + fileName;
}

// The size is read once from the source; it goes to copyIn and becomes the record's storedSize.
// The hash is taken from the source path after placing, not from the stored copy.
OperationResult registerPackage(const JobContext &context, const QString &packageFile, const QString &title, bool own)
{
    const QString fileName = QFileInfo(packageFile).fileName();
    QFile source(packageFile);
    if (!source.open(QIODevice::ReadOnly))
        return OperationResult::failure(QObject::tr("%1 could not be read: %2")
                                            .arg(QDir::toNativeSeparators(packageFile), source.errorString()));
    const qint64 size = source.size();
    source.close();
    RegistryTransaction transaction(context.resources, context.lockWaiting);
    if (!transaction.opened().ok)
        return transaction.opened();
    // Copied in as an install copies its package, so that a kill leaves the
    // store with the earlier copy or the new one, and nothing beside it.
    DiskChange change(&transaction, context.resources);
    OperationResult result = change.open();
    if (!result.ok)
        return result;
    const DiskChange::Place stored { DiskChange::Area::Resources,
                                     (own ? QStringLiteral("OwnPackages/") : QStringLiteral("Packages/")) + fileName };
    QString name;
    struct stat status;
    const DiskArea::Folder store =
        change.area(DiskChange::Area::Resources).folderOf(stored.relative, &name, nullptr, nullptr);
    // The last argument tells copyIn whether a file already sits at the target, found by a stat in
    // the store folder; an invalid folder counts as no file.
    change.copyIn(stored, packageFile, size, store.isValid() && store.status(name, &status) == 0);
    result = change.begin(Registry::RegistryDatabase::roomForChange(0));
    if (result.ok)
        result = change.stage();
    if (result.ok)
        result = change.place();
    if (!result.ok) {
        change.undo();
        return result;
    }
    // A package registered again keeps its existing record's id, so commit updates that record; a
    // new file name has no id and is added.
    Registry::PackageRecord record = transaction.registry().package(fileName, own).value_or(Registry::PackageRecord());
    record.fileName = fileName;
    record.own = own;
    record.title = title;
    record.at = QDateTime::currentSecsSinceEpoch();
    record.storedSize = size;
    QString error;
    record.storedHash = Registry::contentHashOfFile(AT_FDCWD, QFile::encodeName(packageFile).constData(), &error);
    const OperationResult committed = change.commit([&] {
        Registry::RegistryDatabase &db = transaction.writable();
        return record.id ? db.updatePackage(record) : db.addPackage(&record);
    });
    if (!committed.ok)
        return OperationResult::failure(QObject::tr("The registry could not be changed: %1").arg(committed.text()));
    // The transaction's recovery result is returned with finish's result added, so problems that
    // come after a successful commit are still reported.
    OperationResult finished = transaction.recovery();
    finished.add(change.finish());
    return finished;
}

} // namespace PackageStore
