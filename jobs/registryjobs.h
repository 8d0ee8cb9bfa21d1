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
// the registry recorded as the simulator's own in oldRoot, that at least
// half of the files the packages wrote there hold the recorded bytes in
// newRoot (a sample of them, all when full), that neither folder lies in
// the other, and that oldRoot is not still there as the folder that was recorded.
OperationResult relocateFolder(const QString &oldRoot, const QString &newRoot, const JobContext &context,
                               bool full = false);

// What a rebuild recovered, and what it could not.
struct RebuildReport
{
    QString root;      // the simulator folder it took
    int packages = 0;
    QStringList notes; // what the user should hear of
    bool complete = false; // every stored package read, every copy in Backups/ matched to a record
};

// What a rebuild can learn without being told: the simulator folder and the
// author, from the registry kept aside as far as it can be read, else from
// the Settings.xml it was first imported from. Empty where neither tells.
struct RebuildHints
{
    QString root, author;
};
RebuildHints rebuildHints(const QString &resources);

// Builds a new registry after the old one could not be read and was kept
// aside: the records of root (else the folder the kept registry or
// Settings.xml names) come back from the stored packages, the files as they
// are and the copies in Backups/. progress counts the packages read.
OperationResult rebuildRegistry(const JobContext &context, const QString &root, RebuildReport *report,
                                const ProgressFn &progress = {});

#endif
