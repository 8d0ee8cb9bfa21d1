#ifndef REGISTRYDATABASE_H
#define REGISTRYDATABASE_H

#include "journalstore.h"
#include "operationresult.h"
#include "records.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>
#include <optional>

class SqliteDatabase;
class SqliteStatement;
class RegistryTransaction;
struct RegistryTestAccess;

namespace Registry {

// The names of the preferences (RegistryDatabase::preference).
inline const QString rootPreference = QStringLiteral("root");       // the simulator folder
inline const QString authorPreference = QStringLiteral("author");
inline const QString firstRunPreference = QStringLiteral("first-run");

// A simulator folder packages were installed into.
struct RootRecord
{
    qint64 id = 0;
    QString path; // absolute and clean, without a final "/"
    qint64 device = 0;
    qint64 inode = 0;
    bool ownRecorded = false; // its own files were recorded before anything was installed there
};

// One installed or created package.
struct PackageRecord
{
    qint64 id = 0;
    QString fileName; // its name in Packages/ or OwnPackages/
    bool own = false; // created by the user, not installed
    qint64 root = 0;  // the folder it was installed into; 0 for own packages
    QString title, author, comment;
    qint64 at = 0;    // installed or created, seconds since the epoch
    qint64 storedSize = -1;
    QByteArray storedHash; // of the stored copy
};

// A file record with the file it is about.
struct KeyedRecord
{
    qint64 root = 0;
    QString key;
    FileRecord record;
};

// A file a package's install wrote (a Wrote or Unknown record), and whether
// a later content layer covers it.
struct WrittenRecord
{
    KeyedRecord file;
    qint64 coveredBy = -1; // -1: it is the top content layer; 0: a User layer is; else that layer's package
};

// A change in progress: its plan, as the disk engine wrote it.
using ChangeRecord = JournalStore::StoredChange;

// Registry.sqlite: every query of the registry. One object per connection,
// used from one thread. Writes happen only inside begin()/commit(), which
// only the holder of Registry.lock reaches: a RegistryTransaction, or the
// import that builds a new registry beside the shared one. A write outside
// them fails ("written outside a transaction"); see docs/registry.md.
class RegistryDatabase : private JournalStore
{
public:
    ~RegistryDatabase() override;
    RegistryDatabase(const RegistryDatabase &) = delete;
    RegistryDatabase &operator=(const RegistryDatabase &) = delete;

    // Why open() gave no database.
    enum class OpenFailure {
        None,
        Unreadable, // not an SQLite database, damaged, or another program's: keepAside() it
        Newer,      // a registry of a newer version of this program: leave it for that version
        Other       // could not be read now (no access, locked, out of memory): try again later
    };

    // Opens the database at path, creating it (and its schema) when it does
    // not exist. A file that is not a readable registry of ours (damaged,
    // another program's, of a newer schema) is never written: null, with
    // result saying why and naming the file, and *failure (when asked for)
    // saying what kind of refusal it was.
    static std::unique_ptr<RegistryDatabase> open(const QString &path, OperationResult *result,
                                                  OpenFailure *failure = nullptr);
    // What a change that writes so many file records may add to the
    // registry's files on the disk, the write-ahead log included: checked as
    // free room before the change touches anything.
    static qint64 roomForChange(qint64 fileRecords);
    // Keeps an unreadable database aside as "<path>.unreadable-<date>" (with
    // its -wal and -shm files), so that a new one can be made; returns where,
    // or an empty string when it could not be moved.
    static QString keepAside(const QString &path);

    QString path() const;
    // Makes this connection one that only reads (PRAGMA query_only): the
    // windows' and commands' view of the registry, which never writes.
    void readOnly();

    bool inTransaction() const;

    // Changes whenever another connection committed (PRAGMA data_version).
    qint64 dataVersion() const;
    // Whether every read since the last forgetReadProblems() ended as it
    // should: a read that met an error answers as far as it got, and this
    // says so. Decisions are never recorded on such reads (RegistryTransaction).
    OperationResult readProblem() const;
    void forgetReadProblems();

    // PRAGMA integrity_check: ok, or the problems it lists.
    OperationResult integrityCheck() const;

    // Preferences: one row each, so that setting one changes only that one.
    std::optional<QString> preference(const QString &name) const;
    OperationResult setPreference(const QString &name, const QString &value);

    // Simulator folders.
    std::optional<RootRecord> rootByPath(const QString &path) const;
    std::optional<RootRecord> rootById(qint64 id) const;
    QVector<RootRecord> roots() const;
    OperationResult addRoot(RootRecord *root); // sets root->id
    OperationResult updateRoot(const RootRecord &root); // path, device, inode, ownRecorded
    OperationResult addOwnFiles(qint64 root, const QStringList &keys);
    bool isOwnFile(qint64 root, const QString &key) const;
    QStringList ownFiles(qint64 root) const;

    // Packages.
    QVector<PackageRecord> packages() const; // in the order they were recorded
    std::optional<PackageRecord> package(const QString &fileName, bool own) const;
    std::optional<PackageRecord> packageById(qint64 id) const;
    OperationResult addPackage(PackageRecord *package); // sets package->id
    OperationResult updatePackage(const PackageRecord &package);
    // Removes the package with its file and folder records.
    OperationResult removePackage(qint64 id);

    // File records.
    // The stack of one file: every record of (root, key), bottom first.
    Stack stack(qint64 root, const QString &key) const;
    // Every record of a package, with its file.
    QVector<KeyedRecord> recordsOf(qint64 package) const;
    // Every record of the folder root, each stack bottom first, by key: the
    // stacks of many files in one read.
    QVector<KeyedRecord> recordsIn(qint64 root) const;
    // The records of the files package wrote, with what covers each, in the
    // order they were recorded.
    QVector<WrittenRecord> writtenBy(qint64 package) const;
    // The packages with a record of key in root (any kind), oldest first.
    QVector<qint64> packagesWith(qint64 root, const QString &key) const;
    // The other packages with a record of any file package has a record of,
    // by id: those whose files a change of package may cover or uncover.
    QVector<qint64> packagesSharingFilesWith(qint64 package) const;
    // Keys in root whose key contains text (for the search), at most limit.
    QStringList keysContaining(qint64 root, const QString &text, int limit) const;
    // The packages with a record of a key that contains text, in any
    // folder, at most limit of them; texts under three characters find none
    // (the trigram index needs three).
    QVector<qint64> packagesWithKeyContaining(const QString &text, int limit) const;
    // The number of file records of each package that has any.
    QHash<qint64, qint64> fileCounts() const;
    // Writes the stack of (root, key) as given: records whose id is 0 are
    // added (and their ids set), the others updated, and records of that
    // file the stack no longer holds are removed.
    OperationResult writeStack(qint64 root, const QString &key, Stack *stack);
    // A position above every record there is.
    qint64 nextPosition() const;

    // Folders an install made, which the last uninstall that needs none of
    // them removes once empty.
    OperationResult addFolders(qint64 package, qint64 root, const QStringList &keys);
    QStringList foldersOf(qint64 package) const;
    // The package no longer holds these folders (an upgrade left them).
    OperationResult removeFolders(qint64 package, qint64 root, const QStringList &keys);
    // Whether a package other than those in except made the folder.
    bool folderMadeByOther(qint64 root, const QString &key, const QVector<qint64> &except) const;
    bool folderMadeByOther(qint64 root, const QString &key, qint64 except) const
    {
        return folderMadeByOther(root, key, QVector<qint64>{ except });
    }
    // A package other than those in except with a record of a file below
    // the folder key in root, or 0.
    qint64 packageBelow(qint64 root, const QString &folder, const QVector<qint64> &except) const;

    // The oldest change in progress; a change whose folders could not all be
    // reached leaves rows for what remains (pendingChanges() lists them all).
    std::optional<ChangeRecord> change() const;
    OperationResult addChange(ChangeRecord *change); // sets change->id
    OperationResult setChangeState(qint64 id, ChangeRecord::State state);
    OperationResult setChangePlan(qint64 id, const QByteArray &plan);
    OperationResult removeChange(qint64 id);

    // The changes the disk engine keeps here, for reading.
    QVector<StoredChange> pendingChanges() const override;
    std::optional<JournalStore::Folder> knownFolder(const JournalStore::Folder &folder) const override;
    std::optional<StoredChange> pendingChange() const override { return change(); }
    bool knowsRoot(const QString &path) const override { return rootByPath(path).has_value(); }

private:
    friend class ::RegistryTransaction;
    friend class StagedRegistry;        // the import (migration.cpp)
    friend struct ::RegistryTestAccess; // the tests' hand-made records

    // One write transaction (BEGIN IMMEDIATE). Every commit is synced to the
    // disk before it returns (synchronous=FULL; durable is kept for the
    // callers that say which commits must be). A transaction not committed
    // is rolled back.
    OperationResult begin();
    OperationResult commit(bool durable = true);
    void rollback();

    // The change as the disk engine keeps it (JournalStore): each write a
    // durable transaction of its own, through RegistryTransaction.
    OperationResult writeChange(const QByteArray &plan, const JournalStore::Folder &folder, qint64 *id) override;
    OperationResult rewriteChange(qint64 id, const QByteArray &plan) override;
    OperationResult commitChange(qint64 id, const std::function<OperationResult()> &records) override;
    OperationResult dropChange(qint64 id) override;
    OperationResult writeChange(const QByteArray &plan, qint64 *id) override;
    OperationResult markCommitted(qint64 id) override;

    explicit RegistryDatabase(std::unique_ptr<SqliteDatabase> db);
    // A failure unless a transaction is open.
    OperationResult writing() const;
    // Runs sql, bound to (package, root, key), once for each of the folder keys.
    OperationResult runForFolders(const char *sql, qint64 package, qint64 root, const QStringList &keys);
    OperationResult run(SqliteStatement &statement);
    // run(), failing with noRow when the statement changed no row.
    OperationResult runChanging(SqliteStatement &statement, const QString &noRow);
    // The ids of the records of (root, key).
    OperationResult layerIds(qint64 root, const QString &key, QSet<qint64> *ids) const;
    // Adds record as a layer of (root, key), its key to the search, and sets its id.
    OperationResult addLayer(qint64 root, const QString &key, FileRecord *record);
    // Writes record over the layer of its id.
    OperationResult updateLayer(const FileRecord &record);
    std::unique_ptr<SqliteDatabase> m_db;
};

} // namespace Registry

#endif
