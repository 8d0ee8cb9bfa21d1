/*
 * Streams each entry's inflated bytes into a file descriptor that is already open, optionally
 * hashing them and taking size, inode and modification time from fstat before the close.
 * ContentWriters collects jobs from the extracting thread into batches and hands them to worker
 * threads through a deque guarded by the mutex. When the queue is full, the caller writes the
 * oldest batch itself instead of waiting. Progress is summed in an atomic counter and reported
 * from the calling thread, while an atomically lowered failure index makes later entries be closed
 * unwritten. add expects increasing indexes and is followed by finish.
 */
#include "contentwriters.h"

#include "contenthash.h"

#include <QObject>
#include <optional>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace QvPack {

bool writeContents(int fd, const QString &target, const EntryContents &contents, EntryContents::OpenFile *package,
                   const std::function<bool(qint64)> &keepGoing, QString *error, WrittenFile *written)
{
    QString writeError;
    QString reason;
    std::optional<Registry::ContentHasher> hasher;
    if (written)
        hasher.emplace();
    // The callback hashes before writing, so the digest covers every byte handed over.
    const bool complete = contents.stream([&](const char *bytes, qint64 piece) {
        if (hasher)
            hasher->update(bytes, size_t(piece));
        // This loop handles short writes: a 64 KiB piece written as 40 KiB then 24 KiB advances
        // bytes and shrinks count to zero, and EINTR retries the same range.
        for (qint64 count = piece; count > 0;) {
            const ssize_t written = ::write(fd, bytes, size_t(count));
            if (written < 0 && errno == EINTR)
                continue;
            // A zero return counts as an error so that the loop cannot spin forever.
            if (written <= 0) {
                writeError = written < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                                         : QObject::tr("Nothing could be written.");
                return false;
            }
            bytes += written;
            count -= written;
        }
        // keepGoing is asked only once the whole piece is on disk, with its full size.
        return keepGoing(piece);
    }, &reason, package);
    struct stat status;
    // fstat runs before close, so the values describe this still-open file; hasher exists whenever
    // written is set.
    if (complete && written && writeError.isEmpty() && ::fstat(fd, &status) == 0) {
        written->hash = hasher->digest();
        written->size = qint64(status.st_size);
        written->inode = qint64(status.st_ino);
#ifdef Q_OS_MACOS
        // This converts to nanoseconds: tv_sec 2 and tv_nsec 5 give 2000000005.
        written->mtimeNs = qint64(status.st_mtimespec.tv_sec) * 1000000000 + status.st_mtimespec.tv_nsec;
#else
        written->mtimeNs = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
#endif
    }
    // The fd is closed on every path; a close error is reported only when streaming completed,
    // since an earlier error or reason takes precedence.
    const bool closed = ::close(fd) == 0;
    if (complete && !closed)
        writeError = QString::fromLocal8Bit(std::strerror(errno));
    if (complete && writeError.isEmpty())
        return true;
    if (!writeError.isEmpty())
        *error = QObject::tr("%1 cannot be written: %2").arg(target, writeError);
    else
        *error = reason; // empty when keepGoing stopped it
    return false;
}

namespace {

// Lowers value to index unless it is lower already.
void lowerTo(std::atomic<int> &value, int index)
{
    int seen = value.load();
    // On failure compare_exchange_weak reloads seen, so the loop ends once value is already at or
    // below index: value 7 with index 3 becomes 3, while index 9 leaves 7.
    while (index < seen && !value.compare_exchange_weak(seen, index)) {
    }
}

} // namespace

namespace {

// A batch of small entries ends after this many bytes of contents.
constexpr qint64 kBatchBytes = 256 << 10;

} // namespace

// m_ahead is at least 1; a batch holds a quarter of it, clamped to 1..16, so ahead 40 gives 10,
// 100 gives 16 and 2 gives 1.
ContentWriters::ContentWriters(int threads, int ahead, const std::function<bool(qint64)> &report)
    : m_report(report)
    , m_ahead(std::size_t(std::max(1, ahead)))
    , m_batchJobs(std::max<std::size_t>(1, std::min<std::size_t>(16, m_ahead / 4)))
{
    for (int i = 0; i < threads; ++i) {
        try {
            m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            break; // fewer workers, or none: then the calling thread writes
        }
    }
}

// Both flags are set under the mutex so that waiting workers wake, see closing, and run() closes
// any still-queued fd unwritten.
ContentWriters::~ContentWriters()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
        m_closing = true;
    }
    m_toWorkers.notify_all();
    for (std::thread &thread : m_threads)
        thread.join();
    for (const Job &job : m_batch)
        ::close(job.fd);
}

void ContentWriters::add(int index, int fd, const QString &target, const EntryContents &contents, WrittenFile *written)
{
    Job job { index, fd, target, contents, written };
    // Without workers each entry is written synchronously, so report and cancel act after every
    // piece.
    if (m_threads.empty()) {
        run(job, &m_package, true);
        return;
    }
    if (m_cancelled || index > m_failedAt) {
        ::close(fd);
        return;
    }
    m_batchBytes += contents.size();
    m_batch.push_back(std::move(job));
    // A batch is handed over at m_batchJobs entries or 256 KiB, whichever comes first.
    if (m_batch.size() >= m_batchJobs || m_batchBytes >= kBatchBytes)
        flush();
}

// Hands the batch over, once there is room for it. While there is none, the
// calling thread writes the oldest waiting batch itself: it would otherwise
// only wait, and on two cores a third busy thread costs more in switching
// than it gives.
void ContentWriters::flush()
{
    if (m_batch.empty())
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_queued > 0 lets a batch into an empty queue even if it exceeds ahead, so flush cannot wait
    // forever; cancelling also lets it through.
    const auto full = [this] { return m_queued > 0 && m_queued + m_batch.size() > m_ahead && !m_cancelled; };
    while (full() && writeOldest(lock, &m_package, true)) {
    }
    waitWhile(lock, full);
    m_queued += m_batch.size();
    m_queue.push_back(std::move(m_batch));
    m_batch = Batch();
    m_batchBytes = 0;
    lock.unlock();
    m_toWorkers.notify_one();
}

void ContentWriters::finish()
{
    flush();
    std::unique_lock<std::mutex> lock(m_mutex);
    // The caller drains waiting batches itself, then waits only for those the workers hold.
    while (!m_cancelled && writeOldest(lock, &m_package, true)) {
    }
    waitWhile(lock, [this] { return !m_queue.empty() || m_busy > 0; });
    lock.unlock();
    report();
}

void ContentWriters::waitWhile(std::unique_lock<std::mutex> &lock, const std::function<bool()> &busy)
{
    // m_callerWaits is true only across the wait, so workers notify only when someone listens;
    // report runs unlocked because the user callback may be slow.
    while (busy()) {
        m_callerWaits = true;
        m_toCaller.wait(lock);
        m_callerWaits = false;
        lock.unlock();
        report();
        lock.lock();
    }
}

bool ContentWriters::writeOldest(std::unique_lock<std::mutex> &lock, EntryContents::OpenFile *package, bool onCaller)
{
    if (m_queue.empty())
        return false;
    const Batch batch = std::move(m_queue.front());
    m_queue.pop_front();
    m_queued -= batch.size();
    // m_busy rises before unlocking, so finish never sees an empty queue and zero busy while this
    // batch is still being written.
    ++m_busy;
    lock.unlock();
    for (const Job &job : batch)
        run(job, package, onCaller);
    lock.lock();
    --m_busy;
    return true;
}

bool ContentWriters::written(qint64 count)
{
    m_done += count;
    return report();
}

bool ContentWriters::report()
{
    if (m_cancelled)
        return false;
    if (m_report && !m_report(m_done.load())) {
        m_cancelled = true;
        return false;
    }
    return true;
}

void ContentWriters::failAt(int index)
{
    lowerTo(m_failedAt, index);
}

QVector<ContentWriters::Failure> ContentWriters::failures() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failures;
}

void ContentWriters::work()
{
    // Each worker reads the package through a handle of its own.
    EntryContents::OpenFile package;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Workers exit only once the queue is empty and closing is set, so batches queued earlier
        // are still taken.
        while (m_queue.empty() && !m_closing)
            m_toWorkers.wait(lock);
        if (!writeOldest(lock, &package, false))
            return;
        // The caller waits for room (woken once half of it is free) or for the end.
        if (m_callerWaits && m_queued <= m_ahead / 2)
            m_toCaller.notify_one();
    }
}

void ContentWriters::run(const Job &job, EntryContents::OpenFile *package, bool onCaller)
{
    // This is checked again because a failure or cancel may come after the job was queued.
    if (m_cancelled || job.index > m_failedAt) {
        ::close(job.fd);
        return;
    }
    // A large entry wakes a waiting caller after each piece, so that its
    // progress moves and a cancel is heard while the entry is written.
    const bool large = job.contents.size() >= EntryContents::kChunk;
    QString reason;
    const bool complete = writeContents(job.fd, job.target, job.contents, package, [&](qint64 count) {
        m_done += count;
        if (onCaller) {
            if (!report())
                return false;
        } else if (large) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_callerWaits)
                m_toCaller.notify_one();
        }
        // The entry stops when any entry at or before its index has failed.
        return !m_cancelled && job.index < m_failedAt;
    }, &reason, job.written);
    // A stop requested by keepGoing leaves reason empty and records nothing; only real failures
    // are appended and lower m_failedAt.
    if (complete || reason.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failures.append({ job.index, reason });
    lowerTo(m_failedAt, job.index);
}

} // namespace QvPack
