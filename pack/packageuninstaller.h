#ifndef PACKAGEUNINSTALLER_H
#define PACKAGEUNINSTALLER_H

#include "operationresult.h"
#include "progress.h"
#include "settings.h"
#include "records.h"
#include "registrydatabase.h"
#include "simulatorroot.h"

#include <QHash>

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>

namespace QvPack {
class Archive;
struct FileInformation;
struct PackageDescription;
}

// Uninstalls one registered package: the details dialog and `qvpack uninstall`
// both go through here.
//
// The rows are the package's records in the registry: what its install did to
// each file (docs/registry.md). Each row says what uninstalling does to its
// file: deletes it (nothing was there before), restores what was there from
// its copy, keeps it because it changed since the install, leaves it to
// another package that needs it, or leaves it as it was. The rows are a
// preview: the uninstall decides again under the registry lock from the
// records and the files as they are then. A row unticked against the preview
// keeps its file (it becomes the user's); a changed file ticked for deletion
// goes only if it still holds what the preview saw.
//
// Deleting never leaves the simulator root: every path is checked against the
// canonical root right before it is used, and only the folders the install
// made are removed once empty.
class PackageUninstaller
{
public:
    enum class RowState {
        Removable,   // only this package wrote it, unchanged since: deleted
        Shared,      // another package needs it or covers it: it stays, for that package
        Changed,     // the file differs from what the package wrote: kept
        LeftAsItWas, // the install left it as it was, or only lists it: untouched
        Absent,      // not in the simulator folder
        Unsafe,      // its path leads out of the simulator folder: never touched
        Restore      // what was there before the install comes back from its copy
    };

    struct Row
    {
        QString text;            // the file as stored in the package, or its key
        QString key;             // the registry's file key
        RowState state = RowState::Absent;
        QStringList otherOwners; // file names of the packages it stays for (Shared)
        QStringList otherOwnerNames; // the same, as a user knows them: "Title (file name)"
        QString reason;          // why the row is Unsafe or LeftAsItWas
        bool defaultTick = false;
        bool fileExists = false; // what the preview saw
        QByteArray fileHash;
    };

    // An uninstall is one registry transaction: the records and the stored
    // copy go only when every file it deletes or restores was dealt with.
    // When one could not be, nothing changes and the uninstall can be repeated.
    //
    // The problems are what made it fail: the files that stayed (each by its
    // path, or by the entry as stored when the path is unsafe), so the package
    // stays registered; or, last and without a subject, why the registry could
    // not be changed. The other lists only note what was left as it was.
    struct Result : OperationResult
    {
        QVector<Problem> foldersKept; // emptied folders that could not be removed
        QVector<Problem> keptShared;  // files another package needs since the rows were read
        QVector<Problem> keptChanged; // files kept since they changed, or were unticked
        QStringList restored;         // entries whose earlier file was put back
        QVector<Problem> backupsKept; // earlier files that stay in the backup folder
        bool unregistered = false;
        bool registryUnchanged = false; // the last problem says why

        void failRegistry(const QString &reason);
        // The files that stayed, and why the registry could not be changed (empty when it could).
        QVector<Problem> notDeleted() const;
        QString registryProblem() const;
    };

    // Reads settings and package; the archive on the package's stored copy is
    // created here (entry table only) and opened by open(). The package is
    // uninstalled from the folder it was installed into; a root given that
    // is another folder is refused by the uninstall.
    PackageUninstaller(Settings *settings, Package *package, const QString &root = QString());
    ~PackageUninstaller();
    PackageUninstaller(const PackageUninstaller &) = delete;
    PackageUninstaller &operator=(const PackageUninstaller &) = delete;

    QvPack::Archive *archive() const { return m_archive.get(); }
    // What the stored copy says about itself, once open() has read it.
    QvPack::PackageDescription description() const;
    QString root() const { return m_root.path(); } // the simulator root, ending in "/"
    QString storedPath() const;                     // the package's copy in the store
    QString packageFileName() const;                // its file name

    // Reads the stored package's entry table (no contents), for the entries'
    // names as stored.
    void open();
    // The package's copy in the store is gone: it stays registered, and the
    // rows show the files by their keys.
    bool storedCopyMissing() const;
    // Finds the rows: readRegistry() then compareRows(). False when progress
    // asked to stop, and then there are no rows.
    bool findRows(const ProgressFn &progress = {});
    // findRows() in two steps, for a caller that compares on another thread:
    // readRegistry() copies the package's records and the stacks of its
    // files on the thread that owns the settings; compareRows() then reads
    // only that copy and the simulator folder. progress counts the records.
    void readRegistry();
    bool compareRows(const ProgressFn &progress = {});
    const QVector<Row> &rows() const { return m_rows; }
    QVector<bool> defaultTicks() const;

    // Uninstalls with the ticks given, one per row (see above). progress
    // counts the bytes of the files deleted or put back; a cancelled run
    // stops before the next file, puts back what it did, and leaves the
    // package registered.
    Result uninstall(const QVector<bool> &ticks, const ProgressFn &progress = {});

    // The three steps of uninstall(), for a caller that works on the files on
    // another thread. beginUninstall() and recordUninstall() run on the thread
    // that owns the settings: the first takes the registry lock and reads the
    // records again (when its result is not ok() nothing began), the second
    // records the change, or undoes it and releases the lock. removeTicked()
    // in between decides from the files as they are and acts on them. An
    // uninstall that began and is never recorded is undone when the
    // uninstaller goes.
    Result beginUninstall(const QVector<bool> &ticks);
    void removeTicked(const ProgressFn &progress = {});
    Result recordUninstall();

private:
    struct Pending;

    // The path of a file key below the root, its letter case matched against
    // the folders' actual names, and what is not there named as spelled (the
    // entry as stored) spells it; empty (and why) when it leads outside.
    QString validatedKeyPath(const QString &key, QString *reason, const QString &spelled = QString()) const;
    QString nameOf(qint64 package) const;

    Settings *m_settings;
    Package *m_package;
    qint64 m_packageId = 0;
    qint64 m_packageAt = 0;        // when the install the rows show was recorded
    QByteArray m_packageHash;
    QvPack::SimulatorRoot m_root;
    QString m_requestedRoot;
    QString m_fileName;
    QString m_storedPath;
    bool m_own;
    std::unique_ptr<QvPack::Archive> m_archive;
    QVector<Registry::KeyedRecord> m_records;      // the package's, as read
    QHash<QString, Registry::Stack> m_stacks;      // of its files, as read
    QHash<qint64, QString> m_packageNames;         // file names of the packages in those stacks
    QHash<qint64, QString> m_packageTitles;
    std::unique_ptr<Pending> m_pending;            // an uninstall that began
    QVector<Row> m_rows;
};

#endif
