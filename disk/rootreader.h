#ifndef ROOTREADER_H
#define ROOTREADER_H

#include "simulatorroot.h"

#include <QString>
#include <mutex>

namespace QvPack {

// The files below one simulator folder, opened for reading from any thread:
// the threads that write a package open its entries here when their turn
// comes. Each open goes beneath the folder's handle (see
// SimulatorRoot::openForReading), so a folder swapped for a link to outside
// since the file was found fails it instead of leading it outside, and the
// handle opened is the one that is read. Opens take turns, since a
// SimulatorRoot serves one thread at a time.
class RootReader
{
public:
    explicit RootReader(const SimulatorRoot &root) : m_root(root) {}
    RootReader(const RootReader &) = delete;
    RootReader &operator=(const RootReader &) = delete;

    // The folder's path, ending in "/".
    QString path() const { return m_root.path(); }
    // The regular file relativePath open for reading (the caller's to close),
    // or -1 with reason set in the user's words.
    int open(const QString &relativePath, QString *reason) const;

private:
    const SimulatorRoot m_root;
    mutable std::mutex m_mutex;
};

} // namespace QvPack

#endif
