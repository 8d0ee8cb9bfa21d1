// An uninstall is journalled like an install: every file it deletes or
// restores is first renamed aside, and only the registry transaction that
// removes the package's records makes that final. Until then everything can
// be put back, after a failure or a cancel here or, through the journal,
// after a crash.
//
// What happens to each file follows from the rules of its stack
// (layerstack.h), decided once for the preview and again under the lock,
// from the records and the files as they are then.

#include "packageuninstaller.h"

#include "archive.h"
#include "changejournal.h"
#include "common.h"
#include "contenthash.h"
#include "filekey.h"
#include "layerstack.h"
#include "packagedescription.h"
#include "packagestore.h"
#include "registrytransaction.h"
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


const Registry::FileRecord *recordOf(const Registry::Stack &stack, qint64 package)
{
    for (const Registry::FileRecord &record : stack) {
        if (record.package == package)
            return &record;
    }
    return nullptr;
}

// The package whose content stays when package's record leaves: the one it
// is handed to, the one below with the same bytes, or the one on top.
qint64 packageThatKeepsIt(const Registry::Stack &stack, const Registry::Removal &removal, qint64 package)
{
    if (removal.outcome == Registry::Outcome::HandedOver)
        return removal.handedTo;
    qint64 keeper = 0;
    for (const Registry::FileRecord &record : stack) {
        if (record.package == package && removal.outcome == Registry::Outcome::Below)
            break;
        if (record.isContent() && record.package != package)
            keeper = record.package;
    }
    return keeper;
}

} // namespace

PackageUninstaller::PackageUninstaller(Settings *settings, Package *package, const QString &root)
    : m_settings(settings)
    , m_package(package)
    , m_packageId(package->Id)
    , m_packageAt(package->At)
    , m_packageHash(package->StoredHash)
    , m_root(package->RootPath.isEmpty() ? (root.isEmpty() ? settings->QuarveloDir : root) : package->RootPath)
    , m_requestedRoot(root)
    , m_fileName(package->Filename)
    , m_own(package->OwnPackage)
{
    m_storedPath = PackageStore::storedPath(m_fileName, m_own);
    m_archive = std::make_unique<Archive>(m_storedPath);
    m_archive->setRootPath(m_root.path());
    m_archive->setSkipContents(true);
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
}

bool PackageUninstaller::storedCopyMissing() const
{
    return !QFileInfo(storedPath()).isFile();
}

QString PackageUninstaller::validatedKeyPath(const QString &key, QString *reason, const QString &spelled) const
{
    const int split = key.lastIndexOf(QLatin1Char('\\')) + 1;
    const QString lowered = m_root.validatedEntryPath(key.left(split).toLatin1(), key.mid(split).toLatin1(), reason);
    if (lowered.isEmpty())
        return {};
    // The key is lower-cased; find the names the folders really use, and
    // name what is not there as the package spells it.
    const auto partsOf = [](const QString &file) {
        const int at = file.lastIndexOf(QLatin1Char('\\')) + 1;
        return QvPack::SimulatorRoot::relativePathOf(file.left(at).toLatin1(), file.mid(at).toLatin1())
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
    m_records = db->recordsOf(m_packageId);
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
    for (int i = 0; i < m_archive->count(); ++i) {
        const FileInformation *entry = m_archive->entryAt(i);
        const QString key = entry->fileKey();
        names.insert(key, entry->entryName());
        if (!order.contains(key))
            order.insert(key, i);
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
        const Registry::FileRecord *record = recordOf(stack, m_packageId);
        const Registry::Removal removal = Registry::removeRecord(stack, m_packageId, state);
        if (!record || record->isNeed()) {
            row.state = RowState::LeftAsItWas;
            row.reason = record && record->kind == Registry::Kind::Listed
                ? QObject::tr("The package lists this file without having written it.")
                : QObject::tr("The install left this file as it was.");
        } else if (removal.outcome == Registry::Outcome::Deleted) {
            row.state = state.exists ? RowState::Removable : RowState::Absent;
        } else if (removal.outcome == Registry::Outcome::Restored) {
            row.state = RowState::Restore;
        } else if (removal.outcome == Registry::Outcome::KeptChanged) {
            row.state = RowState::Changed;
        } else {
            row.state = RowState::Shared;
            const qint64 keeper = packageThatKeepsIt(stack, removal, m_packageId);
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

    RegistryTransaction change;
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
    if (!m_requestedRoot.isEmpty() && !m_package->RootPath.isEmpty()
        && Common::absoluteCleanPath(m_requestedRoot) != Common::absoluteCleanPath(m_package->RootPath)) {
        result.failRegistry(QObject::tr("%1 was installed into %2; it is uninstalled from there.")
                                .arg(m_fileName, QDir::toNativeSeparators(m_package->RootPath)));
        return result;
    }
    auto pending = std::make_unique<Pending>(m_settings);
    const OperationResult begun = pending->change.begin();
    if (!begun.ok) {
        result.failRegistry(begun.text());
        return result;
    }
    // The registry was read again: the record may be gone or replaced.
    const Package *record = m_settings->findPackage(m_fileName, m_own);
    if (!record || record->Id != m_packageId || record->At != m_packageAt || record->StoredHash != m_packageHash) {
        result.failRegistry(record ? QObject::tr("%1 was installed again since its details were read; open them again.")
                                         .arg(m_fileName)
                                   : QObject::tr("%1 is no longer registered.").arg(m_fileName));
        return result;
    }
    Registry::RegistryDatabase &db = *m_settings->database();
    pending->root = record->Root;
    for (const Registry::KeyedRecord &file : db.recordsOf(m_packageId))
        pending->stacks.insert(file.key, db.stack(file.root, file.key));
    pending->folders = db.foldersOf(m_packageId);
    for (const QString &folder : std::as_const(pending->folders)) {
        if (db.folderMadeByOther(record->Root, folder, m_packageId))
            pending->foldersOfOthers.insert(folder);
        else if (const qint64 heir = db.packageBelow(record->Root, folder, m_packageId))
            pending->foldersHanded.insert(folder, heir);
    }
    pending->ticks = ticks;
    m_pending = std::move(pending);
    return result;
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

    for (auto file = pending.stacks.cbegin(); file != pending.stacks.cend(); ++file) {
        const QString &key = file.key();
        const Registry::Stack &stack = file.value();
        int index = -1;
        for (int i = 0; i < m_rows.size() && index < 0; ++i) {
            if (m_rows.at(i).key == key)
                index = i;
        }
        const Row *row = index >= 0 ? &m_rows.at(index) : nullptr;
        const bool ticked = row && index < pending.ticks.size() ? pending.ticks.at(index) : (row && row->defaultTick);
        const QString text = row ? row->text : key;
        QString reason;
        const QString path = validatedKeyPath(key, &reason, text);
        if (path.isEmpty()) {
            if (ticked || !row) {
                // Never touched: the record stays, and so does the package.
                result.fail(text, reason);
                continue;
            }
            // Not ticked (it cannot be): the file is left alone and is the
            // user's from now on, so the package can still go.
            Registry::Stack kept;
            for (Registry::FileRecord r : stack) {
                if (r.package == m_packageId) {
                    if (!r.isContent())
                        continue;
                    r.package = 0;
                    r.kind = Registry::Kind::User;
                }
                kept.append(r);
            }
            result.keptChanged << Problem{ text, reason };
            pending.after.insert(key, kept);
            continue;
        }
        const Registry::FileState now = Registry::fileStateOf(path);
        Registry::Removal removal = Registry::removeRecord(stack, m_packageId, now);
        const bool acts = removal.outcome == Registry::Outcome::Deleted || removal.outcome == Registry::Outcome::Restored;
        const Registry::FileRecord *record = recordOf(stack, m_packageId);
        if (acts && !ticked && row && row->defaultTick) {
            // Unticked: the file stays, and is the user's from now on.
            Registry::Stack kept = stack;
            for (Registry::FileRecord &r : kept) {
                if (r.package == m_packageId) {
                    r.package = 0;
                    r.kind = Registry::Kind::User;
                }
            }
            removal = Registry::Removal();
            removal.stack = kept;
            result.keptChanged << Problem{ text, QObject::tr("kept, as it was not ticked") };
        } else if (removal.outcome == Registry::Outcome::KeptChanged && ticked && record && row
                   && row->fileExists == now.exists && row->fileHash == now.hash) {
            // Ticked against the preview, and still what the preview saw: it goes.
            removal = Registry::removeRecord(stack, m_packageId, Registry::FileState::holding(record->hash));
        } else if (removal.outcome == Registry::Outcome::KeptChanged) {
            result.keptChanged << Problem{ text, QObject::tr("kept, since it changed after the install") };
        } else if (removal.outcome == Registry::Outcome::HandedOver && row && row->state != RowState::Shared) {
            result.keptShared << Problem{ text, QObject::tr("now also needed by %1").arg(nameOf(removal.handedTo)) };
        }
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()
            && (removal.outcome == Registry::Outcome::Deleted || removal.outcome == Registry::Outcome::Restored)) {
            result.fail(path, QObject::tr("A folder stands where the file was."));
            continue;
        }
        if (removal.outcome == Registry::Outcome::Deleted && existsOrIsLink(path))
            pending.actions.append({ text, path, QString(), QFileInfo(path).size() });
        if (removal.outcome == Registry::Outcome::Restored) {
            const QString from = backups + removal.restoreFrom;
            if (!QFileInfo(from).isFile() || QFileInfo(from).isSymLink()) {
                result.fail(path, QObject::tr("The copy of the earlier file, %1, is missing.").arg(QDir::toNativeSeparators(from)));
                continue;
            }
            pending.actions.append({ text, path, from, QFileInfo(from).size() });
            journal->addFinishRemove(from);
        }
        for (const QString &copy : std::as_const(removal.unusedCopies))
            journal->addFinishRemove(backups + copy);
        pending.after.insert(key, removal.stack);
    }
    if (!result.ok)
        return; // nothing was touched, so it can be repeated

    declareRemovals(journal.get(), pending.actions);
    // The folders the install made go once the change is committed, deepest
    // first, when they are empty by then; those another package made too stay.
    QStringList deepestFirst = pending.folders;
    std::sort(deepestFirst.begin(), deepestFirst.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &folder : std::as_const(deepestFirst)) {
        if (!pending.foldersOfOthers.contains(folder) && !pending.foldersHanded.contains(folder))
        {
            const QString path = folderPathOf(m_root, folder);
            if (!path.isEmpty())
                journal->addFinishRemoveFolder(path);
        }
    }
    const QString stored = storedPath();
    const QString storedAside = ChangeJournal::asideOf(stored, QStringLiteral("removed"), journal->id());
    journal->addUndoRename(storedAside, stored);
    journal->addFinishRemove(storedAside);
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
    // The stored copy is kept aside until the registry says the package is gone.
    ChangeJournal::crashPoint("op");
    QString storedName;
    const DiskArea::Folder store = pending.journal->folderOf(stored, &storedName, nullptr, &error);
    struct stat status;
    const int failed = !store.isValid() ? EINVAL
                       : store.status(storedName, &status) == 0 ? store.rename(storedName, QFileInfo(storedAside).fileName())
                                                                 : 0;
    if (failed != 0) {
        pending.journal->undo();
        pending.journal.reset();
        result.restored.clear();
        result.fail(stored, QObject::tr("The stored copy could not be removed: %1")
                                .arg(store.isValid() ? systemErrorText(failed) : error));
        return;
    }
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
    const qint64 package = m_packageId;
    const QHash<QString, Registry::Stack> after = pending->after;
    const QHash<QString, qint64> handed = pending->foldersHanded;
    pending->change.stage([root, package, after, handed](Registry::RegistryDatabase &db) {
        OperationResult written;
        for (auto file = after.cbegin(); written.ok && file != after.cend(); ++file) {
            Registry::Stack stack = file.value();
            written = db.writeStack(root, file.key(), &stack);
        }
        // A folder the install made that another package still has files in
        // is that package's to remove once it empties.
        for (auto folder = handed.cbegin(); written.ok && folder != handed.cend(); ++folder)
            written = db.addFolders(folder.value(), root, { folder.key() });
        if (written.ok)
            written = db.removePackage(package);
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
