#ifndef SHEET_H
#define SHEET_H

#include <QWidget>

// The workflow dialogs, the options panel and their questions are window-modal
// sheets over the main window: the window type is replaced by Qt::Sheet and
// every other flag is kept.
inline void makeSheet(QWidget *widget)
{
    widget->setWindowModality(Qt::WindowModal);
    widget->setWindowFlags((widget->windowFlags() & ~Qt::WindowType_Mask) | Qt::Sheet);
}

#endif
