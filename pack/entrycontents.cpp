/*
 * Gives an entry's bytes from one of three places (a byte array in memory, a span of a plain file,
 * or a zlib stream inside a package file) through one interface that hands them to a sink piece by
 * piece, at most kChunk bytes at a time. The factory functions only record where the bytes are;
 * nothing is read until stream runs, and readAll, verify and matchesFile are all built on stream.
 * Each thread keeps one inflate state and one read buffer for reuse, and a busy flag on each sends
 * a read nested inside another on the same thread to buffers of its own.
 */
#include "entrycontents.h"

#include "operationresult.h"

#include <QFile>
#include <QObject>
#include <algorithm>
#include <cstring>
#include <memory>
#include <zlib.h>

namespace QvPack {

namespace {

// Every entry used to set up its own inflate state and buffers; with many
// small entries that setting up cost more than the inflating. Each thread
// now keeps one of each and resets it between entries. A stream read while
// another is being read on the same thread gets a fresh one of its own.
class Inflater
{
public:
    ~Inflater()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }

    // A state ready for a new stream, or nullptr when there is no memory for one.
    z_stream *start()
    {
        // The first call sets zlib up; later calls only reset it and keep the memory it already
        // holds. If inflateInit fails, m_ready stays false, so the next call tries again.
        if (!m_ready) {
            m_stream = z_stream {};
            if (inflateInit(&m_stream) != Z_OK)
                return nullptr;
            m_ready = true;
        } else if (inflateReset(&m_stream) != Z_OK) {
            return nullptr;
        }
        // Input left over from the previous stream must not be fed into the new one.
        m_stream.next_in = Z_NULL;
        m_stream.avail_in = 0;
        return &m_stream;
    }
    char *input() { return buffer(m_input); }
    char *output() { return buffer(m_output); }
    // Set by streamPacked while it uses this state, so a second read on the same thread cannot
    // reset it mid-stream.
    bool busy = false;

private:
    static char *buffer(std::unique_ptr<char[]> &held)
    {
        // Allocated on first use and kept for the life of the Inflater.
        if (!held)
            held.reset(new char[EntryContents::kChunk]);
        return held.get();
    }

    z_stream m_stream {};
    bool m_ready = false;
    std::unique_ptr<char[]> m_input;
    std::unique_ptr<char[]> m_output;
};

// One per thread, so threads inflating at once never share a state; it is destroyed with its
// thread, which ends its zlib state.
thread_local Inflater t_inflater;
thread_local std::unique_ptr<char[]> t_readBuffer;
thread_local bool t_readBufferBusy = false;

// Reads length bytes (all up to the end when length < 0) of file from offset.
bool streamFile(const QString &path, qint64 offset, qint64 length, const EntryContents::Sink &sink,
                QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(error, QObject::tr("%1 cannot be read: %2").arg(path, file.errorString()));
    if (offset > 0 && !file.seek(offset))
        return fail(error, QObject::tr("%1 cannot be read: %2").arg(path, file.errorString()));
    // The thread's own buffer, unless a read on this thread holds it already.
    std::unique_ptr<char[]> own;
    char *buffer = nullptr;
    // Release hands the flag back on every return, including the failure returns below.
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
    qint64 left = length;
    // With a negative length it reads until the file ends; otherwise it stops after exactly length
    // bytes, and an early end of file is an error.
    while (length < 0 || left > 0) {
        const qint64 want = length < 0 ? EntryContents::kChunk : std::min(left, EntryContents::kChunk);
        const qint64 got = file.read(buffer, want);
        if (got < 0)
            return fail(error, QObject::tr("%1 cannot be read: %2").arg(path, file.errorString()));
        if (got == 0) {
            if (length < 0)
                return true;
            return fail(error, QObject::tr("%1 ended before all of its data could be read.").arg(path));
        }
        // A sink that returns false stops the read without an error message; the caller knows why
        // it stopped.
        if (!sink(buffer, got))
            return false;
        left -= got;
    }
    return true;
}

// Inflates the zlib stream of compressedSize bytes at offset, which must give
// exactly size bytes. Nothing beyond size is ever handed out.
bool streamPacked(const QString &path, qint64 offset, qint64 compressedSize, qint64 size,
                  const EntryContents::Sink &sink, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(offset))
        return fail(error, QObject::tr("Its data cannot be read from the package file."));

    Inflater local;
    // A nested call, for instance from a sink that reads another packed entry, finds busy set and
    // uses a fresh local state.
    Inflater &inflater = t_inflater.busy ? local : t_inflater;
    z_stream *state = inflater.start();
    if (!state)
        return fail(error, QObject::tr("There is not enough memory to unpack it."));
    z_stream &stream = *state;
    struct Release
    {
        Inflater &inflater;
        ~Release() { inflater.busy = false; }
    } release { inflater };
    inflater.busy = true;
    char *const input = inflater.input();
    char *const output = inflater.output();
    qint64 unread = compressedSize;
    qint64 produced = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        // At most compressedSize bytes are read in all, so nothing past this entry's stream
        // reaches zlib.
        if (stream.avail_in == 0) {
            // All declared compressed bytes were used but zlib has not reached the stream end, so
            // the stream is cut off.
            if (unread == 0)
                return fail(error, QObject::tr("Its compressed data is corrupt."));
            const qint64 got = file.read(input, std::min(unread, EntryContents::kChunk));
            if (got <= 0)
                return fail(error, QObject::tr("Its data cannot be read from the package file."));
            unread -= got;
            stream.next_in = reinterpret_cast<Bytef *>(input);
            stream.avail_in = uInt(got);
        }
        // Never let it produce more than one byte beyond the declared size:
        // that byte tells that the data is longer than the package says.
        const qint64 room = std::min<qint64>(EntryContents::kChunk, size - produced + 1);
        stream.next_out = reinterpret_cast<Bytef *>(output);
        stream.avail_out = uInt(room);
        result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_MEM_ERROR)
            return fail(error, QObject::tr("There is not enough memory to unpack it."));
        // Z_BUF_ERROR with no input left only means zlib needs more input; the next turn reads it.
        if (result != Z_OK && result != Z_STREAM_END && !(result == Z_BUF_ERROR && stream.avail_in == 0))
            return fail(error, QObject::tr("Its compressed data is corrupt."));
        // Worked case: size 10 gives room 11 on the first turn; if zlib fills all 11, produced
        // plus have is 11, above 10, and the entry is refused. Once produced is 10, room is 1, so
        // the turn that reaches the stream end must produce nothing.
        const qint64 have = room - stream.avail_out;
        if (produced + have > size)
            return fail(error, QObject::tr("Its data is longer than the package says."));
        produced += have;
        if (have > 0 && !sink(output, have))
            return false;
    }
    // Catches a stream that ends early, such as 8 bytes for a declared size of 10.
    if (produced != size)
        return fail(error, QObject::tr("Its data is shorter than the package says."));
    return true;
}

} // namespace

EntryContents::EntryContents(const QByteArray &bytes)
    : m_kind(Kind::Memory)
    , m_bytes(bytes)
    , m_size(bytes.size())
{
}

// The size is recorded as given, not measured from the file.
EntryContents EntryContents::wholeFile(const QString &path, qint64 size)
{
    EntryContents contents;
    contents.m_kind = Kind::File;
    contents.m_path = path;
    contents.m_size = size;
    return contents;
}

// The entry's size is the range's length, and streamFile reads exactly that many bytes from
// offset.
EntryContents EntryContents::fileRange(const QString &path, qint64 offset, qint64 length)
{
    EntryContents contents = wholeFile(path, length);
    contents.m_offset = offset;
    contents.m_length = length;
    return contents;
}

// m_length carries the compressed size and m_size the inflated size that streamPacked insists on.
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

bool EntryContents::stream(const Sink &sink, QString *error) const
{
    switch (m_kind) {
    case Kind::None:
        return fail(error, QObject::tr("Its contents are not loaded."));
    case Kind::Memory:
        // Example: two and a half chunks give three calls, the last with half a chunk; an empty
        // array gives none and succeeds.
        for (qint64 at = 0; at < m_bytes.size(); at += kChunk) {
            if (!sink(m_bytes.constData() + at, std::min<qint64>(kChunk, m_bytes.size() - at)))
                return false;
        }
        return true;
    case Kind::File:
        return streamFile(m_path, m_offset, m_length, sink, error);
    case Kind::Packed:
        return streamPacked(m_path, m_offset, m_length, m_size, sink, error);
    }
    return false;
}

QByteArray EntryContents::readAll(QString *error) const
{
    // In-memory bytes are returned without going through a sink.
    if (m_kind == Kind::Memory)
        return m_bytes;
    QByteArray bytes;
    // On failure the result is an empty array and error says why.
    const bool complete = stream([&bytes](const char *piece, qint64 count) {
        bytes.append(piece, count);
        return true;
    }, error);
    return complete ? bytes : QByteArray();
}

bool EntryContents::verify(QString *error) const
{
    // Everything is read and dropped, so a packed entry is fully inflated and its zlib data and
    // declared size are checked without keeping the bytes.
    return stream([](const char *, qint64) { return true; }, error);
}

bool EntryContents::matchesFile(const QString &path, QString *error,
                                const std::function<bool(qint64 count)> &compared) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray disk;
    // Each piece is compared with the next count bytes of the file; compared, when given, is
    // called after each matching piece and can stop the comparison by returning false.
    const bool same = stream([&](const char *bytes, qint64 count) {
        disk.resize(count);
        return file.read(disk.data(), count) == count && std::memcmp(disk.constData(), bytes, size_t(count)) == 0
               && (!compared || compared(count));
    }, error);
    // The file must also end where the contents end, so a longer file does not match.
    return same && file.atEnd();
}

} // namespace QvPack
