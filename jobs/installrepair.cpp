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
#include <QObject>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <memory>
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
    int entry = -1;    // in the stored copy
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

// Finds each target's entry in the stored copy, where it is written, and
// where a changed file is kept. Why the repair cannot be made, or empty.
QString placeTargets(Archive &archive, QVector<RepairTarget> *targets, ChangedFiles changed, const QString &fileName,
                     const QString &root)
{
    QHash<QString, int> entryOfKey;
    for (int i = 0; i < archive.count(); ++i) {
        const QString key = archive.entryAt(i)->fileKey();
        if (!entryOfKey.contains(key))
            entryOfKey.insert(key, i);
    }
    for (RepairTarget &target : *targets) {
        target.entry = entryOfKey.value(target.file.key, -1);
        QString error;
        const QByteArray hash = target.entry < 0 ? QByteArray() : entryHash(archive, target.entry, &error);
        if (hash.isEmpty() || hash != target.record.hash)
            return QObject::tr("Its stored copy does not hold what the install wrote of %1%2")
                .arg(target.file.entry, error.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + error);
        // Where the extract writes it: a missing file under the package's spelling.
        target.writtenAt = archive.validatedTargetPath(target.entry, &error);
        if (target.writtenAt.isEmpty())
            return QStringLiteral("%1: %2").arg(target.file.entry, error);
        if (changed == ChangedFiles::Keep && target.file.state == FileCheck::Changed) {
            target.keptAt = keptFolderOf(fileName) + QLatin1Char('/') + target.file.path.mid(root.size());
            if (QFileInfo::exists(target.keptAt) || QFileInfo(target.keptAt).isSymLink())
                return QObject::tr("An earlier version of %1 is kept as %2: put it back with "
                                   "--restore-kept, or remove it, first.")
                    .arg(target.file.entry, QDir::toNativeSeparators(target.keptAt));
        }
    }
    std::sort(targets->begin(), targets->end(),
              [](const RepairTarget &a, const RepairTarget &b) { return a.entry < b.entry; });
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
    const QString unrepairable = placeTargets(*archive, &targets, changed, fileName, checked.root);
    if (!unrepairable.isEmpty())
        return refuse(unrepairable);

    // The changed files are kept before the stored copy's bytes take their place.
    const QString root = Common::folderPath(checked.root);
    QVector<EntryStep> steps;
    for (const RepairTarget &target : std::as_const(targets)) {
        const QString relative = target.writtenAt.mid(root.size());
        if (!target.keptAt.isEmpty())
            change.copy(keptPlace(target.keptAt, change.area(DiskChange::Area::Resources).path()),
                        { DiskChange::Area::Root, target.file.path.mid(root.size()) }, QFileInfo(target.file.path).size(),
                        false);
        const int step = change.write({ DiskChange::Area::Root, relative }, archive->entryAt(target.entry)->size,
                                      target.file.state != FileCheck::Missing);
        steps.append({ target.entry, step, relative });
    }
    QVector<WrittenFile> written;
    OperationResult acted = change.begin(Registry::RegistryDatabase::roomForChange(targets.size()));
    if (acted.ok)
        acted = archive->writeEntries(change, steps, progress, &written);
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
