// The settings file holds the preferences, the package registry and the
// simulator's own files ("-Initial-"). A save never edits the file in place
// (see atomicsettingsfile.cpp), so a crash, a full disk or a read-only folder
// leaves either the old file or the complete new one. A file that exists but
// cannot be read is copied aside before a save could replace it with defaults.
//
// Several processes share the file. A save therefore takes the registry lock,
// reads the file again and merges what this process changed into it: records
// it added or removed, its preferences, its first record of the simulator's
// own files. Everything else is taken from the file, so nothing another
// process recorded in the meantime is lost. The file is input like any other:
// a record whose file name is not a plain name is dropped, and counts are
// capped to the groups that are really there.

#include "settings.h"

#include "common.h"
#include "atomicsettingsfile.h"
#include "changejournal.h"
#include "filekey.h"
#include "initialfilescan.h"
#include "registrylock.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <sys/stat.h>

namespace {

const QString kDefaultRoot = QStringLiteral("/Applications/Quarvelo/");
// NumFiles only marks that the simulator folder was walked; 1 when it held nothing.
constexpr int kScannedMark = 1;

QString tr(const char *text)
{
    return QCoreApplication::translate("Settings", text);
}

// The settings file. Built from the resource folder as a QString rather than
// through getResource's 8-bit copy, so that a home folder with characters
// outside Latin-1 still finds its file.
QString settingsFilePath()
{
    return Common::resourceDirectory() + QStringLiteral("/Settings.xml");
}

// A record's Path: the 8-bit copy the rest of the program opens.
char *storePath(bool ownPackage, const char *filename)
{
    char *folder = Common::getResource(ownPackage ? "OwnPackages" : "Packages", true);
    char *path = Common::ToChar(QString::fromLatin1(folder) + QLatin1Char('/') + QString::fromLatin1(filename));
    delete[] folder;
    return path;
}

// Where the stored file really is. The 8-bit Path turns characters of the
// resource folder outside Latin-1 into "?"; checking that instead would drop
// every record, and the next save would lose them from the file.
QString storedFile(bool ownPackage, const char *filename)
{
    return Common::resourceDirectory() + (ownPackage ? QStringLiteral("/OwnPackages/") : QStringLiteral("/Packages/"))
        + QString::fromLatin1(filename);
}

bool sameContents(const QString &a, const QString &b)
{
    QFile fa(a), fb(b);
    return fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly)
        && fa.size() == fb.size() && fa.readAll() == fb.readAll();
}

// Keeps an unreadable settings file beside itself; returns where, or an empty
// string when no copy could be made. An earlier copy is never overwritten.
QString keepUnreadableCopy(const QString &path)
{
    const QString base = path + QStringLiteral(".unreadable");
    QString target = base;
    for (int n = 1; QFileInfo::exists(target); ++n) {
        if (sameContents(path, target))
            return target;
        target = base + QLatin1Char('.') + QString::number(n);
    }
    if (QFile::copy(path, target))
        return target;
    // Not even readable as bytes: move it aside so that it is still kept.
    if (QFile::rename(path, target))
        return target;
    return QString();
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
    return recordKey(package->OwnPackage, QString::fromLatin1(package->Filename));
}

// A package file name from the settings file must name a file in the store
// and nothing else.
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

// Identity of a file's current content: replaced files (a save renames a new
// file over the old one) get a new inode even when size and time match.
QByteArray fileStamp(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QByteArray();
#ifdef Q_OS_MACOS
    const auto &modified = info.st_mtimespec;
#else
    const auto &modified = info.st_mtim;
#endif
    return QByteArray::number(qulonglong(info.st_ino)) + ':' + QByteArray::number(qlonglong(info.st_size)) + ':'
           + QByteArray::number(qlonglong(modified.tv_sec)) + '.' + QByteArray::number(qlonglong(modified.tv_nsec));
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

// The debug line that says how many files the simulator's own set holds,
// when it was read (First) and when it was written (Sec).
void logInitialFiles(const char *when, qsizetype count)
{
    qDebug().noquote() << QStringLiteral("AllExisitingFiles[QString(\"%1\")]").arg(InitialOwner()) << when << count;
}

Settings::PackageReader &packageReader()
{
    static Settings::PackageReader reader;
    return reader;
}

std::function<void()> &lockWaitNotice()
{
    static std::function<void()> notice;
    return notice;
}

} // namespace

Package::Package(const QString &filename, const QString &title, bool ownPackage)
    : Filename(Common::ToChar(filename))
    , Title(Common::ToChar(title))
    , Path(Common::ToChar(QString()))
    , OwnPackage(ownPackage)
{
}

Package::~Package()
{
    delete[] Filename;
    delete[] Title;
    delete[] Path;
}

void Package::setTitle(const QString &title)
{
    delete[] Title;
    Title = Common::ToChar(title);
}

Settings::Settings()
{
    readFile(true);
}

Settings::~Settings()
{
    qDeleteAll(PackageList);
    qDeleteAll(m_dropped);
}

void Settings::setPackageReader(const PackageReader &reader)
{
    packageReader() = reader;
}

void Settings::setLockWaitNotice(const std::function<void()> &notice)
{
    lockWaitNotice() = notice;
}

void Settings::readFile(bool atStartUp)
{
    ++m_timesRead;
    const QString path = settingsFilePath();
    const QByteArray stamp = fileStamp(path);
    SettingsFile.reset();
    SettingsFile = std::make_unique<QSettings>(path, QSettings::NativeFormat);

    if (SettingsFile->status() != QSettings::NoError && QFileInfo::exists(path)) {
        // Something that is not a file (a folder in the way) is left alone: the save fails and says so.
        const QString copy = atStartUp || QFileInfo(path).isFile() ? keepUnreadableCopy(path) : QString();
        const QString problem = copy.isEmpty()
            ? tr("The settings file %1 could not be read, and no copy of it could be kept. "
                 "The program started with default settings.").arg(nativePath(path))
            : tr("The settings file %1 could not be read. It was kept as %2, and the program "
                 "started with default settings.").arg(nativePath(path), nativePath(copy));
        qDebug().noquote() << problem;
        m_fileStamp = stamp;
        // Later, the registry in memory is worth more than half a file:
        // keep it, and let the next save write it out whole.
        if (!atStartUp)
            return;
        m_loadProblem = problem;
        SettingsFile = std::make_unique<QSettings>(QString(), QSettings::NativeFormat);
    }
    QSettings &store = *SettingsFile;

    QuarveloDir = store.value(QStringLiteral("QuarveloTrackPackager/QuarveloDir"), kDefaultRoot).toString();
    Author = store.value(QStringLiteral("QuarveloTrackPackager/Author"), QStringLiteral("Unknown")).toString();
    FirstRun = store.value(QStringLiteral("QuarveloTrackPackager/FirstRun"), true).toBool();

    const QStringList groups = store.childGroups();
    QHash<QString, Package *> existing;
    for (Package *package : std::as_const(PackageList))
        existing.insert(recordKey(package), package);
    QList<Package *> records;
    m_recordsOnDisk.clear();
    const int numPackages = qMin(store.value(QStringLiteral("PackageInfo/NumPackages"), 0).toInt(),
                                 numberedGroups(groups, QStringLiteral("Package")));
    for (int n = 0; n < numPackages; ++n) {
        const QString group = QStringLiteral("Package%1/").arg(n);
        const QString filename = store.value(group + QStringLiteral("Filename"), QString()).toString();
        const QString title = store.value(group + QStringLiteral("Title"), QString()).toString();
        const bool own = store.value(group + QStringLiteral("OwnPackage"), false).toBool();
        if (!isPlainFileName(filename)) {
            qDebug().noquote() << "Settings: dropped a record whose file name is not a plain file name:" << filename;
            continue;
        }
        const QString key = recordKey(own, filename);
        m_recordsOnDisk.insert(key);
        Package *package = existing.take(key);
        if (package) {
            package->setTitle(title);
            package->Removed = false;
        } else {
            package = new Package(filename, title, own);
        }
        records.append(package);
    }
    // A record gone from the file was removed by another process; a dialog
    // may still hold it.
    m_dropped.append(existing.values());
    PackageList = records;

    NumFiles = store.value(QStringLiteral("InitalFile/NumFiles"), 0).toInt();
    AllExisitingFiles.remove(InitialOwner());
    // A root that was walked but held nothing stores no files; "Scanned" keeps
    // it from being walked again once packages have put files there.
    if (NumFiles <= 0) {
        NumFiles = store.value(QStringLiteral("InitalFile/Scanned"), false).toBool() ? kScannedMark : 0;
    } else {
        QMap<QString, bool> initial;
        const int stored = qMin(NumFiles, numberedGroups(groups, QStringLiteral("InitalFile")));
        for (int n = 0; n < stored; ++n) {
            const QString key = FileKey(store.value(QStringLiteral("InitalFile%1/Path").arg(n), QString()).toString());
            if (!key.isEmpty())
                initial.insert(key, true);
        }
        if (!initial.isEmpty())
            AllExisitingFiles[InitialOwner()] = initial;
        if (atStartUp)
            logInitialFiles("First", initial.size());
    }
    BackupLayers.clear();
    const int layers = qMin(store.value(QStringLiteral("BackupInfo/NumBackups"), 0).toInt(),
                            numberedGroups(groups, QStringLiteral("Backup")));
    for (int n = 0; n < layers; ++n) {
        const QString group = QStringLiteral("Backup%1/").arg(n);
        BackupLayer layer{FileKey(store.value(group + QStringLiteral("File")).toString()),
                          store.value(group + QStringLiteral("Owner")).toString(),
                          store.value(group + QStringLiteral("Copy")).toString()};
        // A copy is named below the backup folder and nowhere else.
        if (layer.fileKey.isEmpty() || !isPlainFileName(layer.owner) || layer.copy.isEmpty()
            || layer.copy.startsWith(QLatin1Char('/')) || layer.copy.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
            qDebug().noquote() << "Settings: dropped a backup record that names no file below Backups:" << layer.copy;
            continue;
        }
        BackupLayers.append(layer);
    }
    m_fileStamp = stamp;

    Check();
    refreshOwnership();
}

QString Settings::backupDirectory()
{
    return Common::resourceDirectory() + QStringLiteral("/Backups");
}

void Settings::Reload()
{
    readFile(false);
}

bool Settings::changedOnDisk() const
{
    return fileStamp(settingsFilePath()) != m_fileStamp;
}

Package *Settings::findPackage(const QString &fileName, bool ownPackage) const
{
    for (Package *package : PackageList) {
        if (!package->Removed && package->OwnPackage == ownPackage && QString::fromLatin1(package->Filename) == fileName)
            return package;
    }
    return nullptr;
}

QVector<PackageListing> Settings::listedPackages() const
{
    QVector<PackageListing> listed;
    for (const Package *package : PackageList) {
        if (!package->Removed)
            listed.append({QString::fromLatin1(package->Filename), QString::fromLatin1(package->Title), package->OwnPackage});
    }
    return listed;
}

namespace {

QStringList ownersIn(const QMap<QString, QMap<QString, bool>> &owned, const QString &file, QString *fileKey)
{
    const QString key = FileKey(file);
    if (fileKey)
        *fileKey = key;
    QStringList owners;
    for (auto owner = owned.cbegin(); owner != owned.cend(); ++owner) {
        if (owner.value().value(key, false))
            owners << owner.key();
    }
    return owners;
}

QString nameOfOwner(const QString &owner, const QString &title)
{
    if (owner == InitialOwner())
        return tr("the simulator's own files");
    return title.isEmpty() ? owner : QStringLiteral("%1 (%2)").arg(title, owner);
}

QStringList filesIn(const QMap<QString, QMap<QString, bool>> &owned, const QString &owner)
{
    QStringList keys;
    const auto files = owned.constFind(owner);
    if (files == owned.cend())
        return keys;
    for (auto file = files->cbegin(); file != files->cend(); ++file) {
        if (file.value())
            keys << file.key();
    }
    return keys;
}

} // namespace

QStringList Settings::ownersOf(const QString &file, QString *fileKey) const
{
    return ownersIn(AllExisitingFiles, file, fileKey);
}

QString Settings::ownerName(const QString &owner) const
{
    const Package *record = findPackage(owner, false);
    return nameOfOwner(owner, record ? QString::fromLatin1(record->Title) : QString());
}

QStringList Settings::filesOf(const QString &owner) const
{
    return filesIn(AllExisitingFiles, owner);
}

RegistrySnapshot Settings::snapshot() const
{
    RegistrySnapshot copy;
    copy.owned = AllExisitingFiles;
    for (const Package *package : PackageList) {
        if (!package->Removed && !package->OwnPackage && !copy.titles.contains(QString::fromLatin1(package->Filename)))
            copy.titles.insert(QString::fromLatin1(package->Filename), QString::fromLatin1(package->Title));
    }
    copy.layers = BackupLayers;
    return copy;
}

QStringList RegistrySnapshot::ownersOf(const QString &file, QString *fileKey) const
{
    return ownersIn(owned, file, fileKey);
}

QString RegistrySnapshot::ownerName(const QString &owner) const
{
    return nameOfOwner(owner, titles.value(owner));
}

QStringList RegistrySnapshot::filesOf(const QString &owner) const
{
    return filesIn(owned, owner);
}

OperationResult Settings::storePreferences(const std::optional<QString> &root, const std::optional<QString> &author,
                                           const ProgressFn &progress)
{
    setPreferences(root, author);
    return SaveSettings(progress);
}

void Settings::setPreferences(const std::optional<QString> &root, const std::optional<QString> &author)
{
    if (root)
        QuarveloDir = Common::throughLatin1(Common::folderPath(*root));
    if (author)
        Author = Common::throughLatin1(*author);
}

Settings::State Settings::state() const
{
    State state;
    state.root = QuarveloDir;
    state.author = Author;
    state.firstRun = FirstRun;
    state.numFiles = NumFiles;
    state.initial = AllExisitingFiles.value(InitialOwner());
    state.records = PackageList;
    for (Package *package : PackageList)
        state.titles.insert(package, QString::fromLatin1(package->Title));
    state.layers = BackupLayers;
    return state;
}

void Settings::restore(const State &state)
{
    QuarveloDir = state.root;
    Author = state.author;
    FirstRun = state.firstRun;
    NumFiles = state.numFiles;
    AllExisitingFiles.remove(InitialOwner());
    if (!state.initial.isEmpty())
        AllExisitingFiles.insert(InitialOwner(), state.initial);
    for (Package *package : std::as_const(PackageList)) {
        if (!state.records.contains(package))
            m_dropped.append(package);
    }
    for (Package *package : state.records) {
        m_dropped.removeOne(package);
        package->Removed = false;
        package->setTitle(state.titles.value(package));
    }
    PackageList = state.records;
    BackupLayers = state.layers;
    refreshOwnership();
}

void Settings::RecoverInterruptedChange()
{
    if (!QFileInfo::exists(ChangeJournal::path(Common::resourceDirectory())))
        return;
    QString error;
    if (lock(&error))
        unlock();
    else
        qDebug().noquote() << "An interrupted change could not be looked at:" << error;
}

bool Settings::lock(QString *error)
{
    if (m_lockDepth > 0) {
        ++m_lockDepth;
        return true;
    }
    if (!m_lock)
        m_lock = std::make_unique<RegistryLock>(Common::resourceDirectory());
    if (!m_lock->acquire(lockWaitNotice(), error))
        return false;
    m_lockDepth = 1;
    // A change that a crash interrupted is finished or undone before anything else.
    const QString resources = Common::resourceDirectory();
    if (QFileInfo::exists(ChangeJournal::path(resources))) {
        const QSettings stored(settingsFilePath(), QSettings::NativeFormat);
        if (ChangeJournal::recover(resources, stored.value(QStringLiteral("Journal/Committed")).toString()))
            Reload();
    }
    return true;
}

void Settings::unlock()
{
    if (m_lockDepth > 0 && --m_lockDepth == 0)
        m_lock->release();
}

OperationResult Settings::SaveSettings(const ProgressFn &progress)
{
    const OperationResult begun = beginSave();
    if (!begun.ok)
        return begun;
    const QString folder = folderToRecord();
    QMap<QString, bool> found;
    if (!folder.isEmpty() && !ScanInitialFiles(folder, folder, found, progress))
        return cancelSave();
    return finishSave(found);
}

OperationResult Settings::beginSave()
{
    QString error;
    if (!lock(&error))
        return OperationResult::failure(error);
    mergeWithDisk();
    return OperationResult();
}

QString Settings::folderToRecord() const
{
    // An empty root counts as missing and is never walked.
    return NumFiles != 0 ? QString() : QuarveloDir;
}

OperationResult Settings::finishSave(const QMap<QString, bool> &initialFiles)
{
    const QString folder = folderToRecord();
    if (!folder.isEmpty())
        recordFound(folder, initialFiles);
    const OperationResult saved = writeMerged();
    unlock();
    return saved;
}

OperationResult Settings::cancelSave()
{
    Check();
    unlock();
    OperationResult stopped;
    stopped.cancel();
    stopped.fail(tr("the reading of the simulator folder was cancelled"));
    return stopped;
}

OperationResult Settings::saveLocked()
{
    mergeWithDisk();
    return writeMerged();
}

void Settings::mergeWithDisk()
{
    // What this process changed since it last read the file.
    const QString root = QuarveloDir;
    const QString author = Author;
    m_firstRunBeforeSave = FirstRun;
    const int numFiles = NumFiles;
    const QMap<QString, bool> initial = AllExisitingFiles.value(InitialOwner());
    QList<Package *> added;
    QSet<QString> removed;
    QHash<QString, QString> titles;
    for (Package *package : std::as_const(PackageList)) {
        const QString key = recordKey(package);
        if (package->Removed)
            removed.insert(key);
        else if (!m_recordsOnDisk.contains(key))
            added.append(package);
        else
            titles.insert(key, QString::fromLatin1(package->Title));
    }

    if (changedOnDisk())
        readFile(false);

    QuarveloDir = root;
    Author = author;
    QList<Package *> merged;
    for (Package *package : std::as_const(PackageList)) {
        const QString key = recordKey(package);
        if (removed.contains(key) && !titles.contains(key)) {
            m_dropped.append(package);
            continue;
        }
        if (titles.contains(key))
            package->setTitle(titles.value(key));
        merged.append(package);
    }
    for (Package *package : std::as_const(added)) {
        if (merged.contains(package))
            continue;
        m_dropped.removeOne(package);
        bool present = false;
        for (Package *other : std::as_const(merged))
            present = present || recordKey(other) == recordKey(package);
        if (present)
            m_dropped.append(package);
        else
            merged.append(package);
    }
    PackageList = merged;
    if (NumFiles == 0 && numFiles != 0) {
        NumFiles = numFiles;
        if (!initial.isEmpty())
            AllExisitingFiles[InitialOwner()] = initial;
    }

    // An empty root stays empty: "/" would make the scan walk the whole disk.
    if (!QuarveloDir.isEmpty() && !QuarveloDir.endsWith(QLatin1Char('/')))
        QuarveloDir += QLatin1Char('/');
}

OperationResult Settings::writeMerged()
{
    FirstRun = false;
    const OperationResult written = writeSettingsFile(PackageList);
    if (!written.ok)
        FirstRun = m_firstRunBeforeSave; // nothing reached the disk
    Check();
    refreshOwnership();
    return written;
}

OperationResult Settings::writeSettingsFile(const QList<Package *> &records)
{
    const QString path = settingsFilePath();
    QSet<QString> written;
    auto fill = [&](QSettings &store) {
        store.setValue(QStringLiteral("QuarveloTrackPackager/QuarveloDir"), QuarveloDir);
        store.setValue(QStringLiteral("QuarveloTrackPackager/Author"), Author);
        store.setValue(QStringLiteral("QuarveloTrackPackager/FirstRun"), false);

        int count = 0;
        for (const Package *package : records) {
            if (package->Removed)
                continue;
            qDebug().noquote() << QString::fromLatin1(package->Filename);
            const QString group = QStringLiteral("Package%1/").arg(count);
            store.setValue(group + QStringLiteral("Filename"), QString::fromLatin1(package->Filename));
            store.setValue(group + QStringLiteral("Title"), QString::fromLatin1(package->Title));
            store.setValue(group + QStringLiteral("OwnPackage"), package->OwnPackage);
            written.insert(recordKey(package));
            ++count;
        }
        store.setValue(QStringLiteral("PackageInfo/NumPackages"), count);

        const QMap<QString, bool> initial = AllExisitingFiles.value(InitialOwner());
        int n = 0;
        for (auto it = initial.cbegin(); it != initial.cend(); ++it, ++n)
            store.setValue(QStringLiteral("InitalFile%1/Path").arg(n), it.key());
        logInitialFiles("Sec", initial.size());
        store.setValue(QStringLiteral("InitalFile/NumFiles"), int(initial.size()));
        if (NumFiles != 0)
            store.setValue(QStringLiteral("InitalFile/Scanned"), true);

        for (int k = 0; k < BackupLayers.size(); ++k) {
            const QString group = QStringLiteral("Backup%1/").arg(k);
            store.setValue(group + QStringLiteral("File"), BackupLayers.at(k).fileKey);
            store.setValue(group + QStringLiteral("Owner"), BackupLayers.at(k).owner);
            store.setValue(group + QStringLiteral("Copy"), BackupLayers.at(k).copy);
        }
        store.setValue(QStringLiteral("BackupInfo/NumBackups"), int(BackupLayers.size()));
        // Committing a journalled change is this very write.
        if (!m_committingJournal.isEmpty())
            store.setValue(QStringLiteral("Journal/Committed"), m_committingJournal);
        return true;
    };

    // Let go of the old file while it is replaced; reopen whatever is there after.
    SettingsFile.reset();
    QString error;
    const bool ok = WriteSettingsFileAtomically(path, fill, error);
    SettingsFile = std::make_unique<QSettings>(path, QSettings::NativeFormat);
    if (!ok)
        return OperationResult::failure(error);
    m_recordsOnDisk = written;
    m_fileStamp = fileStamp(path);
    return OperationResult();
}

bool Settings::RecordInitialFiles(const QString &root, const ProgressFn &progress)
{
    // An empty root counts as missing and is never walked.
    if (NumFiles != 0 || root.isEmpty())
        return true;
    QMap<QString, bool> found;
    if (!ScanInitialFiles(root, root, found, progress))
        return false;
    recordFound(root, found);
    return true;
}

void Settings::RecordInitialFiles(const QString &root, const QMap<QString, bool> &found)
{
    if (NumFiles == 0 && !root.isEmpty())
        recordFound(root, found);
}

void Settings::recordFound(const QString &root, const QMap<QString, bool> &found)
{
    if (!found.isEmpty()) {
        QMap<QString, bool> &initial = AllExisitingFiles[InitialOwner()];
        for (auto it = found.cbegin(); it != found.cend(); ++it)
            initial.insert(it.key(), true);
    }
    // A root that does not exist yet is walked again by a later save.
    if (QFileInfo(root).isDir())
        NumFiles = qMax(int(AllExisitingFiles.size()), kScannedMark);
}

void Settings::Check()
{
    RootDirMissing = QuarveloDir.isEmpty() || !QFileInfo(QuarveloDir).isDir();

    QSet<QString> seenInstalled;
    QSet<QString> seenOwn;
    QList<Package *> kept;
    for (Package *package : std::as_const(PackageList)) {
        if (package->Removed) {
            m_dropped.append(package);
            continue;
        }
        delete[] package->Path;
        package->Path = storePath(package->OwnPackage, package->Filename);

        QSet<QString> &seen = package->OwnPackage ? seenOwn : seenInstalled;
        const QString filename = QString::fromLatin1(package->Filename);
        if (seen.contains(filename) || !QFileInfo::exists(storedFile(package->OwnPackage, package->Filename))) {
            m_dropped.append(package);
            continue;
        }
        seen.insert(filename);
        kept.append(package);
    }
    PackageList = kept;
}

void Settings::refreshOwnership()
{
    const PackageReader &reader = packageReader();
    QSet<QString> installed;
    for (const Package *package : std::as_const(PackageList)) {
        if (package->OwnPackage || package->Removed)
            continue;
        const QString owner = QString::fromLatin1(package->Filename);
        installed.insert(owner);
        if (!reader)
            continue;
        const QString stored = storedFile(false, package->Filename);
        const QByteArray stamp = fileStamp(stored);
        if (m_ownerStamps.contains(owner) && m_ownerStamps.value(owner) == stamp && AllExisitingFiles.contains(owner))
            continue;
        AllExisitingFiles.insert(owner, reader(stored));
        m_ownerStamps.insert(owner, stamp);
    }
    // Packages that are no longer installed no longer own anything.
    for (auto it = m_ownerStamps.begin(); it != m_ownerStamps.end();) {
        if (installed.contains(it.key())) {
            ++it;
            continue;
        }
        AllExisitingFiles.remove(it.key());
        it = m_ownerStamps.erase(it);
    }
}

void Settings::SetExistingFilesFilesFromPath(const QString &directory)
{
    QMap<QString, bool> found;
    ScanInitialFiles(QuarveloDir, directory, found);
    if (found.isEmpty())
        return;
    QMap<QString, bool> &initial = AllExisitingFiles[InitialOwner()];
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        initial.insert(it.key(), true);
}

char *Common::GetQuarveloPath()
{
    return ToChar(ApplicationSettings ? ApplicationSettings->QuarveloDir : QString());
}

QString Common::simulatorRoot()
{
    return throughLatin1(ApplicationSettings ? ApplicationSettings->QuarveloDir : QString());
}
