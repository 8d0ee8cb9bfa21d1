/*
 * Opens a file beneath the shared root while holding a lock, and turns each way the open can fail
 * into a message for the user.
 */
#include "rootreader.h"

#include <QCoreApplication>
#include <cstring>

namespace QvPack {

int RootReader::open(const QString &relativePath, QString *reason) const
{
    using Found = SimulatorRoot::ReadableFile::Found;
    SimulatorRoot::ReadableFile file;
    {
        // Only the lookup is locked; the switch below works on the returned value.
        const std::lock_guard<std::mutex> lock(m_mutex);
        // true keeps the handle open so it can be handed back to the caller.
        file = m_root.openForReading(relativePath, true);
    }
    switch (file.found) {
    case Found::File:
        return file.handle;
    case Found::Missing:
        *reason = QCoreApplication::translate("RootReader", "It is no longer there as a file");
        break;
    case Found::Outside:
        *reason = QCoreApplication::translate("RootReader", "It now leads through a link to a place outside the "
                                                           "simulator folder");
        break;
    case Found::Unreadable:
        *reason = QString::fromLocal8Bit(std::strerror(file.error));
        break;
    }
    return -1;
}

} // namespace QvPack
