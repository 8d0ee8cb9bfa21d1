#ifndef TRACKSCANNER_H
#define TRACKSCANNER_H

#include "progress.h"

#include <QString>
#include <QStringList>

namespace QvPack {

// What a track file names: the reference list (paths relative to the root,
// in the order found, the track first) and the text of its INFO chunk.
struct TrackScan
{
    bool readable = false;
    bool hasComment = false;
    QString comment;
    QStringList references;
};

TrackScan ScanQuarveloTrack(const QString &trackPath, const QString &rootPath,
                            const ProgressFn &progress = {});

} // namespace QvPack

#endif
