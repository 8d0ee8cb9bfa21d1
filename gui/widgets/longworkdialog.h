#ifndef LONGWORKDIALOG_H
#define LONGWORKDIALOG_H

#include <QDialog>

class QCloseEvent;

// A dialog whose long work (see LongWork) must not lose its window: while the
// work runs or waits to run, Escape, the window's close button and close() do
// nothing. The work's own progress window offers Cancel instead.
class LongWorkDialog : public QDialog
{
    Q_OBJECT

public:
    using QDialog::QDialog;

    // Whether this dialog's long work runs now or waits to run.
    virtual bool isBusy() const = 0;

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

    // The file the work starts from: given, or else one the user picks,
    // starting in folder (asked over this dialog once it shows, over the main
    // window before). Empty, and the dialog closed, when none is picked.
    QString startingFile(const QString &given, const QString &caption, const QString &filter, const QString &folder);
};

#endif
