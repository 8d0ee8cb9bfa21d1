#ifndef RECORDINGPROMPTS_H
#define RECORDINGPROMPTS_H

#include "prompts.h"

#include <QList>
#include <QStringList>

// Prompts for the dialog tests: nothing waits for a person. Every message
// box's text is kept in told, in order; a box with only OK gets OK, a
// question the next of answers, or No when none is left. File dialogs are
// cancelled unless a test overrides them; a file manager is never started.
class RecordingPrompts : public Prompts
{
public:
    QStringList told;
    QList<int> answers;

    QStringList shownInFileManager;

    QString getOpenFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    // Answered as getOpenFileName() answers, so a test overriding that answers both.
    QStringList getOpenFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) override
    {
        const QString file = getOpenFileName(parent, caption, dir, filter);
        return file.isEmpty() ? QStringList() : QStringList{file};
    }
    void showInFileManager(QWidget *, const QString &path) override { shownInFileManager << path; }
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
