#include "contenthash.h"

#include "operationresult.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace Registry {

namespace {

QByteArray canonical(XXH128_hash_t hash)
{
    XXH128_canonical_t bytes;
    XXH128_canonicalFromHash(&bytes, hash);
    return QByteArray(reinterpret_cast<const char *>(bytes.digest), sizeof bytes.digest);
}

} // namespace

QByteArray contentHash(const char *data, size_t size)
{
    return canonical(XXH3_128bits(data, size));
}

ContentHasher::ContentHasher()
    : m_state(XXH3_createState())
{
    Q_CHECK_PTR(m_state);
    reset();
}

ContentHasher::~ContentHasher()
{
    XXH3_freeState(m_state);
}

void ContentHasher::reset()
{
    XXH3_128bits_reset(m_state);
}

void ContentHasher::update(const char *data, size_t size)
{
    XXH3_128bits_update(m_state, data, size);
}

QByteArray ContentHasher::digest() const
{
    return canonical(XXH3_128bits_digest(m_state));
}

QByteArray contentHashOfFile(int dirfd, const char *name, QString *error)
{
    const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, QFile::decodeName(name) + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
        return QByteArray();
    }
    const QByteArray hash = contentHashOfOpenFile(fd, name, error);
    close(fd);
    return hash;
}

QByteArray contentHashOfOpenFile(int fd, const char *name, QString *error)
{
    constexpr size_t chunk = 256 * 1024;
    // One buffer per thread: a new one for each of many small files costs
    // more than reading them (an allocation this large is mapped and unmapped).
    thread_local const std::unique_ptr<char[]> buffer(new char[chunk]);
    std::unique_ptr<ContentHasher> hasher; // only for a file of more than one piece
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd, buffer.get(), chunk, offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // The name as a user reads it, only for a failure: most files are read without one.
            fail(error, QFile::decodeName(name) + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno)));
            return QByteArray();
        }
        // A file read whole in its first piece is hashed in one go, which
        // gives the same hash without the streaming state.
        if (!hasher && offset == 0 && size_t(got) < chunk)
            return contentHash(buffer.get(), size_t(got));
        if (got == 0)
            break;
        if (!hasher)
            hasher = std::make_unique<ContentHasher>();
        hasher->update(buffer.get(), size_t(got));
        offset += got;
    }
    return hasher->digest();
}

} // namespace Registry
