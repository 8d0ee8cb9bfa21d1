#ifndef TRACKSCANNER_H
#define TRACKSCANNER_H

#include "progress.h"
#include "referencepath.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

namespace QvPack {

// What a track file names: the reference list (paths relative to the root,
// in the order found, the track first) and the text of its INFO chunk.
struct TrackScan
{
    bool readable = false;
    QString unreadableReason; // why not, in the user's words ("It does not exist")
    bool cancelled = false; // progress asked to stop; references is incomplete
    bool hasComment = false;
    QString comment;
    QStringList references;
    // What was found of each file the scan opened to search, by the path it
    // checked (the root followed by the reference, "/" separators; the track
    // by its path as given), so that nobody needs to look at it again.
    QHash<QString, CheckedReference> checked;
};

// A reference as the scan meets it, handed on at once (see scanTrack()).
struct FoundReference
{
    QString reference;
    // The path the scan checked for this reference when it opened the file
    // to search it (see TrackScan::checked), and then the bytes it read, when
    // it read them whole rather than mapping them (empty otherwise).
    QString checkedPath;
    QByteArray bytes;
    // How far the scan has come through the track: bytes of its size.
    qint64 trackDone = 0;
    qint64 trackSize = 0;
};
// Receives each reference as it is found, with the scan so far (whose
// references end with this one); returning false stops the scan (cancelled).
using ReferenceFn = std::function<bool(const FoundReference &found, TrackScan &scan)>;

// A track named below the root is read only where its path leads inside the
// root: it is opened beneath the root's handle, so that no link swapped in on
// its way can lead the read outside. A track named elsewhere is read where
// it is (its entry then is missing or refused).
// Object and environment files are searched only when they lie inside the
// root (see referencepath.h); their own references are listed all the same.
// progress gets (bytes searched, bytes of the files known so far).
TrackScan scanTrack(const QString &trackPath, const QString &rootPath,
                            const ProgressFn &progress = {});
// The same below a root already opened (rootPath is its path as the
// references are formed from it).
// found, when given, hears each reference before the scan goes on.
TrackScan scanTrack(const QString &trackPath, const SimulatorRoot &root, const QString &rootPath,
                            const ProgressFn &progress = {}, const ReferenceFn &found = {});

} // namespace QvPack

#endif
