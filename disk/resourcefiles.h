#ifndef RESOURCEFILES_H
#define RESOURCEFILES_H

#include <QString>
#include <memory>

class QTemporaryDir;

// The changes of files that are no change of the simulator folder or the
// store: the resource folder made on a first start, the registry's own files
// kept aside when they cannot be read or put in place when imported, and a
// private copy of a file to read. They live here so that nothing outside the
// disk engine renames, deletes or makes a file or folder. Each acts through
// a handle on the folder, never following a link at the last name.
namespace ResourceFiles {

// Makes the folder path and the folders above it that are missing. False,
// with error, when it cannot.
bool makeFolder(const QString &path, QString *error = nullptr);
// Renames the file name in folder to newName: 0, or the errno of the
// failure (EEXIST when newName is there and replace is not set).
int rename(const QString &folder, const QString &name, const QString &newName, bool replace);
// Deletes the file name in folder: 0, or the errno of the failure (ENOENT when it is not there).
int remove(const QString &folder, const QString &name);
// Removes the folder name in folder when it is empty: 0, or the errno of the
// failure (ENOTEMPTY when something is in it).
int removeEmptyFolder(const QString &folder, const QString &name);
// Syncs the folder's entries, after a rename that must last.
void syncFolder(const QString &folder);

// A copy of a file in a private folder of its own, removed with the object:
// for a reader that must not see what another reader of the same path saw.
class PrivateCopy
{
public:
    explicit PrivateCopy(const QString &file);
    ~PrivateCopy();
    PrivateCopy(const PrivateCopy &) = delete;
    PrivateCopy &operator=(const PrivateCopy &) = delete;
    // Where the copy is; empty when it could not be made.
    QString path() const { return m_path; }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_path;
};

} // namespace ResourceFiles

#endif
