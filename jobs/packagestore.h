#ifndef PACKAGESTORE_H
#define PACKAGESTORE_H

#include "diskarea.h"
#include "operationresult.h"

#include <QString>

class ChangeJournal;
class Settings;

// The package store: a copy of every installed package under "Packages" and of
// every created one under "OwnPackages" in the resource folder, each named by
// the package's file name.
namespace PackageStore {

// <resource folder>/Packages or /OwnPackages (not created).
QString directory(bool own);
QString storedPath(const QString &fileName, bool own);

// Puts a copy of a package file into the store under its file name, replacing
// an earlier copy of that name. The earlier copy is kept aside until keep()
// (or put back by undo(), or by the destructor when neither was called), so a
// registry change that fails leaves the store as it was.
class Placement
{
public:
    Placement() = default;
    ~Placement();
    Placement(const Placement &) = delete;
    Placement &operator=(const Placement &) = delete;

    // Part of the journalled change journal, which names the copies and
    // opens the store's folder: every step acts through that folder's handle.
    OperationResult place(const QString &packageFile, bool own, const ChangeJournal &journal);
    // Where place() writes the new copy and keeps the earlier one.
    static QString stagedCopy(const QString &target, const QString &changeId);
    static QString previousCopy(const QString &target, const QString &changeId);
    void keep();
    void undo();
    // Neither: a journal has already put the store back.
    void forget() { m_placed = false; m_previous.clear(); }

private:
    QString m_target;       // the copy in the store
    DiskArea::Folder m_folder; // the store's folder
    QString m_name;         // the copy's name in it
    QString m_previous;     // the earlier copy's name in it, kept aside
    bool m_placed = false;
};

// Registers a package as one registry transaction: its copy in the store, its
// record, the settings written. All or nothing: when the copy or the save
// fails, the store and the registry are as before, and the result says why.
OperationResult registerPackage(Settings *settings, const QString &packageFile, const QString &title, bool own);

} // namespace PackageStore

#endif
