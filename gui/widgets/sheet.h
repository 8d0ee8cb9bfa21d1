#ifndef SHEET_H
#define SHEET_H

#include <QFontMetrics>
#include <QLayout>
#include <QRect>
#include <QStyle>
#include <QWidget>

// The workflow dialogs, the options panel and their questions are window-modal
// sheets over the main window: the window type is replaced by Qt::Sheet and
// every other flag is kept.
inline void makeSheet(QWidget *widget)
{
    widget->setWindowModality(Qt::WindowModal);
    widget->setWindowFlags((widget->windowFlags() & ~Qt::WindowType_Mask) | Qt::Sheet);
}

// Wide enough that the title bar shows the whole window title beside its
// buttons (a progress window is otherwise as narrow as its bar).
inline void makeTitleFit(QWidget *widget)
{
    const int buttons = 4 * qMax(16, widget->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    const int needed = QFontMetrics(widget->font()).horizontalAdvance(widget->windowTitle()) * 5 / 4 + buttons;
    widget->setMinimumWidth(qMax(widget->minimumWidth(), needed));
}

// Centres a window in area, the part of a screen windows may use, and makes
// it smaller where it would not fit, so that its title bar and menus stay in
// view at any scale (at 200 % a 1600-pixel screen is 800 wide).
inline void placeOnScreen(QWidget *window, const QRect &area)
{
    const QSize size = window->size().boundedTo(area.size());
    if (size != window->size())
        window->resize(size);
    window->move(area.x() + qMax(0, (area.width() - window->width()) / 2),
                 area.y() + qMax(0, (area.height() - window->height()) / 2));
}

// Once a window is shown and its frame (title bar, borders) is known: made
// smaller and moved where the frame would reach past area, so that a size
// kept at another scale, or the title bar on a small screen, stays in view.
inline void fitFrameOnScreen(QWidget *window, const QRect &area)
{
    QRect frame = window->frameGeometry();
    // Before the desktop framed it: at least a title bar above it.
    if (frame.size() == window->size())
        frame.setTop(frame.top() - window->style()->pixelMetric(QStyle::PM_TitleBarHeight));
    if (area.contains(frame))
        return;
    const QSize extra = frame.size() - window->size();
    const QSize size = window->size().boundedTo(area.size() - extra);
    if (size != window->size())
        window->resize(size);
    const QSize whole = size + extra;
    const int x = qBound(area.left(), frame.left(), area.left() + qMax(0, area.width() - whole.width()));
    const int y = qBound(area.top(), frame.top(), area.top() + qMax(0, area.height() - whole.height()));
    window->move(x, y); // a window is moved by its frame
}

// Tall enough, at its width, for every wrapped line of its labels: a dialog
// whose warnings appear as the user types grows instead of squashing its
// fields. Called after a label's text or visibility changed.
inline void growToFitContents(QWidget *widget)
{
    QLayout *layout = widget->layout();
    if (!layout)
        return;
    layout->activate();
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(widget->width())
                                                   : layout->totalSizeHint().height();
    widget->setMinimumHeight(needed);
    if (widget->height() < needed)
        widget->resize(widget->width(), needed);
}

#endif
