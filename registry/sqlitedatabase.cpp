/*
 * Wraps the SQLite C API in two owning classes. SqliteDatabase holds the connection, a cache of
 * prepared statements keyed by their SQL text, and the last and first errors. SqliteStatement
 * prepares, binds, steps and reads one statement, and reports each failure back into its database
 * through takeError() or setError(). Bind failures wait on the statement until step() reports
 * them. errorText(), failure() and firstFailure() therefore name the connection's file alongside
 * SQLite's text.
 */
#include "sqlitedatabase.h"

#include <QFile>
#include <sqlite3.h>

SqliteStatement::SqliteStatement(SqliteDatabase *db)
    : m_db(db)
{
}

SqliteStatement::~SqliteStatement()
{
    // sqlite3_finalize accepts a null statement, so one that was never prepared is destroyed
    // without a check.
    sqlite3_finalize(m_stmt);
}

bool SqliteStatement::prepare(const char *sql, bool persistent)
{
    // Preparing again finalizes the previous statement and forgets any bind error it held.
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_bindError = 0;
    // Length -1 reads sql up to its terminating NUL; the tail pointer is discarded, so only the
    // first statement in sql is compiled.
    const int rc = sqlite3_prepare_v3(m_db->handle(), sql, -1, persistent ? SQLITE_PREPARE_PERSISTENT : 0,
                                      &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        m_db->takeError(rc);
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        return false;
    }
    // SQLite reports success here, so the failure is recorded by hand and the caller sees false.
    if (!m_stmt) { // only white space or a comment
        m_db->setError(SQLITE_MISUSE, QStringLiteral("empty statement"));
        return false;
    }
    return true;
}

void SqliteStatement::bindInt64(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(m_stmt, index, value);
    // Only the first failed bind is kept, so later ones cannot hide it; step() refuses to run
    // until reset() clears it.
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
}

void SqliteStatement::bindText(int index, const QString &value)
{
    // SQLITE_TRANSIENT in the call below makes SQLite copy the bytes, since utf8 is destroyed when
    // this returns.
    const QByteArray utf8 = value.toUtf8();
    // A null QString still binds an empty text, not NULL.
    const int rc = sqlite3_bind_text64(m_stmt, index, utf8.isNull() ? "" : utf8.constData(),
                                       sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
}

void SqliteStatement::bindTextOrNull(int index, const QString &value)
{
    // Both a null and an empty QString bind NULL here, unlike bindText().
    if (value.isEmpty())
        bindNull(index);
    else
        bindText(index, value);
}

void SqliteStatement::bindBlob(int index, const QByteArray &value)
{
    if (value.isEmpty()) {
        bindNull(index);
        return;
    }
    const int rc = sqlite3_bind_blob64(m_stmt, index, value.constData(), sqlite3_uint64(value.size()),
                                       SQLITE_TRANSIENT);
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
}

void SqliteStatement::bindNull(int index)
{
    const int rc = sqlite3_bind_null(m_stmt, index);
    if (rc != SQLITE_OK && !m_bindError)
        m_bindError = rc;
}

SqliteStatement::Step SqliteStatement::step()
{
    if (!m_stmt) {
        m_db->setError(SQLITE_MISUSE, QStringLiteral("statement not prepared"));
        return Step::Error;
    }
    // A remembered bind failure stops the run before SQLite executes with a missing value.
    if (m_bindError) {
        m_db->setError(m_bindError, QStringLiteral("cannot bind a value: %1")
                                        .arg(QString::fromUtf8(sqlite3_errstr(m_bindError))));
        return Step::Error;
    }
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return Step::Row;
    if (rc == SQLITE_DONE)
        return Step::Done;
    // Any other code, SQLITE_BUSY included, is an error; the statement is not reset here, so run()
    // or CachedStatement does it.
    m_db->takeError(rc);
    return Step::Error;
}

bool SqliteStatement::run()
{
    Step result;
    while ((result = step()) == Step::Row) {
    }
    // Reset even after an error, so the next run starts with cleared bindings.
    reset();
    return result == Step::Done;
}

void SqliteStatement::reset()
{
    if (!m_stmt)
        return;
    sqlite3_reset(m_stmt);
    // sqlite3_reset keeps the bindings; clearing them makes every parameter NULL until it is bound
    // again.
    sqlite3_clear_bindings(m_stmt);
    m_bindError = 0;
}

qint64 SqliteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteStatement::columnText(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, column));
    if (!text)
        return QString();
    // The byte count is taken after sqlite3_column_text, as SQLite requires, so text holding NUL
    // characters is read whole.
    return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
}

QByteArray SqliteStatement::columnBlob(int column) const
{
    const void *data = sqlite3_column_blob(m_stmt, column);
    // SQLite returns no pointer for a NULL or zero-length blob, so both give an empty array,
    // matching bindBlob() storing an empty array as NULL.
    if (!data)
        return QByteArray();
    return QByteArray(static_cast<const char *>(data), sqlite3_column_bytes(m_stmt, column));
}

bool SqliteStatement::columnIsNull(int column) const
{
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

SqliteDatabase::~SqliteDatabase()
{
    close();
}

bool SqliteDatabase::open(const QString &path, int flags)
{
    // Opening again first closes the earlier connection and finalizes its cached statements.
    close();
    m_path = path;
    // The database is never a link: one left in its place would make us
    // write a file elsewhere.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually returns a handle even on failure; it carries the message and must still
        // be closed. When none could be allocated, only the code's generic text exists.
        if (m_db) {
            takeError(rc);
            sqlite3_close_v2(m_db);
            m_db = nullptr;
        } else {
            setError(rc, QString::fromUtf8(sqlite3_errstr(rc)));
        }
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A successful open clears the last error but leaves firstFailure as it was.
    m_errorCode = SQLITE_OK;
    m_errorMessage.clear();
    return true;
}

void SqliteDatabase::close()
{
    m_cache.clear(); // finalizes every cached statement first
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool SqliteDatabase::exec(const char *sql)
{
    if (!m_db) {
        setError(SQLITE_MISUSE, QStringLiteral("the database is not open"));
        return false;
    }
    char *message = nullptr;
    // sqlite3_exec runs the statements of sql in turn and stops at the first that fails; message
    // is allocated by SQLite, hence sqlite3_free.
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        setError(sqlite3_extended_errcode(m_db),
                 message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc)));
        sqlite3_free(message);
        return false;
    }
    return true;
}

qint64 SqliteDatabase::queryInt64(const char *sql, qint64 fallback)
{
    SqliteStatement statement(this);
    // A query that yields no row returns fallback and keeps no error; the statement is finalized
    // as it leaves scope.
    if (!statement.prepare(sql) || statement.step() != SqliteStatement::Step::Row)
        return fallback;
    return statement.columnInt64(0);
}

QString SqliteDatabase::queryText(const char *sql)
{
    SqliteStatement statement(this);
    if (!statement.prepare(sql) || statement.step() != SqliteStatement::Step::Row)
        return QString();
    return statement.columnText(0);
}

CachedStatement SqliteDatabase::cached(const char *sql)
{
    if (!m_db) {
        setError(SQLITE_MISUSE, QStringLiteral("the database is not open"));
        return CachedStatement(nullptr);
    }
    // The key copies the SQL text, so equal text passed through different pointers shares one
    // statement.
    auto found = m_cache.find(sql);
    if (found != m_cache.end())
        return CachedStatement(found->second.get());
    auto statement = std::make_unique<SqliteStatement>(this);
    // A statement that fails to compile is not cached, so the next call with the same sql compiles
    // it again.
    if (!statement->prepare(sql, true))
        return CachedStatement(nullptr);
    SqliteStatement *kept = statement.get();
    m_cache.emplace(sql, std::move(statement));
    return CachedStatement(kept);
}

void SqliteDatabase::setBusyTimeout(int milliseconds)
{
    if (m_db)
        sqlite3_busy_timeout(m_db, milliseconds);
}

qint64 SqliteDatabase::lastInsertRowId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int SqliteDatabase::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

bool SqliteDatabase::inTransaction() const
{
    // Autocommit is off only between a BEGIN and its COMMIT or ROLLBACK.
    return m_db && !sqlite3_get_autocommit(m_db);
}

QString SqliteDatabase::errorText() const
{
    return m_path + QStringLiteral(": ") + m_errorMessage;
}

OperationResult SqliteDatabase::failure() const
{
    return OperationResult::failure(m_path, m_errorMessage);
}

void SqliteDatabase::takeError(int code)
{
    if (m_db) {
        m_errorCode = sqlite3_extended_errcode(m_db);
        m_errorMessage = QString::fromUtf8(sqlite3_errmsg(m_db));
        if (m_errorCode == SQLITE_OK) { // the error was not the connection's (a misuse)
            m_errorCode = code;
            m_errorMessage = QString::fromUtf8(sqlite3_errstr(code));
        }
        // Later errors change only errorCode() and errorMessage(); the first one stays until
        // clearFailures().
        if (m_firstFailure.isEmpty())
            m_firstFailure = errorText();
    } else {
        // Without a connection, only the code's generic text is available.
        setError(code, QString::fromUtf8(sqlite3_errstr(code)));
    }
}

void SqliteDatabase::setError(int code, const QString &message)
{
    m_errorCode = code;
    m_errorMessage = message;
    if (m_firstFailure.isEmpty())
        m_firstFailure = errorText();
}
