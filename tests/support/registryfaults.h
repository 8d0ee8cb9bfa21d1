#ifndef REGISTRYFAULTS_H
#define REGISTRYFAULTS_H

#include <QByteArray>

// Makes the registry of the current resource folder refuse every later
// statement of one kind on one table ("INSERT", "UPDATE" or "DELETE"), with
// reason as SQLite's error, as a registry that cannot be written would. Done
// through a connection of its own, as another process would, so a Settings
// already open sees it on its next write. Ends the test run when it cannot.
void refuseRegistryWrites(const char *operation, const char *table, const QByteArray &reason);

#endif
