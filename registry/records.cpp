#include "records.h"

namespace Registry {

bool FileRecord::operator==(const FileRecord &other) const
{
    return id == other.id && package == other.package && position == other.position && kind == other.kind
        && before == other.before && backup == other.backup && beforeHash == other.beforeHash
        && hash == other.hash && size == other.size && mtimeNs == other.mtimeNs && inode == other.inode;
}

} // namespace Registry
