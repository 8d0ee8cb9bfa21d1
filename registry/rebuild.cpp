// A new registry built from what is left when the old one is lost: the
// stored packages say which files each install could have written, the
// files as they are say whose bytes each holds, and the copies in Backups/
// say what each write replaced. The stacks it rebuilds are those the rules
// would have made, as far as the bytes can tell them apart.

#include "rebuild.h"

#include "contenthash.h"
#include "filekey.h"
#include "records.h"
#include "registrydatabase.h"
#include "sqlitedatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QSet>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace Registry {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("Rebuild", text);
}

QByteArray hashOfFile(const QString &path)
{
    QString error;
    return contentHashOfFile(AT_FDCWD, QFile::encodeName(path).constData(), &error);
}

// The simulator folder as it is: its files and folders by key, with their
// spelling on the disk. Links are not followed, and are no one's files.
struct FolderContents
{
    QMap<QString, QString> files;   // key -> path below the folder
    QMap<QString, QString> folders; // key -> path below the folder
};

FolderContents contentsOf(const QString &root)
{
    FolderContents contents;
    QDirIterator walk(root, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString relative = walk.next().mid(root.size() + 1);
        (walk.fileInfo().isDir() ? contents.folders : contents.files).insert(fileKey(relative), relative);
    }
    return contents;
}

// A copy in Backups/, and the file keys it may have been a copy of: an
// install keeps a copy as <change>/<path>, and the copy the layer above keeps
// of a lower layer's bytes as <change>/below/<path>.
struct Copy
{
    QString path; // below Backups/
    QByteArray hash;
    bool used = false;
};

QMap<QString, QVector<int>> copiesByKey(const QString &backups, QVector<Copy> *copies)
{
    QMap<QString, QVector<int>> byKey;
    QDirIterator walk(backups, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString relative = walk.next().mid(backups.size() + 1);
        const int slash = relative.indexOf(QLatin1Char('/'));
        // Kept/ holds the user's versions that a repair set aside: no layer's.
        if (slash < 0 || relative.left(slash) == QLatin1String("Kept"))
            continue;
        const QString rest = relative.mid(slash + 1);
        copies->append({ relative, hashOfFile(walk.filePath()) });
        byKey[fileKey(rest)].append(copies->size() - 1);
        if (rest.startsWith(QLatin1String("below/")))
            byKey[fileKey(rest.mid(6))].append(copies->size() - 1);
    }
    return byKey;
}

// One installed package's entry for a file.
struct Holder
{
    qint64 package = 0;
    qint64 position = 0;
    qint64 storedAt = 0; // status change time of the stored copy, the last thing its install wrote
    StoredEntry entry;
};

// A file holding the bytes of the package that lists it, with no copy of
// what it replaced, was written by that package's install or was the
// simulator's own with the same bytes. The install wrote its files shortly
// before it stored the package: a file whose status changed more than a day
// before the stored copy's was there before (the simulator's own, kept),
// whatever the file systems' clocks and the length of the change. An upgrade
// stores the copy again, so the earlier version's files may look older: they
// are then kept too, never deleted by mistake.
constexpr qint64 kInstallSpan = 24 * 60 * 60;

// An unused copy among candidates that holds hash, or (wanted empty) one
// that holds none of the bytes the packages of the file carry.
Copy *copyHolding(const QVector<int> &candidates, QVector<Copy> &copies, const QByteArray &wanted,
                  const QSet<QByteArray> &carried)
{
    for (const int index : candidates) {
        Copy &copy = copies[index];
        if (copy.used || copy.hash.isEmpty())
            continue;
        if (wanted.isEmpty() ? !carried.contains(copy.hash) : copy.hash == wanted)
            return &copy;
    }
    return nullptr;
}

// The copy of what the file held before any package wrote it: one that
// holds bytes none of its packages carries, else one of the bottom entry's
// own bytes (an upgrade to the very bytes it replaced) that no upper layer
// kept of a lower one (those are kept as <change>/below/<path>).
Copy *originalCopy(const QVector<int> &candidates, QVector<Copy> &copies, const QByteArray &bytes,
                   const QSet<QByteArray> &carried)
{
    if (Copy *copy = copyHolding(candidates, copies, QByteArray(), carried))
        return copy;
    for (const int index : candidates) {
        Copy &copy = copies[index];
        const QString rest = copy.path.mid(copy.path.indexOf(QLatin1Char('/')) + 1);
        if (!copy.used && copy.hash == bytes && !rest.startsWith(QLatin1String("below/")))
            return &copy;
    }
    return nullptr;
}

// The stack of one file, bottom first, as the install rules would have
// made it: each carried entry wrote its bytes over what lay below (a copy
// holding those bytes, when they differed), or found them already there,
// or left another content as it was. changedAt: the file's status change
// time, when it is there.
Stack stackOf(const QVector<Holder> &holders, const FileState &file, qint64 changedAt, const QVector<int> &candidates,
              QVector<Copy> &copies)
{
    QSet<QByteArray> carried;
    for (const Holder &holder : holders) {
        if (holder.entry.carried)
            carried.insert(holder.entry.hash);
    }
    Stack stack;
    std::optional<QByteArray> below; // the bytes the file held under the next layer, once known
    bool belowIsWritten = false;     // and a package's layer wrote them
    for (const Holder &holder : holders) {
        FileRecord record;
        record.package = holder.package;
        record.position = holder.position;
        record.hash = holder.entry.hash;
        record.size = holder.entry.size;
        const QByteArray &bytes = holder.entry.hash;
        Copy *copy = nullptr;
        if (!holder.entry.carried) {
            record.kind = file.exists || below ? Kind::Kept : Kind::Listed;
        } else if (below && *below == bytes) {
            // The same bytes were there: another package's, or left as they were.
            record.kind = belowIsWritten ? Kind::Wrote : Kind::Kept;
            record.before = Before::Below;
        } else if (below ? (copy = copyHolding(candidates, copies, *below, carried)) != nullptr
                         : (copy = originalCopy(candidates, copies, bytes, carried)) != nullptr) {
            // What the write replaced was kept as a copy.
            record.kind = Kind::Wrote;
            record.before = Before::Backup;
            record.backup = copy->path;
            record.beforeHash = copy->hash;
            copy->used = true;
            below = bytes;
            belowIsWritten = true;
        } else if (!below && (!file.exists || carried.contains(file.hash))
                   && !(file.exists && file.hash == bytes && changedAt < holder.storedAt - kInstallSpan)) {
            // Nothing was there: the file holds these bytes (written by this
            // install, not there long before it) or a later layer's, or it was deleted.
            record.kind = Kind::Wrote;
            below = bytes;
            belowIsWritten = true;
        } else {
            // Other bytes were there, or these long before the install, and
            // no copy of them was kept: left as they were.
            record.kind = Kind::Kept;
            if (!below) {
                below = file.exists && file.hash != bytes && !carried.contains(file.hash) ? file.hash : bytes;
                belowIsWritten = false;
            }
        }
        if (record.isNeed()) {
            record.hash.clear();
            record.size = -1;
            record.before = Before::Nothing;
        }
        stack << record;
    }
    return stack;
}

// Whether the file was there before any package: no layer wrote it into nothing.
bool wasTheSimulators(const Stack &stack)
{
    for (const FileRecord &record : stack) {
        if (record.isContent())
            return record.before != Before::Nothing;
        if (record.kind == Kind::Kept)
            return true;
    }
    return false;
}

// The size, time and inode of a file that holds what its top layer wrote,
// so that a later look need not read it.
void noteFileIdentity(const QString &path, const FileState &file, Stack *stack)
{
    FileRecord *top = nullptr;
    for (FileRecord &record : *stack) {
        if (record.isContent())
            top = &record;
    }
    struct stat info;
    if (!top || !file.exists || file.hash != top->hash || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    top->size = qint64(info.st_size);
    top->mtimeNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    top->inode = qint64(info.st_ino);
}

struct StoredFile
{
    QString fileName;
    bool own = false;
};

// The stored packages, installed ones first, each store oldest first: the
// order in which they were recorded.
QVector<StoredFile> storedPackages(const QString &resourceDirectory)
{
    QVector<StoredFile> stored;
    for (const bool own : { false, true }) {
        const QDir store(resourceDirectory + (own ? QStringLiteral("/OwnPackages") : QStringLiteral("/Packages")));
        for (const QFileInfo &file : store.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed))
            stored.append({ file.fileName(), own });
    }
    return stored;
}

OperationResult fill(RegistryDatabase *db, const RebuildSources &sources, MigrationReport *found,
                     const ProgressFn &progress)
{
    OperationResult result;
    for (const auto &[name, value] : { std::pair{ rootPreference, sources.root },
                                       std::pair{ authorPreference, sources.author },
                                       std::pair{ firstRunPreference, QStringLiteral("false") } }) {
        if (result.ok && !value.isEmpty())
            result = db->setPreference(name, value);
    }
    RootRecord root;
    root.path = sources.root;
    root.ownRecorded = true;
    struct stat info;
    if (::stat(QFile::encodeName(sources.root).constData(), &info) == 0) {
        root.device = qint64(info.st_dev);
        root.inode = qint64(info.st_ino);
    }
    if (result.ok)
        result = db->addRoot(&root);
    if (!result.ok)
        return result;

    // Every installed package's entries, by the file they are about.
    QMap<QString, QVector<Holder>> holders;
    const QVector<StoredFile> stored = storedPackages(sources.resourceDirectory);
    for (int n = 0; n < stored.size(); ++n) {
        if (!reportProgress(progress, n, stored.size()))
            return OperationResult::failure(tr("The registry was not rebuilt."));
        const QString path = sources.resourceDirectory + (stored[n].own ? QStringLiteral("/OwnPackages/")
                                                                        : QStringLiteral("/Packages/"))
                             + stored[n].fileName;
        const StoredPackage package = sources.reader ? sources.reader(path) : StoredPackage();
        PackageRecord record;
        record.fileName = stored[n].fileName;
        record.own = stored[n].own;
        record.root = record.own ? 0 : root.id;
        record.title = package.title;
        record.author = package.author;
        record.comment = package.comment;
        const QFileInfo file(path);
        record.at = file.lastModified().toSecsSinceEpoch();
        struct stat info;
        const qint64 storedAt = ::stat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_ctim.tv_sec) : 0;
        record.storedSize = file.size();
        record.storedHash = hashOfFile(path);
        result = db->addPackage(&record);
        if (!result.ok)
            return result;
        ++found->packages;
        if (record.own)
            continue;
        if (!package.readable) {
            found->unreadablePackages << record.fileName;
            continue;
        }
        QSet<QString> seen; // a key named twice is one file
        for (const StoredEntry &entry : package.entries) {
            if (!seen.contains(entry.key)) {
                seen.insert(entry.key);
                holders[entry.key].append({ record.id, n + 1, storedAt, entry });
            }
        }
    }

    const FolderContents folder = contentsOf(sources.root);
    QVector<Copy> copies;
    const QMap<QString, QVector<int>> candidates = copiesByKey(sources.resourceDirectory + QStringLiteral("/Backups"),
                                                               &copies);
    QSet<QString> own;
    QMap<QString, QSet<qint64>> wroteIntoNothing; // key -> packages whose layer made the file
    for (auto file = holders.cbegin(); file != holders.cend(); ++file) {
        const QString path = folder.files.contains(file.key())
            ? sources.root + QLatin1Char('/') + folder.files.value(file.key()) : QString();
        const FileState state = path.isEmpty() ? FileState::absent() : fileStateOf(path);
        struct stat info;
        const qint64 changedAt = !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0
            ? qint64(info.st_ctim.tv_sec) : 0;
        Stack stack = stackOf(file.value(), state, changedAt, candidates.value(file.key()), copies);
        noteFileIdentity(path, state, &stack);
        if (wasTheSimulators(stack)) {
            own.insert(file.key());
        } else {
            for (const FileRecord &record : std::as_const(stack)) {
                if (record.isContent() && record.before == Before::Nothing)
                    wroteIntoNothing[file.key()].insert(record.package);
            }
        }
        result = db->writeStack(root.id, file.key(), &stack);
        if (!result.ok)
            return result;
        found->files += stack.size();
    }
    for (auto file = folder.files.cbegin(); file != folder.files.cend(); ++file) {
        if (!holders.contains(file.key()))
            own.insert(file.key());
    }
    result = db->addOwnFiles(root.id, QStringList(own.cbegin(), own.cend()));

    // A folder is a package's when a file it wrote into nothing lies below
    // it and none of the simulator's own files does.
    QMap<qint64, QStringList> madeFolders;
    for (auto dir = folder.folders.cbegin(); result.ok && dir != folder.folders.cend(); ++dir) {
        const QString prefix = dir.key() + QLatin1Char('\\');
        const auto below = [&prefix](const QString &key) { return key.startsWith(prefix); };
        if (std::any_of(own.cbegin(), own.cend(), below))
            continue;
        QSet<qint64> makers;
        for (auto file = wroteIntoNothing.lowerBound(prefix); file != wroteIntoNothing.cend() && below(file.key()); ++file)
            makers.unite(file.value());
        for (const qint64 package : std::as_const(makers))
            madeFolders[package].append(dir.key());
    }
    for (auto made = madeFolders.cbegin(); result.ok && made != madeFolders.cend(); ++made)
        result = db->addFolders(made.key(), root.id, made.value());

    for (const Copy &copy : std::as_const(copies)) {
        if (!copy.used)
            found->strayBackups << copy.path;
    }
    found->strayBackups.sort();
    return result;
}

} // namespace

KeptRegistryHints hintsOfKeptRegistry(const QString &path)
{
    KeptRegistryHints hints;
    SqliteDatabase db;
    if (path.isEmpty() || !db.open(path, SQLITE_OPEN_READONLY))
        return hints;
    hints.root = db.queryText("SELECT value FROM preference WHERE name = 'root'");
    if (hints.root.isEmpty() && db.queryInt64("SELECT count(*) FROM root") == 1)
        hints.root = db.queryText("SELECT path FROM root");
    hints.author = db.queryText("SELECT value FROM preference WHERE name = 'author'");
    return hints;
}

OperationResult rebuildFromStore(const RebuildSources &sources, const QString &databasePath, MigrationReport *report,
                                 const ProgressFn &progress)
{
    MigrationReport found;
    const OperationResult result = buildStagedRegistry(databasePath, [&](RegistryDatabase *db) {
        return fill(db, sources, &found, progress);
    });
    if (result.ok && report)
        *report = found;
    return result;
}

} // namespace Registry
