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

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <memory>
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

    // Centred on the primary screen's size; its origin is deliberately not added.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move((area.width() - 1) / 2 - (width() - 1) / 2,
             (area.height() - 1) / 2 - (height() - 1) / 2);
    }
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
        item->setData(FileNameRole, QString::fromLatin1(package->Filename));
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
    if (!checkSettings())
        return nullptr;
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
    if (anyTaken && !checkSettings()) {
        droppedQueue.clear(); // the preferences come first; the files can be dropped again
        return;
    }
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
    // Delete shows what uninstalling would do, never does it by itself.
    if (key == Qt::Key_Delete && !own) {
        if (PackageDetails *details = openDetails(list->currentIndex(), false))
            details->focusUninstall();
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
