#ifndef PROMPTS_H
#define PROMPTS_H

#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

// The one seam between the workflows and a person: every file dialog and
// message box goes through Prompts::instance(). Tests install their own
// Prompts that answers without anyone clicking.
class Prompts
{
public:
    virtual ~Prompts() = default;

    virtual QString getOpenFileName(QWidget *parent, const QString &caption,
                                    const QString &dir, const QString &filter);
    // Several files at once; empty: cancelled.
    virtual QStringList getOpenFileNames(QWidget *parent, const QString &caption,
                                         const QString &dir, const QString &filter);
    virtual QString getSaveFileName(QWidget *parent, const QString &caption,
                                    const QString &dir, const QString &filter);
    virtual QString getExistingDirectory(QWidget *parent, const QString &caption,
                                         const QString &dir);
    // Opens the folder holding path in the desktop's file manager.
    virtual void showInFileManager(QWidget *parent, const QString &path);
    // Runs a fully prepared message box (title, text, buttons, icon, default
    // button, modality) and returns the button chosen.
    virtual int exec(QMessageBox *box);

    // Asks where to save a package. A name typed without an extension gets
    // ".qvpack"; when that names an existing file, asks before it is replaced
    // (the file dialog only asked about the name as typed). Empty: cancelled.
    QString getPackageSaveFileName(QWidget *parent, const QString &caption, const QString &proposed);

    // A message with an OK button: failures and notices.
    int tell(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text);

    static Prompts &instance();
    // Replaces the prompts (not owned); nullptr restores the real dialogs.
    static void setInstance(Prompts *prompts);
};

#endif
