/*
 * Runs one look at a time on a QThread: start() gives the thread a shared Look, finished() takes
 * its problems back, merging a partial look into those kept, and starts whatever was asked for
 * meanwhile before checked() is sent.
 */
#include "problemmarks.h"

#include "installcheck.h"
#include "registryview.h"

#include <QThread>

ProblemMarks::ProblemMarks(QObject *parent)
    : QObject(parent)
{
}

ProblemMarks::~ProblemMarks()
{
    if (m_thread) {
        // Asks the look to end early; the thread must have ended before it is deleted.
        m_look->stop = true;
        m_thread->wait();
        delete m_thread;
    }
}

void ProblemMarks::check()
{
    if (m_thread) {
        m_againAll = true;
        return;
    }
    start(true, {});
}

void ProblemMarks::check(const QSet<QString> &only)
{
    if (m_thread) {
        m_againOnly += only;
        return;
    }
    start(false, only);
}

void ProblemMarks::start(bool all, const QSet<QString> &only)
{
    const QString database = RegistryView::databasePath();
    const std::shared_ptr<Look> look = std::make_shared<Look>();
    look->all = all;
    look->only = only;
    m_look = look;
    m_thread = QThread::create([database, look] {
        look->problems = QvPack::problemsOfInstalled(database, look->stop, look->all ? nullptr : &look->only);
    });
    // With this as context the slot is queued to this object's thread, not run on the worker's.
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
    if (look->all) {
        m_problems = look->problems;
    } else {
        // Names looked at lose their old marks first, so a package now found fine is cleared: only
        // {a, b}, found {b}, drops a and replaces b.
        for (const QString &name : std::as_const(look->only))
            m_problems.remove(name);
        m_problems.insert(look->problems);
    }
    if (m_againAll || !m_againOnly.isEmpty()) {
        const bool all = m_againAll;
        const QSet<QString> only = m_againOnly;
        m_againAll = false;
        m_againOnly.clear();
        start(all, only);
        return;
    }
    emit checked();
}

