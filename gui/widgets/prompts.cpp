/*
 * Default Prompts forwards each question to QFileDialog, QDesktopServices or a modal QMessageBox.
 * instance() returns the static real object unless setInstance installed a replacement. Message
 * boxes go through exec, which gives activation and key focus back to the window below afterwards.
 * The package save prompt adds a suffix and asks before a file under the changed name is replaced.
 */
#include "prompts.h"

#include "chosenfiles.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <QFileDialog>
#include <QFileInfo>

namespace {
// Used whenever no replacement is set; currentPrompts is not owned.
Prompts realPrompts;
Prompts *currentPrompts = nullptr;
}

QString Prompts::getOpenFileName(QWidget *parent, const QString &caption,
                                 const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList Prompts::getOpenFileNames(QWidget *parent, const QString &caption,
                                      const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

void Prompts::showInFileManager(QWidget *parent, const QString &path)
{
    // The folder is opened: no desktop-neutral way selects the file in it.
    const QString folder = QFileInfo(path).absolutePath();
    // openUrl failing is reported through tell, so it reaches a replacement's exec as well.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        tell(parent, QMessageBox::Warning, QCoreApplication::translate("Prompts", "Show in File Manager"),
             QCoreApplication::translate("Prompts", "No file manager could be started to show %1.")
                 .arg(QDir::toNativeSeparators(folder)));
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
    // Where the keys went before the box: they go there again after it, so
    // that Delete or Ctrl+Q work without a click first. Not every window
    // manager gives the window below back its activation.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    // Taken before exec, while the focus still shows where the keys went.
    const QPointer<QWidget> below = box->parentWidget() ? box->parentWidget()->window() : nullptr;
    const int answer = box->exec();
    // Nothing is reactivated while another modal widget is open, which would otherwise lose
    // activation to the window below.
    if (below && below->isVisible() && !QApplication::activeModalWidget()) {
        below->activateWindow();
        // Focus returns only to a widget still shown inside that same window.
        if (focused && focused->isVisible() && focused->window() == below)
            focused->setFocus(Qt::ActiveWindowFocusReason);
    }
    return answer;
}

QString Prompts::getPackageSaveFileName(QWidget *parent, const QString &caption, const QString &proposed)
{
    const QString typed = getSaveFileName(parent, caption, proposed,
                                          QCoreApplication::translate("Prompts", "Quarvelo Package (*.qvpack)"));
    const QString path = QvPack::withPackageSuffix(typed);
    // The file dialog only checked the typed name: e.g. typed "a" becomes "a.qvpack", and if that
    // file exists the box below asks; an unchanged or nonexistent path is returned directly.
    if (path == typed || !QFileInfo::exists(path))
        return path;
    QMessageBox box(QMessageBox::Warning, caption,
                    QCoreApplication::translate("Prompts", "%1 already exists.\nDo you want to replace it?")
                        .arg(QDir::toNativeSeparators(path)),
                    QMessageBox::Yes | QMessageBox::No, parent);
    // No is the default, so Enter does not replace the file.
    box.setDefaultButton(QMessageBox::No);
    box.setWindowModality(Qt::WindowModal);
    // Any answer other than Yes gives an empty string, read as cancelled.
    return exec(&box) == QMessageBox::Yes ? path : QString();
}

int Prompts::tell(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setWindowModality(Qt::WindowModal);
    // Runs through exec, so a replacement overriding exec answers these messages too.
    return exec(&box);
}

Prompts &Prompts::instance()
{
    return currentPrompts ? *currentPrompts : realPrompts;
}

void Prompts::setInstance(Prompts *prompts)
{
    // The caller keeps the object alive while installed; passing nullptr makes instance() return
    // the real prompts again.
    currentPrompts = prompts;
}
