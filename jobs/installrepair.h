#ifndef INSTALLREPAIR_H
#define INSTALLREPAIR_H

#include "jobcontext.h"
#include "operationresult.h"
#include "progress.h"

#include <QString>
#include <QStringList>

class RegistryView;

namespace QvPack {

// What to do with a file the user changed before repair writes the
// package's bytes over it.
enum class ChangedFiles {
    Keep,   // keep its content as a copy that restoreKept() puts back
    Discard // write over it
};

struct RepairReport
{
    QStringList rewritten; // entries written again, as the package stores them
    QStringList kept;      // the copies of changed files, absolute paths below keptFolderOf()
    QStringList restored;  // files put back from their kept copies, absolute paths
};

// Writes again, from the stored copy in Packages/, every file the install of
// the installed package fileName wrote that is missing or changed now, as
// one journalled change (docs/registry.md): all of it, or on failure or a
// kill nothing. A file a later layer replaced is that layer's and is left.
// Each file is written only with content that hashes to what its record
// says: from the stored copy, or, for a file the package was handed when the
// package that wrote it was uninstalled, from the stored copy of another
// package with a record of the file that carries those bytes. A stored copy
// that is missing, damaged or changed since the install refuses the repair,
// changing nothing; a file whose bytes no stored copy holds while the
// package's own copy is as installed (the copy of the package that wrote
// them went with its uninstall) is left, a problem of a result that is ok,
// and the others are repaired. A changed file's content
// is first kept below keptFolderOf(fileName), unless changed is Discard.
// Unreadable files are left, each a problem of a result that is ok.
OperationResult repairInstalled(const JobContext &context, const QString &fileName, ChangedFiles changed,
                                RepairReport *report, const ProgressFn &progress = {});

// Puts the copies repair kept of fileName's changed files back in place, as
// one journalled change, and deletes the copies. The files are then changed
// again, as the user left them. Each goes over its file whatever the letter
// case of its name now; a file that no longer holds what the package's
// record says is kept in its turn first (in report->kept).
OperationResult restoreKept(const JobContext &context, const QString &fileName, RepairReport *report);

// <resource folder>/Backups/Kept/<fileName>: the copies repair kept, each at
// its path below the simulator folder.
QString keptFolderOf(const QString &fileName);
// The copies kept of fileName's files: their paths below the simulator folder, sorted.
QStringList keptCopiesOf(const QString &fileName);

} // namespace QvPack

#endif
