#ifndef ENTRYCONTENTS_H
#define ENTRYCONTENTS_H

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace QvPack {

class RootReader;

// Where an entry's bytes can be found, not the bytes themselves: a file on
// disk (addFile(), or below the simulator folder for a track's files), one zlib
// stream inside a package (open()), a raw range of a file (the stream save() just
// wrote), or a buffer a caller filled. stream() hands the bytes out in pieces
// of at most kChunk, so no entry is ever held whole, whatever its size. A
// value is cheap to copy, and each call of stream() reads through a file
// handle of its own, so several threads may read entries at once.
class EntryContents
{
public:
    static constexpr qint64 kChunk = 256 * 1024;

    // Receives the next piece; returning false stops the stream.
    using Sink = std::function<bool(const char *bytes, qint64 count)>;

    EntryContents() = default;
    EntryContents(const QByteArray &bytes); // the caller's own bytes (implicit on purpose)

    // The whole file at path, as long as it is when read; size is what it was found to hold.
    static EntryContents wholeFile(const QString &path, qint64 size);
    // The same for the file relativePath below a simulator folder, opened
    // beneath the folder's handle when it is read (see RootReader).
    static EntryContents belowRoot(const std::shared_ptr<const RootReader> &root, const QString &relativePath,
                                   qint64 size);
    // The regular file already open in handle (which the contents own and
    // close once no copy is left), read from its start up to its end; name
    // tells it in messages, size is what it was found to hold. Each copy
    // shares the one handle, which is read with pread only.
    static EntryContents openFile(const QString &name, int handle, qint64 size);
    // length bytes of path from offset, as they stand.
    static EntryContents fileRange(const QString &path, qint64 offset, qint64 length);
    // The zlib stream of compressedSize bytes at offset in path, inflating to size bytes.
    static EntryContents packed(const QString &path, qint64 offset, qint64 compressedSize, qint64 size);

    bool isEmpty() const { return m_kind == Kind::None; }
    // Whether these contents keep a file open (openFile()).
    bool holdsHandle() const { return m_handle != nullptr; }
    // The bytes held in memory for these contents (the caller's own bytes).
    qint64 heldBytes() const { return m_bytes.size(); }
    void clear() { *this = EntryContents(); }
    // The number of bytes stream() delivers when the source is as it was described.
    qint64 size() const;

    // A package file kept open from one entry to the next, for a caller that
    // streams many entries of one package on one thread: opening the file
    // anew for each small entry cost more than inflating it. Entries of
    // another file open that one in its place. One opened for a path at the
    // start may be shared by threads that stream entries of that file only.
    class OpenFile
    {
    public:
        OpenFile() = default;
        explicit OpenFile(const QString &path) { handle(path); }
        ~OpenFile();
        OpenFile(const OpenFile &) = delete;
        OpenFile &operator=(const OpenFile &) = delete;

    private:
        friend class EntryContents;
        int handle(const QString &path);
        QString m_path;
        int m_fd = -1;
        bool m_tried = false;
    };

    // Delivers every byte in order. True when all were delivered and the
    // source turned out exactly as described; false when the sink stopped
    // (error left empty) or the source failed (error says why, in the user's
    // words: a packed stream that is corrupt, shorter or longer than its size).
    // A packed stream is read through file when one is given.
    bool stream(const Sink &sink, QString *error = nullptr, OpenFile *file = nullptr) const;
    // Whether the file at path holds exactly these bytes, compared piece by
    // piece. error is set when these contents cannot be read (and then
    // nothing can be said about the file). compared, when given, hears the
    // size of each piece that matched; returning false stops the comparison,
    // which then says false with error empty.
    bool matchesFile(const QString &path, QString *error = nullptr,
                     const std::function<bool(qint64 count)> &compared = {}) const;
    // All bytes at once: only for contents known to be small (tests, tracks).
    QByteArray readAll(QString *error = nullptr) const;
    // Reads and checks everything without keeping it.
    bool verify(QString *error = nullptr) const;

private:
    enum class Kind { None, Memory, File, Packed };

    Kind m_kind = Kind::None;
    QByteArray m_bytes;
    QString m_path;        // below m_root when there is one, else absolute
    std::shared_ptr<const RootReader> m_root;
    class Handle;
    std::shared_ptr<const Handle> m_handle;
    qint64 m_offset = 0;
    qint64 m_length = -1;  // File: -1 means up to the end; Packed: the compressed length
    qint64 m_size = 0;
};

} // namespace QvPack

#endif
