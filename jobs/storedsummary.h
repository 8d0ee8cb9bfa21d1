#ifndef STOREDSUMMARY_H
#define STOREDSUMMARY_H

#include <QString>
#include <QStringList>

namespace QvPack {

// What a package file says of itself that the registry does not record for
// a created package: its author, how many files it lists, and their file
// keys (so that a search finds it by a file it holds). Only the entry table
// is read.
struct StoredSummary
{
    bool read = false; // false: the file is missing or not a package
    QString author;
    int files = 0;
    QStringList keys;  // fileKey() of every entry, in table order
};

StoredSummary summaryOfStoredPackage(const QString &packagePath);

} // namespace QvPack

#endif
