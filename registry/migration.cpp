// The one-time import of a registry kept in Settings.xml. That registry knew
// which packages were installed, the simulator's own files, and which install
// kept a copy of which file; it did not know what each install did to the
// other files. So a file with a copy is a layer that replaced it, one of the
// simulator's own files was left as it was, and anything else is a layer of
// unknown origin: deleted on uninstall only while it still holds the bytes of
// the stored package, as the old registry did. Where two packages hold one
// file, the later one writing other bytes only needs it: nothing another
// package needs is ever deleted.

#include "migration.h"

#include "common.h"
#include "contenthash.h"
#include "filekey.h"
#include "layerstack.h"
#include "registrydatabase.h"
#include "resourcefiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Registry {

// The import writes a new registry of its own beside the shared one, under
// Registry.lock, and moves it into place only once it is whole: the one
// writer besides RegistryTransaction.
class StagedRegistry
{
public:
    static OperationResult begin(RegistryDatabase &db) { return db.begin(); }
    static OperationResult commit(RegistryDatabase &db) { return db.commit(true); }
    static void rollback(RegistryDatabase &db) { db.rollback(); }
};

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Migration", text);
}

// How many groups named prefix followed by a number the file holds: no count
// read from the file may promise more than that.
int numberedGroups(const QStringList &groups, const QString &prefix)
{
    const QRegularExpression pattern(QStringLiteral("^%1[0-9]+$").arg(QRegularExpression::escape(prefix)));
    int count = 0;
    for (const QString &group : groups) {
        if (pattern.match(group).hasMatch())
            ++count;
    }
    return count;
}

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

// Whether relative names a plain file below base through folders that are
// no links.
bool plainFileBelow(const QString &base, const QString &relative)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString path = base;
    for (int i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        path += QLatin1Char('/') + part;
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return false;
        const bool last = i == parts.size() - 1;
        if (last ? !S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

QByteArray hashOfFile(const QString &path)
{
    QString error;
    return contentHashOfFile(AT_FDCWD, QFile::encodeName(path).constData(), &error);
}

struct OldRecord
{
    QString fileName, title;
    bool own = false;
};

struct OldBackup
{
    QString key, owner, copy;
};

// A package's entry for one file, waiting for its place in the file's stack.
struct Holder
{
    qint64 package = 0;
    qint64 position = 0;
    QString owner;
    StoredEntry entry;
};

FileRecord recordFor(const Holder &holder, const Stack &below, const OldBackup *backup, const QByteArray &backupHash,
                     bool ownFile)
{
    FileRecord record;
    record.package = holder.package;
    record.position = holder.position;
    record.hash = holder.entry.hash;
    record.size = holder.entry.size;
    const FileRecord *content = nullptr;
    for (const FileRecord &r : below) {
        if (r.isContent())
            content = &r;
    }
    if (backup) {
        record.kind = Kind::Wrote;
        record.before = Before::Backup;
        record.backup = backup->copy;
        record.beforeHash = backupHash;
    } else if (!holder.entry.carried) {
        record.kind = Kind::Listed;
    } else if (ownFile || (content && content->hash != record.hash)) {
        record.kind = Kind::Kept;
    } else {
        record.kind = Kind::Unknown;
        record.before = content ? Before::Below : Before::Nothing;
    }
    if (record.isNeed()) {
        record.hash.clear();
        record.size = -1;
    }
    return record;
}

} // namespace

QString settingsFileStamp(const QString &settingsFile)
{
    struct stat info;
    if (::stat(QFile::encodeName(settingsFile).constData(), &info) != 0)
        return QString();
#ifdef Q_OS_MACOS
    const auto &modified = info.st_mtimespec;
#else
    const auto &modified = info.st_mtim;
#endif
    return QStringLiteral("%1:%2.%3:%4").arg(qint64(info.st_size)).arg(qint64(modified.tv_sec))
        .arg(qint64(modified.tv_nsec)).arg(qint64(info.st_ino));
}

namespace {

// The preferences of the old file: the root is returned, made absolute.
OperationResult importPreferences(const QSettings &store, const QString &settingsFile, RegistryDatabase *db,
                                  QString *root)
{
    *root = Common::absoluteCleanPath(store.value(QStringLiteral("QuarveloTrackPackager/QuarveloDir"), QString()).toString());
    const QString author = store.value(QStringLiteral("QuarveloTrackPackager/Author"), QStringLiteral("Unknown")).toString();
    const bool firstRun = store.value(QStringLiteral("QuarveloTrackPackager/FirstRun"), true).toBool();
    for (const auto &[name, value] : { std::pair{ rootPreference, *root },
                                       std::pair{ authorPreference, author },
                                       std::pair{ firstRunPreference,
                                                  firstRun ? QStringLiteral("true") : QStringLiteral("false") },
                                       std::pair{ QStringLiteral("imported-settings"), settingsFileStamp(settingsFile) } }) {
        const OperationResult result = db->setPreference(name, value);
        if (!result.ok)
            return result;
    }
    return OperationResult();
}

// The simulator folder root and the simulator's own files there, as the old
// file recorded them.
OperationResult importRoot(const QSettings &store, const QStringList &groups, const QString &root, RegistryDatabase *db,
                           RootRecord *rootRecord, QSet<QString> *ownFiles)
{
    rootRecord->path = root;
    struct stat info;
    if (::stat(QFile::encodeName(root).constData(), &info) == 0) {
        rootRecord->device = qint64(info.st_dev);
        rootRecord->inode = qint64(info.st_ino);
    }
    // The old file's group names keep their spelling.
    const int numFiles = store.value(QStringLiteral("InitalFile/NumFiles"), 0).toInt();
    rootRecord->ownRecorded = numFiles > 0 || store.value(QStringLiteral("InitalFile/Scanned"), false).toBool();
    const int stored = qMin(numFiles, numberedGroups(groups, QStringLiteral("InitalFile")));
    for (int n = 0; n < stored; ++n) {
        const QString key = fileKey(store.value(QStringLiteral("InitalFile%1/Path").arg(n)).toString());
        if (!key.isEmpty())
            ownFiles->insert(key);
    }
    OperationResult result = db->addRoot(rootRecord);
    if (result.ok)
        result = db->addOwnFiles(rootRecord->id, QStringList(ownFiles->cbegin(), ownFiles->cend()));
    return result;
}

// The backup records that name a copy in backupDirectory; the others are
// named in found.
QList<OldBackup> readBackups(const QSettings &store, const QStringList &groups, const QString &backupDirectory,
                             MigrationReport *found)
{
    QList<OldBackup> backups;
    const int numBackups = qMin(store.value(QStringLiteral("BackupInfo/NumBackups"), 0).toInt(),
                                numberedGroups(groups, QStringLiteral("Backup")));
    for (int n = 0; n < numBackups; ++n) {
        const QString group = QStringLiteral("Backup%1/").arg(n);
        const OldBackup backup{ fileKey(store.value(group + QStringLiteral("File")).toString()),
                                store.value(group + QStringLiteral("Owner")).toString(),
                                store.value(group + QStringLiteral("Copy")).toString() };
        if (backup.key.isEmpty() || !isPlainFileName(backup.owner) || !plainFileBelow(backupDirectory, backup.copy)) {
            found->droppedBackups << backup.copy;
            continue;
        }
        backups << backup;
    }
    return backups;
}

// The package records of the old file, then the packages in the store that
// no record names (a registry rebuilt after the old one was lost), oldest first.
QVector<OldRecord> readPackageRecords(const QSettings &settings, const QStringList &groups,
                                      const QString &resourceDirectory)
{
    QVector<OldRecord> records;
    const int numPackages = qMin(settings.value(QStringLiteral("PackageInfo/NumPackages"), 0).toInt(),
                                 numberedGroups(groups, QStringLiteral("Package")));
    for (int n = 0; n < numPackages; ++n) {
        const QString group = QStringLiteral("Package%1/").arg(n);
        const OldRecord record{ settings.value(group + QStringLiteral("Filename")).toString(),
                                settings.value(group + QStringLiteral("Title")).toString(),
                                settings.value(group + QStringLiteral("OwnPackage"), false).toBool() };
        if (isPlainFileName(record.fileName))
            records << record;
    }
    QSet<QString> named;
    for (const OldRecord &record : std::as_const(records))
        named.insert((record.own ? QStringLiteral("O:") : QStringLiteral("I:")) + record.fileName);
    for (const bool own : { false, true }) {
        QDir store(resourceDirectory + (own ? QStringLiteral("/OwnPackages") : QStringLiteral("/Packages")));
        const QFileInfoList files = store.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed);
        for (const QFileInfo &file : files) {
            const QString identity = (own ? QStringLiteral("O:") : QStringLiteral("I:")) + file.fileName();
            if (!named.contains(identity) && isPlainFileName(file.fileName()))
                records << OldRecord{ file.fileName(), QString(), own };
        }
    }
    return records;
}

// Records the packages, each once, and gathers every installed package's
// entries by the file they are about in holders.
OperationResult importPackages(const QVector<OldRecord> &records, const QString &resourceDirectory, qint64 root,
                               const StoredPackageReader &reader, const ProgressFn &progress, RegistryDatabase *db,
                               QMap<QString, QVector<Holder>> *holders, MigrationReport *found)
{
    QSet<QString> seen;
    for (int n = 0; n < records.size(); ++n) {
        if (!reportProgress(progress, n, records.size()))
            return OperationResult::failure(tr("The registry was not imported."));
        const OldRecord &old = records.at(n);
        const QString identity = (old.own ? QStringLiteral("O:") : QStringLiteral("I:")) + old.fileName;
        if (seen.contains(identity))
            continue;
        seen.insert(identity);
        const QString stored = resourceDirectory + (old.own ? QStringLiteral("/OwnPackages/") : QStringLiteral("/Packages/"))
                               + old.fileName;
        const StoredPackage package = reader ? reader(stored) : StoredPackage();
        PackageRecord record;
        record.fileName = old.fileName;
        record.own = old.own;
        record.root = old.own ? 0 : root;
        record.title = old.title.isEmpty() ? package.title : old.title;
        record.author = package.author;
        record.comment = package.comment;
        const QFileInfo storedInfo(stored);
        record.at = storedInfo.exists() ? storedInfo.lastModified().toSecsSinceEpoch() : 0;
        if (storedInfo.isFile()) {
            record.storedSize = storedInfo.size();
            record.storedHash = hashOfFile(stored);
        }
        const OperationResult result = db->addPackage(&record);
        if (!result.ok)
            return result;
        ++found->packages;
        if (old.own || root == 0)
            continue;
        if (!package.readable) {
            found->unreadablePackages << old.fileName;
            continue;
        }
        for (const StoredEntry &entry : package.entries)
            (*holders)[entry.key].append({ record.id, n + 1, old.fileName, entry });
    }
    return OperationResult();
}

// Writes each file's stack of records, a backup record going to the package
// that made the copy; the copies used are added to usedCopies.
OperationResult writeStacks(const QMap<QString, QVector<Holder>> &holders, const QList<OldBackup> &backups,
                            const QString &backupDirectory, const QSet<QString> &ownFiles, qint64 root,
                            RegistryDatabase *db, QSet<QString> *usedCopies, MigrationReport *found)
{
    for (auto file = holders.cbegin(); file != holders.cend(); ++file) {
        Stack stack;
        for (const Holder &holder : file.value()) {
            const OldBackup *backup = nullptr;
            for (const OldBackup &b : backups) {
                if (b.key == file.key() && b.owner == holder.owner && !usedCopies->contains(b.copy)) {
                    backup = &b;
                    break;
                }
            }
            if (backup)
                usedCopies->insert(backup->copy);
            const QByteArray backupHash = backup ? hashOfFile(backupDirectory + QLatin1Char('/') + backup->copy)
                                                 : QByteArray();
            stack << recordFor(holder, stack, backup, backupHash, ownFiles.contains(file.key()));
        }
        const OperationResult result = db->writeStack(root, file.key(), &stack);
        if (!result.ok)
            return result;
        found->files += stack.size();
    }
    return OperationResult();
}

// The copies in backupDirectory no record holds any more: named, never deleted.
QStringList strayBackups(const QString &backupDirectory, const QSet<QString> &usedCopies)
{
    QStringList stray;
    QDirIterator copies(backupDirectory, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (copies.hasNext()) {
        const QString relative = copies.next().mid(backupDirectory.size() + 1);
        if (!usedCopies.contains(relative))
            stray << relative;
    }
    stray.sort();
    return stray;
}

// Fills the new database from the old file; nothing is committed.
OperationResult importInto(RegistryDatabase *db, const QSettings &store, const QString &settingsFile,
                           const QString &resourceDirectory, const StoredPackageReader &reader,
                           MigrationReport *found, const ProgressFn &progress)
{
    const QStringList groups = store.childGroups();
    QString root;
    OperationResult result = importPreferences(store, settingsFile, db, &root);
    RootRecord rootRecord;
    QSet<QString> ownFiles;
    if (result.ok && !root.isEmpty())
        result = importRoot(store, groups, root, db, &rootRecord, &ownFiles);
    if (!result.ok)
        return result;
    const QString backupDirectory = resourceDirectory + QStringLiteral("/Backups");
    const QList<OldBackup> backups = readBackups(store, groups, backupDirectory, found);
    const QVector<OldRecord> records = readPackageRecords(store, groups, resourceDirectory);
    QMap<QString, QVector<Holder>> holders;
    result = importPackages(records, resourceDirectory, rootRecord.id, reader, progress, db, &holders, found);
    QSet<QString> usedCopies;
    if (result.ok)
        result = writeStacks(holders, backups, backupDirectory, ownFiles, rootRecord.id, db, &usedCopies, found);
    if (result.ok)
        found->strayBackups = strayBackups(backupDirectory, usedCopies);
    return result;
}

} // namespace

OperationResult buildStagedRegistry(const QString &databasePath,
                                    const std::function<OperationResult(RegistryDatabase *)> &fill)
{
    const QString staging = databasePath + QStringLiteral(".new");
    const QString folder = QFileInfo(databasePath).absolutePath();
    const QString stagingName = QFileInfo(staging).fileName();
    for (const QString &suffix : { QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal") })
        ResourceFiles::remove(folder, stagingName + suffix); // left by a build that was killed
    OperationResult opened;
    std::unique_ptr<RegistryDatabase> db = RegistryDatabase::open(staging, &opened);
    if (!db)
        return opened;
    OperationResult result = StagedRegistry::begin(*db);
    if (!result.ok)
        return result;
    result = fill(db.get());
    if (result.ok)
        result = StagedRegistry::commit(*db);
    if (!result.ok) {
        StagedRegistry::rollback(*db);
        db.reset();
        ResourceFiles::remove(folder, stagingName);
        return result;
    }
    db.reset();
    if (const int failed = ResourceFiles::rename(folder, stagingName, QFileInfo(databasePath).fileName(), true)) {
        ResourceFiles::remove(folder, stagingName);
        return OperationResult::failure(QDir::toNativeSeparators(databasePath), systemReason(failed));
    }
    ResourceFiles::syncFolder(folder);
    return OperationResult();
}

OperationResult migrateSettingsFile(const QString &settingsFile, const QString &resourceDirectory,
                                    const QString &databasePath, const StoredPackageReader &reader,
                                    MigrationReport *report, const ProgressFn &progress)
{
    // QSettings shares one reading of a file among all its objects in a
    // process and does not read it again while it is unchanged, so a damaged
    // file another object read first would pass as sound: a copy of its own
    // is read here.
    std::optional<ResourceFiles::PrivateCopy> copy;
    QString readPath = settingsFile;
    if (QFileInfo::exists(settingsFile)) {
        copy.emplace(settingsFile);
        readPath = copy->path();
        if (readPath.isEmpty())
            return OperationResult::failure(QDir::toNativeSeparators(settingsFile), tr("could not be read"));
    }
    QSettings store(readPath, QSettings::NativeFormat);
    if (store.status() != QSettings::NoError)
        return OperationResult::failure(QDir::toNativeSeparators(settingsFile), tr("could not be read"));

    MigrationReport found;
    const OperationResult result = buildStagedRegistry(databasePath, [&](RegistryDatabase *db) {
        return importInto(db, store, settingsFile, resourceDirectory, reader, &found, progress);
    });
    if (!result.ok)
        return result;
    if (report)
        *report = found;
    return OperationResult();
}

QStringList notesOf(const MigrationReport &report, const QString &backupFolder)
{
    QStringList notes;
    for (const QString &copy : report.droppedBackups)
        notes << tr("A backup record naming %1 was dropped: it names no file in %2.").arg(copy, backupFolder);
    for (const QString &copy : report.strayBackups)
        notes << tr("%1 in %2 belongs to no record; it was kept.").arg(copy, backupFolder);
    for (const QString &name : report.unreadablePackages)
        notes << tr("The stored copy of %1 could not be read; its files are not known.").arg(name);
    return notes;
}

} // namespace Registry
