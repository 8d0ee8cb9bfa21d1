/*
 * Keeps the dialog open while isBusy() is true, ignoring both Escape and the window's close
 * button.
 */
#include "longworkdialog.h"

#include <QCloseEvent>

void LongWorkDialog::reject()
{
    if (!isBusy())
        QDialog::reject();
}

void LongWorkDialog::closeEvent(QCloseEvent *event)
{
    if (isBusy())
        event->ignore();
    else
        QDialog::closeEvent(event);
}
