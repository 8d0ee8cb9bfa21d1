#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "checksummary.h"
#include "chosenfiles.h"

#include <QMainWindow>
#include <QSet>
#include <QPointer>
#include <QStringList>
#include <QVector>

class RegistryView;
class QMoveEvent;
class QResizeEvent;

class FolderWatch;
class KeySearch;
class LoadPackage;
class OptionsPanel;
class PackageDetails;
class PackageFilter;
class PackageTable;
class PackageTableModel;
class ProblemMarks;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QMenu;
class QModelIndex;
class QTimer;
struct Package;

namespace Ui {
class MainWindow;
}

// The program's one top-level window: the tables of installed and created
// packages with the search above them, and the commands that start every
// workflow.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // registry: the view of the registry the window shows; it outlives the window.
    explicit MainWindow(RegistryView &registry, QWidget *parent = nullptr);
    RegistryView &registryView() const { return registry; }
    ~MainWindow() override;

    // Shows the window, then checks the settings once.
    void show();
    // True when the settings are usable; otherwise opens the options panel,
    // saying why (or raises the one a check opened already).
    bool checkSettings();
    // Refills both tables from the registry, and has the installed packages
    // checked again in the background (problemMarks()).
    void init();
    // What finds the installed packages whose files are changed or missing.
    ProblemMarks *problemMarks() const { return marks; }
    // What watches the folders the installed packages' files lie in.
    FolderWatch *folderWatch() const { return watch; }
    // The model both tables show, each through its filter.
    PackageTableModel *packageModel() const { return packages; }
    // Opens the installer on a package file (an empty path: it asks for one).
    // When the settings check sends the user to the preferences instead, the
    // package waits and opens once they are stored. A
    // package whose installer is open already raises that installer; another
    // one opens offset from the open ones. Returns the installer shown, if any.
    LoadPackage *openPackage(const QString &path);
    // Several package files at once (File > Open, the command line): their
    // installers open one after the other, as dropped files do.
    void openPackages(const QStringList &paths);
    // Opens the package assistant, on track when one is given.
    QDialog *newPackage(const QString &track = QString());
    // Files dropped on the window: each package's installer and each track's
    // assistant one after the other, "n of m" in their titles; the rest is
    // refused with the reason.
    void openDroppedFiles(const QStringList &paths);
    // The menu a right click on table shows, for its current row and selection.
    QMenu *contextMenu(PackageTable *table);
    // Stores the geometry and the tables' columns and sort (WindowState).
    void saveWindowState();
    // A line in the status bar beside the counts, gone after a while.
    void showStatusMessage(const QString &line);
    // How long a status-bar line stays, in milliseconds.
    void setStatusMessageTimeout(int ms) { statusTimeout = ms; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    // The tables take drops as the window does and tell which of them the
    // commands act on; Esc clears the search field.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Back in front after a dialog or a message: the keys work again at once.
    void changeEvent(QEvent *event) override;

private slots:
    void on_actionNew_triggered();
    void on_actionExit_triggered();
    void on_actionPreferences_triggered();
    void on_actionExportSet_triggered();
    void on_actionImportSet_triggered();
    void on_actionOpen_triggered();
    void refresh();
    void on_actionAbout_triggered();

private:
    RegistryView &registry;
    // Refills both tables from the registry.
    void reloadTables();
    // After a change of the packages of these file names: the tables
    // refilled, and only the packages the change may have touched checked
    // again, those that shared a file with them before (before) and after it.
    void refreshAfterChanging(const QStringList &fileNames, const QSet<QString> &before);
    // The installed packages that share a file with those of these file
    // names, and those themselves, as the registry says now.
    QSet<QString> touchedByChanging(const QStringList &fileNames) const;
    // A tool-bar button of its own (no shortcut), shown with text under the icon.
    QAction *addToolBarButton(const QString &iconPath, const QString &text, void (MainWindow::*slot)());
    void setUpTables();
    // The package commands' shortcuts and the search field, for setUpTables.
    void setUpActions();
    void restoreWindowState();
    // The table the package commands act on: the one that had the focus last.
    PackageTable *activeTable() const;
    Package *packageAt(const PackageTable *table, const QModelIndex &index) const;
    Package *currentPackage() const;
    // The selected rows of the active table, in their order; the current row when none is selected.
    QVector<Package *> selectedPackages() const;
    PackageDetails *openDetails(Package *package);
    void openCurrentDetails();
    void uninstallSelected();
    void removeCurrentFromList();
    void rideCurrent();
    void saveCurrentAs();
    void showCurrentInFileManager();
    void checkSelected();
    void showCheckSummary(const QVector<CheckSummary::Line> &lines);
    // The focus back on the table the commands act on when nothing in the window has it.
    void takeBackFocus();
    void searchChanged(const QString &text);
    void updateActions();
    void updateCounts();
    void openNextDropped();
    // Opens what waited for the preferences to be stored: packages handed
    // over, then dropped files.
    void openWaiting();

    Ui::MainWindow *ui;
    PackageTableModel *packages = nullptr;
    PackageFilter *installedRows = nullptr;
    PackageFilter *createdRows = nullptr;
    KeySearch *keySearch = nullptr;
    QLabel *counts = nullptr;
    QTimer *saveStateSoon = nullptr;
    PackageTable *lastTable = nullptr;
    QList<QPointer<LoadPackage>> installers;
    QVector<QvPack::DroppedFile> droppedQueue; // waiting for the dialog before them to close
    int droppedTotal = 0;                      // in the queue and shown from it since it was last empty
    QPointer<QDialog> droppedShown;
    QPointer<OptionsPanel> checkPanel;   // opened by a failed settings check
    QStringList waitingPackages;         // handed over while the settings were unusable
    bool waitingNewPackage = false;      // New Package chosen while the settings were unusable
    int statusTimeout = 15000;
    ProblemMarks *marks = nullptr;
    FolderWatch *watch = nullptr;
};

// The main window; set once by main, used by the desktop's document-open entry.
extern MainWindow *window;

#endif
