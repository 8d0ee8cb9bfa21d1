#include "archive.h"

#include "filecopy.h"
#include "fileoperations.h"
#include "operationresult.h"
#include "replacingfile.h"
#include "zstate.h"

#include <QFileInfo>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

// Writing a package.
//
// Each stored entry becomes one zlib stream made by deflate at level 8, fed in
// pieces as the file is read: the same bytes compress2 makes of the whole
// file, without ever holding it. The streams are made in parallel, but written
// strictly in entry order. The work is shared out in jobs: each large entry is
// a job of its own, and these come first, largest first, so that no core sits
// idle at the end while another works through one big file alone; small
// entries go in batches of neighbours (up to kBatchBytes of input), in entry
// order, so that both threads stay busy without handing work back and forth
// for every file of a few kilobytes. Only the batches before the first large
// entry (the track, most often) go before the large ones: they cost little,
// and nothing can be written until they are done, so that otherwise every
// stream would wait until the very end. The thread whose job holds the next
// entry to be written deflates straight into the package; the others set their
// streams aside (in memory up to a budget shared by all, then in one hidden
// scratch file beside the package) until their turn, and whoever finds the
// next job ready copies it in. Each stream is made from its own input alone,
// with a deflate state reset for it, so the bytes equal those of a
// single-threaded run, and no two entries can ever share bytes.
// Behind the streams come one zero byte, the info chunk, the entry table and the
// trailer, built in memory by the same FileOperations writer that has always
// written them. Everything goes to a file without a name (ReplacingFile),
// which replaces the destination only once the whole package was written. Progress and cancelling are
// handled on the calling thread only.

namespace QvPack {

namespace {

constexpr qint64 kSetAsideMemory = 32 << 20;   // all set-aside streams together, held in memory
constexpr qint64 kFirstBlock = 64 << 10;        // a set-aside job's first piece of memory
constexpr qint64 kBatchBytes = 256 << 10;       // input of one batch of small entries
constexpr int kBatchEntries = 256;              // entries in one batch at most
constexpr qint64 kWriteBackBytes = 8 << 20;     // written bytes handed to the disk in one go

// An entry to be stored carries a way to its contents: addFile() found the
// file, open() checked the stream, or the caller filled data. A missing file
// never counts, so ticking it cannot store an empty file in its place.
bool carriesContents(const FileInformation *entry)
{
    return (entry->hasData && !entry->data.isEmpty())
        || (entry->state == EntryState::Sound && entry->size > 0 && entry->data.size() == entry->size
            && !entry->data.isEmpty());
}

struct Placement
{
    int offset = 0;
    int size = 0;
    int compressedSize = 0;
};

// The memory all set-aside streams share, and the hidden scratch file they
// overflow into once it is spent.
class Scratch
{
public:
    explicit Scratch(const QString &folder, qint64 memory)
        : m_folder(folder), m_memoryLeft(memory)
    {
    }
    ~Scratch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Takes count bytes of the memory budget, or says there are not that many left.
    bool takeMemory(qint64 count)
    {
        if (m_memoryLeft.fetch_sub(count) >= count)
            return true;
        m_memoryLeft += count;
        return false;
    }
    void giveBack(qint64 count) { m_memoryLeft += count; }

    // Appends bytes; their position, or -1 (and error) when they cannot be
    // written. Through the descriptor: QFile's buffer would lose the system's
    // reason for a full disk ("Unknown error").
    qint64 append(const char *bytes, qint64 count, QString *error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto failed = [&](const QString &reason) {
            *error = QObject::tr("A scratch file cannot be written in %1, beside the package: %2")
                         .arg(m_folder, reason);
            return -1;
        };
        // Without a name: a kill leaves nothing of it behind.
        if (m_fd < 0)
            m_fd = openScratchFile(m_folder, error);
        if (m_fd < 0)
            return -1;
        const qint64 at = m_end;
        for (qint64 done = 0; done < count;) {
            const ssize_t written = ::pwrite(m_fd, bytes + done, size_t(count - done), off_t(at + done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return failed(systemReason(written < 0 ? errno : ENOSPC));
            done += written;
        }
        m_end += count;
        return at;
    }

    bool read(qint64 at, char *bytes, qint64 count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (qint64 done = 0; done < count;) {
            const ssize_t got = ::pread(m_fd, bytes + done, size_t(count - done), off_t(at + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += got;
        }
        return true;
    }

private:
    std::mutex m_mutex;
    QString m_folder;
    int m_fd = -1;
    qint64 m_end = 0;
    std::atomic<qint64> m_memoryLeft;
};

// The streams of one job set aside until their turn, in memory or in the
// scratch file. The memory comes in blocks that grow with the streams (so a
// batch of small files takes little, and a large stream is never copied to
// grow it) as long as the shared budget lasts; then the blocks are moved out
// to the scratch file, their memory goes back to the budget for other jobs,
// and the rest of this job's streams goes to the scratch file as well.
class SetAside
{
public:
    explicit SetAside(Scratch &scratch) : m_scratch(scratch) {}
    ~SetAside() { m_scratch.giveBack(m_held); }

    bool append(const char *bytes, qint64 count, QString *error)
    {
        if (!m_pieces.isEmpty())
            return moveOut(bytes, count, error);
        while (count > 0) {
            if (m_blocks.empty() || m_blocks.back().used == m_blocks.back().size) {
                const qint64 size = std::clamp(m_held, kFirstBlock, EntryContents::kChunk);
                if (!m_scratch.takeMemory(size))
                    return moveOut(error) && moveOut(bytes, count, error);
                m_blocks.push_back({ std::unique_ptr<char[]>(new char[size_t(size)]), size, 0 });
                m_held += size;
            }
            Block &block = m_blocks.back();
            const qint64 piece = std::min(count, block.size - block.used);
            std::memcpy(block.bytes.get() + block.used, bytes, size_t(piece));
            block.used += piece;
            bytes += piece;
            count -= piece;
        }
        return true;
    }

    // Hands every byte to out, in order; error says why when the scratch file failed.
    bool copyTo(const EntryContents::Sink &out, QString *error)
    {
        // Most streams never leave memory and need no buffer.
        std::unique_ptr<char[]> buffer(m_pieces.isEmpty() ? nullptr : new char[EntryContents::kChunk]);
        for (const auto &[at, length] : std::as_const(m_pieces)) {
            for (qint64 done = 0; done < length;) {
                const qint64 piece = std::min(length - done, EntryContents::kChunk);
                if (!m_scratch.read(at + done, buffer.get(), piece)) {
                    *error = QObject::tr("A scratch file beside the package cannot be read.");
                    return false;
                }
                if (!out(buffer.get(), piece))
                    return false;
                done += piece;
            }
        }
        for (const Block &block : m_blocks) {
            if (block.used > 0 && !out(block.bytes.get(), block.used))
                return false;
        }
        return true;
    }

private:
    struct Block
    {
        std::unique_ptr<char[]> bytes;
        qint64 size = 0;
        qint64 used = 0;
    };

    // Moves the blocks held so far out to the scratch file and frees them.
    bool moveOut(QString *error)
    {
        for (const Block &block : m_blocks) {
            if (block.used > 0 && !moveOut(block.bytes.get(), block.used, error))
                return false;
        }
        m_blocks.clear();
        m_scratch.giveBack(m_held);
        m_held = 0;
        return true;
    }

    bool moveOut(const char *bytes, qint64 count, QString *error)
    {
        const qint64 at = m_scratch.append(bytes, count, error);
        if (at < 0)
            return false;
        if (!m_pieces.isEmpty() && m_pieces.last().first + m_pieces.last().second == at)
            m_pieces.last().second += count;
        else
            m_pieces.append({ at, count });
        return true;
    }

    Scratch &m_scratch;
    QVector<QPair<qint64, qint64>> m_pieces;
    std::vector<Block> m_blocks;
    qint64 m_held = 0;   // memory of the blocks, taken from the shared budget
};

thread_local ZState<ZDirection::Deflate> t_deflater;

// Deflates contents at level 8, handing the stream to out piece by piece.
// input counts the bytes read; false with error empty when out or keepGoing stopped it.
bool deflateContents(const EntryContents &contents, const EntryContents::Sink &out,
                     const std::function<bool(qint64)> &keepGoing, qint64 *input, QString *error)
{
    Borrowed deflater(t_deflater);
    z_stream *state = deflater->start();
    if (!state) {
        *error = QObject::tr("There is not enough memory to compress it.");
        return false;
    }
    z_stream &stream = *state;
    char *const output = deflater->output();
    bool stopped = false;
    auto pump = [&](int flush) {
        do {
            stream.next_out = reinterpret_cast<Bytef *>(output);
            stream.avail_out = uInt(EntryContents::kChunk);
            if (deflate(&stream, flush) == Z_STREAM_ERROR) {
                *error = QObject::tr("It could not be compressed.");
                return false;
            }
            const qint64 have = EntryContents::kChunk - stream.avail_out;
            if (have > 0 && !out(output, have)) {
                stopped = true;
                return false;
            }
        } while (stream.avail_out == 0);
        return true;
    };

    *input = 0;
    const bool read = contents.stream([&](const char *bytes, qint64 count) {
        *input += count;
        if (*input > INT_MAX) {
            *error = QObject::tr("It is larger than a package can hold (2 GiB).");
            return false;
        }
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes));
        stream.avail_in = uInt(count);
        return pump(Z_NO_FLUSH) && keepGoing(count);
    }, error);
    if (!read || stopped)
        return false;
    return pump(Z_FINISH);
}

// The bytes behind the data area: zero byte, info chunk, entry table, trailer.
QByteArray writeTail(const ArchiveHeader &header, const QVector<Placement> &placements, long dataEnd)
{
    char *buffer = nullptr;
    size_t bufferSize = 0;
    FILE *memory = open_memstream(&buffer, &bufferSize);
    if (!memory)
        return QByteArray();
    FileOperations writer(memory, false);
    writer.writeByte(0);

    const long infoAt = dataEnd + 1;
    writer.writeKey(FileOperations::QVTI);
    writer.writeByte(char(header.infoByte1 & 0xFF));
    writer.writeByte(char(header.infoByte2 & 0xFF));
    writer.writeByte(char(header.infoByte3 & 0xFF));
    writer.writeByte(char(header.infoByte4 & 0xFF));
    writer.writeNull(3);
    writer.writeString(header.trackFile);
    writer.writeNull(81);
    writer.writeNull(1);

    const long tableAt = infoAt + 97 + long(qstrlen(header.trackFile.constData()));
    writer.writeKey(FileOperations::QVSE);
    writer.writeNull(4);
    // A reference the scanner refused for leading outside the simulator root
    // is not listed: its path would tell strangers about the creator's folders.
    QVector<int> listed;
    for (int i = 0; i < header.files.size(); ++i) {
        if (header.files.at(i)->state != EntryState::OutsideRoot)
            listed.append(i);
    }
    writer.writeInteger(listed.size());
    writer.writeString(header.title);
    writer.writeString(header.author);
    writer.writeString(header.comment);
    for (int i : std::as_const(listed)) {
        writer.writeString(header.files.at(i)->directory);
        writer.writeString(header.files.at(i)->fileName);
        writer.writeInteger(placements.at(i).offset);
        writer.writeInteger(placements.at(i).size);
        writer.writeInteger(placements.at(i).compressedSize);
    }
    writer.writeInteger(int(tableAt));
    writer.writeInteger(int(infoAt));
    fclose(memory);

    QByteArray tail(buffer, qsizetype(bufferSize));
    std::free(buffer);
    return tail;
}

} // namespace

namespace {

// Consecutive stored entries [first, end) deflated by one thread in one go;
// bytes is their input.
struct Job
{
    int first = 0;
    int end = 0;
    qint64 bytes = 0;
};

// The work of one save() shared by its threads; see the top of the file.
class ParallelSave
{
public:
    ParallelSave(const QVector<FileInformation *> &files, const QVector<int> &stored, int out,
                 const QString &outName, const QString &folder)
        : m_files(files), m_stored(stored), m_out(out), m_outName(outName), m_scratch(folder, kSetAsideMemory),
          m_placements(files.size()), m_setAside(stored.size()), m_ready(stored.size(), false),
          m_jobEnd(stored.size(), 0), m_asideLength(stored.size(), 0)
    {
        // Batches before the first large entry; large entries alone, largest
        // first; then the other batches, in entry order.
        QVector<Job> large;
        QVector<Job> batches;
        for (int k = 0; k < stored.size(); ++k) {
            const qint64 bytes = m_files.at(m_stored.at(k))->data.size();
            if (bytes >= kBatchBytes) {
                large.append({ k, k + 1, bytes });
                continue;
            }
            if (batches.isEmpty() || batches.last().end != k || batches.last().bytes >= kBatchBytes
                || batches.last().end - batches.last().first >= kBatchEntries)
                batches.append({ k, k, 0 });
            batches.last().end = k + 1;
            batches.last().bytes += bytes;
        }
        const auto leading = std::partition_point(batches.begin(), batches.end(), [&large](const Job &batch) {
            return large.isEmpty() || batch.first < large.first().first;
        });
        std::stable_sort(large.begin(), large.end(), [](const Job &a, const Job &b) { return a.bytes > b.bytes; });
        m_jobs = QVector<Job>(batches.begin(), leading) + large + QVector<Job>(leading, batches.end());
        for (const Job &job : std::as_const(m_jobs))
            m_jobEnd[job.first] = job.end;
    }

    // Runs the work on this thread and threads - 1 more; progress runs here only.
    bool run(int threads, const ProgressFn &progress, qint64 total)
    {
        m_caller = std::this_thread::get_id();
        m_progress = progress;
        m_total = total;
        m_running = threads;
        std::vector<std::thread> helpers;
        for (int i = 1; i < threads; ++i)
            helpers.emplace_back([this] { work(); });
        work();
        // Once its own share is done, this thread reports every entry the
        // others write (however fast they were), and the time in between.
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const bool othersDone = m_running == 0;
            const int placed = m_placed;
            lock.unlock();
            for (; m_reported < placed && !m_cancelled; ++m_reported)
                report();
            if (othersDone)
                break;
            lock.lock();
            if (m_running > 0 && m_placed == placed)
                m_changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        for (std::thread &helper : helpers)
            helper.join();
        report();
        return m_error.isEmpty() && !m_cancelled && m_nextToWrite == m_stored.size();
    }

    bool cancelled() const { return m_cancelled; }
    QString error() const { return m_error; }
    qint64 position() const { return m_position; }
    const QVector<Placement> &placements() const { return m_placements; }

private:
    void work()
    {
        for (;;) {
            Job job;
            bool direct = false;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stop || m_nextJob == m_jobs.size())
                    break;
                job = m_jobs.at(m_nextJob++);
                direct = job.first == m_nextToWrite && !m_writing;
                if (direct)
                    m_writing = true;
            }
            if (direct ? !writeDirectly(job) : !setAside(job))
                break;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_running;
        m_changed.notify_all();
    }

    // Deflates the entries of job straight into the package; this thread holds the writer's place.
    bool writeDirectly(const Job &job)
    {
        for (int k = job.first; k < job.end; ++k) {
            const int index = m_stored.at(k);
            const qint64 start = m_position;
            QString reason;
            qint64 input = 0;
            const bool ok = deflateContents(m_files.at(index)->data, [&](const char *bytes, qint64 count) {
                return put(bytes, count, &reason);
            }, [this](qint64 count) { return consumed(count); }, &input, &reason);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!ok)
                return failLocked(index, reason);
            place(index, start, input);
            ++m_nextToWrite;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        return flushLocked(lock);
    }

    // Deflates the entries of job aside, one after the other, then writes
    // them and what follows when their turn has come.
    bool setAside(const Job &job)
    {
        auto aside = std::make_unique<SetAside>(m_scratch);
        for (int k = job.first; k < job.end; ++k) {
            const int index = m_stored.at(k);
            QString reason;
            qint64 input = 0;
            qint64 length = 0;
            const bool ok = deflateContents(m_files.at(index)->data, [&](const char *bytes, qint64 count) {
                length += count;
                return aside->append(bytes, count, &reason);
            }, [this](qint64 count) { return consumed(count); }, &input, &reason);
            if (!ok) {
                std::lock_guard<std::mutex> lock(m_mutex);
                return failLocked(index, reason);
            }
            m_placements[index].size = int(input);
            m_asideLength[k] = length;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_setAside[job.first] = std::move(aside);
        m_ready[job.first] = true;
        if (m_writing || job.first != m_nextToWrite)
            return true;
        m_writing = true;
        return flushLocked(lock);
    }

    // Copies every set-aside job whose turn has come; gives up the writer's place.
    bool flushLocked(std::unique_lock<std::mutex> &lock)
    {
        while (!m_stop && m_nextToWrite < m_stored.size() && m_ready.at(m_nextToWrite)) {
            const int first = m_nextToWrite;
            const int end = m_jobEnd.at(first);
            std::unique_ptr<SetAside> aside = std::move(m_setAside[first]);
            lock.unlock();
            const qint64 start = m_position;
            QString reason;
            const bool ok = aside->copyTo([&](const char *bytes, qint64 count) {
                return put(bytes, count, &reason);
            }, &reason);
            const qint64 length = m_position - start;
            aside.reset();
            lock.lock();
            if (!ok)
                return failLocked(m_stored.at(first), reason);
            // The job's streams lie one after the other, as they were set aside.
            qint64 at = start;
            for (int k = first; k < end; ++k) {
                m_position = at + m_asideLength.at(k);
                place(m_stored.at(k), at, m_placements.at(m_stored.at(k)).size);
                at = m_position;
            }
            m_position = start + length;
            m_nextToWrite = end;
        }
        m_writing = false;
        m_changed.notify_all();
        return !m_stop;
    }

    // Writes bytes at the end of the package; only the thread that holds the writer's place calls it.
    bool put(const char *bytes, qint64 count, QString *reason)
    {
        if (m_position + count > INT_MAX) {
            *reason = tooLarge();
            return false;
        }
        // Through the descriptor, for the system's reason of a failure.
        const OperationResult written = FileCopy::writeOpen(m_out, m_outName, bytes, count);
        if (!written.ok) {
            *reason = written.text();
            return false;
        }
        m_position += count;
#if defined(Q_OS_LINUX) && !defined(QV_POSIX_ONLY)
        // The package is synced before it takes its name; having the disk
        // write it while the rest is compressed leaves little for that sync.
        if (m_position - m_writtenBack >= kWriteBackBytes) {
            ::sync_file_range(m_out, m_writtenBack, m_position - m_writtenBack, SYNC_FILE_RANGE_WRITE);
            m_writtenBack = m_position;
        }
#endif
        return true;
    }

    void place(int index, qint64 start, qint64 input)
    {
        Placement &placement = m_placements[index];
        placement.offset = int(start);
        placement.size = int(input);
        placement.compressedSize = int(m_position - start);
        ++m_placed;
    }

    bool failLocked(int index, const QString &reason)
    {
        if (!m_stop && !reason.isEmpty()) {
            const QString &name = m_files.at(index)->entryName();
            m_error = reason.contains(m_outName) || reason == tooLarge()
                          ? reason
                          : QObject::tr("%1 cannot be stored: %2").arg(name, reason);
        }
        m_stop = true;
        m_changed.notify_all();
        return false;
    }

    static QString tooLarge()
    {
        return QObject::tr("The package would be larger than 2 GiB, which the package format cannot describe.");
    }

    // Counts input read; on the calling thread also reports it. False once the work must stop.
    bool consumed(qint64 count)
    {
        m_done += count;
        if (std::this_thread::get_id() == m_caller)
            report();
        return !m_stop;
    }

    void report()
    {
        if (m_cancelled || !m_progress)
            return;
        if (!m_progress(std::min<qint64>(m_done, m_total), m_total)) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cancelled = true;
            m_stop = true;
            m_changed.notify_all();
        }
    }

    const QVector<FileInformation *> &m_files;
    const QVector<int> &m_stored;
    const int m_out;
    const QString m_outName;
    Scratch m_scratch;
    QVector<Job> m_jobs;               // in the order they are taken
    QVector<Placement> m_placements;
    std::vector<std::unique_ptr<SetAside>> m_setAside; // by a job's first entry
    QVector<bool> m_ready;             // by a job's first entry: its streams are set aside
    QVector<int> m_jobEnd;             // by a job's first entry: one past its last
    QVector<qint64> m_asideLength;     // each set-aside stream's length

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nextJob = 0;
    int m_nextToWrite = 0;
    bool m_writing = false;  // one thread at a time writes into the package
    int m_running = 0;       // threads still working
    int m_placed = 0;        // entries written into the package
    int m_reported = 0;      // of those, reported by the calling thread
    std::atomic<bool> m_stop { false };
    qint64 m_position = 0;   // only the thread that holds the writer's place touches it
    qint64 m_writtenBack = 0; // and this: the bytes handed to the disk
    QString m_error;

    std::thread::id m_caller;
    ProgressFn m_progress;
    qint64 m_total = 0;
    std::atomic<qint64> m_done { 0 };
    bool m_cancelled = false;
};

} // namespace

bool Archive::save(const QString &target, QString *error, const ProgressFn &progress)
{
    if (target.isEmpty())
        return fail(error, QObject::tr("No file name was given for the package."));

    const QVector<FileInformation *> &files = header->files;
    QVector<int> storedIndexes;
    qint64 total = 0;
    for (int i = 0; i < files.size(); ++i) {
        const FileInformation *entry = files.at(i);
        if (!entry->includeData)
            continue;
        if (!carriesContents(entry) && !entry->problem.isEmpty())
            return fail(error, QObject::tr("%1 cannot be stored: %2").arg(entry->entryName(), entry->problem));
        if (!carriesContents(entry))
            return fail(error, QObject::tr("The contents of %1 are not loaded, so it cannot be stored.").arg(entry->entryName()));
        if (entry->data.size() > INT_MAX)
            return fail(error, QObject::tr("%1 is larger than a package can hold (2 GiB).").arg(entry->entryName()));
        storedIndexes.append(i);
        total += entry->data.size();
    }

    ReplacingFile out(target);
    if (!out.open())
        return fail(error, QObject::tr("%1 cannot be written: %2").arg(target, out.errorString()));

    ParallelSave work(files, storedIndexes, out.handle(), target, QFileInfo(target).absolutePath());
    const int threads = std::max(1, std::min(QThread::idealThreadCount(), int(storedIndexes.size())));
    if (!work.run(threads, progress, total)) {
        if (work.cancelled())
            return fail(error, QObject::tr("Saving was cancelled."));
        return fail(error, work.error().isEmpty() ? QObject::tr("%1 cannot be written.").arg(target) : work.error());
    }
    const QVector<Placement> &placements = work.placements();
    const qint64 position = work.position();

    const QByteArray tail = writeTail(*header, placements, long(position));
    if (tail.isEmpty())
        return fail(error, QObject::tr("There is not enough memory to write %1.").arg(target));
    if (position + tail.size() > INT_MAX)
        return fail(error, QObject::tr("The package would be larger than 2 GiB, which the package format cannot describe."));
    const OperationResult tailWritten = FileCopy::writeOpen(out.handle(), target, tail.constData(), tail.size());
    if (!tailWritten.ok)
        return fail(error, tailWritten.text());
    if (!out.commit())
        return fail(error, QObject::tr("%1 cannot be written: %2").arg(target, out.errorString()));

    // The entries now describe the file just written.
    const QString written = QFileInfo(target).absoluteFilePath();
    for (int i = 0; i < files.size(); ++i) {
        FileInformation *entry = files.at(i);
        entry->offset = placements.at(i).offset;
        entry->compressedSize = placements.at(i).compressedSize;
        if (entry->includeData) {
            entry->size = placements.at(i).size;
            entry->compressedData = EntryContents::fileRange(written, entry->offset, entry->compressedSize);
        } else {
            entry->compressedData.clear();
        }
    }
    return true;
}

} // namespace QvPack
