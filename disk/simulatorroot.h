#ifndef SIMULATORROOT_H
#define SIMULATORROOT_H

#include "diskarea.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

namespace QvPack {

// The simulator folder: the one place that knows where a package entry lives
// on disk and whether a path is inside the folder. Install, uninstall, the
// scanner, the details dialog and qvpack all ask here, so they can never
// disagree.
//
// "Inside" is judged where links lead: a link below the root that points
// elsewhere leads outside. On Linux the root is opened once and every path
// below it is resolved from that handle with openat2 and RESOLVE_BENEATH (and
// RESOLVE_NO_MAGICLINKS): the kernel refuses, in the same call that opens it,
// any path that leaves the root through "..", an absolute link or a link to
// outside, so nothing can change between the check and the use. Writes,
// renames and deletes then happen relative to the folder handle opened that
// way. Where openat2 is missing (older kernels, macOS) the same questions are
// answered on canonical paths, each folder's canonical form being computed
// once per SimulatorRoot and kept.
//
// A SimulatorRoot is cheap to copy; copies share the root handle and what was
// learned about its folders. It is not meant to be used by two threads at once.
class SimulatorRoot
{
public:
    explicit SimulatorRoot(const QString &root);

    // Absolute and clean, ending in "/"; empty when no root is set.
    QString path() const { return m_path; }
    // With every link resolved and no final "/"; empty when the folder does not exist.
    QString canonicalPath() const { return m_canonical; }
    bool exists() const { return !m_canonical.isEmpty(); }

    // Whether a canonical path lies strictly below the root.
    bool containsCanonical(const QString &canonicalPath) const;
    // The part of path below the root by name alone, links not looked at
    // ("objects/oak.3ds"; a relative path is taken from the current folder):
    // "" for the root itself, a null string when path is not below it.
    QString relativeOf(const QString &path) const;
    // Whether what exists of path (following links) stays inside the root.
    bool leadsInside(const QString &path) const;
    // The same for a path relative to the root ("/" separators, no ".."):
    // one call to the kernel where it resolves below a handle.
    bool relativeLeadsInside(const QString &relativePath) const;
    // The canonical form of an existing path below the root, its folders'
    // forms being kept; empty when it cannot be told.
    QString canonicalPathOf(const QString &path) const;

    // What opening a file below the root for reading found.
    struct ReadableFile
    {
        enum class Found {
            File,       // a regular file, open in handle when it was asked to stay open
            Missing,    // nothing there, or no regular file (folder, pipe, device, dangling link)
            Outside,    // the path leads outside the root; nothing was opened
            Unreadable, // a regular file inside that cannot be opened: error holds errno
        };
        Found found = Found::Missing;
        int handle = -1;       // the caller's to close
        qint64 size = 0;       // File and Unreadable
        QString canonicalPath; // File: where it was found, links resolved
        int error = 0;
    };
    // Opens the file relativePath below the root ("/" separators, clean, no
    // ".."). The open that checks the path is the one that reads it, so a link
    // swapped in on the way cannot lead the read outside. Pipes and devices
    // are never waited on. With keepOpen false only the facts are kept.
    ReadableFile openForReading(const QString &relativePath, bool keepOpen) const;

    // What stands at a path below the root (spelt as on disk, see
    // validatedEntryPath()), as a listing of its folder, read once, found it.
    enum class Found { Nothing, File, Folder };
    Found foundAt(const QString &relativePath) const;
    // The first folder on the way to a file below the root (relativePath)
    // where something else than a folder stands, or empty: nothing can be
    // written there.
    QString notAFolderOnTheWay(const QString &relativePath) const;

    // The names a folder below the root holds in more than one letter case
    // for the first part of relativePath where it does ("objects" and
    // "Objects" for "objects/trees/oak.3ds"), each below the root; empty when
    // every part is there at most once. The simulator could take any of them.
    QStringList spellingsOnTheWay(const QString &relativePath) const;

    // An entry's path below the root with "/" separators: its directory, with
    // or without a final separator, and its file name ("objects/trees/oak.3ds").
    static QString relativePathOf(const QByteArray &directory, const QByteArray &fileName);

    // Where an entry lives: the root followed by relativePathOf(). Empty, with
    // a reason, when the entry's path is unsafe or the folders that already
    // exist on the way lead outside the root.
    QString validatedEntryPath(const QByteArray &directory, const QByteArray &fileName, QString *error) const;

    // An open folder below the root, reached without leaving it. Its identity
    // (device and inode) tells whether a later look finds the same folder.
    using Folder = DiskArea::Folder;

    // Opens the folder relativePath below the root ("" for the root itself).
    // With created given, missing folders are made one by one and each is
    // appended to it (absolute paths). Opened folders are kept, so each is
    // opened and made once. Invalid, with a reason, when the folder leads
    // outside the root, is not a folder or cannot be made.
    Folder openFolder(const QString &relativePath, QStringList *created, QString *error) const;
    // Drops the kept folders: the next openFolder looks again.
    void forgetFolders() const;

    // Whether paths are resolved by the kernel below the root handle (see
    // above). Tests turn it off to check the portable way on Linux too.
    static bool resolvesBeneath();
    static void setResolveBeneathAllowed(bool allowed);

private:
    struct State;
    struct Listing;
    QString spelledAsOnDisk(const QString &relativePath) const;
    QString spelledPart(QString spelled, const QStringList &parts) const;
    QString blockedOnTheWay(const QString &relativePath) const;
    Listing &listingOf(const QString &folder) const;
    int resolve(const QString &relativePath, int flags, QString *canonical = nullptr) const;
    bool canonicalLeadsInside(const QString &relativePath) const;
    bool descriptorLeadsInside(int fd, QString *canonical = nullptr) const;
    QString cachedCanonical(const QString &folder) const;

    QString m_path;
    QString m_canonical;
    std::shared_ptr<State> m_state;
};

} // namespace QvPack

#endif
