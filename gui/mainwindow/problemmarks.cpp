#include "problemmarks.h"

#include "installcheck.h"
#include "settings.h"

#include <QThread>

ProblemMarks::ProblemMarks(QObject *parent)
    : QObject(parent)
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
    if (m_again) {
        m_again = false;
        check();
        return;
    }
    emit checked();
}

