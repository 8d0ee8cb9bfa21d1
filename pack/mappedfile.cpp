/*
 * Exposes a whole file's bytes through m_data and m_size: mapped when possible, otherwise read
 * into m_copy; the destructor unmaps a mapping.
 */
#include "mappedfile.h"

#include <QFileInfo>

namespace QvPack {

MappedFile::~MappedFile()
{
    if (m_map)
        m_file.unmap(m_map);
}

bool MappedFile::open(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return false;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return false;
    m_size = m_file.size();
    // An empty file is not mapped; a static byte keeps m_data non-null.
    if (m_size == 0) {
        static const uchar nothing = 0;
        m_data = &nothing;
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
