#include "installcheck.h"

#include "archive.h"
#include "common.h"
#include "contenthash.h"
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
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace QvPack {

namespace {

// Below this many records, each stack is read on its own; above it, every
// stack of the folder at once.
constexpr int kStacksReadOneByOne = 2000;

QString reasonOf(int error)
{
    return QString::fromLocal8Bit(strerror(error));
}

qint64 mtimeNsOf(const struct stat &info)
{
#ifdef Q_OS_MACOS
    return qint64(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
#else
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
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
    if (::lstat(name.constData(), &info) != 0) {
        const int error = errno;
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
    if (record.size >= 0 && qint64(info.st_size) != record.size) {
        file->state = FileCheck::Changed;
        file->reason = QObject::tr("It holds %1 bytes; the install wrote %2.").arg(qint64(info.st_size)).arg(record.size);
        return;
    }
    // Untouched since the install recorded it: the same bytes, short of an
    // edit that put the time back.
    if (depth == CheckDepth::Fast && record.mtimeNs != 0 && mtimeNsOf(info) == record.mtimeNs
        && qint64(info.st_ino) == record.inode)
        return;
    if (record.hash.isEmpty())
        return; // nothing recorded to compare the bytes with
    QString error;
    const QByteArray hash = Registry::contentHashOfFile(AT_FDCWD, name.constData(), &error);
    if (hash.isEmpty()) {
        file->state = FileCheck::Unreadable;
        const QString prefix = path + QStringLiteral(": ");
        file->reason = error.startsWith(prefix) ? error.mid(prefix.size()) : error;
        return;
    }
    if (hash != record.hash) {
        file->state = FileCheck::Changed;
        file->reason = QObject::tr("Its content differs from what the install wrote.");
    }
}

// The topmost content layer of a stack, or null.
const Registry::FileRecord *topContent(const Registry::Stack &stack)
{
    for (auto layer = stack.crbegin(); layer != stack.crend(); ++layer) {
        if (layer->isContent())
            return &*layer;
    }
    return nullptr;
}

// The stacks of the files of one simulator folder, read as they are asked for.
class FolderStacks
{
public:
    FolderStacks(const Registry::RegistryDatabase &db, qint64 root, int wanted)
        : m_db(db), m_root(root)
    {
        if (wanted < kStacksReadOneByOne)
            return;
        m_all = true;
        for (const Registry::KeyedRecord &record : db.recordsIn(root))
            m_stacks[record.key].append(record.record);
    }

    Registry::Stack stack(const QString &key) const
    {
        return m_all ? m_stacks.value(key) : m_db.stack(m_root, key);
    }

private:
    const Registry::RegistryDatabase &m_db;
    qint64 m_root;
    bool m_all = false;
    QHash<QString, Registry::Stack> m_stacks;
};

// The entries of a package's stored copy by file key, and their order.
struct StoredNames
{
    QHash<QString, QString> names;
    QHash<QString, int> order;
};

StoredNames storedNamesOf(const QString &storedPath, const QString &root)
{
    StoredNames stored;
    std::unique_ptr<QTemporaryDir> alias;
    const std::unique_ptr<Archive> archive = openPackageArchive(storedPath, root, Inspection::Table, &alias);
    if (!archive || !archive->isPackage())
        return stored;
    for (int i = 0; i < archive->count(); ++i) {
        const FileInformation *entry = archive->GetFile(i);
        const QString key = FileKey(QString::fromLatin1(entry->directory), QString::fromLatin1(entry->fileName));
        if (!stored.order.contains(key)) {
            stored.order.insert(key, i);
            stored.names.insert(key, entry->entryName());
        }
    }
    return stored;
}

} // namespace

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
    return count(FileCheck::Changed) + count(FileCheck::Missing) + count(FileCheck::Unreadable) == 0;
}

int CheckedPackage::count(FileCheck state) const
{
    return int(std::count_if(files.cbegin(), files.cend(), [state](const CheckedFile &file) { return file.state == state; }));
}

QVector<CheckedPackage> checkInstalled(const Registry::RegistryDatabase &db,
                                       const QVector<Registry::PackageRecord> &packages, CheckDepth depth,
                                       const ProgressFn &progress)
{
    QHash<qint64, QString> packageNames;
    for (const Registry::PackageRecord &package : db.packages())
        packageNames.insert(package.id, package.fileName);

    // Every record to check, by package, and how many per folder.
    QVector<QVector<Registry::KeyedRecord>> recordsOf;
    QHash<qint64, int> wantedIn;
    qint64 total = 0;
    for (const Registry::PackageRecord &package : packages) {
        QVector<Registry::KeyedRecord> written;
        for (const Registry::KeyedRecord &record : db.recordsOf(package.id)) {
            if (record.record.kind == Registry::Kind::Wrote || record.record.kind == Registry::Kind::Unknown)
                written << record;
        }
        wantedIn[package.root] += written.size();
        total += written.size();
        recordsOf << written;
    }

    QHash<qint64, std::shared_ptr<FolderStacks>> stacksIn;
    QHash<qint64, std::shared_ptr<SimulatorRoot>> roots;
    QVector<CheckedPackage> checked;
    qint64 done = 0;
    for (int p = 0; p < packages.size(); ++p) {
        CheckedPackage result;
        result.package = packages.at(p);
        const qint64 rootId = result.package.root;
        const std::optional<Registry::RootRecord> rootRecord = db.rootById(rootId);
        result.root = rootRecord ? Common::folderPath(rootRecord->path) : QString();
        if (!roots.contains(rootId)) {
            roots.insert(rootId, std::make_shared<SimulatorRoot>(result.root));
            stacksIn.insert(rootId, std::make_shared<FolderStacks>(db, rootId, wantedIn.value(rootId)));
        }
        const SimulatorRoot &root = *roots.value(rootId);
        const FolderStacks &stacks = *stacksIn.value(rootId);

        const QString storedPath = PackageStore::storedPath(result.package.fileName, false);
        result.storedCopyMissing = !QFileInfo(storedPath).isFile();
        result.kept = keptCopiesOf(result.package.fileName);
        const StoredNames stored = result.storedCopyMissing ? StoredNames() : storedNamesOf(storedPath, result.root);

        for (const Registry::KeyedRecord &written : recordsOf.at(p)) {
            if (!reportProgress(progress, done++, total))
                return {};
            CheckedFile file;
            file.key = written.key;
            file.entry = stored.names.value(written.key, written.key);
            file.record = written.record.id;
            const Registry::FileRecord *top = topContent(stacks.stack(written.key));
            if (top && top->id != written.record.id) {
                file.state = FileCheck::Replaced;
                file.reason = top->package
                    ? QObject::tr("Replaced by %1.").arg(packageNames.value(top->package))
                    : QObject::tr("Replaced by content kept for you when a later package was uninstalled.");
                result.files << file;
                continue;
            }
            const int split = written.key.lastIndexOf(QLatin1Char('\\')) + 1;
            QString why;
            file.path = root.validatedEntryPath(written.key.left(split).toLatin1(), written.key.mid(split).toLatin1(), &why);
            if (file.path.isEmpty()) {
                file.state = root.exists() ? FileCheck::Unreadable : FileCheck::Missing;
                file.reason = why;
            } else {
                compareWithRecord(file.path, written.record, depth, &file);
            }
            result.files << file;
        }
        std::stable_sort(result.files.begin(), result.files.end(), [&stored](const CheckedFile &a, const CheckedFile &b) {
            const int first = stored.order.value(a.key, INT_MAX), second = stored.order.value(b.key, INT_MAX);
            return first != second ? first < second : a.key < b.key;
        });
        checked << result;
    }
    reportProgress(progress, total, total);
    return checked;
}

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
    for (const CheckedPackage &checked : checkInstalled(*db, installed, CheckDepth::Fast, goOn)) {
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
    }
    return problems;
}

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
    for (const Registry::KeyedRecord &layer : db.recordsIn(record->id)) {
        if (layer.record.package)
            held.insert(layer.key);
    }
    // Hidden files and folders are skipped, and links to folders not followed.
    QDirIterator walk(folder, QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString relative = walk.next().mid(folder.size() + 1);
        if (!held.contains(FileKey(relative)))
            *files << relative;
    }
    std::sort(files->begin(), files->end());
    return {};
}

} // namespace QvPack
