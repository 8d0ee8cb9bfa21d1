/*
 * Makes later writes to a registry table fail by adding an SQLite trigger that raises ABORT with a
 * chosen message before one kind of statement.
 */
#include "registryfaults.h"

#include "registryview.h"
#include "sqlitedatabase.h"

#include <sqlite3.h>

namespace {

// A trigger that aborts the statement, made through a connection of its own.
bool addRefusingTrigger(const QString &databasePath, const QByteArray &operation, const QByteArray &table,
                        const QByteArray &reason, QString *error)
{
    SqliteDatabase db;
    // For example, operation "INSERT" and table "t" give the trigger refuse_INSERT_t. A second
    // call with the same pair fails, because a trigger of that name already exists.
    const QByteArray sql = "CREATE TRIGGER refuse_" + operation + '_' + table + " BEFORE " + operation + " ON " + table
        + " BEGIN SELECT RAISE(ABORT, '" + reason + "'); END";
    if (db.open(databasePath, SQLITE_OPEN_READWRITE) && db.exec(sql.constData()))
        return true;
    *error = QString::fromUtf8(sql) + QStringLiteral(": ") + db.errorText();
    return false;
}

} // namespace

void refuseRegistryWrites(const char *operation, const char *table, const QByteArray &reason)
{
    QString error;
    if (!addRefusingTrigger(RegistryView::databasePath(), operation, table, reason, &error))
        qFatal("refuseRegistryWrites: %s", qPrintable(error));
}

bool refuseRegistryWrites(const QString &databasePath, const char *table)
{
    QString error;
    if (addRefusingTrigger(databasePath, "INSERT", table, "the disk is full", &error))
        return true;
    qWarning("%s", qPrintable(error));
    return false;
}
