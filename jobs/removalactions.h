#ifndef REMOVALACTIONS_H
#define REMOVALACTIONS_H

#include "operationresult.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace QvPack { class SimulatorRoot; }

// What an upgrade does to one file only the earlier version had: delete it,
// or put back the copy of what was there before from Backups/.
struct RemovalAction
{
    QString text;        // the file as the user knows it
    QString path;        // below the root
    QString restoreFrom; // the copy below Backups/, for a restore
    qint64 bytes = 0;    // of what stands there now; -1 when nothing does
};

// One component of a path as the folder actually names it, letter case
// aside; empty when nothing or more than one entry matches.
QString nameInFolder(const QString &folder, const QString &name);

// The path of the folder with key folderKey below root, its letter case
// matched against the folders' real names; empty when it is not there.
QString folderPathOf(const QvPack::SimulatorRoot &root, const QString &folderKey);

// Whether a folder an install made (folderKey: its key below the root, as the
// registry records it), which the change removed once it was empty, is gone.
// One that holds only hidden entries looks empty to the user but stays:
// false, with problem saying so. Folders that are links or hold anything
// visible stay unsaid.
bool emptiedFolderGone(const QvPack::SimulatorRoot &root, const QString &folderKey, Problem *problem);

#endif
