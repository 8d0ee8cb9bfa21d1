// An uninstall is one change of the disk engine (DiskChange), like an
// install: every file it deletes is first set aside, every file it puts back
// is staged beside its place, and only the registry transaction that removes
// the packages' records makes that final. Until then everything can be put
// back, after a failure or a cancel here or, from the plan the change keeps
// in the registry, after a kill.
//
// What happens to each file follows from the rules of its stack
// (layerstack.h), decided once for the preview and again under the lock,
// from the records and the files as they are then. Several packages leave
// each stack newest first, as separate uninstalls would, and each file is
// acted on once with the outcome of the last step that acts on it.

#include "packageuninstaller.h"

#include "archive.h"
#include "common.h"
#include "contenthash.h"
#include "diskchange.h"
#include "entrypath.h"
#include "filekey.h"
#include "installrepair.h"
#include "layerstack.h"
#include "packagedescription.h"
#include "packagestore.h"
#include "registrytransaction.h"
#include "registryview.h"

#include <QCoreApplication>
#include <QDateTime>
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
        return a->at != b->at ? a->at > b->at : a->id > b->id;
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

PackageUninstaller::PackageUninstaller(RegistryView *settings, Package *package, const QString &root)
    : PackageUninstaller(settings, QVector<Package *>{ package }, root)
{
}

PackageUninstaller::PackageUninstaller(RegistryView *settings, const QVector<Package *> &packages, const QString &root)
    : m_settings(settings)
    , m_package(newestFirst(packages).value(0))
    , m_packages(newestFirst(packages))
    , m_root(m_package->rootPath.isEmpty() ? (root.isEmpty() ? settings->simulatorFolder : root) : m_package->rootPath)
    , m_requestedRoot(root)
    , m_fileName(m_package->fileName)
    , m_own(m_package->own)
{
    for (const Package *package : std::as_const(m_packages)) {
        m_packageFileNames << package->fileName;
        m_packageIds << package->id;
        m_packageAts << package->at;
        m_packageHashes << package->storedHash;
    }
    m_storedPath = PackageStore::storedPath(m_fileName, m_own);
    m_archive = entryTableOf(m_storedPath, m_root.path());
    for (int i = 1; i < m_packages.size(); ++i)
        m_otherArchives.push_back(entryTableOf(
            PackageStore::storedPath(m_packages.at(i)->fileName, m_own), m_root.path()));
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
        if (QFileInfo(PackageStore::storedPath(other->fileName, m_own)).isFile())
            m_otherArchives.at(i)->open();
    }
}

bool PackageUninstaller::storedCopyMissing() const
{
    return !QFileInfo(storedPath()).isFile();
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
    const Registry::RegistryDatabase *db = m_settings->database();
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

void PackageUninstaller::Result::refuse(const QString &reason)
{
    failRegistry(reason);
    refused = true;
}

QVector<Problem> PackageUninstaller::Result::notDeleted() const
{
    return registryUnchanged ? problems.mid(0, problems.size() - 1) : problems;
}

QString PackageUninstaller::Result::registryProblem() const
{
    return registryUnchanged ? problems.last().reason : QString();
}


// --- The job -----------------------------------------------------------------

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("PackageUninstaller", text);
}

DiskChange::Place inRoot(const QString &relative)
{
    return { DiskChange::Area::Root, relative };
}

DiskChange::Place inResources(const QString &relative)
{
    return { DiskChange::Area::Resources, relative };
}

qint64 modificationTimeNs(const struct stat &status)
{
#ifdef Q_OS_MACOS
    return qint64(status.st_mtimespec.tv_sec) * 1000000000 + status.st_mtimespec.tv_nsec;
#else
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
#endif
}

QString joined(const QString &folder, const QString &name)
{
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// The parts of the path a file key, or an entry spelt as stored, names
// below the root ("objects", "trees", "oak.3ds").
QStringList partsOf(const QString &file)
{
    const int split = file.lastIndexOf(QLatin1Char('\\')) + 1;
    return QvPack::SimulatorRoot::relativePathOf(Common::latin1Bytes(file.left(split)),
                                                 Common::latin1Bytes(file.mid(split)))
        .split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

// The files and folders of the simulator folder by file key, reached beneath
// the change's handle on it: each folder is opened and listed once, however
// many files lie in it, and a key finds its file whatever case the folders
// spell its names in, as the simulator sees them.
class PackageUninstaller::Places
{
public:
    // unopened: why the area is not open, if it is not.
    explicit Places(const DiskArea &area, const QString &unopened = QString())
        : m_area(area)
        , m_unopened(unopened)
    {
    }

    struct Location
    {
        QString relative;        // below the root ("/" separators), as spelt on disk where it is there
        DiskArea::Folder folder; // the file's folder; invalid when that is not there
        QString name;            // the file's name in it
        QString unsafe;          // why it may not be touched; empty when it may
    };

    // The file with that key; what is not there is named as spelled (the
    // entry as stored) spells it, when that is the same key.
    Location file(const QString &key, const QString &spelled)
    {
        Location at;
        const int split = key.lastIndexOf(QLatin1Char('\\')) + 1;
        at.unsafe = QvPack::unsafeEntryPathReason(Common::latin1Bytes(key.left(split)),
                                                  Common::latin1Bytes(key.mid(split)));
        if (!at.unsafe.isEmpty())
            return at;
        if (!m_area.isValid()) {
            at.unsafe = m_unopened;
            return at;
        }
        const QStringList parts = partsOf(key);
        QStringList names = !spelled.isEmpty() && fileKey(spelled) == key ? partsOf(spelled) : parts;
        if (names.size() != parts.size())
            names = parts;
        bool there = true;
        for (int i = 0; i < parts.size(); ++i) {
            const bool last = i == parts.size() - 1;
            QString actual;
            if (there) {
                const Listing &in = listing(at.relative);
                if (!in.folder.isValid() && in.error != ENOENT && in.error != ENOTDIR) {
                    at.unsafe = in.error == ELOOP || in.error == EXDEV ? tr("It lies outside the simulator folder.")
                                                                       : in.message;
                    return at;
                }
                actual = in.folder.isValid() ? actualName(in, parts.at(i)) : QString();
                if (last)
                    at.folder = in.folder;
                // A folder that is not there holds nothing: nothing below it is looked for.
                there = in.folder.isValid() && (!actual.isEmpty() || last);
            }
            at.relative = joined(at.relative, actual.isEmpty() ? names.at(i) : actual);
            if (last)
                at.name = actual.isEmpty() ? names.at(i) : actual;
        }
        if (!there)
            at.folder = DiskArea::Folder();
        return at;
    }

    bool leadsInside(const QString &relative) const { return m_area.leadsInside(relative); }

    // The folder with that key as spelt on disk; empty when it is not there.
    QString folder(const QString &key)
    {
        QString relative;
        const QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        if (parts.isEmpty() || !DiskArea::isPlainRelative(parts.join(QLatin1Char('/'))))
            return QString();
        for (const QString &part : parts) {
            const Listing &in = listing(relative);
            const QString actual = in.folder.isValid() ? actualName(in, part) : QString();
            if (actual.isEmpty())
                return QString();
            relative = joined(relative, actual);
        }
        const Listing &found = listing(relative);
        return found.folder.isValid() ? relative : QString();
    }

private:
    struct Listing
    {
        DiskArea::Folder folder;
        int error = 0;
        QString message;
        QSet<QString> names;
        QHash<QString, QString> byLower; // empty where two names differ only by case
    };

    const Listing &listing(const QString &relative)
    {
        auto found = m_listings.find(relative);
        if (found != m_listings.end())
            return *found;
        Listing listing;
        listing.folder = m_area.folder(relative, nullptr, &listing.message, &listing.error);
        for (const QString &name : listing.folder.names()) {
            listing.names.insert(name);
            const QString lower = name.toLower();
            listing.byLower.insert(lower, listing.byLower.contains(lower) ? QString() : name);
        }
        return *m_listings.insert(relative, listing);
    }

    // The name in the folder for part (a key's, lower case): part itself
    // when it is there, else the one name that differs from it only by
    // case; empty when there is none, or several.
    static QString actualName(const Listing &in, const QString &part)
    {
        return in.names.contains(part) ? part : in.byLower.value(part.toLower());
    }

    const DiskArea &m_area;
    const QString m_unopened;
    QHash<QString, Listing> m_listings;
};

// What a look at one file found.
struct PackageUninstaller::Look
{
    Places::Location at;
    struct stat status {};
    bool there = false;
    QString unsafe; // why it may not be touched: it lies outside, or its path is not safe
    QString error;  // why it could not be looked at
    Registry::FileState state;
};

// Everything one uninstall() works with, under the registry's lock.
struct PackageUninstaller::Run
{
    Run(const JobContext &context, const QVector<bool> &ticks)
        : context(context)
        , ticks(ticks)
        , transaction(context.resources, context.lockWaiting)
    {
    }

    const JobContext &context;
    const QVector<bool> ticks;
    RegistryTransaction transaction;
    Result result;
    Registry::RootRecord root;
    std::unique_ptr<DiskChange> change;
    std::unique_ptr<Places> places;
    QHash<QString, Registry::Stack> after;  // each file's records as the uninstall leaves them
    QHash<QString, qint64> foldersHanded;   // folders the install made that another package has files in: its now
    QStringList foldersRemoved;             // below the root, removed at finish when empty
    QStringList restoring;                  // the rows whose earlier file is put back
    QStringList keptCopiesFiled;            // the folders the kept versions go to
    qint64 copiedBytes = 0;                 // of the files put back
    QVector<qint64> deletedBytes;           // of the file each step deletes, by step

    QString shown(const QString &relative) const
    {
        return QDir::toNativeSeparators(change->area(DiskChange::Area::Root).path() + QLatin1Char('/') + relative);
    }
    void deletes(int step, qint64 bytes)
    {
        if (deletedBytes.size() <= step)
            deletedBytes.resize(step + 1);
        deletedBytes[step] = bytes;
    }
};

PackageUninstaller::Result PackageUninstaller::uninstall(const QVector<bool> &ticks, const JobContext &context,
                                                         const ProgressFn &progress)
{
    Run run(context, ticks);
    if (!run.transaction.opened().ok) {
        run.result.failRegistry(run.transaction.opened().text());
        return run.result;
    }
    run.result.notes << run.transaction.recovery().problems;
    if (!checkPackages(run) || !openFolder(run))
        return run.result;
    planFiles(run);
    if (!run.result.ok)
        return run.result; // nothing was touched, so it can be repeated
    planFolders(run);
    planStoredCopies(run);
    planKeptCopies(run);
    act(run, progress);
    return run.result;
}

// The packages are read again under the lock: each must still be the one
// the rows were read from, and all of one simulator folder.
bool PackageUninstaller::checkPackages(Run &run)
{
    const Registry::RegistryDatabase &db = run.transaction.registry();
    std::optional<Registry::PackageRecord> first;
    for (int i = 0; i < m_packageIds.size(); ++i) {
        const QString &name = m_packageFileNames.at(i);
        const std::optional<Registry::PackageRecord> record = db.package(name, m_own);
        if (!record || record->id != m_packageIds.at(i) || record->at != m_packageAts.at(i)
            || record->storedHash != m_packageHashes.at(i)) {
            run.result.refuse(record ? tr("%1 was installed again since its details were read; open them again.").arg(name)
                                     : tr("%1 is no longer registered.").arg(name));
            return false;
        }
        if (!first)
            first = record;
        if (record->root != first->root) {
            const auto folderOf = [&db](qint64 root) {
                const std::optional<Registry::RootRecord> found = db.rootById(root);
                return found ? QDir::toNativeSeparators(Common::folderPath(found->path)) : QString();
            };
            run.result.refuse(tr("%1 and %2 were installed into different simulator folders (%3 and %4); "
                                 "uninstall the packages of each folder separately.")
                                  .arg(first->fileName, name, folderOf(first->root), folderOf(record->root)));
            return false;
        }
    }
    if (m_own || !first || first->root == 0)
        return true;
    const std::optional<Registry::RootRecord> root = db.rootById(first->root);
    if (!root) {
        run.result.refuse(tr("The registry knows no folder %1 was installed into.").arg(first->fileName));
        return false;
    }
    run.root = *root;
    if (!m_requestedRoot.isEmpty() && Common::absoluteCleanPath(m_requestedRoot) != root->path) {
        run.result.refuse(tr("%1 was installed into %2; it is uninstalled from there.")
                              .arg(first->fileName, QDir::toNativeSeparators(Common::folderPath(root->path))));
        return false;
    }
    return true;
}

// The simulator folder the rows were read from, as the registry records it
// now: moved and followed since, or replaced by another folder (a link to a
// copy, say), it is refused, and nothing changes.
bool PackageUninstaller::openFolder(Run &run)
{
    if (run.root.id == 0) {
        run.change = std::make_unique<DiskChange>(&run.transaction, run.context.resources);
    } else {
        const QString ours = Common::absoluteCleanPath(m_root.path());
        if (ours != run.root.path) {
            run.result.refuse(DiskChange::notTheRecordedFolder(ours, run.root.path));
            return false;
        }
        run.change = std::make_unique<DiskChange>(
            &run.transaction, run.context.resources,
            DiskChange::Root{ run.root.path, quint64(run.root.device), quint64(run.root.inode) });
    }
    const OperationResult opened = run.change->open();
    if (!opened.ok) {
        run.result.refuse(opened.text());
        return false;
    }
    run.places = std::make_unique<Places>(run.change->area(DiskChange::Area::Root));
    return true;
}

void PackageUninstaller::planFiles(Run &run)
{
    if (run.root.id == 0)
        return;
    const Registry::RegistryDatabase &db = run.transaction.registry();
    QHash<QString, int> rowOfKey;
    for (int i = 0; i < m_rows.size(); ++i)
        rowOfKey.insert(m_rows.at(i).key, i);
    QSet<QString> keys;
    for (const qint64 id : std::as_const(m_packageIds)) {
        for (const Registry::KeyedRecord &file : db.recordsOf(id)) {
            if (keys.contains(file.key))
                continue;
            keys.insert(file.key);
            planFile(run, file.key, db.stack(run.root.id, file.key), rowOfKey.value(file.key, -1));
        }
    }
}

namespace {

// What the file holds now, for the rules of its stack. One look at it
// decides whether its bytes must be read: when its size, time and inode are
// those the top layer recorded, it holds what that layer wrote.
Registry::FileState stateOf(const DiskArea::Folder &folder, const QString &name, const struct stat &status,
                            const Registry::Stack &stack)
{
    if (!S_ISREG(status.st_mode))
        return Registry::FileState::holding(QByteArray());
    const Registry::FileRecord *top = nullptr;
    for (const Registry::FileRecord &record : stack) {
        if (record.isContent())
            top = &record;
    }
    if (top && top->kind == Registry::Kind::Wrote && !top->hash.isEmpty() && top->mtimeNs != 0
        && top->size == qint64(status.st_size) && top->mtimeNs == modificationTimeNs(status)
        && top->inode == qint64(status.st_ino))
        return Registry::FileState::holding(top->hash);
    QString error;
    return Registry::FileState::holding(
        Registry::contentHashOfFile(folder.handle(), QFile::encodeName(name).constData(), &error));
}

} // namespace

PackageUninstaller::Look PackageUninstaller::lookAt(Places &places, const QString &key, const QString &spelled,
                                                   const Registry::Stack &stack) const
{
    Look look;
    look.at = places.file(key, spelled);
    look.unsafe = look.at.unsafe;
    if (!look.unsafe.isEmpty())
        return look;
    const int looked = look.at.folder.isValid() ? look.at.folder.status(look.at.name, &look.status) : ENOENT;
    look.there = looked == 0;
    if (looked != 0 && looked != ENOENT) {
        look.error = tr("It cannot be looked at: %1").arg(systemErrorText(looked));
        return look;
    }
    // A link there is never followed; one leading out is not ours to touch.
    if (look.there && S_ISLNK(look.status.st_mode) && !places.leadsInside(look.at.relative)) {
        look.unsafe = tr("It lies outside the simulator folder.");
        return look;
    }
    look.state = look.there ? stateOf(look.at.folder, look.at.name, look.status, stack) : Registry::FileState::absent();
    return look;
}

void PackageUninstaller::planFile(Run &run, const QString &key, const Registry::Stack &stack, int index)
{
    Result &result = run.result;
    DiskChange &change = *run.change;
    const Row *row = index >= 0 ? &m_rows.at(index) : nullptr;
    const bool ticked = row && index < run.ticks.size() ? run.ticks.at(index) : (row && row->defaultTick);
    const QString text = row ? row->text : key;
    const Look look = lookAt(*run.places, key, text, stack);
    const Places::Location &at = look.at;
    const struct stat &status = look.status;
    const bool there = look.there;
    const QString &unsafe = look.unsafe;
    if (unsafe.isEmpty() && !look.error.isEmpty()) {
        result.fail(run.shown(at.relative), look.error);
        return;
    }
    if (!unsafe.isEmpty()) {
        if (ticked || !row) {
            // Never touched: the record stays, and so does the package.
            result.fail(text, unsafe);
            return;
        }
        // Not ticked (it cannot be): the file is left alone and is the
        // user's from now on, so the package can still go.
        result.keptChanged << Problem{ text, unsafe };
        run.after.insert(key, leftToUser(stack));
        return;
    }
    const Registry::FileState &now = look.state;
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
        result.keptChanged << Problem{ text, tr("kept, as it was not ticked") };
    } else if (anyStep(removal, Registry::Outcome::KeptChanged) && ticked && top && row
               && row->fileExists == now.exists && row->fileHash == now.hash) {
        // Ticked against the preview, and still what the preview saw: it goes.
        removal = removeOurs(stack, Registry::FileState::holding(top->hash));
    } else if (anyStep(removal, Registry::Outcome::KeptChanged)) {
        result.keptChanged << Problem{ text, tr("kept, since it changed after the install") };
    } else if (anyStep(removal, Registry::Outcome::HandedOver) && !lastActing(removal) && row
               && row->state != RowState::Shared && packageThatKeepsIt(removal.stack) != 0) {
        // Kept for a package outside the uninstall; one handed within it
        // and then deleted or given back its earlier content is not kept.
        result.keptShared << Problem{ text, tr("now also needed by %1").arg(nameOf(packageThatKeepsIt(removal.stack))) };
    }
    const Registry::Removal *acting = lastActing(removal);
    const bool deletes = acting && acting->outcome == Registry::Outcome::Deleted;
    const bool restores = acting && acting->outcome == Registry::Outcome::Restored;
    if (there && S_ISDIR(status.st_mode) && (deletes || restores)) {
        result.fail(run.shown(at.relative), tr("A folder stands where the file was."));
        return;
    }
    if (deletes && there)
        run.deletes(change.remove(inRoot(at.relative), qint64(status.st_size)), qint64(status.st_size));
    if (restores && !planRestore(run, at.relative, removal.restoreFrom, there))
        return;
    if (restores)
        run.restoring << text;
    for (const QString &unused : std::as_const(removal.unusedCopies)) {
        const QString copy = QStringLiteral("Backups/") + unused;
        if (DiskArea::isPlainRelative(copy))
            change.removeAtFinish(inResources(copy));
    }
    run.after.insert(key, removal.stack);
}

bool PackageUninstaller::planRestore(Run &run, const QString &relative, const QString &restoreFrom, bool replacing)
{
    // The copy is reached only through our own folders, never through a link.
    DiskChange &change = *run.change;
    const QString copy = QStringLiteral("Backups/") + restoreFrom;
    QString name;
    struct stat status;
    const DiskArea::Folder folder = DiskArea::isPlainRelative(copy)
        ? change.area(DiskChange::Area::Resources).folderOf(copy, &name, nullptr, nullptr) : DiskArea::Folder();
    if (!folder.isValid() || folder.status(name, &status) != 0 || !S_ISREG(status.st_mode)) {
        run.result.fail(run.shown(relative), tr("The copy of the earlier file, %1, is missing.")
                                                 .arg(QDir::toNativeSeparators(run.context.resources + QLatin1Char('/') + copy)));
        return false;
    }
    change.copy(inRoot(relative), inResources(copy), qint64(status.st_size), replacing);
    change.removeAtFinish(inResources(copy));
    run.copiedBytes += qint64(status.st_size);
    return true;
}

// The folders the install made go once the change is committed, when they
// are empty by then; those another package made too stay, and those
// another package has files in become that package's.
void PackageUninstaller::planFolders(Run &run)
{
    if (run.root.id == 0)
        return;
    const Registry::RegistryDatabase &db = run.transaction.registry();
    QSet<QString> seen;
    for (const qint64 id : std::as_const(m_packageIds)) {
        for (const QString &folder : db.foldersOf(id)) {
            if (seen.contains(folder))
                continue;
            seen.insert(folder);
            if (db.folderMadeByOther(run.root.id, folder, m_packageIds))
                continue;
            if (const qint64 heir = db.packageBelow(run.root.id, folder, m_packageIds)) {
                run.foldersHanded.insert(folder, heir);
                continue;
            }
            const QString relative = run.places->folder(folder);
            if (relative.isEmpty())
                continue;
            run.change->removeFolderAtFinish(inRoot(relative));
            run.foldersRemoved << relative;
        }
    }
}

// The packages' copies in the store go with them.
void PackageUninstaller::planStoredCopies(Run &run)
{
    const DiskArea &resources = run.change->area(DiskChange::Area::Resources);
    for (const QString &fileName : std::as_const(m_packageFileNames)) {
        const QString stored = (m_own ? QStringLiteral("OwnPackages/") : QStringLiteral("Packages/")) + fileName;
        QString name;
        struct stat status;
        const DiskArea::Folder folder = resources.folderOf(stored, &name, nullptr, nullptr);
        if (folder.isValid() && folder.status(name, &status) == 0 && !S_ISDIR(status.st_mode))
            run.change->remove(inResources(stored), qint64(status.st_size));
    }
}

// The versions repair kept of the packages' files are the user's: they
// stay, moved to a folder named by the package and the date, so that a
// later install under the same file name starts with none of them.
void PackageUninstaller::planKeptCopies(Run &run)
{
    if (m_own)
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm"));
    const QString resources = run.change->area(DiskChange::Area::Resources).path();
    for (const QString &fileName : std::as_const(m_packageFileNames)) {
        const QStringList copies = QvPack::keptCopiesOf(fileName);
        if (copies.isEmpty())
            continue;
        const QString kept = QStringLiteral("Backups/Kept/") + fileName;
        QString filed = QStringLiteral("%1 %2").arg(kept, stamp);
        for (int n = 2; existsOrIsLink(resources + QLatin1Char('/') + filed); ++n)
            filed = QStringLiteral("%1 %2 (%3)").arg(kept, stamp).arg(n);
        for (const QString &copy : copies) {
            const QString from = kept + QLatin1Char('/') + copy;
            const QString to = filed + QLatin1Char('/') + copy;
            if (!DiskArea::isPlainRelative(from) || !DiskArea::isPlainRelative(to))
                continue;
            run.change->copy(inResources(to), inResources(from), QFileInfo(resources + QLatin1Char('/') + from).size(),
                             false);
            run.change->removeAtFinish(inResources(from));
        }
        run.keptCopiesFiled << resources + QLatin1Char('/') + filed;
    }
}

void PackageUninstaller::act(Run &run, const ProgressFn &progress)
{
    DiskChange &change = *run.change;
    Result &result = run.result;
    // Progress counts the bytes put back while the copies are staged, then
    // those of the files deleted as each step is placed. The first answer
    // to stop is the last question asked.
    QVector<qint64> before{ 0 };
    for (const qint64 bytes : std::as_const(run.deletedBytes))
        before << before.last() + bytes;
    const qint64 total = run.copiedBytes + before.last();
    bool stopped = false;
    const auto report = [&](qint64 done) {
        stopped = stopped || !reportProgress(progress, done, total);
        return !stopped;
    };
    OperationResult acted = change.begin(Registry::RegistryDatabase::roomForChange(run.after.size()));
    if (acted.ok)
        acted = change.stage([&](qint64 done, qint64) { return report(qMin(done, run.copiedBytes)); });
    if (acted.ok)
        acted = change.place([&](qint64 step, qint64) {
            return report(run.copiedBytes + before.value(int(step), before.last()));
        });
    if (!acted.ok) {
        // Everything back: the packages stay installed and can be uninstalled again.
        change.undo();
        result.add(acted);
        return;
    }
    const OperationResult committed = change.commit([&] { return writeRecords(run); });
    if (!committed.ok) {
        result.failRegistry(committed.text());
        return;
    }
    result.unregistered = true;
    result.restored = run.restoring;
    result.keptCopiesFiled = run.keptCopiesFiled;
    result.notes << change.finish().problems;
    report(total);
    sayFoldersKept(run);
}

OperationResult PackageUninstaller::writeRecords(Run &run)
{
    Registry::RegistryDatabase &db = run.transaction.writable();
    OperationResult written;
    for (auto file = run.after.begin(); written.ok && file != run.after.end(); ++file)
        written = db.writeStack(run.root.id, file.key(), &file.value());
    // A folder the install made that another package still has files in is
    // that package's to remove once it empties.
    for (auto folder = run.foldersHanded.cbegin(); written.ok && folder != run.foldersHanded.cend(); ++folder)
        written = db.addFolders(folder.value(), run.root.id, { folder.key() });
    for (const qint64 package : std::as_const(m_packageIds)) {
        if (written.ok)
            written = db.removePackage(package);
    }
    return written;
}

// The change removed the folders that emptied; one that looks empty but
// stays (hidden files in it, or no right to remove it) is said.
void PackageUninstaller::sayFoldersKept(Run &run)
{
    const DiskArea &root = run.change->area(DiskChange::Area::Root);
    for (const QString &relative : std::as_const(run.foldersRemoved)) {
        QString name;
        struct stat status;
        const DiskArea::Folder parent = root.folderOf(relative, &name, nullptr, nullptr);
        if (!parent.isValid() || parent.status(name, &status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        const QStringList names = root.folder(relative, nullptr, nullptr).names();
        const auto visible = [](const QString &entry) { return !entry.startsWith(QLatin1Char('.')); };
        if (std::any_of(names.cbegin(), names.cend(), visible))
            continue; // files still in it keep it
        run.result.foldersKept << Problem{ root.path() + QLatin1Char('/') + relative,
                                           names.isEmpty() ? tr("The folder could not be removed.")
                                                           : tr("The folder could not be removed: it holds hidden files.") };
    }
}

// --- The rows ------------------------------------------------------------------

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
    // The folder as it is now, reached as the uninstall reaches it.
    QString error;
    const DiskArea area = DiskArea::open(Common::absoluteCleanPath(m_root.path()), DiskArea::Links::StayInside, &error);
    Places places(area, error);
    for (int i = 0; i < records.size(); ++i) {
        if (!reportProgress(progress, i, records.size())) {
            m_rows.clear();
            return false;
        }
        const Registry::KeyedRecord &file = records.at(i);
        Row row;
        row.key = file.key;
        row.text = names.value(file.key, file.key);
        const Registry::Stack &stack = m_stacks.value(file.key);
        const Look look = lookAt(places, file.key, row.text, stack);
        if (!look.unsafe.isEmpty()) {
            row.state = RowState::Unsafe;
            row.reason = look.unsafe;
            m_rows.append(row);
            continue;
        }
        const Registry::FileState &state = look.state;
        row.fileExists = state.exists;
        row.fileHash = state.hash;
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
