/*
 * Helpers that read, copy and compare file trees byte for byte, and scope guards that make the
 * system refuse writes or opens. snapshot() and differencesOf() work as a pair: take a tree
 * before, take it again after, and list the keys that changed. FileSizeLimit and Lease change
 * process-wide state in their constructors (a signal's disposition, a resource limit, a lease) and
 * put it back in their destructors, so they must not outlive the code they are meant to affect.
 */
#include "files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

QByteArray readAll(const QString &path, const QByteArray &whenUnreadable)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : whenUnreadable;
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // True only when every byte was written; a failed mkpath shows up as open() failing.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString key = QDir(dir).relativeFilePath(path);
        // Links are checked first because isDir() follows them; a link to a folder is recorded as
        // a link, and QDirIterator does not descend into it without FollowSymlinks.
        if (info.isSymLink())
            tree.insert(key, "link:" + info.symLinkTarget().toUtf8());
        else if (info.isDir())
            tree.insert(key, "dir");
        else
            tree.insert(key, readAll(path, "unreadable"));
    }
    return tree;
}

bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    // Copying "from/." puts the contents, hidden entries included, into to rather than making from
    // a subfolder of it.
    return QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), from + QStringLiteral("/."), to }) == 0;
}

bool restoreTree(const QString &from, const QString &to)
{
    QDir folder(to);
    for (const QFileInfo &entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Real folders go recursively, while links, even to folders, are removed as links so their
        // targets stay.
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!removed)
            return false;
    }
    return copyTree(from, to);
}

QString differencesOf(const QMap<QString, QByteArray> &expected, const QMap<QString, QByteArray> &now)
{
    QStringList keys;
    for (const QString &key : expected.keys() + now.keys()) {
        const QByteArray held = now.value(key, "<none>");
        const QString entry = key + QLatin1Char('=') + QString::fromLatin1(held.left(60));
        if (expected.value(key, "<none>") != held && !keys.contains(entry))
            keys << entry;
    }
    return keys.join(QStringLiteral(", "));
}

QStringList filesBelow(const QString &dir)
{
    QStringList files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(dir).relativeFilePath(it.next()));
    files.sort();
    return files;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    // Without this the kernel's signal would end the process at the limit.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, and the old values are kept for the destructor.
    getrlimit(RLIMIT_FSIZE, &m_old);
    rlimit lowered = m_old;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
}

FileSizeLimit::~FileSizeLimit()
{
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_oldHandler);
}

Lease::Lease(const QString &path)
{
#ifdef F_SETLEASE
    m_previous = std::signal(SIGIO, SIG_IGN); // breaking the lease would signal us
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    // When the lease cannot be taken, the descriptor is closed and left at -1, so isHeld() reports
    // false.
    if (m_fd >= 0 && ::fcntl(m_fd, F_SETLEASE, F_WRLCK) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
#else
    Q_UNUSED(path);
#endif
}

Lease::~Lease()
{
    if (m_fd >= 0)
        ::close(m_fd);
#ifdef F_SETLEASE
    std::signal(SIGIO, m_previous);
#endif
}
