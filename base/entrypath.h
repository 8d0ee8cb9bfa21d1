#ifndef ENTRYPATH_H
#define ENTRYPATH_H

#include <QByteArray>
#include <QString>

namespace QvPack {

// Lower-cases the six category folder names ("Objects" -> "objects", ...)
// wherever they appear in the directory, as packages have always stored them.
QByteArray normaliseCategories(QByteArray directory);

// Why an entry's path must never be used on disk, or an empty string when it is
// safe. The policy, decided here once: refuse a directory or file name that is
// absolute ("\" or "/" first, or a drive letter), holds a "." or ".." component,
// an empty component inside the directory, a NUL or a control character, and a
// file name that holds a separator. Both "\" and "/" count as separators.
QString unsafeEntryPathReason(const QByteArray &directory, const QByteArray &fileName);

} // namespace QvPack

#endif
