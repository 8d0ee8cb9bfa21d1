#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

class QCloseEvent;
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

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Shows the window, then checks the settings once.
    void show();
    // True when the settings are usable; otherwise opens a new options panel.
    bool checkSettings();
    // Refills both lists from the registry.
    void init();
    // Opens the installer on a package file (an empty path: it asks for one),
    // unless the settings check sends the user to the preferences instead.
    void openPackage(const QString &path);

protected:
    void closeEvent(QCloseEvent *event) override;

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
    void openDetails(const QModelIndex &index, bool ownPackage);

    Ui::MainWindow *ui;
};

// The main window; set once by main, used by the desktop's document-open entry.
extern MainWindow *window;

#endif
