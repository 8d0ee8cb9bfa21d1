#ifndef PACKAGEDESCRIPTION_H
#define PACKAGEDESCRIPTION_H

#include "archive.h"
#include "operationresult.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

// What a package file holds and what reading it found, for whoever shows it:
// `qvpack list` and `qvpack verify`, the installer's title and warning strip,
// the details dialog's title. The archive is read here, once, so that every
// face words an entry's state and the package's defects the same way.
namespace QvPack {

// One entry of the package's table, and what opening found out about it.
struct EntryDescription
{
    QString directory;     // as stored: "\" separators, trailing "\" ("" for the root itself)
    QString fileName;
    QString name;          // directory + fileName exactly as stored ("objects\trees\oak.3ds")
    int offset = 0;
    int size = 0;
    int compressedSize = 0;
    EntryState state = EntryState::Sound;
    QString problem;       // why the state is not Sound, in the user's words; empty when Sound

    // A fault of the package: the entry is damaged or its path is unsafe. An
    // entry the package lists without carrying (a file missing when it was
    // made) is none.
    bool isFault() const { return state == EntryState::Damaged || state == EntryState::Unsafe; }
};

struct PackageDescription
{
    QString title;
    QString author;
    QString comment;
    QString trackFile;
    QVector<int> infoBytes;            // the four info bytes, in order
    QVector<EntryDescription> entries; // in table order
    // Defects of the file itself, apart from its entries (trailer, info chunk,
    // entry table), one sentence each.
    QStringList defects;
    // The files it names twice with other contents, one sentence each that
    // names both entries (see Archive::filesNamedTwice()).
    QStringList namedTwice;

    // Whether the package is sound: it fails when the file has a defect, names
    // a file twice with other contents, or an entry is a fault. The problems
    // give the defects and the files named twice first, without a subject,
    // then each faulty entry by its name.
    OperationResult soundness() const;
};

// How closely a package is read. Table reads the info chunk and the entry
// table only: an entry's data is checked against the file's size, not
// inflated. Contents also inflates every stored entry and checks what it gives.
enum class Inspection { Table, Contents };

// The archive on the package at packagePath, opened below rootPath.
std::unique_ptr<Archive> openPackageArchive(const QString &packagePath, const QString &rootPath, Inspection inspection);

// What an opened archive holds.
PackageDescription describe(const Archive &archive);
// The same without the entries, for a caller that lists them its own way.
PackageDescription describeFile(const Archive &archive);

// Opens the package at packagePath below rootPath, reads it as closely as
// inspection asks and describes it. Fails, with packagePath as the subject
// and the reason, when the file is not a package; a package with defects or
// faulty entries is described all the same (see soundness()).
OperationResult describePackage(const QString &packagePath, const QString &rootPath, Inspection inspection,
                                PackageDescription *description);

} // namespace QvPack

#endif
