#ifndef REFERENCEPATH_H
#define REFERENCEPATH_H

#include "simulatorroot.h"

#include <QString>

namespace QvPack {

// Policy for files named by a track (which may come from a stranger): such a
// file is read, searched and packed only when it lies inside the simulator root.
// Refused are a path that is absolute behind the root, a path with a ".."
// component, and a path that leads through a link to a place outside the
// canonical root. A path below the root that does not exist is not refused; it
// becomes a missing entry like any other.
//
// path is the full path as formed from the root (rootPath followed by the
// reference). Returns path unchanged when it may be read; otherwise an empty
// string, and reason (when given) says why in the user's words.
QString validatedReferencePath(const QString &rootPath, const QString &path, QString *reason = nullptr);
// The same below a root already opened: what it learned about its folders is
// kept, so checking many references costs one look each.
QString validatedReferencePath(const SimulatorRoot &root, const QString &rootPath, const QString &path,
                               QString *reason = nullptr);

// One look at a file a track names: the checks above and, when they pass, the
// file opened below the root in the same step (see SimulatorRoot::openForReading).
struct CheckedReference
{
    QString refusal;                  // why it may not be read; empty when it may
    SimulatorRoot::ReadableFile file; // what was found there when it may
    QString relativePath;             // where, below the root, when it may
};
CheckedReference checkReference(const SimulatorRoot &root, const QString &rootPath, const QString &path,
                                bool keepOpen);
// The same for a file the program names below the root itself (the track
// the user chose): only where its path leads is checked.
CheckedReference checkBelowRoot(const SimulatorRoot &root, const QString &relativePath, bool keepOpen);

} // namespace QvPack

#endif
