#include "installrepair.h"

#include "archive.h"
#include "changejournal.h"
#include "diskarea.h"
#include "common.h"
#include "contenthash.h"
#include "filekey.h"
#include "installcheck.h"
#include "packagedescription.h"
#include "packagestore.h"
#include "registrydatabase.h"
#include "registrytransaction.h"
#include "settings.h"
#include "simulatorroot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace QvPack {

namespace {

// The folders of path that do not exist yet, outermost first.
QStringList missingFoldersOf(const QString &path)
{
    QStringList missing;
    for (QString folder = QFileInfo(path).path(); !QFileInfo::exists(folder); folder = QFileInfo(folder).path())
        missing.prepend(folder);
    return missing;
}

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

// Copies from to the new file to, making its folders, and syncs it. False,
// with error, when it cannot.
bool keepCopy(const ChangeJournal &journal, const QString &from, const QString &to, QString *error,
              DiskArea::Folder *into = nullptr)
{
    // Both reached through the journal's folder handles; missing folders on the way to the copy are made.
    QString fromName, toName;
    const DiskArea::Folder source = journal.folderOf(from, &fromName, nullptr, error);
    QStringList made;
    const DiskArea::Folder target = source.isValid() ? journal.folderOf(to, &toName, &made, error) : DiskArea::Folder();
    if (!target.isValid())
        return false;
    int in = -1;
    int out = -1;
    int failed = source.openFile(fromName, &in);
    if (failed == 0)
        failed = target.createFile(toName, &out);
    if (failed == 0)
        failed = copyFileContents(in, out);
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    if (failed != 0) {
        *error = QObject::tr("%1 could not be kept as %2: %3").arg(from, to, systemErrorText(failed));
        return false;
    }
    if (into)
        *into = target;
    return true;
}

} // namespace

QString keptFolderOf(const QString &fileName)
{
    return Settings::backupDirectory() + QStringLiteral("/Kept/") + fileName;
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
QVector<RepairTarget> repairTargets(Registry::RegistryDatabase &db, qint64 root, const CheckedPackage &checked,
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

// Names in the journal everything the repair will touch, before it touches any of it.
bool declareRepair(ChangeJournal &journal, const QVector<RepairTarget> &targets, QString *error)
{
    QStringList keptFolders;
    for (const RepairTarget &target : targets) {
        const QFileInfo info(target.writtenAt);
        journal.addTarget(target.writtenAt, info.exists() || info.isSymLink(), QStringLiteral("qvkeep"));
        journal.addCreatedFolders(missingFoldersOf(target.writtenAt));
        if (!target.keptAt.isEmpty()) {
            // Backups/ itself, once made, stays: it is the program's.
            for (const QString &folder : missingFoldersOf(target.keptAt)) {
                if (!keptFolders.contains(folder) && folder.startsWith(Settings::backupDirectory() + QLatin1Char('/')))
                    keptFolders << folder;
            }
            journal.addUndoRemove(target.keptAt);
        }
    }
    for (const QString &folder : std::as_const(keptFolders))
        journal.addUndoRemove(folder);
    return journal.write(error);
}

// Writes the targets again from the stored copy, after keeping the changed
// files that are to be kept. On failure the journal's change is undone.
OperationResult rewriteTargets(ChangeJournal &journal, Archive &archive, const QVector<RepairTarget> &targets,
                               ExtractedFiles *placed, const ProgressFn &progress)
{
    QString error;
    for (const RepairTarget &target : targets) {
        if (target.keptAt.isEmpty())
            continue;
        ChangeJournal::crashPoint("op");
        if (!keepCopy(journal, target.file.path, target.keptAt, &error)) {
            journal.undo();
            return OperationResult::failure(error);
        }
    }
    for (int i = 0; i < archive.count(); ++i) {
        archive.entryAt(i)->extract = std::any_of(targets.cbegin(), targets.cend(),
                                                  [i](const RepairTarget &target) { return target.entry == i; });
    }
    archive.setChangeId(journal.id());
    archive.setBeforePlacing([&journal](const Archive::FolderIds &folders, const Archive::Present &present,
                                         const QStringList &made, QString *reason) {
        journal.setCreatedFolders(made);
        return journal.recordFolders(folders, reason, present);
    });
    const OperationResult written = archive.extract(progress, placed);
    archive.setBeforePlacing({});
    if (!written.ok)
        journal.undo(); // extract() has undone its own writing
    return written;
}

// Stages the targets' records with the new files' times and inodes, for the next fast check.
void stageRewritten(RegistryTransaction &change, qint64 root, const QVector<RepairTarget> &targets,
                    const QStringList &paths)
{
    QVector<Registry::FileRecord> records;
    for (int i = 0; i < targets.size(); ++i) {
        Registry::FileRecord record = targets.at(i).record;
        const QString path = paths.value(i, targets.at(i).writtenAt);
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
            record.mtimeNs = modificationTimeNs(info);
            record.inode = qint64(info.st_ino);
        }
        records << record;
    }
    change.stage([root, targets, records](Registry::RegistryDatabase &db) {
        ChangeJournal::crashPoint("op");
        OperationResult saved;
        for (int i = 0; saved.ok && i < targets.size(); ++i) {
            Registry::Stack stack = db.stack(root, targets.at(i).file.key);
            for (Registry::FileRecord &record : stack) {
                if (record.id == records.at(i).id)
                    record = records.at(i);
            }
            saved = db.writeStack(root, targets.at(i).file.key, &stack);
        }
        return saved;
    });
}

} // namespace

OperationResult repairInstalled(Settings *settings, const QString &fileName, ChangedFiles changed,
                                RepairReport *report, const ProgressFn &progress)
{
    *report = RepairReport();
    RegistryTransaction change(settings);
    const OperationResult begun = change.begin();
    if (!begun.ok)
        return begun;
    Registry::RegistryDatabase &db = *settings->database();
    const std::optional<Registry::PackageRecord> package = db.package(fileName, false);
    if (!package)
        return OperationResult::failure(fileName, QObject::tr("no installed package of this file name"));

    // What to write again, decided under the lock from the files as they are.
    const CheckedPackage checked = checkInstalled(db, { *package }, CheckDepth::Full).value(0);
    OperationResult result;
    QVector<RepairTarget> targets = repairTargets(db, package->root, checked, &result);
    if (targets.isEmpty())
        return result;

    const QString storedPath = PackageStore::storedPath(fileName, false);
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

    ChangeJournal journal(Common::resourceDirectory(), &db);
    journal.setRoot(checked.root);
    journal.setPlacesLater(true);
    QString error;
    if (!declareRepair(journal, targets, &error))
        return OperationResult::failure(error);
    ChangeJournal::crashPoint("journal-written");
    ExtractedFiles placed;
    const OperationResult written = rewriteTargets(journal, *archive, targets, &placed, progress);
    if (!written.ok)
        return written;

    stageRewritten(change, package->root, targets, placed.written());
    change.setJournal(&journal);
    const OperationResult committed = change.commit();
    if (!committed.ok)
        return OperationResult::failure(QObject::tr("The registry could not be changed: %1").arg(committed.text()));
    placed.commit();
    for (const RepairTarget &target : std::as_const(targets)) {
        report->rewritten << target.file.entry;
        if (!target.keptAt.isEmpty())
            report->kept << target.keptAt;
    }
    return result;
}

OperationResult restoreKept(Settings *settings, const QString &fileName, RepairReport *report)
{
    *report = RepairReport();
    RegistryTransaction change(settings);
    const OperationResult begun = change.begin();
    if (!begun.ok)
        return begun;
    Registry::RegistryDatabase &db = *settings->database();
    const std::optional<Registry::PackageRecord> package = db.package(fileName, false);
    if (!package)
        return OperationResult::failure(fileName, QObject::tr("no installed package of this file name"));
    const std::optional<Registry::RootRecord> rootRecord = db.rootById(package->root);
    const QString folder = keptFolderOf(fileName);
    const QStringList copies = keptCopiesOf(fileName);
    if (!rootRecord || copies.isEmpty())
        return OperationResult();
    const SimulatorRoot root(Common::folderPath(rootRecord->path));

    ChangeJournal journal(Common::resourceDirectory(), &db);
    journal.setRoot(root.path());
    QStringList targets;
    for (const QString &copy : copies) {
        const QString target = root.path() + copy;
        if (!root.leadsInside(target))
            return OperationResult::failure(folder + QLatin1Char('/') + copy,
                                            QObject::tr("It would be put back outside the simulator folder."));
        const QFileInfo info(target);
        if (info.isDir() && !info.isSymLink())
            return OperationResult::failure(target, QObject::tr("A folder is in its place."));
        journal.addTarget(target, info.exists() || info.isSymLink(), QStringLiteral("qvkeep"));
        journal.addCreatedFolders(missingFoldersOf(target));
        journal.addFinishRemove(folder + QLatin1Char('/') + copy);
        targets << target;
    }
    QString error;
    if (!journal.write(&error))
        return OperationResult::failure(error);
    ChangeJournal::crashPoint("journal-written");

    // Each copy is staged beside its target, then the target set aside and
    // the copy renamed into place, all in the folder recorded for it.
    for (int i = 0; i < copies.size(); ++i) {
        const QString &target = targets.at(i);
        const QString name = QFileInfo(target).fileName();
        const QString staged = QStringLiteral(".%1.qvpart-%2").arg(name, journal.id());
        const QString aside = QStringLiteral(".%1.qvkeep-%2").arg(name, journal.id());
        DiskArea::Folder into;
        ChangeJournal::crashPoint("op");
        if (!keepCopy(journal, folder + QLatin1Char('/') + copies.at(i), QFileInfo(target).path() + QLatin1Char('/') + staged,
                      &error, &into)
            || !journal.recordFolders({ { into.relativePath(), { into.device(), into.inode() } } }, &error)) {
            journal.undo();
            return OperationResult::failure(error);
        }
        struct stat status;
        ChangeJournal::crashPoint("op");
        if (into.status(name, &status) == 0 && into.rename(name, aside) != 0) {
            const QString reason = systemErrorText(errno);
            journal.undo();
            return OperationResult::failure(target, QObject::tr("It could not be set aside: %1").arg(reason));
        }
        ChangeJournal::crashPoint("op");
        if (const int failed = into.rename(staged, name)) {
            journal.undo();
            return OperationResult::failure(target, QObject::tr("The kept copy could not be put in its place: %1")
                                                        .arg(systemErrorText(failed)));
        }
    }
    change.setJournal(&journal);
    const OperationResult committed = change.commit();
    if (!committed.ok)
        return OperationResult::failure(QObject::tr("The registry could not be changed: %1").arg(committed.text()));
    report->restored = targets;
    return OperationResult();
}

} // namespace QvPack
