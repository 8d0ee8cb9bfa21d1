#include "mappedfile.h"

#include <QFileInfo>

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace QvPack {

MappedFile::~MappedFile()
{
    if (m_map)
        m_file.unmap(m_map);
    if (m_ownMap)
        ::munmap(m_ownMap, size_t(m_size));
}

namespace {

// Files up to this size are read rather than mapped: one read costs less than
// setting up and tearing down a mapping.
constexpr qint64 kReadAtOnce = 256 * 1024;

const uchar s_nothing = 0;

} // namespace

bool MappedFile::adopt(int fd, qint64 size)
{
    if (fd < 0)
        return false;
    if (size <= 0) {
        ::close(fd);
        m_data = &s_nothing;
        m_size = 0;
        return true;
    }
    if (size > kReadAtOnce) {
        void *map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            ::close(fd);
            m_ownMap = map;
            m_data = static_cast<const uchar *>(map);
            m_size = size;
            return true;
        }
    }
    m_copy.resize(qsizetype(size));
    qint64 done = 0;
    while (done < size) {
        const ssize_t count = ::read(fd, m_copy.data() + done, size_t(size - done));
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            m_copy.clear();
            return false;
        }
        done += count;
    }
    ::close(fd);
    m_copy.truncate(qsizetype(done));
    m_size = done;
    m_data = reinterpret_cast<const uchar *>(m_copy.constData());
    return true;
}

QByteArray MappedFile::readBytes() const
{
    if (m_data == &s_nothing)
        return QByteArray("");
    if (m_data && m_data == reinterpret_cast<const uchar *>(m_copy.constData()))
        return m_copy;
    return QByteArray();
}

bool MappedFile::open(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    m_size = m_file.size();
    if (m_size == 0) {
        m_data = &s_nothing;
        return true;
    }
    m_map = m_file.map(0, m_size);
    if (m_map) {
        m_data = m_map;
        return true;
    }
    m_copy = m_file.readAll();
    m_size = m_copy.size();
    m_data = reinterpret_cast<const uchar *>(m_copy.constData());
    return m_file.error() == QFileDevice::NoError;
}

} // namespace QvPack
