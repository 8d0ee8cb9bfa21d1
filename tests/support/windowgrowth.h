#ifndef WINDOWGROWTH_H
#define WINDOWGROWTH_H

#include <QDebug>
#include <QTest>
#include <QWidget>

// Whether a list takes the room when its window grows: the window is first
// grown well past what its parts ask for, then once more, and nearly all of the
// second growth must reach the list (its height whole, its width at least half).
// For dialog tests only (needs Qt Widgets).
inline bool listGrowsWithTheWindow(QWidget *window, QWidget *list)
{
    const auto grow = [window](QSize by) {
        const QSize target = window->size() + by;
        window->resize(target);
        return QTest::qWaitFor([&] { return window->size() == target; });
    };
    if (!grow(QSize(400, 400)))
        return false;
    const QSize before = list->size();
    if (!grow(QSize(200, 200)))
        return false;
    const QSize after = list->size();
    if (after.height() - before.height() >= 195 && after.width() - before.width() >= 100)
        return true;
    qWarning() << "The list grew from" << before << "to" << after << "when its window grew by 200 x 200";
    return false;
}

#endif
