// Registry.sqlite as the registry's one store: the schema it makes, what it
// keeps of each record, transactions as a second connection sees them, and
// the files it must refuse without writing a byte to them.

#include "files.h"
#include "noshmvfs.h"
#include "registrydatabase.h"
#include "registrytestaccess.h"
#include "sqlitedatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>

using namespace Registry;

// Registering these types lets them serve as QTest data columns and travel through QFETCH.
// FileRecord and PackageRecord fill whole rows in the round-trip tests, and OpenFailure holds the
// reason a refused file is expected to give.
Q_DECLARE_METATYPE(Registry::FileRecord)
Q_DECLARE_METATYPE(Registry::PackageRecord)
Q_DECLARE_METATYPE(Registry::RegistryDatabase::OpenFailure)

namespace QTest {
// Gives QCOMPARE a readable text for a FileRecord, so a failed comparison prints every field of
// both sides. QTest frees the returned string with delete[], which is why it is copied with
// qstrdup.
template<>
char *toString(const Registry::FileRecord &r)
{
    // The hashes are printed as hex so their bytes stay readable. The single arg() call with three
    // strings fills %6, %7 and %8 at once; kind and before are printed as their integer values.
    return qstrdup(QStringLiteral("{id %1 package %2 position %3 kind %4 before %5 backup '%6' beforeHash %7 "
                                  "hash %8 size %9 mtime %10 inode %11}")
                       .arg(r.id)
                       .arg(r.package)
                       .arg(r.position)
                       .arg(int(r.kind))
                       .arg(int(r.before))
                       .arg(r.backup, QString::fromLatin1(r.beforeHash.toHex()), QString::fromLatin1(r.hash.toHex()))
                       .arg(r.size)
                       .arg(r.mtimeNs)
                       .arg(r.inode)
                       .toUtf8()
                       .constData());
}
} // namespace QTest

namespace {

// Two fixed hashes that differ. The tests only need records to carry distinct values and to get
// back exactly the bytes they stored.
const QByteArray hashA = QByteArray::fromHex("00112233445566778899aabbccddeeff");
const QByteArray hashB = QByteArray::fromHex("ff00ff00000000000000000000000001");

// Builds a FileRecord with only the fields most cases vary. The id keeps its default, which
// writeStack replaces with the stored id when the write succeeds; size, times, inode and backup
// stay unset unless a case sets them.
FileRecord record(qint64 package, qint64 position, Kind kind, Before before = Before::Nothing,
                  const QByteArray &hash = QByteArray())
{
    FileRecord r;
    r.package = package;
    r.position = position;
    r.kind = kind;
    r.before = before;
    r.hash = hash;
    return r;
}

} // namespace

// QTest calls init before, and cleanup after, each test function and each of its data rows. Every
// case therefore starts in an empty temporary folder with no Registry.sqlite.
class TestRegistryDatabase : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void newFileGetsTheSchema();
    void anEarlierRegistryIsUpgraded();
    void writesOutsideATransactionAreRefused();
    void fileRecordsRoundTrip_data();
    void fileRecordsRoundTrip();
    void packagesRoundTrip_data();
    void packagesRoundTrip();
    void rootsOwnFilesAndFoldersRoundTrip();
    void changeRoundTrip();
    void writeStackAddsUpdatesAndRemoves();
    void writeStackRefusesARecordOfAnotherFile();
    void secondConnectionSeesOnlyCommittedChanges();
    void uncommittedTransactionLeavesNothing_data();
    void uncommittedTransactionLeavesNothing();
    void removePackageTakesItsRecordsAlong();
    void preferencesAreSetOneByOne();
    void aRegistryWorksWhereSharedMemoryCannotBeMapped_data();
    void aRegistryWorksWhereSharedMemoryCannotBeMapped();
    void refusesFilesThatAreNotItsRegistry_data();
    void refusesFilesThatAreNotItsRegistry();
    void keptAsideRegistryMakesRoomForANewOne();
    void keysContainingFindsPartsOfKeys_data();
    void keysContainingFindsPartsOfKeys();
    void searchForgetsRemovedRecords_data();
    void searchForgetsRemovedRecords();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("Registry.sqlite")); }
    // Opens path(), failing the test (through a null) when it cannot.
    std::unique_ptr<RegistryDatabase> openRegistry(const QString &at = QString());
    // A folder and two packages installed into it, committed.
    bool addFolderAndPackages(RegistryDatabase &db);
    // A registry at path() with some records, closed again.
    void makeRegistry();

    // Recreated by init. Resetting it removes the folder together with the registry and any
    // journal files SQLite left beside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Ids of the folder and two packages that addFolderAndPackages committed. They stay at their
    // previous values when it fails, so callers must check its result first.
    qint64 m_root = 0, m_first = 0, m_second = 0;
};

void TestRegistryDatabase::init()
{
    // A fresh folder per case, so no registry or kept-aside file of an earlier case can be opened
    // by mistake.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestRegistryDatabase::cleanup()
{
    // The registries are locals of each case and are already closed here, so the folder and
    // everything in it can go.
    m_dir.reset();
}

// An empty argument means path(). On failure the result's text is logged, so a failing QVERIFY(db)
// in a caller still shows why the open was refused.
std::unique_ptr<RegistryDatabase> TestRegistryDatabase::openRegistry(const QString &at)
{
    OperationResult result;
    auto db = RegistryDatabase::open(at.isEmpty() ? path() : at, &result);
    if (!db)
        qWarning().noquote() << "open failed:" << result.text();
    return db;
}

// Everything goes in one transaction: the root first, because both packages refer to it through
// root.id, which addRoot fills in. The members are set only after the commit succeeds, so they
// never name rows that were not committed.
bool TestRegistryDatabase::addFolderAndPackages(RegistryDatabase &db)
{
    if (!RegistryTestAccess::begin(db).ok)
        return false;
    RootRecord root;
    root.path = QStringLiteral("/games/quarvelo");
    PackageRecord first, second;
    first.fileName = QStringLiteral("first.qvpack");
    second.fileName = QStringLiteral("second.qvpack");
    if (!db.addRoot(&root).ok)
        return false;
    first.root = second.root = root.id;
    if (!db.addPackage(&first).ok || !db.addPackage(&second).ok || !RegistryTestAccess::commit(db).ok)
        return false;
    m_root = root.id;
    m_first = first.id;
    m_second = second.id;
    return true;
}

// Enough records that the file grows past the 8 × 4096 bytes the refusal cases require. Positions
// run 1 to 200 and keys run file0 to file199. The connection closes when db goes out of scope,
// leaving a registry on disk with nothing open on it.
void TestRegistryDatabase::makeRegistry()
{
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(addFolderAndPackages(*db));
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    for (int i = 0; i < 200; ++i) {
        Stack stack { record(m_first, i + 1, Kind::Wrote, Before::Nothing, hashA) };
        QVERIFY(db->writeStack(m_root, QStringLiteral("objects\\file%1.3ds").arg(i), &stack).ok);
    }
    QVERIFY(RegistryTestAccess::commit(*db).ok);
}

// A registry of the first version, whose triggers kept the key index as
// well as the code did (every key indexed twice), opens upgraded: the
// triggers gone, the index holding each layer's key once, the version set;
// the key search then finds each key, and goes on doing so.
void TestRegistryDatabase::anEarlierRegistryIsUpgraded()
{
    // A registry made by the current code is rewritten below into the first version's shape, so
    // the upgrade path is taken on the next open.
    makeRegistry();
    {
        SqliteDatabase raw;
        // A plain SQLite connection, so the rewrite goes straight to the file without any of the
        // registry's own checks.
        QVERIFY(raw.open(path(), SQLITE_OPEN_READWRITE));
        // user_version 1 marks the first version. The triggers mirror every insert, delete and key
        // update of layer into the layer_key full-text index, using FTS5's 'delete' command for
        // removals.
        QVERIFY(raw.exec(
            "PRAGMA user_version=1;"
            "CREATE TRIGGER layer_key_insert AFTER INSERT ON layer BEGIN "
            "  INSERT INTO layer_key(rowid, key) VALUES (new.id, new.key); END;"
            "CREATE TRIGGER layer_key_delete AFTER DELETE ON layer BEGIN "
            "  INSERT INTO layer_key(layer_key, rowid, key) VALUES ('delete', old.id, old.key); END;"
            "CREATE TRIGGER layer_key_update AFTER UPDATE OF key ON layer BEGIN "
            "  INSERT INTO layer_key(layer_key, rowid, key) VALUES ('delete', old.id, old.key);"
            "  INSERT INTO layer_key(rowid, key) VALUES (new.id, new.key); END;"));
        // A layer added by that version's code: its trigger and its own upkeep both index it.
        QVERIFY(raw.exec("INSERT INTO layer(id, package, root, key, position, kind) "
                         "VALUES (5000, 1, 1, 'objects\\twice\\indexed.3ds', 5000, 'wrote');"
                         "INSERT INTO layer_key(rowid, key) VALUES (5000, 'objects\\twice\\indexed.3ds');"));
        // The fault the upgrade puts right.
        QVERIFY(!raw.exec("INSERT INTO layer_key(layer_key, rank) VALUES ('integrity-check', 1)"));
    }

    // Opening through RegistryDatabase is what runs the upgrade; the checks below read its result
    // from another connection.
    auto db = openRegistry();
    QVERIFY(db);
    {
        SqliteDatabase raw;
        QVERIFY(raw.open(path(), SQLITE_OPEN_READONLY));
        // Version 2 and no triggers: after the upgrade the code alone keeps layer_key up to date.
        QCOMPARE(raw.queryInt64("PRAGMA user_version"), 2);
        QCOMPARE(raw.queryInt64("SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'"), 0);
    }
    // The index matches the layers, before and after one more is added.
    const auto indexMatches = [this] {
        SqliteDatabase raw;
        return raw.open(path(), SQLITE_OPEN_READWRITE)
            && raw.exec("INSERT INTO layer_key(layer_key, rank) VALUES ('integrity-check', 1)");
    };
    QVERIFY(indexMatches());
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    // Position 6000 stays clear of the 1 to 200 used by makeRegistry and the 5000 inserted by
    // hand.
    Stack stack { record(m_first, 6000, Kind::Wrote, Before::Nothing, hashA) };
    QVERIFY(db->writeStack(m_root, QStringLiteral("objects\\after\\upgrade.3ds"), &stack).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    QVERIFY(indexMatches());
    // The key that was indexed twice now comes back once; a leftover duplicate would make the list
    // two entries long.
    QCOMPARE(db->keysContaining(m_root, QStringLiteral("twice\\indexed"), 10),
             QStringList { QStringLiteral("objects\\twice\\indexed.3ds") });
    // A key written before the upgrade is still found after it, so the rebuilt index kept the
    // earlier rows.
    QCOMPARE(db->keysContaining(m_root, QStringLiteral("file199.3ds"), 10),
             QStringList { QStringLiteral("objects\\file199.3ds") });
    // The same index answers a search across folders, returning the ids of the packages with such
    // a key.
    QCOMPARE(db->packagesWithKeyContaining(QStringLiteral("after\\upgrade"), 10), QVector<qint64> { m_first });
    QVERIFY2(db->integrityCheck().ok, qPrintable(db->integrityCheck().text()));
}

// Opening a path where no file exists creates the registry there with the full schema.
void TestRegistryDatabase::newFileGetsTheSchema()
{
    {
        auto db = openRegistry();
        QVERIFY(db);
        QCOMPARE(db->path(), path());
        QVERIFY2(db->integrityCheck().ok, qPrintable(db->integrityCheck().text()));
        QVERIFY(db->packages().isEmpty());
        // A new registry has no change record, so nothing is left over to resume.
        QVERIFY(!db->change());
        // A second open of the same file takes it as the registry it is.
        QVERIFY(openRegistry());
    }

    SqliteDatabase raw;
    QVERIFY(raw.open(path(), SQLITE_OPEN_READONLY));
    // The application id written into the header identifies the file as this registry; the refusal
    // cases depend on files without it.
    QCOMPARE(raw.queryInt64("PRAGMA application_id"), 0x51565047);
    QCOMPARE(raw.queryInt64("PRAGMA user_version"), 2);
    // Write-ahead logging lets a reader go on while another connection writes, as the
    // second-connection case checks.
    QCOMPARE(raw.queryText("PRAGMA journal_mode"), QStringLiteral("wal"));
    // Each of the seven tables exists exactly once in sqlite_schema.
    for (const char *table : { "preference", "root", "own_file", "package", "layer", "folder", "change" }) {
        const QByteArray sql = QByteArray("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '")
            + table + "'";
        QVERIFY2(raw.queryInt64(sql.constData()) == 1, table);
    }
    // The queries that must stay fast on a million records use their indexes.
    const auto usesIndex = [&raw](const char *query, const char *index) {
        SqliteStatement explain(&raw);
        if (!explain.prepare((QByteArray("EXPLAIN QUERY PLAN ") + query).constData()))
            return false;
        while (explain.step() == SqliteStatement::Step::Row) {
            if (explain.columnText(3).contains(QLatin1String(index)))
                return true;
        }
        return false;
    };
    // The lookup of one file's stack by folder and key, ordered by position, must be served by
    // layer_stack.
    QVERIFY(usesIndex("SELECT * FROM layer WHERE root = 1 AND key = 'a' ORDER BY position", "layer_stack"));
    QVERIFY(usesIndex("SELECT * FROM layer WHERE package = 1", "layer_package"));
    QVERIFY(usesIndex("SELECT * FROM package WHERE file_name = 'a' AND own = 0", "package_name"));
}

// Every write, and even a commit, needs a transaction begun first. Refused calls leave nothing
// behind, as the reads that follow show.
void TestRegistryDatabase::writesOutsideATransactionAreRefused()
{
    auto db = openRegistry();
    QVERIFY(db);
    RootRecord root;
    root.path = QStringLiteral("/games/quarvelo");
    QVERIFY(!db->addRoot(&root).ok);
    QVERIFY(!db->setPreference(QStringLiteral("author"), QStringLiteral("me")).ok);
    QVERIFY(!RegistryTestAccess::commit(*db).ok);
    QVERIFY(db->roots().isEmpty());
    QVERIFY(!db->preference(QStringLiteral("author")));

    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->inTransaction());
    // A begin inside an open transaction fails, and the outer transaction stays open so the commit
    // below still succeeds.
    QVERIFY(!RegistryTestAccess::begin(*db).ok); // no nesting
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    QVERIFY(!db->inTransaction());
}

// Package ids 1 and 2 in these rows are placeholders. The test maps them to the real ids of the
// first and second package once those have been created.
void TestRegistryDatabase::fileRecordsRoundTrip_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<FileRecord>("stored");

    FileRecord wroteOverBackup = record(1, 7, Kind::Wrote, Before::Backup, hashA);
    wroteOverBackup.backup = QStringLiteral("objects/trees/oak.3ds.1");
    wroteOverBackup.beforeHash = hashB;
    // A size of zero has to come back as zero, kept apart from a record that has no size at all.
    wroteOverBackup.size = 0; // an empty file, not "no size"
    // Nanosecond times and inodes near the top of the signed 64-bit range need all 64 bits to
    // survive storage.
    wroteOverBackup.mtimeNs = Q_INT64_C(1767225600123456789);
    wroteOverBackup.inode = Q_INT64_C(0x7fffffff12345678);
    QTest::newRow("wrote over a backup") << QStringLiteral("objects\\trees\\oak.3ds") << wroteOverBackup;

    FileRecord below = record(1, 8, Kind::Wrote, Before::Below, hashA);
    // 5000000000 is above 2^32, so a 32-bit size column would lose it.
    below.size = Q_INT64_C(5000000000);
    QTest::newRow("wrote, below") << QStringLiteral("textures\\bark.png") << below;
    QTest::newRow("wrote over nothing") << QStringLiteral("tracks\\loop.qvtrack")
                                        << record(1, 9, Kind::Wrote, Before::Nothing, hashB);
    QTest::newRow("kept") << QStringLiteral("objects\\bench.3ds") << record(2, 1, Kind::Kept);
    QTest::newRow("listed") << QStringLiteral("objects\\missing.3ds") << record(2, 2, Kind::Listed);
    // Package 0 is a user record that belongs to no package; no package lists it, which the test
    // checks.
    QTest::newRow("user, no package") << QStringLiteral("objects\\mine.3ds")
                                      << record(0, 3, Kind::User, Before::Nothing, hashB);
    FileRecord unknown = record(1, 4, Kind::Unknown, Before::Backup, hashA);
    // Key and backup path both hold text outside ASCII, which has to come back exactly.
    unknown.backup = QStringLiteral("objects/\u00e9t\u00e9 \u6728.3ds");
    QTest::newRow("unknown, non-ASCII") << QStringLiteral("objects\\\u00e9t\u00e9 \u6728.3ds") << unknown;
}

// Each row writes one record as a one-layer stack, then reads it back by key, by package and as
// the next free position.
void TestRegistryDatabase::fileRecordsRoundTrip()
{
    QFETCH(QString, key);
    QFETCH(FileRecord, stored);
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(addFolderAndPackages(*db));
    if (stored.package == 1)
        stored.package = m_first;
    else if (stored.package == 2)
        stored.package = m_second;

    Stack stack { stored };
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    const OperationResult written = db->writeStack(m_root, key, &stack);
    QVERIFY2(written.ok, qPrintable(written.text()));
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    // writeStack fills the new row's id into the stack it was given; the expected record takes
    // that id before comparing.
    QVERIFY(stack[0].id > 0);
    stored.id = stack[0].id;

    // Read back through a new connection, so nothing comes from memory.
    db.reset();
    db = openRegistry();
    QVERIFY(db);
    QCOMPARE(db->stack(m_root, key), Stack { stored });
    // Only a record with a package shows up in recordsOf and packagesWith; a user record shows up
    // in neither.
    if (stored.package) {
        const QVector<KeyedRecord> records = db->recordsOf(stored.package);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].root, m_root);
        QCOMPARE(records[0].key, key);
        QCOMPARE(records[0].record, stored);
        QCOMPARE(db->packagesWith(m_root, key), QVector<qint64> { stored.package });
    } else {
        QVERIFY(db->packagesWith(m_root, key).isEmpty());
    }
    // The next free position lies above every stored one, e.g. 10 after the row at position 9.
    QVERIFY(db->nextPosition() > stored.position);
}

// A non-zero root is a placeholder for the folder that addFolderAndPackages creates. The own row
// keeps the default root, which stays unmapped.
void TestRegistryDatabase::packagesRoundTrip_data()
{
    QTest::addColumn<PackageRecord>("stored");

    PackageRecord installed;
    installed.fileName = QStringLiteral("Looping Star.qvpack");
    installed.root = 1;
    installed.title = QStringLiteral("Looping \u2605");
    installed.author = QStringLiteral("R\u00e9mi");
    installed.comment = QStringLiteral("two lines\nof comment");
    installed.at = Q_INT64_C(1767225600);
    // 4294967297 is 2^32 + 1, so a 32-bit size would come back as 1.
    installed.storedSize = Q_INT64_C(4294967297);
    installed.storedHash = QByteArray::fromHex("0000000000000000000000000000ff00"); // zero bytes kept
    QTest::newRow("installed") << installed;

    PackageRecord own;
    // The same file name as the installed row, but with own set. The two are different packages,
    // since a lookup matches the name and the own flag together.
    own.fileName = QStringLiteral("Looping Star.qvpack"); // the same name, created instead of installed
    own.own = true;
    QTest::newRow("own, every optional field empty") << own;
}

void TestRegistryDatabase::packagesRoundTrip()
{
    QFETCH(PackageRecord, stored);
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(addFolderAndPackages(*db));
    if (stored.root)
        stored.root = m_root;

    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->addPackage(&stored).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    // The new package is recorded after the two made by addFolderAndPackages and receives a larger
    // id.
    QVERIFY(stored.id > m_second);

    // Compares every field by hand, since the package rows are checked field by field here and not
    // with operator==.
    const auto same = [](const PackageRecord &a, const PackageRecord &b) {
        return a.id == b.id && a.fileName == b.fileName && a.own == b.own && a.root == b.root && a.title == b.title
            && a.author == b.author && a.comment == b.comment && a.at == b.at && a.storedSize == b.storedSize
            && a.storedHash == b.storedHash;
    };
    db.reset();
    db = openRegistry();
    QVERIFY(db);
    const auto byName = db->package(stored.fileName, stored.own);
    QVERIFY(byName);
    QVERIFY(same(*byName, stored));
    // The lookup by name also matches the own flag, so the other kind under the same name is not
    // found.
    QVERIFY(!db->package(stored.fileName, !stored.own));
    const auto byId = db->packageById(stored.id);
    QVERIFY(byId);
    QVERIFY(same(*byId, stored));
    const QVector<PackageRecord> all = db->packages();
    // Three packages: two from addFolderAndPackages and this one, listed in the order they were
    // recorded.
    QCOMPARE(all.size(), 3);
    QCOMPARE(all[0].id, m_first); // in the order they were recorded
    QCOMPARE(all[1].id, m_second);
    QVERIFY(same(all[2], stored));

    // Every field is updated; a second package of the same name and kind is refused.
    PackageRecord changed = stored;
    changed.title = QStringLiteral("renamed");
    changed.storedHash = hashB;
    changed.storedSize = 12;
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->updatePackage(changed).ok);
    // A copy with its id cleared but the same name and kind. Adding it is refused, while the
    // update made earlier in the same transaction still commits.
    PackageRecord twin = stored;
    twin.id = 0;
    QVERIFY(!db->addPackage(&twin).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    QVERIFY(same(*db->packageById(stored.id), changed));
}

void TestRegistryDatabase::rootsOwnFilesAndFoldersRoundTrip()
{
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(addFolderAndPackages(*db));

    // Starts from the stored root so updateRoot changes an existing row and keeps its id.
    RootRecord root = *db->rootById(m_root);
    root.path = QStringLiteral("/home/\u00e9l\u00e8ve/Quarvelo");
    // Device and inode both exceed 32 bits, so their storage must keep 64.
    root.device = Q_INT64_C(0x10000000001);
    root.inode = Q_INT64_C(0x7000000000000001);
    root.ownRecorded = true;
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->updateRoot(root).ok);
    QVERIFY(db->addOwnFiles(m_root, { QStringLiteral("objects\\tree.3ds"), QStringLiteral("quarvelo.exe") }).ok);
    // Adding a file that is already recorded succeeds and does not list it a second time.
    QVERIFY(db->addOwnFiles(m_root, { QStringLiteral("quarvelo.exe") }).ok); // twice is once
    QVERIFY(db->addFolders(m_first, m_root, { QStringLiteral("objects\\new"), QStringLiteral("textures\\new") }).ok);
    // Both packages record objects\new. That lets folderMadeByOther tell a folder shared with
    // another package from one that only the first made.
    QVERIFY(db->addFolders(m_second, m_root, { QStringLiteral("objects\\new") }).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);

    db.reset();
    db = openRegistry();
    QVERIFY(db);
    const auto byPath = db->rootByPath(root.path);
    QVERIFY(byPath);
    QCOMPARE(byPath->id, root.id);
    QCOMPARE(byPath->device, root.device);
    QCOMPARE(byPath->inode, root.inode);
    QCOMPARE(byPath->ownRecorded, true);
    QVERIFY(!db->rootByPath(QStringLiteral("/games/quarvelo")));
    QCOMPARE(db->roots().size(), 1);

    QCOMPARE(db->ownFiles(m_root), QStringList({ QStringLiteral("objects\\tree.3ds"), QStringLiteral("quarvelo.exe") }));
    QVERIFY(db->isOwnFile(m_root, QStringLiteral("quarvelo.exe")));
    // Own-file keys compare case-sensitively: a different capital is another file.
    QVERIFY(!db->isOwnFile(m_root, QStringLiteral("Quarvelo.exe")));
    // Own files belong to one folder; the same key under another root id is not found.
    QVERIFY(!db->isOwnFile(m_root + 1, QStringLiteral("quarvelo.exe")));

    QCOMPARE(db->foldersOf(m_first), QStringList({ QStringLiteral("objects\\new"), QStringLiteral("textures\\new") }));
    QVERIFY(db->folderMadeByOther(m_root, QStringLiteral("objects\\new"), m_first));
    QVERIFY(!db->folderMadeByOther(m_root, QStringLiteral("textures\\new"), m_first));

    // Two folders cannot have one path.
    RootRecord twin;
    twin.path = root.path;
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(!db->addRoot(&twin).ok);
    RegistryTestAccess::rollback(*db);
}

void TestRegistryDatabase::changeRoundTrip()
{
    auto db = openRegistry();
    QVERIFY(db);
    ChangeRecord change;
    // The explicit length 17 keeps the zero byte and the six bytes after it, 10 + 1 + 6. The plan
    // must come back as those exact bytes, not cut short at the zero.
    change.plan = QByteArray("{\"plan\":1}\0binary", 17);
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->addChange(&change).ok);
    QVERIFY(change.id > 0);
    // A change left unfinished (a remainder) never blocks the next one.
    ChangeRecord second;
    second.plan = "{}";
    QVERIFY(db->addChange(&second).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);

    // A second connection, so everything below is read from what was committed, not from the
    // writer's memory.
    auto reader = openRegistry();
    QVERIFY(reader);
    // Both changes are pending, listed in id order.
    const QVector<ChangeRecord> pending = reader->pendingChanges();
    QCOMPARE(pending.size(), 2);
    QCOMPARE(pending.at(0).id, change.id);
    QCOMPARE(pending.at(1).id, second.id);
    // change() gives the oldest pending change, here the first one added.
    auto stored = reader->change();
    QVERIFY(stored);
    QCOMPARE(stored->id, change.id);
    QCOMPARE(stored->state, ChangeRecord::State::Planned);
    QCOMPARE(stored->plan, change.plan);

    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->setChangeState(change.id, ChangeRecord::State::Committed).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    // The reader sees the new state without reopening, once the writer has committed.
    QCOMPARE(reader->change()->state, ChangeRecord::State::Committed);

    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->removeChange(change.id).ok);
    // Removing a change that is already gone is reported as a failure.
    QVERIFY(!db->removeChange(change.id).ok);
    QVERIFY(db->removeChange(second.id).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    QVERIFY(!reader->change());
}

// The neighbour's key starts with the whole of the other key. A stack write or search that matched
// keys by prefix would therefore touch it too.
void TestRegistryDatabase::writeStackAddsUpdatesAndRemoves()
{
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(addFolderAndPackages(*db));
    const QString key = QStringLiteral("objects\\trees\\oak.3ds");
    const QString neighbour = QStringLiteral("objects\\trees\\oak.3ds.bak");

    Stack stack { record(m_first, 1, Kind::Wrote, Before::Nothing, hashA),
                  record(m_second, 2, Kind::Wrote, Before::Below, hashA),
                  record(m_second, 3, Kind::Listed) };
    Stack other { record(m_first, 4, Kind::Wrote, Before::Nothing, hashB) };
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->writeStack(m_root, key, &stack).ok);
    QVERIFY(db->writeStack(m_root, neighbour, &other).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    QVERIFY(stack[0].id && stack[1].id && stack[2].id);
    QCOMPARE(db->stack(m_root, key), stack);
    QCOMPARE(db->packagesWith(m_root, key), QVector<qint64>({ m_first, m_second }));
    // Positions 1 to 4 are used, so the next free one is 5.
    QCOMPARE(db->nextPosition(), 5);

    // The first package's layer goes; the second's takes its place and
    // before; a user layer comes on top.
    Stack next { stack[1], record(0, 5, Kind::User, Before::Nothing, hashB) };
    next[0].before = Before::Nothing;
    next[0].position = 1;
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->writeStack(m_root, key, &next).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    QCOMPARE(next[0].id, stack[1].id);
    QVERIFY(next[1].id > 0);
    QCOMPARE(db->stack(m_root, key), next);
    // Only the second package is left under this key, since the user layer has no package.
    QCOMPARE(db->packagesWith(m_root, key), QVector<qint64> { m_second });
    // The first package now holds only its record of the neighbour.
    const auto firstRecords = db->recordsOf(m_first);
    QCOMPARE(firstRecords.size(), 1);
    QCOMPARE(firstRecords[0].key, neighbour);

    // Nothing of the neighbour changed, and an empty stack removes every record.
    QCOMPARE(db->stack(m_root, neighbour), other);
    // Writing an empty stack deletes every record of the key.
    Stack empty;
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->writeStack(m_root, key, &empty).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    QVERIFY(db->stack(m_root, key).isEmpty());
    QCOMPARE(db->stack(m_root, neighbour), other);
    // The search forgets the removed records' key, and only theirs.
    QCOMPARE(db->keysContaining(m_root, QStringLiteral("oak.3ds"), 10), QStringList { neighbour });
    QVERIFY2(db->integrityCheck().ok, qPrintable(db->integrityCheck().text()));
}

void TestRegistryDatabase::writeStackRefusesARecordOfAnotherFile()
{
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(addFolderAndPackages(*db));
    const QString key = QStringLiteral("objects\\a.3ds");
    Stack elsewhere { record(m_first, 1, Kind::Wrote, Before::Nothing, hashA) };
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->writeStack(m_root, QStringLiteral("objects\\b.3ds"), &elsewhere).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);

    // A record of b.3ds in a's stack would move it to another file.
    Stack stack { record(m_second, 2, Kind::Kept), elsewhere[0] };
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(!db->writeStack(m_root, key, &stack).ok);
    RegistryTestAccess::rollback(*db);
    // The new record's id goes back to 0, so the stack no longer names a row the rollback removed.
    QCOMPARE(stack[0].id, 0); // as the rollback left the database
    QVERIFY(db->stack(m_root, key).isEmpty());
    // The refused write left b.3ds's stack as committed.
    QCOMPARE(db->stack(m_root, QStringLiteral("objects\\b.3ds")), elsewhere);
}

void TestRegistryDatabase::secondConnectionSeesOnlyCommittedChanges()
{
    auto writer = openRegistry();
    auto reader = openRegistry();
    QVERIFY(writer && reader);
    // The reader's data version before the writer starts; it may move only once another connection
    // commits.
    const qint64 before = reader->dataVersion();

    QVERIFY(RegistryTestAccess::begin(*writer).ok);
    QVERIFY(writer->setPreference(QStringLiteral("author"), QStringLiteral("Ada")).ok);
    RootRecord root;
    root.path = QStringLiteral("/games/quarvelo");
    QVERIFY(writer->addRoot(&root).ok);
    // The reader neither waits for the writer nor sees its work.
    QVERIFY(!reader->preference(QStringLiteral("author")));
    QVERIFY(reader->roots().isEmpty());
    QCOMPARE(reader->dataVersion(), before);

    QVERIFY(RegistryTestAccess::commit(*writer).ok);
    QCOMPARE(reader->preference(QStringLiteral("author")), std::optional<QString>(QStringLiteral("Ada")));
    QCOMPARE(reader->roots().size(), 1);
    const qint64 after = reader->dataVersion();
    // The commit of the other connection changed the reader's data version.
    QVERIFY(after != before);
    // Its own reads change nothing.
    QCOMPARE(reader->dataVersion(), after);
}

void TestRegistryDatabase::uncommittedTransactionLeavesNothing_data()
{
    QTest::addColumn<bool>("destroyed");
    QTest::newRow("rolled back") << false;
    QTest::newRow("connection closed in it") << true;
}

// Fills every kind of record in one transaction, then either rolls it back or closes the
// connection inside it. In both cases a new look must find none of it.
void TestRegistryDatabase::uncommittedTransactionLeavesNothing()
{
    QFETCH(bool, destroyed);
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    RootRecord root;
    root.path = QStringLiteral("/games/quarvelo");
    QVERIFY(db->addRoot(&root).ok);
    PackageRecord package;
    package.fileName = QStringLiteral("a.qvpack");
    package.root = root.id;
    QVERIFY(db->addPackage(&package).ok);
    Stack stack { record(package.id, 1, Kind::Wrote, Before::Nothing, hashA) };
    QVERIFY(db->writeStack(root.id, QStringLiteral("objects\\a.3ds"), &stack).ok);
    QVERIFY(db->setPreference(QStringLiteral("author"), QStringLiteral("Ada")).ok);
    ChangeRecord change;
    QVERIFY(db->addChange(&change).ok);
    if (destroyed) {
        // Destroying the connection while its transaction is open has to discard it, as reopening
        // then shows.
        db.reset();
        db = openRegistry();
        QVERIFY(db);
    } else {
        RegistryTestAccess::rollback(*db);
    }
    QVERIFY(!db->inTransaction());

    QVERIFY(db->roots().isEmpty());
    QVERIFY(db->packages().isEmpty());
    // root.id still holds the id given during the discarded transaction; no stack or key is found
    // under it.
    QVERIFY(db->stack(root.id, QStringLiteral("objects\\a.3ds")).isEmpty());
    QVERIFY(db->keysContaining(root.id, QStringLiteral("a.3ds"), 10).isEmpty());
    QVERIFY(!db->preference(QStringLiteral("author")));
    QVERIFY(!db->change());
}

void TestRegistryDatabase::removePackageTakesItsRecordsAlong()
{
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(addFolderAndPackages(*db));
    const QString shared = QStringLiteral("textures\\shared.png");
    const QString own = QStringLiteral("objects\\only-first.3ds");
    // The shared file holds layers of the first package, a user and the second package. The first
    // package alone holds the other file.
    Stack sharedStack { record(m_first, 1, Kind::Wrote, Before::Nothing, hashA),
                        record(0, 2, Kind::User, Before::Nothing, hashB),
                        record(m_second, 3, Kind::Kept) };
    Stack ownStack { record(m_first, 4, Kind::Wrote, Before::Nothing, hashA) };
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->writeStack(m_root, shared, &sharedStack).ok);
    QVERIFY(db->writeStack(m_root, own, &ownStack).ok);
    QVERIFY(db->addFolders(m_first, m_root, { QStringLiteral("objects") }).ok);
    QVERIFY(db->addFolders(m_second, m_root, { QStringLiteral("textures") }).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);

    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->removePackage(m_first).ok);
    // A second removal of the same package fails, since nothing is left to remove.
    QVERIFY(!db->removePackage(m_first).ok); // gone already
    QVERIFY(RegistryTestAccess::commit(*db).ok);

    QVERIFY(!db->packageById(m_first));
    QVERIFY(db->recordsOf(m_first).isEmpty());
    QVERIFY(db->foldersOf(m_first).isEmpty());
    QVERIFY(db->stack(m_root, own).isEmpty());
    // The shared stack keeps the user's and the second package's layers, in their original order.
    QCOMPARE(db->stack(m_root, shared), Stack({ sharedStack[1], sharedStack[2] }));
    QCOMPARE(db->foldersOf(m_second), QStringList { QStringLiteral("textures") });
    // The key that only the first package held is gone from the search, while the shared key is
    // still found through its remaining layers.
    QVERIFY(db->keysContaining(m_root, QStringLiteral("only-first"), 10).isEmpty());
    QCOMPARE(db->keysContaining(m_root, QStringLiteral("shared"), 10), QStringList { shared });
    QVERIFY2(db->integrityCheck().ok, qPrintable(db->integrityCheck().text()));
}

void TestRegistryDatabase::preferencesAreSetOneByOne()
{
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->setPreference(QStringLiteral("root"), QStringLiteral("/games/quarvelo")).ok);
    QVERIFY(db->setPreference(QStringLiteral("author"), QStringLiteral("Ada")).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);

    // A second program sets one while the first still holds the others.
    auto other = openRegistry();
    QVERIFY(other);
    QVERIFY(RegistryTestAccess::begin(*other).ok);
    QVERIFY(other->setPreference(QStringLiteral("author"), QString()).ok);
    QVERIFY(RegistryTestAccess::commit(*other).ok);

    QCOMPARE(db->preference(QStringLiteral("root")), std::optional<QString>(QStringLiteral("/games/quarvelo")));
    // Set to empty is not unset.
    QCOMPARE(db->preference(QStringLiteral("author")), std::optional<QString>(QString()));
    QVERIFY(!db->preference(QStringLiteral("first-run")));
}

void TestRegistryDatabase::aRegistryWorksWhereSharedMemoryCannotBeMapped_data()
{
    // When true, the registry is first made with shared memory working, and so is in write-ahead
    // log mode, before shared memory is taken away.
    QTest::addColumn<bool>("madeElsewhere"); // in the write-ahead log's mode, where shared memory worked
    QTest::newRow("a new registry") << false;
    QTest::newRow("a registry made elsewhere") << true;
}

// A resource folder on a file system that cannot map SQLite's shared memory
// (FAT through some drivers): the registry falls back to the rollback
// journal, and two connections still see each other's commits.
void TestRegistryDatabase::aRegistryWorksWhereSharedMemoryCannotBeMapped()
{
    QFETCH(bool, madeElsewhere);
    if (madeElsewhere) {
        auto db = openRegistry();
        QVERIFY(db);
        QVERIFY(RegistryTestAccess::begin(*db).ok);
        QVERIFY(db->setPreference(QStringLiteral("author"), QStringLiteral("Ada")).ok);
        QVERIFY(RegistryTestAccess::commit(*db).ok);
    }
    // installed() has to hold before opening, so both connections below are made with shared
    // memory unavailable.
    NoSharedMemoryFiles fat;
    QVERIFY(fat.installed());
    auto db = openRegistry();
    QVERIFY(db);
    auto other = openRegistry();
    QVERIFY(other);
    // The author is present only if the registry already existed, which shows an earlier
    // write-ahead-log registry still opens and reads.
    QCOMPARE(db->preference(QStringLiteral("author")).has_value(), madeElsewhere);
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->setPreference(QStringLiteral("root"), QStringLiteral("/media/stick/quarvelo")).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    // The other connection sees the commit without reopening.
    QCOMPARE(other->preference(QStringLiteral("root")), std::optional<QString>(QStringLiteral("/media/stick/quarvelo")));
    QVERIFY(other->readProblem().ok);
}

void TestRegistryDatabase::refusesFilesThatAreNotItsRegistry_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<RegistryDatabase::OpenFailure>("failure");
    // True for the rows whose bytes keep a registry's header. Only those reach SQLite, which may
    // create journal files beside them.
    QTest::addColumn<bool>("ours"); // with the header of a registry
    using F = RegistryDatabase::OpenFailure;
    QTest::newRow("random bytes") << "random" << F::Unreadable << false;
    QTest::newRow("zeros as long as a registry") << "zeros" << F::Unreadable << false;
    QTest::newRow("too short for a header") << "short" << F::Unreadable << false;
    QTest::newRow("another program's database") << "foreign" << F::Unreadable << false;
    QTest::newRow("truncated registry") << "truncated" << F::Unreadable << true;
    QTest::newRow("damaged schema page") << "damaged" << F::Unreadable << true;
    QTest::newRow("newer registry") << "newer" << F::Newer << true;
}

void TestRegistryDatabase::refusesFilesThatAreNotItsRegistry()
{
    QFETCH(QString, what);
    QFETCH(RegistryDatabase::OpenFailure, failure);
    QFETCH(bool, ours);

    makeRegistry();
    // A registry made by this code is the source for each damaged form below. Its path is cleared
    // so each case writes only the file it means.
    QByteArray registry = readAll(path());
    QVERIFY(registry.size() > 8 * 4096);
    QVERIFY(QFile::remove(path()));

    if (what == QLatin1String("random")) {
        QByteArray bytes(registry.size(), Qt::Uninitialized);
        // A fixed seed gives the same bytes on every run. fillRange counts quint32 values, hence
        // size / 4.
        QRandomGenerator generator(26);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QVERIFY(writeAll(path(), bytes));
    } else if (what == QLatin1String("zeros")) {
        QVERIFY(writeAll(path(), QByteArray(registry.size(), '\0')));
    } else if (what == QLatin1String("short")) {
        // Sixty bytes are shorter than SQLite's 100-byte database header.
        QVERIFY(writeAll(path(), registry.left(60)));
    } else if (what == QLatin1String("foreign")) {
        // A valid SQLite database with a package table of its own, made without the registry's
        // application id.
        SqliteDatabase foreign;
        QVERIFY(foreign.open(path(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
        QVERIFY(foreign.exec("CREATE TABLE package(id INTEGER PRIMARY KEY, name TEXT);"
                             "INSERT INTO package(name) VALUES ('not ours')"));
    } else if (what == QLatin1String("truncated")) {
        // The first half of a real registry: its header is intact, but pages it refers to are
        // missing.
        QVERIFY(writeAll(path(), registry.left(registry.size() / 2)));
    } else if (what == QLatin1String("damaged")) {
        // Page 1 holds the schema: a few of its cell bytes overwritten.
        registry.replace(2000, 800, QByteArray(800, '\xa5'));
        QVERIFY(writeAll(path(), registry));
    } else if (what == QLatin1String("newer")) {
        QVERIFY(writeAll(path(), registry));
        SqliteDatabase raw;
        QVERIFY(raw.open(path(), SQLITE_OPEN_READWRITE));
        // The rollback-journal mode puts the version change in the main file. user_version 3 is
        // one above the 2 this code writes.
        QVERIFY(raw.exec("PRAGMA journal_mode=DELETE; PRAGMA user_version=3"));
    }
    // The folder's files and bytes before the open, so any write during the refused open shows up
    // in the comparison.
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    OperationResult result;
    RegistryDatabase::OpenFailure why = RegistryDatabase::OpenFailure::None;
    QVERIFY(!RegistryDatabase::open(path(), &result, &why));
    QVERIFY(!result.ok);
    QCOMPARE(why, failure);
    // The message names the file, so the user can tell which registry was refused.
    QVERIFY2(result.text().contains(path()), qPrintable(result.text()));
    // Not a byte written. Only a file with a registry's header is handed to
    // SQLite, which may make the journal files of its mode beside it.
    QMap<QString, QByteArray> after = snapshot(m_dir->path());
    if (ours) {
        after.remove(QStringLiteral("Registry.sqlite-wal"));
        after.remove(QStringLiteral("Registry.sqlite-shm"));
    }
    QVERIFY(after == before);
}

void TestRegistryDatabase::keptAsideRegistryMakesRoomForANewOne()
{
    // Bytes that are no registry, alongside a write-ahead log and a shared-memory file, so
    // keepAside has all three names to move.
    QVERIFY(writeAll(path(), QByteArray(8192, '\x42')));
    QVERIFY(writeAll(path() + QStringLiteral("-wal"), "log"));
    QVERIFY(writeAll(path() + QStringLiteral("-shm"), "shared"));
    OperationResult result;
    RegistryDatabase::OpenFailure why;
    QVERIFY(!RegistryDatabase::open(path(), &result, &why));
    QCOMPARE(why, RegistryDatabase::OpenFailure::Unreadable);

    // keepAside moves the file and both companions to a new name starting with ".unreadable-",
    // which frees the registry's own path.
    const QString aside = RegistryDatabase::keepAside(path());
    QVERIFY(aside.startsWith(path() + QStringLiteral(".unreadable-")));
    QCOMPARE(readAll(aside), QByteArray(8192, '\x42'));
    QCOMPARE(readAll(aside + QStringLiteral("-wal")), QByteArray("log"));
    QCOMPARE(readAll(aside + QStringLiteral("-shm")), QByteArray("shared"));
    for (const char *suffix : { "", "-wal", "-shm" })
        QVERIFY2(!QFileInfo::exists(path() + QLatin1String(suffix)), suffix);

    // With the old files out of the way, a new registry is made at the usual path.
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(db->integrityCheck().ok);

    // A second registry kept aside in the same second is not put over the first.
    db.reset();
    // Different bytes, so the checks can tell the second kept-aside file from the first.
    QVERIFY(writeAll(path(), QByteArray(8192, '\x43')));
    const QString second = RegistryDatabase::keepAside(path());
    QVERIFY(!second.isEmpty());
    // The second file gets a name of its own, and the first keeps its content.
    QVERIFY(second != aside);
    QCOMPARE(readAll(aside), QByteArray(8192, '\x42'));
}

void TestRegistryDatabase::keysContainingFindsPartsOfKeys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("found");
    const QString oak = QStringLiteral("objects\\trees\\oak.3ds");
    const QString pine = QStringLiteral("objects\\trees\\pine.3ds");
    const QString bark = QStringLiteral("textures\\oak bark.png");
    QTest::newRow("across a separator") << QStringLiteral("trees\\oa") << 10 << QStringList { oak };
    QTest::newRow("in several keys, each once") << QStringLiteral("oak") << 10 << QStringList { oak, bark };
    QTest::newRow("any case") << QStringLiteral("TREES") << 10 << QStringList { oak, pine };
    // Two letters still find keys, so the search is not limited to longer texts.
    QTest::newRow("shorter than three") << QStringLiteral("oa") << 10 << QStringList { oak, bark };
    QTest::newRow("with a space") << QStringLiteral("oak b") << 10 << QStringList { bark };
    // A quote in the text matches nothing and causes no failure.
    QTest::newRow("with a quote") << QStringLiteral("a\"b") << 10 << QStringList();
    // "?" marks a row where any match will do, as long as there are exactly as many as the limit.
    QTest::newRow("at most limit") << QStringLiteral(".3ds") << 1 << QStringList { QStringLiteral("?") };
    // The key is recorded only under the other folder, so a search under m_root must not find it.
    QTest::newRow("in another folder only") << QStringLiteral("elsewhere") << 10 << QStringList();
}

void TestRegistryDatabase::keysContainingFindsPartsOfKeys()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QStringList, found);
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(addFolderAndPackages(*db));
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    RootRecord other;
    other.path = QStringLiteral("/games/other");
    QVERIFY(db->addRoot(&other).ok);
    qint64 position = 0;
    // Appends a layer to whatever the key already holds, with positions 1, 2, 3 and so on in order
    // of the calls.
    const auto add = [&](qint64 root, const QString &key, qint64 package) {
        Stack stack = db->stack(root, key);
        stack << record(package, ++position, Kind::Wrote, Before::Nothing, hashA);
        return db->writeStack(root, key, &stack).ok;
    };
    // oak.3ds has a record of both packages: one key still.
    QVERIFY(add(m_root, QStringLiteral("objects\\trees\\oak.3ds"), m_first));
    // A second layer under oak.3ds leaves it one key, so searches list it only once.
    QVERIFY(add(m_root, QStringLiteral("objects\\trees\\oak.3ds"), m_second));
    QVERIFY(add(m_root, QStringLiteral("objects\\trees\\pine.3ds"), m_first));
    QVERIFY(add(m_root, QStringLiteral("textures\\oak bark.png"), m_second));
    QVERIFY(add(other.id, QStringLiteral("objects\\elsewhere.3ds"), m_first));
    QVERIFY(RegistryTestAccess::commit(*db).ok);

    const QStringList keys = db->keysContaining(m_root, text, limit);
    // With limit 1, ".3ds" matches several keys, and any single one is accepted.
    if (found == QStringList { QStringLiteral("?") }) { // any one of those that match
        QCOMPARE(keys.size(), limit);
        QVERIFY(keys[0].endsWith(QLatin1String(".3ds")));
    } else {
        QCOMPARE(keys, found);
    }
}

void TestRegistryDatabase::searchForgetsRemovedRecords_data()
{
    QTest::addColumn<bool>("byPackage");
    QTest::newRow("stack written without it") << false;
    QTest::newRow("package removed") << true;
}

void TestRegistryDatabase::searchForgetsRemovedRecords()
{
    QFETCH(bool, byPackage);
    auto db = openRegistry();
    QVERIFY(db);
    QVERIFY(addFolderAndPackages(*db));
    const QString oak = QStringLiteral("objects\\oak.3ds");
    Stack stack { record(m_first, 1, Kind::Wrote, Before::Nothing, hashA) };
    QVERIFY(RegistryTestAccess::begin(*db).ok);
    QVERIFY(db->writeStack(m_root, oak, &stack).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    // The id of the record about to be removed, to check whether the next record reuses it.
    const qint64 oakId = stack[0].id;

    QVERIFY(RegistryTestAccess::begin(*db).ok);
    if (byPackage) {
        QVERIFY(db->removePackage(m_first).ok);
    } else {
        Stack empty;
        QVERIFY(db->writeStack(m_root, oak, &empty).ok);
    }
    // The next record may get the removed one's id: the search must not
    // take it for the removed key.
    Stack pine { record(m_second, 2, Kind::Wrote, Before::Nothing, hashB) };
    QVERIFY(db->writeStack(m_root, QStringLiteral("textures\\pine.png"), &pine).ok);
    QVERIFY(RegistryTestAccess::commit(*db).ok);
    // The id really was reused, so the searches below test the case the earlier comment describes.
    QCOMPARE(pine[0].id, oakId);

    // The old key is gone from the search even though its former id now belongs to pine.
    QVERIFY(db->keysContaining(m_root, QStringLiteral("oak"), 10).isEmpty());
    QCOMPARE(db->keysContaining(m_root, QStringLiteral("pine"), 10), QStringList { QStringLiteral("textures\\pine.png") });
}

// Runs the test class with a QCoreApplication, without any GUI.
QTEST_GUILESS_MAIN(TestRegistryDatabase)
#include "tst_registrydatabase.moc"
