#ifndef PROBLEMMARKS_H
#define PROBLEMMARKS_H

#include <QHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class QListWidget;
class QThread;

// Marks the installed packages with a changed, missing or unreadable file in
// a list: a warning icon, and a tooltip saying what. The files are looked at
// by a fast check (pack/installcheck.h) on a thread of its own at idle
// priority, never on the window's thread; check() asks for another look, and
// a look asked for while one runs follows it. The marks found last stay on
// the list meanwhile.
class ProblemMarks : public QObject
{
    Q_OBJECT

public:
    // nameRole: the item data role holding the package's file name.
    ProblemMarks(QListWidget *list, int nameRole, QObject *parent = nullptr);
    // Stops the look that runs and waits for it.
    ~ProblemMarks() override;

    void check();
    // Sets the marks found last on the list's items, after it was filled again.
    void apply();
    bool isChecking() const { return m_thread != nullptr; }

signals:
    // A look ended and its marks are on the list.
    void checked();

private:
    struct Look
    {
        std::atomic_bool stop{false};
        QHash<QString, QString> problems; // by file name: what is wrong
    };
    void finished(const std::shared_ptr<Look> &look);

    QListWidget *m_list;
    int m_nameRole;
    QHash<QString, QString> m_problems;
    QThread *m_thread = nullptr;
    std::shared_ptr<Look> m_look;
    bool m_again = false;
};

#endif
