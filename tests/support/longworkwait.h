#ifndef LONGWORKWAIT_H
#define LONGWORKWAIT_H

#include "longwork.h"

#include <QtTest>

// Long work of the dialogs runs on a worker thread; the window's thread waits
// here for it, running its event loop as the program would.
inline void waitForLongWork()
{
    if (!QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000))
        qFatal("long work did not end");
}

#endif
