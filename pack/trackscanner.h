#ifndef TRACKSCANNER_H
#define TRACKSCANNER_H

#include "progress.h"
#include "referencepath.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace QvPack {

// What a track file names: the reference list (paths relative to the root,
// in the order found, the track first) and the text of its INFO chunk.
struct TrackScan
{
    bool readable = false;
    bool cancelled = false; // progress asked to stop; references is incomplete
    bool hasComment = false;
    QString comment;
    QStringList references;
    // What was found of each file the scan opened to search, by the path it
    // checked (the root followed by the reference, "/" separators), so that
    // nobody needs to look at it again.
    QHash<QString, CheckedReference> checked;
};

// Object and environment files are searched only when they lie inside the
// root (see referencepath.h); their own references are listed all the same.
// progress gets (bytes searched, bytes of the files known so far).
TrackScan ScanQuarveloTrack(const QString &trackPath, const QString &rootPath,
                            const ProgressFn &progress = {});
// The same below a root already opened (rootPath is its path as the
// references are formed from it).
TrackScan ScanQuarveloTrack(const QString &trackPath, const SimulatorRoot &root, const QString &rootPath,
                            const ProgressFn &progress = {});

} // namespace QvPack

#endif
