#include "entrycontents.h"

#include "operationresult.h"
#include "rootreader.h"
#include "zstate.h"

#include <QFile>
#include <QObject>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <zlib.h>

#ifdef QV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace QvPack {

namespace {

// The thread's inflate state (see ZState), and a libdeflate decompressor beside it.
class Inflater : public ZState<ZDirection::Inflate>
{
public:
#ifdef QV_HAVE_LIBDEFLATE
    // For streams that fit the buffers whole: libdeflate inflates them in
    // half of zlib's time, which with many small entries is most of the work.
    libdeflate_decompressor *whole()
    {
        if (!m_whole)
            m_whole.reset(libdeflate_alloc_decompressor());
        return m_whole.get();
    }

private:
    struct FreeDecompressor
    {
        void operator()(libdeflate_decompressor *decompressor) const { libdeflate_free_decompressor(decompressor); }
    };
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> m_whole;
#endif
};

thread_local Inflater t_inflater;
thread_local std::unique_ptr<char[]> t_readBuffer;
thread_local bool t_readBufferBusy = false;

// Reads up to count bytes at offset; the number read, or -1.
qint64 readAt(int fd, char *bytes, qint64 count, qint64 offset)
{
    for (;;) {
        const ssize_t got = ::pread(fd, bytes, size_t(count), off_t(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Reads length bytes (all up to the end when length < 0) of the open file fd
// from offset; name tells the file in a message. Read up to its end, a file
// found to hold size bytes (-1: not known) ends with the first read that
// comes short at or beyond that size: a regular file gives fewer bytes than
// asked only at its end, and the read that would give none is spared.
bool readFile(int fd, const QString &name, qint64 offset, qint64 length, qint64 size,
              const EntryContents::Sink &sink, QString *error)
{
    // The thread's own buffer, unless a read on this thread holds it already.
    std::unique_ptr<char[]> own;
    char *buffer = nullptr;
    const bool shared = !t_readBufferBusy;
    if (shared) {
        if (!t_readBuffer)
            t_readBuffer.reset(new char[EntryContents::kChunk]);
        buffer = t_readBuffer.get();
        t_readBufferBusy = true;
    } else {
        own.reset(new char[EntryContents::kChunk]);
        buffer = own.get();
    }
    struct Release
    {
        bool shared;
        ~Release()
        {
            if (shared)
                t_readBufferBusy = false;
        }
    } release { shared };
    qint64 at = offset;
    qint64 left = length;
    while (length < 0 || left > 0) {
        const qint64 want = length < 0 ? EntryContents::kChunk : std::min(left, EntryContents::kChunk);
        const qint64 got = readAt(fd, buffer, want, at);
        if (got < 0)
            return fail(error, QObject::tr("%1 cannot be read: %2").arg(name, qt_error_string(errno)));
        if (got == 0) {
            if (length < 0)
                return true;
            return fail(error, QObject::tr("%1 ended before all of its data could be read.").arg(name));
        }
        if (!sink(buffer, got))
            return false;
        at += got;
        left -= got;
        if (length < 0 && size >= 0 && got < want && at >= size)
            return true;
    }
    return true;
}

// The same for a file opened for this read only, closed once it is read.
bool streamFile(int fd, const QString &name, qint64 offset, qint64 length, qint64 size,
                const EntryContents::Sink &sink, QString *error)
{
    struct Close
    {
        int fd;
        ~Close() { ::close(fd); }
    } closing { fd };
    return readFile(fd, name, offset, length, size, sink, error);
}

#ifdef QV_HAVE_LIBDEFLATE
// A stream that fits the buffers, with room for one byte beyond its size,
// inflated in one call; see streamPacked.
bool inflateWhole(Inflater &inflater, int fd, qint64 offset, qint64 compressedSize, qint64 size,
                  const EntryContents::Sink &sink, QString *error)
{
    libdeflate_decompressor *const decompressor = inflater.whole();
    if (!decompressor)
        return fail(error, QObject::tr("There is not enough memory to unpack it."));
    char *const input = inflater.input();
    char *const output = inflater.output();
    for (qint64 have = 0; have < compressedSize;) {
        const qint64 got = readAt(fd, input + have, compressedSize - have, offset + have);
        if (got <= 0)
            return fail(error, QObject::tr("Its data cannot be read from the package file."));
        have += got;
    }
    size_t produced = 0;
    switch (libdeflate_zlib_decompress(decompressor, input, size_t(compressedSize), output, size_t(size) + 1,
                                       &produced)) {
    case LIBDEFLATE_SUCCESS:
        break;
    case LIBDEFLATE_INSUFFICIENT_SPACE:
        return fail(error, QObject::tr("Its data is longer than the package says."));
    default:
        return fail(error, QObject::tr("Its compressed data is corrupt."));
    }
    if (qint64(produced) > size)
        return fail(error, QObject::tr("Its data is longer than the package says."));
    if (qint64(produced) < size)
        return fail(error, QObject::tr("Its data is shorter than the package says."));
    return produced == 0 || sink(output, qint64(produced));
}
#endif

// Inflates the zlib stream of compressedSize bytes at offset of the open
// file fd, which must give exactly size bytes. Nothing beyond size is ever
// handed out. Once all of the stream is in, inflate is asked to finish: a
// small entry is then inflated in one call, without keeping a window.
bool streamPacked(int fd, qint64 offset, qint64 compressedSize, qint64 size, const EntryContents::Sink &sink,
                  QString *error)
{
    if (fd < 0 || offset < 0)
        return fail(error, QObject::tr("Its data cannot be read from the package file."));

    Borrowed inflater(t_inflater);
#ifdef QV_HAVE_LIBDEFLATE
    // libdeflate needs no zlib state: none is set up for what it inflates.
    if (compressedSize > 0 && compressedSize <= EntryContents::kChunk && size >= 0 && size < EntryContents::kChunk)
        return inflateWhole(*inflater, fd, offset, compressedSize, size, sink, error);
#endif
    z_stream *state = inflater->start();
    if (!state)
        return fail(error, QObject::tr("There is not enough memory to unpack it."));
    z_stream &stream = *state;
    char *const input = inflater->input();
    char *const output = inflater->output();
    qint64 at = offset;
    qint64 unread = compressedSize;
    qint64 produced = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            if (unread == 0)
                return fail(error, QObject::tr("Its compressed data is corrupt."));
            const qint64 got = readAt(fd, input, std::min(unread, EntryContents::kChunk), at);
            if (got <= 0)
                return fail(error, QObject::tr("Its data cannot be read from the package file."));
            unread -= got;
            at += got;
            stream.next_in = reinterpret_cast<Bytef *>(input);
            stream.avail_in = uInt(got);
        }
        // Never let it produce more than one byte beyond the declared size:
        // that byte tells that the data is longer than the package says.
        const qint64 room = std::min<qint64>(EntryContents::kChunk, size - produced + 1);
        stream.next_out = reinterpret_cast<Bytef *>(output);
        stream.avail_out = uInt(room);
        result = inflate(&stream, unread == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (result == Z_MEM_ERROR)
            return fail(error, QObject::tr("There is not enough memory to unpack it."));
        // Z_BUF_ERROR: no progress until more input comes or more room is made.
        if (result != Z_OK && result != Z_STREAM_END
            && !(result == Z_BUF_ERROR && (stream.avail_in == 0 || stream.avail_out == 0)))
            return fail(error, QObject::tr("Its compressed data is corrupt."));
        const qint64 have = room - stream.avail_out;
        if (produced + have > size)
            return fail(error, QObject::tr("Its data is longer than the package says."));
        produced += have;
        if (have > 0 && !sink(output, have))
            return false;
    }
    if (produced != size)
        return fail(error, QObject::tr("Its data is shorter than the package says."));
    return true;
}

int openForReading(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

} // namespace

// A handle kept open for contents, closed with the last copy of them.
class EntryContents::Handle
{
public:
    explicit Handle(int fd) : fd(fd) {}
    ~Handle() { ::close(fd); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    const int fd;
};

EntryContents::EntryContents(const QByteArray &bytes)
    : m_kind(Kind::Memory)
    , m_bytes(bytes)
    , m_size(bytes.size())
{
}

EntryContents EntryContents::wholeFile(const QString &path, qint64 size)
{
    EntryContents contents;
    contents.m_kind = Kind::File;
    contents.m_path = path;
    contents.m_size = size;
    return contents;
}

EntryContents EntryContents::belowRoot(const std::shared_ptr<const RootReader> &root, const QString &relativePath,
                                       qint64 size)
{
    EntryContents contents = wholeFile(relativePath, size);
    contents.m_root = root;
    return contents;
}

EntryContents EntryContents::openFile(const QString &name, int handle, qint64 size)
{
    EntryContents contents = wholeFile(name, size);
    contents.m_handle = std::make_shared<const Handle>(handle);
    return contents;
}

EntryContents EntryContents::fileRange(const QString &path, qint64 offset, qint64 length)
{
    EntryContents contents = wholeFile(path, length);
    contents.m_offset = offset;
    contents.m_length = length;
    return contents;
}

EntryContents EntryContents::packed(const QString &path, qint64 offset, qint64 compressedSize, qint64 size)
{
    EntryContents contents;
    contents.m_kind = Kind::Packed;
    contents.m_path = path;
    contents.m_offset = offset;
    contents.m_length = compressedSize;
    contents.m_size = size;
    return contents;
}

qint64 EntryContents::size() const
{
    return m_size;
}

bool EntryContents::stream(const Sink &sink, QString *error, OpenFile *file) const
{
    switch (m_kind) {
    case Kind::None:
        return fail(error, QObject::tr("Its contents are not loaded."));
    case Kind::Memory:
        for (qint64 at = 0; at < m_bytes.size(); at += kChunk) {
            if (!sink(m_bytes.constData() + at, std::min<qint64>(kChunk, m_bytes.size() - at)))
                return false;
        }
        return true;
    case Kind::File: {
        // A whole file's size is what it was found to hold; a range's is its length.
        const qint64 found = m_length < 0 ? m_size : -1;
        if (m_handle)
            return readFile(m_handle->fd, m_path, m_offset, m_length, found, sink, error);
        if (m_root) {
            const QString name = m_root->path() + m_path;
            QString reason;
            const int fd = m_root->open(m_path, &reason);
            if (fd < 0)
                return fail(error, QObject::tr("%1 cannot be read: %2").arg(name, reason));
            return streamFile(fd, name, m_offset, m_length, found, sink, error);
        }
        const int fd = openForReading(m_path);
        if (fd < 0)
            return fail(error, QObject::tr("%1 cannot be read: %2").arg(m_path, qt_error_string(errno)));
        return streamFile(fd, m_path, m_offset, m_length, found, sink, error);
    }
    case Kind::Packed:
        if (file)
            return streamPacked(file->handle(m_path), m_offset, m_length, m_size, sink, error);
        {
            const int fd = openForReading(m_path);
            const bool complete = streamPacked(fd, m_offset, m_length, m_size, sink, error);
            if (fd >= 0)
                ::close(fd);
            return complete;
        }
    }
    return false;
}

EntryContents::OpenFile::~OpenFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int EntryContents::OpenFile::handle(const QString &path)
{
    // Once tried, a path is not tried again: a shared one is then only read.
    if (m_tried && path == m_path)
        return m_fd;
    if (m_fd >= 0)
        ::close(m_fd);
    m_tried = true;
    m_path = path;
    m_fd = openForReading(path);
    return m_fd;
}

QByteArray EntryContents::readAll(QString *error) const
{
    if (m_kind == Kind::Memory)
        return m_bytes;
    QByteArray bytes;
    const bool complete = stream([&bytes](const char *piece, qint64 count) {
        bytes.append(piece, count);
        return true;
    }, error);
    return complete ? bytes : QByteArray();
}

bool EntryContents::verify(QString *error) const
{
    return stream([](const char *, qint64) { return true; }, error);
}

bool EntryContents::matchesFile(const QString &path, QString *error,
                                const std::function<bool(qint64 count)> &compared) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray disk;
    const bool same = stream([&](const char *bytes, qint64 count) {
        disk.resize(count);
        return file.read(disk.data(), count) == count && std::memcmp(disk.constData(), bytes, size_t(count)) == 0
               && (!compared || compared(count));
    }, error);
    return same && file.atEnd();
}

} // namespace QvPack
