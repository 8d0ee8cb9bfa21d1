#ifndef REBUILD_H
#define REBUILD_H

#include "migration.h"

#include <QString>

namespace Registry {

// Where a rebuild takes what it knows from.
struct RebuildSources
{
    QString resourceDirectory; // Packages/, OwnPackages/, Backups/
    QString root;              // the simulator folder the packages went into, absolute
    QString author;            // the author preference to keep, when known
    StoredPackageReader reader;
};

// What a registry kept aside still tells, as far as it can be read: the
// simulator folder and the author. Empty fields where it tells nothing.
struct KeptRegistryHints
{
    QString root, author;
};
KeptRegistryHints hintsOfKeptRegistry(const QString &path);

// Builds a new registry at databasePath from the stored packages, the files
// of the simulator folder as they are and the copies in Backups/: a file
// that holds an installed package's bytes is that package's, a copy in
// Backups/ is matched to the layer it lay under by its content, a file no
// package holds is the simulator's own, and a folder with package files
// and none of the simulator's own below it was made by those packages.
// What it could not tell goes into report. The caller holds the lock.
OperationResult rebuildFromStore(const RebuildSources &sources, const QString &databasePath, MigrationReport *report,
                                 const ProgressFn &progress = {});

} // namespace Registry

#endif
