#ifndef REPLACINGFILE_H
#define REPLACINGFILE_H

#include "operationresult.h"

#include <QString>

// A file written to take the place of target only once it is complete. While
// it is written it has no name (O_TMPFILE): a kill, a power cut or a failure
// leaves nothing beside the target, and an existing target stays as it was.
// commit() gives it the target's name when there is no target yet, or else a
// hidden name beside the target that it renames over the target at once. On a file system that cannot make unnamed files it is
// written under that hidden name from the start, and removed on failure.
//
//     ReplacingFile out(target);
//     if (!out.open()) ... out.errorString() says why
//     ... FileCopy::writeOpen(out.handle(), target, ...) ...
//     if (!out.commit()) ... out.errorString() says why
class ReplacingFile
{
public:
    explicit ReplacingFile(const QString &target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    bool open();
    int handle() const { return m_fd; }
    // Syncs the contents and puts them in the target's place, with the
    // permissions of the file they replace (or the usual ones of a new file).
    bool commit();
    // The system's reason for the last failure.
    QString errorString() const { return systemReason(m_error); }
    // Drops what was written; the target stays as it was.
    void cancel();

private:
    bool closed();
    void removeLeftovers();

    QString m_target;
    QString m_named; // the hidden name, when the file has one
    int m_fd = -1;
    int m_error = 0;
};

// A scratch file in folder that no one else can see and that goes with its
// last descriptor, a kill included; -1, with error naming the folder and the
// system's reason, when it cannot be made.
int openScratchFile(const QString &folder, QString *error);

#endif
