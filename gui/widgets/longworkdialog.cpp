/*
 * Keeps the dialog open while isBusy() holds: reject(), which Escape calls, and close events are
 * dropped. startingFile takes a given file or asks for one, and closes the dialog when none is
 * picked.
 */
#include "longworkdialog.h"

#include "common.h"
#include "prompts.h"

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

QString LongWorkDialog::startingFile(const QString &given, const QString &caption, const QString &filter,
                                     const QString &folder)
{
    const QString file = given.isEmpty()
                             ? Prompts::instance().getOpenFileName(isVisible() ? this : parentWidget(), caption, folder,
                                                                   filter)
                             : given;
    // An empty pick closes the dialog, so callers only check for an empty result.
    if (file.isEmpty())
        close();
    return file;
}
