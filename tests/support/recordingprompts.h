#ifndef RECORDINGPROMPTS_H
#define RECORDINGPROMPTS_H

#include "prompts.h"

#include <QList>
#include <QStringList>

// Prompts for the dialog tests: nothing waits for a person. Every message
// box's text is kept in told, in order; a box with only OK gets OK, a
// question the next of answers, or No when none is left. File dialogs are
// cancelled unless a test overrides them.
class RecordingPrompts : public Prompts
{
public:
    QStringList told;
    QList<int> answers;

    QString getOpenFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString getSaveFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString getExistingDirectory(QWidget *, const QString &, const QString &) override { return {}; }
    int exec(QMessageBox *box) override
    {
        told << box->text();
        if (box->standardButtons() == QMessageBox::Ok)
            return QMessageBox::Ok;
        return answers.isEmpty() ? int(QMessageBox::No) : answers.takeFirst();
    }
};

#endif
