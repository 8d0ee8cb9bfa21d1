#ifndef SHEET_H
#define SHEET_H

#include <QFontMetrics>
#include <QLayout>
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
