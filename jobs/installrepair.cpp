#include "installrepair.h"

#include "archive.h"
#include "diskchange.h"
#include "contentwriters.h"
#include "diskarea.h"
#include "common.h"
#include "contenthash.h"
#include "filekey.h"
#include "installcheck.h"
#include "packagedescription.h"
#include "packagestore.h"
#include "registrydatabase.h"
#include "registrytransaction.h"
#include "registryview.h"
#include "simulatorroot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QvPack {

namespace {

// The content hash of an entry as its stream gives it; empty, with error, when it cannot be read.
QByteArray entryHash(Archive &archive, int index, QString *error)
{
    const EntryContents contents = archive.contents(index, error);
    if (contents.isEmpty())
        return QByteArray();
    Registry::ContentHasher hasher;
    if (!contents.stream([&hasher](const char *bytes, qint64 count) {
            hasher.update(bytes, size_t(count));
            return true;
        }, error))
        return QByteArray();
    return hasher.digest();
}

// One file to write again: what the check found and the layer it compared with.
struct RepairTarget
{
    CheckedFile file;
    Registry::FileRecord record;
    int source = 0;    // the stored copy that holds its bytes: 0 the package's, else another's
    int entry = -1;    // in that stored copy
    QString writtenAt; // where the extract writes it
    QString keptAt;    // where its changed content is kept, or empty
};

} // namespace

QString keptFolderOf(const QString &fileName)
{
    return RegistryView::backupDirectory() + QStringLiteral("/Kept/") + fileName;
}

QStringList keptCopiesOf(const QString &fileName)
{
    const QString folder = keptFolderOf(fileName);
    QStringList copies;
    if (!QFileInfo::exists(folder))
        return copies; // as for nearly every package, quickly
    QDirIterator walk(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        copies << walk.next().mid(folder.size() + 1);
    std::sort(copies.begin(), copies.end());
    return copies;
}

namespace {

// The files of the package that a repair writes again: those missing or
// changed. An unreadable one is noted in result and left alone.
QVector<RepairTarget> repairTargets(const Registry::RegistryDatabase &db, qint64 root, const CheckedPackage &checked,
                                    OperationResult *result)
{
    QVector<RepairTarget> targets;
    for (const CheckedFile &file : checked.files) {
        if (file.state == FileCheck::Unreadable) {
            result->note(file.entry, QObject::tr("not repaired: %1").arg(file.reason));
        } else if (file.state == FileCheck::Changed || file.state == FileCheck::Missing) {
            RepairTarget target;
            target.file = file;
            for (const Registry::FileRecord &record : db.stack(root, file.key)) {
                if (record.id == file.record)
                    target.record = record;
            }
            targets << target;
        }
    }
    return targets;
}

// The first entry of archive for key whose contents hash to hash; -1 when
// none does, with why the first entry for key could not be read, if so.
int entryHolding(Archive &archive, const QString &key, const QByteArray &hash, QString *error)
{
    for (int i = 0; i < archive.count(); ++i) {
        if (archive.entryAt(i)->fileKey() != key)
            continue;
        QString why;
        const QByteArray found = entryHash(archive, i, &why);
        if (!found.isEmpty() && found == hash)
            return i;
        if (error->isEmpty())
            *error = why;
    }
    return -1;
}

// The stored copies a repair writes from: the package's own first, then, as
// they are needed, those of the other packages with a record of a file.
class StoredCopies
{
public:
    StoredCopies(Archive *own, const Registry::RegistryDatabase &db, const QString &resources, const QString &root)
        : m_db(db)
        , m_resources(resources)
        , m_root(root)
    {
        m_archives.push_back({ 0, own });
    }

    Archive &at(int source) const { return *m_archives.at(size_t(source)).archive; }

    // Where the bytes with hash of the file key lie: the package's own
    // copy, else the copy of another package in the stack (one that needs
    // the file and carries those bytes, where the file was handed over from
    // a package since uninstalled). False when no stored copy holds them.
    bool find(const Registry::Stack &stack, qint64 package, const QString &key, const QByteArray &hash, int *source,
              int *entry, QString *error)
    {
        *entry = entryHolding(at(0), key, hash, error);
        *source = 0;
        for (const Registry::FileRecord &record : stack) {
            if (*entry >= 0)
                break;
            if (record.package == 0 || record.package == package)
                continue;
            *source = sourceOf(record.package);
            QString ignored;
            if (*source > 0)
                *entry = entryHolding(at(*source), key, hash, &ignored);
        }
        return *entry >= 0;
    }

private:
    // The index of the stored copy of package, opened once; 0 when it cannot be read.
    int sourceOf(qint64 package)
    {
        for (size_t i = 1; i < m_archives.size(); ++i) {
            if (m_archives.at(i).package == package)
                return m_archives.at(i).archive ? int(i) : 0;
        }
        Archive *archive = nullptr;
        const std::optional<Registry::PackageRecord> record = m_db.packageById(package);
        const QString path = record && !record->own ? m_resources + QStringLiteral("/Packages/") + record->fileName
                                                    : QString();
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            m_owned.push_back(openPackageArchive(path, m_root, Inspection::Table));
            if (m_owned.back()->isPackage())
                archive = m_owned.back().get();
        }
        m_archives.push_back({ package, archive });
        return archive ? int(m_archives.size() - 1) : 0;
    }

    struct Source
    {
        qint64 package;
        Archive *archive;
    };
    const Registry::RegistryDatabase &m_db;
    QString m_resources;
    QString m_root;
    std::vector<Source> m_archives;
    std::vector<std::unique_ptr<Archive>> m_owned;
};

// Finds for each target the stored copy and entry that hold the bytes its
// record says, where it is written, and where a changed file is kept. Why
// the repair cannot be made, or empty. A target whose bytes no stored copy
// holds while the package's own copy is the one installed (a file it was
// handed, whose writer's copy went with it) is not written: it goes to
// nowhere, said there, and the others are repaired.
QString placeTargets(StoredCopies &copies, const Registry::RegistryDatabase &db, const Registry::PackageRecord &package,
                     const QString &storedPath, QVector<RepairTarget> *targets, QVector<Problem> *nowhere,
                     ChangedFiles changed, const QString &root)
{
    const QString &fileName = package.fileName;
    std::optional<bool> storedAsInstalled; // whether the stored copy still hashes as recorded, once asked
    QVector<RepairTarget> placed;
    Archive &archive = copies.at(0);
    QHash<QString, int> entryOfKey;
    for (int i = 0; i < archive.count(); ++i) {
        const QString key = archive.entryAt(i)->fileKey();
        if (!entryOfKey.contains(key))
            entryOfKey.insert(key, i);
    }
    for (RepairTarget target : std::as_const(*targets)) {
        QString error;
        if (!copies.find(db.stack(package.root, target.file.key), package.id, target.file.key, target.record.hash,
                         &target.source, &target.entry, &error)) {
            const QString why = QObject::tr("Its stored copy does not hold what the install wrote of %1, nor does "
                                            "any other package's stored copy: those bytes are nowhere to be "
                                            "written from%2")
                                    .arg(target.file.entry, error.isEmpty() ? QStringLiteral(".")
                                                                            : QStringLiteral(" (%1).").arg(error));
            if (!storedAsInstalled) {
                QString unread;
                storedAsInstalled = package.storedHash.isEmpty()
                    || Registry::contentHashOfFile(AT_FDCWD, QFile::encodeName(storedPath).constData(), &unread)
                        == package.storedHash;
            }
            if (!*storedAsInstalled)
                return why; // the stored copy changed since the install: none of it is trusted
            nowhere->append({ target.file.entry, QObject::tr("not repaired: %1").arg(why) });
            continue;
        }
        // Where the extract writes it: a missing file under the package's spelling.
        const int spelling = entryOfKey.value(target.file.key, -1);
        target.writtenAt = spelling >= 0 ? archive.validatedTargetPath(spelling, &error)
                                         : copies.at(target.source).validatedTargetPath(target.entry, &error);
        if (target.writtenAt.isEmpty())
            return QStringLiteral("%1: %2").arg(target.file.entry, error);
        if (changed == ChangedFiles::Keep && target.file.state == FileCheck::Changed) {
            target.keptAt = keptFolderOf(fileName) + QLatin1Char('/') + target.file.path.mid(root.size());
            if (QFileInfo::exists(target.keptAt) || QFileInfo(target.keptAt).isSymLink())
                return QObject::tr("An earlier version of %1 is kept as %2: put it back with "
                                   "--restore-kept, or remove it, first.")
                    .arg(target.file.entry, QDir::toNativeSeparators(target.keptAt));
        }
        placed << target;
    }
    *targets = placed;
    std::sort(targets->begin(), targets->end(), [](const RepairTarget &a, const RepairTarget &b) {
        return a.source != b.source ? a.source < b.source : a.entry < b.entry;
    });
    return QString();
}

// The place of a kept copy below the resource folder.
DiskChange::Place keptPlace(const QString &keptAt, const QString &resources)
{
    return { DiskChange::Area::Resources, keptAt.mid(resources.size() + 1) };
}

} // namespace

OperationResult repairInstalled(const JobContext &context, const QString &fileName, ChangedFiles changed,
                                RepairReport *report, const ProgressFn &progress)
{
    *report = RepairReport();
    RegistryTransaction transaction(context.resources, context.lockWaiting);
    if (!transaction.opened().ok)
        return transaction.opened();
    const Registry::RegistryDatabase &db = transaction.registry();
    const std::optional<Registry::PackageRecord> package = db.package(fileName, false);
    if (!package)
        return OperationResult::failure(fileName, QObject::tr("no installed package of this file name"));
    const std::optional<Registry::RootRecord> rootRecord = db.rootById(package->root);
    if (!rootRecord)
        return OperationResult::failure(fileName, QObject::tr("the registry knows no folder it was installed into"));
    DiskChange change(&transaction, context.resources,
                      { rootRecord->path, quint64(rootRecord->device), quint64(rootRecord->inode) });
    const OperationResult opened = change.open();
    if (!opened.ok)
        return opened;

    // What to write again, decided under the lock from the files as they are.
    const CheckedPackage checked = checkInstalled(db, { *package }, CheckDepth::Full).value(0);
    OperationResult result = transaction.recovery();
    QVector<RepairTarget> targets = repairTargets(db, package->root, checked, &result);
    if (targets.isEmpty())
        return result;

    const QString storedPath = context.resources + QStringLiteral("/Packages/") + fileName;
    const auto refuse = [&fileName](const QString &why) {
        return OperationResult::failure(
            fileName, QObject::tr("%1 It cannot be repaired; nothing was changed.").arg(why));
    };
    if (!QFileInfo(storedPath).isFile())
        return refuse(QObject::tr("Its stored copy %1 is missing.").arg(QDir::toNativeSeparators(storedPath)));
    const std::unique_ptr<Archive> archive = openPackageArchive(storedPath, checked.root, Inspection::Table);
    if (!archive->isPackage())
        return refuse(QObject::tr("Its stored copy %1 is not a package: %2")
                          .arg(QDir::toNativeSeparators(storedPath), archive->openError()));
    StoredCopies copies(archive.get(), db, context.resources, checked.root);
    QVector<Problem> nowhere;
    const QString unrepairable =
        placeTargets(copies, db, *package, storedPath, &targets, &nowhere, changed, checked.root);
    if (!unrepairable.isEmpty())
        return refuse(unrepairable);
    for (const Problem &problem : std::as_const(nowhere))
        result.note(problem.subject, problem.reason);
    if (targets.isEmpty())
        return result;

    // The changed files are kept before the stored copy's bytes take their place.
    const QString root = Common::folderPath(checked.root);
    // Each stored copy writes its targets' entries (the package's own, and
    // another's for a file handed over with bytes its own copy lacks).
    QMap<int, QVector<EntryStep>> steps;
    QMap<int, QVector<int>> targetOfStep;
    for (int i = 0; i < targets.size(); ++i) {
        const RepairTarget &target = targets.at(i);
        const QString relative = target.writtenAt.mid(root.size());
        if (!target.keptAt.isEmpty())
            change.copy(keptPlace(target.keptAt, change.area(DiskChange::Area::Resources).path()),
                        { DiskChange::Area::Root, target.file.path.mid(root.size()) }, QFileInfo(target.file.path).size(),
                        false);
        const int step = change.write({ DiskChange::Area::Root, relative },
                                      copies.at(target.source).entryAt(target.entry)->size,
                                      target.file.state != FileCheck::Missing);
        steps[target.source].append({ target.entry, step, relative });
        targetOfStep[target.source].append(i);
    }
    QVector<WrittenFile> written(targets.size());
    OperationResult acted = change.begin(Registry::RegistryDatabase::roomForChange(targets.size()));
    for (auto source = steps.cbegin(); acted.ok && source != steps.cend(); ++source) {
        QVector<WrittenFile> bySource;
        acted = copies.at(source.key()).writeEntries(change, source.value(), progress, &bySource);
        for (int k = 0; acted.ok && k < bySource.size(); ++k)
            written[targetOfStep.value(source.key()).at(k)] = bySource.at(k);
    }
    if (acted.ok)
        acted = change.stage();
    if (acted.ok)
        acted = change.place();
    if (!acted.ok) {
        change.undo();
        return acted;
    }
    // The records keep their hash and before: the files hold again what they
    // say. Only the new files' times and inodes change, for the next fast check.
    const OperationResult committed = change.commit([&] {
        Registry::RegistryDatabase &writable = transaction.writable();
        OperationResult saved;
        for (int i = 0; saved.ok && i < targets.size(); ++i) {
            Registry::Stack stack = writable.stack(package->root, targets.at(i).file.key);
            for (Registry::FileRecord &record : stack) {
                if (record.id == targets.at(i).record.id) {
                    record.mtimeNs = written.at(i).mtimeNs;
                    record.inode = written.at(i).inode;
                }
            }
            saved = writable.writeStack(package->root, targets.at(i).file.key, &stack);
        }
        return saved;
    });
    if (!committed.ok)
        return OperationResult::failure(QObject::tr("The registry could not be changed: %1").arg(committed.text()));
    result.add(change.finish());
    for (const RepairTarget &target : std::as_const(targets)) {
        report->rewritten << target.file.entry;
        if (!target.keptAt.isEmpty())
            report->kept << target.keptAt;
    }
    return result;
}

namespace {

// relative ("/" separators) with each part that is there in another letter
// case spelt as on disk, as the simulator sees one file; the parts that are
// not there as given.
QString speltOnDisk(const DiskArea &root, const QString &relative)
{
    QString onDisk;
    bool there = true;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QString actual;
        if (there) {
            QString error;
            const DiskArea::Folder folder = root.folder(onDisk, nullptr, &error);
            const QStringList names = folder.isValid() ? folder.names() : QStringList();
            if (names.contains(part)) {
                actual = part;
            } else {
                for (const QString &name : names) {
                    if (name.compare(part, Qt::CaseInsensitive) != 0)
                        continue;
                    if (!actual.isEmpty()) {
                        actual.clear(); // several: none is the one
                        break;
                    }
                    actual = name;
                }
            }
            there = !actual.isEmpty();
        }
        onDisk += (onDisk.isEmpty() ? QString() : QStringLiteral("/")) + (actual.isEmpty() ? part : actual);
    }
    return onDisk;
}

// The hash of the file at relative below the root; empty when it is not a readable file.
QByteArray hashAt(const DiskArea &root, const QString &relative)
{
    QString name, error;
    const DiskArea::Folder folder = root.folderOf(relative, &name, nullptr, &error);
    return folder.isValid() ? Registry::contentHashOfFile(folder.handle(), QFile::encodeName(name).constData(), &error)
                            : QByteArray();
}

} // namespace

OperationResult restoreKept(const JobContext &context, const QString &fileName, RepairReport *report)
{
    *report = RepairReport();
    RegistryTransaction transaction(context.resources, context.lockWaiting);
    if (!transaction.opened().ok)
        return transaction.opened();
    const Registry::RegistryDatabase &db = transaction.registry();
    const std::optional<Registry::PackageRecord> package = db.package(fileName, false);
    if (!package)
        return OperationResult::failure(fileName, QObject::tr("no installed package of this file name"));
    const std::optional<Registry::RootRecord> rootRecord = db.rootById(package->root);
    const QString folder = keptFolderOf(fileName);
    const QStringList copies = keptCopiesOf(fileName);
    if (!rootRecord || copies.isEmpty())
        return OperationResult();
    const SimulatorRoot root(Common::folderPath(rootRecord->path));
    DiskChange change(&transaction, context.resources,
                      { rootRecord->path, quint64(rootRecord->device), quint64(rootRecord->inode) });
    OperationResult acted = change.open();
    if (!acted.ok)
        return acted;
    // Each copy is staged beside its file, found whatever the letter case
    // of its name now, then the file set aside and the copy renamed into
    // place, in the folder recorded for it. A file that no longer holds what
    // the package's record says (the user edited it since the repair) is
    // kept in its turn, as a repair keeps it, before the copy goes back.
    QStringList targets, keptNow;
    QSet<QString> keptAt; // copies below the kept folder that hold a newer edit now
    const DiskArea &area = change.area(DiskChange::Area::Root);
    const QString resources = change.area(DiskChange::Area::Resources).path();
    for (const QString &copy : copies) {
        const QString relative = speltOnDisk(area, copy);
        const QString target = root.path() + relative;
        if (!root.leadsInside(target))
            return OperationResult::failure(folder + QLatin1Char('/') + copy,
                                            QObject::tr("It would be put back outside the simulator folder."));
        const SimulatorRoot::Found found = root.foundAt(relative);
        if (found == SimulatorRoot::Found::Folder)
            return OperationResult::failure(target, QObject::tr("A folder is in its place."));
        const DiskChange::Place kept = keptPlace(folder + QLatin1Char('/') + copy, resources);
        if (found == SimulatorRoot::Found::File) {
            QByteArray recorded;
            for (const Registry::FileRecord &record : db.stack(package->root, fileKey(relative))) {
                if (record.package == package->id && record.isContent())
                    recorded = record.hash;
            }
            const QByteArray now = hashAt(area, relative);
            if (recorded.isEmpty() || now != recorded) {
                const QString newer = folder + QLatin1Char('/') + relative;
                change.copy(keptPlace(newer, resources), { DiskChange::Area::Root, relative },
                            QFileInfo(target).size(), newer == folder + QLatin1Char('/') + copy || QFileInfo::exists(newer));
                keptAt.insert(relative);
                keptNow << newer;
            }
        }
        change.copy({ DiskChange::Area::Root, relative }, kept, QFileInfo(folder + QLatin1Char('/') + copy).size(),
                    found == SimulatorRoot::Found::File);
        targets << target;
    }
    // The copies put back go, but for those that now hold a newer edit.
    for (const QString &copy : copies) {
        if (!keptAt.contains(copy))
            change.removeAtFinish(keptPlace(folder + QLatin1Char('/') + copy, resources));
    }
    acted = change.begin(Registry::RegistryDatabase::roomForChange(0));
    if (acted.ok)
        acted = change.stage();
    if (acted.ok)
        acted = change.place();
    if (acted.ok)
        acted = change.commit({});
    if (!acted.ok) {
        change.undo();
        return acted;
    }
    OperationResult result = transaction.recovery();
    result.add(change.finish());
    report->restored = targets;
    report->kept = keptNow;
    return result;
}

} // namespace QvPack
