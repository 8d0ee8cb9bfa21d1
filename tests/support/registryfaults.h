#ifndef REGISTRYFAULTS_H
#define REGISTRYFAULTS_H

#include <QString>

// Makes every later write of a row into table of the registry at
// databasePath fail with "the disk is full", as a full or failing disk
// would. False (with a warning) when the registry could not be changed so.
bool refuseRegistryWrites(const QString &databasePath, const char *table);

#endif
