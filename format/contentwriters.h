#ifndef CONTENTWRITERS_H
#define CONTENTWRITERS_H

#include "entrycontents.h"

#include <QString>
#include <QVector>
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace QvPack {

// What a file was given: its content hash, and what the file system says of
// it once written (before it is closed), so that nothing is read again.
struct WrittenFile
{
    QByteArray hash;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    qint64 inode = 0;
};

// Writes contents to fd, piece by piece as they are inflated, and closes it.
// keepGoing (asked after each piece) may stop it; then error is left empty.
// target names the file in a message when writing fails.
// With written given, the bytes are hashed on the way and the file looked at
// before it is closed.
bool writeContents(int fd, const QString &target, const EntryContents &contents, EntryContents::OpenFile *package,
                   const std::function<bool(qint64)> &keepGoing, QString *error, WrittenFile *written = nullptr);

// The second half of extracting an entry, shared out to worker threads: the
// extracting thread creates each file (so that every check and every change
// of a folder stays on that thread, in entry order) and hands over its open
// handle; a worker inflates the entry's contents into it and closes it. An
// entry large or small holds no more than the worker's buffers, and at most
// a bounded number of handed-over files wait, so neither memory nor open
// files grow with the package.
//
// Progress and cancelling stay on the extracting thread: it reports the
// bytes the workers wrote whenever it waits for them, and only it calls the
// caller's progress function. Rather than wait for room, it writes the oldest
// waiting files itself. An entry that fails stops the entries after it
// (which an extract that fails only checks), while those before it are
// finished, so the first failure is the same one a single thread would meet.
class ContentWriters
{
public:
    struct Failure
    {
        int index;
        QString reason;
    };

    // Starts up to threads workers (none when threads < 1: then add() writes
    // on the calling thread). At most ahead files wait for a worker.
    // report is called on the calling thread with the bytes written so far;
    // false cancels.
    ContentWriters(int threads, int ahead, const std::function<bool(qint64 done)> &report);
    // Cancels what is left and waits for the workers.
    ~ContentWriters();
    ContentWriters(const ContentWriters &) = delete;
    ContentWriters &operator=(const ContentWriters &) = delete;

    // Hands over the open file fd for entry index (entries in increasing
    // order), to be filled with contents; it is closed in every case. Waits
    // while ahead files wait already.
    // written, when given, receives what the file was given (see WrittenFile).
    void add(int index, int fd, const QString &target, const EntryContents &contents, WrittenFile *written = nullptr);
    // Waits until every file handed over is written, or dropped after a
    // failure or cancelling.
    void finish();

    // Reports the bytes written so far; false once it is cancelled.
    bool report();
    // Counts bytes written on the calling thread and reports them; false once it is cancelled.
    bool written(qint64 count);
    // Marks entry index failed on the calling thread: no later entry is written.
    void failAt(int index);
    // The first entry that failed so far, or INT_MAX.
    int failedAt() const { return m_failedAt.load(); }
    bool cancelled() const { return m_cancelled.load(); }
    // The failures the workers met, in no particular order.
    QVector<Failure> failures() const;

private:
    struct Job
    {
        int index = 0;
        int fd = -1;
        QString target;
        EntryContents contents;
        WrittenFile *written = nullptr;
    };

    using Batch = std::vector<Job>;

    void flush();
    // Takes the oldest waiting batch and writes it on this thread, reading
    // through package (lock is released meanwhile). False when none waits.
    bool writeOldest(std::unique_lock<std::mutex> &lock, EntryContents::OpenFile *package, bool onCaller);
    // On the calling thread: waits while busy() holds, reporting progress whenever a worker wakes it.
    void waitWhile(std::unique_lock<std::mutex> &lock, const std::function<bool()> &busy);
    void work();
    void run(const Job &job, EntryContents::OpenFile *package, bool onCaller);

    std::function<bool(qint64)> m_report;
    std::vector<std::thread> m_threads;
    std::size_t m_ahead = 1;

    mutable std::mutex m_mutex;
    std::condition_variable m_toWorkers; // a job came, or the work ends
    std::condition_variable m_toCaller;  // a job ended, or a large entry moved on
    // Small entries are handed over in batches, so that a worker is woken
    // once for many of them rather than for each.
    Batch m_batch;                       // the calling thread's, not yet handed over
    qint64 m_batchBytes = 0;
    std::size_t m_batchJobs = 1;
    std::deque<Batch> m_queue;
    std::size_t m_queued = 0;            // jobs in m_queue
    int m_busy = 0;                      // batches the workers have taken and not yet ended
    bool m_closing = false;
    bool m_callerWaits = false;
    QVector<Failure> m_failures;

    std::atomic<int> m_failedAt { INT_MAX };
    std::atomic<bool> m_cancelled { false };
    std::atomic<qint64> m_done { 0 };
    EntryContents::OpenFile m_package;   // for entries written on the calling thread
};

} // namespace QvPack

#endif
