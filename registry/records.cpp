/*
 * Compares stack records field by field and reads what a file holds now, hashing only regular
 * files and never following links.
 */
#include "records.h"

#include "contenthash.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>

namespace Registry {

bool FileRecord::operator==(const FileRecord &other) const
{
    // Every field counts, id included, so a record and its copy not yet stored never compare
    // equal.
    return id == other.id && package == other.package && position == other.position && kind == other.kind
        && before == other.before && backup == other.backup && beforeHash == other.beforeHash
        && hash == other.hash && size == other.size && mtimeNs == other.mtimeNs && inode == other.inode;
}

FileState fileStateOf(const QString &path)
{
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    // Any lstat failure, not only a missing file, reads as absent.
    if (::lstat(name.constData(), &info) != 0)
        return FileState::absent();
    if (!S_ISREG(info.st_mode))
        return FileState::holding(QByteArray());
    QString error;
    return FileState::holding(contentHashOfFile(AT_FDCWD, name.constData(), &error));
}

} // namespace Registry
