#ifndef PACKAGESTORE_H
#define PACKAGESTORE_H

#include <QString>

class Settings;

// The package store: a copy of every installed package under "Packages" and of
// every created one under "OwnPackages" in the resource folder, each named by
// the package's file name.
namespace PackageStore {

// <resource folder>/Packages or /OwnPackages (not created).
QString directory(bool own);
QString storedPath(const QString &fileName, bool own);

// Registers a package: keeps a copy of packageFile in the store (an existing
// copy of that name is kept, not replaced), appends a record and saves the
// settings. All or nothing: when the copy or the save fails, the copy made here
// is removed again, the record is dropped, and error says why.
bool registerPackage(Settings *settings, const QString &packageFile, const QString &title,
                     bool own, QString *error = nullptr);

} // namespace PackageStore

#endif
