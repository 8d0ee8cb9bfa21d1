#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "aboutdialog.h"
#include "common.h"
#include "images.h"
#include "loadpackage.h"
#include "optionspanel.h"
#include "packageassistant.h"
#include "packagedetails.h"
#include "registrywatcher.h"
#include "settings.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>

MainWindow *window = nullptr;

namespace {

// Ends the process at once with status 0, from inside the event loop. Every
// workflow saves the settings when it finishes, so nothing is asked or saved
// here; only the last save is made sure to have reached the disk. _Exit rather
// than exit: tearing down Qt's globals under live windows is what "at once"
// must avoid.
[[noreturn]] void quitNow()
{
    if (Common::ApplicationSettings && Common::ApplicationSettings->SettingsFile)
        Common::ApplicationSettings->SettingsFile->sync();
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    registerImages();
    ui->setupUi(this);
    ui->toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The New and Open buttons are added here, each with the dialog it opens.
    addToolBarButton(QStringLiteral(":/images/images/new.png"), tr("New Package"),
                     &MainWindow::on_actionNew_triggered);
    addToolBarButton(QStringLiteral(":/images/images/open.png"), tr("Open Package"),
                     &MainWindow::on_actionOpen_triggered);

#ifdef Q_OS_MACOS
    setUnifiedTitleAndToolBarOnMac(true);
#endif

    init();

    // Another process (qvpack, a second program) may change the registry
    // while this window shows it.
    if (Common::ApplicationSettings) {
        auto *watcher = new RegistryWatcher(Common::ApplicationSettings, Common::resourceDirectory(), this);
        connect(watcher, &RegistryWatcher::reloaded, this, &MainWindow::refresh);
    }

    // Centred on the primary screen's size; its origin is deliberately not added.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - 1) / 2 - (width() - 1) / 2,
             (area.height() - 1) / 2 - (height() - 1) / 2);
    }
}

MainWindow::~MainWindow()
{
    delete ui;
}

QAction *MainWindow::addToolBarButton(const QString &iconPath, const QString &text,
                                      void (MainWindow::*slot)())
{
    QAction *action = ui->toolBar->addAction(QIcon(iconPath), text);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void MainWindow::show()
{
    QMainWindow::show();
    checkSettings();
}

bool MainWindow::checkSettings()
{
    const Settings *settings = Common::ApplicationSettings;
    if (settings->FirstRun || settings->RootDirMissing) {
        (new OptionsPanel(this))->show();
        return false;
    }
    return true;
}

void MainWindow::init()
{
    ui->listInstalled->clear();
    ui->listCreated->clear();

    const QList<Package *> &packages = Common::ApplicationSettings->PackageList;
    for (int i = 0; i < packages.size(); ++i) {
        const Package *package = packages.at(i);
        if (package->Removed)
            continue;
        auto *item = new QListWidgetItem(QString::fromLatin1(package->Title));
        item->setData(PackageIndexRole, i);
        (package->OwnPackage ? ui->listCreated : ui->listInstalled)->addItem(item);
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    quitNow();
}

void MainWindow::on_actionNew_triggered()
{
    if (!checkSettings())
        return;
    // The assistant goes once closed.
    auto *assistant = new PackageAssistant(this);
    assistant->setAttribute(Qt::WA_DeleteOnClose);
    assistant->show();
    assistant->init();
    connect(assistant, &PackageAssistant::closed, this, &MainWindow::refresh);
}

void MainWindow::on_actionExit_triggered()
{
    quitNow();
}

void MainWindow::on_actionPreferences_triggered()
{
    (new OptionsPanel(this))->show();
}

void MainWindow::on_actionOpen_triggered()
{
    openPackage(QString());
}

void MainWindow::openPackage(const QString &path)
{
    if (!checkSettings())
        return;
    auto *dialog = new LoadPackage(this);
    connect(dialog, &LoadPackage::closed, this, &MainWindow::refresh);
    dialog->init(path);
}

void MainWindow::refresh()
{
    init();
}

void MainWindow::on_listInstalled_doubleClicked(const QModelIndex &index)
{
    openDetails(index, false);
}

void MainWindow::on_listCreated_doubleClicked(const QModelIndex &index)
{
    openDetails(index, true);
}

void MainWindow::openDetails(const QModelIndex &index, bool ownPackage)
{
    const QList<Package *> &packages = Common::ApplicationSettings->PackageList;
    const int position = index.data(PackageIndexRole).toInt();
    if (!index.isValid() || position < 0 || position >= packages.size())
        return;
    auto *details = new PackageDetails(packages.at(position), this);
    connect(details, &PackageDetails::closed, this, &MainWindow::refresh);
    if (ownPackage)
        details->hideDelete();
    details->init();
    details->show();
}

void MainWindow::on_actionAbout_triggered()
{
    (new AboutDialog(this))->show();
}
