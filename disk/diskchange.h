#ifndef DISKCHANGE_H
#define DISKCHANGE_H

#include "diskarea.h"
#include "hiddennames.h"
#include "journalstore.h"
#include "operationresult.h"
#include "progress.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <optional>

// One change of the simulator folder and the resource folder, all or
// nothing: the one placement sequence, undo and recovery of the program
// (docs/design-engine.md). A job declares every step, then runs the change:
//
//     DiskChange change(&store, resources, { root, device, inode });
//     const int step = change.write({ DiskChange::Area::Root, "objects/oak.3ds" }, size, false);
//     change.remove({ DiskChange::Area::Root, "objects/old.3ds" });
//     if (!change.begin(registryBytes).ok) ...        // room checked, plan written
//     const int fd = change.openStaged(step, &error);  // the caller fills and closes it
//     change.stage(progress);                          // copies the engine makes itself
//     change.place(progress);                          // renamed into place, replaced files set aside
//     change.commit([&] { ... the job's records ... }); // synced, then recorded with the plan
//     change.finish();                                 // what was set aside goes
//
// Every step acts through handles on the two folders (DiskArea): the
// simulator folder is opened with the identity the registry recorded, and
// every folder below is reached beneath it and kept for the change. A change
// dropped before its commit is undone; a change cut short by a kill is
// finished or undone by recover(), from the plan kept in the store.
class DiskChange
{
public:
    enum class Area { Root, Resources };
    // A file or folder: its area and its path below it ("/" separators, plain names).
    struct Place
    {
        Area area = Area::Root;
        QString relative;
        bool operator==(const Place &other) const { return area == other.area && relative == other.relative; }
    };
    // The simulator folder and the identity the registry recorded for it (0
    // and 0: none yet; the change records the identity it opens).
    struct Root
    {
        QString path;
        quint64 device = 0;
        quint64 inode = 0;
    };

    // store keeps the plan (the registry); resources is the resource folder.
    DiskChange(JournalStore *store, const QString &resources, const Root &root);
    DiskChange(JournalStore *store, const QString &resources); // of the resource folder alone
    ~DiskChange();
    DiskChange(const DiskChange &) = delete;
    DiskChange &operator=(const DiskChange &) = delete;

    QString id() const { return m_id; }

    // Opens the two folders; begin() does when it was not called before.
    // A simulator folder that is not the one recorded is refused, naming both.
    OperationResult open();
    // The opened folders, for reading while the change is planned.
    const DiskArea &area(Area which) const { return which == Area::Root ? m_root : m_resources; }

    // --- Steps, declared before begin() --------------------------------
    // New contents of target, of size bytes, written by the caller into the
    // file openStaged() gives. replacing: a file stands there now, which is
    // set aside while the change runs (a file that appeared or vanished
    // meanwhile fails the change).
    int write(const Place &target, qint64 size, bool replacing);
    // New contents of target copied from another place of the change (a
    // copy in Backups/, a file of the simulator folder), by stage().
    int copy(const Place &target, const Place &from, qint64 size, bool replacing);
    // New contents of target copied from a file outside both folders that
    // the user chose (a package being installed), by stage().
    int copyIn(const Place &target, const QString &outsidePath, qint64 size, bool replacing);
    // The file at target goes: set aside while the change runs, deleted when it finishes.
    int remove(const Place &target, qint64 size = 0);
    // A file deleted once the change is committed (a copy no record needs any more).
    void removeAtFinish(const Place &file);
    // A folder removed once the change is committed, when it is empty then.
    void removeFolderAtFinish(const Place &folder);

    // --- Running ----------------------------------------------------------
    // Opens the folders, checks the room every step needs on each volume
    // (registryBytes on the resource folder's, for the registry's growth),
    // and writes the plan to the store, synced. Nothing is touched before.
    OperationResult begin(qint64 registryBytes = 0);
    // Creates the staged file of a write step (making its folders) and gives
    // the caller its descriptor to fill and close; -1, with error, when it cannot.
    int openStaged(int step, QString *error);
    // Fills the copy steps' staged files. progress counts bytes, piece by
    // piece of each copy; false stops it (the result is cancelled).
    OperationResult stage(const ProgressFn &progress = {});
    // Records the folders the change made, then renames every staged file
    // into place and sets aside every file replaced or removed.
    OperationResult place(const ProgressFn &progress = {});
    // Syncs what the change wrote, once per volume, then runs records in the
    // store's transaction that marks the plan committed. On failure the
    // change is undone.
    OperationResult commit(const std::function<OperationResult()> &records);
    // After the commit: deletes what was set aside and what the steps remove
    // at finish, removes the emptied folders. What cannot be reached is left
    // in the store as a remainder and said in the result.
    OperationResult finish();
    // Puts back everything the change did (the destructor does it for a
    // change that began and was not committed).
    void undo();

    // Whether a write step's target had a file the change replaced.
    bool replaced(int step) const;
    // The folders below the root the change made ("/" separators).
    QStringList madeFolders(Area area) const;

    // Finishes or undoes every change the store holds that did not end. A
    // plan that names anything but places below a simulator folder the
    // store knows (with the identity it recorded) and our own folders in
    // the resource folder is kept aside as "Refused change N <date>.json"
    // and dropped. What cannot be reached now stays as a remainder, said
    // once. The result's problems say what the user should know.
    static OperationResult recover(JournalStore *store, const QString &resources);

    // The same for the journal of the earliest versions, "Journal.json" in
    // the resource folder beside a Settings.xml whose "Journal/Committed" is
    // committedId: its paths are absolute, and only those below root and our
    // own folders in the resource folder are acted on. The file goes after.
    // True when there was one.
    static bool recoverJournalFile(const QString &resources, const QString &committedId, const QString &root);
    static QString journalFilePath(const QString &resources);

    // For tests: runs in place() after the plan says "placing", before any
    // target changes (to swap a folder for a link, or fill the disk, meanwhile).
    static void setBeforePlacingHook(const std::function<void()> &hook);
    // For tests: runs once every file is in place; false fails the change
    // there, so that it is undone with every file placed.
    static void setAfterPlacingHook(const std::function<bool()> &hook);

    // The message for a simulator folder that is not the one recorded.
    static QString notTheRecordedFolder(const QString &path, const QString &now);

private:
    enum class Kind { Write, Remove };
    enum class Source { Caller, Copy, Outside };
    struct Step
    {
        Kind kind = Kind::Write;
        Place target;
        Source source = Source::Caller;
        Place from;          // Copy
        QString outsidePath; // Outside
        qint64 size = 0;
        bool replacing = false;
        // Nothing stood at the target: the file is created there at once,
        // exclusively, not staged beside it (it is the change's while it exists).
        bool inPlace = false;
        HiddenNames::Kind aside = HiddenNames::Kind::Replaced;
        // What was done, in this process or as recovery found it.
        bool staged = false;
        bool asideMade = false;
        bool placed = false;
        bool elsewhere = false; // its folder is not the one recorded: never acted on
    };
    struct Folders;

    // A place a plan names, checked: a file, or a folder (folder) that a plan may make or remove.
    Place placeOf(const QJsonValue &value, bool *ok, bool folder = false) const;
    // The plan as the store keeps it: planJson() with the steps.
    QByteArray planText() const;
    QJsonObject planJson() const; // all but the steps
    bool readPlan(const QJsonObject &plan, JournalStore *store, QString *reason);
    OperationResult checkRoom(qint64 registryBytes);
    bool recordFolders();
    OperationResult copyStep(Step &step, const std::function<bool(qint64)> &copied);
    OperationResult placeStep(Step &step);
    // Reads back what a change cut short did to each step, by looking at the folders.
    void lookAtSteps();
    // Whether a folder the plan did not record yet (one the change made) is
    // reached from a recorded one through folders alone, no link on the way.
    bool reachedWithoutLinks(const Place &folder) const;
    // Carries the plan out towards before (undo) or after (finish); false
    // when a place could not be reached, which then stays in m_left.
    bool settle(bool committed);
    void dropOrKeepRemainder(bool committed, OperationResult *result);

    JournalStore *m_store = nullptr;
    QString m_resourcesPath;
    Root m_rootRecord;
    QString m_id;
    qint64 m_row = 0;
    DiskArea m_root;
    DiskArea m_resources;
    QVector<Step> m_steps;
    QVector<Place> m_finishRemoves;
    QVector<Place> m_finishFolders;
    QVector<Place> m_expectedFolders; // missing when the plan was written
    QVector<Place> m_made;            // made while staging
    QJsonArray m_undoRenames;         // plans of the earlier format: [from, to] put back on undo
    QVector<Place> m_undoRemoves;     // plans of the earlier format: removed on undo
    QHash<QString, QPair<quint64, quint64>> m_folderIds; // root folders the targets lie in
    bool m_placing = false;
    bool m_committed = false;
    bool m_done = false;
    bool m_told = false; // a remainder already said
    QVector<Place> m_left; // what could not be reached when settling
    mutable QByteArray m_stepsText; // the steps as JSON, written once
};

uint qHash(const DiskChange::Place &place, uint seed = 0);

#endif
