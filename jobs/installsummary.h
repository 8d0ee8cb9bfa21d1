#ifndef INSTALLSUMMARY_H
#define INSTALLSUMMARY_H

#include <QString>
#include <QStringList>
#include <QVector>

namespace QvPack {

class PackageInstaller;

// What an install with these ticks writes and leaves out, for the words shown
// before and after it: nothing is said to be installed that was not.
struct InstallSummary
{
    // Before the install: the ticked entries. After it, what it did: the
    // files written (over another file or not), those of them written over
    // another file whose bytes are kept in Backups/, and the files that held
    // the entry's bytes already and were left as they were.
    int written = 0;
    int replaced = 0;
    int unchanged = 0;
    int keptExisting = 0;     // unticked entries whose file is there already and stays as it is
    int leftOut = 0;          // sound entries the user left unticked, with no file there
    QStringList skipped;      // "entry: why" for each entry the package cannot give (damaged, unsafe, not carried)
    // The package's track is in the simulator folder once the install is
    // done: written by it, or there already and kept. Only then can it be ridden.
    bool trackInPlace = false;
    // Why the track cannot be ridden when trackInPlace is false.
    QString trackProblem;
    // After an upgrade, what became of the earlier version's files, one line
    // each in the words of an uninstall: "deleted  FILE", "restored FILE",
    // "kept     FILE  (why)".
    QStringList earlierFiles;

    bool writesNothing() const { return written == 0; }
};

// ticks holds one tick per row of the installer (untickable rows are never
// written, whatever their tick). Once the installer's install() succeeded, the
// counts are what it did to each file (PackageInstaller::installedFiles()).
InstallSummary summarizeInstall(PackageInstaller &installer, const QVector<bool> &ticks);

} // namespace QvPack

#endif
