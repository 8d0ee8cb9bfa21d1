// An uninstall is journalled like an install: every file it deletes or
// restores is first renamed aside, and only the registry transaction that
// removes the package's records makes that final. Until then everything can
// be put back, after a failure or a cancel here or, through the journal,
// after a crash.
//
// What happens to each file follows from the rules of its stack
// (layerstack.h), decided once for the preview and again under the lock,
// from the records and the files as they are then. Several packages leave
// each stack newest first, as separate uninstalls would, and each file is
// acted on once with the outcome of the last step that acts on it.

#include "packageuninstaller.h"

#include "archive.h"
#include "changejournal.h"
#include "common.h"
#include "contenthash.h"
#include "filekey.h"
#include "layerstack.h"
#include "packagedescription.h"
#include "packagestore.h"
#include "settingstransaction.h"
#include "removalactions.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>

using QvPack::Archive;
using QvPack::FileInformation;

namespace {

bool existsOrIsLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}


// The package whose content stays once the records left: the top content
// layer after (the one a need was handed to, the one below with the same
// bytes, or the one on top all along); 0 when that is the user's.
qint64 packageThatKeepsIt(const Registry::Stack &after)
{
    for (auto record = after.crbegin(); record != after.crend(); ++record) {
        if (record->isContent())
            return record->package;
    }
    return 0;
}

// The last step that acts on the file, which decides what it ends as.
const Registry::Removal *lastActing(const Registry::BatchRemoval &batch)
{
    for (auto step = batch.steps.crbegin(); step != batch.steps.crend(); ++step) {
        if (step->outcome == Registry::Outcome::Deleted || step->outcome == Registry::Outcome::Restored)
            return &*step;
    }
    return nullptr;
}

bool anyStep(const Registry::BatchRemoval &batch, Registry::Outcome outcome)
{
    return std::any_of(batch.steps.cbegin(), batch.steps.cend(),
                       [outcome](const Registry::Removal &step) { return step.outcome == outcome; });
}

// Newest first: the order the records of several packages leave their stacks.
QVector<Package *> newestFirst(QVector<Package *> packages)
{
    std::stable_sort(packages.begin(), packages.end(), [](const Package *a, const Package *b) {
        return a->At != b->At ? a->At > b->At : a->Id > b->Id;
    });
    return packages;
}

std::unique_ptr<Archive> entryTableOf(const QString &storedPath, const QString &root)
{
    auto archive = std::make_unique<Archive>(storedPath);
    archive->setRootPath(root);
    archive->setSkipContents(true);
    return archive;
}

} // namespace

PackageUninstaller::PackageUninstaller(Settings *settings, Package *package, const QString &root)
    : PackageUninstaller(settings, QVector<Package *>{ package }, root)
{
}

PackageUninstaller::PackageUninstaller(Settings *settings, const QVector<Package *> &packages, const QString &root)
    : m_settings(settings)
    , m_package(newestFirst(packages).value(0))
    , m_packages(newestFirst(packages))
    , m_root(m_package->RootPath.isEmpty() ? (root.isEmpty() ? settings->QuarveloDir : root) : m_package->RootPath)
    , m_requestedRoot(root)
    , m_fileName(m_package->Filename)
    , m_own(m_package->OwnPackage)
{
    for (const Package *package : std::as_const(m_packages)) {
        m_packageIds << package->Id;
        m_packageAts << package->At;
        m_packageHashes << package->StoredHash;
    }
    m_storedPath = PackageStore::storedPath(m_fileName, m_own);
    m_archive = entryTableOf(m_storedPath, m_root.path());
    for (int i = 1; i < m_packages.size(); ++i)
        m_otherArchives.push_back(entryTableOf(
            PackageStore::storedPath(m_packages.at(i)->Filename, m_own), m_root.path()));
}

PackageUninstaller::~PackageUninstaller() = default;

QvPack::PackageDescription PackageUninstaller::description() const
{
    return QvPack::describeFile(*m_archive);
}

QString PackageUninstaller::storedPath() const
{
    return m_storedPath;
}

QString PackageUninstaller::packageFileName() const
{
    return m_fileName;
}

void PackageUninstaller::open()
{
    if (!storedCopyMissing())
        m_archive->open();
    for (size_t i = 0; i < m_otherArchives.size(); ++i) {
        const Package *other = m_packages.at(int(i) + 1);
        if (QFileInfo(PackageStore::storedPath(other->Filename, m_own)).isFile())
            m_otherArchives.at(i)->open();
    }
}

bool PackageUninstaller::storedCopyMissing() const
{
    return !QFileInfo(storedPath()).isFile();
}

QString PackageUninstaller::validatedKeyPath(const QString &key, QString *reason, const QString &spelled) const
{
    const int split = key.lastIndexOf(QLatin1Char('\\')) + 1;
    const QString lowered = m_root.validatedEntryPath(Common::latin1Bytes(key.left(split)), Common::latin1Bytes(key.mid(split)), reason);
    if (lowered.isEmpty())
        return {};
    // The key is lower-cased; find the names the folders really use, and
    // name what is not there as the package spells it.
    const auto partsOf = [](const QString &file) {
        const int at = file.lastIndexOf(QLatin1Char('\\')) + 1;
        return QvPack::SimulatorRoot::relativePathOf(Common::latin1Bytes(file.left(at)), Common::latin1Bytes(file.mid(at)))
            .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    };
    const QStringList parts = partsOf(key);
    QStringList spelledParts = !spelled.isEmpty() && fileKey(spelled) == key ? partsOf(spelled) : parts;
    if (spelledParts.size() != parts.size())
        spelledParts = parts;
    QString path = m_root.path();
    path.chop(1);
    for (int i = 0; i < parts.size(); ++i) {
        const QString actual = nameInFolder(path, parts.at(i));
        path += QLatin1Char('/') + (actual.isEmpty() ? spelledParts.at(i) : actual);
    }
    const bool inside = existsOrIsLink(path) ? m_root.containsCanonical(QFileInfo(path).canonicalFilePath())
                                             : m_root.leadsInside(path);
    if (!inside) {
        *reason = QObject::tr("It lies outside the simulator folder.");
        return {};
    }
    return path;
}

QString PackageUninstaller::nameOf(qint64 package) const
{
    const QString fileName = m_packageNames.value(package);
    const QString title = m_packageTitles.value(package);
    return title.isEmpty() ? fileName : QStringLiteral("%1 (%2)").arg(title, fileName);
}

void PackageUninstaller::readRegistry()
{
    m_records.clear();
    m_stacks.clear();
    Registry::RegistryDatabase *db = m_settings->database();
    if (!db || m_own)
        return;
    QSet<QString> keys;
    for (const qint64 id : std::as_const(m_packageIds)) {
        // A file several of them have records of is one row.
        for (const Registry::KeyedRecord &file : db->recordsOf(id)) {
            if (!keys.contains(file.key)) {
                keys.insert(file.key);
                m_records << file;
            }
        }
    }
    QSet<qint64> packages;
    for (const Registry::KeyedRecord &file : std::as_const(m_records)) {
        const Registry::Stack stack = db->stack(file.root, file.key);
        for (const Registry::FileRecord &record : stack)
            packages.insert(record.package);
        m_stacks.insert(file.key, stack);
    }
    for (const qint64 id : std::as_const(packages)) {
        if (const auto package = db->packageById(id)) {
            m_packageNames.insert(id, package->fileName);
            m_packageTitles.insert(id, package->title);
        }
    }
}

bool PackageUninstaller::findRows(const ProgressFn &progress)
{
    readRegistry();
    return compareRows(progress);
}

bool PackageUninstaller::compareRows(const ProgressFn &progress)
{
    m_rows.clear();
    // The entries' names as stored and their order, where the stored copy
    // tells them; files it does not list come after, by key.
    QHash<QString, QString> names;
    QHash<QString, int> order;
    QVector<Archive *> archives{ m_archive.get() };
    for (const std::unique_ptr<Archive> &other : m_otherArchives)
        archives << other.get();
    for (Archive *archive : std::as_const(archives)) {
        for (int i = 0; i < archive->count(); ++i) {
            const FileInformation *entry = archive->entryAt(i);
            const QString key = entry->fileKey();
            if (!order.contains(key)) {
                names.insert(key, entry->entryName());
                order.insert(key, order.size());
            }
        }
    }
    QVector<Registry::KeyedRecord> records = m_records;
    std::sort(records.begin(), records.end(), [&order](const Registry::KeyedRecord &a, const Registry::KeyedRecord &b) {
        const int first = order.value(a.key, INT_MAX), second = order.value(b.key, INT_MAX);
        return first != second ? first < second : a.key < b.key;
    });
    for (int i = 0; i < records.size(); ++i) {
        if (!reportProgress(progress, i, records.size())) {
            m_rows.clear();
            return false;
        }
        const Registry::KeyedRecord &file = records.at(i);
        Row row;
        row.key = file.key;
        row.text = names.value(file.key, file.key);
        const QString path = validatedKeyPath(file.key, &row.reason, row.text);
        if (path.isEmpty()) {
            row.state = RowState::Unsafe;
            m_rows.append(row);
            continue;
        }
        const Registry::FileState state = Registry::fileStateOf(path);
        row.fileExists = state.exists;
        row.fileHash = state.hash;
        const Registry::Stack &stack = m_stacks.value(file.key);
        const bool wroteIt = std::any_of(stack.cbegin(), stack.cend(), [this](const Registry::FileRecord &record) {
            return isOurs(record.package) && record.isContent();
        });
        const bool listsIt = std::any_of(stack.cbegin(), stack.cend(), [this](const Registry::FileRecord &record) {
            return isOurs(record.package) && record.kind == Registry::Kind::Listed;
        });
        const Registry::BatchRemoval removal = removeOurs(stack, state);
        const Registry::Removal *acting = lastActing(removal);
        if (!wroteIt) {
            row.state = RowState::LeftAsItWas;
            row.reason = listsIt ? QObject::tr("The package lists this file without having written it.")
                                 : QObject::tr("The install left this file as it was.");
        } else if (acting && acting->outcome == Registry::Outcome::Deleted) {
            row.state = state.exists ? RowState::Removable : RowState::Absent;
        } else if (acting) {
            row.state = RowState::Restore;
        } else if (anyStep(removal, Registry::Outcome::KeptChanged)) {
            row.state = RowState::Changed;
        } else {
            row.state = RowState::Shared;
            const qint64 keeper = packageThatKeepsIt(removal.stack);
            if (keeper) {
                row.otherOwners << m_packageNames.value(keeper);
                row.otherOwnerNames << nameOf(keeper);
            }
        }
        row.defaultTick = row.state == RowState::Removable || row.state == RowState::Restore;
        m_rows.append(row);
    }
    reportProgress(progress, records.size(), records.size());
    return true;
}

Registry::BatchRemoval PackageUninstaller::removeOurs(const Registry::Stack &stack,
                                                      const Registry::FileState &file) const
{
    return Registry::removeRecords(stack, m_packageIds, file);
}

QVector<bool> PackageUninstaller::defaultTicks() const
{
    QVector<bool> ticks;
    for (const Row &row : m_rows)
        ticks.append(row.defaultTick);
    return ticks;
}

void PackageUninstaller::Result::failRegistry(const QString &reason)
{
    fail(reason);
    registryUnchanged = true;
}

QVector<Problem> PackageUninstaller::Result::notDeleted() const
{
    return registryUnchanged ? problems.mid(0, problems.size() - 1) : problems;
}

QString PackageUninstaller::Result::registryProblem() const
{
    return registryUnchanged ? problems.last().reason : QString();
}

struct PackageUninstaller::Pending
{
    explicit Pending(Settings *settings)
        : change(settings)
    {
    }

    SettingsTransaction change;
    QVector<bool> ticks;
    Result result;
    qint64 root = 0;
    QHash<QString, Registry::Stack> stacks;   // as read under the lock
    QHash<QString, Registry::Stack> after;    // as the uninstall leaves them
    QStringList folders;                       // the folders the install made
    QSet<QString> foldersOfOthers;             // of those, the ones another package made too
    QHash<QString, qint64> foldersHanded;      // and those another package has files in: its to remove
    std::unique_ptr<ChangeJournal> journal;    // written: files may have been set aside
    QVector<RemovalAction> actions;
    bool removed = false;                      // every file dealt with, the stored copy aside
};

PackageUninstaller::Result PackageUninstaller::uninstall(const QVector<bool> &ticks,
                                                         const ProgressFn &progress)
{
    const Result begun = beginUninstall(ticks);
    if (!begun.ok)
        return begun;
    removeTicked(progress);
    return recordUninstall();
}

PackageUninstaller::Result PackageUninstaller::beginUninstall(const QVector<bool> &ticks)
{
    Result result;
    for (const Package *package : std::as_const(m_packages)) {
        const QString name = package->Filename;
        if (!m_requestedRoot.isEmpty() && !package->RootPath.isEmpty()
            && Common::absoluteCleanPath(m_requestedRoot) != Common::absoluteCleanPath(package->RootPath)) {
            result.failRegistry(QObject::tr("%1 was installed into %2; it is uninstalled from there.")
                                    .arg(name, QDir::toNativeSeparators(package->RootPath)));
            return result;
        }
        if (package->Root != m_package->Root) {
            result.failRegistry(QObject::tr("%1 and %2 were installed into different simulator folders (%3 and %4); "
                                            "uninstall the packages of each folder separately.")
                                    .arg(m_fileName, name, QDir::toNativeSeparators(m_package->RootPath),
                                         QDir::toNativeSeparators(package->RootPath)));
            return result;
        }
    }
    auto pending = std::make_unique<Pending>(m_settings);
    const OperationResult begun = pending->change.begin();
    if (!begun.ok) {
        result.failRegistry(begun.text());
        return result;
    }
    // The registry was read again: a record may be gone or replaced.
    for (int i = 0; i < m_packages.size(); ++i) {
        const QString name = m_packages.at(i)->Filename;
        const Package *record = m_settings->findPackage(name, m_own);
        if (!record || record->Id != m_packageIds.at(i) || record->At != m_packageAts.at(i)
            || record->StoredHash != m_packageHashes.at(i)) {
            result.failRegistry(record ? QObject::tr("%1 was installed again since its details were read; open them again.")
                                             .arg(name)
                                       : QObject::tr("%1 is no longer registered.").arg(name));
            return result;
        }
    }
    Registry::RegistryDatabase &db = *m_settings->database();
    pending->root = m_package->Root;
    QSet<QString> folders;
    for (const qint64 id : std::as_const(m_packageIds)) {
        for (const Registry::KeyedRecord &file : db.recordsOf(id)) {
            if (!pending->stacks.contains(file.key))
                pending->stacks.insert(file.key, db.stack(file.root, file.key));
        }
        for (const QString &folder : db.foldersOf(id)) {
            if (!folders.contains(folder)) {
                folders.insert(folder);
                pending->folders << folder;
            }
        }
    }
    for (const QString &folder : std::as_const(pending->folders)) {
        if (db.folderMadeByOther(pending->root, folder, m_packageIds))
            pending->foldersOfOthers.insert(folder);
        else if (const qint64 heir = db.packageBelow(pending->root, folder, m_packageIds))
            pending->foldersHanded.insert(folder, heir);
    }
    pending->ticks = ticks;
    m_pending = std::move(pending);
    return result;
}

Registry::Stack PackageUninstaller::leftToUser(const Registry::Stack &stack) const
{
    Registry::Stack kept;
    for (Registry::FileRecord r : stack) {
        if (isOurs(r.package)) {
            if (!r.isContent())
                continue;
            r.package = 0;
            r.kind = Registry::Kind::User;
        }
        kept.append(r);
    }
    return kept;
}

void PackageUninstaller::planRemovalOf(const QString &key, const Registry::Stack &stack, int index,
                                       const QString &backups, ChangeJournal *journal)
{
    Pending &pending = *m_pending;
    Result &result = pending.result;
    const Row *row = index >= 0 ? &m_rows.at(index) : nullptr;
    const bool ticked = row && index < pending.ticks.size() ? pending.ticks.at(index) : (row && row->defaultTick);
    const QString text = row ? row->text : key;
    QString reason;
    const QString path = validatedKeyPath(key, &reason, text);
    if (path.isEmpty()) {
        if (ticked || !row) {
            // Never touched: the record stays, and so does the package.
            result.fail(text, reason);
            return;
        }
        // Not ticked (it cannot be): the file is left alone and is the
        // user's from now on, so the package can still go.
        result.keptChanged << Problem{ text, reason };
        pending.after.insert(key, leftToUser(stack));
        return;
    }
    const Registry::FileState now = Registry::fileStateOf(path);
    Registry::BatchRemoval removal = removeOurs(stack, now);
    // The content layer of ours on top, whose bytes the preview compared.
    const Registry::FileRecord *top = nullptr;
    for (const Registry::FileRecord &r : stack) {
        if (r.isContent())
            top = isOurs(r.package) ? &r : nullptr;
    }
    if (lastActing(removal) && !ticked && row && row->defaultTick) {
        // Unticked: the file stays, and is the user's from now on.
        removal = Registry::BatchRemoval();
        removal.stack = leftToUser(stack);
        result.keptChanged << Problem{ text, QObject::tr("kept, as it was not ticked") };
    } else if (anyStep(removal, Registry::Outcome::KeptChanged) && ticked && top && row
               && row->fileExists == now.exists && row->fileHash == now.hash) {
        // Ticked against the preview, and still what the preview saw: it goes.
        removal = removeOurs(stack, Registry::FileState::holding(top->hash));
    } else if (anyStep(removal, Registry::Outcome::KeptChanged)) {
        result.keptChanged << Problem{ text, QObject::tr("kept, since it changed after the install") };
    } else if (anyStep(removal, Registry::Outcome::HandedOver) && row && row->state != RowState::Shared) {
        result.keptShared << Problem{ text, QObject::tr("now also needed by %1").arg(nameOf(packageThatKeepsIt(removal.stack))) };
    }
    const Registry::Removal *acting = lastActing(removal);
    const bool deletes = acting && acting->outcome == Registry::Outcome::Deleted;
    const bool restores = acting && acting->outcome == Registry::Outcome::Restored;
    if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() && (deletes || restores)) {
        result.fail(path, QObject::tr("A folder stands where the file was."));
        return;
    }
    if (deletes && existsOrIsLink(path))
        pending.actions.append({ text, path, QString(), QFileInfo(path).size() });
    if (restores) {
        const QString from = backups + removal.restoreFrom;
        if (!QFileInfo(from).isFile() || QFileInfo(from).isSymLink()) {
            result.fail(path, QObject::tr("The copy of the earlier file, %1, is missing.").arg(QDir::toNativeSeparators(from)));
            return;
        }
        pending.actions.append({ text, path, from, QFileInfo(from).size() });
        journal->addFinishRemove(from);
    }
    for (const QString &copy : std::as_const(removal.unusedCopies))
        journal->addFinishRemove(backups + copy);
    pending.after.insert(key, removal.stack);
}

QStringList PackageUninstaller::declareFinish(ChangeJournal *journal) const
{
    // The folders the install made go once the change is committed, deepest
    // first, when they are empty by then; those another package made too stay.
    QStringList deepestFirst = m_pending->folders;
    std::sort(deepestFirst.begin(), deepestFirst.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : std::as_const(deepestFirst)) {
        if (!m_pending->foldersOfOthers.contains(folder) && !m_pending->foldersHanded.contains(folder)) {
            const QString path = folderPathOf(m_root, folder);
            if (!path.isEmpty())
                journal->addFinishRemoveFolder(path);
        }
    }
    QStringList storedCopies;
    for (const Package *package : std::as_const(m_packages)) {
        const QString stored = PackageStore::storedPath(package->Filename, m_own);
        const QString storedAside = ChangeJournal::asideOf(stored, QStringLiteral("removed"), journal->id());
        journal->addUndoRename(storedAside, stored);
        journal->addFinishRemove(storedAside);
        storedCopies << stored;
    }
    return storedCopies;
}

bool PackageUninstaller::setStoredCopiesAside(const QStringList &storedCopies)
{
    Pending &pending = *m_pending;
    for (const QString &stored : storedCopies) {
        ChangeJournal::crashPoint("op");
        const QString storedAside = ChangeJournal::asideOf(stored, QStringLiteral("removed"), pending.journal->id());
        QString storedName;
        QString error;
        const DiskArea::Folder store = pending.journal->folderOf(stored, &storedName, nullptr, &error);
        struct stat status;
        const int failed = !store.isValid() ? EINVAL
                           : store.status(storedName, &status) == 0 ? store.rename(storedName, QFileInfo(storedAside).fileName())
                                                                     : 0;
        if (failed != 0) {
            pending.journal->undo();
            pending.journal.reset();
            pending.result.restored.clear();
            pending.result.fail(stored, QObject::tr("The stored copy could not be removed: %1")
                                            .arg(store.isValid() ? systemErrorText(failed) : error));
            return false;
        }
    }
    return true;
}

void PackageUninstaller::removeTicked(const ProgressFn &progress)
{
    if (!m_pending)
        return;
    Pending &pending = *m_pending;
    Result &result = pending.result;
    auto journal = std::make_unique<ChangeJournal>(Common::resourceDirectory(), m_settings->database());
    journal->setRoot(m_root.path());
    const QString backups = Settings::backupDirectory() + QLatin1Char('/');
    QHash<QString, int> rowOfKey;
    for (int i = 0; i < m_rows.size(); ++i)
        rowOfKey.insert(m_rows.at(i).key, i);
    for (auto file = pending.stacks.cbegin(); file != pending.stacks.cend(); ++file)
        planRemovalOf(file.key(), file.value(), rowOfKey.value(file.key(), -1), backups, journal.get());
    if (!result.ok)
        return; // nothing was touched, so it can be repeated

    declareRemovals(journal.get(), pending.actions);
    const QStringList storedCopies = declareFinish(journal.get());
    QString error;
    if (!journal->write(&error)) {
        result.failRegistry(error);
        return;
    }
    pending.journal = std::move(journal);
    ChangeJournal::crashPoint("journal-written");

    const OperationResult acted = performRemovals(*pending.journal, pending.actions, &result.restored, progress);
    if (!acted.ok) {
        pending.journal->undo(); // everything back: the package stays installed and can be uninstalled again
        pending.journal.reset();
        result.restored.clear();
        result.add(acted);
        return;
    }
    // The stored copies are kept aside until the registry says the packages are gone.
    if (!setStoredCopiesAside(storedCopies))
        return;
    // The commit syncs again before it records the change; most of the
    // waiting for the disk happens here, off the settings' thread.
    ChangeJournal::syncFileSystemOf(m_root.path());
    pending.removed = true;
}

PackageUninstaller::Result PackageUninstaller::recordUninstall()
{
    if (!m_pending)
        return {};
    const std::unique_ptr<Pending> pending = std::move(m_pending);
    Result result = pending->result;
    if (!pending->removed) {
        if (pending->journal)
            pending->journal->undo();
        return result;
    }
    const qint64 root = pending->root;
    const QVector<qint64> packages = m_packageIds;
    const QHash<QString, Registry::Stack> after = pending->after;
    const QHash<QString, qint64> handed = pending->foldersHanded;
    pending->change.stage([root, packages, after, handed](Registry::RegistryDatabase &db) {
        OperationResult written;
        for (auto file = after.cbegin(); written.ok && file != after.cend(); ++file) {
            Registry::Stack stack = file.value();
            written = db.writeStack(root, file.key(), &stack);
        }
        // A folder the install made that another package still has files in
        // is that package's to remove once it empties.
        for (auto folder = handed.cbegin(); written.ok && folder != handed.cend(); ++folder)
            written = db.addFolders(folder.value(), root, { folder.key() });
        for (const qint64 package : packages) {
            if (written.ok)
                written = db.removePackage(package);
        }
        return written;
    });
    pending->change.setJournal(pending->journal.get());
    const OperationResult committed = pending->change.commit();
    if (!committed.ok) {
        result.restored.clear();
        result.failRegistry(committed.text());
        return result;
    }
    // The journal removed the folders that emptied; one that looks empty
    // but stays (hidden files in it, or no right to remove it) is said.
    QStringList deepestFirst = pending->folders;
    std::sort(deepestFirst.begin(), deepestFirst.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : std::as_const(deepestFirst)) {
        Problem problem;
        if (!pending->foldersOfOthers.contains(folder) && !pending->foldersHanded.contains(folder)
            && !emptiedFolderGone(m_root, folder, &problem))
            result.foldersKept << problem;
    }
    result.unregistered = true;
    return result;
}
