#ifndef FILECOPY_H
#define FILECOPY_H

#include "operationresult.h"

#include <QByteArray>
#include <QString>

namespace FileCopy {

// Copies source to destination, replacing a file already there. The copy has
// no name until it is complete and renamed over the destination, so a failed
// or killed copy leaves an existing destination untouched and nothing beside
// it; the result says why.
OperationResult copyReplacing(const QString &source, const QString &destination);

// Writes count bytes to the open file out (a file descriptor, at its
// position); a failure names outName and the system's reason. QFile's own
// writes may lose that reason on a full disk and say "Unknown error".
OperationResult writeOpen(int out, const QString &outName, const char *bytes, qint64 count);

// Copies what is left to read of the open file in to the open file out (file
// descriptors); a failure names inName or outName and the system's reason.
OperationResult copyOpen(int in, const QString &inName, int out, const QString &outName);

// Writes a new file at path (never one that is there) holding bytes, making
// its folders; a failure names the file and the system's reason.
// mode is the permissions asked for (the user's mask still applies).
OperationResult writeNewFile(const QString &path, const QByteArray &bytes, int mode = 0666);

// Makes folder and the folders above it that are missing; a failure names the
// folder that could not be made and the system's reason.
OperationResult makeFolders(const QString &folder);

} // namespace FileCopy

#endif
