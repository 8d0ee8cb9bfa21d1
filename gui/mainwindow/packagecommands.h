#ifndef PACKAGECOMMANDS_H
#define PACKAGECOMMANDS_H

#include "checksummary.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

class QWidget;
struct Package;

// What the main window's Package menu does to a package without a dialog
// of its own. Each tells the user what went wrong, parented to parent.
namespace PackageCommands {

// Starts the simulator of the folder the package went into on its track,
// from its stored copy; refuses, saying why, when that folder is not there.
// currentFolder: the simulator folder chosen now, for a package created here.
void ride(QWidget *parent, const Package &package, const QString &currentFolder);
// The folder an installed package went into when it is not there any more
// (or not a folder), natively spelt; empty when it is, and for created packages.
QString goneFolderOf(const Package &package);
// Asks where, and copies the stored package there; the place saved to, or
// an empty string when it was cancelled or failed.
QString saveAs(QWidget *parent, const Package &package);
// Opens the folder holding the stored copy in the desktop's file manager.
void showInFileManager(QWidget *parent, const Package &package);
// Reads every file the installed packages of these file names wrote (a
// full check, on a worker under a progress window), each in the folder it
// went into, then hands what it found to done.
void check(QWidget *parent, const QStringList &fileNames,
           const std::function<void(const QVector<CheckSummary::Line> &)> &done);

} // namespace PackageCommands

#endif
