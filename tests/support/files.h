#ifndef FILES_H
#define FILES_H

#include <QByteArray>
#include <QDir>
#include <QMap>
#include <QString>
#include <QStringList>
#include <sys/resource.h>

// Looking at files the way the tests and the fuzzers check outcomes: what is
// on disk, byte for byte.

// The whole contents of the file at path, or whenUnreadable when it cannot be
// read (missing, a folder, no permission).
QByteArray readAll(const QString &path, const QByteArray &whenUnreadable = QByteArray());

// Writes bytes as the whole file at path, making its folders; false when
// that fails.
bool writeAll(const QString &path, const QByteArray &bytes);

// Every path below dir, links not followed, keyed by its path relative to
// dir ("/" separators), with what it is: the file's contents ("unreadable"
// when it cannot be read), "dir", or "link:" and the link's target.
QMap<QString, QByteArray> snapshot(const QString &dir);

// The files below dir, hidden ones too, relative to it and sorted; folders
// are not listed.
QStringList filesBelow(const QString &dir);

// Copies everything below from into to (made when missing), as it is:
// modes, times and links kept. False when that fails.
bool copyTree(const QString &from, const QString &to);

// Makes to hold exactly what from holds, as copyTree() copies it, while to
// itself stays the same folder: the registry knows a simulator folder by its
// identity, and a folder made anew at its path is another one.
bool restoreTree(const QString &from, const QString &to);

// The keys where now differs from expected, each with what now holds there
// (cut short), for a message.
QString differencesOf(const QMap<QString, QByteArray> &expected, const QMap<QString, QByteArray> &now);

// Makes folder the current one while it lives, for what is resolved from
// there; isSet() tells whether that worked.
class CurrentFolder
{
public:
    explicit CurrentFolder(const QString &folder)
        : m_previous(QDir::currentPath())
        , m_set(QDir::setCurrent(folder))
    {
    }
    ~CurrentFolder() { QDir::setCurrent(m_previous); }
    CurrentFolder(const CurrentFolder &) = delete;
    CurrentFolder &operator=(const CurrentFolder &) = delete;

    bool isSet() const { return m_set; }

private:
    QString m_previous;
    bool m_set;
};

// Lowers the largest file this process may write while it lives, so that a
// write fails for real as on a full disk, even though the tests run as root.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

// A write lease on a file, as a file server takes for a client: while it is
// held, opening the file without waiting fails, even for root. isHeld() is
// false where the system cannot lease files.
class Lease
{
public:
    explicit Lease(const QString &path);
    ~Lease();
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;

    bool isHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
    void (*m_previous)(int) = nullptr;
};

#endif
