#ifndef SETTINGS_H
#define SETTINGS_H

#include "operationresult.h"
#include "progress.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class RegistryLock;

// One registry record. Settings owns the record and its three strings (new[]).
struct Package
{
    char *Filename = nullptr;
    char *Title = nullptr;
    char *Path = nullptr;
    bool OwnPackage = false;
    bool Removed = false;

    Package() = default;
    Package(const QString &filename, const QString &title, bool ownPackage);
    ~Package();
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;

    void setTitle(const QString &title);
};

// A registry record as a list of packages shows it.
struct PackageListing
{
    QString fileName;
    QString title;
    bool own = false; // created by the user, not installed
};

// An install that replaced a file keeps what was there before in the resource
// folder's "Backups" until the package is uninstalled. Layers of one file are
// kept in the order they were made: each says whose install replaced the file
// and where the content from before that install is kept.
struct BackupLayer
{
    QString fileKey;
    QString owner; // the package file name whose install replaced the file
    QString copy;  // below "Backups/": the content before that install
};

// What the registry says about owners and backups, copied from the settings
// (Settings::snapshot()) on the thread that owns them, so that work on another
// thread can read it while the settings are reloaded. The questions are those
// the settings answer themselves (see there).
struct RegistrySnapshot
{
    QMap<QString, QMap<QString, bool>> owned; // the ownership map
    QHash<QString, QString> titles;           // installed packages' titles by file name
    QList<BackupLayer> layers;

    QStringList ownersOf(const QString &file, QString *fileKey = nullptr) const;
    QString ownerName(const QString &owner) const;
    QStringList filesOf(const QString &owner) const;
};

// Preferences, package registry and ownership map, kept in "Settings.xml" in
// the resource folder.
//
// The file is shared: the program and any number of qvpack commands may use
// one resource folder at once. So the registry in memory is a copy of the
// file, and every change is a transaction (see RegistryTransaction): take the
// lock, read the file again, apply the change, write the file atomically,
// release. Records that another process wrote in the meantime are kept.
class Settings
{
public:
    Settings();
    ~Settings();
    Settings(const Settings &) = delete;
    Settings &operator=(const Settings &) = delete;

    // Stores the preferences and the registry changes held in memory as one
    // transaction: under the lock the file is read again and merged (records
    // another process added or removed since are kept so), then replaced as a
    // whole. The first save with a simulator folder records the simulator's
    // own files first; progress follows that walk as (files found, 0), and
    // when it returns false nothing is saved and the result is cancelled. On
    // failure the old file stays and the result says why; FirstRun is
    // cleared only by a save that reached the disk.
    OperationResult SaveSettings(const ProgressFn &progress = {});

    // The preferences as the options panel's OK and `qvpack config` store
    // them; one not given stays as it is. The root is kept as a clean absolute
    // folder (Common::folderPath), so it means the same folder wherever it is
    // read from later; an empty one stays empty (no root). Both pass through
    // the 8-bit form the settings and packages keep: characters outside
    // Latin-1 become "?". Then saved as SaveSettings saves; on failure the new
    // values stay in memory and the result says why.
    OperationResult storePreferences(const std::optional<QString> &root, const std::optional<QString> &author,
                          const ProgressFn &progress = {});
    // The first half of storePreferences(): the preferences in memory only,
    // for a caller that then saves in steps (below).
    void setPreferences(const std::optional<QString> &root, const std::optional<QString> &author);

    // SaveSettings() in steps, for a caller that walks the simulator folder on
    // another thread. beginSave() takes the lock and reads the file again
    // (failing, with the reason, when the lock cannot be had); folderToRecord()
    // then names the folder whose files must be recorded first, or is empty.
    // The walk, ScanInitialFiles(folder, folder, found), touches nothing of the
    // settings, and the lock held meanwhile keeps anything from being
    // installed there. finishSave(found) records what it found, writes the
    // file and releases the lock; cancelSave() releases it with nothing saved
    // and answers as SaveSettings does when the walk is stopped.
    OperationResult beginSave();
    QString folderToRecord() const;
    OperationResult finishSave(const QMap<QString, bool> &initialFiles);
    OperationResult cancelSave();

    // Set when an existing settings file could not be read at start-up; the
    // file was kept aside and this says where.
    QString loadProblem() const { return m_loadProblem; }

    void Check();
    void SetExistingFilesFilesFromPath(const QString &directory);

    // Reads the file again: preferences, records (a record still there keeps
    // its object, so pointers held by dialogs stay valid), the simulator's own
    // files, and the ownership map of packages added or replaced since.
    void Reload();
    // Whether the file on disk is no longer the one this object last read or wrote.
    bool changedOnDisk() const;
    // Finishes or undoes a change that a crash interrupted, if there is one.
    void RecoverInterruptedChange();
    // Whether a transaction of this process holds the registry lock.
    bool isChanging() const { return m_lockDepth > 0; }
    // How many times the file was read: once at the start, then each time
    // Reload() or a change of this process found it changed by another.
    quint64 timesRead() const { return m_timesRead; }

    // Records the files below root as the simulator's own, when they were never
    // recorded: the explicit first step before anything is installed there.
    // False when progress asked to stop (nothing is recorded then).
    bool RecordInitialFiles(const QString &root, const ProgressFn &progress = {});
    // The same with the files a walk of root (ScanInitialFiles(root, root,
    // found)) found on another thread.
    void RecordInitialFiles(const QString &root, const QMap<QString, bool> &found);
    bool initialFilesRecorded() const { return NumFiles != 0; }

    // The record of a package, or null.
    Package *findPackage(const QString &fileName, bool ownPackage) const;
    // Every package recorded, installed and own, in the order of the registry.
    QVector<PackageListing> listedPackages() const;

    // Who holds a file, from the ownership map: the installed packages' file
    // names and InitialOwner() for the simulator's own files, in key order.
    // file is a file key or a path below the root spelt any way FileKey
    // accepts ("Objects/Trees/Oak.3DS"); fileKey, when given, receives its key.
    QStringList ownersOf(const QString &file, QString *fileKey = nullptr) const;
    // How a user knows an owner: the simulator's own files, or an installed
    // package as "Title (file name)" (the file name alone when it has no title).
    QString ownerName(const QString &owner) const;
    // The file keys an owner holds, in key order.
    QStringList filesOf(const QString &owner) const;
    // The ownership map, the installed packages' titles and the backups, copied.
    RegistrySnapshot snapshot() const;

    // Reads the file keys of a package's stored copy (its entry table). Set once
    // at start-up by the layer that knows packages; without one the ownership
    // map holds only what callers put there.
    using PackageReader = std::function<QMap<QString, bool>(const QString &storedPath)>;
    static void setPackageReader(const PackageReader &reader);
    // Called when a change must wait for another process's lock.
    static void setLockWaitNotice(const std::function<void()> &notice);

    QString QuarveloDir;
    QString Author;
    bool FirstRun = true;
    bool RootDirMissing = false;
    QMap<QString, QMap<QString, bool>> AllExisitingFiles;
    std::unique_ptr<QSettings> SettingsFile;
    int NumFiles = 0;
    QList<Package *> PackageList;
    QList<BackupLayer> BackupLayers;

    // <resource folder>/Backups, where the copies of replaced files are kept.
    static QString backupDirectory();

private:
    friend class RegistryTransaction;

    // What a transaction may change in memory, to put back when it fails.
    struct State
    {
        QString root, author;
        bool firstRun = true;
        int numFiles = 0;
        QMap<QString, bool> initial;
        QList<Package *> records;
        QHash<Package *, QString> titles;
        QList<BackupLayer> layers;
    };
    State state() const;
    void restore(const State &state);

    bool lock(QString *error);
    void unlock();
    // The save of a transaction: merge and write, without the first walk.
    OperationResult saveLocked();
    void mergeWithDisk();
    OperationResult writeMerged();
    void recordFound(const QString &root, const QMap<QString, bool> &found);
    OperationResult writeSettingsFile(const QList<Package *> &records);
    QList<Package *> mergedWithDisk();
    void readFile(bool atStartUp);
    void refreshOwnership();

    bool m_firstRunBeforeSave = true;
    quint64 m_timesRead = 0;
    QString m_loadProblem;
    // Records the check took out of PackageList; a dialog may still hold one,
    // so they live as long as the settings.
    QList<Package *> m_dropped;
    // What the file held when this object last read or wrote it: a record that
    // is gone from the file since was removed by another process.
    QSet<QString> m_recordsOnDisk;
    QByteArray m_fileStamp;
    // Owner keys whose file sets were read from stored copies, with the stamp
    // of the copy they were read from.
    QHash<QString, QByteArray> m_ownerStamps;
    std::unique_ptr<RegistryLock> m_lock;
    std::atomic<int> m_lockDepth{0};
    // The journal of the change the next write commits.
    QString m_committingJournal;
};

#endif
