#ifndef REGISTRYFAULTS_H
#define REGISTRYFAULTS_H

#include <QByteArray>
#include <QString>

// Makes the registry of the current resource folder refuse every later
// statement of one kind on one table ("INSERT", "UPDATE" or "DELETE"), with
// reason as SQLite's error, as a registry that cannot be written would. Done
// through a connection of its own, as another process would, so a RegistryView
// already open sees it on its next write. Ends the test run when it cannot.
void refuseRegistryWrites(const char *operation, const char *table, const QByteArray &reason);

// Makes every later write of a row into table of the registry at
// databasePath fail with "the disk is full", as a full or failing disk
// would. False (with a warning) when the registry could not be changed so.
bool refuseRegistryWrites(const QString &databasePath, const char *table);

#endif
