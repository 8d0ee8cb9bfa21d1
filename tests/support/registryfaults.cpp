#include "registryfaults.h"

#include "sqlitedatabase.h"

#include <sqlite3.h>

bool refuseRegistryWrites(const QString &databasePath, const char *table)
{
    const QByteArray sql = QByteArray("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " + table
        + " BEGIN SELECT RAISE(ABORT, 'the disk is full'); END;";
    SqliteDatabase db;
    if (!db.open(databasePath, SQLITE_OPEN_READWRITE) || !db.exec(sql.constData())) {
        qWarning("%s: %s", sql.constData(), qPrintable(db.errorText()));
        return false;
    }
    return true;
}
