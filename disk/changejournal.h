#ifndef CHANGEJOURNAL_H
#define CHANGEJOURNAL_H

#include "diskarea.h"
#include "journalstore.h"
#include "operationresult.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

// What an install or an uninstall is about to do to the simulator folder and
// the package store, written down before it does any of it, so that a crash,
// a kill or a power cut at any moment can be finished or undone at the next
// start (by whichever process takes the registry lock next).
//
// The journal names every file relative to the simulator folder or the
// resource folder, whose device and inode it records, and every change it
// makes, on the way and at recovery, acts through handles on those folders
// (DiskArea): a folder swapped for a link cannot lead it elsewhere.
//
// The change's files are named after it: a file replaced or deleted below the
// root is first renamed to ".<name>.<kind>-<id>" beside itself, new contents are
// staged as ".<name>.qvpart-<id>...". The journal is a row of the registry's
// database, written and synced before anything is touched; the change commits
// in the same SQLite transaction that records it, which marks the row
// committed. So at recovery, a committed journal is finished (what was set
// aside is deleted), any other is undone (what was set aside goes back, what
// was created goes away), and either way its row is removed last.
class ChangeJournal
{
public:
    struct Target
    {
        QString path;      // absolute, below the simulator root
        bool existed = false;
        QString asideKind; // "qvkeep" (replaced by an install) or "qvdel" (deleted by an uninstall)
    };

    ChangeJournal(const QString &resourceDirectory, JournalStore *database);

    QString id() const { return m_id; }
    // The simulator folder the change writes to: synced before the change
    // commits, and opened once, when the journal is written, which records
    // its device and inode; recovery acts on it only while they match.
    void setRoot(const QString &root);
    QString root() const { return m_root; }
    // A change of a folder the registry need not know (an extract): recovery
    // accepts it while the folder's device and inode still match.
    void setUnregisteredRoot(bool unregistered) { m_unregisteredRoot = unregistered; }
    // For a change whose targets are written under names of its own first
    // and renamed into place only after recordFolders(): until then undoing
    // it removes those files alone and touches no target.
    void setPlacesLater(bool later) { m_placing = !later; }

    // Parts of the change, declared before write(), as absolute paths below
    // the simulator folder or the resource folder; the journal keeps them
    // relative to those folders.
    void addTarget(const QString &path, bool existed, const QString &asideKind);
    void addCreatedFolders(const QStringList &folders);       // removed on undo when empty
    void addUndoRename(const QString &from, const QString &to); // e.g. an earlier stored copy
    void addUndoRemove(const QString &path);                  // files or folders this change made
    void addFinishRemove(const QString &path);                // files that go once it is committed
    void addFinishRemoveFolder(const QString &folder);        // folders removed once committed, when empty

    // Opens the two folders, writes the journal and syncs it to the disk.
    // False, with error, when it cannot, or when a part is not below either folder.
    bool write(QString *error);
    // The folders as write() opened them: every change of the journal's
    // files goes through them.
    const DiskArea &rootArea() const { return m_rootArea; }
    const DiskArea &resourceArea() const { return m_resourceArea; }
    // Identities (device, inode) of folders below the simulator folder, by
    // their path relative to it ("" for the folder itself).
    using FolderIds = QHash<QString, QPair<quint64, quint64>>;
    // Records the folders the change writes in, once they exist, before it
    // renames anything there: undoing acts on a target only in the folder
    // recorded for it. False, with error, when the journal cannot be
    // rewritten or a folder is not the one recorded before.
    // present says, by a target's absolute path, whether a file stands
    // there as it is about to be replaced: undoing then deletes only what
    // the change put where nothing was.
    bool recordFolders(const FolderIds &folders, QString *error, const QHash<QString, bool> &present = {});
    // The folders the change did make (absolute paths), in place of those
    // declared before, for recordFolders() to write down: a folder missing
    // when the change was planned (moved away for a moment, say) and there
    // again when its files were written is not the change's, so undoing
    // neither removes it nor takes it for gone with the change.
    void setCreatedFolders(const QStringList &made);
    // The folder (reached through those handles) and the name of a path
    // below the simulator folder, or of one of our own below the resource
    // folder. Invalid, with error, for anything else. With made given,
    // missing folders are made and appended to it (absolute paths).
    DiskArea::Folder folderOf(const QString &path, QString *name, QStringList *made, QString *error) const;
    // Marks the written journal committed, inside the caller's transaction
    // of the database that records the change.
    OperationResult markCommitted();
    // After the commit: deletes what was set aside, then the journal.
    void finish();
    // Instead of a commit: puts everything back, then removes the journal.
    void undo();

    // Names of a target's files during the change.
    static QString asideOf(const QString &target, const QString &kind, const QString &id);
    static QString stagedPrefixOf(const QString &target, const QString &id);

    // Finishes or undoes the journal a change that did not end left in the
    // database. The caller holds the registry lock. True when there was one.
    // A journal naming anything but files below a folder the registry knows
    // (with the device and inode it recorded) and names of its own below the
    // resource folder is not carried out: it is kept aside as a file in the
    // resource folder and refused says why.
    static bool recover(const QString &resourceDirectory, JournalStore *database, QString *refused = nullptr);
    // The same for a journal of the kind kept before the database, a
    // "Journal.json" beside Settings.xml, whose "Journal/Committed" is
    // committedId. Only paths below root and the resource folder are acted on.
    static bool recoverFile(const QString &resourceDirectory, const QString &committedId, const QString &root);
    static QString legacyPath(const QString &resourceDirectory);

    // The file's data and then its folder entry reach the disk.
    static bool syncFile(const QString &path);
    // Everything written on the file system that holds path.
    static void syncFileSystemOf(const QString &path);

    // For tests: with QVPACKAGER_CRASH_AT=<point> set, the process kills itself
    // there, as a power cut would stop it. The point "op" is passed before
    // every file operation and registry write of a change; "op:N" kills the
    // process at the N-th.
    static void crashPoint(const char *point);

private:
    enum class Area { Root, Resources };
    // A file or folder of the change: its area and its path below it.
    struct Place
    {
        Area area = Area::Root;
        QString relative;
    };
    struct Plan;

    bool openAreas(QString *error);
    // Whether a folder below the simulator folder is the one recorded for its path, if any.
    bool isRecordedFolder(const DiskArea::Folder &folder) const;
    bool placeOf(const QString &path, Place *place) const;
    const DiskArea &area(Area which) const { return which == Area::Root ? m_rootArea : m_resourceArea; }
    // False when a folder could not be reached: the journal then stays.
    bool apply(const Plan &plan, bool committed);
    // apply()'s steps; each clears *reachedAll when a folder could not be reached.
    DiskArea::Folder reachFolder(const Place &place, QString *name, bool *reachedAll) const;
    void removeStagedFiles(const Plan &plan, bool *reachedAll) const;
    void settleTargets(const Plan &plan, bool committed, bool *reachedAll) const;
    void finishRemovals(const Plan &plan, bool *reachedAll) const;
    void undoRest(const Plan &plan, bool *reachedAll) const;
    // Reads a recorded plan into plan, opening its areas; false, with the
    // reason, when it names anything this program would not write.
    bool readPlan(const QJsonObject &json, Plan *plan, QString *reason);
    void forget();
    Plan plan(QString *error) const;
    static QJsonArray targetsJson(const Plan &plan);

    QString m_resources;
    JournalStore *m_db = nullptr;
    qint64 m_row = 0; // in the database, once written
    QString m_root;
    bool m_unregisteredRoot = false;
    DiskArea m_rootArea;
    DiskArea m_resourceArea;
    QString m_id;
    FolderIds m_folderIds;
    bool m_recordsFolders = false; // false for a journal of the earlier format, which named none
    bool m_placing = true;         // whether targets may have been touched
    QJsonObject m_written; // the plan as written, for recordFolders()
    QVector<Target> m_targets;
    QStringList m_createdFolders;
    QSet<QString> m_createdFolderSet; // the same, to find one in a constant time
    bool m_createdChanged = false;    // by keepCreatedFolders(), not yet written down
    QVector<QPair<QString, QString>> m_undoRenames;
    QStringList m_undoRemoves;
    QStringList m_finishRemoves;
    QStringList m_finishRemoveFolders;
};

#endif
