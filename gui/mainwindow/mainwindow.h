#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "chosenfiles.h"

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QVector>

class LoadPackage;
class OptionsPanel;
class PackageDetails;
class ProblemMarks;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QListWidget;
class QModelIndex;

namespace Ui {
class MainWindow;
}

// The program's one top-level window: the lists of installed and created
// packages, and the commands that start every workflow.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Item data role under which a list item keeps its record's position in
    // the registry; rows are never used to find a record.
    static constexpr int PackageIndexRole = 9000;
    // ... and its file name.
    static constexpr int FileNameRole = 9001;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shows the window, then checks the settings once.
    void show();
    // True when the settings are usable; otherwise opens the options panel,
    // saying why (or raises the one a check opened already).
    bool checkSettings();
    // Refills both lists from the registry, and has the installed packages
    // checked again in the background (problemMarks()).
    void init();
    // What marks the installed packages whose files are changed or missing.
    ProblemMarks *problemMarks() const { return marks; }
    // Opens the installer on a package file (an empty path: it asks for one).
    // When the settings check sends the user to the preferences instead, the
    // package waits and opens once they are stored. A
    // package whose installer is open already raises that installer; another
    // one opens offset from the open ones. Returns the installer shown, if any.
    LoadPackage *openPackage(const QString &path);
    // Opens the package assistant, on track when one is given.
    QDialog *newPackage(const QString &track = QString());
    // Files dropped on the window: each package's installer and each track's
    // assistant one after the other; the rest is refused with the reason.
    void openDroppedFiles(const QStringList &paths);

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // The lists take drops as the window does, and open details on Enter and
    // on Delete (with Uninstall, or for a created package Remove from List, focused).
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void on_actionNew_triggered();
    void on_actionExit_triggered();
    void on_actionPreferences_triggered();
    void on_actionOpen_triggered();
    void refresh();
    void on_listInstalled_doubleClicked(const QModelIndex &index);
    void on_listCreated_doubleClicked(const QModelIndex &index);
    void on_actionAbout_triggered();

private:
    // A tool-bar button of its own (no shortcut), shown with text under the icon.
    QAction *addToolBarButton(const QString &iconPath, const QString &text, void (MainWindow::*slot)());
    // Opens the details of the record an item of either list stands for.
    PackageDetails *openDetails(const QModelIndex &index, bool ownPackage);
    bool listKeyPressed(QListWidget *list, int key);
    void openNextDropped();
    // Opens what waited for the preferences to be stored: packages handed
    // over, then dropped files.
    void openWaiting();

    Ui::MainWindow *ui;
    QList<QPointer<LoadPackage>> installers;
    QVector<QvPack::DroppedFile> droppedQueue; // waiting for the dialog before them to close
    QPointer<QDialog> droppedShown;
    QPointer<OptionsPanel> checkPanel;   // opened by a failed settings check
    QStringList waitingPackages;         // handed over while the settings were unusable
    ProblemMarks *marks = nullptr;
};

// The main window; set once by main, used by the desktop's document-open entry.
extern MainWindow *window;

#endif
