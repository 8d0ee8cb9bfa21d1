#ifndef MAPPEDFILE_H
#define MAPPEDFILE_H

#include <QByteArray>
#include <QFile>
#include <QString>

namespace QvPack {

// The whole contents of one regular file, mapped into memory (or read once when
// the file system cannot map it). Folders, pipes and devices are refused, so a
// name in an untrusted file can never make us block on a FIFO or read forever.
class MappedFile
{
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // False when path is not a regular file or cannot be read.
    bool open(const QString &path);
    // The regular file open in fd, of size bytes when it was looked at; fd is
    // closed in any case. Small files are read at once, larger ones mapped.
    bool adopt(int fd, qint64 size);

    const uchar *data() const { return m_data; }
    // The contents when they were read rather than mapped (small files), as
    // bytes that outlive the file; null when they are mapped.
    QByteArray readBytes() const;
    qint64 size() const { return m_size; }

private:
    QFile m_file;
    uchar *m_map = nullptr;
    void *m_ownMap = nullptr; // mapped by adopt()
    QByteArray m_copy;
    const uchar *m_data = nullptr;
    qint64 m_size = 0;
};

} // namespace QvPack

#endif
