#ifndef PACKAGESTORE_H
#define PACKAGESTORE_H

#include "jobcontext.h"
#include "operationresult.h"

#include <QString>

// The package store: a copy of every installed package under "Packages" and of
// every created one under "OwnPackages" in the resource folder, each named by
// the package's file name.
namespace PackageStore {

// <resource folder>/Packages or /OwnPackages (not created).
QString directory(bool own);
QString storedPath(const QString &fileName, bool own);

// Registers a package: its copy in the store (replacing one of that name)
// and its record, as one change of the resource folder and one registry
// transaction, on the thread that calls it. All or nothing: when the copy or
// the record fails, or the process is killed, the store and the registry
// are as before or as after, and the result says why. The caller reads its
// records again afterwards.
OperationResult registerPackage(const JobContext &context, const QString &packageFile, const QString &title, bool own);

} // namespace PackageStore

#endif
