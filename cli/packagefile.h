#ifndef PACKAGEFILE_H
#define PACKAGEFILE_H

#include "packagecreator.h"
#include "packagedescription.h"
#include "packageinstaller.h"

#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <memory>

class Invocation;

enum class InputKind { Track, Package };
// The file a command reads (TRACK or PACKAGE), and the command's options.
void declareInput(QCommandLineParser &parser, InputKind kind, const QList<QCommandLineOption> &options = {});
// False, after saying why, unless path names an existing file.
bool inputFileExists(Invocation &run, const QString &path, InputKind kind);

// Scans an existing track file with creator, as the assistant does. False,
// after saying why, when the track is missing or cannot be read.
bool scanTrack(Invocation &run, const QString &track, QvPack::PackageCreator &creator);

// Describes the package at path (relative to the current folder), read below
// the root of this run as closely as inspection asks. False after reporting
// why it is not a readable package.
bool readPackage(Invocation &run, const QString &path, QvPack::Inspection inspection,
                 QvPack::PackageDescription *description);

// Reports that path could not be read as a package, naming the file once.
// Returns the failure status.
int reportNotAPackage(Invocation &run, const QString &path, const QString &reason);

// For extract and install: opens the package at path below the root of this
// run as the installer does and chooses its entries without asking (see
// PackageInstaller::chooseUnattended). A package whose entry table is cut
// short is refused; other defects of the file itself are named on one warning
// line, and the work goes on. Null after reporting why nothing may be written.
std::unique_ptr<QvPack::PackageInstaller> openUnattended(Invocation &run, const QString &path,
                                                         QvPack::PackageInstaller::Purpose purpose,
                                                         const QStringList &only, bool keepExisting,
                                                         QvPack::UnattendedChoice *choice);

// The files extract or install wrote and the entries they kept, as text or in
// document (which may hold more) as "written" and "kept".
void printWrittenAndKept(Invocation &run, const QvPack::UnattendedChoice &choice, QJsonObject document = {});

#endif
