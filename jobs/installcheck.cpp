/*
 * Checks the files that package installs wrote against the registry's records, a batch at a time.
 * checkInstalledEach asks prepareBatch, on the caller's thread, to gather package records and
 * locate each file through one KeyPaths per root. compareWithRecord then stats each located file,
 * and hashes it when needed, either on that same thread or on the pool while the next batch is
 * prepared. sortByEntries puts each package's files in its stored copy's order before they reach
 * the sink. The KeyPaths per root live in CheckContext across batches. The remaining functions
 * answer narrower questions from the registry: packages with problems, packages to check again,
 * integrity, and unowned files.
 */
#include "installcheck.h"

#include "archive.h"
#include "common.h"
#include "contenthash.h"
#include "entrypath.h"
#include "filekey.h"
#include "installrepair.h"
#include "keypaths.h"
#include "packagedescription.h"
#include "packagestore.h"
#include "simulatorroot.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QScopeGuard>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace QvPack {

namespace {

QString reasonOf(int error)
{
    // strerror's text, decoded from the local 8-bit encoding.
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

// Compares the file at location with the layer that wrote it. A file not
// there under the key's spelling is looked for in another case.
void compareWithRecord(const KeyPaths::Location &location, const Registry::FileRecord &record, CheckDepth depth,
                       CheckedFile *file)
{
    const int dirfd = location.folder->handle.handle();
    QByteArray name = QFile::encodeName(location.name);
    struct stat info;
    // With AT_SYMLINK_NOFOLLOW, a link standing where the file should be is seen as a link and
    // reported through notAFile, not followed.
    int found = ::fstatat(dirfd, name.constData(), &info, AT_SYMLINK_NOFOLLOW);
    // Only a plain ENOENT leads to the case-insensitive lookup. When another spelling is found,
    // file->path takes it, so the report shows the name as it is on disk.
    if (found != 0 && errno == ENOENT) {
        const QString spelt = location.folder->spellingOf(location.name);
        if (!spelt.isEmpty()) {
            name = QFile::encodeName(spelt);
            file->path = location.folder->path + spelt;
            found = ::fstatat(dirfd, name.constData(), &info, AT_SYMLINK_NOFOLLOW);
        }
    }
    if (found != 0) {
        const int error = errno;
        // ENOTDIR means some part of the path is not a folder; like ENOENT, it counts as Missing
        // rather than Unreadable.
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
    // A negative recorded size means no size was recorded, so this test is skipped. Example: 1024
    // bytes on disk against 1000 recorded gives Changed with both numbers.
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
    const QByteArray hash = Registry::contentHashOfFile(dirfd, name.constData(), &error);
    if (hash.isEmpty()) {
        file->state = FileCheck::Unreadable;
        // The hashing error keeps only the text after its last ": ", so "x: Permission denied"
        // becomes "Permission denied".
        const int colon = error.lastIndexOf(QStringLiteral(": "));
        file->reason = colon >= 0 ? error.mid(colon + 2) : error;
        return;
    }
    // A file that gets this far with a matching hash keeps the Ok state it was created with.
    if (hash != record.hash) {
        file->state = FileCheck::Changed;
        file->reason = QObject::tr("Its content differs from what the install wrote.");
    }
}

// The entries of a package's stored copy by file key, and their order.
struct StoredNames
{
    QHash<QString, QString> names;
    QHash<QString, int> order;
};

StoredNames storedNamesOf(const QString &storedPath, const QString &root)
{
    StoredNames stored;
    const std::unique_ptr<Archive> archive = openPackageArchive(storedPath, root, Inspection::Table);
    // An unreadable or non-package stored copy gives empty tables. Entries then fall back to their
    // file keys, and sortByEntries orders them by key.
    if (!archive || !archive->isPackage())
        return stored;
    for (int i = 0; i < archive->count(); ++i) {
        const FileInformation *entry = archive->entryAt(i);
        const QString key = entry->fileKey();
        // When several entries share a key, the first one wins for both its name and its position.
        if (!stored.order.contains(key)) {
            stored.order.insert(key, i);
            stored.names.insert(key, entry->entryName());
        }
    }
    return stored;
}

} // namespace

qint64 modificationTimeNs(const struct stat &info)
{
#ifdef Q_OS_MACOS
    // Seconds times 10^9 plus nanoseconds: 2 s and 5 ns give 2000000005.
    return qint64(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
#else
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
}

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

bool CheckedPackage::isIntact() const
{
    // Replaced and Ok files do not count against a package being intact.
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
    const Registry::RegistryDatabase &db;
    CheckDepth depth;
    // Package id to file name, used only for the "Replaced by" text.
    QHash<qint64, QString> packageNames;
    // One KeyPaths per registry root id, kept across batches so that what is learned about its
    // folders is reused.
    QHash<qint64, std::shared_ptr<KeyPaths>> roots;
};

// A batch of packages: their records, and where each of their files lies.
// The vectors are filled once and never grow after, so the comparisons may
// point into them.
struct Batch
{
    struct Comparison
    {
        // The three pointers point into the Batch's own vectors and stay valid because those
        // vectors stop growing once prepareBatch returns.
        CheckedFile *file;
        const Registry::FileRecord *record;
        const KeyPaths::Location *location;
    };

    qint64 firstPackage = 0;
    QVector<Registry::PackageRecord> packages;
    QVector<QVector<Registry::WrittenRecord>> writtenBy;
    QVector<CheckedPackage> checked;
    QVector<StoredNames> storedNames;
    QVector<QVector<KeyPaths::Location>> locations; // aligned with the files of each package
    QVector<Comparison> comparisons;                // the files to look at
};

// The records of the packages from first on, up to a batch's worth of files,
// and where each file lies: on the caller's thread, since the paths are
// found through what is learned of each folder.
std::unique_ptr<Batch> prepareBatch(CheckContext &context, const QVector<Registry::PackageRecord> &packages, int first)
{
    // A batch at a time, so that a million files never sit in memory at once.
    constexpr qint64 kFilesPerBatch = 20000;
    if (first >= packages.size())
        return nullptr;
    auto batch = std::make_unique<Batch>();
    batch->firstPackage = first;
    qint64 files = 0;
    // The first package always joins, however many files it has; later ones join while the count
    // is below the limit. Example: with 15000 and then 8000 files, both join (23000 in total) and
    // the loop stops.
    while (first + batch->packages.size() < packages.size() && (batch->packages.isEmpty() || files < kFilesPerBatch)) {
        batch->packages << packages.at(first + batch->packages.size());
        batch->writtenBy << context.db.writtenBy(batch->packages.last().id);
        files += batch->writtenBy.last().size();
    }
    // The folders the previous batch opened close once its locations go.
    for (const std::shared_ptr<KeyPaths> &paths : std::as_const(context.roots))
        paths->release();

    for (int p = 0; p < batch->packages.size(); ++p) {
        const Registry::PackageRecord &package = batch->packages.at(p);
        CheckedPackage result;
        result.package = package;
        const std::optional<Registry::RootRecord> rootRecord = context.db.rootById(package.root);
        result.root = rootRecord ? Common::folderPath(rootRecord->path) : QString();
        if (!context.roots.contains(package.root)) {
            // A KeyPaths is made once per root and, when the root is known to the registry, is
            // told the recorded device and inode.
            context.roots.insert(package.root, std::make_shared<KeyPaths>(result.root));
            if (rootRecord)
                context.roots.value(package.root)->expectIdentity(quint64(rootRecord->device), quint64(rootRecord->inode));
        }
        KeyPaths &paths = *context.roots.value(package.root);

        const QString storedPath = PackageStore::storedPath(package.fileName, false);
        result.storedCopyMissing = !QFileInfo(storedPath).isFile();
        result.kept = keptCopiesOf(package.fileName);
        // storedNames, checked, writtenBy and locations all gain one element per package, so index
        // p lines them up, and last() here is this package's.
        batch->storedNames << (result.storedCopyMissing ? StoredNames() : storedNamesOf(storedPath, result.root));

        QVector<KeyPaths::Location> placed;
        for (const Registry::WrittenRecord &written : batch->writtenBy.at(p)) {
            CheckedFile file;
            file.key = written.file.key;
            file.entry = batch->storedNames.last().names.value(file.key, file.key);
            file.record = written.file.record.id;
            KeyPaths::Location location;
            // A coveredBy of 0 means content kept for the user and a positive value is the
            // covering package's id. Either way the location stays empty, so no comparison is
            // made.
            if (written.coveredBy >= 0) {
                file.state = FileCheck::Replaced;
                file.reason = written.coveredBy
                    ? QObject::tr("Replaced by %1.").arg(context.packageNames.value(written.coveredBy))
                    : QObject::tr("Replaced by content kept for you when a later package was uninstalled.");
            } else {
                QString why;
                location = paths.locate(file.key, &why);
                file.path = location.path;
                if (file.path.isEmpty()) {
                    // An empty path means the key could not be placed: Unreadable when the root
                    // exists, Missing when the root itself is gone.
                    file.state = paths.rootExists() ? FileCheck::Unreadable : FileCheck::Missing;
                    file.reason = why;
                } else if (!location.folder) {
                    file.state = FileCheck::Missing; // its folder is not there
                }
            }
            result.files << file;
            placed << location;
        }
        batch->checked << result;
        batch->locations << placed;
    }

    for (int p = 0; p < batch->checked.size(); ++p) {
        // Pointers into files are taken only after every package's files have been appended, so no
        // later append can move them.
        CheckedFile *files = batch->checked[p].files.data();
        for (int i = 0; i < batch->checked.at(p).files.size(); ++i) {
            const KeyPaths::Location &location = batch->locations.at(p).at(i);
            // Files without a folder keep the state decided above and are not looked at.
            if (location.folder)
                batch->comparisons.append({ files + i, &batch->writtenBy.at(p).at(i).file.record, &location });
        }
    }
    return batch;
}

// Puts the files of each package in the order of its entries.
void sortByEntries(Batch &batch)
{
    for (int p = 0; p < batch.checked.size(); ++p) {
        const StoredNames &stored = batch.storedNames.at(p);
        std::stable_sort(batch.checked[p].files.begin(), batch.checked[p].files.end(),
                         [&stored](const CheckedFile &a, const CheckedFile &b) {
            // Keys absent from the stored copy get INT_MAX and so go last, ordered among
            // themselves by key.
            const int first = stored.order.value(a.key, INT_MAX), second = stored.order.value(b.key, INT_MAX);
            return first != second ? first < second : a.key < b.key;
        });
    }
}

} // namespace

bool checkInstalledEach(const Registry::RegistryDatabase &db, const QVector<Registry::PackageRecord> &packages,
                        CheckDepth depth, const ProgressFn &progress, CheckThreads threads,
                        const std::function<void(CheckedPackage &&)> &sink)
{
    // Names come from every package in the registry, not only the ones being checked, since a
    // covering package need not be among them.
    CheckContext context{ db, depth, {}, {} };
    for (const Registry::PackageRecord &package : db.packages())
        context.packageNames.insert(package.id, package.fileName);

    const qint64 total = packages.size();
    std::atomic<qint64> done{ 0 };
    std::atomic_bool stopped{ false };
    std::mutex mutex;
    std::condition_variable allDone;
    qint64 batchSize = 0;
    // This runs on pool threads in the threaded case. Once stopped is set, the remaining items are
    // only counted. The item that brings done up to batchSize notifies under the mutex, so the
    // waiting loop cannot miss it.
    const auto compare = [&](const Batch::Comparison &comparison) {
        if (!stopped)
            compareWithRecord(*comparison.location, *comparison.record, depth, comparison.file);
        if (++done == batchSize) {
            std::lock_guard<std::mutex> lock(mutex);
            allDone.notify_all();
        }
    };
    // The files looked at count as the share of their batch's packages they are.
    const auto goOn = [&](const Batch &batch) {
        const qint64 files = batch.comparisons.size();
        // Example: a batch that starts at package 10, holds 4 packages and has 200 comparisons
        // reports 10 + 50 × 4 / 200 = 11 after 50 comparisons.
        return reportProgress(progress, batch.firstPackage + (files ? done * batch.packages.size() / files : 0), total);
    };

    std::unique_ptr<Batch> batch = prepareBatch(context, packages, 0);
    while (batch) {
        done = 0;
        batchSize = batch->comparisons.size();
        std::unique_ptr<Batch> next;
        if (threads == CheckThreads::One) {
            for (const Batch::Comparison &comparison : std::as_const(batch->comparisons)) {
                if (!goOn(*batch))
                    return false;
                compare(comparison);
            }
            // The next batch starts right after this batch's packages.
            next = prepareBatch(context, packages, batch->firstPackage + batch->packages.size());
        } else {
            // The pool looks at this batch's files while this thread reads the
            // next batch's records: the disk and the registry are read at once.
            QFuture<void> running = QtConcurrent::map(batch->comparisons, compare);
            next = prepareBatch(context, packages, batch->firstPackage + batch->packages.size());
            bool goingOn = goOn(*batch);
            // The wait is in 50 ms slices so that progress, which can stop the check, is polled
            // while the pool works. The lock is released around each goOn call.
            for (std::unique_lock<std::mutex> lock(mutex); goingOn && done < batchSize;) {
                allDone.wait_for(lock, std::chrono::milliseconds(50));
                lock.unlock();
                goingOn = goOn(*batch);
                lock.lock();
            }
            // Setting stopped makes the remaining comparisons skip their work, so waitForFinished
            // returns soon. A stopped batch never reaches the sink.
            stopped = !goingOn;
            running.waitForFinished();
            if (!goingOn)
                return false;
        }
        sortByEntries(*batch);
        for (CheckedPackage &package : batch->checked)
            sink(std::move(package));
        batch = std::move(next);
    }
    // The last report comes at total, even when the final batch's count stopped short of it.
    reportProgress(progress, total, total);
    return true;
}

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

QHash<QString, QString> problemsOfInstalled(const QString &databasePath, const std::atomic_bool &stop,
                                            const QSet<QString> *only)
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
        // Packages marked own are never checked; only, when given, further limits the check by
        // file name.
        if (!package.own && (!only || only->contains(package.fileName)))
            installed << package;
    }
    // The counts are ignored; this progress callback only says whether to go on.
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
        if (!what.isEmpty())
            problems.insert(checked.package.fileName,
                            QObject::tr("Files of this package: %1").arg(what.join(QStringLiteral(", "))));
    });
    if (!finished)
        problems.clear();
    return problems;
}

QSet<QString> packagesToCheckAfterChanging(const Registry::RegistryDatabase &db, const QString &fileName)
{
    QSet<QString> names{ fileName };
    const std::optional<Registry::PackageRecord> changed = db.package(fileName, false);
    if (!changed)
        return names;
    QHash<qint64, QString> byId;
    for (const Registry::PackageRecord &package : db.packages())
        byId.insert(package.id, package.fileName);
    for (const qint64 id : db.packagesSharingFilesWith(changed->id))
        names.insert(byId.value(id));
    return names;
}

QFuture<OperationResult> startIntegrityCheck(const QString &databasePath)
{
    // A pool of its own: on the shared pool it would hold one of the threads
    // that read the files for as long as it runs.
    static QThreadPool integrityPool;
    // A single thread, so integrity checks queue one after another.
    integrityPool.setMaxThreadCount(1);
    return QtConcurrent::run(&integrityPool, [databasePath] {
        OperationResult opened;
        const std::unique_ptr<Registry::RegistryDatabase> db = Registry::RegistryDatabase::open(databasePath, &opened);
        // When the database cannot be opened, the open's own failure is returned.
        return db ? db->integrityCheck() : opened;
    });
}

OperationResult unownedFiles(const Registry::RegistryDatabase &db, const QString &root, QStringList *files)
{
    files->clear();
    const QString folder = Common::absoluteCleanPath(root);
    const std::optional<Registry::RootRecord> record = db.rootByPath(folder);
    // Without ownRecorded there is no record of the simulator's own files, so every file would
    // look unowned.
    if (!record || !record->ownRecorded)
        return OperationResult::failure(
            folder, QObject::tr("nothing was installed into this folder, so its own files were never recorded"));
    if (!QFileInfo(folder).isDir())
        return OperationResult::failure(folder, reasonOf(ENOENT));

    QSet<QString> held;
    for (const QString &key : db.ownFiles(record->id))
        held.insert(key);
    for (const Registry::KeyedRecord &layer : db.recordsIn(record->id)) {
        // Layers with no package, such as content kept for the user, do not make a file held; only
        // own files and package layers do.
        if (layer.record.package)
            held.insert(layer.key);
    }
    // Hidden files and folders are skipped, and links to folders not followed.
    QDirIterator walk(folder, QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        // The path is made relative by cutting off the folder and its separator, then matched in
        // the registry's file key form.
        const QString relative = walk.next().mid(folder.size() + 1);
        if (!held.contains(fileKey(relative)))
            *files << relative;
    }
    // Sorted so the list comes out the same whatever order the walk yields.
    std::sort(files->begin(), files->end());
    return {};
}

} // namespace QvPack
