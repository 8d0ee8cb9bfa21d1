#ifndef REGISTRYVIEW_H
#define REGISTRYVIEW_H

#include "migration.h"
#include "operationresult.h"
#include "progress.h"
#include "registrydatabase.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class RegistryLock;

// One registered package as the windows and dialogs hold it. RegistryView owns
// the record; a record another process removed lives on (removed) as long as
// the view, since a dialog may hold it.
struct Package
{
    QString fileName;
    QString title;
    QString storedPath; // of its stored copy
    bool own = false;   // created by the user, not installed
    bool removed = false;
    qint64 id = 0;   // in the registry
    qint64 root = 0; // the simulator folder it was installed into (0 for own packages)
    QString rootPath;
    QString author, comment;
    qint64 at = 0;   // installed or created, seconds since the epoch
    QByteArray storedHash; // of the package file when it was recorded
    bool storedCopyMissing = false;

    Package() = default;
    Package(const QString &filename, const QString &title, bool ownPackage);
    Package(const Package &) = delete;
    Package &operator=(const Package &) = delete;
};

// The first file recorded as the simulator's own in the folder root (its
// key) that folder does not hold; empty when it holds them all, or when
// none was recorded.
QString ownFileMissingIn(const Registry::RegistryDatabase &registry, qint64 root, const QString &folder);

// A registry record as a list of packages shows it.
struct PackageListing
{
    QString fileName;
    QString title;
    bool own = false; // created by the user, not installed
    QString root;     // the simulator folder it was installed into
    bool storedCopyMissing = false;
};

// Preferences and the package registry, kept in "Registry.sqlite" in the
// resource folder (docs/registry.md).
//
// The database is shared: the program and any number of qvpack commands may
// use one resource folder at once. The records in memory (packages) are a
// copy, read again whenever another process committed a change. A change is a
// RegistryTransaction: it takes Registry.lock for the whole change, reads the
// database again on a connection of its own, and writes its records in one
// SQLite transaction.
class RegistryView
{
public:
    RegistryView();
    ~RegistryView();
    RegistryView(const RegistryView &) = delete;
    RegistryView &operator=(const RegistryView &) = delete;

    // Stores the preferences given, each one alone, so that another
    // process's change of the other one is never undone. The root is kept as
    // a clean absolute folder (Common::folderPath); an empty one stays empty.
    // Both pass through the 8-bit form packages keep: characters outside
    // Latin-1 become "?". Choosing a folder records nothing of it: the first
    // install there does.
    OperationResult storePreferences(const std::optional<QString> &root, const std::optional<QString> &author);

    // Set when the registry could not be read at start-up: says why, and
    // where the unreadable file was kept. Nothing can be installed or
    // uninstalled until the registry is rebuilt.
    QString loadProblem() const { return m_loadProblem; }
    bool isUsable() const { return m_db != nullptr; }
    // Opens the registry again, once a rebuild made one where none could be read.
    void reopen();
    // What the one-time import of a Settings.xml registry found, when this
    // start made it; empty otherwise.
    QStringList migrationNotes() const { return m_migrationNotes; }

    // A recorded simulator folder that is gone while newRoot, recorded for
    // nothing yet, holds every one of its own files: the folder was moved
    // there, and relocateFolder() (jobs/registryjobs.h) can follow it.
    // Empty when there is none.
    QString movedRootFor(const QString &newRoot) const;

    // Reads the registry again: preferences, records (a record still there
    // keeps its object, so pointers held by dialogs stay valid).
    void reload();
    // Whether another process committed a change since this object last read.
    bool changedOnDisk() const;
    // Finishes or undoes a change that a crash interrupted, if there is one.
    void recoverInterruptedChange();
    // Whether recoverInterruptedChange() found a change to finish or undo.
    bool recoveredInterruptedChange() const { return m_recovered; }
    // Whether a transaction of this process holds the registry lock (one of
    // these settings, or a job's RegistryTransaction on any thread).
    bool isChanging() const;
    // Whether a change of this process ended since the registry was last
    // read: the window reads it again itself, and looks at what it touched.
    bool ownChangeUnread() const;
    // How many times the registry was read: once at the start, then each
    // time reload() or a change of this process found it changed by another.
    quint64 timesRead() const { return m_timesRead; }

    // The record of a package, or null.
    Package *findPackage(const QString &fileName, bool ownPackage) const;
    // Every package recorded, installed and own, in the order of the registry.
    QVector<PackageListing> listedPackages() const;

    // Who holds a file of the simulator folder root (the preference when
    // empty): the installed packages' file names, and initialOwner() for the
    // simulator's own files. file is a file key or a path below the root
    // spelt any way fileKey() accepts; keyOfFile, when given, receives its key.
    QStringList ownersOf(const QString &file, QString *keyOfFile = nullptr, const QString &root = QString()) const;
    // How a user knows an owner: the simulator's own files, or an installed
    // package as "Title (file name)" (the file name alone when it has no title).
    QString ownerName(const QString &owner) const;
    // The file keys an installed package has records of, in key order.
    QStringList filesOf(const QString &owner) const;

    // Reads what a package's stored copy says about itself; set once at
    // start-up by the layer that knows packages, for the import of an older
    // registry and for rebuilding one.
    static void setPackageReader(const Registry::StoredPackageReader &reader);
    // Called when a change must wait for another process's lock.
    static void setLockWaitNotice(const std::function<void()> &notice);

    // The database as this object reads it; null when it could not be read.
    const Registry::RegistryDatabase *database() const { return m_db.get(); }

    QString simulatorFolder; // the preference, ending in "/"; empty when none is chosen
    QString author;
    bool firstRun = true;
    bool simulatorFolderMissing = false;
    QList<Package *> packages;

    // <resource folder>/Backups, where the copies of replaced files are kept.
    static QString backupDirectory();
    // <resource folder>/Registry.sqlite.
    static QString databasePath();

private:

    void open();
    void readRecords();
    bool migrateIfNeeded();
    void noticeOlderVersion();

    quint64 m_timesRead = 0;
    quint64 m_ownChangesRead = 0; // RegistryTransaction::endedCount() at the last read
    qint64 m_dataVersion = -1;
    QString m_loadProblem;
    QStringList m_migrationNotes;
    bool m_recovered = false; // a change a crash interrupted was put right at start
    std::unique_ptr<Registry::RegistryDatabase> m_db;
    // Records gone from the registry; a dialog may still hold one, so they
    // live as long as the settings.
    QList<Package *> m_dropped;
};

#endif
