/*
 * Turns file keys into paths beneath one simulator root. locate() splits a key at its last
 * backslash and looks up the folder part through look() once, keeping the result in m_folders
 * until release() drops them all. look() checks and opens the folder beneath the root and, when it
 * cannot, asks the system whether the folder is simply missing. A mismatch found by
 * expectIdentity() is kept and refuses every later locate().
 */
#include "keypaths.h"

#include "diskchange.h"

#include "common.h"
#include "entrypath.h"

#include <QFile>
#include <QObject>
#include <QStringList>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace QvPack {

QString KeyPaths::Folder::spellingOf(const QString &name) const
{
    // The folder is listed on the first call only, even when threads call at once; two names equal
    // but for case, such as "Oak.3ds" and "OAK.3DS", leave "" under "oak.3ds", so no guess is made
    // between them.
    std::call_once(m_listed, [this] {
        for (const QString &onDisk : handle.names()) {
            const QString lower = onDisk.toLower();
            m_names.insert(lower, m_names.contains(lower) ? QString() : onDisk);
        }
    });
    const QString spelt = m_names.value(name.toLower());
    // A name already spelt as on disk gives "", as the key's own spelling finds it.
    return spelt == name ? QString() : spelt;
}

void KeyPaths::expectIdentity(quint64 device, quint64 inode)
{
    // Both zero means the registry recorded no identity, so nothing is compared.
    if (device == 0 && inode == 0)
        return;
    const SimulatorRoot::Folder top = m_root.openFolder(QString(QLatin1String("")), nullptr, nullptr);
    // A top folder that does not open is not taken for another folder; only one that opens with a
    // different identity is refused.
    if (top.isValid() && (top.device() != device || top.inode() != inode))
        m_notRecorded = DiskChange::notTheRecordedFolder(m_root.path().chopped(1), m_root.canonicalPath());
}

KeyPaths::Location KeyPaths::locate(const QString &key, QString *why)
{
    if (!m_notRecorded.isEmpty()) {
        *why = m_notRecorded;
        return {};
    }
    // For "objects\trees\oak.3ds" split is 14: folder key "objects\trees\", name "oak.3ds"; a key
    // without a backslash gives split 0 and the root's empty folder key.
    const int split = key.lastIndexOf(QLatin1Char('\\')) + 1;
    const QString folderKey = key.left(split);
    auto looked = m_folders.find(folderKey);
    if (looked == m_folders.end())
        looked = m_folders.insert(folderKey, look(folderKey));
    const QString name = key.mid(split);
    const QString unsafe = unsafeEntryPathReason(QByteArray(), Common::latin1Bytes(name));
    // A folder that is only missing still gives a location, with a null folder, so its file reads
    // as missing rather than refused.
    if (!unsafe.isEmpty() || (!looked->folder && !looked->missing)) {
        *why = unsafe.isEmpty() ? looked->error : unsafe;
        return {};
    }
    return { looked->path + name, name, looked->folder };
}

void KeyPaths::release()
{
    m_folders.clear();
    m_root.forgetFolders();
}

KeyPaths::Looked KeyPaths::look(const QString &folderKey) const
{
    Looked looked;
    QString relative;
    if (folderKey.isEmpty()) {
        if (!m_root.exists()) {
            looked.error = QObject::tr("The simulator folder %1 does not exist.").arg(m_root.path());
            return looked;
        }
    } else {
        // The folder is checked, and spelt, as an entry of the folder it is in would be.
        const int split = folderKey.lastIndexOf(QLatin1Char('\\'), -2) + 1;
        const QString path = m_root.validatedEntryPath(Common::latin1Bytes(folderKey.left(split)),
                                                       Common::latin1Bytes(folderKey.mid(split).chopped(1)), &looked.error);
        if (path.isEmpty())
            return looked;
        relative = path.mid(m_root.path().size());
    }
    const QString path = m_root.path() + relative + (relative.isEmpty() ? QString() : QStringLiteral("/"));
    looked.path = path;
    // Opened beneath the root: a folder that leads outside is refused.
    const SimulatorRoot::Folder handle = m_root.openFolder(relative, nullptr, &looked.error);
    if (handle.isValid()) {
        auto folder = std::make_shared<Folder>();
        folder->path = path;
        folder->handle = handle;
        looked.folder = folder;
        return looked;
    }
    // For the root itself openFolder's error stands and missing stays false.
    if (relative.isEmpty())
        return looked;
    // Why, in the system's words, as for a file: a folder that is not there
    // holds its files no more, one that cannot be searched makes them unreadable.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd); // there, but it leads outside: openFolder's reason stands
    } else {
        // ENOTDIR covers a file standing where a folder of the path should be.
        looked.missing = errno == ENOENT || errno == ENOTDIR;
        looked.error = QString::fromLocal8Bit(strerror(errno));
    }
    return looked;
}

} // namespace QvPack
