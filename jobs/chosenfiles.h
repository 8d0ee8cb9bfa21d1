#ifndef CHOSENFILES_H
#define CHOSENFILES_H

#include "operationresult.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Files the user hands to the program: chosen in a file dialog, named on the
// command line, passed on by a second start or dropped on the main window.
// Whatever the way in, they are judged here, so every face says the same.
namespace QvPack {

// Why the file at path cannot be opened, naming it; empty when it is a
// readable file.
QString unopenableFileReason(const QString &path);

// Why a track at trackPath cannot be packaged from the simulator folder root:
// it lies outside it (links resolved). Empty when it lies inside, and also when
// the track or the root does not exist (reading the track reports that).
QString trackOutsideRootReason(const QString &trackPath, const QString &root);

// Entries named on the command line (as stored) that are not among known:
// a failure naming each, for reason.
OperationResult unknownEntries(const QStringList &named, const QStringList &known, const QString &reason);

// Whether a and b name the same file (links and ".." resolved when it exists).
bool isSameFile(const QString &a, const QString &b);

// A save destination the user typed without an extension gets ".qvpack";
// one with any extension is kept as typed.
QString withPackageSuffix(const QString &path);

// What became of one dropped file.
struct DroppedFile
{
    enum class Kind { Package, Track, Refused };
    QString path;
    Kind kind = Kind::Refused;
    QString reason; // why it was refused
};

// Sorts dropped files: packages (".qvpack") to install, tracks (".qvtrack")
// inside root to package, and everything else refused with its reason. The
// order of paths is kept.
QVector<DroppedFile> sortDroppedFiles(const QStringList &paths, const QString &root);

} // namespace QvPack

#endif
