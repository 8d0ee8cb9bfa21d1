#include "problemmarks.h"

#include "installcheck.h"
#include "settings.h"

#include <QIcon>
#include <QListWidget>
#include <QPixmap>
#include <QThread>

ProblemMarks::ProblemMarks(QListWidget *list, int nameRole, QObject *parent)
    : QObject(parent)
    , m_list(list)
    , m_nameRole(nameRole)
{
}

ProblemMarks::~ProblemMarks()
{
    if (m_thread) {
        m_look->stop = true;
        m_thread->wait();
        delete m_thread;
    }
}

void ProblemMarks::check()
{
    if (m_thread) {
        m_again = true;
        return;
    }
    const QString database = Settings::databasePath();
    const std::shared_ptr<Look> look = std::make_shared<Look>();
    m_look = look;
    m_thread = QThread::create([database, look] { look->problems = QvPack::problemsOfInstalled(database, look->stop); });
    connect(m_thread, &QThread::finished, this, [this, look] { finished(look); });
    // Idle priority: whatever else the machine does goes first.
    m_thread->start(QThread::IdlePriority);
}

void ProblemMarks::finished(const std::shared_ptr<Look> &look)
{
    // finished() is sent just before the thread ends.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_problems = look->problems;
    apply();
    if (m_again) {
        m_again = false;
        check();
        return;
    }
    emit checked();
}

void ProblemMarks::apply()
{
    static const QIcon warning(QStringLiteral(":/images/images/warning.png"));
    // While any is marked, the others get a blank of the same size, so the titles stay in line.
    static const QIcon blank = [] {
        QPixmap pixmap(warning.availableSizes().value(0, QSize(16, 16)));
        pixmap.fill(Qt::transparent);
        return QIcon(pixmap);
    }();
    bool anyMarked = false;
    for (int i = 0; i < m_list->count(); ++i)
        anyMarked = anyMarked || m_problems.contains(m_list->item(i)->data(m_nameRole).toString());
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        const QString problem = m_problems.value(item->data(m_nameRole).toString());
        item->setIcon(!problem.isEmpty() ? warning : anyMarked ? blank : QIcon());
        item->setToolTip(problem);
    }
}
