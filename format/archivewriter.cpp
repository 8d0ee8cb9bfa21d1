#include "archive.h"

#include "filecopy.h"
#include "fileoperations.h"
#include "operationresult.h"
#include "packagestream.h"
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
#include <deque>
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
// a job of its own, and small entries go in batches of neighbours (up to
// kBatchBytes of input), in entry order, so that the threads stay busy
// without handing work back and forth for every file of a few kilobytes.
// Entries come in while the threads work (PackageStream::add(): a track's
// files as the scan finds them), or all before they start (Archive::save()).
// A free thread takes the waiting batch that holds the next entry to be
// written when it is the first waiting; otherwise the largest waiting large
// entry, so that no core sits idle at the end while another works through one
// big file alone; otherwise the first waiting batch. With every entry known
// at the start, that is the order of before: the batches before the first
// large entry (the track, most often: nothing can be written until they are
// done), the large ones largest first, then the other batches. The thread
// whose job holds the next entry to be written deflates straight into the
// package; the others set their streams aside (in memory up to a budget
// shared by all, then in one hidden scratch file beside the package) until
// their turn, and whoever finds the next job ready copies it in. Each stream
// is made from its own input alone, with a deflate state reset for it, so the
// bytes equal those of a single-threaded run, and no two entries can ever
// share bytes.
// Behind the streams come one zero byte, the info chunk, the entry table and the
// trailer, built in memory by the same FileOperations writer that has always
// written them. Everything goes to a file without a name (ReplacingFile),
// which replaces the destination only once the whole package was written.
// Progress and cancelling are handled on the calling thread only.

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

// An entry to be stored, and where its stream went.
struct Item
{
    FileInformation *entry = nullptr;
    int index = 0;              // in the archive
    EntryContents contents;     // what it is read from; released once deflated
    qint64 bytes = 0;           // its size as found
    qint64 asideLength = 0;     // its stream's length while set aside
    Placement placement;
};

// Consecutive stored entries deflated by one thread in one go.
struct Job
{
    size_t number = 0;          // in entry order, from 0
    std::vector<Item> items;
    qint64 bytes = 0;           // their input
    bool large = false;         // one entry of kBatchBytes or more
    std::unique_ptr<SetAside> aside;
    bool ready = false;         // set aside, waiting for its turn
};

QString tooLarge()
{
    return QObject::tr("The package would be larger than 2 GiB, which the package format cannot describe.");
}

} // namespace

// The work of one package shared by its threads; see the top of the file.
class PackageStream::Work
{
public:
    Work(Archive &archive, const QString &target, const ProgressFn &progress)
        : m_archive(archive), m_target(target), m_out(target), m_progress(progress),
          m_scratch(QFileInfo(target).absolutePath(), kSetAsideMemory), m_caller(std::this_thread::get_id())
    {
    }

    ~Work()
    {
        stop();
        for (std::thread &helper : m_helpers)
            helper.join();
    }

    bool open(QString *error)
    {
        if (m_out.open())
            return true;
        return fail(error, QObject::tr("%1 cannot be written: %2").arg(m_target, m_out.errorString()));
    }

    // Helpers besides the calling thread; with every entry known, no more than there are entries.
    void start(size_t entries = SIZE_MAX)
    {
        if (m_started)
            return;
        m_started = true;
        const size_t helpers = std::min(size_t(std::max(1, QThread::idealThreadCount())) - 1,
                                        entries > 0 ? entries - 1 : 0);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_helpersRunning = int(helpers);
        }
        for (size_t i = 0; i < helpers; ++i)
            m_helpers.emplace_back([this] { work(false); });
    }

    bool add(int index, const EntryContents &contents)
    {
        if (m_stop)
            return false;
        Item item;
        item.entry = m_archive.entryAt(index);
        item.index = index;
        item.contents = contents;
        item.bytes = (contents.isEmpty() ? item.entry->data : contents).size();
        if (contents.holdsHandle())
            ++m_waitingFiles;
        m_waitingBytes += contents.heldBytes();
        m_total += item.bytes;
        m_stored.append(index);
        if (item.bytes >= kBatchBytes) {
            pushOpen();
            push(std::make_unique<Job>(), std::move(item));
        } else {
            if (!m_open)
                m_open = std::make_unique<Job>();
            m_open->bytes += item.bytes;
            m_open->items.push_back(std::move(item));
            // A thread waiting for work gets the batch as it stands.
            if (m_open->bytes >= kBatchBytes || int(m_open->items.size()) >= kBatchEntries
                || (m_idle > 0 && m_waiting == 0))
                pushOpen();
        }
        if (m_waitingFiles > kWaitingFiles || m_waitingBytes > kWaitingBytes)
            helpUntilRoom();
        if (m_started)
            report();
        return !m_stop;
    }

    void setFound(qint64 done, qint64 total)
    {
        m_foundShare = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
        m_shared = true;
    }

    qint64 bytesAdded() const { return m_total; }
    bool cancelled() const { return m_cancelled; }
    // Under the lock: a thread that fails sets it while the scan may still be adding.
    QString error()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_error;
    }

    bool finish(QString *error)
    {
        pushOpen();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            m_changed.notify_all();
        }
        start(m_stored.size());
        work(true);
        waitForHelpers();
        m_foundShare = 1.0;
        report();
        if (m_cancelled)
            return fail(error, QObject::tr("Saving was cancelled."));
        if (!m_error.isEmpty() || m_writeJob != m_jobs.size())
            return fail(error, m_error.isEmpty() ? QObject::tr("%1 cannot be written.").arg(m_target) : m_error);
        return writeTable(error);
    }

private:
    // Hands the batch being filled to the threads.
    void pushOpen()
    {
        if (m_open && !m_open->items.empty())
            push(std::move(m_open), {});
        m_open.reset();
    }

    void push(std::unique_ptr<Job> job, Item &&single)
    {
        if (single.entry) {
            job->bytes = single.bytes;
            job->large = true;
            job->items.push_back(std::move(single));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        job->number = m_jobs.size();
        m_pending.push_back(job.get());
        m_jobs.push_back(std::move(job));
        ++m_waiting;
        m_changed.notify_all();
    }

    // The job a free thread takes (see the top of the file); with smallOnly
    // the first waiting batch, so that the calling thread does not take
    // over a large entry while the helpers are without work.
    Job *takeLocked(bool smallOnly)
    {
        if (m_pending.empty())
            return nullptr;
        auto pick = m_pending.begin();
        if (smallOnly) {
            pick = std::find_if(m_pending.begin(), m_pending.end(), [](const Job *job) { return !job->large; });
            if (pick == m_pending.end())
                pick = m_pending.begin();
        } else if ((*pick)->large) {
            for (auto it = pick; it != m_pending.end(); ++it) {
                if ((*it)->large && (*it)->bytes > (*pick)->bytes)
                    pick = it;
            }
        }
        Job *job = *pick;
        m_pending.erase(pick);
        --m_waiting;
        return job;
    }

    // Runs one job taken under lock; false once the work must stop.
    bool run(Job &job, std::unique_lock<std::mutex> &lock)
    {
        const bool direct = job.number == m_writeJob && !m_writing;
        if (direct)
            m_writing = true;
        lock.unlock();
        const bool ok = direct ? writeDirectly(job) : setAside(job);
        lock.lock();
        return ok;
    }

    // A thread's share: jobs until there are no more (or, for the calling
    // thread, none waiting once the stream is closed).
    void work(bool caller)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_stop)
                break;
            if (Job *job = takeLocked(false)) {
                if (!run(*job, lock))
                    break;
                continue;
            }
            if (m_closed)
                break;
            ++m_idle;
            m_changed.wait(lock);
            --m_idle;
        }
        if (!caller)
            --m_helpersRunning;
        m_changed.notify_all();
    }

    // The calling thread deflates waiting entries until few enough wait.
    void helpUntilRoom()
    {
        pushOpen();
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop && (m_waitingFiles > kWaitingFiles || m_waitingBytes > kWaitingBytes)) {
            if (Job *job = takeLocked(true)) {
                if (!run(*job, lock))
                    break;
                continue;
            }
            m_changed.wait_for(lock, std::chrono::milliseconds(20));
            lock.unlock();
            report();
            lock.lock();
        }
    }

    // Once its own share is done, the calling thread reports every entry the
    // others write (however fast they were), and the time in between.
    void waitForHelpers()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const bool othersDone = m_helpersRunning == 0;
            const int placed = m_placed;
            lock.unlock();
            for (; m_reported < placed && !m_cancelled; ++m_reported)
                report();
            if (othersDone)
                break;
            lock.lock();
            if (m_helpersRunning > 0 && m_placed == placed)
                m_changed.wait_for(lock, std::chrono::milliseconds(50));
        }
        for (std::thread &helper : m_helpers)
            helper.join();
        m_helpers.clear();
    }

    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_changed.notify_all();
    }

    // Deflates item, handing its stream to out; its open file or bytes are let go.
    bool deflateItem(Item &item, const EntryContents::Sink &out, qint64 *input, QString *reason)
    {
        const bool ok = deflateContents(item.contents.isEmpty() ? item.entry->data : item.contents, out,
                                        [this](qint64 count) { return consumed(count); }, input, reason);
        const bool handle = item.contents.holdsHandle();
        const qint64 held = item.contents.heldBytes();
        item.contents.clear();
        if (handle)
            --m_waitingFiles;
        m_waitingBytes -= held;
        return ok;
    }

    // Deflates the entries of job straight into the package; this thread holds the writer's place.
    bool writeDirectly(Job &job)
    {
        for (Item &item : job.items) {
            const qint64 start = m_position;
            QString reason;
            qint64 input = 0;
            const bool ok = deflateItem(item, [&](const char *bytes, qint64 count) {
                return put(bytes, count, &reason);
            }, &input, &reason);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!ok)
                return failLocked(item, reason);
            place(item, start, input);
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_writeJob;
        return flushLocked(lock);
    }

    // Deflates the entries of job aside, one after the other, then writes
    // them and what follows when their turn has come.
    bool setAside(Job &job)
    {
        auto aside = std::make_unique<SetAside>(m_scratch);
        for (Item &item : job.items) {
            QString reason;
            qint64 input = 0;
            qint64 length = 0;
            const bool ok = deflateItem(item, [&](const char *bytes, qint64 count) {
                length += count;
                return aside->append(bytes, count, &reason);
            }, &input, &reason);
            if (!ok) {
                std::lock_guard<std::mutex> lock(m_mutex);
                return failLocked(item, reason);
            }
            item.placement.size = int(input);
            item.asideLength = length;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        job.aside = std::move(aside);
        job.ready = true;
        m_changed.notify_all();
        if (m_writing || job.number != m_writeJob)
            return true;
        m_writing = true;
        return flushLocked(lock);
    }

    // Copies every set-aside job whose turn has come; gives up the writer's place.
    bool flushLocked(std::unique_lock<std::mutex> &lock)
    {
        while (!m_stop && m_writeJob < m_jobs.size() && m_jobs[m_writeJob]->ready) {
            Job &job = *m_jobs[m_writeJob];
            std::unique_ptr<SetAside> aside = std::move(job.aside);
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
                return failLocked(job.items.front(), reason);
            // The job's streams lie one after the other, as they were set aside.
            qint64 at = start;
            for (Item &item : job.items) {
                m_position = at + item.asideLength;
                place(item, at, item.placement.size);
                at = m_position;
            }
            m_position = start + length;
            ++m_writeJob;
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
        const OperationResult written = FileCopy::writeOpen(m_out.handle(), m_target, bytes, count);
        if (!written.ok) {
            *reason = written.text();
            return false;
        }
        m_position += count;
#if defined(Q_OS_LINUX) && !defined(QV_POSIX_ONLY)
        // The package is synced before it takes its name; having the disk
        // write it while the rest is compressed leaves little for that sync.
        if (m_position - m_writtenBack >= kWriteBackBytes) {
            ::sync_file_range(m_out.handle(), m_writtenBack, m_position - m_writtenBack, SYNC_FILE_RANGE_WRITE);
            m_writtenBack = m_position;
        }
#endif
        return true;
    }

    void place(Item &item, qint64 start, qint64 input)
    {
        item.placement.offset = int(start);
        item.placement.size = int(input);
        item.placement.compressedSize = int(m_position - start);
        ++m_placed;
    }

    bool failLocked(const Item &item, const QString &reason)
    {
        if (!m_stop && !reason.isEmpty()) {
            const QString &name = item.entry->entryName();
            m_error = reason.contains(m_target) || reason == tooLarge()
                          ? reason
                          : QObject::tr("%1 cannot be stored: %2").arg(name, reason);
        }
        m_stop = true;
        m_changed.notify_all();
        return false;
    }

    // Counts input read; on the calling thread also reports it. False once the work must stop.
    bool consumed(qint64 count)
    {
        m_done += count;
        if (std::this_thread::get_id() == m_caller)
            report();
        return !m_stop;
    }

    // On the calling thread only.
    void report()
    {
        if (m_cancelled || !m_progress)
            return;
        const qint64 done = std::min<qint64>(m_done, m_total);
        bool goOn = true;
        if (m_shared) {
            const double share = m_total > 0 ? double(done) / double(m_total) * m_foundShare : 0.0;
            m_shown = std::max(m_shown, std::min(kScale, qint64(share * double(kScale))));
            goOn = m_progress(m_shown, kScale);
        } else {
            goOn = m_progress(done, m_total);
        }
        if (!goOn) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_cancelled = true;
            m_stop = true;
            m_changed.notify_all();
        }
    }

    // The streams are in: the table behind them, then the package takes its name.
    bool writeTable(QString *error)
    {
        const QVector<FileInformation *> &files = m_archive.header->files;
        QVector<Placement> placements(files.size());
        for (const std::unique_ptr<Job> &job : m_jobs) {
            for (const Item &item : job->items)
                placements[item.index] = item.placement;
        }
        const qint64 position = m_position;
        const QByteArray tail = writeTail(*m_archive.header, placements, long(position));
        if (tail.isEmpty())
            return fail(error, QObject::tr("There is not enough memory to write %1.").arg(m_target));
        if (position + tail.size() > INT_MAX)
            return fail(error, tooLarge());
        const OperationResult tailWritten = FileCopy::writeOpen(m_out.handle(), m_target, tail.constData(), tail.size());
        if (!tailWritten.ok)
            return fail(error, tailWritten.text());
        if (!m_out.commit())
            return fail(error, QObject::tr("%1 cannot be written: %2").arg(m_target, m_out.errorString()));

        // The entries now describe the file just written.
        const QString written = QFileInfo(m_target).absoluteFilePath();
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

    Archive &m_archive;
    const QString m_target;
    ReplacingFile m_out;
    const ProgressFn m_progress;
    Scratch m_scratch;
    const std::thread::id m_caller;
    std::vector<std::thread> m_helpers;
    bool m_started = false;

    // The calling thread's own.
    std::unique_ptr<Job> m_open;       // the batch being filled
    QVector<int> m_stored;             // entries added, in order
    qint64 m_total = 0;                // their bytes
    double m_foundShare = 1.0;
    bool m_shared = false;             // progress tells the share of the work
    qint64 m_shown = 0;
    bool m_cancelled = false;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Job>> m_jobs; // in entry order
    std::deque<Job *> m_pending;       // not taken yet, in entry order
    size_t m_writeJob = 0;             // the next job to be written
    bool m_writing = false;            // one thread at a time writes into the package
    bool m_closed = false;             // no more jobs come
    int m_helpersRunning = 0;
    int m_placed = 0;                  // entries written into the package
    int m_reported = 0;                // of those, reported by the calling thread
    std::atomic<int> m_idle { 0 };     // threads waiting for a job
    std::atomic<int> m_waiting { 0 };  // jobs waiting to be taken
    std::atomic<int> m_waitingFiles { 0 };    // open files not deflated yet
    std::atomic<qint64> m_waitingBytes { 0 }; // bytes in memory not deflated yet
    std::atomic<bool> m_stop { false };
    qint64 m_position = 0;   // only the thread that holds the writer's place touches it
    qint64 m_writtenBack = 0; // and this: the bytes handed to the disk
    QString m_error;
    std::atomic<qint64> m_done { 0 };
};

PackageStream::PackageStream(Archive &archive, const QString &target, const ProgressFn &progress)
    : d(std::make_unique<Work>(archive, target, progress))
{
}

PackageStream::~PackageStream() = default;

bool PackageStream::open(QString *error)
{
    return d->open(error);
}

void PackageStream::start()
{
    d->start();
}

bool PackageStream::add(int index, const EntryContents &contents)
{
    return d->add(index, contents);
}

void PackageStream::setFound(qint64 done, qint64 total)
{
    d->setFound(done, total);
}

qint64 PackageStream::bytesAdded() const
{
    return d->bytesAdded();
}

bool PackageStream::finish(QString *error)
{
    return d->finish(error);
}

bool PackageStream::cancelled() const
{
    return d->cancelled();
}

QString PackageStream::error() const
{
    return d->error();
}

bool Archive::save(const QString &target, QString *error, const ProgressFn &progress)
{
    if (target.isEmpty())
        return fail(error, QObject::tr("No file name was given for the package."));

    const QVector<FileInformation *> &files = header->files;
    QVector<int> storedIndexes;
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
    }

    PackageStream stream(*this, target, progress);
    if (!stream.open(error))
        return false;
    // Every entry is known before the threads start: the largest go first.
    for (int i : std::as_const(storedIndexes))
        stream.add(i);
    return stream.finish(error);
}

} // namespace QvPack
