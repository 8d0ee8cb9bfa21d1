#ifndef REGISTRYJOBS_H
#define REGISTRYJOBS_H

#include "jobcontext.h"
#include "operationresult.h"
#include "progress.h"

#include <QString>
#include <QStringList>

// The jobs that change the registry alone, never a file of a simulator folder.

// Follows a simulator folder that was moved, or whose identity changed (a
// file system whose device numbers change at each boot): the records of
// oldRoot name newRoot from now on, with its device and inode, and the
// preference follows when it named oldRoot. Under the lock it checks again
// that newRoot is a folder no record names yet, that it holds every file
// the registry recorded as the simulator's own in oldRoot, and that oldRoot
// is not still there as the folder that was recorded.
OperationResult relocateFolder(const QString &oldRoot, const QString &newRoot, const JobContext &context);

// Builds a new registry from the stored packages, the backups and the
// Settings.xml it was first imported from, after the registry could not be
// read and was kept aside; notes gets what the user should hear of.
// progress counts the packages read.
OperationResult rebuildRegistry(const JobContext &context, QStringList *notes, const ProgressFn &progress = {});

#endif
