/*
 * Routes file dialogs and message boxes through one replaceable Prompts object. instance() returns
 * the object last given to setInstance(), or the file-scope default when none is set;
 * setInstance(nullptr) goes back to the default. tell() builds an OK-only, window-modal box and
 * passes it to exec() of the same object, so a replaced instance sees those messages too.
 */
#include "prompts.h"

#include <QFileDialog>

namespace {
Prompts realPrompts;
Prompts *currentPrompts = nullptr;
}

QString Prompts::getOpenFileName(QWidget *parent, const QString &caption,
                                 const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString Prompts::getSaveFileName(QWidget *parent, const QString &caption,
                                 const QString &dir, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString Prompts::getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

int Prompts::exec(QMessageBox *box)
{
    return box->exec();
}

int Prompts::tell(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::WindowModal);
    return exec(&box);
}

Prompts &Prompts::instance()
{
    return currentPrompts ? *currentPrompts : realPrompts;
}

void Prompts::setInstance(Prompts *prompts)
{
    currentPrompts = prompts;
}
