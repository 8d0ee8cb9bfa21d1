#ifndef LONGWORKWAIT_H
#define LONGWORKWAIT_H

#include "longwork.h"

#include <QPushButton>
#include <QtTest>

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

#endif
