#ifndef PROBLEMMARKS_H
#define PROBLEMMARKS_H

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <atomic>
#include <memory>

class QThread;

// Finds the installed packages with a changed, missing or unreadable file,
// for the status column of the main window's table: the files are looked at
// by a fast check (jobs/installcheck.h) on a thread of its own at idle
// priority, never on the window's thread; check() asks for another look, and
// a look asked for while one runs follows it. The problems found last stay
// meanwhile. After a change, only the packages it may have touched need
// another look: check(only) looks at those and keeps what was found of the
// others.
class ProblemMarks : public QObject
{
    Q_OBJECT

public:
    explicit ProblemMarks(QObject *parent = nullptr);
    // Stops the look that runs and waits for it.
    ~ProblemMarks() override;

    // Looks at every installed package.
    void check();
    // Looks at the installed packages of these file names alone.
    void check(const QSet<QString> &only);
    // What the last look found, by package file name: what is wrong.
    const QHash<QString, QString> &problems() const { return m_problems; }
    bool isChecking() const { return m_thread != nullptr; }

signals:
    // A look ended; problems() holds what it found.
    void checked();

private:
    struct Look
    {
        std::atomic_bool stop{false};
        bool all = true;
        QSet<QString> only;               // when not all
        QHash<QString, QString> problems; // by file name: what is wrong
    };
    void start(bool all, const QSet<QString> &only);
    void finished(const std::shared_ptr<Look> &look);

    QHash<QString, QString> m_problems;
    QThread *m_thread = nullptr;
    std::shared_ptr<Look> m_look;
    // Asked for while a look ran: all, or the packages named.
    bool m_againAll = false;
    QSet<QString> m_againOnly;
};

#endif
