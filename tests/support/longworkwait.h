#ifndef LONGWORKWAIT_H
#define LONGWORKWAIT_H

#include "longwork.h"

#include <QPushButton>
#include <QThread>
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

#endif
