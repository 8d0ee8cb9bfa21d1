#include "packageinstaller.h"

#include "changejournal.h"
#include "chosenfiles.h"
#include "common.h"
#include "contenthash.h"
#include "contentwriters.h"
#include "filecopy.h"
#include "filekey.h"
#include "initialfilescan.h"
#include "layerstack.h"
#include "packagestore.h"
#include "registrytransaction.h"
#include "removalactions.h"
#include "settings.h"
#include "simulatorroot.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QvPack {

static QString tr(const char *text)
{
    return QCoreApplication::translate("PackageInstaller", text);
}

PackageInstaller::PackageInstaller(const QString &packagePath, const QString &rootPath, Purpose purpose)
    : m_packagePath(packagePath)
    , m_rootPath(rootPath)
    , m_purpose(purpose)
{
    m_archive = openPackageArchive(packagePath, rootPath,
                                   purpose == Purpose::Extract ? Inspection::Table : Inspection::Contents);
    m_description = describeFile(*m_archive); // the rows list the entries
    readRows();
}

PackageInstaller::~PackageInstaller()
{
    release();
}

// One file the install has a record of: its stack as the install leaves it.
struct PackageInstaller::FilePlan
{
    QString key;
    QString path; // absolute, below the root
    Registry::Stack stack;
};

namespace {

// Folders of path that do not exist yet, outermost first.
QStringList missingFolders(const QString &path)
{
    QStringList missing;
    for (QString folder = QFileInfo(path).path(); !QFileInfo::exists(folder); folder = QFileInfo(folder).path())
        missing.prepend(folder);
    return missing;
}

// Stands for the package's id in the plan until a new package is recorded.
constexpr qint64 kNewPackage = -1;


} // namespace

OperationResult PackageInstaller::begin(Settings *settings)
{
    const OperationResult locked = lock(settings);
    if (!locked.ok)
        return locked;
    QMap<QString, bool> found;
    const QString folder = folderToRecord(settings);
    if (!folder.isEmpty())
        scanInitialFiles(folder, folder, found);
    return begin(settings, found);
}

OperationResult PackageInstaller::begin(Settings *settings, const QMap<QString, bool> &initialFiles)
{
    const OperationResult locked = lock(settings);
    if (!locked.ok)
        return locked;
    Registry::RegistryDatabase &db = *settings->database();
    const QString rootPath = Common::absoluteCleanPath(m_rootPath);
    // Nothing is recorded of a folder that is not there, nor of no folder at
    // all (an empty root is never the current one).
    if (!QFileInfo(rootPath).isDir()) {
        release();
        return OperationResult::failure(rootPath.isEmpty()
                                            ? tr("No simulator folder is chosen.")
                                            : tr("The simulator folder %1 does not exist.")
                                                  .arg(QDir::toNativeSeparators(rootPath)));
    }
    if (const Package *installed = settings->findPackage(fileName(), false)) {
        if (Common::absoluteCleanPath(installed->RootPath) != rootPath) {
            release();
            return OperationResult::failure(tr("A package named %1 is installed into %2; uninstall it there first.")
                                                .arg(fileName(), QDir::toNativeSeparators(installed->RootPath)));
        }
    }
    // The first install into a folder records its own files, before it writes anything there.
    OperationResult recorded = db.begin();
    const std::optional<Registry::RootRecord> known = db.rootByPath(rootPath);
    m_root = known.value_or(Registry::RootRecord());
    if (recorded.ok && !known) {
        m_root.path = rootPath;
        struct stat info;
        if (::stat(QFile::encodeName(rootPath).constData(), &info) == 0) {
            m_root.device = qint64(info.st_dev);
            m_root.inode = qint64(info.st_ino);
        }
        recorded = db.addRoot(&m_root);
    }
    if (recorded.ok && !m_root.ownRecorded && QFileInfo(rootPath).isDir()) {
        recorded = db.addOwnFiles(m_root.id, initialFiles.keys());
        m_root.ownRecorded = true;
        if (recorded.ok)
            recorded = db.updateRoot(m_root);
    }
    if (recorded.ok) {
        ChangeJournal::crashPoint("op");
        recorded = db.commit(true);
    } else {
        db.rollback();
    }
    if (!recorded.ok) {
        release();
        return recorded;
    }
    m_earlier.reset();
    if (const Package *previous = settings->findPackage(fileName(), false))
        m_earlier = db.packageById(previous->Id);
    return OperationResult();
}

OperationResult PackageInstaller::lock(Settings *settings)
{
    if (!settings)
        return OperationResult::failure(tr("The settings are not loaded."));
    m_settings = settings;
    if (!m_change) {
        m_change = std::make_unique<RegistryTransaction>(settings);
        const OperationResult begun = m_change->begin();
        if (!begun.ok) {
            m_change.reset();
            return begun;
        }
    }
    return OperationResult();
}

QString PackageInstaller::folderToRecord(const Settings *settings) const
{
    if (!settings || !settings->database() || !QFileInfo(m_rootPath).isDir())
        return QString();
    const auto root = settings->database()->rootByPath(Common::absoluteCleanPath(m_rootPath));
    return root && root->ownRecorded ? QString() : m_rootPath;
}

bool PackageInstaller::isAlreadyInstalled(const Settings *settings, const QString &packagePath)
{
    return settings && settings->findPackage(QFileInfo(packagePath).fileName(), false);
}

bool PackageInstaller::isPackage() const
{
    return m_archive->isPackage();
}

QString PackageInstaller::openError() const
{
    return m_archive->openError();
}

QString PackageInstaller::refusal() const
{
    if (!m_archive->tableCutShort())
        return QString();
    return m_archive->openError() + QLatin1Char(' ')
         + (m_purpose == Purpose::Extract
                ? tr("Nothing is extracted, since nobody can know what is missing.")
                : tr("Nothing is installed from it, since nobody can know what is missing."));
}

QString PackageInstaller::fileNameProblem() const
{
    // The registry keeps file names in Latin-1; a name it cannot hold would be
    // recorded under another name and lost again by the registry check.
    const QString name = fileName();
    if (Common::fitsLatin1(name))
        return QString();
    return tr("The package file name %1 holds characters that cannot be recorded; "
              "rename the file and try again.").arg(name);
}

QString PackageInstaller::fileName() const
{
    return QFileInfo(m_packagePath).fileName();
}

int PackageInstaller::count() const
{
    return m_archive->count();
}

void PackageInstaller::readRows()
{
    m_rows.clear();
    m_rows.reserve(m_archive->count());
    // One root for all entries, so that each folder is looked at once; nor is
    // any file looked for in a folder that is not there.
    const SimulatorRoot root(m_archive->rootPath());
    QHash<QString, bool> folderExists;
    const auto exists = [&folderExists](const QString &path) {
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
        auto known = folderExists.find(folder);
        if (known == folderExists.end())
            known = folderExists.insert(folder, QFileInfo::exists(folder));
        return known.value() && QFileInfo::exists(path);
    };
    for (int i = 0; i < m_archive->count(); ++i) {
        const FileInformation *entry = m_archive->entryAt(i);
        InstallRow row;
        row.text = entry->entryName();
        row.state = entry->state;
        row.problem = entry->problem;
        if (entry->isWritable()) {
            QString reason;
            row.targetPath = root.validatedEntryPath(entry->directory, entry->fileName, &reason);
            if (row.targetPath.isEmpty()) {
                row.state = EntryState::Unsafe;
                row.problem = reason;
            }
        }
        row.tickable = !row.targetPath.isEmpty();
        if (!row.tickable && row.problem.isEmpty())
            row.problem = row.state == EntryState::NotIncluded
                ? tr("The package does not carry this file.")
                : tr("This file cannot be installed.");
        row.targetExists = row.tickable && exists(row.targetPath);
        m_rows.append(row);
    }
}

bool PackageInstaller::hasExistingTargets() const
{
    for (const InstallRow &row : m_rows)
        if (row.targetExists)
            return true;
    return false;
}

bool PackageInstaller::hasUntickableEntries() const
{
    for (const InstallRow &row : m_rows)
        if (!row.tickable)
            return true;
    return false;
}

QVector<bool> PackageInstaller::defaultTicks() const
{
    QVector<bool> ticks;
    for (const InstallRow &row : m_rows)
        ticks << (row.tickable && !row.targetExists);
    return ticks;
}

QVector<bool> PackageInstaller::allTicks() const
{
    QVector<bool> ticks;
    for (const InstallRow &row : m_rows)
        ticks << row.tickable;
    return ticks;
}

OperationResult PackageInstaller::chooseUnattended(const QStringList &only, bool keepExisting,
                                                  UnattendedChoice *choice) const
{
    QStringList names;
    for (const InstallRow &row : m_rows)
        names << row.text;
    OperationResult result = unknownEntries(only, names, tr("no such entry in the package"));
    const QSet<QString> named(only.cbegin(), only.cend());
    *choice = UnattendedChoice();
    for (const InstallRow &row : m_rows) {
        const bool isNamed = named.contains(row.text);
        const bool chosen = only.isEmpty() || isNamed;
        if (chosen && (row.state == EntryState::Damaged || row.state == EntryState::Unsafe))
            result.fail(row.text, row.problem);
        else if (isNamed && !row.tickable)
            result.fail(row.text, row.problem);
        const bool kept = chosen && row.tickable && row.targetExists && keepExisting;
        const bool tick = chosen && row.tickable && !kept;
        choice->ticks << tick;
        if (tick)
            choice->written << row.targetPath;
        if (kept)
            choice->kept << row.text;
    }
    return result;
}

void PackageInstaller::markTicked(const QVector<bool> &ticks)
{
    for (int i = 0; i < m_archive->count(); ++i) {
        FileInformation *entry = m_archive->entryAt(i);
        entry->extract = i < ticks.size() && ticks.at(i) && m_rows.at(i).tickable;
    }
}

OperationResult PackageInstaller::extract(const QVector<bool> &ticks, const ProgressFn &progress, Settings *settings)
{
    markTicked(ticks);
    const QString refused = refusal();
    if (!refused.isEmpty())
        return OperationResult::failure(refused);
    // Without a registry to write the plan into, the extract is still all or
    // nothing while it runs; only a kill may then leave it half done.
    const OperationResult room = FreeSpace::check(roomNeeded());
    if (!room.ok)
        return room;
    if (!settings || !settings->isUsable())
        return m_archive->extract(progress);

    RegistryTransaction change(settings);
    const OperationResult begun = change.begin();
    if (!begun.ok)
        return begun;
    ChangeJournal journal(Common::resourceDirectory(), settings->database());
    journal.setRoot(m_rootPath);
    journal.setUnregisteredRoot(true);
    journal.setPlacesLater(true);
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!m_archive->entryAt(i)->extract || m_rows.at(i).targetPath.isEmpty())
            continue;
        const QString target = m_rows.at(i).targetPath;
        const QFileInfo info(target);
        journal.addTarget(target, info.exists() || info.isSymLink(), QStringLiteral("qvkeep"));
        journal.addCreatedFolders(missingFolders(target));
    }
    QString error;
    if (!journal.write(&error))
        return OperationResult::failure(error);
    m_archive->setChangeId(journal.id());
    m_archive->setBeforePlacing([&journal](const Archive::FolderIds &folders, const Archive::Present &present,
                                          const QStringList &made, QString *reason) {
        journal.setCreatedFolders(made);
        return journal.recordFolders(folders, reason, present);
    });
    ExtractedFiles extracted;
    const OperationResult result = m_archive->extract(progress, &extracted);
    m_archive->setBeforePlacing({});
    if (!result.ok) {
        journal.undo();
        return result;
    }
    change.setJournal(&journal);
    const OperationResult committed = change.commit();
    if (!committed.ok)
        return committed; // the journal put everything back
    extracted.commit();
    return result;
}

OperationResult PackageInstaller::install(const QVector<bool> &ticks, Settings *settings,
                                          const ProgressFn &progress)
{
    if (!settings)
        return OperationResult::failure(tr("The settings are not loaded."));
    const OperationResult begun = begin(settings);
    if (!begun.ok)
        return begun;
    const OperationResult extracted = extractTicked(ticks, progress);
    if (!extracted.ok) {
        release();
        return extracted;
    }
    return record(settings);
}

OperationResult PackageInstaller::extractTicked(const QVector<bool> &ticks, const ProgressFn &progress)
{
    if (m_pending) {
        m_pending->rollback();
        m_pending.reset();
    }
    m_storedCopy.reset();
    markTicked(ticks);

    QString refused = refusal();
    if (refused.isEmpty())
        refused = fileNameProblem();
    if (!refused.isEmpty())
        return OperationResult::failure(refused);
    // A folder where a ticked entry goes cannot be replaced, nor kept as a
    // copy: said per entry before anything is planned.
    OperationResult blocked;
    for (int i = 0; i < m_rows.size(); ++i) {
        const QString &target = m_rows.at(i).targetPath;
        const QFileInfo info(target);
        if (m_archive->entryAt(i)->extract && info.isDir() && !info.isSymLink())
            blocked.fail(m_rows.at(i).text, tr("A folder is in the way of %1.").arg(target));
    }
    if (!blocked.ok)
        return blocked;
    m_journal = std::make_unique<ChangeJournal>(Common::resourceDirectory(), m_settings ? m_settings->database() : nullptr);
    QString error;
    if (!prepareJournal(&error)) {
        m_journal->undo();
        m_journal.reset();
        return OperationResult::failure(error);
    }
    ChangeJournal::crashPoint("journal-written");
    m_archive->setChangeId(m_journal->id());
    m_archive->setBeforePlacing([this](const Archive::FolderIds &folders, const Archive::Present &present,
                                       const QStringList &made, QString *reason) {
        m_journal->setCreatedFolders(made);
        return m_journal->recordFolders(folders, reason, present);
    });
    auto extracted = std::make_unique<ExtractedFiles>();
    const OperationResult result = m_archive->extract(progress, extracted.get());
    if (!result.ok) {
        // extract() has already undone its own work; the journal cleans up the backups.
        m_journal->undo();
        m_journal.reset();
        return result;
    }
    // Files only the earlier version had go, as its uninstall would take them.
    const OperationResult removed = performRemovals(*m_journal, m_removals, nullptr);
    if (!removed.ok) {
        extracted->rollback();
        m_journal->undo();
        m_journal.reset();
        return removed;
    }
    // The copy in the store is written here too: a large package takes a
    // while to copy, and this runs off the window's thread.
    auto storedCopy = std::make_unique<PackageStore::Placement>();
    const OperationResult placed = storedCopy->place(m_packagePath, false, *m_journal);
    if (!placed.ok) {
        extracted->rollback();
        m_journal->undo();
        m_journal.reset();
        return placed;
    }
    m_pending = std::move(extracted);
    m_storedCopy = std::move(storedCopy);
    // The commit syncs again before it records the install; most of the
    // waiting for the disk happens here, off the settings' thread.
    ChangeJournal::syncFileSystemOf(m_rootPath);
    return result;
}

void PackageInstaller::release()
{
    if (m_pending) {
        m_pending->rollback();
        m_pending.reset();
    }
    m_storedCopy.reset(); // puts the earlier copy back
    if (m_journal)
        m_journal->undo();
    m_journal.reset();
    m_change.reset();
}


// The content hash of an entry's bytes, read through its stream.
static QByteArray entryHash(const Archive &archive, int index, QString *error)
{
    const EntryContents contents = const_cast<Archive &>(archive).contents(index, error);
    if (contents.isEmpty())
        return QByteArray();
    Registry::ContentHasher hasher;
    if (!contents.stream([&](const char *bytes, qint64 count) {
            hasher.update(bytes, size_t(count));
            return true;
        }, error))
        return QByteArray();
    return hasher.digest();
}

bool PackageInstaller::planFiles(QString *error)
{
    const qint64 package = m_earlier ? m_earlier->id : kNewPackage;
    const qint64 position = m_settings->database()->nextPosition();
    const QString backupRoot = Settings::backupDirectory() + QLatin1Char('/') + m_journal->id();
    m_plan.clear();
    m_removals.clear();
    m_madeFolders.clear();
    QSet<QString> keys;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (!planEntry(i, package, position, &keys, error))
            return false;
    }
    planEarlierRemovals(package, &keys);
    m_journal->addUndoRemove(backupRoot);
    return true;
}

bool PackageInstaller::planEntry(int i, qint64 package, qint64 position, QSet<QString> *keys, QString *error)
{
    Registry::RegistryDatabase &db = *m_settings->database();
    const FileInformation *entry = m_archive->entryAt(i);
    QString target = m_rows.at(i).targetPath;
    if (target.isEmpty() && m_rows.at(i).state != EntryState::Unsafe) {
        // Listed without data, or damaged: the package still needs the file.
        QString reason;
        target = SimulatorRoot(m_rootPath).validatedEntryPath(entry->directory, entry->fileName, &reason);
    }
    if (target.isEmpty())
        return true; // never written, never recorded: its path is not safe
    const QString key = entry->fileKey();
    if (keys->contains(key))
        return true; // listed twice: the first entry decides
    keys->insert(key);
    const bool writes = entry->extract;
    const Registry::FileState file = Registry::fileStateOf(target);
    const Registry::Stack stack = db.stack(m_root.id, key);
    // Only a file that is there, or has records, needs the entry's bytes
    // compared now; a new file's hash is taken from what was written
    // (record()), which saves inflating the entry a second time.
    QByteArray hash;
    if (writes && (file.exists || !stack.isEmpty())) {
        hash = entryHash(*m_archive, i, error);
        if (hash.isEmpty())
            return false;
    }
    Registry::Replacement change;
    if (m_earlier) {
        change = Registry::replaceRecord(stack, package, package, position, true, writes, hash, entry->size, file);
    } else {
        const Registry::Addition added = Registry::addRecord(stack, package, position, writes, hash, entry->size, file);
        change.stack = added.stack;
        change.write = added.write;
        change.keepCopy = added.keepCopy;
    }
    const QString relative = SimulatorRoot::relativePathOf(entry->directory, entry->fileName);
    if (change.keepCopy) {
        for (Registry::FileRecord &record : change.stack) {
            if (record.package == package && record.before == Registry::Before::Backup && record.backup.isEmpty())
                record.backup = m_journal->id() + QLatin1Char('/') + relative;
        }
    }
    if (change.rewriteCopyOf >= 0) {
        Registry::FileRecord &upper = change.stack[change.rewriteCopyOf];
        if (!upper.backup.isEmpty())
            m_journal->addFinishRemove(Settings::backupDirectory() + QLatin1Char('/') + upper.backup);
        upper.backup = m_journal->id() + QStringLiteral("/below/") + relative;
    }
    if (writes)
        m_madeFolders += missingFolders(target);
    m_plan.append({ key, target, change.stack });
    return true;
}

void PackageInstaller::planEarlierRemovals(qint64 package, QSet<QString> *keys)
{
    // Files only the earlier version had go as an uninstall would take them,
    // and so do its folders once they are empty.
    m_earlierFolders.clear();
    if (!m_earlier)
        return;
    Registry::RegistryDatabase &db = *m_settings->database();
    for (const QString &folder : db.foldersOf(m_earlier->id)) {
        if (!db.folderMadeByOther(m_root.id, folder, m_earlier->id))
            m_earlierFolders << folder;
    }
    const SimulatorRoot root(m_rootPath);
    for (const Registry::KeyedRecord &old : db.recordsOf(m_earlier->id)) {
        if (keys->contains(old.key))
            continue;
        keys->insert(old.key);
        const int split = old.key.lastIndexOf(QLatin1Char('\\')) + 1;
        QString reason;
        const QString path = root.validatedEntryPath(Common::latin1Bytes(old.key.left(split)), Common::latin1Bytes(old.key.mid(split)), &reason);
        if (path.isEmpty())
            continue;
        const Registry::Removal removal = Registry::removeRecord(db.stack(m_root.id, old.key), package, Registry::fileStateOf(path));
        for (const QString &copy : removal.unusedCopies)
            m_journal->addFinishRemove(Settings::backupDirectory() + QLatin1Char('/') + copy);
        if (removal.outcome == Registry::Outcome::Deleted && QFileInfo::exists(path))
            m_removals.append({ old.key, path, QString(), QFileInfo(path).size() });
        if (removal.outcome == Registry::Outcome::Restored) {
            const QString from = Settings::backupDirectory() + QLatin1Char('/') + removal.restoreFrom;
            m_removals.append({ old.key, path, from, QFileInfo(from).size() });
            m_journal->addFinishRemove(from);
        }
        m_plan.append({ old.key, path, removal.stack });
    }
}

// --- Room on the disk -------------------------------------------------------
QVector<FreeSpace::Need> PackageInstaller::roomNeeded() const
{
    // Each ticked entry is written whole beside what it replaces, which stays
    // until the install is recorded; an entry listed twice is one file.
    FreeSpace::Need simulator { Common::absoluteCleanPath(m_rootPath), {}, 0 };
    QHash<QString, qint64> written;
    QHash<QString, qint64> sizeOfKey;
    for (int i = 0; i < m_rows.size(); ++i) {
        const FileInformation *entry = m_archive->entryAt(i);
        sizeOfKey.insert(entry->fileKey(), entry->size);
        if (entry->extract && !m_rows.at(i).targetPath.isEmpty())
            written.insert(m_rows.at(i).targetPath, entry->size);
    }
    simulator.fileSizes = written.values().toVector();
    simulator.newFolders = FreeSpace::missingFolders(simulator.folder, written.keys());
    if (m_purpose == Purpose::Extract || !m_journal)
        return { simulator };
    for (const RemovalAction &removal : m_removals) {
        if (!removal.restoreFrom.isEmpty())
            simulator.fileSizes << removal.bytes; // copied back beside the file
    }
    FreeSpace::Need backups { Settings::backupDirectory(), {}, 0 };
    QStringList copies;
    const QString prefix = m_journal->id() + QLatin1Char('/');
    for (const FilePlan &file : m_plan) {
        for (const Registry::FileRecord &record : file.stack) {
            if (record.before != Registry::Before::Backup || !record.backup.startsWith(prefix))
                continue;
            copies << backups.folder + QLatin1Char('/') + record.backup;
            backups.fileSizes << (record.backup.startsWith(prefix + QStringLiteral("below/"))
                                      ? sizeOfKey.value(file.key)
                                      : QFileInfo(file.path).size());
        }
    }
    const QString resources = Common::resourceDirectory();
    backups.newFolders = FreeSpace::missingFolders(resources, copies);
    const QString stored = PackageStore::storedPath(fileName(), false);
    const FreeSpace::Need store { PackageStore::directory(false), { QFileInfo(m_packagePath).size() },
                                  FreeSpace::missingFolders(resources, { stored }) };
    return { simulator, backups, store };
}
// --- end of room on the disk ------------------------------------------------

// Writes down what the install will touch before anything changes, then
// keeps a copy of every file it will replace in the backup folder.
bool PackageInstaller::prepareJournal(QString *error)
{
    ChangeJournal &journal = *m_journal;
    journal.setRoot(m_rootPath);
    journal.setPlacesLater(true);
    if (!planFiles(error))
        return false;
    // Room for everything below, before the journal or any copy is written.
    const OperationResult room = FreeSpace::check(roomNeeded());
    if (!room.ok)
        return fail(error, room.text());
    for (int i = 0; i < m_rows.size(); ++i) {
        const FileInformation *entry = m_archive->entryAt(i);
        if (!entry->extract)
            continue;
        const QString target = m_rows.at(i).targetPath;
        const QFileInfo info(target);
        journal.addTarget(target, info.exists() || info.isSymLink(), QStringLiteral("qvkeep"));
        journal.addCreatedFolders(missingFolders(target));
    }
    declareRemovals(&journal, m_removals);
    const QString stored = PackageStore::storedPath(fileName(), false);
    if (QFileInfo::exists(stored)) {
        journal.addUndoRename(PackageStore::Placement::previousCopy(stored, journal.id()), stored);
        journal.addFinishRemove(PackageStore::Placement::previousCopy(stored, journal.id()));
    } else {
        journal.addUndoRemove(stored);
    }
    journal.addUndoRemove(PackageStore::Placement::stagedCopy(stored, journal.id()));
    // The earlier version's folders that its files alone were in go once the
    // change is committed, deepest first, when they are empty by then.
    QStringList deepestFirst = m_earlierFolders;
    std::sort(deepestFirst.begin(), deepestFirst.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    const SimulatorRoot root(m_rootPath);
    for (const QString &folder : std::as_const(deepestFirst)) {
        const QString path = folderPathOf(root, folder);
        if (!path.isEmpty())
            journal.addFinishRemoveFolder(path);
    }
    if (!journal.write(error))
        return false;

    // The copies: of what a file holds before this install replaces it, and
    // of the new version's bytes where another package's layer sits on it.
    const QString prefix = journal.id() + QLatin1Char('/');
    QHash<QString, int> entryOfKey;
    for (int i = 0; i < m_archive->count(); ++i) {
        const FileInformation *entry = m_archive->entryAt(i);
        entryOfKey.insert(entry->fileKey(), i);
    }
    for (const FilePlan &file : std::as_const(m_plan)) {
        for (const Registry::FileRecord &record : file.stack) {
            if (record.before != Registry::Before::Backup || !record.backup.startsWith(prefix))
                continue;
            const QString copy = Settings::backupDirectory() + QLatin1Char('/') + record.backup;
            ChangeJournal::crashPoint("op");
            const QString failure = keepCopy(file, record.backup.startsWith(prefix + QStringLiteral("below/"))
                                                       ? entryOfKey.value(file.key, -1) : -1, copy);
            if (!failure.isEmpty()) {
                *error = tr("A copy of %1 could not be kept in %2: %3")
                             .arg(file.path, QDir::toNativeSeparators(Settings::backupDirectory()), failure);
                return false;
            }
        }
    }
    return true;
}

// Writes the copy of what the file holds now (entry < 0) or of the entry's
// bytes, through the journal's folder handles; the reason when it cannot.
QString PackageInstaller::keepCopy(const FilePlan &file, int entry, const QString &copy)
{
    QString name, error;
    const DiskArea::Folder folder = m_journal->folderOf(copy, &name, nullptr, &error);
    QStringList made;
    const DiskArea::Folder backups = folder.isValid() ? folder : m_journal->folderOf(copy, &name, &made, &error);
    if (!backups.isValid())
        return error;
    int fd = -1;
    if (const int failed = backups.createFile(name, &fd))
        return systemErrorText(failed);
    bool kept = false;
    if (entry >= 0) {
        const EntryContents contents = m_archive->contents(entry, &error);
        kept = !contents.isEmpty() && contents.stream([&](const char *bytes, qint64 count) {
            const int failed = writeFully(fd, bytes, count);
            if (failed != 0)
                error = systemErrorText(failed);
            return failed == 0;
        }, &error);
    } else {
        const SimulatorRoot root(m_rootPath);
        const SimulatorRoot::ReadableFile source = root.openForReading(root.relativeOf(file.path), true);
        if (source.found != SimulatorRoot::ReadableFile::Found::File) {
            error = source.found == SimulatorRoot::ReadableFile::Found::Unreadable ? systemErrorText(source.error)
                    : source.found == SimulatorRoot::ReadableFile::Found::Outside
                        ? tr("Its folder leads outside the simulator folder.")
                        : tr("It is no longer there.");
        } else {
            const int failed = copyFileContents(source.handle, fd);
            kept = failed == 0;
            if (!kept)
                error = systemErrorText(failed);
            ::close(source.handle);
        }
    }
    if (kept && entry >= 0 && ::fsync(fd) != 0) {
        error = systemErrorText(errno);
        kept = false;
    }
    ::close(fd);
    return kept ? QString() : error;
}


// What each file holds now, for the records of what this install wrote.
void PackageInstaller::noteWrittenFiles()
{
    for (FilePlan &file : m_plan) {
        for (Registry::FileRecord &record : file.stack) {
            if (record.package != (m_earlier ? m_earlier->id : kNewPackage) || record.kind != Registry::Kind::Wrote)
                continue;
            struct stat info;
            const QByteArray path = QFile::encodeName(file.path);
            if (record.hash.isEmpty()) {
                QString error;
                record.hash = Registry::contentHashOfFile(AT_FDCWD, path.constData(), &error);
            }
            if (::lstat(path.constData(), &info) == 0) {
                record.inode = qint64(info.st_ino);
#ifdef Q_OS_MACOS
                record.mtimeNs = qint64(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
#else
                record.mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
            }
        }
    }
}

void PackageInstaller::stageRecords()
{
    Registry::PackageRecord package = m_earlier.value_or(Registry::PackageRecord());
    package.fileName = fileName();
    package.own = false;
    package.root = m_root.id;
    package.title = m_description.title;
    package.author = m_description.author;
    package.comment = m_description.comment;
    package.at = QDateTime::currentSecsSinceEpoch();
    const QFileInfo stored(PackageStore::storedPath(fileName(), false));
    package.storedSize = stored.size();
    QString hashError;
    package.storedHash = Registry::contentHashOfFile(AT_FDCWD, QFile::encodeName(m_packagePath).constData(), &hashError);
    const qint64 rootId = m_root.id;
    const QString rootPath = Common::absoluteCleanPath(m_rootPath);
    QStringList folders;
    for (const QString &folder : std::as_const(m_madeFolders))
        folders << fileKey(folder.mid(rootPath.size() + 1));
    QVector<FilePlan> plan = m_plan;
    m_change->stage([package, plan, rootId, folders](Registry::RegistryDatabase &db) mutable {
        ChangeJournal::crashPoint("op");
        OperationResult written = package.id ? db.updatePackage(package) : db.addPackage(&package);
        for (FilePlan &file : plan) {
            if (!written.ok)
                break;
            for (Registry::FileRecord &record : file.stack) {
                if (record.package == kNewPackage)
                    record.package = package.id;
            }
            written = db.writeStack(rootId, file.key, &file.stack);
        }
        if (written.ok)
            written = db.addFolders(package.id, rootId, folders);
        return written;
    });
}

OperationResult PackageInstaller::record(Settings *settings)
{
    if (!m_pending)
        return OperationResult::failure(tr("Nothing was extracted."));
    // The extraction is rolled back before the journal puts the rest back.
    auto undo = [&](const OperationResult &failed) {
        release();
        return failed;
    };
    if (!settings || !m_change)
        return undo(OperationResult::failure(tr("The install was not begun.")));

    noteWrittenFiles();
    stageRecords();

    const std::unique_ptr<PackageStore::Placement> copy = std::move(m_storedCopy);
    m_change->setJournal(m_journal.get());
    ChangeJournal::crashPoint("before-commit");
    const OperationResult committed = m_change->commit();
    if (!committed.ok) {
        // The failed commit has undone the journal: files and store are as before.
        copy->forget();
        m_pending.reset();
        m_journal.reset();
        m_change.reset();
        return OperationResult::failure(tr("The registry could not be changed: %1").arg(committed.text()));
    }
    copy->keep();
    m_change.reset();
    m_journal.reset();
    m_pending->commit();
    m_pending.reset();
    // The journal removed the earlier version's folders that emptied; one
    // that looks empty but stays is said, and the install stands.
    OperationResult installed;
    const SimulatorRoot root(m_rootPath);
    for (const QString &folder : std::as_const(m_earlierFolders)) {
        Problem problem;
        if (!emptiedFolderGone(root, folder, &problem))
            installed.note(problem.subject, problem.reason);
    }
    return installed;
}

} // namespace QvPack
