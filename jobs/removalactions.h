#ifndef REMOVALACTIONS_H
#define REMOVALACTIONS_H

#include "operationresult.h"
#include "progress.h"

#include <QString>
#include <QStringList>
#include <QVector>

class ChangeJournal;
namespace QvPack { class SimulatorRoot; }

// What an uninstall (or an upgrade, for files only the earlier version had)
// does to one file below the simulator root: delete it, or put back the copy
// of what was there before from Backups/.
struct RemovalAction
{
    QString text;        // the file as the user knows it
    QString path;        // absolute, below the root
    QString restoreFrom; // absolute path of the copy in Backups/, for a restore
    qint64 bytes = 0;    // what it counts for in the progress
};

// Declares the actions' files in the journal before it is written: each is
// set aside (".NAME.qvdel-<id>") while the change runs.
void declareRemovals(ChangeJournal *journal, const QVector<RemovalAction> &actions);

// Carries the actions out through the journal's folder handles: a deleted
// file is set aside, a restored one is copied from its backup beside itself
// and renamed into place. Stops at the first failure (the caller undoes the
// journal) or when progress asks to. restored receives the texts of the
// files put back.
OperationResult performRemovals(const ChangeJournal &journal, const QVector<RemovalAction> &actions,
                                QStringList *restored, const ProgressFn &progress = {});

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
