#ifndef ZSTATE_H
#define ZSTATE_H

#include "entrycontents.h"

#include <memory>
#include <optional>
#include <zlib.h>

namespace QvPack {

enum class ZDirection { Deflate, Inflate };

// A zlib state and a buffer of kChunk for each side, kept by a thread from
// one stream to the next and reset in between: setting them up anew cost
// more than packing or unpacking a small file. Deflating is at level 8;
// a reset keeps level and parameters, so the bytes equal those of a fresh
// state.
template <ZDirection direction>
class ZState
{
public:
    ZState() = default;
    ZState(const ZState &) = delete;
    ZState &operator=(const ZState &) = delete;
    ~ZState()
    {
        if (!m_ready)
            return;
        if constexpr (direction == ZDirection::Deflate)
            deflateEnd(&m_stream);
        else
            inflateEnd(&m_stream);
    }

    // A state ready for a new stream, or nullptr when there is no memory for one.
    z_stream *start()
    {
        int result = Z_OK;
        if (!m_ready) {
            m_stream = z_stream {};
            if constexpr (direction == ZDirection::Deflate)
                result = deflateInit(&m_stream, 8);
            else
                result = inflateInit(&m_stream);
            m_ready = result == Z_OK;
        } else if constexpr (direction == ZDirection::Deflate) {
            result = deflateReset(&m_stream);
        } else {
            result = inflateReset(&m_stream);
        }
        if (result != Z_OK)
            return nullptr;
        m_stream.next_in = Z_NULL;
        m_stream.avail_in = 0;
        return &m_stream;
    }
    char *input() { return buffer(m_input); }
    char *output() { return buffer(m_output); }

    bool busy = false; // a stream on this thread is using it

private:
    static char *buffer(std::unique_ptr<char[]> &held)
    {
        if (!held)
            held.reset(new char[EntryContents::kChunk]);
        return held.get();
    }

    z_stream m_stream {};
    bool m_ready = false;
    std::unique_ptr<char[]> m_input;
    std::unique_ptr<char[]> m_output;
};

// For one stream: the thread's own state, or a fresh one when a stream on
// this thread holds that already (an entry read while another is written).
template <typename State>
class Borrowed
{
public:
    explicit Borrowed(State &threads)
        : m_state(threads.busy ? m_own.emplace() : threads)
    {
        m_state.busy = true;
    }
    ~Borrowed() { m_state.busy = false; }
    Borrowed(const Borrowed &) = delete;
    Borrowed &operator=(const Borrowed &) = delete;

    State &operator*() { return m_state; }
    State *operator->() { return &m_state; }

private:
    std::optional<State> m_own;
    State &m_state;
};

} // namespace QvPack

#endif
