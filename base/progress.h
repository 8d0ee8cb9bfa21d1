#ifndef PROGRESS_H
#define PROGRESS_H

#include <QtGlobal>
#include <functional>

// Long work (scan, save, extract, uninstall) reports how far it got through one
// of these. It returns false when the user asked to cancel; the work then stops
// at the next safe point and leaves nothing half-done behind. An empty function
// means nobody is watching.
using ProgressFn = std::function<bool(qint64 done, qint64 total)>;

inline bool reportProgress(const ProgressFn &progress, qint64 done, qint64 total)
{
    return !progress || progress(done, total);
}

#endif
