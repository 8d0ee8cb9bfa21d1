#ifndef DISKAREA_H
#define DISKAREA_H

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

struct stat;

// A folder that a change may touch (the simulator folder, or the resource
// folder that holds Backups/ and Packages/), opened once by its path and
// known from then on by its handle, its device and its inode. Every folder
// below it is reached from that handle without leaving it, and every change
// of a file acts relative to its own folder's handle, the last component
// never followed: a folder swapped for a link on the way cannot lead a
// change elsewhere, and no path string is acted on after a check.
//
// Below the simulator folder the user may keep links that stay inside it;
// they are followed while they do: resolved by the kernel beneath the handle
// (openat2 with RESOLVE_BENEATH), or, where it cannot, walked one name at a
// time beneath it (beneath.h). Below our own folders no link is followed.
class DiskArea
{
public:
    enum class Links {
        StayInside, // followed while they stay inside the area (the simulator folder)
        Refused,    // never followed (our own folders)
    };

    // An open folder below the area.
    class Folder
    {
    public:
        bool isValid() const { return m_handle != nullptr; }
        int handle() const;
        QString relativePath() const { return m_relative; }
        quint64 device() const { return m_device; }
        quint64 inode() const { return m_inode; }
        bool isSameAs(const Folder &other) const
        {
            return isValid() && other.isValid() && m_device == other.m_device && m_inode == other.m_inode;
        }

        // Each acts relative to this folder on one plain name (no "/"), never
        // following a link there, and answers 0 or the errno of the failure.
        int status(const QString &name, struct stat *status) const; // ENOENT when nothing is there
        int rename(const QString &from, const QString &to) const;
        int renameTo(const QString &from, const Folder &folder, const QString &to) const;
        int removeFile(const QString &name) const;   // anything but a folder
        int removeFolder(const QString &name) const; // an empty folder
        int removeTree(const QString &name) const;   // a folder and all below it; links deleted, never followed
        int removeAny(const QString &name) const;    // removeFile or removeTree, as it stands
        // A new file (never one that is there); *fd is the caller's to close.
        int createFile(const QString &name, int *fd, int mode = 0666) const;
        // Renames from to to in folder only when nothing stands at to (EEXIST then).
        int renameNoReplace(const QString &from, const Folder &folder, const QString &to) const;
        // A second name, to in folder, for the file from.
        int link(const QString &from, const Folder &folder, const QString &to) const;
        // A file without a name in this folder (EOPNOTSUPP where none can be
        // made), and the name it gets once it is complete.
        int createUnnamed(int *fd, int mode = 0666) const;
        int linkUnnamed(int fd, const QString &name) const;
        // A regular file for reading; *fd is the caller's to close.
        int openFile(const QString &name, int *fd) const;
        // Names of the entries, "." and ".." aside.
        QStringList names() const;
        bool sync() const;

        // Takes over the open folder handle fd (closed in every case), found
        // at relative below its area. Invalid when fd is not an open folder.
        static Folder adopt(int fd, const QString &relative);

    private:
        friend class DiskArea;
        struct Handle;
        std::shared_ptr<Handle> m_handle;
        QString m_relative;
        quint64 m_device = 0;
        quint64 m_inode = 0;
    };

    DiskArea() = default;
    // Opens the folder path; links on the way to it are followed. With
    // device and inode given (not 0), it must be that folder. Invalid, with
    // error, when it cannot be opened or is another folder.
    static DiskArea open(const QString &path, Links links, QString *error, quint64 device = 0, quint64 inode = 0);

    bool isValid() const { return m_state != nullptr; }
    QString path() const { return m_path; }
    quint64 device() const;
    quint64 inode() const;

    // The folder relative ("/" separators, plain names; "" for the area
    // itself). With made given, missing folders are made one by one and each
    // is appended to it (relative paths). Opened folders are kept, so each
    // is opened once, and a folder opened again must be the one first seen
    // at its path (ESTALE otherwise). Invalid, with error naming it, when it
    // leads outside, is not a folder or cannot be opened or made.
    // errorNumber, when given, receives the errno of a failure (ENOENT: the
    // folder is not there; EINVAL: the path is not plain).
    Folder folder(const QString &relative, QStringList *made, QString *error, int *errorNumber = nullptr) const;
    // The folder relative looked up again from the area's handle, leaving
    // the kept ones as they are: invalid (ESTALE) when it is not the folder
    // first seen at that path any more, moved away or swapped for a link.
    Folder lookAgain(const QString &relative, QString *error, int *errorNumber = nullptr) const;
    // The same for the folder a file lies in; *name receives the file's name.
    Folder folderOf(const QString &relativeFile, QString *name, QStringList *made, QString *error,
                    int *errorNumber = nullptr) const;
    // Whether relative, a link at its end followed, stays inside the area,
    // resolved beneath the area's handle. False for a link that leads nowhere.
    bool leadsInside(const QString &relative) const;
    // Drops the kept folders: the next folder() looks again.
    void forgetFolders() const;

    // Whether relative is a path of plain names: not empty, not absolute, no
    // empty, "." or ".." component.
    static bool isPlainRelative(const QString &relative);

    // Whether folders are resolved by the kernel beneath the area's handle.
    // Tests turn it off to check the portable way on Linux too.
    static bool resolvesBeneath();
    static void setResolveBeneathAllowed(bool allowed);
    // openat2 from dirfd with the resolve flags given, where the kernel has
    // it; -1 with errno ENOSYS where it does not.
    static int openBeneath(int dirfd, const char *path, int flags, quint64 resolveFlags);

private:
    struct State;
    int openFolderHandle(int parent, const QString &relative, const QByteArray &name) const;

    QString m_path;
    std::shared_ptr<State> m_state;
};

// The text of errno's value, as the system says it ("No space left on device").
QString systemErrorText(int error);

// Writes all of data to fd: 0, or the errno of the failure.
int writeFully(int fd, const char *data, qint64 size);
// Copies the open file from into the open file to, with its permissions, and
// syncs it; copied (when given) hears of each piece and may stop the copy
// (ECANCELED). 0, or the errno of the failure.
int copyFileContents(int from, int to, const std::function<bool(qint64)> &copied = {});

#endif
