#ifndef KEYSEARCH_H
#define KEYSEARCH_H

#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <atomic>

// Finds the packages holding a file whose key contains a text (a part of
// "objects\trees\oak.3ds", typed with either slash) on a thread of its own,
// from the registry's trigram index of file keys, so typing never waits for
// it. Only the newest text asked for is answered; older ones still queued
// are dropped.
class KeySearch : public QObject
{
    Q_OBJECT

public:
    // databasePath: the registry, opened on the search's own connection.
    explicit KeySearch(const QString &databasePath, QObject *parent = nullptr);
    // Waits for a search that runs.
    ~KeySearch() override;

    // The text as a file key's part: lower case, with "\" between folders.
    static QString asKeyPart(const QString &text);
    // Asks for the packages of text; texts under three characters find none.
    void search(const QString &text);

signals:
    // The packages found for text (as search() was given it).
    void found(const QString &text, const QSet<qint64> &packages);

private:
    class Worker;
    QThread m_thread;
    Worker *m_worker; // lives on m_thread
    QString m_databasePath;
    std::atomic<quint64> m_newest{0};
};

#endif
