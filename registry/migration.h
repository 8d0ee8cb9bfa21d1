#ifndef MIGRATION_H
#define MIGRATION_H

#include "operationresult.h"
#include "progress.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

namespace Registry {

class RegistryDatabase;

// One entry of a stored package, as the registry needs to know it.
struct StoredEntry
{
    QString key;         // its file key
    bool carried = true; // the package holds readable data for it
    QByteArray hash;     // content hash of that data, when carried
    qint64 size = -1;
};

// What a package's stored copy says about itself. Read by the layer that
// knows the package format, which hands a reader to the migration.
struct StoredPackage
{
    bool readable = false;
    QString problem; // why not, when it is not
    QString title, author, comment;
    QVector<StoredEntry> entries;
};
using StoredPackageReader = std::function<StoredPackage(const QString &storedPath)>;

// What a migration found that the user should hear of.
struct MigrationReport
{
    int packages = 0;
    int files = 0;
    QStringList droppedBackups;     // backup records naming no plain file below Backups/
    QStringList strayBackups;       // files in Backups/ that no record holds (kept)
    QStringList unreadablePackages; // stored copies that could not be read: recorded without files
};

// What tells one state of the settings file from another (size, time,
// inode); empty when there is no such file. The import keeps it, so that a
// later change by an older version of the program still running is noticed.
QString settingsFileStamp(const QString &settingsFile);

// Imports the registry kept in the settings file settingsFile (a QSettings
// file: INI text on Linux) into a new database built as databasePath + ".new"
// and renamed to databasePath once complete, so that a kill leaves either no
// registry or a whole one. The caller holds the registry lock and has
// finished or undone a pending change of the old kind. The settings file is
// only read. progress counts the packages read.
OperationResult migrateSettingsFile(const QString &settingsFile, const QString &resourceDirectory,
                                    const QString &databasePath, const StoredPackageReader &reader,
                                    MigrationReport *report, const ProgressFn &progress = {});

// Builds a registry as databasePath + ".new", filled by fill inside one
// transaction, and renames it to databasePath once committed, so that a kill
// leaves either no registry or a whole one. The caller holds the lock.
OperationResult buildStagedRegistry(const QString &databasePath,
                                    const std::function<OperationResult(RegistryDatabase *)> &fill);

// What an import found that the user should hear of, one line each.
QStringList notesOf(const MigrationReport &report, const QString &backupFolder);

} // namespace Registry

#endif
