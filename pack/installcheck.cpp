/*
 * Checks installed packages against the registry's records of the files they wrote.
 * checkInstalledEach cuts the packages into batches of about 20000 files. checkBatch first finds
 * where each file lies, on one thread, through KeyPaths, which lists each simulator folder once
 * and matches names without regard to case. It then compares each found file with its record in
 * compareWithRecord, on one thread or many, and finally sorts each package's files into the order
 * of its stored copy. Folder listings and package names live in a CheckContext shared by all
 * batches.
 */
#include "installcheck.h"

#include "archive.h"
#include "common.h"
#include "contenthash.h"
#include "entrypath.h"
#include "filekey.h"
#include "installrepair.h"
#include "packagedescription.h"
#include "packagestore.h"
#include "simulatorroot.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QThread>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace QvPack {

namespace {

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

QString notAFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return QObject::tr("A folder is in its place.");
    if (S_ISLNK(mode))
        return QObject::tr("A link is in its place.");
    return QObject::tr("Something other than a file is in its place.");
}

// Compares the file at path with the layer that wrote it.
void compareWithRecord(const QString &path, const Registry::FileRecord &record, CheckDepth depth, CheckedFile *file)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    // lstat does not follow links, so a link where the file should be is reported as such, not the
    // file it points to.
    if (::lstat(name.constData(), &info) != 0) {
        const int error = errno;
        // ENOTDIR means a part of the path is not a folder, so the file is not there either; any
        // other error leaves the file Unreadable with the system's reason.
        if (error == ENOENT || error == ENOTDIR) {
            file->state = FileCheck::Missing;
        } else {
            file->state = FileCheck::Unreadable;
            file->reason = reasonOf(error);
        }
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        file->state = FileCheck::Unreadable;
        file->reason = notAFile(info.st_mode);
        return;
    }
    // A negative recorded size means none was recorded, so the check goes on to the times and the
    // hash.
    if (record.size >= 0 && qint64(info.st_size) != record.size) {
        file->state = FileCheck::Changed;
        file->reason = QObject::tr("It holds %1 bytes; the install wrote %2.").arg(qint64(info.st_size)).arg(record.size);
        return;
    }
    // Untouched since the install recorded it: the same bytes, short of an
    // edit that put the time back.
    if (depth == CheckDepth::Fast && record.mtimeNs != 0 && modificationTimeNs(info) == record.mtimeNs
        && qint64(info.st_ino) == record.inode)
        return;
    if (record.hash.isEmpty())
        return; // nothing recorded to compare the bytes with
    QString error;
    // An empty hash means the file could not be read, with the reason in error.
    const QByteArray hash = Registry::contentHashOfFile(AT_FDCWD, name.constData(), &error);
    if (hash.isEmpty()) {
        file->state = FileCheck::Unreadable;
        const QString prefix = path + QStringLiteral(": ");
        // When the reason starts with the file's own path, that prefix is cut so the reason holds
        // only the cause.
        file->reason = error.startsWith(prefix) ? error.mid(prefix.size()) : error;
        return;
    }
    // A differing hash marks the file Changed; an equal one leaves its state as it was.
    if (hash != record.hash) {
        file->state = FileCheck::Changed;
        file->reason = QObject::tr("Its content differs from what the install wrote.");
    }
}

// Where the files of one simulator folder lie, spelt as on disk. Each folder
// is checked against the root and listed once, whatever number of files it
// holds: the simulator sees names without regard to case, so a key finds
// the file whatever case its name has there.
class KeyPaths
{
public:
    // Resolves keys under one simulator folder; one instance is kept per root for the whole check.
    explicit KeyPaths(const QString &root) : m_root(root) {}

    bool rootExists() const { return m_root.exists(); }

    // The path of the file key, or empty with why when it may not be looked at.
    QString pathOf(const QString &key, QString *why)
    {
        const int split = key.lastIndexOf(QLatin1Char('\\')) + 1;
        const QString folderKey = key.left(split);
        auto folder = m_folders.find(folderKey);
        // A folder is looked at the first time one of its keys comes, and its listing is reused
        // for every later key.
        if (folder == m_folders.end())
            folder = m_folders.insert(folderKey, look(folderKey));
        const QString name = key.mid(split);
        const QString unsafe = unsafeEntryPathReason(QByteArray(), name.toLatin1());
        // A refused folder and an unsafe name both give no path; the name's reason wins when both
        // apply.
        if (folder->path.isEmpty() || !unsafe.isEmpty()) {
            *why = unsafe.isEmpty() ? folder->error : unsafe;
            return QString();
        }
        // A name absent from the listing, or shared by two names that differ only by case, is used
        // as the key spells it.
        const QString spelt = folder->names.value(name);
        return folder->path + (spelt.isEmpty() ? name : spelt);
    }

private:
    struct Folder
    {
        QString path;  // ending in "/"; empty when it may not be looked at
        QString error;
        QHash<QString, QString> names; // lower case: as on disk ("" where two differ only by case)
    };

    Folder look(const QString &folderKey) const
    {
        Folder folder;
        // The empty folder key stands for the root itself, usable only when it exists.
        if (folderKey.isEmpty()) {
            folder.path = m_root.exists() ? m_root.path() : QString();
            folder.error = QObject::tr("The simulator folder %1 does not exist.").arg(m_root.path());
        } else {
            // The folder is checked, and spelt, as an entry of the folder it is in would be; and
            // then where it leads itself.
            const int split = folderKey.lastIndexOf(QLatin1Char('\\'), -2) + 1;
            const QString path = m_root.validatedEntryPath(folderKey.left(split).toLatin1(),
                                                           folderKey.mid(split).chopped(1).toLatin1(), &folder.error);
            if (path.isEmpty())
                return folder;
            // The validated path is checked again below the root, and a folder that leads outside
            // it is refused along with all its files.
            if (!m_root.relativeLeadsInside(path.mid(m_root.path().size()))) {
                folder.error = QObject::tr("Its folder leads outside the simulator folder.");
                return folder;
            }
            folder.path = path + QLatin1Char('/');
        }
        if (folder.path.isEmpty())
            return folder;
        // When the folder cannot be opened the listing stays empty, and every name is used as its
        // key spells it.
        if (DIR *dir = ::opendir(QFile::encodeName(folder.path).constData())) {
            while (const dirent *entry = ::readdir(dir)) {
                const QString name = QFile::decodeName(entry->d_name);
                const QString lower = name.toLower();
                // A second name with the same lower case replaces the entry with an empty string,
                // so neither spelling is picked.
                folder.names.insert(lower, folder.names.contains(lower) ? QString() : name);
            }
            ::closedir(dir);
        }
        return folder;
    }

    SimulatorRoot m_root;
    QHash<QString, Folder> m_folders; // by the folder's key, ending in "\\"
};

// The entries of a package's stored copy by file key, and their order.
struct StoredNames
{
    QHash<QString, QString> names;
    // Index of each key's entry in the archive, used to sort the checked files.
    QHash<QString, int> order;
};

StoredNames storedNamesOf(const QString &storedPath, const QString &root)
{
    StoredNames stored;
    const std::unique_ptr<Archive> archive = openPackageArchive(storedPath, root, Inspection::Table);
    // An archive that cannot be opened or is not a package gives empty maps: files keep their keys
    // as names and sort by key.
    if (!archive || !archive->isPackage())
        return stored;
    for (int i = 0; i < archive->count(); ++i) {
        const FileInformation *entry = archive->GetFile(i);
        const QString key = entry->fileKey();
        // A key listed twice keeps its first entry's name and place.
        if (!stored.order.contains(key)) {
            stored.order.insert(key, i);
            stored.names.insert(key, entry->entryName());
        }
    }
    return stored;
}

} // namespace

// Modification time in nanoseconds; macOS names the field st_mtimespec. For 2 s and 5 ns the
// result is 2000000005.
qint64 modificationTimeNs(const struct stat &info)
{
#ifdef Q_OS_MACOS
    return qint64(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
#else
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
}

// A value outside the enum gives an empty string.
QString fileCheckName(FileCheck state)
{
    switch (state) {
    case FileCheck::Ok:
        return QStringLiteral("ok");
    case FileCheck::Changed:
        return QStringLiteral("changed");
    case FileCheck::Missing:
        return QStringLiteral("missing");
    case FileCheck::Replaced:
        return QStringLiteral("replaced");
    case FileCheck::Unreadable:
        return QStringLiteral("unreadable");
    }
    return QString();
}

// Ok and Replaced files do not count against a package; any Changed, Missing or Unreadable file
// does.
bool CheckedPackage::isIntact() const
{
    return count(FileCheck::Changed) + count(FileCheck::Missing) + count(FileCheck::Unreadable) == 0;
}

int CheckedPackage::count(FileCheck state) const
{
    return int(std::count_if(files.cbegin(), files.cend(), [state](const CheckedFile &file) { return file.state == state; }));
}

namespace {

// What the check of one batch of packages shares with the next.
struct CheckContext
{
    // Held by reference, so the registry must outlive the check.
    const Registry::RegistryDatabase &db;
    CheckDepth depth;
    CheckThreads threads;
    // File name of every package in the registry by id, so a covering package can be named even
    // when it is not among those checked.
    QHash<qint64, QString> packageNames;
    QHash<qint64, std::shared_ptr<KeyPaths>> roots;
};

// Checks a batch of packages, whose records are read already. progress is
// told of the files of the batch looked at; false when it stopped the check.
bool checkBatch(CheckContext &context, const QVector<Registry::PackageRecord> &packages,
                const QVector<QVector<Registry::WrittenRecord>> &writtenBy, QVector<CheckedPackage> *out,
                const std::function<bool(qint64 done, qint64 total)> &progress)
{
    const Registry::RegistryDatabase &db = context.db;
    const CheckDepth depth = context.depth;
    const QHash<qint64, QString> &packageNames = context.packageNames;
    QHash<qint64, std::shared_ptr<KeyPaths>> &roots = context.roots;

    // First where each file lies: one thread, since the paths are found
    // through what is learned of each folder.
    QVector<StoredNames> storedNames;
    QVector<CheckedPackage> &checked = *out;
    for (int p = 0; p < packages.size(); ++p) {
        const Registry::PackageRecord &package = packages.at(p);
        CheckedPackage result;
        result.package = package;
        const std::optional<Registry::RootRecord> rootRecord = db.rootById(package.root);
        // A root id the registry lacks gives an empty root path.
        result.root = rootRecord ? Common::folderPath(rootRecord->path) : QString();
        // The first package of each root creates its KeyPaths; later packages and batches reuse
        // it.
        if (!roots.contains(package.root))
            roots.insert(package.root, std::make_shared<KeyPaths>(result.root));
        KeyPaths &paths = *roots.value(package.root);

        const QString storedPath = PackageStore::storedPath(package.fileName, false);
        // A missing stored copy leaves the names and order empty, so its files show their keys and
        // sort by key.
        result.storedCopyMissing = !QFileInfo(storedPath).isFile();
        result.kept = keptCopiesOf(package.fileName);
        storedNames << (result.storedCopyMissing ? StoredNames() : storedNamesOf(storedPath, result.root));

        for (const Registry::WrittenRecord &written : writtenBy.at(p)) {
            CheckedFile file;
            file.key = written.file.key;
            file.entry = storedNames.last().names.value(file.key, file.key);
            file.record = written.file.record.id;
            // coveredBy at or above zero means a later layer holds this file: 0 for content kept
            // at an uninstall, otherwise the covering package's id. Such files are not looked at
            // on disk.
            if (written.coveredBy >= 0) {
                file.state = FileCheck::Replaced;
                file.reason = written.coveredBy
                    ? QObject::tr("Replaced by %1.").arg(packageNames.value(written.coveredBy))
                    : QObject::tr("Replaced by content kept for you when a later package was uninstalled.");
            } else {
                QString why;
                file.path = paths.pathOf(file.key, &why);
                if (file.path.isEmpty()) {
                    // When the root itself is gone the file counts as Missing; otherwise a refused
                    // name or folder makes it Unreadable.
                    file.state = paths.rootExists() ? FileCheck::Unreadable : FileCheck::Missing;
                    file.reason = why;
                }
            }
            result.files << file;
        }
        checked << result;
    }

    // Then the files themselves, the part that waits for the disk.
    struct Comparison
    {
        CheckedFile *file;
        const Registry::FileRecord *record;
    };
    // File i of package p pairs with writtenBy[p][i] because the sort comes only after the
    // comparisons. No rows are added after this, so the pointers into checked stay valid.
    QVector<Comparison> comparisons;
    for (int p = 0; p < checked.size(); ++p) {
        CheckedFile *files = checked[p].files.data();
        for (int i = 0; i < checked.at(p).files.size(); ++i) {
            if (!files[i].path.isEmpty())
                comparisons.append({ files + i, &writtenBy.at(p).at(i).file.record });
        }
    }
    const qint64 total = comparisons.size();
    std::atomic<qint64> done{ 0 };
    std::atomic_bool stopped{ false };
    // Once stopped is set, calls not yet begun return at once and leave their file as set above.
    const auto compare = [&](const Comparison &comparison) {
        if (stopped)
            return;
        compareWithRecord(comparison.file->path, *comparison.record, depth, comparison.file);
        ++done;
    };
    // On one thread progress is asked before each file, and a stop returns before the next
    // comparison.
    if (context.threads == CheckThreads::One) {
        for (const Comparison &comparison : std::as_const(comparisons)) {
            if (!progress(done, total))
                return false;
            compare(comparison);
        }
    } else {
        // On many threads the pool compares the files while this thread polls progress every 20
        // ms; on a stop it waits for comparisons already running before returning.
        QFuture<void> running = QtConcurrent::map(comparisons, compare);
        while (!running.isFinished()) {
            if (!progress(done, total)) {
                stopped = true;
                running.waitForFinished();
                return false;
            }
            QThread::msleep(20);
        }
    }

    // In the order of the entries of each package.
    for (int p = 0; p < checked.size(); ++p) {
        // Files sort by their entry's index in the stored copy; keys it lacks get INT_MAX, come
        // last and sort by key among themselves.
        const StoredNames &stored = storedNames.at(p);
        std::stable_sort(checked[p].files.begin(), checked[p].files.end(), [&stored](const CheckedFile &a, const CheckedFile &b) {
            const int first = stored.order.value(a.key, INT_MAX), second = stored.order.value(b.key, INT_MAX);
            return first != second ? first < second : a.key < b.key;
        });
    }
    return true;
}

} // namespace

// Returns false when progress asks to stop; the packages of finished batches have then already
// reached sink.
bool checkInstalledEach(const Registry::RegistryDatabase &db, const QVector<Registry::PackageRecord> &packages,
                        CheckDepth depth, const ProgressFn &progress, CheckThreads threads,
                        const std::function<void(CheckedPackage &&)> &sink)
{
    CheckContext context{ db, depth, threads, {}, {} };
    // Names of all packages in the registry, not only those checked, for the Replaced by text.
    for (const Registry::PackageRecord &package : db.packages())
        context.packageNames.insert(package.id, package.fileName);

    // A batch at a time, so that a million files never sit in memory at once.
    constexpr qint64 kFilesPerBatch = 20000;
    const qint64 total = packages.size();
    for (int first = 0; first < packages.size();) {
        QVector<Registry::PackageRecord> batch;
        QVector<QVector<Registry::WrittenRecord>> writtenBy;
        qint64 files = 0;
        // A batch takes at least one package and adds whole packages while it holds fewer than
        // kFilesPerBatch files, so it can exceed it: packages of 15000 and 8000 files form one
        // batch of 23000.
        while (first + batch.size() < packages.size() && (batch.isEmpty() || files < kFilesPerBatch)) {
            batch << packages.at(first + batch.size());
            writtenBy << db.writtenBy(batch.last().id);
            files += writtenBy.last().size();
        }
        // The batch's files looked at count as the share of its packages they are.
        const auto batchProgress = [&](qint64 done, qint64 files) {
            // Progress counts packages: with first 40, a batch of 10 packages holding 20000 files
            // and 5000 done, it reports 42 of total. A batch with no files reports first.
            return reportProgress(progress, first + (files ? done * batch.size() / files : 0), total);
        };
        QVector<CheckedPackage> checked;
        if (!checkBatch(context, batch, writtenBy, &checked, batchProgress))
            return false;
        for (CheckedPackage &package : checked)
            sink(std::move(package));
        first += batch.size();
    }
    reportProgress(progress, total, total);
    return true;
}

// A stopped check gives an empty vector, not the packages done so far.
QVector<CheckedPackage> checkInstalled(const Registry::RegistryDatabase &db,
                                       const QVector<Registry::PackageRecord> &packages, CheckDepth depth,
                                       const ProgressFn &progress, CheckThreads threads)
{
    QVector<CheckedPackage> checked;
    if (!checkInstalledEach(db, packages, depth, progress, threads,
                            [&checked](CheckedPackage &&package) { checked << std::move(package); }))
        return {};
    return checked;
}

// A fast, single-thread check that reads stop before each file. A missing or unopenable registry,
// or a stop, gives an empty hash.
QHash<QString, QString> problemsOfInstalled(const QString &databasePath, const std::atomic_bool &stop)
{
    QHash<QString, QString> problems;
    if (!QFileInfo::exists(databasePath))
        return problems;
    OperationResult opened;
    const std::unique_ptr<Registry::RegistryDatabase> db = Registry::RegistryDatabase::open(databasePath, &opened);
    if (!db)
        return problems;
    QVector<Registry::PackageRecord> installed;
    for (const Registry::PackageRecord &package : db->packages()) {
        if (!package.own)
            installed << package;
    }
    const auto goOn = [&stop](qint64, qint64) { return !stop; };
    const bool finished = checkInstalledEach(*db, installed, CheckDepth::Fast, goOn, CheckThreads::One,
                                             [&problems](CheckedPackage &&checked) {
        QStringList what;
        if (const int missing = checked.count(FileCheck::Missing))
            what << QObject::tr("%1 missing").arg(missing);
        if (const int changed = checked.count(FileCheck::Changed))
            what << QObject::tr("%1 changed").arg(changed);
        if (const int unreadable = checked.count(FileCheck::Unreadable))
            what << QObject::tr("%1 unreadable").arg(unreadable);
        // Only packages with a Missing, Changed or Unreadable file are listed; Replaced files are
        // not problems.
        if (!what.isEmpty())
            problems.insert(checked.package.fileName,
                            QObject::tr("Files of this package: %1").arg(what.join(QStringLiteral(", "))));
    });
    if (!finished)
        problems.clear();
    return problems;
}

// Opens the registry anew on a pool thread; a registry that cannot be opened gives its opening
// failure.
QFuture<OperationResult> startIntegrityCheck(const QString &databasePath)
{
    return QtConcurrent::run([databasePath] {
        OperationResult opened;
        const std::unique_ptr<Registry::RegistryDatabase> db = Registry::RegistryDatabase::open(databasePath, &opened);
        return db ? db->integrityCheck() : opened;
    });
}

// Needs a root whose own files were recorded and a folder that exists; the files come out relative
// to the root and sorted.
OperationResult unownedFiles(const Registry::RegistryDatabase &db, const QString &root, QStringList *files)
{
    files->clear();
    const QString folder = Common::absoluteCleanPath(root);
    const std::optional<Registry::RootRecord> record = db.rootByPath(folder);
    if (!record || !record->ownRecorded)
        return OperationResult::failure(
            folder, QObject::tr("nothing was installed into this folder, so its own files were never recorded"));
    if (!QFileInfo(folder).isDir())
        return OperationResult::failure(folder, reasonOf(ENOENT));

    QSet<QString> held;
    for (const QString &key : db.ownFiles(record->id))
        held.insert(key);
    // Only layers that belong to a package add their key.
    for (const Registry::KeyedRecord &layer : db.recordsIn(record->id)) {
        if (layer.record.package)
            held.insert(layer.key);
    }
    // Hidden files and folders are skipped, and links to folders not followed.
    QDirIterator walk(folder, QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        // The path below the root, past its separator, is made a file key so it compares as the
        // recorded keys do.
        const QString relative = walk.next().mid(folder.size() + 1);
        if (!held.contains(FileKey(relative)))
            *files << relative;
    }
    std::sort(files->begin(), files->end());
    return {};
}

} // namespace QvPack
