#include "registryfaults.h"

#include "settings.h"
#include "sqlitedatabase.h"

#include <sqlite3.h>

void refuseRegistryWrites(const char *operation, const char *table, const QByteArray &reason)
{
    SqliteDatabase db;
    if (!db.open(Settings::databasePath(), SQLITE_OPEN_READWRITE))
        qFatal("refuseRegistryWrites: cannot open %s", qPrintable(Settings::databasePath()));
    const QByteArray sql = QByteArray("CREATE TRIGGER refuse_") + operation + '_' + table + " BEFORE " + operation
        + " ON " + table + " BEGIN SELECT RAISE(ABORT, '" + reason + "'); END";
    if (!db.exec(sql.constData()))
        qFatal("refuseRegistryWrites: %s", qPrintable(db.errorMessage()));
}
