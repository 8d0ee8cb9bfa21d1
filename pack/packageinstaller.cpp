#include "packageinstaller.h"

#include "changejournal.h"
#include "chosenfiles.h"
#include "common.h"
#include "filekey.h"
#include "packagestore.h"
#include "packageuninstaller.h"
#include "registrytransaction.h"
#include "settings.h"
#include "simulatorroot.h"

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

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
                                   purpose == Purpose::Extract ? Inspection::Table : Inspection::Contents,
                                   &m_latin1Alias);
    m_description = describeFile(*m_archive); // the rows list the entries
    readRows();
}

PackageInstaller::~PackageInstaller()
{
    release();
}

OperationResult PackageInstaller::begin(Settings *settings)
{
    const OperationResult locked = lock(settings);
    if (!locked.ok)
        return locked;
    settings->RecordInitialFiles(m_rootPath);
    readEarlierVersion(settings);
    return OperationResult();
}

OperationResult PackageInstaller::begin(Settings *settings, const QMap<QString, bool> &initialFiles)
{
    const OperationResult locked = lock(settings);
    if (!locked.ok)
        return locked;
    settings->RecordInitialFiles(m_rootPath, initialFiles);
    readEarlierVersion(settings);
    return OperationResult();
}

OperationResult PackageInstaller::lock(Settings *settings)
{
    if (!settings)
        return OperationResult::failure(tr("The settings are not loaded."));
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
    return settings && !settings->initialFilesRecorded() ? m_rootPath : QString();
}

void PackageInstaller::readEarlierVersion(Settings *settings)
{
    m_layersBefore = settings->BackupLayers;
    // An upgrade: what the earlier version alone held, and which files still
    // hold what it brought, is read before its stored copy is replaced.
    m_earlier.reset();
    m_earlierOwnContent.clear();
    if (Package *previous = settings->findPackage(fileName(), false)) {
        m_earlier = std::make_unique<PackageUninstaller>(settings, previous, m_rootPath);
        m_earlier->open();
        m_earlier->findRows();
        for (const PackageUninstaller::Row &row : m_earlier->rows()) {
            if (row.state == PackageUninstaller::RowState::Removable)
                m_earlierOwnContent.insert(row.key);
        }
    }
}

bool PackageInstaller::isAlreadyInstalled(const Settings *settings, const QString &packagePath)
{
    const QString owner = QFileInfo(packagePath).fileName();
    return settings && !settings->filesOf(owner).isEmpty();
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
    const SimulatorRoot root(QString::fromLatin1(m_archive->GetAttribute<char *>(Archive::RootPath)));
    QHash<QString, bool> folderExists;
    const auto exists = [&folderExists](const QString &path) {
        const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
        auto known = folderExists.find(folder);
        if (known == folderExists.end())
            known = folderExists.insert(folder, QFileInfo::exists(folder));
        return known.value() && QFileInfo::exists(path);
    };
    for (int i = 0; i < m_archive->count(); ++i) {
        const FileInformation *entry = m_archive->GetFile(i);
        InstallRow row;
        row.text = entry->entryName();
        row.state = entry->state;
        row.problem = entry->problem;
        if (entry->isWritable()) {
            QString reason;
            row.targetPath = root.validatedEntryPath(entry->storedDirectory(), entry->storedFileName(), &reason);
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
        FileInformation *entry = m_archive->GetFile(i);
        entry->extract = i < ticks.size() && ticks.at(i) && m_rows.at(i).tickable;
        m_archive->ReplaceFile(i, entry);
    }
}

OperationResult PackageInstaller::extract(const QVector<bool> &ticks, const ProgressFn &progress)
{
    markTicked(ticks);
    const QString refused = refusal();
    if (!refused.isEmpty())
        return OperationResult::failure(refused);
    return m_archive->Extract(progress);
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
    m_journal = std::make_unique<ChangeJournal>(Common::resourceDirectory());
    QString error;
    if (!prepareJournal(&error)) {
        m_journal->undo();
        m_journal.reset();
        return OperationResult::failure(error);
    }
    ChangeJournal::crashPoint("journal-written");
    m_archive->SetChangeId(m_journal->id());
    auto extracted = std::make_unique<ExtractedFiles>();
    const OperationResult result = m_archive->Extract(progress, extracted.get());
    if (!result.ok) {
        // Extract has already undone its own work; the journal cleans up the backups.
        m_journal->undo();
        m_journal.reset();
        return result;
    }
    // The copy in the store is written here too: a large package takes a
    // while to copy, and this runs off the window's thread.
    auto storedCopy = std::make_unique<PackageStore::Placement>();
    const OperationResult placed = storedCopy->place(m_packagePath, false, m_journal->id());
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

// Folders of path that do not exist yet, outermost first.
static QStringList missingFolders(const QString &path)
{
    QStringList missing;
    for (QString folder = QFileInfo(path).path(); !QFileInfo::exists(folder); folder = QFileInfo(folder).path())
        missing.prepend(folder);
    return missing;
}

// Writes down what the install will touch, and keeps a copy of every file it
// will replace in the backup folder, before anything below the root changes.
bool PackageInstaller::prepareJournal(QString *error)
{
    ChangeJournal &journal = *m_journal;
    journal.setRoot(m_rootPath);
    m_backups.clear();
    const QString backupRoot = Settings::backupDirectory() + QLatin1Char('/') + journal.id();
    for (int i = 0; i < m_rows.size(); ++i) {
        const FileInformation *entry = m_archive->GetFile(i);
        if (!entry->extract)
            continue;
        const QString target = m_rows.at(i).targetPath;
        const QFileInfo info(target);
        const bool existed = info.exists() || info.isSymLink();
        journal.addTarget(target, existed, QStringLiteral("qvkeep"));
        journal.addCreatedFolders(missingFolders(target));
        if (!existed || !info.isFile())
            continue;
        // Installed again: the copy of what was there before its first install stays the one to restore.
        const QString key = FileKey(QString::fromLatin1(entry->directory), QString::fromLatin1(entry->fileName));
        bool layered = false;
        for (const BackupLayer &layer : m_layersBefore)
            layered = layered || (layer.fileKey == key && layer.owner == fileName());
        // Nothing to keep when the file already holds what the package brings,
        // or what the earlier version of this package brought.
        if (layered || m_earlierOwnContent.contains(key) || m_archive->Contents(i).matchesFile(target))
            continue;
        const QString relative = QvPack::SimulatorRoot::relativePathOf(entry->directory, entry->fileName);
        const QString copy = backupRoot + QLatin1Char('/') + relative;
        if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(target, copy)) {
            *error = tr("A copy of %1 could not be kept in %2.").arg(target, Settings::backupDirectory());
            return false;
        }
        ChangeJournal::syncFile(copy);
        m_backups.append({ key, fileName(), journal.id() + QLatin1Char('/') + relative });
    }
    journal.addUndoRemove(backupRoot);

    const QString stored = PackageStore::storedPath(fileName(), false);
    if (QFileInfo::exists(stored)) {
        journal.addUndoRename(PackageStore::Placement::previousCopy(stored, journal.id()), stored);
        journal.addFinishRemove(PackageStore::Placement::previousCopy(stored, journal.id()));
    } else {
        journal.addUndoRemove(stored);
    }
    journal.addUndoRemove(PackageStore::Placement::stagedCopy(stored, journal.id()));
    return journal.write(error);
}

// The rows of an earlier version of this package that the upgrade removes:
// files it held that the new version does not list, that nothing else needs
// and that are unchanged since it was installed.
static QVector<bool> filesOnlyInEarlierVersion(const PackageUninstaller &earlier, const Archive &current)
{
    QSet<QString> currentKeys;
    for (int i = 0; i < current.count(); ++i) {
        const FileInformation *entry = const_cast<Archive &>(current).GetFile(i);
        currentKeys.insert(FileKey(QString::fromLatin1(entry->directory), QString::fromLatin1(entry->fileName)));
    }
    QVector<bool> ticks;
    // A file the earlier version replaced keeps its backup; it is not deleted here.
    for (const PackageUninstaller::Row &row : earlier.rows())
        ticks << (row.state == PackageUninstaller::RowState::Removable && !currentKeys.contains(row.key));
    return ticks;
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
    if (!settings)
        return undo(OperationResult::failure(tr("The settings are not loaded.")));
    if (!m_change) {
        const OperationResult begun = begin(settings);
        if (!begun.ok)
            return undo(begun);
    }

    const std::unique_ptr<PackageUninstaller> earlier = std::move(m_earlier);
    const QVector<bool> obsolete = earlier ? filesOnlyInEarlierVersion(*earlier, *m_archive) : QVector<bool>();

    const std::unique_ptr<PackageStore::Placement> copy = std::move(m_storedCopy);
    PackageStore::recordPackage(settings, fileName(), m_description.title, false);
    settings->BackupLayers += m_backups;
    m_change->setJournal(m_journal.get());
    ChangeJournal::crashPoint("before-commit");
    const OperationResult committed = m_change->commit();
    if (!committed.ok) {
        // The failed commit has undone the journal: files and store are as before.
        copy->forget();
        m_pending.reset();
        m_journal.reset();
        const QString reason = tr("The settings could not be saved: %1").arg(committed.text());
        m_change.reset();
        return OperationResult::failure(reason);
    }
    copy->keep();
    m_change.reset();
    m_journal.reset();
    m_pending->commit();
    m_pending.reset();

    // An upgrade removes what only the earlier version held; what stays is
    // noted, and the install has succeeded all the same.
    OperationResult recorded;
    if (earlier && obsolete.contains(true)) {
        for (const Problem &problem : earlier->deleteFiles(obsolete))
            recorded.note(problem.subject, problem.reason);
    }
    return recorded;
}

} // namespace QvPack
