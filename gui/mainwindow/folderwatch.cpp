/*
 * Watches the folders installed packages wrote into and reports which packages a change there may
 * concern. update() starts a low-priority thread that reads the folders from the registry
 * database; when the thread finishes, watch() swaps in the new set of folders. An update() asked
 * for while a search runs makes the finished search start another one instead of being watched.
 * Each change in a watched folder adds that folder's packages to a pending set and restarts the
 * settle timer. When the timer runs out, the whole set goes out in one changed() signal and is
 * emptied.
 */
#include "folderwatch.h"

#include "registryview.h"
#include "watchedfolders.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/inotify.h>
#include <unistd.h>
#include <cerrno>
#endif

FolderWatch::FolderWatch(QObject *parent)
    : QObject(parent)
{
    // Each change restarts the timer, so changed() comes one interval after the last change of a
    // burst.
    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    // Long enough for a copy of many files to be told once, short enough to be "at once".
    m_settle->setInterval(700);
    connect(m_settle, &QTimer::timeout, this, [this] {
        if (!m_pending.isEmpty())
            emit changed(std::exchange(m_pending, {}));
    });
#ifdef Q_OS_LINUX
    // Non-blocking, so readEvents() can read until nothing is left. If this fails, m_inotify stays
    // negative and nothing is watched on Linux.
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_inotify >= 0) {
        m_notifier = new QSocketNotifier(m_inotify, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &FolderWatch::readEvents);
    }
#else
    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FolderWatch::folderChanged);
#endif
}

FolderWatch::~FolderWatch()
{
    if (m_thread) {
        // The search reads the stop flag and may end early. It is waited for before its thread
        // object is deleted.
        m_search->stop = true;
        m_thread->wait();
        delete m_thread;
    }
#ifdef Q_OS_LINUX
    if (m_inotify >= 0)
        ::close(m_inotify);
#endif
}

void FolderWatch::setSettleTime(int ms)
{
    m_settle->setInterval(ms);
}

QStringList FolderWatch::folders() const
{
    return m_folders.keys();
}

void FolderWatch::update()
{
    if (m_thread) {
        // Only one search runs at a time. The flag makes the finished handler start a fresh search
        // and drop the result of this one.
        m_searchAgain = true;
        return;
    }
    startSearch();
}

void FolderWatch::startSearch()
{
    const QString database = RegistryView::databasePath();
    // Shared by the thread's lambda and the finished handler, so it lives until both are done,
    // even after m_search is replaced.
    const std::shared_ptr<Search> search = std::make_shared<Search>();
    m_search = search;
    m_thread = QThread::create([database, search] {
        search->folders = QvPack::foldersOfInstalled(database, search->stop);
    });
    connect(m_thread, &QThread::finished, this, [this, search] {
        // Waits for the thread to end fully before it is deleted; finished is emitted from the
        // thread just before it ends.
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
        if (std::exchange(m_searchAgain, false)) {
            startSearch();
            return;
        }
        watch(search->folders);
    });
    m_thread->start(QThread::LowPriority);
}

void FolderWatch::watch(const QHash<QString, QSet<QString>> &folders)
{
#ifdef Q_OS_LINUX
    if (m_inotify >= 0) {
        // A folder watched already keeps its watch (inotify gives the same one again).
        QHash<int, QString> byWatch;
        for (auto folder = folders.cbegin(); folder != folders.cend(); ++folder) {
            // What the simulator sees of a file: written, closed after writing, made, gone, renamed.
            const int watch = inotify_add_watch(m_inotify, QFile::encodeName(folder.key()).constData(),
                                                IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE
                                                    | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
                                                    | IN_ONLYDIR);
            if (watch >= 0)
                byWatch.insert(watch, folder.key());
        }
        // Only the watch descriptors missing from the new set are removed; the ones found again
        // stay.
        for (auto old = m_byWatch.cbegin(); old != m_byWatch.cend(); ++old) {
            if (!byWatch.contains(old.key()))
                inotify_rm_watch(m_inotify, old.key());
        }
        m_byWatch = byWatch;
    }
#else
    // Without inotify, every path is dropped and the new set added whole.
    const QStringList watched = m_watcher->directories();
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    if (!folders.isEmpty())
        m_watcher->addPaths(folders.keys());
#endif
    // Replaced after the watches, so folderChanged() maps only folders that are watched now.
    m_folders = folders;
    emit watching();
}

void FolderWatch::folderChanged(const QString &folder)
{
    const auto packages = m_folders.constFind(folder);
    // A folder no longer in the map, for example one dropped by the last watch(), is ignored.
    if (packages == m_folders.cend())
        return;
    // Packages collect across folders until the timer fires; the same package is told only once.
    m_pending += *packages;
    m_settle->start();
}

void FolderWatch::readEvents()
{
#ifdef Q_OS_LINUX
    // Aligned so each event header can be read in place.
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
        // With a non-blocking descriptor, the read fails once the queue is empty, which ends the
        // loop.
        if (got <= 0)
            break;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
            // Each event is its header followed by len bytes of name, so the next one starts after
            // both.
            at += ssize_t(sizeof(struct inotify_event)) + event->len;
            const QString folder = m_byWatch.value(event->wd);
            // The kernel dropped this watch (the folder went, or the watch was removed), so its
            // descriptor is forgotten. The folder still counts as changed this once.
            if (event->mask & IN_IGNORED)
                m_byWatch.remove(event->wd);
            if (!folder.isEmpty())
                folderChanged(folder);
        }
    }
#endif
}
