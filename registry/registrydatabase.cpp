#include "registrydatabase.h"

#include "crashpoint.h"

#include "resourcefiles.h"
#include "sqlitedatabase.h"

#include "diskarea.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>
#include <cerrno>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Registry {

namespace {

// PRAGMA application_id of a registry: "QVPG".
constexpr qint64 applicationId = 0x51565047;
// PRAGMA user_version: the schema below.
constexpr qint64 schemaVersion = 2;
// How long a statement waits for another connection's lock before it fails.
constexpr int busyTimeoutMs = 10000;

const char schema[] = R"sql(
CREATE TABLE preference(
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
) WITHOUT ROWID;

CREATE TABLE root(
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    device INTEGER NOT NULL DEFAULT 0,
    inode INTEGER NOT NULL DEFAULT 0,
    own_recorded INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE own_file(
    root INTEGER NOT NULL REFERENCES root(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    PRIMARY KEY(root, key)
) WITHOUT ROWID;

CREATE TABLE package(
    id INTEGER PRIMARY KEY,
    file_name TEXT NOT NULL,
    own INTEGER NOT NULL,
    root INTEGER REFERENCES root(id),
    title TEXT NOT NULL DEFAULT '',
    author TEXT NOT NULL DEFAULT '',
    comment TEXT NOT NULL DEFAULT '',
    at INTEGER NOT NULL DEFAULT 0,
    stored_size INTEGER NOT NULL DEFAULT -1,
    stored_hash BLOB
);
CREATE UNIQUE INDEX package_name ON package(file_name, own);

CREATE TABLE layer(
    id INTEGER PRIMARY KEY,
    package INTEGER REFERENCES package(id) ON DELETE CASCADE,
    root INTEGER NOT NULL REFERENCES root(id),
    key TEXT NOT NULL,
    position INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK(kind IN ('wrote', 'kept', 'listed', 'user', 'unknown')),
    "before" TEXT NOT NULL DEFAULT 'nothing' CHECK("before" IN ('nothing', 'backup', 'below')),
    backup TEXT,
    before_hash BLOB,
    size INTEGER NOT NULL DEFAULT -1,
    mtime_ns INTEGER NOT NULL DEFAULT 0,
    inode INTEGER NOT NULL DEFAULT 0,
    hash BLOB
);
CREATE INDEX layer_stack ON layer(root, key, position);
CREATE INDEX layer_package ON layer(package);
-- nextPosition() without a walk over every layer.
CREATE INDEX layer_position ON layer(position);

-- The search for a part of a key: every layer's key as trigrams. Kept by
-- writeStack() and removePackage(), the only statements that add or remove
-- layers, rather than by triggers: a trigger's statement makes FTS5 flush
-- its pending terms at every row, which made adding a layer five times slower.
CREATE VIRTUAL TABLE layer_key USING fts5(key, content='layer', content_rowid='id', tokenize='trigram');

CREATE TABLE folder(
    package INTEGER NOT NULL REFERENCES package(id) ON DELETE CASCADE,
    root INTEGER NOT NULL REFERENCES root(id),
    key TEXT NOT NULL,
    PRIMARY KEY(package, root, key)
) WITHOUT ROWID;
CREATE INDEX folder_key ON folder(root, key);

CREATE TABLE change(
    id INTEGER PRIMARY KEY,
    state TEXT NOT NULL CHECK(state IN ('planned', 'committed')),
    body BLOB
);
)sql";

// What brings a registry of an earlier version up to the next, run once by
// open() in the transaction that sets the new version. Every earlier
// version a program has written is here, so none is ever refused as unknown.
struct Upgrade
{
    qint64 to;
    const char *sql;
};
const Upgrade upgrades[] = {
    // The key search's index is kept by writeStack() and removePackage(),
    // not by triggers: the first registries had triggers, which together
    // with the code's own upkeep indexed every key twice. Rebuilt from the
    // layers, so that it holds each once, whatever kept it before.
    { 2, "DROP TRIGGER IF EXISTS layer_key_insert;"
         "DROP TRIGGER IF EXISTS layer_key_delete;"
         "DROP TRIGGER IF EXISTS layer_key_update;"
         "INSERT INTO layer_key(layer_key) VALUES ('rebuild');" },
};

// The tables a registry of this schema has, which open() checks are there.
const char tableCount[] = "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name IN "
                          "('preference', 'root', 'own_file', 'package', 'layer', 'folder', 'change')";
constexpr qint64 tables = 7;

template<typename E, size_t N>
QLatin1String toText(E value, const char *const (&names)[N])
{
    const auto index = size_t(value);
    return QLatin1String(index < N ? names[index] : names[0]);
}

template<typename E, size_t N>
E fromText(const QString &text, const char *const (&names)[N])
{
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i]))
            return E(i);
    }
    return E(0); // the schema's CHECK constraints let no other text in
}

// In the order of the enums.
const char *const kindNames[] = { "wrote", "kept", "listed", "user", "unknown" };
const char *const beforeNames[] = { "nothing", "backup", "below" };
const char *const stateNames[] = { "planned", "committed" };

#define LAYER_COLUMNS "id, package, position, kind, \"before\", backup, before_hash, hash, size, mtime_ns, inode"

// Reads the columns of LAYER_COLUMNS from first on.
FileRecord readRecord(const SqliteStatement &row, int first = 0)
{
    FileRecord record;
    record.id = row.columnInt64(first);
    record.package = row.columnInt64(first + 1);
    record.position = row.columnInt64(first + 2);
    record.kind = fromText<Kind>(row.columnText(first + 3), kindNames);
    record.before = fromText<Before>(row.columnText(first + 4), beforeNames);
    record.backup = row.columnText(first + 5);
    record.beforeHash = row.columnBlob(first + 6);
    record.hash = row.columnBlob(first + 7);
    record.size = row.columnInt64(first + 8);
    record.mtimeNs = row.columnInt64(first + 9);
    record.inode = row.columnInt64(first + 10);
    return record;
}

// Binds a record's columns but id, from first on, in the order of LAYER_COLUMNS.
void bindRecord(SqliteStatement &statement, const FileRecord &record, int first)
{
    if (record.package)
        statement.bindInt64(first, record.package);
    else
        statement.bindNull(first);
    statement.bindInt64(first + 1, record.position);
    statement.bindText(first + 2, toText(record.kind, kindNames));
    statement.bindText(first + 3, toText(record.before, beforeNames));
    statement.bindTextOrNull(first + 4, record.backup);
    statement.bindBlob(first + 5, record.beforeHash);
    statement.bindBlob(first + 6, record.hash);
    statement.bindInt64(first + 7, record.size);
    statement.bindInt64(first + 8, record.mtimeNs);
    statement.bindInt64(first + 9, record.inode);
}

#define ROOT_COLUMNS "id, path, device, inode, own_recorded"

RootRecord readRoot(const SqliteStatement &row)
{
    RootRecord root;
    root.id = row.columnInt64(0);
    root.path = row.columnText(1);
    root.device = row.columnInt64(2);
    root.inode = row.columnInt64(3);
    root.ownRecorded = row.columnBool(4);
    return root;
}

#define PACKAGE_COLUMNS "id, file_name, own, root, title, author, comment, at, stored_size, stored_hash"

PackageRecord readPackage(const SqliteStatement &row)
{
    PackageRecord package;
    package.id = row.columnInt64(0);
    package.fileName = row.columnText(1);
    package.own = row.columnBool(2);
    package.root = row.columnInt64(3);
    package.title = row.columnText(4);
    package.author = row.columnText(5);
    package.comment = row.columnText(6);
    package.at = row.columnInt64(7);
    package.storedSize = row.columnInt64(8);
    package.storedHash = row.columnBlob(9);
    return package;
}

// Binds every column of a package but id, from 1 on.
void bindPackage(SqliteStatement &statement, const PackageRecord &package)
{
    statement.bindText(1, package.fileName);
    statement.bindBool(2, package.own);
    if (package.root)
        statement.bindInt64(3, package.root);
    else
        statement.bindNull(3);
    statement.bindText(4, package.title);
    statement.bindText(5, package.author);
    statement.bindText(6, package.comment);
    statement.bindInt64(7, package.at);
    statement.bindInt64(8, package.storedSize);
    statement.bindBlob(9, package.storedHash);
}

QString notOurs()
{
    return QStringLiteral("is not a registry of this program (another program's database)");
}

// What a file at a registry's path is, as far as open() needs to know.
enum class Found { New, Ours, Older, Newer, NotOurs, Error };

// Only reads. Error keeps the database's error; NotOurs and Newer say why in *why.
Found classify(SqliteDatabase &db, QString *why)
{
    const auto read = [&db](const char *sql, qint64 *value) {
        SqliteStatement statement(&db);
        if (!statement.prepare(sql) || statement.step() != SqliteStatement::Step::Row)
            return false;
        *value = statement.columnInt64(0);
        return true;
    };
    qint64 id = 0, version = 0, objects = 0, ourTables = 0;
    // Reading the schema reads page 1 and every page of the schema: a file
    // that is no database, or a truncated one, fails here.
    if (!read("SELECT count(*) FROM sqlite_schema", &objects) || !read("PRAGMA application_id", &id)
        || !read("PRAGMA user_version", &version) || !read(tableCount, &ourTables))
        return Found::Error;
    if (id == 0 && version == 0 && objects == 0)
        return Found::New;
    if (id != applicationId) {
        *why = notOurs();
        return Found::NotOurs;
    }
    if (version > schemaVersion) {
        *why = QStringLiteral("was written by a newer version of this program (registry version %1, this "
                              "version reads %2)")
                   .arg(version)
                   .arg(schemaVersion);
        return Found::Newer;
    }
    if (version < 1 || ourTables != tables) {
        *why = QStringLiteral("is a registry of an unknown layout (version %1)").arg(version);
        return Found::NotOurs;
    }
    return version < schemaVersion ? Found::Older : Found::Ours;
}

// Runs the upgrades from the registry's version on, and sets this one. The
// caller holds the write transaction.
bool upgrade(SqliteDatabase &db)
{
    const qint64 version = db.queryInt64("PRAGMA user_version");
    for (const Upgrade &step : upgrades) {
        if (step.to > version && !db.exec(step.sql))
            return false;
    }
    const QByteArray setVersion = QStringLiteral("PRAGMA user_version=%1").arg(schemaVersion).toLatin1();
    return db.exec(setVersion.constData());
}

// Whether an SQLite error says that the file is not a database or is damaged,
// rather than that it could not be read now (locked, no memory, no access).
bool isDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

// Writes the schema into a registry found new, once the write lock is
// held: another process may be making the same registry. found is updated;
// false (with the database's error set) when it cannot be written.
bool makeSchemaIfNew(SqliteDatabase &db, Found *found, QString *why)
{
    if (!db.exec("BEGIN IMMEDIATE"))
        return false;
    *found = classify(db, why);
    if (*found != Found::New) {
        db.exec("ROLLBACK");
        return true;
    }
    const QByteArray pragmas = QStringLiteral("PRAGMA application_id=%1; PRAGMA user_version=%2;")
                                   .arg(applicationId)
                                   .arg(schemaVersion)
                                   .toLatin1();
    if (!db.exec(schema) || !db.exec(pragmas.constData()) || !db.exec("COMMIT")) {
        const int code = db.errorCode();
        const QString message = db.errorMessage();
        if (db.inTransaction())
            db.exec("ROLLBACK");
        db.setError(code, message);
        return false;
    }
    *found = Found::Ours;
    return true;
}

// Upgrades a registry of an older schema, once, by whichever process holds
// the write lock first. found is updated; false (with the database's error
// set) when it cannot be done.
bool upgradeIfOlder(SqliteDatabase &db, Found *found, QString *why)
{
    if (!db.exec("BEGIN IMMEDIATE"))
        return false;
    *found = classify(db, why);
    if (*found == Found::Older && !upgrade(db)) {
        const int code = db.errorCode();
        const QString message = db.errorMessage();
        db.exec("ROLLBACK");
        db.setError(code, message);
        return false;
    }
    if (db.inTransaction() && !db.exec("COMMIT"))
        return false;
    if (*found == Found::Older)
        *found = Found::Ours;
    return true;
}

} // namespace

RegistryDatabase::RegistryDatabase(std::unique_ptr<SqliteDatabase> db)
    : m_db(std::move(db))
{
}

RegistryDatabase::~RegistryDatabase()
{
    if (m_db && m_db->inTransaction())
        m_db->exec("ROLLBACK");
}

namespace {

// Whether the resource folder holds stored packages or backups.
bool holdsStoredWork(const QString &resources)
{
    for (const char *folder : { "Packages", "OwnPackages", "Backups" }) {
        if (!QDir(resources + QLatin1Char('/') + QLatin1String(folder))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            return true;
    }
    return false;
}

// Reads the first 100 bytes of path into *header; 0, or the errno.
//
// Through a handle this process never closes: closing any handle on a file
// drops every lock the process holds on it (POSIX record locks), the
// shared lock SQLite's own connections hold included, and another process
// would then take itself for the last to use the registry and empty the
// write-ahead log under them (lost commits, a window blind to changes).
int readHeader(const QString &path, QByteArray *header)
{
    static QMutex guard;
    static QHash<QString, int> handles; // by path, one per file seen there
    const QMutexLocker locked(&guard);
    struct stat now;
    if (::stat(QFile::encodeName(path).constData(), &now) != 0)
        return errno;
    int fd = handles.value(path, -1);
    struct stat held;
    if (fd < 0 || ::fstat(fd, &held) != 0 || held.st_ino != now.st_ino || held.st_dev != now.st_dev) {
        // Another file there now (one kept aside, a new one): the handle on
        // the earlier one stays open too, for the same reason.
        fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return errno;
        handles.insert(path, fd);
    }
    header->resize(100);
    const ssize_t got = ::pread(fd, header->data(), 100, 0);
    if (got < 0) {
        header->clear();
        return errno;
    }
    header->resize(int(got));
    return 0;
}

} // namespace

namespace {

// SQLite's answers where the file system cannot give a write-ahead log the
// shared memory its index lives in (FAT through some drivers).
bool sharedMemoryFailed(int code)
{
    return code == SQLITE_IOERR_SHMOPEN || code == SQLITE_IOERR_SHMSIZE || code == SQLITE_IOERR_SHMMAP
        || code == SQLITE_IOERR_SHMLOCK;
}

// Registries whose write-ahead log failed in this process: not tried again.
// Opened from the window's thread and from jobs' threads alike.
QMutex s_withoutSharedMemoryMutex;
QSet<QString> s_withoutSharedMemory;

void noteWithoutSharedMemory(const QString &path)
{
    QMutexLocker locker(&s_withoutSharedMemoryMutex);
    s_withoutSharedMemory.insert(path);
}

bool knownWithoutSharedMemory(const QString &path)
{
    QMutexLocker locker(&s_withoutSharedMemoryMutex);
    return s_withoutSharedMemory.contains(path);
}

// Reads the schema once, which maps the log's shared memory when the file
// is in that mode: false when the file system refused it.
bool sharedMemoryWorks(SqliteDatabase &db)
{
    db.queryInt64("SELECT count(*) FROM sqlite_master", -1);
    const bool works = !sharedMemoryFailed(db.errorCode());
    db.clearFailures();
    return works;
}

// Puts a file in the write-ahead log's mode back to the rollback journal
// where the shared memory cannot be had: a connection holding the file
// alone keeps the log's index in its own memory, and can.
bool backToTheRollbackJournal(const QString &path, int flags)
{
    noteWithoutSharedMemory(path);
    SqliteDatabase alone;
    if (!alone.open(path, flags))
        return false;
    alone.setBusyTimeout(busyTimeoutMs);
    return alone.exec("PRAGMA locking_mode=EXCLUSIVE") && alone.queryText("PRAGMA journal_mode=DELETE") == QLatin1String("delete");
}

} // namespace

std::unique_ptr<RegistryDatabase> RegistryDatabase::open(const QString &path, OperationResult *result,
                                                         OpenFailure *failure)
{
    OperationResult ignored;
    OperationResult &out = result ? *result : ignored;
    OpenFailure ignoredFailure;
    OpenFailure &failed = failure ? *failure : ignoredFailure;
    out = OperationResult();
    failed = OpenFailure::None;
    const auto refuse = [&](OpenFailure why, const QString &reason) {
        failed = why;
        out.fail(path, reason);
        return std::unique_ptr<RegistryDatabase>();
    };

    // Before SQLite sees it: a file whose header is not that of a registry
    // (an SQLite database with our application id) is not handed to a
    // library that could write to it, or beside it. A registry's header has
    // the id from its first commit on, which is made in the rollback journal
    // (see below), so that no write-ahead log ever holds the only copy.
    bool exists = false;
    {
        QByteArray header;
        const int read = readHeader(path, &header);
        if (read != ENOENT) {
            exists = true;
            if (read != 0)
                return refuse(OpenFailure::Other, QStringLiteral("cannot be read: %1").arg(systemErrorText(read)));
            // Empty beside stored packages or backups: a registry lost,
            // which SQLite would take for a new one (and the next install
            // would record the installed packages' files as the
            // simulator's own). Empty beside nothing: a first start killed
            // before its first commit.
            if (header.isEmpty() && holdsStoredWork(QFileInfo(path).absolutePath()))
                return refuse(OpenFailure::Unreadable, QStringLiteral("is empty, though packages are stored beside it"));
            if (!header.isEmpty()) { // empty: a registry that was never committed
                if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
                    return refuse(OpenFailure::Unreadable, QStringLiteral("is not an SQLite database"));
                if (qFromBigEndian<quint32>(header.constData() + 68) != applicationId)
                    return refuse(OpenFailure::Unreadable, notOurs());
            }
        }
    }

    auto db = std::make_unique<SqliteDatabase>();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (exists ? 0 : SQLITE_OPEN_CREATE);
    if (!db->open(path, flags))
        return refuse(OpenFailure::Other, db->errorMessage());
    db->setBusyTimeout(busyTimeoutMs);
    if (exists && !sharedMemoryWorks(*db)) {
        // Made where the write-ahead log worked, now where it cannot.
        db->close();
        if (!backToTheRollbackJournal(path, flags) || !db->open(path, flags))
            return refuse(OpenFailure::Other, QStringLiteral("cannot be opened without shared memory: %1").arg(db->errorMessage()));
        db->setBusyTimeout(busyTimeoutMs);
    }
    // Until the file has been read as a registry, closing must not
    // checkpoint a write-ahead log into it: a damaged one is kept as it is.
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    const auto refuseFound = [&](Found found, const QString &why) {
        switch (found) {
        case Found::Newer:
            return refuse(OpenFailure::Newer, why);
        case Found::NotOurs:
            return refuse(OpenFailure::Unreadable, why);
        default:
            return refuse(isDamage(db->errorCode()) ? OpenFailure::Unreadable : OpenFailure::Other,
                          db->errorMessage());
        }
    };

    QString why;
    Found found = classify(*db, &why);
    if (found == Found::New && !makeSchemaIfNew(*db, &found, &why))
        return refuseFound(Found::Error, QString());
    if (found == Found::Older && !upgradeIfOlder(*db, &found, &why))
        return refuseFound(Found::Error, QString());
    if (found != Found::Ours)
        return refuseFound(found, why);

    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // Readers never wait for the writer in WAL mode; where the file system
    // refuses it (no shared memory), the rollback journal does. Switching
    // fails while another connection has the file open: it then stays as it is.
    // Where the shared memory cannot be mapped, SQLite switches to the log
    // all the same and fails at the next read: the file goes back at once.
    const QString mode = knownWithoutSharedMemory(path) ? QString() : db->queryText("PRAGMA journal_mode=WAL");
    if (mode == QLatin1String("wal") && !sharedMemoryWorks(*db)) {
        db->close();
        if (!backToTheRollbackJournal(path, flags) || !db->open(path, flags))
            return refuse(OpenFailure::Other, QStringLiteral("cannot be opened without shared memory: %1").arg(db->errorMessage()));
        db->setBusyTimeout(busyTimeoutMs);
    } else if (!mode.isEmpty() && mode != QLatin1String("wal")) {
        db->exec("PRAGMA journal_mode=DELETE");
    }
    // SQLite refuses to change the level inside a transaction, so every commit
    // is synced: the ones that follow file changes must be.
    if (!db->exec("PRAGMA foreign_keys=ON; PRAGMA synchronous=FULL"))
        return refuseFound(Found::Error, QString());
    return std::unique_ptr<RegistryDatabase>(new RegistryDatabase(std::move(db)));
}

OperationResult RegistryDatabase::readProblem() const
{
    const QString failure = m_db->firstFailure();
    return failure.isEmpty() ? OperationResult()
                             : OperationResult::failure(m_db->path(), QStringLiteral("could not be read: %1").arg(failure));
}

void RegistryDatabase::forgetReadProblems()
{
    m_db->clearFailures();
}

qint64 RegistryDatabase::roomForChange(qint64 fileRecords)
{
    // The plan, the pages a transaction touches, and each record written
    // once in the log and once in the database with its indexes.
    return 64 * 1024 + fileRecords * 1024;
}

QString RegistryDatabase::keepAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    const QString keptName = QFileInfo(aside).fileName();
    if (ResourceFiles::rename(folder, file.fileName(), keptName, false) != 0)
        return QString();
    // The journal files go with it, renamed alike, so that SQLite still finds
    // them beside the kept file and none is taken for the new database's.
    for (const char *suffix : { "-wal", "-shm", "-journal" }) {
        if (QFileInfo::exists(path + QLatin1String(suffix)))
            ResourceFiles::rename(folder, file.fileName() + QLatin1String(suffix), keptName + QLatin1String(suffix), false);
    }
    return aside;
}

QString RegistryDatabase::path() const
{
    return m_db->path();
}

OperationResult RegistryDatabase::begin()
{
    if (m_db->inTransaction())
        return OperationResult::failure(m_db->path(), QStringLiteral("a transaction is already open"));
    if (!m_db->exec("BEGIN IMMEDIATE"))
        return m_db->failure();
    return {};
}

OperationResult RegistryDatabase::commit(bool durable)
{
    Q_UNUSED(durable) // synchronous is FULL throughout (see open())
    if (!m_db->inTransaction())
        return OperationResult::failure(m_db->path(), QStringLiteral("no transaction to commit"));
    crashPoint();
    if (!m_db->exec("COMMIT")) {
        const OperationResult failed = m_db->failure();
        rollback();
        return failed;
    }
    return {};
}

void RegistryDatabase::rollback()
{
    if (m_db->inTransaction())
        m_db->exec("ROLLBACK");
}

bool RegistryDatabase::inTransaction() const
{
    return m_db->inTransaction();
}

OperationResult RegistryDatabase::writing() const
{
    if (!m_db->inTransaction())
        return OperationResult::failure(m_db->path(), QStringLiteral("written outside a transaction"));
    return {};
}

void RegistryDatabase::readOnly()
{
    m_db->exec("PRAGMA query_only=1");
}

qint64 RegistryDatabase::dataVersion() const
{
    CachedStatement statement = m_db->cached("PRAGMA data_version");
    if (!statement || statement->step() != SqliteStatement::Step::Row)
        return -1;
    return statement->columnInt64(0);
}

OperationResult RegistryDatabase::integrityCheck() const
{
    SqliteStatement statement(m_db.get());
    if (!statement.prepare("PRAGMA integrity_check"))
        return m_db->failure();
    OperationResult result;
    QStringList lines;
    for (;;) {
        const SqliteStatement::Step step = statement.step();
        if (step == SqliteStatement::Step::Error)
            return m_db->failure();
        if (step == SqliteStatement::Step::Done)
            break;
        lines << statement.columnText(0);
    }
    if (lines == QStringList { QStringLiteral("ok") })
        return result;
    for (const QString &line : std::as_const(lines))
        result.fail(m_db->path(), line);
    if (lines.isEmpty())
        result.fail(m_db->path(), QStringLiteral("the integrity check gave no answer"));
    return result;
}

std::optional<QString> RegistryDatabase::preference(const QString &name) const
{
    CachedStatement statement = m_db->cached("SELECT value FROM preference WHERE name = ?1");
    if (!statement)
        return std::nullopt;
    statement->bindText(1, name);
    if (statement->step() != SqliteStatement::Step::Row)
        return std::nullopt;
    return statement->columnText(0);
}

OperationResult RegistryDatabase::setPreference(const QString &name, const QString &value)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement = m_db->cached(
        "INSERT INTO preference(name, value) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET value = excluded.value");
    if (!statement)
        return m_db->failure();
    statement->bindText(1, name);
    statement->bindText(2, value);
    return run(*statement);
}

std::optional<RootRecord> RegistryDatabase::rootByPath(const QString &path) const
{
    CachedStatement statement = m_db->cached("SELECT " ROOT_COLUMNS " FROM root WHERE path = ?1");
    if (!statement)
        return std::nullopt;
    statement->bindText(1, path);
    if (statement->step() != SqliteStatement::Step::Row)
        return std::nullopt;
    return readRoot(*statement);
}

std::optional<RootRecord> RegistryDatabase::rootById(qint64 id) const
{
    CachedStatement statement = m_db->cached("SELECT " ROOT_COLUMNS " FROM root WHERE id = ?1");
    if (!statement)
        return std::nullopt;
    statement->bindInt64(1, id);
    if (statement->step() != SqliteStatement::Step::Row)
        return std::nullopt;
    return readRoot(*statement);
}

QVector<RootRecord> RegistryDatabase::roots() const
{
    QVector<RootRecord> roots;
    CachedStatement statement = m_db->cached("SELECT " ROOT_COLUMNS " FROM root ORDER BY id");
    while (statement && statement->step() == SqliteStatement::Step::Row)
        roots << readRoot(*statement);
    return roots;
}

OperationResult RegistryDatabase::addRoot(RootRecord *root)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement =
        m_db->cached("INSERT INTO root(path, device, inode, own_recorded) VALUES (?1, ?2, ?3, ?4)");
    if (!statement)
        return m_db->failure();
    statement->bindText(1, root->path);
    statement->bindInt64(2, root->device);
    statement->bindInt64(3, root->inode);
    statement->bindBool(4, root->ownRecorded);
    result = run(*statement);
    if (result.ok)
        root->id = m_db->lastInsertRowId();
    return result;
}

OperationResult RegistryDatabase::updateRoot(const RootRecord &root)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement =
        m_db->cached("UPDATE root SET path = ?2, device = ?3, inode = ?4, own_recorded = ?5 WHERE id = ?1");
    if (!statement)
        return m_db->failure();
    statement->bindInt64(1, root.id);
    statement->bindText(2, root.path);
    statement->bindInt64(3, root.device);
    statement->bindInt64(4, root.inode);
    statement->bindBool(5, root.ownRecorded);
    return runChanging(*statement, QStringLiteral("no simulator folder %1").arg(root.id));
}

OperationResult RegistryDatabase::addOwnFiles(qint64 root, const QStringList &keys)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement = m_db->cached("INSERT OR IGNORE INTO own_file(root, key) VALUES (?1, ?2)");
    if (!statement)
        return m_db->failure();
    for (const QString &key : keys) {
        statement->bindInt64(1, root);
        statement->bindText(2, key);
        result = run(*statement);
        if (!result.ok)
            return result;
    }
    return result;
}

bool RegistryDatabase::isOwnFile(qint64 root, const QString &key) const
{
    CachedStatement statement = m_db->cached("SELECT 1 FROM own_file WHERE root = ?1 AND key = ?2");
    if (!statement)
        return false;
    statement->bindInt64(1, root);
    statement->bindText(2, key);
    return statement->step() == SqliteStatement::Step::Row;
}

QStringList RegistryDatabase::ownFiles(qint64 root) const
{
    QStringList keys;
    CachedStatement statement = m_db->cached("SELECT key FROM own_file WHERE root = ?1 ORDER BY key");
    if (!statement)
        return keys;
    statement->bindInt64(1, root);
    while (statement->step() == SqliteStatement::Step::Row)
        keys << statement->columnText(0);
    return keys;
}

QVector<PackageRecord> RegistryDatabase::packages() const
{
    QVector<PackageRecord> packages;
    CachedStatement statement = m_db->cached("SELECT " PACKAGE_COLUMNS " FROM package ORDER BY id");
    while (statement && statement->step() == SqliteStatement::Step::Row)
        packages << readPackage(*statement);
    return packages;
}

std::optional<PackageRecord> RegistryDatabase::package(const QString &fileName, bool own) const
{
    CachedStatement statement =
        m_db->cached("SELECT " PACKAGE_COLUMNS " FROM package WHERE file_name = ?1 AND own = ?2");
    if (!statement)
        return std::nullopt;
    statement->bindText(1, fileName);
    statement->bindBool(2, own);
    if (statement->step() != SqliteStatement::Step::Row)
        return std::nullopt;
    return readPackage(*statement);
}

std::optional<PackageRecord> RegistryDatabase::packageById(qint64 id) const
{
    CachedStatement statement = m_db->cached("SELECT " PACKAGE_COLUMNS " FROM package WHERE id = ?1");
    if (!statement)
        return std::nullopt;
    statement->bindInt64(1, id);
    if (statement->step() != SqliteStatement::Step::Row)
        return std::nullopt;
    return readPackage(*statement);
}

OperationResult RegistryDatabase::addPackage(PackageRecord *package)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement =
        m_db->cached("INSERT INTO package(file_name, own, root, title, author, comment, at, stored_size, stored_hash) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!statement)
        return m_db->failure();
    bindPackage(*statement, *package);
    result = run(*statement);
    if (result.ok)
        package->id = m_db->lastInsertRowId();
    return result;
}

OperationResult RegistryDatabase::updatePackage(const PackageRecord &package)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement =
        m_db->cached("UPDATE package SET file_name = ?1, own = ?2, root = ?3, title = ?4, author = ?5, "
                     "comment = ?6, at = ?7, stored_size = ?8, stored_hash = ?9 WHERE id = ?10");
    if (!statement)
        return m_db->failure();
    bindPackage(*statement, package);
    statement->bindInt64(10, package.id);
    return runChanging(*statement, QStringLiteral("no package %1").arg(package.id));
}

OperationResult RegistryDatabase::removePackage(qint64 id)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    // Its layers and folders go with it (ON DELETE CASCADE), its layers' keys
    // out of the search first.
    CachedStatement unindex = m_db->cached("INSERT INTO layer_key(layer_key, rowid, key) "
                                           "SELECT 'delete', id, key FROM layer WHERE package = ?1");
    if (!unindex)
        return m_db->failure();
    unindex->bindInt64(1, id);
    result = run(*unindex);
    if (!result.ok)
        return result;
    CachedStatement statement = m_db->cached("DELETE FROM package WHERE id = ?1");
    if (!statement)
        return m_db->failure();
    statement->bindInt64(1, id);
    return runChanging(*statement, QStringLiteral("no package %1").arg(id));
}

Stack RegistryDatabase::stack(qint64 root, const QString &key) const
{
    Stack stack;
    CachedStatement statement = m_db->cached(
        "SELECT " LAYER_COLUMNS " FROM layer WHERE root = ?1 AND key = ?2 ORDER BY position, id");
    if (!statement)
        return stack;
    statement->bindInt64(1, root);
    statement->bindText(2, key);
    while (statement->step() == SqliteStatement::Step::Row)
        stack << readRecord(*statement);
    return stack;
}

QVector<KeyedRecord> RegistryDatabase::recordsOf(qint64 package) const
{
    QVector<KeyedRecord> records;
    CachedStatement statement =
        m_db->cached("SELECT root, key, " LAYER_COLUMNS " FROM layer WHERE package = ?1 ORDER BY id");
    if (!statement)
        return records;
    statement->bindInt64(1, package);
    while (statement->step() == SqliteStatement::Step::Row)
        records.append({ statement->columnInt64(0), statement->columnText(1), readRecord(*statement, 2) });
    return records;
}

QVector<KeyedRecord> RegistryDatabase::recordsIn(qint64 root) const
{
    QVector<KeyedRecord> records;
    CachedStatement statement =
        m_db->cached("SELECT root, key, " LAYER_COLUMNS " FROM layer WHERE root = ?1 ORDER BY key, position, id");
    if (!statement)
        return records;
    statement->bindInt64(1, root);
    while (statement->step() == SqliteStatement::Step::Row)
        records.append({ statement->columnInt64(0), statement->columnText(1), readRecord(*statement, 2) });
    return records;
}

QVector<WrittenRecord> RegistryDatabase::writtenBy(qint64 package) const
{
    QVector<WrittenRecord> records;
    // The topmost content layer above each record, found through the stack's index.
    CachedStatement statement = m_db->cached(
        "SELECT root, key, " LAYER_COLUMNS ", ifnull((SELECT ifnull(above.package, 0) FROM layer above "
        "WHERE above.root = l.root AND above.key = l.key AND above.kind IN ('wrote', 'unknown', 'user') "
        "AND (above.position > l.position OR (above.position = l.position AND above.id > l.id)) "
        "ORDER BY above.position DESC, above.id DESC LIMIT 1), -1) "
        "FROM layer l WHERE package = ?1 AND kind IN ('wrote', 'unknown') ORDER BY id");
    if (!statement)
        return records;
    statement->bindInt64(1, package);
    while (statement->step() == SqliteStatement::Step::Row) {
        WrittenRecord written;
        written.file = { statement->columnInt64(0), statement->columnText(1), readRecord(*statement, 2) };
        written.coveredBy = statement->columnInt64(13);
        records.append(written);
    }
    return records;
}

QVector<qint64> RegistryDatabase::packagesWith(qint64 root, const QString &key) const
{
    QVector<qint64> packages;
    CachedStatement statement = m_db->cached("SELECT DISTINCT package FROM layer WHERE root = ?1 AND key = ?2 "
                                             "AND package IS NOT NULL ORDER BY package");
    if (!statement)
        return packages;
    statement->bindInt64(1, root);
    statement->bindText(2, key);
    while (statement->step() == SqliteStatement::Step::Row)
        packages << statement->columnInt64(0);
    return packages;
}

QVector<qint64> RegistryDatabase::packagesSharingFilesWith(qint64 package) const
{
    QVector<qint64> packages;
    CachedStatement statement = m_db->cached(
        "SELECT DISTINCT other.package FROM layer mine JOIN layer other ON other.root = mine.root AND other.key = mine.key "
        "WHERE mine.package = ?1 AND other.package IS NOT NULL AND other.package != ?1 ORDER BY other.package");
    if (!statement)
        return packages;
    statement->bindInt64(1, package);
    while (statement->step() == SqliteStatement::Step::Row)
        packages << statement->columnInt64(0);
    return packages;
}

QStringList RegistryDatabase::keysContaining(qint64 root, const QString &text, int limit) const
{
    QStringList keys;
    if (limit <= 0)
        return keys;
    const QString lower = text.toLower();
    // The trigram index finds texts of three characters or more; shorter ones
    // are looked for key by key. CROSS JOIN keeps the index outside: the
    // planner would otherwise walk every layer of the folder and ask the
    // index about each.
    const bool indexed = lower.size() >= 3;
    CachedStatement statement = indexed
        ? m_db->cached("SELECT DISTINCT layer.key FROM layer_key CROSS JOIN layer ON layer.id = layer_key.rowid "
                       "WHERE layer_key MATCH ?2 AND layer.root = ?1 LIMIT ?3")
        : m_db->cached("SELECT DISTINCT key FROM layer WHERE root = ?1 AND instr(key, ?2) > 0 LIMIT ?3");
    if (!statement)
        return keys;
    statement->bindInt64(1, root);
    if (indexed) // one phrase: the text as it is, a quote doubled
        statement->bindText(2, QLatin1Char('"') + QString(lower).replace(QLatin1Char('"'), QStringLiteral("\"\""))
                                   + QLatin1Char('"'));
    else
        statement->bindText(2, lower);
    statement->bindInt64(3, limit);
    while (statement->step() == SqliteStatement::Step::Row)
        keys << statement->columnText(0);
    keys.sort();
    return keys;
}

QVector<qint64> RegistryDatabase::packagesWithKeyContaining(const QString &text, int limit) const
{
    QVector<qint64> packages;
    const QString lower = text.toLower();
    if (limit <= 0 || lower.size() < 3)
        return packages;
    // CROSS JOIN keeps the index outside, as in keysContaining().
    CachedStatement statement = m_db->cached(
        "SELECT DISTINCT layer.package FROM layer_key CROSS JOIN layer ON layer.id = layer_key.rowid "
        "WHERE layer_key MATCH ?1 AND layer.package IS NOT NULL LIMIT ?2");
    if (!statement)
        return packages;
    statement->bindText(1, QLatin1Char('"') + QString(lower).replace(QLatin1Char('"'), QStringLiteral("\"\""))
                               + QLatin1Char('"'));
    statement->bindInt64(2, limit);
    while (statement->step() == SqliteStatement::Step::Row)
        packages << statement->columnInt64(0);
    return packages;
}

QHash<qint64, qint64> RegistryDatabase::fileCounts() const
{
    QHash<qint64, qint64> counts;
    CachedStatement statement =
        m_db->cached("SELECT package, count(*) FROM layer WHERE package IS NOT NULL GROUP BY package");
    while (statement && statement->step() == SqliteStatement::Step::Row)
        counts.insert(statement->columnInt64(0), statement->columnInt64(1));
    return counts;
}

OperationResult RegistryDatabase::layerIds(qint64 root, const QString &key, QSet<qint64> *ids) const
{
    CachedStatement statement = m_db->cached("SELECT id FROM layer WHERE root = ?1 AND key = ?2");
    if (!statement)
        return m_db->failure();
    statement->bindInt64(1, root);
    statement->bindText(2, key);
    SqliteStatement::Step step;
    while ((step = statement->step()) == SqliteStatement::Step::Row)
        ids->insert(statement->columnInt64(0));
    if (step == SqliteStatement::Step::Error)
        return m_db->failure();
    return OperationResult();
}

OperationResult RegistryDatabase::addLayer(qint64 root, const QString &key, FileRecord *record)
{
    CachedStatement insert = m_db->cached(
        "INSERT INTO layer(root, key, package, position, kind, \"before\", backup, before_hash, hash, size, "
        "mtime_ns, inode) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
    if (!insert)
        return m_db->failure();
    insert->bindInt64(1, root);
    insert->bindText(2, key);
    bindRecord(*insert, *record, 3);
    OperationResult result = run(*insert);
    if (!result.ok)
        return result;
    record->id = m_db->lastInsertRowId();
    CachedStatement index = m_db->cached("INSERT INTO layer_key(rowid, key) VALUES (?1, ?2)");
    if (!index)
        return m_db->failure();
    index->bindInt64(1, record->id);
    index->bindText(2, key);
    return run(*index);
}

OperationResult RegistryDatabase::updateLayer(const FileRecord &record)
{
    CachedStatement update = m_db->cached(
        "UPDATE layer SET package = ?2, position = ?3, kind = ?4, \"before\" = ?5, backup = ?6, "
        "before_hash = ?7, hash = ?8, size = ?9, mtime_ns = ?10, inode = ?11 WHERE id = ?1");
    if (!update)
        return m_db->failure();
    update->bindInt64(1, record.id);
    bindRecord(*update, record, 2);
    return run(*update);
}

OperationResult RegistryDatabase::writeStack(qint64 root, const QString &key, Stack *stack)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    QSet<qint64> stored;
    result = layerIds(root, key, &stored);
    if (!result.ok)
        return result;

    // A failure leaves the records it added without ids again, as the
    // caller's rollback leaves the database.
    QVector<int> added;
    const auto failed = [&](const OperationResult &why) {
        for (int index : std::as_const(added))
            (*stack)[index].id = 0;
        return why;
    };

    QSet<qint64> kept;
    for (int i = 0; i < stack->size(); ++i) {
        FileRecord &record = (*stack)[i];
        if (record.id == 0) {
            result = addLayer(root, key, &record);
            if (record.id != 0)
                added << i;
        } else if (!stored.contains(record.id) || kept.contains(record.id)) {
            result = OperationResult::failure(m_db->path(),
                                              QStringLiteral("record %1 is not one of the file %2").arg(record.id).arg(key));
        } else {
            result = updateLayer(record);
        }
        if (!result.ok)
            return failed(result);
        kept.insert(record.id);
    }

    CachedStatement unindex = m_db->cached("INSERT INTO layer_key(layer_key, rowid, key) VALUES ('delete', ?1, ?2)");
    CachedStatement remove = m_db->cached("DELETE FROM layer WHERE id = ?1");
    if (!unindex || !remove)
        return failed(m_db->failure());
    for (qint64 id : std::as_const(stored)) {
        if (kept.contains(id))
            continue;
        unindex->bindInt64(1, id);
        unindex->bindText(2, key);
        result = run(*unindex);
        if (!result.ok)
            return failed(result);
        remove->bindInt64(1, id);
        result = run(*remove);
        if (!result.ok)
            return failed(result);
    }
    return result;
}

qint64 RegistryDatabase::nextPosition() const
{
    CachedStatement statement = m_db->cached("SELECT coalesce(max(position), 0) + 1 FROM layer");
    if (!statement || statement->step() != SqliteStatement::Step::Row)
        return 1;
    return statement->columnInt64(0);
}

OperationResult RegistryDatabase::addFolders(qint64 package, qint64 root, const QStringList &keys)
{
    return runForFolders("INSERT OR IGNORE INTO folder(package, root, key) VALUES (?1, ?2, ?3)", package, root, keys);
}

OperationResult RegistryDatabase::removeFolders(qint64 package, qint64 root, const QStringList &keys)
{
    return runForFolders("DELETE FROM folder WHERE package = ?1 AND root = ?2 AND key = ?3", package, root, keys);
}

OperationResult RegistryDatabase::runForFolders(const char *sql, qint64 package, qint64 root, const QStringList &keys)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement = m_db->cached(sql);
    if (!statement)
        return m_db->failure();
    for (const QString &key : keys) {
        statement->bindInt64(1, package);
        statement->bindInt64(2, root);
        statement->bindText(3, key);
        result = run(*statement);
        if (!result.ok)
            return result;
    }
    return result;
}

QStringList RegistryDatabase::foldersOf(qint64 package) const
{
    QStringList keys;
    CachedStatement statement = m_db->cached("SELECT key FROM folder WHERE package = ?1 ORDER BY key");
    if (!statement)
        return keys;
    statement->bindInt64(1, package);
    while (statement->step() == SqliteStatement::Step::Row)
        keys << statement->columnText(0);
    return keys;
}

bool RegistryDatabase::folderMadeByOther(qint64 root, const QString &key, const QVector<qint64> &except) const
{
    CachedStatement statement = m_db->cached("SELECT package FROM folder WHERE root = ?1 AND key = ?2");
    if (!statement)
        return false;
    statement->bindInt64(1, root);
    statement->bindText(2, key);
    while (statement->step() == SqliteStatement::Step::Row) {
        if (!except.contains(statement->columnInt64(0)))
            return true;
    }
    return false;
}

qint64 RegistryDatabase::packageBelow(qint64 root, const QString &folder, const QVector<qint64> &except) const
{
    // Keys below the folder sort between "folder\" and "folder]" ("]" follows "\").
    // The packages to pass over go in as a JSON array.
    QStringList ids;
    for (const qint64 id : except)
        ids << QString::number(id);
    CachedStatement statement = m_db->cached(
        "SELECT package FROM layer WHERE root = ?1 AND key > ?2 AND key < ?3 AND package IS NOT NULL "
        "AND package NOT IN (SELECT value FROM json_each(?4)) LIMIT 1");
    if (!statement)
        return 0;
    statement->bindInt64(1, root);
    statement->bindText(2, folder + QLatin1Char('\\'));
    statement->bindText(3, folder + QLatin1Char(']'));
    statement->bindText(4, QLatin1Char('[') + ids.join(QLatin1Char(',')) + QLatin1Char(']'));
    return statement->step() == SqliteStatement::Step::Row ? statement->columnInt64(0) : 0;
}

std::optional<ChangeRecord> RegistryDatabase::change() const
{
    CachedStatement statement = m_db->cached("SELECT id, state, body FROM change ORDER BY id LIMIT 1");
    if (!statement || statement->step() != SqliteStatement::Step::Row)
        return std::nullopt;
    ChangeRecord change;
    change.id = statement->columnInt64(0);
    change.state = fromText<ChangeRecord::State>(statement->columnText(1), stateNames);
    change.plan = statement->columnBlob(2);
    return change;
}

OperationResult RegistryDatabase::addChange(ChangeRecord *change)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement = m_db->cached("INSERT INTO change(state, body) VALUES (?1, ?2)");
    if (!statement)
        return m_db->failure();
    statement->bindText(1, toText(change->state, stateNames));
    statement->bindBlob(2, change->plan);
    result = run(*statement);
    if (result.ok)
        change->id = m_db->lastInsertRowId();
    return result;
}

OperationResult RegistryDatabase::setChangePlan(qint64 id, const QByteArray &plan)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement = m_db->cached("UPDATE change SET body = ?2 WHERE id = ?1");
    if (!statement)
        return m_db->failure();
    statement->bindInt64(1, id);
    statement->bindBlob(2, plan);
    return runChanging(*statement, QStringLiteral("no change %1").arg(id));
}

OperationResult RegistryDatabase::setChangeState(qint64 id, ChangeRecord::State state)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement = m_db->cached("UPDATE change SET state = ?2 WHERE id = ?1");
    if (!statement)
        return m_db->failure();
    statement->bindInt64(1, id);
    statement->bindText(2, toText(state, stateNames));
    return runChanging(*statement, QStringLiteral("no change %1").arg(id));
}

OperationResult RegistryDatabase::removeChange(qint64 id)
{
    OperationResult result = writing();
    if (!result.ok)
        return result;
    CachedStatement statement = m_db->cached("DELETE FROM change WHERE id = ?1");
    if (!statement)
        return m_db->failure();
    statement->bindInt64(1, id);
    return runChanging(*statement, QStringLiteral("no change %1").arg(id));
}

QVector<JournalStore::StoredChange> RegistryDatabase::pendingChanges() const
{
    QVector<StoredChange> changes;
    CachedStatement statement = m_db->cached("SELECT id, state, body FROM change ORDER BY id");
    while (statement && statement->step() == SqliteStatement::Step::Row) {
        ChangeRecord change;
        change.id = statement->columnInt64(0);
        change.state = fromText<ChangeRecord::State>(statement->columnText(1), stateNames);
        change.plan = statement->columnBlob(2);
        changes.append(change);
    }
    return changes;
}

OperationResult RegistryDatabase::writeChange(const QByteArray &plan, const JournalStore::Folder &folder, qint64 *id)
{
    ChangeRecord change;
    change.plan = plan;
    OperationResult written = begin();
    // A plan is carried out only on folders the registry knows: the first
    // change of a folder records it with the plan.
    std::optional<RootRecord> root = written.ok && !folder.path.isEmpty() ? rootByPath(folder.path) : std::nullopt;
    if (written.ok && !folder.path.isEmpty() && !root) {
        RootRecord added;
        added.path = folder.path;
        added.device = qint64(folder.device);
        added.inode = qint64(folder.inode);
        written = addRoot(&added);
    } else if (written.ok && root && (quint64(root->device) != folder.device || quint64(root->inode) != folder.inode)) {
        // Asked to take the folder as it is now: one recorded before
        // identities were, or one no package went into (extracted into only).
        root->device = qint64(folder.device);
        root->inode = qint64(folder.inode);
        written = updateRoot(*root);
    }
    if (written.ok)
        written = addChange(&change);
    if (written.ok)
        written = commit(true);
    else
        rollback();
    if (written.ok)
        *id = change.id;
    return written;
}

OperationResult RegistryDatabase::commitChange(qint64 id, const std::function<OperationResult()> &records)
{
    OperationResult committed = begin();
    if (committed.ok && records)
        committed = records();
    if (committed.ok)
        committed = setChangeState(id, ChangeRecord::State::Committed);
    if (committed.ok)
        committed = commit(true);
    else
        rollback();
    return committed;
}

std::optional<JournalStore::Folder> RegistryDatabase::knownFolder(const JournalStore::Folder &folder) const
{
    std::optional<RootRecord> root = rootByPath(folder.path);
    if (!root && (folder.device != 0 || folder.inode != 0)) {
        for (const RootRecord &other : roots()) {
            if (quint64(other.device) == folder.device && quint64(other.inode) == folder.inode)
                root = other;
        }
    }
    if (!root)
        return std::nullopt;
    return JournalStore::Folder{ root->path, quint64(root->device), quint64(root->inode) };
}

OperationResult RegistryDatabase::writeChange(const QByteArray &plan, qint64 *id)
{
    ChangeRecord change;
    change.plan = plan;
    OperationResult written = begin();
    if (written.ok)
        written = addChange(&change);
    if (written.ok)
        written = commit(true);
    else
        rollback();
    if (written.ok)
        *id = change.id;
    return written;
}

OperationResult RegistryDatabase::rewriteChange(qint64 id, const QByteArray &plan)
{
    OperationResult written = begin();
    if (written.ok)
        written = setChangePlan(id, plan);
    if (written.ok)
        written = commit(true);
    else
        rollback();
    return written;
}

OperationResult RegistryDatabase::markCommitted(qint64 id)
{
    return setChangeState(id, ChangeRecord::State::Committed);
}

OperationResult RegistryDatabase::dropChange(qint64 id)
{
    OperationResult dropped = begin();
    if (dropped.ok)
        dropped = removeChange(id);
    if (dropped.ok)
        dropped = commit(false);
    else
        rollback();
    return dropped;
}

OperationResult RegistryDatabase::run(SqliteStatement &statement)
{
    if (!statement.run())
        return m_db->failure();
    return {};
}

OperationResult RegistryDatabase::runChanging(SqliteStatement &statement, const QString &noRow)
{
    if (!statement.run())
        return m_db->failure();
    if (m_db->changes() == 0)
        return OperationResult::failure(m_db->path(), noRow);
    return {};
}

} // namespace Registry
