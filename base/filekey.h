#ifndef FILEKEY_H
#define FILEKEY_H

#include <QString>

// The ownership map's key of a file: its path relative to the simulator root
// with "\" as the only separator, no empty or "." components, in lower case.
// Every part of the program makes keys here, so one file has one key however
// its path was written ("Objects/Trees//Oak.3DS", "objects\trees\oak.3ds").
QString fileKey(const QString &relativePath);

// The key of a package entry: its directory (with or without a final
// separator) and its file name.
QString fileKey(const QString &directory, const QString &fileName);

// The owner key of the simulator's own files.
QString initialOwner();

#endif
