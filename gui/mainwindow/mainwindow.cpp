#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "aboutdialog.h"
#include "common.h"
#include "images.h"
#include "loadpackage.h"
#include "longwork.h"
#include "optionspanel.h"
#include "packageassistant.h"
#include "packagedetails.h"
#include "problemmarks.h"
#include "prompts.h"
#include "registrywatcher.h"
#include "settings.h"
#include "sheet.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <utility>
#include <cstdio>
#include <cstdlib>

MainWindow *window = nullptr;

namespace {

// Ends the process at once with status 0, from inside the event loop. Every
// workflow commits its registry change when it finishes, so nothing is asked
// or saved here. _Exit rather than exit: tearing down Qt's globals under live
// windows is what "at once" must avoid.
[[noreturn]] void quitNow()
{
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
    setAcceptDrops(true);
    for (QListWidget *list : {ui->listInstalled, ui->listCreated}) {
        list->installEventFilter(this);
        list->viewport()->setAcceptDrops(true);
        list->viewport()->installEventFilter(this);
    }
    // The desktop's quit keys; Ctrl+Q where it names none (Windows does not).
    const QList<QKeySequence> quit = QKeySequence::keyBindings(QKeySequence::Quit);
    ui->actionExit->setShortcuts(quit.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)} : quit);
    // F10 opens the menu bar from the keyboard, as on most desktops; Alt with
    // the underlined letter opens a menu directly.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        if (!menuBar()->actions().isEmpty())
            menuBar()->setActiveAction(menuBar()->actions().first());
    });
    ui->toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    marks = new ProblemMarks(ui->listInstalled, FileNameRole, this);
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

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        placeOnScreen(this, screen->availableGeometry());
}

MainWindow::~MainWindow()
{
    delete marks; // waits for its look at the files
    for (QListWidget *list : {ui->listInstalled, ui->listCreated}) {
        list->removeEventFilter(this);
        list->viewport()->removeEventFilter(this);
    }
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
    if (Common::ApplicationSettings->recoveredInterruptedChange())
        statusBar()->showMessage(tr("A change that was cut short last time (the program or the computer "
                                    "stopped) was finished or undone at start."));
    checkSettings();
}

bool MainWindow::checkSettings()
{
    const Settings *settings = Common::ApplicationSettings;
    if (!settings->FirstRun && !settings->RootDirMissing)
        return true;
    if (checkPanel && checkPanel->isVisible()) {
        checkPanel->raise();
        checkPanel->activateWindow();
        return false;
    }
    checkPanel = new OptionsPanel(this);
    checkPanel->setAttribute(Qt::WA_DeleteOnClose);
    checkPanel->setReason(settings->FirstRun
                              ? tr("Welcome! Choose the folder the simulator is installed in before you install "
                                   "or create packages.")
                              : tr("The simulator folder %1 does not exist any more. Choose the folder the "
                                   "simulator is installed in now.")
                                    .arg(QDir::toNativeSeparators(settings->QuarveloDir)));
    connect(checkPanel, &QDialog::accepted, this, [this] {
        // After the save, which waits for long work elsewhere to end.
        LongWork::whenIdle(this, [this] { openWaiting(); });
    });
    checkPanel->show();
    return false;
}

void MainWindow::openWaiting()
{
    const Settings *settings = Common::ApplicationSettings;
    if (settings->FirstRun || settings->RootDirMissing)
        return;
    for (const QString &path : std::exchange(waitingPackages, {}))
        openPackage(path);
    openNextDropped();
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
        auto *item = new QListWidgetItem(package->Title);
        item->setData(PackageIndexRole, i);
        item->setData(FileNameRole, package->Filename);
        (package->OwnPackage ? ui->listCreated : ui->listInstalled)->addItem(item);
    }
    marks->apply();
    marks->check();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    quitNow();
}

void MainWindow::on_actionNew_triggered()
{
    newPackage();
}

QDialog *MainWindow::newPackage(const QString &track)
{
    if (!checkSettings())
        return nullptr;
    // The assistant goes once closed.
    auto *assistant = new PackageAssistant(this);
    assistant->setAttribute(Qt::WA_DeleteOnClose);
    assistant->show();
    connect(assistant, &PackageAssistant::closed, this, &MainWindow::refresh);
    connect(assistant, &PackageAssistant::statusMessage, this, [this](const QString &line) { statusBar()->showMessage(line); });
    const QPointer<PackageAssistant> shown(assistant);
    assistant->init(track);
    return shown && shown->isVisible() ? shown.data() : nullptr;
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

LoadPackage *MainWindow::openPackage(const QString &path)
{
    // A package handed over while long work runs (a package opening or being
    // installed, a track written) waits until it ends.
    if (LongWork::anyRunning()) {
        LongWork::whenIdle(this, [this, path] { openPackage(path); });
        return nullptr;
    }
    if (!checkSettings()) {
        if (!path.isEmpty() && !waitingPackages.contains(path))
            waitingPackages << path;
        return nullptr;
    }
    LoadPackage *last = nullptr;
    for (auto it = installers.begin(); it != installers.end();) {
        LoadPackage *open = *it;
        if (!open || !open->isVisible()) {
            it = installers.erase(it);
            continue;
        }
        if (!path.isEmpty() && QvPack::isSameFile(open->packageFile(), path)) {
            open->raise();
            open->activateWindow();
            return open;
        }
        last = open;
        ++it;
    }

    auto *dialog = new LoadPackage(this);
    connect(dialog, &LoadPackage::closed, this, &MainWindow::refresh);
    connect(dialog, &LoadPackage::statusMessage, this, [this](const QString &line) { statusBar()->showMessage(line); });
    if (last) {
        // Below and to the right of the newest open installer, its title bar left in view.
        const int step = qMax(24, style()->pixelMetric(QStyle::PM_TitleBarHeight));
        dialog->move(last->pos() + QPoint(step, step));
    }
    installers.append(dialog);
    dialog->init(path);
    return dialog->isVisible() || dialog->isOpening() ? dialog : nullptr;
}

namespace {

QStringList localFiles(const QMimeData *mime)
{
    QStringList paths;
    if (!mime)
        return paths;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

// The program only reads the files it is handed, so it takes them as a copy
// whatever the source proposes: a source that honours a move would delete
// the user's file once the drop ends.
void acceptAsCopy(QDropEvent *event)
{
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (localFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        acceptAsCopy(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    if (localFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        acceptAsCopy(event);
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    acceptAsCopy(event);
    // After the drop has ended, so the program the files came from is not kept
    // waiting while a question is open here.
    QTimer::singleShot(0, this, [this, paths] { openDroppedFiles(paths); });
}

void MainWindow::openDroppedFiles(const QStringList &paths)
{
    QStringList refused;
    bool anyTaken = false;
    for (const QvPack::DroppedFile &file : QvPack::sortDroppedFiles(paths, Common::simulatorRoot())) {
        if (file.kind == QvPack::DroppedFile::Kind::Refused) {
            refused << file.reason;
        } else {
            droppedQueue.append(file);
            anyTaken = true;
        }
    }
    if (!refused.isEmpty())
        Prompts::instance().tell(this, QMessageBox::Warning, tr("Quarvelo Track Packager"),
                                 refused.size() == 1 ? refused.first()
                                                     : tr("These files were not taken:") + QStringLiteral("\n\n")
                                                           + refused.join(QLatin1Char('\n')));
    // The preferences come first; the files wait for them.
    if (anyTaken && !checkSettings())
        return;
    openNextDropped();
}

void MainWindow::openNextDropped()
{
    if (LongWork::anyRunning() && !droppedShown && !droppedQueue.isEmpty()) {
        LongWork::whenIdle(this, [this] { openNextDropped(); });
        return;
    }
    while (!droppedShown && !droppedQueue.isEmpty()) {
        const QvPack::DroppedFile file = droppedQueue.takeFirst();
        QDialog *dialog = file.kind == QvPack::DroppedFile::Kind::Package ? openPackage(file.path)
                                                                          : newPackage(file.path);
        if (!dialog)
            continue;
        droppedShown = dialog;
        const auto next = [this, dialog] {
            if (droppedShown && droppedShown != dialog)
                return;
            droppedShown = nullptr;
            QTimer::singleShot(0, this, &MainWindow::openNextDropped);
        };
        // Closing always finishes a dialog, the assistant (deleted on close) included.
        connect(dialog, &QDialog::finished, this, next);
        // An installer still opening its package may close before it is shown.
        if (auto *installer = qobject_cast<LoadPackage *>(dialog)) {
            connect(installer, &LoadPackage::opened, this, [installer, next] {
                if (!installer->isVisible())
                    next();
            });
        }
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    for (QListWidget *list : {ui->listInstalled, ui->listCreated}) {
        if (watched == list->viewport()) {
            switch (event->type()) {
            case QEvent::DragEnter:
                dragEnterEvent(static_cast<QDragEnterEvent *>(event));
                return true;
            case QEvent::DragMove:
                dragMoveEvent(static_cast<QDragMoveEvent *>(event));
                return true;
            case QEvent::Drop:
                dropEvent(static_cast<QDropEvent *>(event));
                return true;
            default:
                break;
            }
        } else if (watched == list && event->type() == QEvent::KeyPress) {
            if (listKeyPressed(list, static_cast<QKeyEvent *>(event)->key()))
                return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::listKeyPressed(QListWidget *list, int key)
{
    const QListWidgetItem *item = list->currentItem();
    if (!item || !item->isSelected())
        return false;
    const bool own = list == ui->listCreated;
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        openDetails(list->currentIndex(), own);
        return true;
    }
    // Delete shows what uninstalling (or removing a created package from
    // the list) would do, never does it by itself.
    if (key == Qt::Key_Delete) {
        if (PackageDetails *details = openDetails(list->currentIndex(), own)) {
            if (own)
                details->focusRemove();
            else
                details->focusUninstall();
        }
        return true;
    }
    return false;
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

PackageDetails *MainWindow::openDetails(const QModelIndex &index, bool ownPackage)
{
    const QList<Package *> &packages = Common::ApplicationSettings->PackageList;
    const int position = index.data(PackageIndexRole).toInt();
    if (!index.isValid() || position < 0 || position >= packages.size())
        return nullptr;
    auto *details = new PackageDetails(packages.at(position), this);
    connect(details, &PackageDetails::closed, this, &MainWindow::refresh);
    connect(details, &PackageDetails::statusMessage, this, [this](const QString &line) { statusBar()->showMessage(line); });
    if (ownPackage)
        details->hideDelete();
    // Shows itself once it is filled (an installed package's files are compared first).
    details->init();
    return details;
}

void MainWindow::on_actionAbout_triggered()
{
    (new AboutDialog(this))->show();
}
