#include "packageuninstaller.h"

#include "archive.h"
#include "changejournal.h"
#include "common.h"
#include "entrypath.h"
#include "filekey.h"
#include "packagedescription.h"
#include "packagestore.h"
#include "registrytransaction.h"
#include "settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSet>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

using QvPack::Archive;
using QvPack::EntryState;
using QvPack::FileInformation;

namespace {

bool existsOrIsLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

PackageUninstaller::PackageUninstaller(Settings *settings, Package *package, const QString &root)
    : m_settings(settings)
    , m_package(package)
    , m_root(root.isEmpty() ? settings->QuarveloDir : root)
    , m_fileName(QString::fromLatin1(package->Filename ? package->Filename : ""))
    , m_own(package->OwnPackage)
{
    // Read once here: the settings renew a record's path whenever they are read again.
    m_storedPath = package->Path && *package->Path ? QString::fromLatin1(package->Path)
                                                   : PackageStore::storedPath(m_fileName, m_own);
    const QByteArray path = QByteArray(package->Path ? package->Path : "");
    m_archive = std::make_unique<Archive>(path.constData());
    m_archive->SetAttribute(Archive::RootPath, m_root.path().toLatin1().constData());
    m_archive->SetAttribute(Archive::SkipContents, true);
}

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
        m_archive->Open();
}

bool PackageUninstaller::storedCopyMissing() const
{
    return !QFileInfo(storedPath()).isFile();
}

QString PackageUninstaller::validatedDeletePath(int index, QString *reason) const
{
    const FileInformation *entry = m_archive->GetFile(index);
    if (entry->state == EntryState::Unsafe) {
        *reason = entry->problem.isEmpty() ? QObject::tr("Its path is not safe.") : entry->problem;
        return {};
    }
    // Asking the root again keeps an entry changed since it was read from slipping through.
    const QString path = m_root.validatedEntryPath(entry->storedDirectory(), entry->storedFileName(), reason);
    if (path.isEmpty() || !existsOrIsLink(path))
        return path; // refused, or nothing there to delete

    // Links are judged by where they lead; one that leads nowhere is left alone.
    if (!m_root.containsCanonical(QFileInfo(path).canonicalFilePath())) {
        *reason = QObject::tr("It lies outside the simulator folder.");
        return {};
    }
    return path;
}

PackageUninstaller::RowState PackageUninstaller::compareWithDisk(int index, const QString &path, QString *reason,
                                                                 const std::function<bool(qint64)> &compared,
                                                                 bool *stopped) const
{
    const FileInformation *entry = m_archive->GetFile(index);
    const QFileInfo info(path);
    if (!info.exists())
        return RowState::Absent;
    if (entry->state != EntryState::Sound || entry->compressedSize <= 0) {
        *reason = entry->state == EntryState::Sound || entry->problem.isEmpty()
                      ? QObject::tr("The package lists this file without carrying it.")
                      : entry->problem;
        return RowState::NotCarried;
    }
    if (!info.isFile() || info.size() != entry->size)
        return RowState::Changed;

    QString error;
    const QvPack::EntryContents packed = m_archive->Contents(index, &error);
    if (packed.isEmpty()) {
        *reason = error;
        return RowState::NotCarried;
    }
    bool stop = false;
    const bool same = packed.matchesFile(path, &error, [&](qint64 count) {
        stop = !compared(count);
        return !stop;
    });
    if (stop) {
        *stopped = true;
        return RowState::Changed;
    }
    if (!error.isEmpty()) {
        *reason = error;
        return RowState::NotCarried;
    }
    return same ? RowState::Removable : RowState::Changed;
}

void PackageUninstaller::readRegistry()
{
    m_registry = m_settings->snapshot();
}

QStringList PackageUninstaller::ownersOf(const RegistrySnapshot &registry, const QString &key) const
{
    QStringList owners = registry.ownersOf(key);
    if (!m_own)
        owners.removeAll(m_fileName);
    return owners;
}

// One component of a path as the folder actually names it, letter case
// aside; empty when nothing or more than one entry matches.
static QString nameInFolder(const QString &folder, const QString &name)
{
    if (QFileInfo::exists(folder + QLatin1Char('/') + name))
        return name;
    QString found;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!found.isEmpty())
            return QString();
        found = entry;
    }
    return found;
}

QString PackageUninstaller::validatedKeyPath(const QString &key, QString *reason) const
{
    const int split = key.lastIndexOf(QLatin1Char('\\')) + 1;
    const QByteArray directory = key.left(split).toLatin1();
    const QByteArray fileName = key.mid(split).toLatin1();
    const QString lowered = m_root.validatedEntryPath(directory, fileName, reason);
    if (lowered.isEmpty())
        return {};
    // The key is lower-cased; find the names the folders really use.
    QString path = m_root.path();
    const QStringList parts = QvPack::SimulatorRoot::relativePathOf(directory, fileName)
                                  .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString actual = nameInFolder(path, part);
        if (actual.isEmpty())
            return lowered; // not there: nothing to delete
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
        path += actual;
    }
    if (!m_root.containsCanonical(QFileInfo(path).canonicalFilePath())) {
        *reason = QObject::tr("It lies outside the simulator folder.");
        return {};
    }
    return path;
}

void PackageUninstaller::findRowsFromRegistry()
{
    for (const QString &key : m_registry.filesOf(m_fileName)) {
        Row row;
        row.text = key;
        row.key = key;
        row.otherOwners = ownersOf(m_registry, key);
        for (const QString &owner : std::as_const(row.otherOwners))
            row.otherOwnerNames << m_registry.ownerName(owner);
        const QString path = validatedKeyPath(key, &row.reason);
        if (path.isEmpty()) {
            row.state = RowState::Unsafe;
        } else if (!row.otherOwners.isEmpty()) {
            row.state = RowState::Shared;
        } else if (!existsOrIsLink(path)) {
            row.state = RowState::Absent;
        } else {
            row.state = RowState::NotCarried;
            row.reason = QObject::tr("The stored copy of the package is missing, so this file cannot be "
                                     "compared with what the package brought.");
        }
        m_rows.append(row);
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
    m_rowsFromRegistry = storedCopyMissing();
    if (m_rowsFromRegistry) {
        findRowsFromRegistry();
        return true;
    }
    // Every entry counts with its size, compared or not, so the bar moves
    // through a large file as it is compared and past the others at once.
    qint64 total = 0;
    for (int i = 0; i < m_archive->count(); ++i)
        total += qMax(qint64(0), qint64(m_archive->GetFile(i)->size));
    qint64 done = 0;
    const auto compared = [&](qint64 count) {
        done += count;
        return reportProgress(progress, done, total);
    };
    if (!reportProgress(progress, 0, total)) {
        m_rows.clear();
        return false;
    }
    for (int i = 0; i < m_archive->count(); ++i) {
        const FileInformation *entry = m_archive->GetFile(i);
        const qint64 through = done + qMax(qint64(0), qint64(entry->size));
        Row row;
        row.text = entry->entryName();
        row.key = FileKey(QString::fromLatin1(entry->directory), QString::fromLatin1(entry->fileName));
        row.otherOwners = ownersOf(m_registry, row.key);
        for (const QString &owner : std::as_const(row.otherOwners))
            row.otherOwnerNames << m_registry.ownerName(owner);

        const QString path = validatedDeletePath(i, &row.reason);
        bool top = false;
        bool stopped = false;
        const int layer = layerOf(m_registry, row.key, &top);
        if (path.isEmpty()) {
            row.state = RowState::Unsafe;
        } else if (layer >= 0 && top) {
            // What was there before this package comes back, unless the user changed the file since.
            row.state = compareWithDisk(i, path, &row.reason, compared, &stopped);
            if (row.state == RowState::Removable || row.state == RowState::Absent)
                row.state = RowState::Restore;
        } else if (!row.otherOwners.isEmpty()) {
            row.state = RowState::Shared;
        } else {
            row.state = compareWithDisk(i, path, &row.reason, compared, &stopped);
        }
        done = through;
        if (stopped || !reportProgress(progress, done, total)) {
            m_rows.clear();
            return false;
        }
        row.defaultTick = row.state == RowState::Removable || row.state == RowState::Restore;
        m_rows.append(row);
    }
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

bool PackageUninstaller::removeFolderIfEmptied(const QString &filePath, Problem *problem) const
{
    const QString folder = QFileInfo(QFileInfo(filePath).absolutePath()).canonicalFilePath();
    // Never the root, nothing outside it, and nothing directly below it: the
    // category folders belong to the simulator.
    if (!m_root.containsCanonical(folder) || Common::parentPath(folder) == m_root.canonicalPath())
        return true;
    // The default listing leaves hidden files out; such a folder is not empty
    // to rmdir, stays, and is reported.
    if (!QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        return true;
    if (QDir().rmdir(folder))
        return true;
    *problem = { folder, QObject::tr("The folder could not be removed.") };
    return false;
}

bool PackageUninstaller::deleteRow(int index, Result *result) const
{
    QString reason;
    const QString path = m_rowsFromRegistry ? validatedKeyPath(m_rows.at(index).key, &reason)
                                            : validatedDeletePath(index, &reason);
    if (path.isEmpty()) {
        result->fail(m_rowsFromRegistry ? m_rows.at(index).text : m_archive->GetFile(index)->entryName(), reason);
        return false;
    }
    if (!existsOrIsLink(path))
        return true;
    QFile file(path);
    if (!file.remove()) {
        result->fail(path, file.errorString());
        return false;
    }
    Problem problem;
    if (!removeFolderIfEmptied(path, &problem))
        result->foldersKept << problem;
    return true;
}

QVector<Problem> PackageUninstaller::deleteFiles(const QVector<bool> &ticks)
{
    Result result;
    const int total = m_rowsFromRegistry ? m_rows.size() : m_archive->count();
    for (int i = 0; i < total && i < ticks.size(); ++i) {
        if (ticks.at(i))
            deleteRow(i, &result);
    }
    return result.problems + result.foldersKept;
}

int PackageUninstaller::layerOf(const RegistrySnapshot &registry, const QString &key, bool *top) const
{
    const QList<BackupLayer> &layers = registry.layers;
    int found = -1;
    bool last = false;
    for (int k = 0; k < layers.size(); ++k) {
        if (layers.at(k).fileKey != key)
            continue;
        if (layers.at(k).owner == m_fileName && !m_own) {
            found = k;
            last = true;
        } else if (found >= 0) {
            last = false;
        }
    }
    // A layer whose copy is gone has nothing to give back.
    if (found >= 0 && !QFileInfo::exists(Settings::backupDirectory() + QLatin1Char('/') + layers.at(found).copy))
        found = -1;
    if (top)
        *top = found >= 0 && last;
    return found;
}

// An uninstall is journalled like an install: every file it deletes or
// restores is first renamed aside, and only the registry write that marks the
// package removed makes that final. Until then everything can be put back,
// after a failure or a cancel here or, through the journal, after a crash.
//
// It runs in three steps so that the files can be dealt with on another
// thread: the registry is read again under its lock and copied
// (beginUninstall), the files are renamed aside and restored by looking only
// at that copy (removeTicked), and the change is recorded or undone on the
// settings' own thread (recordUninstall).
struct PackageUninstaller::Pending
{
    explicit Pending(Settings *settings)
        : change(settings)
    {
    }

    struct Action
    {
        QString text;        // the row's entry
        QString path;
        QString restoreFrom; // the backup copy, for a restore
        qint64 bytes = 0;    // what it counts for in the progress
    };

    RegistryTransaction change;
    RegistrySnapshot registry; // as read under the lock
    Package *record = nullptr;
    QVector<bool> ticks;
    Result result;
    std::unique_ptr<ChangeJournal> journal; // written: files may have been set aside
    bool undone = false;                    // the journal put everything back
    QVector<Action> actions;
    QList<BackupLayer> layers;              // the registry's backups once the uninstall is recorded
    bool removed = false;                   // every ticked file and the stored copy are aside
};

PackageUninstaller::~PackageUninstaller()
{
    // Begun and never recorded: everything goes back, the lock is released.
    if (m_pending && m_pending->journal && !m_pending->undone)
        m_pending->journal->undo();
}

namespace {

// Copies from to a new file to in pieces, telling copied the size of each;
// stops (and says so in stopped) when copied returns false.
bool copyInPieces(const QString &from, const QString &to, const std::function<bool(qint64)> &copied, bool *stopped)
{
    QFile source(from);
    QFile target(to);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    QByteArray piece(int(QvPack::EntryContents::kChunk), Qt::Uninitialized);
    for (;;) {
        const qint64 count = source.read(piece.data(), piece.size());
        if (count < 0)
            return false;
        if (count == 0)
            break;
        if (target.write(piece.constData(), count) != count)
            return false;
        if (!copied(count)) {
            *stopped = true;
            return false;
        }
    }
    target.setPermissions(source.permissions());
    return target.flush();
}

} // namespace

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
    auto pending = std::make_unique<Pending>(m_settings);
    const OperationResult begun = pending->change.begin();
    if (!begun.ok) {
        result.failRegistry(begun.text());
        return result;
    }
    // The registry was read again: the record may be gone, or another
    // package may need a file since the rows were read.
    Package *record = m_settings->findPackage(m_fileName, m_own);
    if (!record) {
        result.failRegistry(QObject::tr("%1 is no longer registered.").arg(m_fileName));
        return result;
    }
    m_package = record;
    pending->record = record;
    pending->registry = m_settings->snapshot();
    pending->ticks = ticks;
    m_pending = std::move(pending);
    return result;
}

void PackageUninstaller::removeTicked(const ProgressFn &progress)
{
    if (!m_pending)
        return;
    Pending &pending = *m_pending;
    const RegistrySnapshot &registry = pending.registry;
    const QVector<bool> &ticks = pending.ticks;
    Result &result = pending.result;
    using Action = Pending::Action;
    QVector<Action> &actions = pending.actions;

    QSet<QString> restoring;
    const int total = m_rowsFromRegistry ? m_rows.size() : m_archive->count();
    for (int i = 0; i < total && i < ticks.size(); ++i) {
        if (!ticks.at(i))
            continue;
        const Row *row = i < m_rows.size() ? &m_rows.at(i) : nullptr;
        const FileInformation *entry = m_rowsFromRegistry ? nullptr : m_archive->GetFile(i);
        const QString key = row ? row->key
                                : FileKey(QString::fromLatin1(entry->directory), QString::fromLatin1(entry->fileName));
        const QString text = entry ? entry->entryName() : row->text;
        bool top = false;
        const int layer = layerOf(registry, key, &top);
        const bool restore = layer >= 0 && top;
        const QStringList owners = ownersOf(registry, key);
        if (!restore && row && row->otherOwners.isEmpty() && !owners.isEmpty()) {
            result.keptShared << Problem{ row->text, QObject::tr("now also needed by %1").arg(owners.join(QStringLiteral(", "))) };
            continue;
        }
        QString reason;
        const QString path = m_rowsFromRegistry ? validatedKeyPath(key, &reason) : validatedDeletePath(i, &reason);
        if (path.isEmpty()) {
            result.fail(text, reason);
            continue;
        }
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink()) {
            result.fail(path, QObject::tr("A folder stands where the file was."));
            continue;
        }
        if (restore) {
            const QString from = Settings::backupDirectory() + QLatin1Char('/') + registry.layers.at(layer).copy;
            actions.append({ text, path, from, QFileInfo(from).size() });
            restoring.insert(key);
        } else if (existsOrIsLink(path)) {
            actions.append({ text, path, QString(), QFileInfo(path).size() });
        }
    }
    if (!result.ok)
        return; // nothing was touched, so it can be repeated

    // This package's backups: a restored one goes, a top one not restored is
    // kept as a file, one under a later package's passes its copy up to it.
    auto journal = std::make_unique<ChangeJournal>(Common::resourceDirectory());
    journal->setRoot(m_root.path());
    QList<BackupLayer> passedUp = registry.layers;
    for (int k = 0; k < registry.layers.size(); ++k) {
        const BackupLayer &layer = registry.layers.at(k);
        if (layer.owner != m_fileName || m_own)
            continue;
        int above = -1;
        for (int j = k + 1; j < registry.layers.size() && above < 0; ++j) {
            if (registry.layers.at(j).fileKey == layer.fileKey)
                above = j;
        }
        const QString copy = Settings::backupDirectory() + QLatin1Char('/') + layer.copy;
        if (above >= 0) {
            journal->addFinishRemove(Settings::backupDirectory() + QLatin1Char('/') + registry.layers.at(above).copy);
            passedUp[above].copy = layer.copy;
        } else if (restoring.contains(layer.fileKey)) {
            journal->addFinishRemove(copy);
        } else if (QFileInfo::exists(copy)) {
            result.backupsKept << Problem{ layer.fileKey, QObject::tr("the earlier file stays at %1").arg(copy) };
        }
    }
    // Copies were passed up above; this package's layers go.
    for (const BackupLayer &layer : std::as_const(passedUp)) {
        if (layer.owner != m_fileName || m_own)
            pending.layers.append(layer);
    }

    // A restore where the file is gone creates it: undoing removes it again.
    for (const Action &action : std::as_const(actions))
        journal->addTarget(action.path, existsOrIsLink(action.path), QStringLiteral("qvdel"));
    const QString stored = storedPath();
    const QString storedAside = ChangeJournal::asideOf(stored, QStringLiteral("removed"), journal->id());
    journal->addUndoRename(storedAside, stored);
    journal->addFinishRemove(storedAside);
    QString error;
    if (!journal->write(&error)) {
        result.failRegistry(error);
        result.backupsKept.clear();
        return;
    }
    pending.journal = std::move(journal);
    ChangeJournal::crashPoint("journal-written");

    qint64 totalBytes = 0;
    for (const Action &action : std::as_const(actions))
        totalBytes += action.bytes;
    qint64 doneBytes = 0;
    for (int k = 0; k < actions.size(); ++k) {
        const Action &action = actions.at(k);
        if (!reportProgress(progress, doneBytes, totalBytes)) {
            result.cancel();
            break;
        }
        const QString aside = ChangeJournal::asideOf(action.path, QStringLiteral("qvdel"), pending.journal->id());
        if (action.restoreFrom.isEmpty()) {
            if (!ChangeJournal::renameOver(action.path, aside))
                result.fail(action.path, QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            const QString staged = ChangeJournal::stagedPrefixOf(action.path, pending.journal->id());
            QFile::remove(staged);
            bool stopped = false;
            qint64 copiedBytes = 0;
            const bool copied = copyInPieces(action.restoreFrom, staged, [&](qint64 count) {
                copiedBytes = qMin(copiedBytes + count, action.bytes);
                return reportProgress(progress, doneBytes + copiedBytes, totalBytes);
            }, &stopped);
            if (stopped) {
                QFile::remove(staged);
                result.cancel();
                break;
            }
            if (!copied || (existsOrIsLink(action.path) && !ChangeJournal::renameOver(action.path, aside))
                || !ChangeJournal::renameOver(staged, action.path)) {
                QFile::remove(staged);
                result.fail(action.path, QObject::tr("The earlier file could not be put back."));
            } else {
                result.restored << action.text;
            }
        }
        doneBytes += action.bytes;
        if (k == 0)
            ChangeJournal::crashPoint("acting");
    }
    if (!result.cancelled)
        reportProgress(progress, totalBytes, totalBytes);
    if (!result.ok) {
        pending.journal->undo(); // everything back: the package stays installed and can be uninstalled again
        pending.undone = true;
        result.restored.clear();
        result.backupsKept.clear();
        return;
    }

    // The stored copy is kept aside until the registry says the package is gone.
    if (QFileInfo::exists(stored) && !ChangeJournal::renameOver(stored, storedAside)) {
        pending.journal->undo();
        pending.undone = true;
        result.restored.clear();
        result.backupsKept.clear();
        result.fail(stored, QObject::tr("The stored copy could not be removed."));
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
        // Nothing to record; whatever was set aside is back already, unless
        // the files were never dealt with. The lock goes with the transaction.
        if (pending->journal && !pending->undone)
            pending->journal->undo();
        return result;
    }
    pending->record->Removed = true;
    m_settings->BackupLayers = pending->layers;
    pending->change.setJournal(pending->journal.get());
    const OperationResult committed = pending->change.commit();
    if (!committed.ok) {
        result.restored.clear();
        result.backupsKept.clear();
        result.failRegistry(committed.text());
        return result;
    }
    // Every file is gone by now: each folder is looked at once, however many files it held.
    QSet<QString> foldersLooked;
    for (const Pending::Action &action : std::as_const(pending->actions)) {
        const QString folder = QFileInfo(action.path).path();
        if (!action.restoreFrom.isEmpty() || foldersLooked.contains(folder))
            continue;
        foldersLooked.insert(folder);
        Problem problem;
        if (!removeFolderIfEmptied(action.path, &problem))
            result.foldersKept << problem;
    }
    result.unregistered = true;
    qDebug() << "Uninstalled" << m_fileName << "kept:" << OperationResult::lines(result.foldersKept);
    return result;
}
