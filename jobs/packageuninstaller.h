#ifndef PACKAGEUNINSTALLER_H
#define PACKAGEUNINSTALLER_H

#include "jobcontext.h"
#include "layerstack.h"
#include "operationresult.h"
#include "progress.h"
#include "records.h"
#include "registrydatabase.h"
#include "registryview.h"
#include "simulatorroot.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

namespace QvPack {
class Archive;
struct FileInformation;
struct PackageDescription;
}

// Uninstalls registered packages, one or several at once: the details
// dialog and `qvpack uninstall` both go through here.
//
// Several packages are uninstalled as one change: one lock, one change of
// the disk engine, one registry transaction, all or nothing. Each file's
// records leave its stack newest package first (Registry::removeRecords), so
// the folder ends exactly as uninstalling them one after another would leave
// it, and each file is acted on once: deleted, or given back the content
// that ends up on it.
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
// The uninstall is one job (uninstall()), on whichever thread calls it: it
// takes the registry (RegistryTransaction), reads the records and the files
// again, opens the simulator folder with the identity the registry recorded
// (a folder that is not that one is refused, and nothing changes) and
// carries everything out as one change of the disk engine (DiskChange).
// Every file is reached beneath the folder's handle, never through a link
// leading out, and only the folders the install made are removed once empty.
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
        // Where the versions repair kept of the packages' files now lie (each
        // package's, filed by its name and the date), absolute paths.
        QStringList keptCopiesFiled;
        // What else the user should know once: what finishing this change or
        // an earlier one that was cut short left, and where.
        QVector<Problem> notes;
        bool unregistered = false;
        bool registryUnchanged = false; // the last problem says why
        bool refused = false;           // and it says why nothing began (not a failure of the registry)

        void failRegistry(const QString &reason);
        // Nothing began: the packages or their folder are not what the rows were read from.
        void refuse(const QString &reason);
        // The files that stayed, and why the registry could not be changed (empty when it could).
        QVector<Problem> notDeleted() const;
        QString registryProblem() const;
    };

    // Reads settings and package; the archive on the package's stored copy is
    // created here (entry table only) and opened by open(). The package is
    // uninstalled from the folder it was installed into; a root given that
    // is another folder is refused by the uninstall.
    PackageUninstaller(RegistryView *settings, Package *package, const QString &root = QString());
    // Several installed packages of one simulator folder, as one uninstall:
    // the rows are the files of all of them, each once.
    PackageUninstaller(RegistryView *settings, const QVector<Package *> &packages, const QString &root = QString());
    ~PackageUninstaller();
    PackageUninstaller(const PackageUninstaller &) = delete;
    PackageUninstaller &operator=(const PackageUninstaller &) = delete;

    QvPack::Archive *archive() const { return m_archive.get(); }
    // What the stored copy says about itself, once open() has read it.
    QvPack::PackageDescription description() const;
    QString root() const { return m_root.path(); } // the simulator root, ending in "/"
    QString storedPath() const;                     // the package's copy in the store
    QString packageFileName() const;                // its file name
    // The packages uninstalled, newest first: the order their records leave.
    const QVector<Package *> &packages() const { return m_packages; }
    bool isBatch() const { return m_packages.size() > 1; }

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

    // The whole uninstall with the ticks given, one per row (see above), on
    // the thread that calls it; only the rows (compareRows()) are read from
    // this object while it runs. progress counts the bytes of the files
    // deleted or put back; a cancelled run puts back what it did and leaves
    // the packages registered. The caller reads its records again afterwards.
    Result uninstall(const QVector<bool> &ticks, const JobContext &context, const ProgressFn &progress = {});

private:
    struct Run;
    class Places;

    // What the file with that key is now (spelled: the entry as stored),
    // looked at beneath the folder's handle, for the preview and the job alike.
    struct Look;
    Look lookAt(Places &places, const QString &key, const QString &spelled, const Registry::Stack &stack) const;
    QString nameOf(qint64 package) const;
    bool isOurs(qint64 package) const { return m_packageIds.contains(package); }
    // A batch removal of the file's records, with what it means for its row.
    Registry::BatchRemoval removeOurs(const Registry::Stack &stack, const Registry::FileState &file) const;
    // The file's records with ours handed to the user: the file stays as it is.
    Registry::Stack leftToUser(const Registry::Stack &stack) const;
    // uninstall()'s steps, each on the registry and the folder as they are under the lock.
    bool checkPackages(Run &run);
    bool openFolder(Run &run);
    void planFiles(Run &run);
    // What becomes of the file key's records and its file (its row at index, or -1).
    void planFile(Run &run, const QString &key, const Registry::Stack &stack, int index);
    // The file at relative gets back the copy Backups/<restoreFrom>; false (a problem said) when it is missing.
    bool planRestore(Run &run, const QString &relative, const QString &restoreFrom, bool replacing);
    void planFolders(Run &run);
    void planStoredCopies(Run &run);
    void planKeptCopies(Run &run);
    void act(Run &run, const ProgressFn &progress);
    OperationResult writeRecords(Run &run);
    void sayFoldersKept(Run &run);

    RegistryView *m_settings;
    Package *m_package;            // the first (newest) of m_packages
    QVector<Package *> m_packages;
    // Of m_packages, in the same order, as they were when the uninstaller
    // was made: the job reads only these, never the records of the window.
    QStringList m_packageFileNames;
    QVector<qint64> m_packageIds;
    QVector<qint64> m_packageAts;  // when the installs the rows show were recorded
    QVector<QByteArray> m_packageHashes;
    QvPack::SimulatorRoot m_root;
    QString m_requestedRoot;
    QString m_fileName;
    QString m_storedPath;
    bool m_own;
    std::unique_ptr<QvPack::Archive> m_archive;    // the first package's stored copy
    std::vector<std::unique_ptr<QvPack::Archive>> m_otherArchives; // the others', for their entries' names
    QVector<Registry::KeyedRecord> m_records;      // the package's, as read
    QHash<QString, Registry::Stack> m_stacks;      // of its files, as read
    QHash<qint64, QString> m_packageNames;         // file names of the packages in those stacks
    QHash<qint64, QString> m_packageTitles;
    QVector<Row> m_rows;
};

#endif
