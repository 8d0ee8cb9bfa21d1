// The preferences and the package registry live in Registry.sqlite. This
// object keeps a copy of the package records for the windows and commands,
// read again whenever the database says another connection committed
// (PRAGMA data_version). A database that cannot be read is never written:
// it is kept aside and the program goes on without a registry until the user
// rebuilds one. A resource folder that still has only the Settings.xml of an
// earlier version is imported once (migration.cpp).

#include "registryview.h"

#include "diskchange.h"
#include "initialfilescan.h"
#include "common.h"
#include "filekey.h"
#include "registrylock.h"
#include "registrytransaction.h"
#include "resourcefiles.h"

#include <QCoreApplication>
#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QSettings>
#include <dirent.h>
#include <sys/stat.h>

namespace {

const QString kDefaultRoot = QStringLiteral("/Applications/Quarvelo/");
using Registry::authorPreference;
using Registry::firstRunPreference;
using Registry::rootPreference;

QString tr(const char *text)
{
    return QCoreApplication::translate("RegistryView", text);
}

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString recordKey(bool ownPackage, const QString &filename)
{
    return (ownPackage ? QStringLiteral("O:") : QStringLiteral("I:")) + filename;
}

QString recordKey(const Package *package)
{
    return recordKey(package->own, package->fileName);
}

QString settingsFilePath()
{
    return Common::resourceDirectory() + QStringLiteral("/Settings.xml");
}

// The names of the plain files in folder, read in one pass: a registry of
// thousands of packages is not looked at one stored copy at a time.
QSet<QString> filesIn(const QString &folder)
{
    QSet<QString> names;
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_type == DT_REG)
            names.insert(QFile::decodeName(entry->d_name));
        else if (entry->d_type == DT_UNKNOWN && QFileInfo(folder + QLatin1Char('/') + QFile::decodeName(entry->d_name)).isFile())
            names.insert(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    return names;
}

Registry::StoredPackageReader &packageReader()
{
    static Registry::StoredPackageReader reader;
    return reader;
}

std::function<void()> &lockWaitNotice()
{
    static std::function<void()> notice;
    return notice;
}

// Keeps an older registry that cannot be read beside itself, under a name no
// earlier copy has; returns where, or an empty string when it could not be moved.
QString keepUnreadableSettingsFile(const QString &path)
{
    const QString base = path + QStringLiteral(".unreadable");
    QString target = base;
    for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('.') + QString::number(n);
    const QFileInfo from(path), to(target);
    return ResourceFiles::rename(from.absolutePath(), from.fileName(), to.fileName(), false) == 0 ? target : QString();
}


} // namespace

Package::Package(const QString &filename, const QString &title, bool ownPackage)
    : fileName(filename)
    , title(title)
    , own(ownPackage)
{
}

RegistryView::RegistryView()
{
    open();
}

RegistryView::~RegistryView()
{
    qDeleteAll(packages);
    qDeleteAll(m_dropped);
}

void RegistryView::setPackageReader(const Registry::StoredPackageReader &reader)
{
    packageReader() = reader;
}

void RegistryView::setLockWaitNotice(const std::function<void()> &notice)
{
    lockWaitNotice() = notice;
}

QString RegistryView::backupDirectory()
{
    return Common::resourceDirectory() + QStringLiteral("/Backups");
}

QString RegistryView::databasePath()
{
    return Common::resourceDirectory() + QStringLiteral("/Registry.sqlite");
}

void RegistryView::open()
{
    const QString path = databasePath();
    ResourceFiles::makeFolder(Common::resourceDirectory());
    if (!QFileInfo::exists(path)) {
        // A registry that was kept aside is not replaced by an empty one
        // behind the user's back: only a rebuild makes the next one.
        const QStringList keptAside = QDir(Common::resourceDirectory())
                                          .entryList({ QStringLiteral("Registry.sqlite.unreadable*") }, QDir::Files);
        if (!keptAside.isEmpty()) {
            m_loadProblem = tr("The registry could not be read and was kept as %1. Nothing can be installed or "
                               "uninstalled until it is rebuilt (\"qvpack registry --rebuild\").")
                                .arg(nativePath(Common::resourceDirectory() + QLatin1Char('/') + keptAside.last()));
            readRecords();
            return;
        }
        if (QFileInfo::exists(settingsFilePath()) && !migrateIfNeeded()) {
            readRecords();
            return;
        }
    }
    OperationResult opened;
    Registry::RegistryDatabase::OpenFailure failure = Registry::RegistryDatabase::OpenFailure::None;
    m_db = Registry::RegistryDatabase::open(path, &opened, &failure);
    if (m_db)
        m_db->readOnly(); // every change goes through a RegistryTransaction
    if (!m_db && failure != Registry::RegistryDatabase::OpenFailure::Unreadable) {
        // Nothing is wrong with the file itself: it is left where it is.
        m_loadProblem = failure == Registry::RegistryDatabase::OpenFailure::Newer
            ? tr("The registry %1 was written by a newer version of this program (%2). Nothing can be installed "
                 "or uninstalled with this version.").arg(nativePath(path), opened.text())
            : tr("The registry %1 could not be opened: %2").arg(nativePath(path), opened.text());
    } else if (!m_db) {
        const QString copy = Registry::RegistryDatabase::keepAside(path);
        m_loadProblem = copy.isEmpty()
            ? tr("The registry %1 could not be read (%2), and it could not be moved aside. Nothing can be "
                 "installed or uninstalled until it is rebuilt.").arg(nativePath(path), opened.text())
            : tr("The registry %1 could not be read (%2). It was kept as %3. Nothing can be installed or "
                 "uninstalled until it is rebuilt.").arg(nativePath(path), opened.text(), nativePath(copy));
    }
    noticeOlderVersion();
    readRecords();
}

void RegistryView::noticeOlderVersion()
{
    // An older version of the program still running writes only Settings.xml,
    // which this registry no longer reads: said once for each change.
    const std::optional<QString> imported = m_db ? m_db->preference(QStringLiteral("imported-settings")) : std::nullopt;
    const QString now = Registry::settingsFileStamp(settingsFilePath());
    if (!imported || imported->isEmpty() || now.isEmpty() || *imported == now)
        return;
    m_migrationNotes << tr("%1 changed after it was imported into %2: an older version of this program may still be "
                           "running. What it changes there is not seen here.")
                            .arg(nativePath(settingsFilePath()), nativePath(databasePath()));
    RegistryTransaction change(Common::resourceDirectory(), lockWaitNotice());
    change.write([&](Registry::RegistryDatabase &db) { return db.setPreference(QStringLiteral("imported-settings"), now); });
}

bool RegistryView::migrateIfNeeded()
{
    QString error;
    RegistryLock lock(Common::resourceDirectory());
    if (!lock.acquire(lockWaitNotice(), &error)) {
        m_loadProblem = error;
        return false;
    }
    if (QFileInfo::exists(databasePath()))
        return true; // another process imported it meanwhile
    QString keptAs;
    {
        const QSettings old(settingsFilePath(), QSettings::NativeFormat);
        DiskChange::recoverJournalFile(Common::resourceDirectory(), old.value(QStringLiteral("Journal/Committed")).toString(),
                                   old.value(QStringLiteral("QuarveloTrackPackager/QuarveloDir")).toString());
        // Only this first read of the file sees that it is damaged: QSettings
        // does not parse it again for the import. A damaged one is kept for
        // the user as it is, and the registry is built from the store, as a
        // rebuild builds it; were it left in place, no rebuild could ever read it.
        if (old.status() != QSettings::NoError) {
            keptAs = keepUnreadableSettingsFile(settingsFilePath());
            if (keptAs.isEmpty()) {
                m_loadProblem = tr("The registry in %1 could not be read, and it could not be moved aside.")
                                    .arg(nativePath(settingsFilePath()));
                return false;
            }
        }
    }
    Registry::MigrationReport report;
    const OperationResult migrated = Registry::migrateSettingsFile(settingsFilePath(), Common::resourceDirectory(),
                                                                   databasePath(), packageReader(), &report);
    if (!migrated.ok) {
        m_loadProblem = tr("The registry in %1 could not be imported: %2").arg(nativePath(settingsFilePath()),
                                                                             migrated.text());
        return false;
    }
    m_migrationNotes = Registry::notesOf(report, nativePath(backupDirectory()));
    if (!keptAs.isEmpty())
        m_migrationNotes.prepend(tr("The registry in %1 could not be read. It was kept as %2; the packages in the "
                                    "store were registered again from their stored copies.")
                                     .arg(nativePath(settingsFilePath()), nativePath(keptAs)));
    return true;
}

void RegistryView::reopen()
{
    if (m_db)
        return;
    m_loadProblem.clear();
    open();
}

void RegistryView::readRecords()
{
    ++m_timesRead;
    m_ownChangesRead = RegistryTransaction::endedCount();
    simulatorFolder = kDefaultRoot;
    author = QStringLiteral("Unknown");
    firstRun = true;
    QVector<Registry::PackageRecord> records;
    QHash<qint64, QString> rootPaths;
    if (m_db) {
        m_dataVersion = m_db->dataVersion();
        simulatorFolder = m_db->preference(rootPreference).value_or(kDefaultRoot);
        if (!simulatorFolder.isEmpty())
            simulatorFolder = Common::folderPath(simulatorFolder);
        author = m_db->preference(authorPreference).value_or(QStringLiteral("Unknown"));
        firstRun = m_db->preference(firstRunPreference).value_or(QStringLiteral("true")) != QLatin1String("false");
        records = m_db->packages();
        for (const Registry::RootRecord &root : m_db->roots())
            rootPaths.insert(root.id, root.path);
    }
    simulatorFolderMissing = simulatorFolder.isEmpty() || !QFileInfo(simulatorFolder).isDir();

    QHash<QString, Package *> existing;
    for (Package *package : std::as_const(packages))
        existing.insert(recordKey(package), package);
    const QString resources = Common::resourceDirectory();
    const QString folders[2] = { resources + QStringLiteral("/Packages"), resources + QStringLiteral("/OwnPackages") };
    const QSet<QString> stored[2] = { filesIn(folders[0]), filesIn(folders[1]) };
    QList<Package *> current;
    for (const Registry::PackageRecord &record : std::as_const(records)) {
        Package *package = existing.take(recordKey(record.own, record.fileName));
        if (package) {
            package->title = record.title;
            package->removed = false;
        } else {
            package = new Package(record.fileName, record.title, record.own);
        }
        package->id = record.id;
        package->root = record.root;
        package->rootPath = record.root ? Common::folderPath(rootPaths.value(record.root)) : QString();
        package->author = record.author;
        package->comment = record.comment;
        package->at = record.at;
        package->storedHash = record.storedHash;
        package->storedPath = folders[record.own] + QLatin1Char('/') + record.fileName;
        package->storedCopyMissing = !stored[record.own].contains(record.fileName);
        current.append(package);
    }
    // A record gone from the registry was removed; a dialog may still hold it.
    for (Package *gone : std::as_const(existing)) {
        gone->removed = true;
        m_dropped.append(gone);
    }
    packages = current;
}

void RegistryView::reload()
{
    readRecords();
}

bool RegistryView::isChanging() const
{
    return RegistryTransaction::anyHeld();
}

bool RegistryView::ownChangeUnread() const
{
    return RegistryTransaction::endedCount() != m_ownChangesRead;
}

bool RegistryView::changedOnDisk() const
{
    return m_db && m_db->dataVersion() != m_dataVersion;
}

Package *RegistryView::findPackage(const QString &fileName, bool ownPackage) const
{
    for (Package *package : packages) {
        if (!package->removed && package->own == ownPackage && package->fileName == fileName)
            return package;
    }
    return nullptr;
}

QVector<PackageListing> RegistryView::listedPackages() const
{
    QVector<PackageListing> listed;
    for (const Package *package : packages) {
        if (!package->removed)
            listed.append({ package->fileName, package->title, package->own,
                            package->rootPath, package->storedCopyMissing });
    }
    return listed;
}

QStringList RegistryView::ownersOf(const QString &file, QString *keyOfFile, const QString &root) const
{
    const QString key = fileKey(file);
    if (keyOfFile)
        *keyOfFile = key;
    QStringList owners;
    if (!m_db)
        return owners;
    const auto rootRecord = m_db->rootByPath(Common::absoluteCleanPath(root.isEmpty() ? simulatorFolder : root));
    if (!rootRecord)
        return owners;
    if (m_db->isOwnFile(rootRecord->id, key))
        owners << initialOwner();
    for (const qint64 id : m_db->packagesWith(rootRecord->id, key)) {
        if (const auto package = m_db->packageById(id))
            owners << package->fileName;
    }
    return owners;
}

QString RegistryView::ownerName(const QString &owner) const
{
    if (owner == initialOwner())
        return tr("the simulator's own files");
    const Package *record = findPackage(owner, false);
    const QString title = record ? record->title : QString();
    return title.isEmpty() ? owner : QStringLiteral("%1 (%2)").arg(title, owner);
}

QStringList RegistryView::filesOf(const QString &owner) const
{
    QStringList keys;
    const Package *record = findPackage(owner, false);
    if (!m_db || !record)
        return keys;
    for (const Registry::KeyedRecord &file : m_db->recordsOf(record->id))
        keys << file.key;
    keys.sort();
    return keys;
}

OperationResult RegistryView::storePreferences(const std::optional<QString> &root, const std::optional<QString> &author)
{
    if (!m_db)
        return OperationResult::failure(m_loadProblem);
    RegistryTransaction change(Common::resourceDirectory(), lockWaitNotice());
    const OperationResult stored = change.opened().ok ? change.write([&](Registry::RegistryDatabase &db) {
        OperationResult written;
        if (root)
            // The folder's own path is never stored inside a package: kept exactly as named.
            written = db.setPreference(rootPreference, Common::absoluteCleanPath(*root));
        if (written.ok && author)
            written = db.setPreference(authorPreference, Common::throughLatin1(*author));
        if (written.ok)
            written = db.setPreference(firstRunPreference, QStringLiteral("false"));
        return written;
    }) : change.opened();
    readRecords();
    // Only the cause, as for a lock that could not be taken: the caller says what failed.
    return stored;
}

QString RegistryView::movedRootFor(const QString &newRoot) const
{
    const QString to = Common::absoluteCleanPath(newRoot);
    if (!m_db || to.isEmpty() || !QFileInfo(to).isDir() || m_db->rootByPath(to))
        return QString();
    for (const Registry::RootRecord &root : m_db->roots()) {
        if (!QFileInfo::exists(root.path) && !m_db->ownFiles(root.id).isEmpty()
            && ownFileMissingIn(*m_db, root.id, to).isEmpty())
            return root.path;
    }
    return QString();
}

QString ownFileMissingIn(const Registry::RegistryDatabase &registry, qint64 root, const QString &folder)
{
    const QStringList own = registry.ownFiles(root);
    if (own.isEmpty())
        return QString();
    QMap<QString, bool> found;
    scanInitialFiles(folder, folder, found);
    for (const QString &key : own) {
        if (!found.contains(key))
            return key;
    }
    return QString();
}

void RegistryView::recoverInterruptedChange()
{
    if (!m_db || m_db->pendingChanges().isEmpty())
        return;
    // Taking the registry finishes or undoes what is pending.
    RegistryTransaction change(Common::resourceDirectory(), lockWaitNotice());
    if (change.opened().ok) {
        m_recovered = true;
        for (const QString &line : change.recovery().lines())
            qWarning().noquote() << line;
        readRecords();
    } else {
        qWarning().noquote() << tr("An interrupted change could not be looked at: %1").arg(change.opened().text());
    }
}
