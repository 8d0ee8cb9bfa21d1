/*
 * Builds test inputs that would be costly to hold or to survive: a deflate stream of many zero
 * bytes, produced by feeding one reused 1 MiB block over and over, and a guard object that caps
 * the process's address space while it lives. The guard reads the current mapping from /proc and
 * lowers RLIMIT_AS only when that tightens the limit. The destructor puts the saved limit back
 * only if the constructor actually changed it.
 */
#include "hostilefixtures.h"

#include <QFile>
#include <algorithm>
#include <zlib.h>

QByteArray compressedZeros(qint64 count)
{
    z_stream stream {};
    deflateInit(&stream, 1); // fastest: any level inflates the same
    static const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[1 << 16];
    qint64 left = count;
    int flush = Z_NO_FLUSH;
    int result = Z_OK;
    do {
        // A new piece is fed only once zlib has taken all of the previous one. For example, count
        // 2.5 MiB gives pieces of 1 MiB, 1 MiB and 0.5 MiB, and the last is marked Z_FINISH; count
        // 0 gives an empty piece with Z_FINISH at once.
        if (stream.avail_in == 0 && flush == Z_NO_FLUSH) {
            const qint64 piece = std::min<qint64>(left, zeros.size());
            stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
            stream.avail_in = uInt(piece);
            left -= piece;
            if (left == 0)
                flush = Z_FINISH;
        }
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        result = deflate(&stream, flush);
        // The output buffer is emptied into out every round, so the loop can keep calling deflate
        // until it reports Z_STREAM_END.
        out.append(buffer, int(sizeof buffer - stream.avail_out));
    } while (result != Z_STREAM_END);
    deflateEnd(&stream);
    return out;
}

namespace {

// Bytes of address space this process maps now, from /proc/self/statm (pages).
qint64 mappedNow()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(0).toLongLong() * 4096;
}

} // namespace

AddressSpaceLimit::AddressSpaceLimit(qint64 headroom)
{
#if defined(__SANITIZE_ADDRESS__)
    Q_UNUSED(headroom);
#else
    const qint64 mapped = mappedNow();
    if (mapped <= 0 || getrlimit(RLIMIT_AS, &m_previous) != 0)
        return;
    rlimit lowered = m_previous;
    lowered.rlim_cur = rlim_t(mapped + headroom);
    // The guard is active only when setrlimit succeeds and the new limit is really lower, or the
    // old one was unlimited; otherwise the destructor restores nothing.
    m_active = (m_previous.rlim_cur == RLIM_INFINITY || lowered.rlim_cur < m_previous.rlim_cur)
               && setrlimit(RLIMIT_AS, &lowered) == 0;
#endif
}

AddressSpaceLimit::~AddressSpaceLimit()
{
    if (m_active)
        setrlimit(RLIMIT_AS, &m_previous);
}
