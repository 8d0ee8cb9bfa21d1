#ifndef LAUNCH_H
#define LAUNCH_H

#include "operationresult.h"

#include <QString>

namespace QvPack {
class Archive;
}

namespace Common {

// The simulator program of the simulator folder root: "QuarveloSimulator.app" in it.
QString simulatorPath(const QString &root);

// The absolute path of the package's track below the simulator root: the first
// entry whose file name equals the TrackFile attribute. Empty, with a reason,
// when the package has no such entry or its path is unsafe.
QString packageTrackPath(QvPack::Archive *archive, QString *error = nullptr);

// Starts the simulator of the archive's root folder on the package's track ("-s" and the track path) and
// does not wait for it: every ride is a new, independent process whose output
// goes to the null device. Fails, with the reason, when nothing could be started.
OperationResult ridePackageTrack(QvPack::Archive *archive);

} // namespace Common

#endif
