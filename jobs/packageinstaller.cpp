#include "packageinstaller.h"

#include "chosenfiles.h"
#include "common.h"
#include "contenthash.h"
#include "contentwriters.h"
#include "diskchange.h"
#include "filekey.h"
#include "initialfilescan.h"
#include "layerstack.h"
#include "registrytransaction.h"
#include "removalactions.h"
#include "registryview.h"
#include "simulatorroot.h"

#include <QCoreApplication>
#include <QDateTime>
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

namespace {

// Stands for the package's id in the plan until a new package is recorded.
constexpr qint64 kNewPackage = -1;

DiskChange::Place inRoot(const QString &relative)
{
    return { DiskChange::Area::Root, relative };
}

DiskChange::Place inBackups(const QString &copy)
{
    return { DiskChange::Area::Resources, QStringLiteral("Backups/") + copy };
}

// The content hash of an entry's bytes, read through its stream.
QByteArray entryHash(const Archive &archive, int index, QString *error)
{
    const EntryContents contents = archive.contents(index, error);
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

// What the file relative below the area holds, looked at through its
// folder's handle: absent, or there with the hash of its content (a link, a
// folder or a file that cannot be read has none, which no record equals).
Registry::FileState fileStateIn(const DiskArea &area, const QString &relative, qint64 *size = nullptr)
{
    QString name;
    const DiskArea::Folder folder = area.folderOf(relative, &name, nullptr, nullptr);
    struct stat status;
    if (!folder.isValid() || folder.status(name, &status) != 0)
        return Registry::FileState::absent();
    if (size)
        *size = qint64(status.st_size);
    if (!S_ISREG(status.st_mode))
        return Registry::FileState::holding(QByteArray());
    QString error;
    return Registry::FileState::holding(
        Registry::contentHashOfFile(folder.handle(), QFile::encodeName(name).constData(), &error));
}

} // namespace

// One file the install has a record of: its stack as the install leaves it.
struct PackageInstaller::FilePlan
{
    QString key;
    QString relative; // below the root, spelt as on disk
    Registry::Stack stack;
    int entry = -1;          // the entry written there or into a copy of another layer, or -1
    bool writesFile = false; // its bytes are written over the file itself (else it holds them already, or
                             // another layer lies above)
    int step = -1;          // the change's step that writes it, or -1
    bool present = false;   // a file stands there now
    qint64 currentSize = 0; // of what the file holds now
};

// Everything one install() or extract() works with, under the registry's lock.
struct PackageInstaller::Run
{
    Run(const JobContext &context, const QString &rootPath)
        : context(context)
        , rootPath(Common::absoluteCleanPath(rootPath))
        , transaction(context.resources, context.lockWaiting)
        , folder(rootPath)
    {
    }

    const JobContext &context;
    const QString rootPath;
    RegistryTransaction transaction;
    const SimulatorRoot folder; // lists each folder once, under the lock
    Registry::RootRecord root;
    std::optional<Registry::PackageRecord> earlier;
    std::unique_ptr<DiskChange> change;
    QVector<FilePlan> plan;
    QVector<RemovalAction> removals;     // files only the earlier version had
    QStringList unusedCopies;            // below Backups/, gone once the change is committed
    QStringList earlierFolders;          // folder keys the earlier version made, removed when emptied
    QStringList foldersLeft;             // folder keys the earlier version held and the new one does not
    QHash<QString, qint64> foldersHanded; // of those, the ones another package has records below: its now
    std::unique_ptr<Archive> earlierArchive; // the earlier version's stored copy, opened when a copy needs it
    QHash<QString, int> earlierEntries;  // copy below Backups/ -> the entry of earlierArchive it holds
    QVector<EntryStep> earlierSteps;     // those copies, written from earlierArchive
    EarlierFiles earlierFiles;           // what became of the earlier version's files
    QStringList madeFolders;             // keys of the folders this install makes
    QVector<EntryStep> entrySteps;       // entries written, in entry order
    QVector<WrittenFile> written;        // what each of them was given
    QHash<int, int> writtenOfStep;       // the change's step -> its place in written
    QVector<InstalledFile> installed;    // what is done to each file an entry is written to
    OperationResult result;              // notes for the caller
    QString backupPrefix() const { return change->id() + QLatin1Char('/'); }
};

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

PackageInstaller::~PackageInstaller() = default;

bool PackageInstaller::isAlreadyInstalled(const RegistryView *settings, const QString &packagePath)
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
    // One root for all entries: each folder is listed once, and what stands
    // at a target is read from that listing.
    const SimulatorRoot root(m_archive->rootPath());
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
        row.targetExists = row.tickable
                           && root.foundAt(row.targetPath.mid(root.path().size())) != SimulatorRoot::Found::Nothing;
        m_rows.append(row);
    }
}

bool PackageInstaller::hasExistingTargets() const
{
    return std::any_of(m_rows.cbegin(), m_rows.cend(), [](const InstallRow &row) { return row.targetExists; });
}

bool PackageInstaller::hasUntickableEntries() const
{
    return std::any_of(m_rows.cbegin(), m_rows.cend(), [](const InstallRow &row) { return !row.tickable; });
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

// --- Extracting -------------------------------------------------------------

OperationResult PackageInstaller::extract(const QVector<bool> &ticks, const JobContext &context,
                                          const ProgressFn &progress)
{
    markTicked(ticks);
    const QString refused = refusal();
    if (!refused.isEmpty())
        return OperationResult::failure(refused);
    // Without a registry to keep its plan in, the extract is still all or
    // nothing while it runs; only a kill may then leave it half done.
    if (context.resources.isEmpty())
        return m_archive->extract(progress);
    Run run(context, m_rootPath);
    if (!run.transaction.opened().ok)
        return run.transaction.lockHeld() ? m_archive->extract(progress) : run.transaction.opened();
    QVector<EntryTarget> targets;
    const OperationResult found = m_archive->extractTargets(&targets);
    if (!found.ok)
        return found;
    // A folder something was installed into must be the one recorded; one
    // that was only ever extracted into is taken as it is now.
    const Registry::RegistryDatabase &db = run.transaction.registry();
    std::optional<Registry::RootRecord> root = db.rootByPath(run.rootPath);
    const auto packages = db.packages();
    const bool pinned = root && (root->ownRecorded || std::any_of(packages.cbegin(), packages.cend(), [&](const Registry::PackageRecord &package) {
                                     return package.root == root->id;
                                 }));
    run.change = std::make_unique<DiskChange>(&run.transaction, context.resources,
                                              DiskChange::Root{ run.rootPath, pinned ? quint64(root->device) : 0,
                                                                pinned ? quint64(root->inode) : 0 });
    for (const EntryTarget &target : std::as_const(targets)) {
        const int step = run.change->write(inRoot(target.relative), m_archive->entryAt(target.index)->size, target.present);
        run.entrySteps.append({ target.index, step, target.relative });
    }
    OperationResult result = run.change->begin(Registry::RegistryDatabase::roomForChange(targets.size()));
    if (result.ok)
        result = m_archive->writeEntries(*run.change, run.entrySteps, progress);
    if (result.ok)
        result = run.change->place();
    if (result.ok)
        result = run.change->commit({});
    if (!result.ok) {
        run.change->undo();
        return result;
    }
    result.add(run.change->finish());
    return result;
}

// --- Installing -------------------------------------------------------------

OperationResult PackageInstaller::install(const Request &request, const JobContext &context, const ProgressFn &progress)
{
    markTicked(request.ticks);
    QString refused = refusal();
    if (refused.isEmpty())
        refused = fileNameProblem();
    if (!refused.isEmpty())
        return OperationResult::failure(refused);
    // One file named twice with other contents: nobody can say which is meant.
    const OperationResult twice = m_archive->filesNamedTwice();
    if (!twice.ok)
        return twice;
    m_earlierFiles = EarlierFiles();
    m_installed.clear();
    Run run(context, m_rootPath);
    if (!run.transaction.opened().ok)
        return run.transaction.opened();
    run.result.add(run.transaction.recovery());

    OperationResult step = checkFolderAndName(run, request);
    if (step.ok)
        step = recordOwnFiles(run, progress);
    if (step.ok)
        step = planFiles(run);
    if (step.ok) {
        declareSteps(run);
        step = act(run, progress);
    }
    if (!step.ok) {
        if (run.change)
            run.change->undo();
        return step;
    }
    std::sort(run.installed.begin(), run.installed.end(),
              [](const InstalledFile &a, const InstalledFile &b) { return a.index < b.index; });
    m_installed = run.installed;
    // The earlier version's folders that emptied went with the change; one
    // that looks empty but stays is said, and the install stands.
    const SimulatorRoot root(run.rootPath);
    for (const QString &folder : std::as_const(run.earlierFolders)) {
        Problem problem;
        if (!emptiedFolderGone(root, folder, &problem))
            run.result.note(problem.subject, problem.reason);
    }
    m_earlierFiles = run.earlierFiles;
    return run.result;
}

OperationResult PackageInstaller::checkFolderAndName(Run &run, const Request &request)
{
    // Nothing is recorded of a folder that is not there, nor of no folder at
    // all (an empty root is never the current one).
    if (!QFileInfo(run.rootPath).isDir())
        return OperationResult::failure(run.rootPath.isEmpty()
                                            ? tr("No simulator folder is chosen.")
                                            : tr("The simulator folder %1 does not exist.")
                                                  .arg(QDir::toNativeSeparators(run.rootPath)));
    const Registry::RegistryDatabase &db = run.transaction.registry();
    run.earlier = db.package(fileName(), false);
    if (run.earlier) {
        const std::optional<Registry::RootRecord> into = db.rootById(run.earlier->root);
        if (into && into->path != run.rootPath)
            return OperationResult::failure(tr("A package named %1 is installed into %2; uninstall it there first.")
                                                .arg(fileName(), QDir::toNativeSeparators(into->path)));
        // Asked again here, under the lock: another install of the same name
        // may have ended since the window or the command looked.
        if (!request.upgrade)
            return OperationResult::failure(tr("A package named %1 is installed already (it was installed while "
                                               "this one was being opened, or the install was not asked to replace "
                                               "it); nothing was changed.").arg(fileName()));
    }
    const std::optional<Registry::RootRecord> known = db.rootByPath(run.rootPath);
    run.root = known.value_or(Registry::RootRecord());
    run.change = std::make_unique<DiskChange>(&run.transaction, run.context.resources,
                                              DiskChange::Root{ run.rootPath, quint64(run.root.device),
                                                                quint64(run.root.inode) });
    return run.change->open();
}

OperationResult PackageInstaller::recordOwnFiles(Run &run, const ProgressFn &progress)
{
    // The first install into a folder records its own files, before it
    // writes anything there, as a change of its own.
    if (run.root.id != 0 && run.root.ownRecorded)
        return OperationResult();
    QMap<QString, bool> found;
    if (!scanInitialFiles(run.rootPath, run.rootPath, found, [&](qint64 files, qint64 total) {
            return reportProgress(progress, files, total);
        })) {
        OperationResult stopped;
        stopped.cancel();
        return stopped;
    }
    const DiskArea &area = run.change->area(DiskChange::Area::Root);
    const OperationResult recorded = run.transaction.write([&](Registry::RegistryDatabase &db) {
        OperationResult written;
        run.root.path = run.rootPath;
        run.root.device = qint64(area.device());
        run.root.inode = qint64(area.inode());
        if (run.root.id == 0)
            written = db.addRoot(&run.root);
        if (written.ok)
            written = db.addOwnFiles(run.root.id, found.keys());
        run.root.ownRecorded = true;
        if (written.ok)
            written = db.updateRoot(run.root);
        return written;
    });
    return recorded;
}

OperationResult PackageInstaller::planFiles(Run &run)
{
    const qint64 position = run.transaction.registry().nextPosition();
    // A file the package names twice is one file: the first entry that
    // writes it decides what it holds, else the first that names it.
    QHash<QString, int> deciding;
    for (int i = 0; i < m_rows.size(); ++i) {
        const FileInformation *entry = m_archive->entryAt(i);
        const auto first = deciding.constFind(entry->fileKey());
        if (first == deciding.constEnd() || (entry->extract && !m_archive->entryAt(first.value())->extract))
            deciding.insert(entry->fileKey(), i);
    }
    // The entries written are planned first, in their order: a folder they
    // make is spelt as the first of them spells it, never as an entry that
    // only names a file there.
    QVector<int> order;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < m_rows.size(); ++i) {
            if (m_archive->entryAt(i)->extract == (pass == 0) && deciding.value(m_archive->entryAt(i)->fileKey()) == i)
                order << i;
        }
    }
    QSet<QString> keys;
    for (const int i : std::as_const(order)) {
        const OperationResult planned = planEntry(run, i, position, &keys);
        if (!planned.ok)
            return planned;
    }
    planEarlierRemovals(run, &keys);
    planEarlierFolders(run);
    return OperationResult();
}

OperationResult PackageInstaller::planEntry(Run &run, int i, qint64 position, QSet<QString> *keys)
{
    const Registry::RegistryDatabase &db = run.transaction.registry();
    const DiskArea &area = run.change->area(DiskChange::Area::Root);
    const FileInformation *entry = m_archive->entryAt(i);
    if (m_rows.at(i).state == EntryState::Unsafe)
        return OperationResult(); // never written, never recorded: its path is not safe
    // Listed without data, or damaged: the package still needs the file.
    const SimulatorRoot &root = run.folder;
    QString reason;
    const QString target = root.validatedEntryPath(entry->directory, entry->fileName, &reason);
    if (target.isEmpty())
        return OperationResult();
    const QString key = entry->fileKey();
    keys->insert(key);
    FilePlan file;
    file.key = key;
    file.relative = target.mid(root.path().size());
    const bool writes = entry->extract;
    // A folder or file there in two letter cases: the entry could mean either.
    const QStringList spellings = writes ? root.spellingsOnTheWay(file.relative) : QStringList();
    if (!spellings.isEmpty()) {
        QStringList paths;
        for (const QString &spelling : spellings)
            paths << QDir::toNativeSeparators(root.path() + spelling);
        return OperationResult::failure(entry->entryName(),
                                        tr("The simulator folder holds %1, one name in different letter cases; "
                                           "nobody can say which one the entry means. Rename all but one of them.")
                                            .arg(paths.join(tr(" and "))));
    }
    const SimulatorRoot::Found found = root.foundAt(file.relative);
    file.present = found != SimulatorRoot::Found::Nothing;
    if (writes && found == SimulatorRoot::Found::Folder)
        return OperationResult::failure(entry->entryName(), tr("A folder is in the way of %1.").arg(target));
    const Registry::FileState state = found == SimulatorRoot::Found::Nothing
        ? Registry::FileState::absent() : fileStateIn(area, file.relative, &file.currentSize);
    const Registry::Stack stack = db.stack(run.root.id, key);
    // Only a file that is there, or has records, needs the entry's bytes
    // compared now; a new file's hash is taken while it is written.
    QByteArray hash;
    if (writes && (state.exists || !stack.isEmpty())) {
        QString error;
        hash = entryHash(*m_archive, i, &error);
        if (hash.isEmpty())
            return OperationResult::failure(entry->entryName(), error);
    }
    const qint64 package = run.earlier ? run.earlier->id : kNewPackage;
    Registry::Replacement change;
    if (run.earlier) {
        change = Registry::replaceRecord(stack, package, package, position, true, writes, hash, entry->size, state);
    } else {
        const Registry::Addition added = Registry::addRecord(stack, package, position, writes, hash, entry->size, state);
        change.stack = added.stack;
        change.write = added.write;
        change.keepCopy = added.keepCopy;
    }
    if (change.keepCopy || change.copyEarlier) {
        for (Registry::FileRecord &record : change.stack) {
            if (record.package != package || record.before != Registry::Before::Backup || !record.backup.isEmpty())
                continue;
            // A copy of what the file holds, or of the earlier version's
            // bytes where the file no longer holds them.
            if (change.keepCopy || (state.exists && state.hash == record.beforeHash)) {
                record.backup = run.backupPrefix() + file.relative;
                continue;
            }
            const OperationResult copied = planEarlierCopy(run, key, record.beforeHash, &record.backup);
            if (!copied.ok)
                return copied;
            record.backup += file.relative;
        }
    }
    if (change.earlierChanged)
        run.earlierFiles.kept << Problem{ key, change.keepCopy
                                                   ? tr("changed since it was installed; kept in Backups/, and put "
                                                        "back when the package is uninstalled")
                                                   : tr("changed since it was installed") };
    if (change.rewriteCopyOf >= 0) {
        Registry::FileRecord &upper = change.stack[change.rewriteCopyOf];
        if (!upper.backup.isEmpty())
            run.unusedCopies << upper.backup;
        upper.backup = run.backupPrefix() + QStringLiteral("below/") + file.relative;
    }
    file.entry = writes ? i : -1;
    // The file holds the new bytes after only where no other package's layer
    // lies above the new record (an upgrade below one writes into its copy);
    // a file that holds them already is left as it is.
    bool belowAnother = false, ours = false;
    for (const Registry::FileRecord &record : change.stack) {
        ours = ours || record.package == package;
        belowAnother = belowAnother || (ours && record.package != package && record.isContent());
    }
    file.writesFile = writes && !belowAnother && (!run.earlier || change.write) && !(state.exists && state.hash == hash);
    if (writes && !belowAnother) {
        const InstalledFile::Outcome outcome = !file.writesFile ? InstalledFile::Outcome::Same
                                               : change.keepCopy ? InstalledFile::Outcome::Replaced
                                                                 : InstalledFile::Outcome::Written;
        run.installed.append({ i, entry->entryName(), root.path() + file.relative, outcome });
    }
    file.stack = change.stack;
    run.plan.append(file);
    return OperationResult();
}

void PackageInstaller::planEarlierRemovals(Run &run, QSet<QString> *keys)
{
    // Files only the earlier version had go as an uninstall would take them,
    // and so do its folders once they are empty.
    if (!run.earlier)
        return;
    const Registry::RegistryDatabase &db = run.transaction.registry();
    const DiskArea &area = run.change->area(DiskChange::Area::Root);
    const SimulatorRoot &root = run.folder;
    for (const Registry::KeyedRecord &old : db.recordsOf(run.earlier->id)) {
        if (keys->contains(old.key))
            continue;
        keys->insert(old.key);
        const int split = old.key.lastIndexOf(QLatin1Char('\\')) + 1;
        QString reason;
        const QString path = root.validatedEntryPath(Common::latin1Bytes(old.key.left(split)),
                                                     Common::latin1Bytes(old.key.mid(split)), &reason);
        if (path.isEmpty())
            continue;
        FilePlan file;
        file.key = old.key;
        file.relative = path.mid(root.path().size());
        const Registry::FileState state = fileStateIn(area, file.relative, &file.currentSize);
        file.present = state.exists;
        const Registry::Removal removal = Registry::removeRecord(db.stack(run.root.id, old.key), run.earlier->id, state);
        run.unusedCopies << removal.unusedCopies;
        if (removal.outcome == Registry::Outcome::Deleted && state.exists) {
            run.removals.append({ old.key, file.relative, QString(), file.currentSize });
            run.earlierFiles.deleted << old.key;
        }
        if (removal.outcome == Registry::Outcome::Restored) {
            // bytes: -1 when nothing stands there now (the copy comes back in its place).
            run.removals.append({ old.key, file.relative, removal.restoreFrom, state.exists ? file.currentSize : -1 });
            run.unusedCopies << removal.restoreFrom;
            run.earlierFiles.restored << old.key;
        }
        if (removal.outcome == Registry::Outcome::KeptChanged)
            run.earlierFiles.kept << Problem{ old.key, tr("changed since it was installed") };
        file.stack = removal.stack;
        run.plan.append(file);
    }
}

// The folders the earlier version held where the new one has no record
// below go as an uninstall lets them go: the row goes; a folder another
// package made too stays, one another package has a record below becomes
// that package's, and any other is removed once the change is committed,
// when it is empty by then.
void PackageInstaller::planEarlierFolders(Run &run)
{
    if (!run.earlier)
        return;
    const Registry::RegistryDatabase &db = run.transaction.registry();
    const qint64 ours = run.earlier->id;
    for (const QString &folder : db.foldersOf(ours)) {
        const QString below = folder + QLatin1Char('\\');
        const bool stillHeld = std::any_of(run.plan.cbegin(), run.plan.cend(), [&](const FilePlan &file) {
            return file.key.startsWith(below)
                && std::any_of(file.stack.cbegin(), file.stack.cend(),
                               [ours](const Registry::FileRecord &record) { return record.package == ours; });
        });
        if (stillHeld)
            continue;
        run.foldersLeft << folder;
        if (db.folderMadeByOther(run.root.id, folder, ours))
            continue;
        if (const qint64 heir = db.packageBelow(run.root.id, folder, { ours })) {
            run.foldersHanded.insert(folder, heir);
            continue;
        }
        run.earlierFolders << folder;
    }
}

// Names a copy below Backups/ (without the file's path, which the caller
// appends) that is written from the earlier version's stored package: the
// bytes with hash its entry for key holds.
OperationResult PackageInstaller::planEarlierCopy(Run &run, const QString &key, const QByteArray &hash, QString *copy)
{
    const QString stored = run.context.resources + QStringLiteral("/Packages/") + fileName();
    if (!run.earlierArchive)
        run.earlierArchive = openPackageArchive(stored, run.rootPath, Inspection::Contents);
    Archive &earlier = *run.earlierArchive;
    for (int i = 0; earlier.isPackage() && i < earlier.count(); ++i) {
        if (earlier.entryAt(i)->fileKey() != key)
            continue;
        QString error;
        if (entryHash(earlier, i, &error) != hash)
            break;
        *copy = run.backupPrefix() + QStringLiteral("earlier/");
        run.earlierEntries.insert(*copy + key, i);
        return OperationResult();
    }
    return OperationResult::failure(key, tr("The bytes of the earlier version, which another package's file "
                                            "replaced, are needed to keep them, and the stored copy %1 does not "
                                            "hold them.").arg(QDir::toNativeSeparators(stored)));
}

// Every step of the change, before any is taken.
void PackageInstaller::declareSteps(Run &run)
{
    DiskChange &change = *run.change;
    const QString prefix = run.backupPrefix();
    for (FilePlan &file : run.plan) {
        // The copies: of what a file holds before this install replaces it,
        // and of the new version's bytes where another package's layer sits on it.
        for (const Registry::FileRecord &record : file.stack) {
            if (record.before != Registry::Before::Backup || !record.backup.startsWith(prefix))
                continue;
            if (record.backup.startsWith(prefix + QStringLiteral("below/"))) {
                const int step = change.write(inBackups(record.backup), m_archive->entryAt(file.entry)->size, false);
                run.entrySteps.append({ file.entry, step, file.relative });
            } else if (record.backup.startsWith(prefix + QStringLiteral("earlier/"))) {
                const int entry = run.earlierEntries.value(prefix + QStringLiteral("earlier/") + file.key);
                const int step = change.write(inBackups(record.backup), run.earlierArchive->entryAt(entry)->size, false);
                run.earlierSteps.append({ entry, step, file.relative });
            } else {
                change.copy(inBackups(record.backup), inRoot(file.relative), file.currentSize, false);
            }
        }
        if (file.writesFile) {
            file.step = change.write(inRoot(file.relative), m_archive->entryAt(file.entry)->size, file.present);
            run.entrySteps.append({ file.entry, file.step, file.relative });
        }
    }
    std::stable_sort(run.entrySteps.begin(), run.entrySteps.end(),
                     [](const EntryStep &a, const EntryStep &b) { return a.index < b.index; });
    for (int k = 0; k < run.entrySteps.size(); ++k)
        run.writtenOfStep.insert(run.entrySteps.at(k).step, k);
    for (const RemovalAction &removal : std::as_const(run.removals)) {
        if (removal.restoreFrom.isEmpty())
            change.remove(inRoot(removal.path), removal.bytes);
        else
            change.copy(inRoot(removal.path), inBackups(removal.restoreFrom),
                        QFileInfo(run.context.resources + QStringLiteral("/Backups/") + removal.restoreFrom).size(),
                        removal.bytes >= 0);
    }
    for (const QString &copy : std::as_const(run.unusedCopies))
        change.removeAtFinish(inBackups(copy));
    const QString stored = run.context.resources + QStringLiteral("/Packages/") + fileName();
    change.copyIn({ DiskChange::Area::Resources, QStringLiteral("Packages/") + fileName() }, m_packagePath,
                  QFileInfo(m_packagePath).size(), QFileInfo::exists(stored));
    // The earlier version's folders that its files alone were in go once the
    // change is committed, deepest first, when they are empty by then.
    const SimulatorRoot &root = run.folder;
    for (const QString &folder : std::as_const(run.earlierFolders)) {
        const QString path = folderPathOf(root, folder);
        if (!path.isEmpty())
            change.removeFolderAtFinish(inRoot(path.mid(root.path().size())));
    }
}

OperationResult PackageInstaller::act(Run &run, const ProgressFn &progress)
{
    DiskChange &change = *run.change;
    OperationResult result = change.begin(Registry::RegistryDatabase::roomForChange(run.plan.size()));
    if (result.ok)
        result = m_archive->writeEntries(change, run.entrySteps, progress, &run.written);
    if (result.ok && !run.earlierSteps.isEmpty())
        result = run.earlierArchive->writeEntries(change, run.earlierSteps, {});
    if (result.ok)
        result = change.stage();
    if (result.ok)
        result = change.place();
    if (!result.ok)
        return result;
    for (const QString &made : change.madeFolders(DiskChange::Area::Root))
        run.madeFolders << fileKey(made);
    result = change.commit([&] { return writeRecords(run); });
    if (!result.ok)
        return OperationResult::failure(tr("The registry could not be changed: %1").arg(result.text()));
    run.result.add(change.finish());
    return OperationResult();
}

OperationResult PackageInstaller::writeRecords(Run &run)
{
    Registry::RegistryDatabase &db = run.transaction.writable();
    Registry::PackageRecord package = run.earlier.value_or(Registry::PackageRecord());
    package.fileName = fileName();
    package.own = false;
    package.root = run.root.id;
    package.title = m_description.title;
    package.author = m_description.author;
    package.comment = m_description.comment;
    package.at = QDateTime::currentSecsSinceEpoch();
    package.storedSize = QFileInfo(m_packagePath).size();
    QString hashError;
    package.storedHash = Registry::contentHashOfFile(AT_FDCWD, QFile::encodeName(m_packagePath).constData(), &hashError);
    OperationResult written = package.id ? db.updatePackage(package) : db.addPackage(&package);
    const qint64 ours = run.earlier ? run.earlier->id : kNewPackage;
    for (FilePlan &file : run.plan) {
        if (!written.ok)
            break;
        // What each file this install wrote holds now, as it was written.
        const auto facts = run.writtenOfStep.constFind(file.step);
        for (Registry::FileRecord &record : file.stack) {
            if (record.package == ours && record.kind == Registry::Kind::Wrote && facts != run.writtenOfStep.constEnd()) {
                const WrittenFile &was = run.written.at(facts.value());
                if (record.hash.isEmpty())
                    record.hash = was.hash;
                record.inode = was.inode;
                record.mtimeNs = was.mtimeNs;
            }
            if (record.package == kNewPackage)
                record.package = package.id;
        }
        written = db.writeStack(run.root.id, file.key, &file.stack);
    }
    if (written.ok)
        written = db.removeFolders(package.id, run.root.id, run.foldersLeft);
    for (auto folder = run.foldersHanded.cbegin(); written.ok && folder != run.foldersHanded.cend(); ++folder)
        written = db.addFolders(folder.value(), run.root.id, { folder.key() });
    if (written.ok)
        written = db.addFolders(package.id, run.root.id, run.madeFolders);
    return written;
}

} // namespace QvPack
