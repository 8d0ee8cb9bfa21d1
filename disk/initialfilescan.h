#ifndef INITIALFILESCAN_H
#define INITIALFILESCAN_H

#include "filekey.h"
#include "progress.h"

#include <QMap>
#include <QString>

// Adds the key of every regular file below directory to keys. Keys are
// relative to root when directory lies below it. Hidden entries are left out;
// links are followed, but no folder is entered twice, so link cycles end.
// progress gets (files found, 0) now and then; returns false when it asked to
// stop, and keys are then incomplete.
bool scanInitialFiles(const QString &root, const QString &directory,
                      QMap<QString, bool> &keys, const ProgressFn &progress = {});

// The simulator's own files below root, as a walk on a worker hands them over.
struct InitialFiles
{
    QMap<QString, bool> keys;
    bool complete = false; // false when progress asked to stop
};
InitialFiles scanInitialFilesOf(const QString &root, const ProgressFn &progress);

#endif
