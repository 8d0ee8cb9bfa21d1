#ifndef LAYERSTACK_H
#define LAYERSTACK_H

#include "records.h"

#include <QString>
#include <QStringList>

// The rules of a file's stack (docs/registry.md, "Rules"), as functions from
// values to values: what installing or uninstalling does to one file and to
// its records. They touch nothing; the caller reads the stack and the file
// under the registry lock, acts on what they return and stores the new stack.
namespace Registry {

// What became of a file when a package's record left its stack.
enum class Outcome {
    Unchanged,   // the record was a need, or a layer below another: the file stays as it is
    Deleted,     // nothing was there before: the file goes
    Restored,    // the content from before comes back from its copy
    KeptChanged, // the file no longer holds what the package wrote: it is the user's
    HandedOver,  // another installed package needs the file: it stays and is that package's now
    Below        // the layer below wrote the same bytes: the file stays as it is
};

// One record left the stack.
struct Removal
{
    Stack stack;            // the stack after
    Outcome outcome = Outcome::Unchanged;
    FileState file;         // what the file holds after
    QString restoreFrom;    // the copy put back (Restored)
    qint64 handedTo = 0;    // the package that took the layer (HandedOver)
    QStringList unusedCopies; // copies in Backups/ no record needs any more
};

// Removes package's record from the stack of a file that holds file now.
// A stack without a record of package comes back as it was (Unchanged).
Removal removeRecord(const Stack &stack, qint64 package, const FileState &file);

// What to do with a file when a package's entry for it is installed.
struct Addition
{
    Stack stack;            // the stack after; the new record has id 0
    bool write = false;     // write the entry's bytes over the file
    bool keepCopy = false;  // copy what the file holds to Backups/ first, and name the copy in the new record's backup
};

// Installs an entry of package at position. writes: the install would write
// bytes with hash (the entry is ticked, carried and sound); otherwise the
// package only lists the file.
Addition addRecord(const Stack &stack, qint64 package, qint64 position, bool writes, const QByteArray &hash,
                   qint64 size, const FileState &file);

// What an upgrade does to one file that the earlier version oldPackage and
// the new version newPackage both have records for, or either alone has.
struct Replacement
{
    Stack stack;
    bool write = false;       // write the new entry's bytes over the file
    bool keepCopy = false;    // copy the file's content to Backups/ first (named in the new record's backup)
    // When the new layer took the place of one below another package's: that
    // package's copy of what was below (the record at this index of stack)
    // must now hold the new entry's bytes.
    int rewriteCopyOf = -1;
    // The new record's backup must hold the earlier version's bytes (its
    // beforeHash): its layer sat on the same bytes below, and the new bytes
    // differ. The file holds them when the user left it; else the earlier
    // version's stored package does.
    bool copyEarlier = false;
    // The user had changed the earlier version's file: its layer is the
    // user's now (the file is kept, or kept as the new record's copy).
    bool earlierChanged = false;
    Removal removal;          // when the new version does not write the file: the old record's removal
    bool removed = false;     // removal applies
};

// Replaces the record of oldPackage by one of newPackage in place where both
// write the file. Where the new version only lists a file the earlier one
// wrote, the layer stays as the new version's, unless it is on top and the
// user changed the file: then it is the user's and the new version needs the
// file. Otherwise the old record goes as removeRecord() takes it and the new
// one comes as addRecord() brings it. newPosition is used for a record that
// does not take an old one's place.
Replacement replaceRecord(const Stack &stack, qint64 oldPackage, qint64 newPackage, qint64 newPosition,
                          bool newHasRecord, bool writes, const QByteArray &hash, qint64 size,
                          const FileState &file);

// Several packages leaving one file's stack, newest first, as separate
// uninstalls one after another would, folded into one action on the file.
struct BatchRemoval
{
    Stack stack;
    enum class Action { None, Delete, Restore } action = Action::None;
    QString restoreFrom;      // the copy that ends up in place (Restore)
    QStringList unusedCopies; // every other copy no record needs any more
    QVector<Removal> steps;   // one per package, in the order applied
};

BatchRemoval removeRecords(const Stack &stack, const QVector<qint64> &packages, const FileState &file);

} // namespace Registry

#endif
