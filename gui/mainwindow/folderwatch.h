#ifndef FOLDERWATCH_H
#define FOLDERWATCH_H

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class QFileSystemWatcher;
class QSocketNotifier;
class QThread;
class QTimer;

// Tells, within a moment, which installed packages a change made by hand in
// the simulator folder may concern: it watches the folders their files lie in
// (found on a thread of its own from the registry, QvPack::foldersOfInstalled),
// never each file, and never polls. On Linux through inotify, which also
// sees a file written over in place; elsewhere through QFileSystemWatcher,
// which sees files come, go and be renamed. Changes that come together are
// told together once they settle.
class FolderWatch : public QObject
{
    Q_OBJECT

public:
    explicit FolderWatch(QObject *parent = nullptr);
    // Stops the search for folders that runs and waits for it.
    ~FolderWatch() override;

    // Finds the folders to watch again (after the registry changed); the
    // watch in place stays until they are found.
    void update();
    // The folders watched now, as spelt on disk.
    QStringList folders() const;
    // How long changes must rest before they are told, in milliseconds.
    void setSettleTime(int ms);

signals:
    // Files changed in folders where these installed packages (by file name) wrote.
    void changed(const QSet<QString> &packages);
    // update() found the folders and watches them now.
    void watching();

private:
    struct Search
    {
        std::atomic_bool stop{false};
        QHash<QString, QSet<QString>> folders;
    };
    void startSearch();
    void watch(const QHash<QString, QSet<QString>> &folders);
    void folderChanged(const QString &folder);
    void readEvents();

    QHash<QString, QSet<QString>> m_folders; // watched: packages by folder
    QSet<QString> m_pending;                 // packages told at the next settle
    QTimer *m_settle = nullptr;
    QThread *m_thread = nullptr;
    std::shared_ptr<Search> m_search;
    bool m_searchAgain = false;
#ifdef Q_OS_LINUX
    int m_inotify = -1;
    QSocketNotifier *m_notifier = nullptr;
    QHash<int, QString> m_byWatch; // inotify's watch descriptor: folder
#else
    QFileSystemWatcher *m_watcher = nullptr;
#endif
};

#endif
