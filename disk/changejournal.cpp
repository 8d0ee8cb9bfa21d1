/*
 * Writes a file change down in the registry database before the disk is touched, and after an
 * interruption finishes or undoes it from that record. Absolute paths are collected through the
 * add* calls. write() turns them into places relative to the simulator folder or to the own
 * folders below the resource folder, records folder device and inode numbers, and stores the plan
 * as JSON. recordFolders() rewrites that row as folders are made and files placed, and
 * markCommitted() flags it. finish() or undo() then carry the plan out through DiskArea folder
 * handles, and drop the row only when every folder was reached. recover() and recoverFile()
 * rebuild a journal from a pending row or from the older Journal.json file, check every place,
 * then apply it.
 */
#include "changejournal.h"

#include "crashpoint.h"

#include "common.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QDebug>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A free-function tr so messages here are translated in the "Settings" context.
static QString tr(const char *text)
{
    return QCoreApplication::translate("Settings", text);
}

namespace {

// The journal's own format: every path relative to one of its two folders.
constexpr int kPlanVersion = 2;

// Area names as stored in each JSON place pair and as keys of the "areas" object.
const QString kRootArea = QStringLiteral("root");
const QString kResourceArea = QStringLiteral("resources");

// The only names a journal may act on below the resource folder: what lies
// in our own folders there, never the folders themselves.
bool isOwnResourcePath(const QString &relative)
{
    // Example: "Backups" has no slash and is refused, "Backups/p1/a.trk" is accepted, and
    // "Other/a.trk" is refused by the first-section check.
    if (!relative.contains(QLatin1Char('/')))
        return false;
    const QString first = relative.section(QLatin1Char('/'), 0, 0);
    return first == QLatin1String("Backups") || first == QLatin1String("Packages")
           || first == QLatin1String("OwnPackages");
}

bool isChangeId(const QString &id)
{
    // Accepts 1 to 32 characters, each a digit or a lowercase letter, which is what the
    // constructor's two base-36 numbers give. No "/" or "." can appear, so an id cannot change the
    // folder an aside name lands in.
    if (id.isEmpty() || id.size() > 32)
        return false;
    for (const QChar c : id) {
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))))
            return false;
    }
    return true;
}

QStringList stringList(const QJsonValue &value)
{
    // A value that is not an array gives an empty list, and items that are not strings become
    // empty strings.
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list << item.toString();
    return list;
}

// A folder's path relative to the area it lies in, and the name in it.
QString parentOf(const QString &relative)
{
    // Example: "tracks/a.trk" gives "tracks", and "a.trk" gives "", the area's top folder;
    // readPlan accepts "" as a folder key for that reason.
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString(QLatin1String("")) : relative.left(slash);
}

QString nameOf(const QString &relative)
{
    // With no slash, lastIndexOf gives -1, so mid(0) returns the whole string.
    return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// The journal's parts, each a place below one of its two folders.
struct ChangeJournal::Plan
{
    struct Target
    {
        // existed tells undo whether a target with nothing set aside must be removed. aside is the
        // kind written into the aside name, and readPlan accepts only qvkeep or qvdel.
        Place place;
        bool existed = false;
        QString aside;
    };
    // The same lists as the absolute-path members, but each entry is a Place, so every action goes
    // through an opened area's folder handles.
    QVector<Target> targets;
    QVector<Place> createdFolders;
    QVector<QPair<Place, Place>> undoRenames;
    QVector<Place> undoRemoves;
    QVector<Place> finishRemoves;
    QVector<Place> finishRemoveFolders;
};

// The id is the current milliseconds and a random 32-bit number, each written in base 36 and run
// together. It names the staged and set-aside files of this change only.
ChangeJournal::ChangeJournal(const QString &resourceDirectory, JournalStore *database)
    : m_resources(Common::absoluteCleanPath(resourceDirectory))
    , m_db(database)
    , m_id(QStringLiteral("%1%2").arg(QDateTime::currentMSecsSinceEpoch(), 0, 36)
               .arg(QRandomGenerator::global()->generate(), 0, 36))
{
}

QString ChangeJournal::legacyPath(const QString &resourceDirectory)
{
    // The older journal location, read only by recoverFile().
    return resourceDirectory + QStringLiteral("/Journal.json");
}

QString ChangeJournal::asideOf(const QString &target, const QString &kind, const QString &id)
{
    // Example: "/sim/tracks/a.trk" with kind "qvkeep" and id "k1" gives
    // "/sim/tracks/.a.trk.qvkeep-k1", the same form settleTargets rebuilds from a place.
    const QFileInfo info(target);
    return QStringLiteral("%1/.%2.%3-%4").arg(info.path(), info.fileName(), kind, id);
}

QString ChangeJournal::stagedPrefixOf(const QString &target, const QString &id)
{
    // Staged names use the kind "qvpart", which removeStagedFiles matches as ".qvpart-" followed
    // by the id.
    return asideOf(target, QStringLiteral("qvpart"), id);
}

void ChangeJournal::setRoot(const QString &root)
{
    // An empty root leaves m_root empty, so openAreas opens only the resource area and placeOf
    // places nothing in the root.
    m_root = root.isEmpty() ? QString() : Common::absoluteCleanPath(root);
}

void ChangeJournal::addTarget(const QString &path, bool existed, const QString &asideKind)
{
    m_targets.append({ path, existed, asideKind });
}

void ChangeJournal::addCreatedFolders(const QStringList &folders)
{
    for (const QString &folder : folders) {
        // Keeps the first-seen order and drops duplicates; undoRest removes created folders in
        // reverse of this order.
        if (!m_createdFolderSet.contains(folder)) {
            m_createdFolderSet.insert(folder);
            m_createdFolders << folder;
        }
    }
}

void ChangeJournal::addUndoRename(const QString &from, const QString &to)
{
    // On undo, from is renamed to to, latest entry first, and only if from still exists.
    m_undoRenames.append({ from, to });
}

void ChangeJournal::addUndoRemove(const QString &path)
{
    // Removed only when the change is undone; finishRemoves are removed only when it is committed.
    m_undoRemoves << path;
}

void ChangeJournal::addFinishRemove(const QString &path)
{
    m_finishRemoves << path;
}

void ChangeJournal::addFinishRemoveFolder(const QString &folder)
{
    // Removed only as an empty folder, by removeFolder.
    m_finishRemoveFolders << folder;
}

bool ChangeJournal::openAreas(QString *error)
{
    // An area that is already open is reused, so repeated calls open each folder once.
    if (!m_resourceArea.isValid())
        m_resourceArea = DiskArea::open(m_resources, DiskArea::Links::Refused, error);
    if (!m_resourceArea.isValid())
        return false;
    // The root is optional: with none set, success depends on the resource area alone.
    if (!m_root.isEmpty() && !m_rootArea.isValid())
        m_rootArea = DiskArea::open(m_root, DiskArea::Links::StayInside, error);
    return m_root.isEmpty() || m_rootArea.isValid();
}

// Where an absolute path lies: below the simulator folder, or among our own
// names below the resource folder. False for anything else.
bool ChangeJournal::placeOf(const QString &path, Place *place) const
{
    // Example: with resources "/r", "/r/Backups/x" gives Resources "Backups/x", but "/r/Backups"
    // is refused because it names the folder itself. The resource folder is tried first, so a path
    // below it is never placed in the root.
    const QString clean = QDir::cleanPath(path);
    const auto below = [&](const QString &folder, Area area) {
        if (folder.isEmpty() || !clean.startsWith(folder + QLatin1Char('/')))
            return false;
        place->area = area;
        place->relative = clean.mid(folder.size() + 1);
        return DiskArea::isPlainRelative(place->relative);
    };
    if (below(m_resources, Area::Resources))
        return isOwnResourcePath(place->relative);
    return below(m_root, Area::Root);
}

namespace {

QJsonArray placeJson(const QString &area, const QString &relative)
{
    return QJsonArray{ area, relative };
}

QJsonObject foldersJson(const ChangeJournal::FolderIds &folders)
{
    QJsonObject json;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        json.insert(it.key(), QJsonArray{ QString::number(it->first), QString::number(it->second) });
    return json;
}

} // namespace

DiskArea::Folder ChangeJournal::folderOf(const QString &path, QString *name, QStringList *made, QString *error) const
{
    Place place;
    // A path in neither area yields an invalid folder, with the error naming the path.
    if (!placeOf(path, &place)) {
        fail(error, tr("%1 is not inside the simulator folder.").arg(QDir::toNativeSeparators(path)));
        return DiskArea::Folder();
    }
    const DiskArea &opened = area(place.area);
    QStringList madeHere;
    // Folders made on the way are reported relative to the area and turned back into absolute
    // paths here, the form setCreatedFolders takes.
    const DiskArea::Folder folder = opened.folderOf(place.relative, name, made ? &madeHere : nullptr, error);
    for (const QString &relative : std::as_const(madeHere))
        made->append(opened.path() + QLatin1Char('/') + relative);
    // Only root-area folders are checked. A recorded folder whose device or inode now differs was
    // swapped while the change ran, and nothing is done in it.
    if (folder.isValid() && place.area == Area::Root && !isRecordedFolder(folder)) {
        fail(error, tr("The folder %1 was replaced while the change ran.")
                        .arg(QDir::toNativeSeparators(opened.path() + QLatin1Char('/') + parentOf(place.relative))));
        return DiskArea::Folder();
    }
    return folder;
}

bool ChangeJournal::isRecordedFolder(const DiskArea::Folder &folder) const
{
    const auto recorded = m_folderIds.constFind(folder.relativePath());
    // A folder with no record passes; one with a record must match both numbers.
    return recorded == m_folderIds.constEnd()
           || (recorded->first == folder.device() && recorded->second == folder.inode());
}

QJsonArray ChangeJournal::targetsJson(const Plan &plan)
{
    QJsonArray targets;
    for (const Plan::Target &target : plan.targets)
        targets.append(QJsonObject{{QStringLiteral("place"), placeJson(target.place.area == Area::Root ? kRootArea
                                                                                                     : kResourceArea,
                                                                       target.place.relative)},
                                   {QStringLiteral("existed"), target.existed},
                                   {QStringLiteral("aside"), target.aside}});
    return targets;
}

void ChangeJournal::setCreatedFolders(const QStringList &made)
{
    QStringList folders;
    for (const QString &folder : made)
        folders << QDir::cleanPath(folder);
    // An unchanged list writes nothing and leaves m_createdChanged as it was.
    if (folders == m_createdFolders)
        return;
    m_createdFolders = folders;
    m_createdFolderSet = QSet<QString>(folders.cbegin(), folders.cend());
    QJsonArray list;
    for (const QString &folder : std::as_const(folders)) {
        Place place;
        // Folders in neither area stay in m_createdFolders but are left out of the JSON.
        if (placeOf(folder, &place))
            list.append(placeJson(place.area == Area::Root ? kRootArea : kResourceArea, place.relative));
    }
    m_written.insert(QStringLiteral("createdFolders"), list);
    m_createdChanged = true;
}

bool ChangeJournal::recordFolders(const FolderIds &folders, QString *error, const QHash<QString, bool> &present)
{
    // present maps target paths to whether each exists now. Any entry, or a changed created-folder
    // list, forces the targets to be rewritten.
    bool changed = !present.isEmpty() || m_createdChanged;
    m_createdChanged = false;
    for (Target &target : m_targets) {
        const auto there = present.constFind(target.path);
        if (there != present.constEnd())
            target.existed = there.value();
    }
    if (changed)
        m_written.insert(QStringLiteral("targets"), targetsJson(plan(nullptr)));
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const auto recorded = m_folderIds.constFind(it.key());
        // A folder already recorded with other numbers fails before anything is written, so the
        // stored row keeps the first identity.
        if (recorded != m_folderIds.constEnd() && recorded.value() != it.value())
            return fail(error, tr("The folder %1 was replaced while the change ran.")
                                   .arg(QDir::toNativeSeparators(m_root + QLatin1Char('/') + it.key())));
        changed = changed || recorded == m_folderIds.constEnd();
        m_folderIds.insert(it.key(), it.value());
    }
    // With no new folder, no new target state, and placing already set, the database is not
    // written again.
    if (!changed && m_placing)
        return true;
    // placing is set before the row is rewritten, so from then on recovery treats targets as
    // possibly placed, not just staged.
    m_placing = true;
    m_written.insert(QStringLiteral("placing"), true);
    m_written.insert(QStringLiteral("folders"), foldersJson(m_folderIds));
    crashPoint("op");
    // Rewriting needs the row that write() stored; before write(), the change counts as never
    // written down.
    const OperationResult written = m_db && m_row
        ? m_db->rewriteChange(m_row, QJsonDocument(m_written).toJson(QJsonDocument::Compact))
        : OperationResult::failure(tr("The change was never written down."));
    return written.ok || fail(error, tr("The change could not be written down: %1").arg(written.text()));
}

ChangeJournal::Plan ChangeJournal::plan(QString *error) const
{
    Plan plan;
    QStringList outside;
    // Each absolute path becomes a place; every one that lies outside both areas is also listed
    // for the error.
    const auto placed = [&](const QString &path) {
        Place place;
        if (!placeOf(path, &place))
            outside << QDir::toNativeSeparators(path);
        return place;
    };
    for (const Target &target : m_targets)
        plan.targets.append({ placed(target.path), target.existed, target.asideKind });
    for (const QString &folder : m_createdFolders)
        plan.createdFolders << placed(folder);
    for (const auto &rename : m_undoRenames)
        plan.undoRenames.append({ placed(rename.first), placed(rename.second) });
    for (const QString &path : m_undoRemoves)
        plan.undoRemoves << placed(path);
    for (const QString &path : m_finishRemoves)
        plan.finishRemoves << placed(path);
    for (const QString &folder : m_finishRemoveFolders)
        plan.finishRemoveFolders << placed(folder);
    if (!outside.isEmpty() && error)
        *error = tr("The change names files outside the simulator folder and the resource folder: %1")
                     .arg(outside.join(QStringLiteral(", ")));
    return plan;
}


bool ChangeJournal::write(QString *error)
{
    // Both areas must be open first, since folder identities are read through them.
    if (!openAreas(error))
        return false;
    QString outside;
    // Any path outside both areas refuses the whole change before anything is stored.
    const Plan planned = plan(&outside);
    if (!outside.isEmpty())
        return fail(error, outside);
    const auto json = [](const Place &place) {
        return placeJson(place.area == Area::Root ? kRootArea : kResourceArea, place.relative);
    };
    const auto list = [&](const QVector<Place> &places) {
        QJsonArray array;
        for (const Place &place : places)
            array.append(json(place));
        return array;
    };
    const QJsonArray targets = targetsJson(planned);
    QJsonArray renames;
    for (const auto &rename : planned.undoRenames)
        renames.append(QJsonArray{ json(rename.first), json(rename.second) });
    const auto area = [](const DiskArea &opened) {
        return QJsonObject{{QStringLiteral("path"), opened.path()},
                           {QStringLiteral("device"), QString::number(opened.device())},
                           {QStringLiteral("inode"), QString::number(opened.inode())}};
    };
    QJsonObject areas{{kResourceArea, area(m_resourceArea)}};
    if (m_rootArea.isValid())
        areas.insert(kRootArea, area(m_rootArea));
    // The folders the targets lie in that are there already are recorded
    // now; those the change makes, by recordFolders() once they are made.
    for (const Plan::Target &target : planned.targets) {
        const QString parent = parentOf(target.place.relative);
        // Resource targets and folders already recorded are skipped.
        if (target.place.area != Area::Root || m_folderIds.contains(parent))
            continue;
        // A parent that does not exist yet gives an invalid folder and is left for
        // recordFolders().
        const DiskArea::Folder folder = m_rootArea.folder(parent, nullptr, nullptr);
        if (folder.isValid())
            m_folderIds.insert(parent, { folder.device(), folder.inode() });
    }
    // m_placing is stored as it stands; recordFolders() turns it on later.
    const QJsonObject document{{QStringLiteral("version"), kPlanVersion},
                               {QStringLiteral("folders"), foldersJson(m_folderIds)},
                               {QStringLiteral("placing"), m_placing},
                               {QStringLiteral("id"), m_id},
                               {QStringLiteral("unregisteredRoot"), m_unregisteredRoot},
                               {QStringLiteral("areas"), areas},
                               {QStringLiteral("targets"), targets},
                               {QStringLiteral("createdFolders"), list(planned.createdFolders)},
                               {QStringLiteral("undoRenames"), renames},
                               {QStringLiteral("undoRemoves"), list(planned.undoRemoves)},
                               {QStringLiteral("finishRemoves"), list(planned.finishRemoves)},
                               {QStringLiteral("finishRemoveFolders"), list(planned.finishRemoveFolders)}};

    crashPoint("op");
    qint64 row = 0;
    const OperationResult written = m_db ? m_db->writeChange(QJsonDocument(document).toJson(QJsonDocument::Compact), &row)
                                         : OperationResult::failure(tr("The registry is not open."));
    if (!written.ok)
        return fail(error, tr("The change could not be written down: %1").arg(written.text()));
    // The row id and the written document are kept so recordFolders() can rewrite single fields of
    // this same row.
    m_row = row;
    m_written = document;
    // From here on, settleTargets skips root targets whose folder has no record.
    m_recordsFolders = true;
    return true;
}

OperationResult ChangeJournal::markCommitted()
{
    crashPoint("op");
    // A row of 0 means write() never succeeded.
    if (!m_db || m_row == 0)
        return OperationResult::failure(tr("The change was never written down."));
    return m_db->markCommitted(m_row);
}

void ChangeJournal::forget()
{
    if (!m_db || m_row == 0)
        return;
    crashPoint("op");
    // The row is cleared only when the drop succeeds, so a failed drop leaves it to be tried
    // again.
    if (m_db->dropChange(m_row).ok)
        m_row = 0;
}

DiskArea::Folder ChangeJournal::reachFolder(const Place &place, QString *name, bool *reachedAll) const
{
    // A folder that is not there (or a file in its place) holds nothing of
    // the change; one that cannot be reached (swapped for a link, say)
    // leaves the change to be carried out again by the next command.
    int reason = 0;
    // A missing folder, or a file in its place, does not count as unreached; any other failure
    // clears reachedAll.
    const DiskArea::Folder folder = area(place.area).folderOf(place.relative, name, nullptr, nullptr, &reason);
    if (!folder.isValid() && reason != ENOENT && reason != ENOTDIR)
        *reachedAll = false;
    return folder;
}

void ChangeJournal::removeStagedFiles(const Plan &plan, bool *reachedAll) const
{
    // Staged contents never outlive the change. Their names carry its id, so
    // each folder a target lies in is looked through once, however many
    // targets it holds.
    const QString staged = QStringLiteral(".qvpart-") + m_id;
    // Each parent folder is listed once; for example, three targets in "tracks" mean one listing.
    QSet<QString> looked;
    for (const Plan::Target &target : plan.targets) {
        const QString parent = parentOf(target.place.relative);
        if (looked.contains(parent))
            continue;
        looked.insert(parent);
        int reason = 0;
        const DiskArea::Folder folder = area(target.place.area).folder(parent, nullptr, nullptr, &reason);
        if (!folder.isValid() && reason != ENOENT && reason != ENOTDIR)
            *reachedAll = false;
        for (const QString &name : folder.names()) {
            // Only dot names that carry this change's ".qvpart-" and id are removed, so staged
            // files of other changes stay.
            if (name.startsWith(QLatin1Char('.')) && name.contains(staged))
                folder.removeFile(name);
        }
    }
}

void ChangeJournal::settleTargets(const Plan &plan, bool committed, bool *reachedAll) const
{
    for (const Plan::Target &target : plan.targets) {
        if (!m_placing)
            break; // nothing but staged files was written yet
        // Nothing but staged files was written in a folder not yet recorded,
        // and a target is acted on only in the very folder recorded for it.
        const QString parent = parentOf(target.place.relative);
        // With folder records kept, a root target whose parent has no record only ever received
        // staged files, so it is left alone.
        if (m_recordsFolders && target.place.area == Area::Root && !m_folderIds.contains(parent))
            continue;
        QString name;
        int reason = 0;
        const DiskArea::Folder folder = area(target.place.area).folderOf(target.place.relative, &name, nullptr, nullptr, &reason);
        // A folder the change made may be gone with it; any other recorded
        // folder that is not found, or not the one recorded, was moved while
        // the change ran: what was set aside there waits for it.
        if (!folder.isValid() || !isRecordedFolder(folder)) {
            // Example: a change that made "tracks/new" and was undone may find that folder gone
            // with ENOENT. That still counts as reached; any other miss leaves the change for the
            // next start.
            const bool madeAndGone = !folder.isValid() && reason == ENOENT
                                     && std::any_of(plan.createdFolders.cbegin(), plan.createdFolders.cend(),
                                                    [&](const Place &made) { return made.relative == parent; });
            *reachedAll = *reachedAll && madeAndGone;
            continue;
        }
        // Rebuilds the aside name from the target's name, kind and id, as in ".a.trk.qvkeep-k1".
        const QString aside = QStringLiteral(".%1.%2-%3").arg(name, target.aside, m_id);
        struct stat status;
        if (committed) {
            // Only ever a file (or a link) was set aside: removeFile never takes a folder.
            folder.removeFile(aside);
        } else if (folder.status(aside, &status) == 0) {
            // When undoing, a file set aside is renamed back to the target's name.
            folder.rename(aside, name);
        } else if (!target.existed) {
            // A target that did not exist before and had nothing set aside is what the change
            // placed, so undo removes it.
            folder.removeFile(name);
        }
    }
}

void ChangeJournal::finishRemovals(const Plan &plan, bool *reachedAll) const
{
    for (const Place &place : plan.finishRemoves) {
        QString name;
        reachFolder(place, &name, reachedAll).removeAny(name);
        // A backup that was given back leaves no empty folders behind it.
        if (place.area != Area::Resources || !place.relative.startsWith(QLatin1String("Backups/")))
            continue;
        // Example: "Backups/p1/tracks/a.trk" tries "Backups/p1/tracks", then "Backups/p1". It
        // stops before "Backups", which has no slash, or at the first folder that cannot be
        // removed.
        for (QString emptied = parentOf(place.relative); emptied.contains(QLatin1Char('/'));
             emptied = parentOf(emptied)) {
            if (reachFolder({ Area::Resources, emptied }, &name, reachedAll).removeFolder(name) != 0)
                break;
        }
    }
    // Only ever an empty folder, and never one a link stands for.
    for (const Place &place : plan.finishRemoveFolders) {
        QString name;
        reachFolder(place, &name, reachedAll).removeFolder(name);
    }
}

void ChangeJournal::undoRest(const Plan &plan, bool *reachedAll) const
{
    // Renames are undone latest first, and only when the source is still there.
    for (auto it = plan.undoRenames.crbegin(); it != plan.undoRenames.crend(); ++it) {
        QString from, to;
        const DiskArea::Folder fromFolder = reachFolder(it->first, &from, reachedAll);
        struct stat status;
        if (fromFolder.status(from, &status) == 0)
            fromFolder.renameTo(from, reachFolder(it->second, &to, reachedAll), to);
    }
    for (const Place &place : plan.undoRemoves) {
        QString name;
        reachFolder(place, &name, reachedAll).removeAny(name);
    }
    // Created folders go latest first, so nested folders are tried before the folders holding
    // them.
    for (auto it = plan.createdFolders.crbegin(); it != plan.createdFolders.crend(); ++it) {
        QString name;
        reachFolder(*it, &name, reachedAll).removeFolder(name);
    }
}

// Carries the plan out through the folders' handles: a committed change is
// finished (what was set aside and what is no longer needed goes), any other
// undone (what was set aside comes back, what the change made goes).
bool ChangeJournal::apply(const Plan &plan, bool committed)
{
    // Staged files go first, then targets are settled, then the committed or undo steps run.
    bool reachedAll = true;
    removeStagedFiles(plan, &reachedAll);
    settleTargets(plan, committed, &reachedAll);
    if (committed)
        finishRemovals(plan, &reachedAll);
    else
        undoRest(plan, &reachedAll);
    // Both areas forget their folders after every run, whether or not everything was reached.
    m_rootArea.forgetFolders();
    m_resourceArea.forgetFolders();
    // The row is kept, so the database still holds this change as pending for the next start.
    if (!reachedAll) {
        qWarning().noquote() << tr("The change %1 could not reach all of its folders; the next start tries again.").arg(m_id);
        return false;
    }
    forget();
    return true;
}

void ChangeJournal::finish()
{
    // With no stored row, nothing was recorded and nothing is done.
    if (m_row == 0)
        return; // never written down: nothing was touched
    QString error;
    const Plan planned = plan(&error);
    if (openAreas(&error))
        apply(planned, true);
    else
        qWarning().noquote() << tr("The change %1 could not be finished: %2").arg(m_id, error);
}

void ChangeJournal::undo()
{
    if (m_row == 0)
        return; // never written down: nothing was touched
    QString error;
    const Plan planned = plan(&error);
    if (openAreas(&error))
        apply(planned, false);
    else
        qWarning().noquote() << tr("The change %1 could not be undone: %2").arg(m_id, error);
}

namespace {

// Keeps a plan that is not carried out, for the user to look at, as a file in
// the resource folder; empty when it cannot be written.
QString keepRefusedPlan(const QString &resourceDirectory, qint64 row, const QByteArray &plan)
{
    // The file name carries the row number and the local time, so each refused plan gets its own
    // file.
    const QString path = QStringLiteral("%1/Refused change %2 %3.json")
                             .arg(resourceDirectory, QString::number(row),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss")));
    // O_EXCL never replaces an existing file, and O_NOFOLLOW refuses a link at that name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return QString();
    // A short write or a failed fsync returns empty, so recover() keeps the row.
    const bool written = ::write(fd, plan.constData(), size_t(plan.size())) == plan.size() && ::fsync(fd) == 0;
    ::close(fd);
    return written ? path : QString();
}

} // namespace

bool ChangeJournal::readPlan(const QJsonObject &json, Plan *plan, QString *reason)
{
    const QJsonObject areas = json.value(QStringLiteral("areas")).toObject();
    const auto opened = [&](const QString &name, DiskArea *area, const QString &path, DiskArea::Links links) {
        const QJsonObject recorded = areas.value(name).toObject();
        const quint64 device = recorded.value(QStringLiteral("device")).toString().toULongLong();
        const quint64 inode = recorded.value(QStringLiteral("inode")).toString().toULongLong();
        // An area with no recorded identity is refused before any folder is opened.
        if (device == 0 && inode == 0)
            return fail(reason, tr("it names no device and inode for the folder %1").arg(path));
        *area = DiskArea::open(path, links, reason, device, inode);
        return area->isValid();
    };
    const auto place = [&](const QJsonValue &value, Place *out) {
        const QJsonArray pair = value.toArray();
        const QString area = pair.at(0).toString();
        out->relative = pair.at(1).toString();
        // Any area name other than "root" maps to Resources, but the known check below refuses
        // names that are neither.
        out->area = area == kRootArea ? Area::Root : Area::Resources;
        // A root place is accepted only when the root area was opened, and a resource place only
        // inside the own folders.
        const bool known = (area == kRootArea && m_rootArea.isValid())
                           || (area == kResourceArea && isOwnResourcePath(out->relative));
        if (pair.size() != 2 || !known || !DiskArea::isPlainRelative(out->relative))
            return fail(reason, tr("it names %1 %2").arg(area, out->relative));
        return true;
    };
    const auto places = [&](const char *key, QVector<Place> *out) {
        for (const QJsonValue &value : json.value(QLatin1String(key)).toArray()) {
            Place one;
            if (!place(value, &one))
                return false;
            *out << one;
        }
        return true;
    };
    // The checks are chained with &&, so once one fails, the later checks and place reads are
    // skipped.
    bool acceptable = json.value(QStringLiteral("version")).toInt() == kPlanVersion
                      || fail(reason, tr("it is not of a format this version writes"));
    acceptable = acceptable && (isChangeId(m_id) || fail(reason, tr("its name is not one this program gives")));
    acceptable = acceptable && opened(kResourceArea, &m_resourceArea, m_resources, DiskArea::Links::Refused);
    if (acceptable && areas.contains(kRootArea)) {
        const QString root = areas.value(kRootArea).toObject().value(QStringLiteral("path")).toString();
        // The root must be one the registry knows, unless the plan was written with
        // unregisteredRoot set.
        acceptable = (m_db->knowsRoot(root) || json.value(QStringLiteral("unregisteredRoot")).toBool()
                      || fail(reason, tr("the registry knows no simulator folder %1").arg(root)))
                     && opened(kRootArea, &m_rootArea, root, DiskArea::Links::StayInside);
        m_root = root;
    }
    const QJsonObject folders = json.value(QStringLiteral("folders")).toObject();
    // A plan without "folders" leaves root targets unfiltered in settleTargets.
    m_recordsFolders = json.contains(QStringLiteral("folders"));
    // A missing "placing" key counts as true, so targets are settled rather than skipped.
    m_placing = json.value(QStringLiteral("placing")).toBool(true);
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        // Folder keys must be empty (the area's top folder) or plain relative paths.
        acceptable = acceptable && (it.key().isEmpty() || DiskArea::isPlainRelative(it.key())
                                    || fail(reason, tr("it names the folder %1").arg(it.key())));
        m_folderIds.insert(it.key(), { it.value().toArray().at(0).toString().toULongLong(),
                                       it.value().toArray().at(1).toString().toULongLong() });
    }
    for (const QJsonValue &value : json.value(QStringLiteral("targets")).toArray()) {
        Plan::Target target;
        const QJsonObject object = value.toObject();
        target.existed = object.value(QStringLiteral("existed")).toBool();
        target.aside = object.value(QStringLiteral("aside")).toString();
        // Only qvkeep and qvdel are accepted as aside kinds.
        acceptable = acceptable && place(object.value(QStringLiteral("place")), &target.place)
                     && (target.aside == QLatin1String("qvkeep") || target.aside == QLatin1String("qvdel")
                         || fail(reason, tr("it sets files aside as %1").arg(target.aside)));
        plan->targets << target;
    }
    for (const QJsonValue &value : json.value(QStringLiteral("undoRenames")).toArray()) {
        QPair<Place, Place> rename;
        acceptable = acceptable && place(value.toArray().at(0), &rename.first) && place(value.toArray().at(1), &rename.second);
        plan->undoRenames << rename;
    }
    acceptable = acceptable && places("createdFolders", &plan->createdFolders) && places("undoRemoves", &plan->undoRemoves)
                 && places("finishRemoves", &plan->finishRemoves) && places("finishRemoveFolders", &plan->finishRemoveFolders);
    return acceptable;
}

bool ChangeJournal::recover(const QString &resourceDirectory, JournalStore *database, QString *refused)
{
    // Returns false only when there is no database or no pending change; every other path returns
    // true.
    const std::optional<JournalStore::StoredChange> change = database ? database->pendingChange() : std::nullopt;
    if (!change)
        return false;
    const QJsonObject json = QJsonDocument::fromJson(change->plan).object();
    // The stored state alone decides between finishing and undoing.
    const bool committed = change->state == JournalStore::StoredChange::State::Committed;
    ChangeJournal journal(resourceDirectory, database);
    // The id comes from the plan, so aside and staged names match the ones the interrupted run
    // used.
    journal.m_row = change->id;
    journal.m_id = json.value(QStringLiteral("id")).toString();

    // Everything the plan names is checked before anything is done.
    QString reason;
    Plan plan;
    const bool acceptable = journal.readPlan(json, &plan, &reason);
    if (!acceptable) {
        const QString keptAs = keepRefusedPlan(journal.m_resources, change->id, change->plan);
        const QString message = tr("An interrupted change was not carried out, since %1; it was kept as %2.")
                                    .arg(reason, keptAs.isEmpty() ? tr("(it could not be kept)") : QDir::toNativeSeparators(keptAs));
        qWarning().noquote() << message;
        if (refused)
            *refused = message;
        // The row is dropped only once the plan is kept on disk, so it is never lost.
        if (!keptAs.isEmpty())
            journal.forget();
        return true;
    }
    // If some folder could not be reached, apply leaves the row in place for the next start.
    journal.apply(plan, committed);
    return true;
}

bool ChangeJournal::recoverFile(const QString &resourceDirectory, const QString &committedId, const QString &root)
{
    QFile file(legacyPath(resourceDirectory));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    ChangeJournal journal(resourceDirectory, nullptr);
    journal.m_id = json.value(QStringLiteral("id")).toString();
    journal.setRoot(root);
    // Older entries hold absolute paths, so they go through the same add* calls and plan() as a
    // new change.
    for (const QJsonValue &value : json.value(QStringLiteral("targets")).toArray())
        journal.addTarget(value[QStringLiteral("path")].toString(), value[QStringLiteral("existed")].toBool(),
                          value[QStringLiteral("aside")].toString());
    journal.addCreatedFolders(stringList(json.value(QStringLiteral("createdFolders"))));
    for (const QJsonValue &value : json.value(QStringLiteral("undoRenames")).toArray())
        journal.addUndoRename(value[0].toString(), value[1].toString());
    journal.m_undoRemoves = stringList(json.value(QStringLiteral("undoRemoves")));
    journal.m_finishRemoves = stringList(json.value(QStringLiteral("finishRemoves")));
    journal.m_finishRemoveFolders = stringList(json.value(QStringLiteral("finishRemoveFolders")));
    // A journal cut short was written before the change touched anything (it
    // was replaced in one rename); one naming anything outside the simulator
    // folder and our own names in the resource folder is not ours to carry out.
    QString outside;
    const Plan plan = journal.plan(&outside);
    bool asides = true;
    for (const Target &target : std::as_const(journal.m_targets))
        asides = asides && (target.asideKind == QLatin1String("qvkeep") || target.asideKind == QLatin1String("qvdel"));
    // Applied only when every path is inside, each aside kind is known, the id is valid and the
    // areas open. It counts as committed only when committedId equals its id.
    if (outside.isEmpty() && asides && isChangeId(journal.m_id) && journal.openAreas(&outside))
        journal.apply(plan, !committedId.isEmpty() && committedId == journal.m_id);
    else
        qWarning().noquote() << tr("The interrupted change %1 names files outside the simulator folder; it was not carried out.")
                                    .arg(QDir::toNativeSeparators(file.fileName()));
    // The file is removed whether the plan was applied or refused.
    QFile::remove(file.fileName());
    return true;
}

bool ChangeJournal::syncFile(const QString &path)
{
    // The file is opened read-only just to flush its data with fsync.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void ChangeJournal::syncFileSystemOf(const QString &path)
{
#ifdef Q_OS_LINUX
    // On Linux, syncfs flushes only the file system holding path.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
        return;
    }
#endif
    // Without syncfs, or when path cannot be opened, sync() flushes every file system.
    Q_UNUSED(path);
    ::sync();
}

void ChangeJournal::crashPoint(const char *point)
{
    ::crashPoint(point);
}
