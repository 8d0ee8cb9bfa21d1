/*
 * Reads only the entry table of a package and fills a StoredSummary with its author, entry count
 * and the file key of each entry in table order; if the package cannot be described, read stays
 * false and the rest stays empty.
 */
#include "storedsummary.h"

#include "filekey.h"
#include "packagedescription.h"

namespace QvPack {

StoredSummary summaryOfStoredPackage(const QString &packagePath)
{
    StoredSummary summary;
    PackageDescription description;
    if (!describePackage(packagePath, QString(), Inspection::Table, &description).ok)
        return summary;
    summary.read = true;
    summary.author = description.author;
    summary.files = int(description.entries.size());
    summary.keys.reserve(description.entries.size());
    for (const EntryDescription &entry : std::as_const(description.entries))
        summary.keys << fileKey(entry.directory, entry.fileName);
    return summary;
}

} // namespace QvPack
