#ifndef PACKAGEUNINSTALLER_H
#define PACKAGEUNINSTALLER_H

#include "operationresult.h"
#include "progress.h"
#include "settings.h"
#include "simulatorroot.h"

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
// Each entry of the stored package becomes one row. A row is proposed for
// deletion (ticked) only when nothing else needs the file and deleting it loses
// nothing of the user's: no other owner in the ownership map holds it, the
// package carried its data, and the file on disk still holds exactly those
// bytes. Anything else starts unticked; the user may still tick it.
//
// Deleting never leaves the simulator root: every path is checked against the
// canonical root right before it is used, so an unsafe entry or a link leading
// out of the root is never followed, and only folders strictly inside the root
// (and not directly below it) are ever removed.
class PackageUninstaller
{
public:
    enum class RowState {
        Removable,  // only this package holds it, unchanged since it was installed
        Shared,     // another package or the simulator's own files hold it too
        Changed,    // the file on disk differs from what the package brought
        NotCarried, // the package lists it without (readable) data to compare with
        Absent,     // not in the simulator folder
        Unsafe,     // its path leads out of the simulator folder: never deleted
        Restore     // this package replaced an earlier file, kept as a backup: that comes back
    };

    struct Row
    {
        QString text;            // directory + file name as stored in the package
        QString key;             // the ownership map's file key
        RowState state = RowState::Absent;
        QStringList otherOwners; // owner keys that also hold key (Shared)
        QStringList otherOwnerNames; // the same, as a user knows them: "Title (file name)"
        QString reason;          // why the row is Unsafe or NotCarried
        bool defaultTick = false;
    };

    // An uninstall is one registry transaction: the record and the stored copy
    // go only when every ticked file was deleted (or was gone already). When a
    // file could not be deleted, both stay and the uninstall can be repeated.
    //
    // The problems are what made it fail: the files that stayed (each by its
    // path, or by the entry as stored when the path is unsafe), so the package
    // stays registered; or, last and without a subject, why the registry could
    // not be changed. The other lists only note what was left as it was.
    struct Result : OperationResult
    {
        QVector<Problem> foldersKept; // emptied folders that could not be removed
        QVector<Problem> keptShared;  // ticked files another package needs since the rows were read
        QStringList restored;         // entries whose earlier file was put back
        QVector<Problem> backupsKept; // entries whose earlier file stays as a backup (restores not ticked)
        bool unregistered = false;
        bool registryUnchanged = false; // the last problem says why

        void failRegistry(const QString &reason);
        // The files that stayed, and why the registry could not be changed (empty when it could).
        QVector<Problem> notDeleted() const;
        QString registryProblem() const;
    };

    // Reads settings and package; the archive on the package's stored copy is
    // created here (RootPath, SkipContents) and opened by open(). root is the
    // simulator folder of this run (by default the stored one).
    PackageUninstaller(Settings *settings, Package *package, const QString &root = QString());
    ~PackageUninstaller();
    PackageUninstaller(const PackageUninstaller &) = delete;
    PackageUninstaller &operator=(const PackageUninstaller &) = delete;

    QvPack::Archive *archive() const { return m_archive.get(); }
    // What the stored copy says about itself, once open() has read it; its
    // entries are not listed (rows() has what the uninstall needs of them).
    QvPack::PackageDescription description() const;
    QString root() const { return m_root.path(); } // the simulator root, ending in "/"
    QString storedPath() const;                     // the package's copy in the store
    QString packageFileName() const;                // its file name, the package's owner key

    // Reads the stored package's entry table (no contents).
    void open();
    // The package's copy in the store is gone. Its rows then come from the
    // files the ownership map still holds for it; none of them can be compared
    // with what the package brought, so none is ticked by default.
    bool storedCopyMissing() const;
    // Classifies every entry (see above); reads a file and its packed data only
    // when their sizes match. progress counts the bytes of the entries gone
    // through (within a file as it is compared); false when it asked to stop,
    // and then there are no rows. The same as readRegistry() followed by
    // compareRows().
    bool findRows(const ProgressFn &progress = {});
    // findRows() in two steps, for a caller that compares on another thread:
    // readRegistry() copies what the rows are judged by (the ownership map,
    // the titles of the other packages, the backups) on the thread that owns
    // the settings; compareRows() then reads only that copy, the package and
    // the simulator folder, so the settings may be reloaded meanwhile.
    void readRegistry();
    bool compareRows(const ProgressFn &progress = {});
    const QVector<Row> &rows() const { return m_rows; }
    QVector<bool> defaultTicks() const;

    // Deletes the ticked rows' files and the folders they leave empty, then the
    // store copy; marks the record Removed and saves the settings. Never deletes
    // an Unsafe row. progress counts the bytes of the files deleted or put back;
    // a cancelled run stops before the next file (or within a file being put
    // back), puts back what it did, and leaves the package registered.
    Result uninstall(const QVector<bool> &ticks, const ProgressFn &progress = {});

    // The three steps of uninstall(), for a caller that works on the files on
    // another thread. beginUninstall() and recordUninstall() run on the thread
    // that owns the settings: the first takes the registry lock and reads the
    // registry again (when its result is not ok() nothing began), the second
    // records the change, or undoes it and releases the lock. removeTicked()
    // in between touches only the simulator folder, the backups and the store
    // copy, never the settings. An uninstall that began and is never recorded
    // is undone when the uninstaller goes.
    Result beginUninstall(const QVector<bool> &ticks);
    void removeTicked(const ProgressFn &progress = {});
    Result recordUninstall();

    // Deletes the ticked rows' files and the folders they leave empty, and
    // nothing else: the registry is not touched. Returns every file or folder
    // that stayed, with the reason.
    QVector<Problem> deleteFiles(const QVector<bool> &ticks);

private:
    struct Pending;

    bool deleteRow(int index, Result *result) const;
    // Index in the registry's backups of this package's layer for key, or -1;
    // top tells whether it is the last one (its contents are on disk now).
    int layerOf(const RegistrySnapshot &registry, const QString &key, bool *top = nullptr) const;
    // The other owners of key.
    QStringList ownersOf(const RegistrySnapshot &registry, const QString &key) const;
    // The absolute path of entry index below the root, or empty (and why) when
    // the entry's path is unsafe or its canonical location is outside the root.
    // A missing file gives its path; the caller checks existence.
    QString validatedDeletePath(int index, QString *reason) const;
    RowState compareWithDisk(int index, const QString &path, QString *reason,
                             const std::function<bool(qint64)> &compared, bool *stopped) const;
    bool removeFolderIfEmptied(const QString &filePath, Problem *problem) const;
    // As validatedDeletePath, for a file known only by its file key; the
    // key's letter case is matched against the folder's actual names.
    QString validatedKeyPath(const QString &key, QString *reason) const;
    void findRowsFromRegistry();

    Settings *m_settings;
    Package *m_package;
    QvPack::SimulatorRoot m_root;
    QString m_fileName;
    QString m_storedPath;
    bool m_own;
    RegistrySnapshot m_registry; // what the rows are judged by
    std::unique_ptr<Pending> m_pending; // an uninstall that began
    std::unique_ptr<QvPack::Archive> m_archive;
    QVector<Row> m_rows;
    bool m_rowsFromRegistry = false;
};

#endif
