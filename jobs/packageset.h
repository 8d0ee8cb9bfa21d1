#ifndef PACKAGESET_H
#define PACKAGESET_H

#include "jobcontext.h"
#include "operationresult.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

namespace Registry {
class RegistryDatabase;
}

// A set: the installed packages of one machine as one file, to install the
// same packages, pinned by their content, on another.
//
// The set's document is JSON:
//
//     { "format": "quarvelo-track-packager-set", "version": 1,
//       "program": "1.4.0", "when": "2026-12-14T10:40:00Z",
//       "packages": [ { "fileName": "DemoLoop.qvpack", "title": "...", "author": "...",
//                       "size": 1234, "sha256": "<64 hex digits>",
//                       "entries": [ "objects\\station.3ds", ... ] } ] }
//
// entries are the package's entries (as stored) whose files its install
// wrote. A set with its packages is a tar archive: "set.json" first, then each
// package file as "packages/<file name>". The two forms are told apart by
// their first bytes. The archive is read entry by entry into memory or into a
// file the disk engine writes; it is never extracted to a path.
namespace QvPack {

inline const QString kSetFormat = QStringLiteral("quarvelo-track-packager-set");
constexpr int kSetVersion = 1;
// The most a set's document may hold, and the most one package in it may.
constexpr qint64 kMaxSetDocument = qint64(16) * 1024 * 1024;
constexpr qint64 kMaxSetPackage = qint64(4) * 1024 * 1024 * 1024;

struct SetPackage
{
    QString fileName;
    QString title;
    QString author;
    qint64 size = 0;
    QByteArray sha256; // 64 lower-case hex digits
    QStringList entries; // the entries installed, as stored
};

struct PackageSet
{
    QString program;
    QString when; // ISO 8601, UTC
    QVector<SetPackage> packages;
};

// Whether name can be a package's file name in a set: a plain name, no
// folder, no "." or "..", no control characters.
bool isPlainPackageName(const QString &name);

// The SHA-256 of the file at path as 64 hex digits; empty, with error
// naming the file, when it cannot be read.
QByteArray sha256OfFile(const QString &path, QString *error);

// The document as JSON bytes.
QByteArray setDocument(const PackageSet &set);
// Reads and checks a document: a failure naming the first thing wrong.
OperationResult readSetDocument(const QByteArray &bytes, PackageSet *set);

// The set of the installed packages (every one, or those named) as db
// records them, with each stored copy's size and SHA-256 in the resource
// folder. A named package that is not installed fails it.
OperationResult collectSet(const Registry::RegistryDatabase &db, const QString &resources,
                           const QStringList &names, PackageSet *set);

// Writes set to out, a file the user chose, as the document alone or, with
// packages, as an archive with the stored copies (which must still hold the
// bytes their pins name). All or nothing: an existing out stays as it was on
// failure.
OperationResult writeSetFile(const QString &out, const PackageSet &set, bool withPackages,
                             const QString &resources);

// A set file as read for an import: its document and, for an archive, the
// packages it carries with the SHA-256 of each.
class SetFile
{
public:
    // Reads and checks the whole file. A failure names the file and why:
    // not a set, a damaged document, an entry that is not a plain package,
    // a size beyond the limits.
    OperationResult open(const QString &path);

    const PackageSet &set() const { return m_set; }
    bool isArchive() const { return m_archive; }
    // The SHA-256 of the carried package of this file name, or empty.
    QByteArray carriedHash(const QString &fileName) const { return m_carried.value(fileName); }
    // Writes the carried package fileName to the open descriptor out (named
    // outName in messages), computing its SHA-256 into *sha256.
    OperationResult copyCarried(const QString &fileName, int out, const QString &outName, QByteArray *sha256) const;

private:
    // Reads the archive at m_path entry by entry, checking each.
    OperationResult openArchive();

    QString m_path;
    bool m_archive = false;
    PackageSet m_set;
    QHash<QString, QByteArray> m_carried;
};

} // namespace QvPack

#endif
