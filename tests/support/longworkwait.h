#ifndef LONGWORKWAIT_H
#define LONGWORKWAIT_H

#include "loadpackage.h"
#include "longwork.h"
#include "mainwindow.h"

#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <functional>

// Long work of the dialogs runs on a worker thread; the window's thread waits
// here for it, running its event loop as the program would.
inline void waitForLongWork()
{
    if (!QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000))
        qFatal("long work did not end");
}

// Presses Cancel in every progress window over owner. Pressed before the
// event loop runs again, the work sees it at its first progress report, so a
// fast worker cannot finish first.
inline void pressCancelOfLongWork(QWidget *owner)
{
    for (auto *progress : owner->findChildren<QProgressDialog *>()) {
        if (auto *button = progress->findChild<QPushButton *>())
            button->click();
    }
}

// Starts long work over owner that runs until release is set, standing for
// another dialog's work (an install, an uninstall); done runs when it ends.
inline void startLongWorkUntil(QWidget *owner, const std::atomic<bool> &release,
                               std::function<void()> done = {})
{
    LongWork::start<int>(
        owner, QStringLiteral("Working"),
        [&release](const ProgressFn &) {
            while (!release)
                QThread::msleep(1);
            return 0;
        },
        [done](const int &) {
            if (done)
                done();
        });
}

// Hands package over to window, as the desktop does, while long work runs:
// no installer opens before the work has ended, then one opens and shows.
// The caller checks QTest::currentTestFailed() afterwards.
inline void handOverDuringLongWork(MainWindow &window, const QString &package)
{
    QVERIFY(LongWork::anyRunning());
    QCOMPARE(window.openPackage(package), nullptr);
    QVERIFY(window.findChildren<LoadPackage *>().isEmpty());
    waitForLongWork();
    QTRY_COMPARE(window.findChildren<LoadPackage *>().size(), 1);
    waitForLongWork();
    QVERIFY(window.findChild<LoadPackage *>()->isVisible());
}

// Counts the turns of the window's thread's event loop while long work runs,
// calling each at every one: the window keeps answering meanwhile.
class TurnsDuringLongWork
{
public:
    explicit TurnsDuringLongWork(std::function<void()> each = {})
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, each] {
            if (!LongWork::anyRunning())
                return;
            ++m_count;
            if (each)
                each();
        });
        m_timer.start();
    }
    TurnsDuringLongWork(const TurnsDuringLongWork &) = delete;
    TurnsDuringLongWork &operator=(const TurnsDuringLongWork &) = delete;

    int count() const { return m_count; }
    void reset() { m_count = 0; }
    void stop() { m_timer.stop(); }

private:
    QTimer m_timer;
    int m_count = 0;
};

#endif
