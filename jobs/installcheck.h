#ifndef INSTALLCHECK_H
#define INSTALLCHECK_H

#include "operationresult.h"
#include "progress.h"
#include "registrydatabase.h"

#include <QFuture>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>
#include <sys/stat.h>

namespace QvPack {

// What became of one file a package's install wrote.
enum class FileCheck {
    Ok,         // it holds what the install wrote
    Changed,    // other size or other bytes
    Missing,    // nothing there
    Replaced,   // a later layer (another package, or content kept for the user) sits on it: no fault
    Unreadable  // it cannot be read, or something other than a file is in its place
};

// A file's modification time as the registry records it, in nanoseconds.
qint64 modificationTimeNs(const struct stat &info);

// "ok", "changed", "missing", "replaced", "unreadable": the states as qvpack names them.
QString fileCheckName(FileCheck state);

struct CheckedFile
{
    QString entry;  // as the package stores it, or the file key when its stored copy cannot tell
    QString key;    // the registry's file key
    QString path;   // where it lies, spelt as on disk
    FileCheck state = FileCheck::Ok;
    QString reason; // what differs, who replaced it, or why it cannot be read; empty when ok or missing
    qint64 record = 0; // the id of the layer the check compared with
};

struct CheckedPackage
{
    Registry::PackageRecord package;
    QString root;           // the folder it was installed into
    bool storedCopyMissing = false;
    QVector<CheckedFile> files; // every file its install wrote, in the order of its entries
    QStringList kept;           // files repair kept the user's version of (keptCopiesOf())

    // No file changed, missing or unreadable.
    bool isIntact() const;
    int count(FileCheck state) const;
};

// How thoroughly to look.
enum class CheckDepth {
    // Size, modification time and inode against the records; the content is
    // hashed only where they differ. An edit that keeps size and time passes.
    Fast,
    // Every file hashed.
    Full
};

// Where the files are looked at.
enum class CheckThreads {
    One, // the caller's thread alone (a check in the background)
    All  // the caller waits while the thread pool reads them
};

// Compares every file the given packages' installs wrote with what they
// wrote (docs/registry.md), reading the registry and the files and changing
// nothing. Only Wrote and Unknown layers are checked: files an install left
// as it was, or only lists, were never its to keep. progress, called on the
// caller's thread, counts packages.
QVector<CheckedPackage> checkInstalled(const Registry::RegistryDatabase &db,
                                       const QVector<Registry::PackageRecord> &packages, CheckDepth depth,
                                       const ProgressFn &progress = {}, CheckThreads threads = CheckThreads::One);

// The same, handing each package's result to sink as soon as it is checked,
// in the order given, so that the files of many packages are never all held
// at once. progress counts packages. False when progress stopped it.
bool checkInstalledEach(const Registry::RegistryDatabase &db, const QVector<Registry::PackageRecord> &packages,
                        CheckDepth depth, const ProgressFn &progress, CheckThreads threads,
                        const std::function<void(CheckedPackage &&)> &sink);

// A fast check of every installed package (or of those of the file names
// in only, when given), for a worker thread: it opens a connection of its
// own to the registry at databasePath (and never makes one). The packages
// with a changed, missing or unreadable file, by file name, each with a
// line that says what; empty when stop was set meanwhile.
QHash<QString, QString> problemsOfInstalled(const QString &databasePath, const std::atomic_bool &stop,
                                            const QSet<QString> *only = nullptr);

// The file names of the installed packages whose check a change of the
// package fileName may alter: it, and those that share a file with it.
// Asked before a change and after it, the two together are those to check
// again: an uninstalled package shares nothing any more, an installed one
// nothing yet.
QSet<QString> packagesToCheckAfterChanging(const Registry::RegistryDatabase &db, const QString &fileName);

// SQLite's full integrity check of the registry at databasePath, on a
// thread and a connection of its own, so that it runs while the files are
// read.
QFuture<OperationResult> startIntegrityCheck(const QString &databasePath);

// The non-hidden files below the simulator folder root (a recorded folder)
// that no package holds a record of and that are not the simulator's own:
// relative paths with "/" separators, sorted. Nothing is changed. Fails,
// saying why, when nothing was ever installed into root, so that nothing
// tells the simulator's own files from others.
OperationResult unownedFiles(const Registry::RegistryDatabase &db, const QString &root, QStringList *files);

} // namespace QvPack

#endif
