#ifndef PACKAGECOMMANDS_H
#define PACKAGECOMMANDS_H

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;
struct Package;

// What the main window's Package menu does to a package without a dialog
// of its own. Each tells the user what went wrong, parented to parent.
namespace PackageCommands {

// Starts the simulator on the package's track, from its stored copy.
void ride(QWidget *parent, const Package &package);
// Asks where, and copies the stored package there; the place saved to, or
// an empty string when it was cancelled or failed.
QString saveAs(QWidget *parent, const Package &package);
// Opens the folder holding the stored copy in the desktop's file manager.
void showInFileManager(QWidget *parent, const Package &package);
// Reads every file the installed packages of these file names wrote (a
// full check, on a worker under a progress window), tells one line per
// package, then calls done.
void check(QWidget *parent, const QStringList &fileNames, const std::function<void()> &done);

} // namespace PackageCommands

#endif
