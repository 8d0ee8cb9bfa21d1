#ifndef SQLITEDATABASE_H
#define SQLITEDATABASE_H

#include "operationresult.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;
class SqliteDatabase;

// One prepared statement. Bind by index (1-based, as SQLite counts), step,
// read the columns of the current row, reset to run it again. Finalized when
// destroyed. A failed bind is remembered and reported by the next step(), so
// a chain of binds needs no checks of its own.
class SqliteStatement
{
public:
    enum class Step { Row, Done, Error };

    explicit SqliteStatement(SqliteDatabase *db);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Compiles sql (one statement). persistent tells SQLite that it is kept
    // for many runs. False with the database's error set when it fails.
    bool prepare(const char *sql, bool persistent = false);
    bool isValid() const { return m_stmt != nullptr; }

    void bindInt64(int index, qint64 value);
    void bindBool(int index, bool value) { bindInt64(index, value ? 1 : 0); }
    void bindText(int index, const QString &value); // as UTF-8
    // An empty text binds NULL.
    void bindTextOrNull(int index, const QString &value);
    void bindBlob(int index, const QByteArray &value); // an empty array binds NULL
    void bindNull(int index);

    Step step();
    // Steps until the statement is done, then resets it for the next run
    // (new bindings): true when it ran without an error.
    bool run();
    // Ends the current run (releasing what it read) and clears the bindings.
    void reset();

    qint64 columnInt64(int column) const;
    bool columnBool(int column) const { return columnInt64(column) != 0; }
    QString columnText(int column) const;
    QByteArray columnBlob(int column) const;
    bool columnIsNull(int column) const;

private:
    SqliteDatabase *m_db;
    sqlite3_stmt *m_stmt = nullptr;
    int m_bindError = 0;
};

// A statement from the database's cache, reset (and its bindings cleared)
// when this goes out of scope, so that no read stays open after its use.
class CachedStatement
{
public:
    explicit CachedStatement(SqliteStatement *statement) : m_statement(statement) {}
    ~CachedStatement()
    {
        if (m_statement)
            m_statement->reset();
    }
    CachedStatement(const CachedStatement &) = delete;
    CachedStatement &operator=(const CachedStatement &) = delete;

    explicit operator bool() const { return m_statement != nullptr; }
    SqliteStatement *operator->() const { return m_statement; }
    SqliteStatement &operator*() const { return *m_statement; }

private:
    SqliteStatement *m_statement;
};

// One connection to an SQLite database file. Closed when destroyed. Every
// call that fails keeps SQLite's error code and text, which errorText() and
// failure() give with the file's name.
class SqliteDatabase
{
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // flags as sqlite3_open_v2 takes them (SQLITE_OPEN_READWRITE, ...).
    // Extended result codes are switched on.
    bool open(const QString &path, int flags);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }
    sqlite3 *handle() const { return m_db; }

    // Runs one or more statements that return nothing worth reading.
    bool exec(const char *sql);
    // The first column of the first row of sql, or fallback when it has no row
    // or fails (the error is kept).
    qint64 queryInt64(const char *sql, qint64 fallback = 0);
    QString queryText(const char *sql);

    // A prepared statement kept for the life of the connection, or null
    // (with the error kept) when sql does not compile. The same sql must not
    // be used again while an earlier use of it is still in scope.
    CachedStatement cached(const char *sql);

    void setBusyTimeout(int milliseconds);
    qint64 lastInsertRowId() const;
    int changes() const; // rows the last statement changed
    bool inTransaction() const;

    // The last error: SQLite's extended result code and its text.
    int errorCode() const { return m_errorCode; }
    QString errorMessage() const { return m_errorMessage; }
    // "<file>: <SQLite's text>".
    QString errorText() const;
    // The last error as a failed result about the file.
    OperationResult failure() const;
    // Keeps the connection's current error (after a call into SQLite failed
    // with code), or an error of our own.
    void takeError(int code);
    void setError(int code, const QString &message);
    // The first error met since clearFailures(), as errorText() said it:
    // a read that ended early because of it is not taken for a complete one.
    QString firstFailure() const { return m_firstFailure; }
    void clearFailures() { m_firstFailure.clear(); }

private:
    sqlite3 *m_db = nullptr;
    QString m_path;
    int m_errorCode = 0;
    QString m_firstFailure;
    QString m_errorMessage;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> m_cache;
};

#endif
