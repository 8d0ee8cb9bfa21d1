/*
 * Runs the main window: two filtered views of one package model, installed and created, with the
 * actions, search, drops and status line around them. The dialogs that may change the registry
 * (installer, assistant, details) report back through closed. refreshAfterChanging() then reloads
 * the tables, renews the folder watch and has ProblemMarks look again at the packages touched
 * before and after the change. Work that cannot start yet waits, either for the simulator folder
 * to be chosen (checkSettings, openWaiting) or for long work to end (LongWork::whenIdle). Dropped
 * files go through a queue shown one dialog at a time. Closing saves the window state and ends the
 * process at once.
 */
#include "mainwindow.h"
#include "setwindow.h"
#include "ui_mainwindow.h"

#include "aboutdialog.h"
#include "common.h"
#include "folderwatch.h"
#include "images.h"
#include "installcheck.h"
#include "keysearch.h"
#include "loadpackage.h"
#include "longwork.h"
#include "optionspanel.h"
#include "packageassistant.h"
#include "packagedetails.h"
#include "packagecommands.h"
#include "packagefilter.h"
#include "packagetable.h"
#include "packagetablemodel.h"
#include "problemmarks.h"
#include "prompts.h"
#include "registrywatcher.h"
#include "registryview.h"
#include "sheet.h"
#include "windowstate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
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
    // _Exit runs no exit handlers and flushes no C streams, so they are flushed here first.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

MainWindow::MainWindow(RegistryView &registry, QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , registry(registry)
{
    registerImages();
    ui->setupUi(this);
    setAcceptDrops(true);
    // The desktop's quit keys; Ctrl+Q where it names none (Windows does not).
    const QList<QKeySequence> quit = QKeySequence::keyBindings(QKeySequence::Quit);
    ui->actionExit->setShortcuts(quit.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_Q)} : quit);
    // F10 opens the menu bar from the keyboard, as on most desktops; Alt with
    // the underlined letter opens a menu directly.
    auto *menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this, [this] {
        // A menu bar without menus leaves F10 doing nothing.
        if (!menuBar()->actions().isEmpty())
            menuBar()->setActiveAction(menuBar()->actions().first());
    });
    ui->toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Made before setUpTables(), whose setUpActions() connects to it, and before the folder watch
    // whose changes it is handed.
    marks = new ProblemMarks(this);
    // A file deleted or edited by hand is marked within a moment: only the
    // packages with a file in that folder are looked at again.
    watch = new FolderWatch(this);
    // Only the packages named by the watch are checked again, not all of them.
    connect(watch, &FolderWatch::changed, this, [this](const QSet<QString> &touched) { marks->check(touched); });
    // The New and Open buttons are added here, each with the dialog it opens.
    addToolBarButton(QStringLiteral(":/images/images/new.png"), tr("New Package"),
                     &MainWindow::on_actionNew_triggered);
    addToolBarButton(QStringLiteral(":/images/images/open.png"), tr("Open Package"),
                     &MainWindow::on_actionOpen_triggered);

#ifdef Q_OS_MACOS
    setUnifiedTitleAndToolBarOnMac(true);
#endif

    // setUpTables() creates the model, the filters and the save timer that init() and the event
    // handlers use, so it comes first.
    setUpTables();
    init();

    // Another process (qvpack, a second program) may change the registry
    // while this window shows it.
    {
        auto *watcher = new RegistryWatcher(&registry, Common::resourceDirectory(), this);
        // A reload caused by another process goes through the same refresh as the window's own
        // changes.
        connect(watcher, &RegistryWatcher::reloaded, this, &MainWindow::refresh);
    }

    if (const QScreen *screen = QGuiApplication::primaryScreen())
        placeOnScreen(this, screen->availableGeometry());
    // The primary screen's place comes first; a stored geometry, when there is one, then overrides
    // it.
    restoreWindowState();
}

void MainWindow::setUpTables()
{
    packages = new PackageTableModel(this);
    installedRows = new PackageFilter(false, this);
    createdRows = new PackageFilter(true, this);
    // Both tables share the one model; each filter keeps only created or only installed rows, as
    // its flag says.
    const struct { PackageTable *table; PackageFilter *rows; QString empty; } tables[] = {
        {ui->tableInstalled, installedRows, tr("No packages installed yet. Open a package or drop one here.")},
        {ui->tableCreated, createdRows, tr("No packages created yet. Choose New Package to pack a track, or drop a track here.")},
    };
    for (const auto &each : tables) {
        each.rows->setSourceModel(packages);
        each.table->setModel(each.rows);
        each.table->setEmptyText(each.empty);
        each.table->sortByColumn(PackageTableModel::Title, Qt::AscendingOrder);
        QHeaderView *header = each.table->header();
        // The status wide enough for its line; the title takes whatever the window has beyond these.
        const int widths[] = {110, 100, 120, 115, 45, 70, 160, 150};
        for (int column = 0; column < PackageTableModel::ColumnCount; ++column)
            header->resizeSection(column, widths[column]);
        // The table itself is filtered for focus and its viewport for drops; both are handled in
        // eventFilter().
        each.table->installEventFilter(this);
        each.table->viewport()->setAcceptDrops(true);
        each.table->viewport()->installEventFilter(this);
        PackageTable *table = each.table;
        connect(table, &QTreeView::doubleClicked, this, [this, table](const QModelIndex &index) {
            // lastTable is set before acting, so activeTable() names the table that was clicked.
            lastTable = table;
            openDetails(packageAt(table, index));
        });
        connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint &at) {
            lastTable = table;
            QMenu *menu = contextMenu(table);
            // A new menu is built for each click and deletes itself once closed.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(table->viewport()->mapToGlobal(at));
        });
        // A selection change updates both the enabled actions and the counts line, which shows how
        // many are selected.
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::updateActions);
        connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::updateCounts);
        connect(table->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::updateActions);
        for (auto changed : {&QHeaderView::sectionResized, &QHeaderView::sectionMoved})
            connect(header, changed, this, [this] { saveStateSoon->start(); });
        connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { saveStateSoon->start(); });
    }
    // The installed table counts as active until the other one gets the focus.
    lastTable = ui->tableInstalled;
    ui->tableInstalled->setFocus(Qt::OtherFocusReason);
    // Most users install far more than they create.
    ui->splitter->setStretchFactor(0, 3);
    ui->splitter->setStretchFactor(1, 2);
    setUpActions();

    counts = new QLabel(this);
    counts->setObjectName(QStringLiteral("statusCounts"));
    // Apart from the messages on its left, which stop short of it.
    counts->setContentsMargins(12, 0, 4, 0);
    statusBar()->addPermanentWidget(counts);

    saveStateSoon = new QTimer(this);
    saveStateSoon->setSingleShot(true);
    saveStateSoon->setInterval(500);
    connect(saveStateSoon, &QTimer::timeout, this, &MainWindow::saveWindowState);
}

void MainWindow::setUpActions()
{
    // Enter, Delete and Ctrl+A act on the table that has the focus; the
    // search field keeps its own meaning of them.
    ui->actionDetails->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    // Widget shortcuts fire only while the table holding the action has the focus. Uninstall is
    // added to the installed table only, and Remove from List to the created one only.
    for (QAction *action : {ui->actionDetails, ui->actionUninstall, ui->actionRemoveFromList, ui->actionSelectAll})
        action->setShortcutContext(Qt::WidgetShortcut);
    ui->tableInstalled->addActions({ui->actionDetails, ui->actionUninstall, ui->actionSelectAll});
    ui->tableCreated->addActions({ui->actionDetails, ui->actionRemoveFromList, ui->actionSelectAll});
    connect(ui->actionDetails, &QAction::triggered, this, &MainWindow::openCurrentDetails);
    connect(ui->actionUninstall, &QAction::triggered, this, &MainWindow::uninstallSelected);
    connect(ui->actionRemoveFromList, &QAction::triggered, this, &MainWindow::removeCurrentFromList);
    connect(ui->actionRide, &QAction::triggered, this, &MainWindow::rideCurrent);
    connect(ui->actionSaveAs, &QAction::triggered, this, &MainWindow::saveCurrentAs);
    connect(ui->actionShowInFileManager, &QAction::triggered, this, &MainWindow::showCurrentInFileManager);
    connect(ui->actionCheck, &QAction::triggered, this, &MainWindow::checkSelected);
    connect(ui->actionSelectAll, &QAction::triggered, this, [this] { activeTable()->selectAll(); });
    connect(ui->actionFind, &QAction::triggered, this, [this] {
        ui->searchField->setFocus(Qt::ShortcutFocusReason);
        ui->searchField->selectAll();
    });

    ui->searchField->installEventFilter(this);
    connect(ui->searchField, &QLineEdit::textChanged, this, &MainWindow::searchChanged);
    keySearch = new KeySearch(RegistryView::databasePath(), this);
    // Both filters get the matches along with the text they answer. The counts line follows, since
    // the rows shown may have changed.
    connect(keySearch, &KeySearch::found, this, [this](const QString &text, const QSet<qint64> &found) {
        installedRows->setKeyMatches(text, found);
        createdRows->setKeyMatches(text, found);
        updateCounts();
    });
    // Each time the marks finish a check, the model gets the whole problem set again.
    connect(marks, &ProblemMarks::checked, this, [this] { packages->setProblems(marks->problems()); });
}

MainWindow::~MainWindow()
{
    delete watch; // waits for its search of the folders
    delete marks; // waits for its look at the files
    delete keySearch; // and for its search
    // The filters are removed before the tables go, so no event during their destruction reaches
    // this window's eventFilter() while it is being torn down.
    for (PackageTable *table : {ui->tableInstalled, ui->tableCreated}) {
        table->removeEventFilter(this);
        table->viewport()->removeEventFilter(this);
    }
    ui->searchField->removeEventFilter(this);
    delete ui;
}

void MainWindow::restoreWindowState()
{
    const QMap<QString, QByteArray> states = WindowState::read();
    if (states.contains(QStringLiteral("geometry"))) {
        restoreGeometry(states.value(QStringLiteral("geometry")));
        // Kept at another scale or on a larger screen: made to fit this one.
        if (const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // A window wholly inside the area stays as stored. One wider or taller than the area,
            // or off it entirely, is placed again: a stored width of 2400 on a 1920-wide area is
            // placed again.
            if (!area.contains(frameGeometry()) && (width() > area.width() || height() > area.height()
                                                    || !area.intersects(frameGeometry())))
                placeOnScreen(this, area);
        }
    }
    for (PackageTable *table : {ui->tableInstalled, ui->tableCreated}) {
        const QByteArray header = states.value(table->objectName());
        // An empty value means nothing was stored, and the table keeps its default columns.
        if (!header.isEmpty())
            table->restoreColumns(header);
    }
    const QByteArray splitter = states.value(ui->splitter->objectName());
    if (!splitter.isEmpty())
        ui->splitter->restoreState(splitter);
    // The folder column is the registry's to show or hide, whatever was stored.
    updateCounts();
    // Restoring fires resize, move and section signals that started the timer; stopping it keeps
    // the same state from being written straight back.
    saveStateSoon->stop();
}

void MainWindow::saveWindowState()
{
    QMap<QString, QByteArray> states;
    // The keys are "geometry" and each widget's object name, the same ones restoreWindowState()
    // reads.
    states.insert(QStringLiteral("geometry"), saveGeometry());
    for (PackageTable *table : {ui->tableInstalled, ui->tableCreated})
        states.insert(table->objectName(), table->saveColumns());
    states.insert(ui->splitter->objectName(), ui->splitter->saveState());
    WindowState::write(states);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The timer is null until setUpTables() has run, and resizes made while the window is hidden
    // are not saved.
    if (saveStateSoon && isVisible())
        saveStateSoon->start();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    if (saveStateSoon && isVisible())
        saveStateSoon->start();
}

QAction *MainWindow::addToolBarButton(const QString &iconPath, const QString &text,
                                      void (MainWindow::*slot)())
{
    // The button's action lives only on the tool bar; the slot is any parameterless MainWindow
    // method.
    QAction *action = ui->toolBar->addAction(QIcon(iconPath), text);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void MainWindow::show()
{
    QMainWindow::show();
    // Now with a frame estimated, and again once the desktop has put its real one around the window.
    const auto fit = [this] {
        if (const QScreen *screen = this->screen())
            fitFrameOnScreen(this, screen->availableGeometry());
    };
    // Once now and once 300 ms later, when the real frame is known.
    fit();
    QTimer::singleShot(300, this, fit);
    // Said once at show, after the registry has settled the change at start.
    if (registry.recoveredInterruptedChange())
        showStatusMessage(tr("A change that was cut short last time (the program or the computer "
                             "stopped) was finished or undone at start."));
    // On first run, or with the folder gone, the options panel opens over the window just shown.
    checkSettings();
}

bool MainWindow::checkSettings()
{
    const RegistryView *settings = &registry;
    // True means the settings are ready. False means the panel is shown and the caller must wait
    // for it.
    if (!settings->firstRun && !settings->simulatorFolderMissing)
        return true;
    // A second call while the panel shows only brings it to the front.
    if (checkPanel && checkPanel->isVisible()) {
        checkPanel->raise();
        checkPanel->activateWindow();
        return false;
    }
    checkPanel = new OptionsPanel(registry, this);
    checkPanel->setAttribute(Qt::WA_DeleteOnClose);
    checkPanel->setReason(settings->firstRun
                              ? tr("Welcome! Choose the folder the simulator is installed in before you install "
                                   "or create packages.")
                              : tr("The simulator folder %1 does not exist any more. Choose the folder the "
                                   "simulator is installed in now.")
                                    .arg(QDir::toNativeSeparators(settings->simulatorFolder)));
    // New Package waits for this panel only: Cancel drops it.
    connect(checkPanel, &QDialog::rejected, this, [this] { waitingNewPackage = false; });
    // Accepting runs the queued work only once no long work is running.
    connect(checkPanel, &QDialog::accepted, this, [this] {
        // After the save, which waits for long work elsewhere to end.
        LongWork::whenIdle(this, [this] { openWaiting(); });
    });
    checkPanel->show();
    return false;
}

void MainWindow::openWaiting()
{
    const RegistryView *settings = &registry;
    // If the settings are still not ready, everything waiting stays queued.
    if (settings->firstRun || settings->simulatorFolderMissing)
        return;
    // The list is emptied before the loop, so an openPackage() that queues the path again does not
    // add to the list being walked.
    for (const QString &path : std::exchange(waitingPackages, {}))
        openPackage(path);
    if (std::exchange(waitingNewPackage, false))
        newPackage();
    // Dropped files come last, one dialog at a time.
    openNextDropped();
}

namespace {

// Which packages a table has selected and which is its current one, by
// their registry ids, so that filling it again keeps them.
struct TablePlace
{
    // Registry ids of the selected rows.
    QSet<qint64> selected;
    // The current row's id; 0 means no current row and is never matched.
    qint64 current = 0;
    int currentRow = -1; // where the current row was, for when it is gone
};

TablePlace placeOf(const QAbstractItemView *table)
{
    TablePlace place;
    // One index per selected row, in the first column.
    for (const QModelIndex &row : table->selectionModel()->selectedRows())
        place.selected.insert(row.data(PackageTableModel::IdRole).toLongLong());
    // An invalid index gives no id and reads as 0.
    place.current = table->currentIndex().data(PackageTableModel::IdRole).toLongLong();
    place.currentRow = table->currentIndex().isValid() ? table->currentIndex().row() : -1;
    return place;
}

void restorePlace(QAbstractItemView *table, const TablePlace &place)
{
    const QAbstractItemModel *rows = table->model();
    QItemSelection selection;
    QModelIndex current;
    // Walks every row and matches rows by id, since row numbers change with the reload.
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, 0);
        const qint64 id = index.data(PackageTableModel::IdRole).toLongLong();
        if (place.selected.contains(id))
            selection.select(index, index);
        if (id == place.current && place.current != 0)
            current = index;
    }
    // The current package went (uninstalled, removed): the row that took its
    // place becomes current and selected, not the table's first.
    if (!current.isValid() && place.current != 0 && place.currentRow >= 0 && rows->rowCount() > 0) {
        // The current row was 7 and the table now has 5 rows: row 4 becomes current.
        current = rows->index(qMin(place.currentRow, rows->rowCount() - 1), 0);
        // The new current row is selected only when nothing selected before survived.
        if (selection.isEmpty())
            selection.select(current, current);
    }
    if (current.isValid()) {
        // NoUpdate moves the current row without touching the selection, which is set next,
        // replacing the old one.
        table->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        table->scrollTo(current);
    }
    // An empty selection clears the table's selection.
    table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

} // namespace

void MainWindow::init()
{
    // Used at start and by refresh(): the tables, then a full look at the files, then a new folder
    // search.
    reloadTables();
    marks->check();
    watch->update();
}

void MainWindow::refreshAfterChanging(const QStringList &fileNames, const QSet<QString> &before)
{
    reloadTables();
    watch->update();
    // Packages touched before the change (taken when the dialog opened) and after it are both
    // looked at, so files shared with the old and the new state are checked.
    const QSet<QString> touched = before + touchedByChanging(fileNames);
    if (!touched.isEmpty())
        marks->check(touched);
}

QSet<QString> MainWindow::touchedByChanging(const QStringList &fileNames) const
{
    QSet<QString> touched;
    const Registry::RegistryDatabase *db = registry.database();
    for (const QString &fileName : fileNames)
        touched += db ? QvPack::packagesToCheckAfterChanging(*db, fileName) : QSet<QString>{ fileName };
    return touched;
}

void MainWindow::reloadTables()
{
    // Taken before the reload, which replaces the rows.
    const TablePlace installedPlace = placeOf(ui->tableInstalled);
    const TablePlace createdPlace = placeOf(ui->tableCreated);
    packages->reload(registry);
    restorePlace(ui->tableInstalled, installedPlace);
    restorePlace(ui->tableCreated, createdPlace);
    // The reload replaces the rows, so the problem marks are set on them again.
    packages->setProblems(marks->problems());
    // Packages installed since may hold a file the search names.
    if (!ui->searchField->text().trimmed().isEmpty())
        keySearch->search(ui->searchField->text());
    updateCounts();
    updateActions();
}

void MainWindow::searchChanged(const QString &text)
{
    // The title filter applies at once; the key search answers later through found, which updates
    // the counts again.
    installedRows->setSearchText(text);
    createdRows->setSearchText(text);
    keySearch->search(text);
    updateCounts();
}

void MainWindow::updateCounts()
{
    // The folder column shows once a package went into another folder than
    // the current one; a created package went into none.
    ui->tableInstalled->setColumnHidden(PackageTableModel::Folder,
                                        !packages->anyInOtherFolder() && packages->folders().size() <= 1);
    ui->tableCreated->setColumnHidden(PackageTableModel::Folder, true);
    int installed = 0;
    for (int row = 0; row < packages->rowCount(); ++row)
        installed += packages->row(row).own ? 0 : 1;
    const int created = packages->rowCount() - installed;
    const QString search = installedRows->searchText();
    // With a search: "3 of 120 installed and 0 of 4 created match".
    QString line = search.isEmpty()
        ? tr("%1 installed, %2 created").arg(installed).arg(created)
        : tr("%1 of %2 installed and %3 of %4 created match").arg(installedRows->rowCount()).arg(installed)
              .arg(createdRows->rowCount()).arg(created);
    // The selected count is that of the active table only, and shows only above one.
    const int selected = activeTable()->selectionModel()->selectedRows().size();
    if (selected > 1)
        line += QStringLiteral(", ") + tr("%1 selected").arg(selected);
    const RegistryView *settings = &registry;
    // Before the first choice the stored folder is only a default, which names nothing here.
    const QString root = settings && !settings->firstRun ? settings->simulatorFolder : QString();
    // The folder part follows the counts, after a dash.
    line += QStringLiteral("  \u2014  ")
        + (root.isEmpty() ? tr("No simulator folder chosen yet")
                          : tr("Simulator folder: %1").arg(QDir::toNativeSeparators(Common::absoluteCleanPath(root))));
    counts->setText(line);
    // With a search, an empty table says nothing matched, unless the table has no packages at all.
    if (!search.isEmpty()) {
        const QString none = tr("No package matches \u201c%1\u201d.").arg(search);
        ui->tableInstalled->setEmptyText(installed ? none : tr("No packages installed yet. Open a package or drop one here."));
        ui->tableCreated->setEmptyText(created ? none : tr("No packages created yet. Choose New Package to pack a track, or drop a track here."));
    } else {
        ui->tableInstalled->setEmptyText(tr("No packages installed yet. Open a package or drop one here."));
        ui->tableCreated->setEmptyText(tr("No packages created yet. Choose New Package to pack a track, or drop a track here."));
    }
}

void MainWindow::showStatusMessage(const QString &line)
{
    // The message disappears after statusTimeout.
    statusBar()->showMessage(line, statusTimeout);
}

PackageTable *MainWindow::activeTable() const
{
    // The installed table stands in until a table was used.
    return lastTable ? lastTable : ui->tableInstalled;
}

Package *MainWindow::packageAt(const PackageTable *table, const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    // Each table's model is the PackageFilter given in setUpTables(), so its rows map back to the
    // shared model.
    const auto *rows = static_cast<const PackageFilter *>(table->model());
    const QModelIndex source = rows->mapToSource(index);
    return source.isValid() ? packages->row(source.row()).package : nullptr;
}

Package *MainWindow::currentPackage() const
{
    const PackageTable *table = activeTable();
    return packageAt(table, table->currentIndex());
}

QVector<Package *> MainWindow::selectedPackages() const
{
    const PackageTable *table = activeTable();
    QModelIndexList rows = table->selectionModel()->selectedRows();
    // Sorted by row, so packages come in the order the table shows them.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QVector<Package *> selected;
    for (const QModelIndex &row : std::as_const(rows)) {
        if (Package *package = packageAt(table, row))
            selected << package;
    }
    // With nothing selected, the current row alone is used.
    if (selected.isEmpty()) {
        if (Package *current = currentPackage())
            selected << current;
    }
    return selected;
}

void MainWindow::updateActions()
{
    const bool installed = activeTable() == ui->tableInstalled;
    const Package *current = currentPackage();
    // Ride, Save As and Show in File Manager all need the stored copy.
    const bool stored = current && !current->storedCopyMissing;
    const bool any = !selectedPackages().isEmpty();
    ui->actionDetails->setEnabled(current);
    ui->actionRide->setEnabled(stored);
    ui->actionSaveAs->setEnabled(stored);
    ui->actionShowInFileManager->setEnabled(stored);
    // Uninstall and Check apply only to installed packages.
    ui->actionUninstall->setEnabled(installed && any);
    ui->actionCheck->setEnabled(installed && any);
    ui->actionRemoveFromList->setEnabled(!installed && current);
    const int selected = activeTable()->selectionModel()->selectedRows().size();
    // With 3 selected, the action reads "Uninstall 3 Packages…".
    ui->actionUninstall->setText(selected > 1 ? tr("&Uninstall %n Packages\u2026", nullptr, selected) : tr("&Uninstall\u2026"));
}

QMenu *MainWindow::contextMenu(PackageTable *table)
{
    // The table is made active and the actions updated first, so the menu shows the right ones
    // enabled.
    lastTable = table;
    updateActions();
    auto *menu = new QMenu(this);
    menu->addAction(ui->actionDetails);
    menu->addAction(ui->actionRide);
    menu->addSeparator();
    // The installed table offers Uninstall, the created one Remove from List.
    menu->addAction(table == ui->tableInstalled ? ui->actionUninstall : ui->actionRemoveFromList);
    menu->addSeparator();
    menu->addAction(ui->actionSaveAs);
    menu->addAction(ui->actionShowInFileManager);
    if (table == ui->tableInstalled)
        menu->addAction(ui->actionCheck);
    return menu;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // quitNow() never returns, so the state is saved first.
    event->accept();
    saveWindowState();
    quitNow();
}

void MainWindow::on_actionNew_triggered()
{
    newPackage();
}

QDialog *MainWindow::newPackage(const QString &track)
{
    // A dropped track waits in the dropped queue, so only a New Package without a track is
    // remembered.
    if (!checkSettings()) {
        // Goes on once the folder is chosen; a dropped track waits in its own queue.
        if (track.isEmpty())
            waitingNewPackage = true;
        return nullptr;
    }
    // The assistant goes once closed.
    auto *assistant = new PackageAssistant(registry, this);
    assistant->setAttribute(Qt::WA_DeleteOnClose);
    assistant->show();
    // Creating touches no installed package.
    connect(assistant, &PackageAssistant::closed, this, [this] { refreshAfterChanging({}, {}); });
    connect(assistant, &PackageAssistant::statusMessage, this, &MainWindow::showStatusMessage);
    // init() may close the assistant, which deletes itself; the guarded pointer then reads null
    // and null is returned.
    const QPointer<PackageAssistant> shown(assistant);
    assistant->init(track);
    return shown && shown->isVisible() ? shown.data() : nullptr;
}

void MainWindow::on_actionExit_triggered()
{
    saveWindowState();
    quitNow();
}

void MainWindow::on_actionPreferences_triggered()
{
    (new OptionsPanel(registry, this))->show();
}

void MainWindow::on_actionExportSet_triggered()
{
    // The selected installed packages, when they are not all of them.
    QStringList selected;
    // Created packages are left out of a set.
    for (const Package *package : selectedPackages()) {
        if (!package->own)
            selected << package->fileName;
    }
    int installed = 0;
    // Counted from the registry listing, not from the filtered table.
    for (const PackageListing &package : registry.listedPackages())
        installed += package.own ? 0 : 1;
    if (installed == 0) {
        Prompts::instance().tell(this, QMessageBox::Information, tr("Export Set"), tr("No package is installed."));
        return;
    }
    // With 3 selected out of 10 installed, the user is asked. With all or none selected, every
    // installed package is exported.
    if (!selected.isEmpty() && selected.size() < installed) {
        QMessageBox question(QMessageBox::Question, tr("Export Set"),
                             tr("Export only the %n selected package(s)? No exports every installed package.", nullptr,
                                int(selected.size())),
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
        const int answer = Prompts::instance().exec(&question);
        if (answer == QMessageBox::Cancel)
            return;
        if (answer != QMessageBox::Yes)
            selected.clear();
    } else {
        selected.clear();
    }
    SetCommands::exportSet(this, selected);
}

void MainWindow::on_actionImportSet_triggered()
{
    // Refused while long work runs.
    if (LongWork::anyRunning() || !checkSettings())
        return;
    if (SetImportWindow *window = SetCommands::importSet(this, registry))
        connect(window, &SetImportWindow::installed, this, &MainWindow::refresh);
}

void MainWindow::on_actionOpen_triggered()
{
    // Starts in the simulator folder's tracks folder.
    const QStringList paths = Prompts::instance().getOpenFileNames(
        this, tr("Open Quarvelo Package"), registry.simulatorFolder + QStringLiteral("tracks/"),
        tr("Quarvelo Package (*.qvpack)"));
    openPackages(paths);
}

void MainWindow::openPackages(const QStringList &paths)
{
    // One path opens its installer directly; several go through the dropped-file queue, one at a
    // time.
    if (paths.size() == 1)
        openPackage(paths.first());
    else if (paths.size() > 1)
        openDroppedFiles(paths);
}

LoadPackage *MainWindow::openPackage(const QString &path)
{
    // A package handed over while long work runs (a package opening or being
    // installed, a track written) waits until it ends.
    if (LongWork::anyRunning()) {
        // Retried once long work ends; null tells the caller nothing was shown now.
        LongWork::whenIdle(this, [this, path] { openPackage(path); });
        return nullptr;
    }
    if (!checkSettings()) {
        // Queued for after the settings, each path once.
        if (!path.isEmpty() && !waitingPackages.contains(path))
            waitingPackages << path;
        return nullptr;
    }
    LoadPackage *last = nullptr;
    // Installers that closed or went are pruned; an open one for the same file is raised instead
    // of a second one being opened.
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

    auto *dialog = new LoadPackage(registry, this);
    // An install (or upgrade) of this file name may touch the packages it shares files with.
    const QStringList changing = path.isEmpty() ? QStringList() : QStringList{ QFileInfo(path).fileName() };
    if (changing.isEmpty()) {
        connect(dialog, &LoadPackage::closed, this, &MainWindow::refresh);
    } else {
        // Taken now, before the install changes the registry.
        const QSet<QString> before = touchedByChanging(changing);
        connect(dialog, &LoadPackage::closed, this, [this, changing, before] { refreshAfterChanging(changing, before); });
    }
    connect(dialog, &LoadPackage::statusMessage, this, &MainWindow::showStatusMessage);
    if (last) {
        // Below and to the right of the newest open installer, its title bar left in view.
        const int step = qMax(24, style()->pixelMetric(QStyle::PM_TitleBarHeight));
        dialog->move(last->pos() + QPoint(step, step));
    }
    installers.append(dialog);
    dialog->init(path);
    // The dialog is returned while it shows or is still opening its package, so the dropped queue
    // waits for it; otherwise null.
    return dialog->isVisible() || dialog->isOpening() ? dialog : nullptr;
}

namespace {

QStringList localFiles(const QMimeData *mime)
{
    QStringList paths;
    if (!mime)
        return paths;
    // Only local files are taken; other URLs are skipped.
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
    // A drag with no local file is refused at once.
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
    // A drop with no local file is refused.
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
    // sortDroppedFiles() tells packages, tracks and refused files apart, each with its reason.
    for (const QvPack::DroppedFile &file : QvPack::sortDroppedFiles(paths, registry.simulatorFolder)) {
        if (file.kind == QvPack::DroppedFile::Kind::Refused) {
            refused << file.reason;
        } else {
            // The count of "n of m" starts again once the queue is done.
            if (!droppedShown && droppedQueue.isEmpty())
                droppedTotal = 0;
            droppedQueue.append(file);
            ++droppedTotal;
            anyTaken = true;
        }
    }
    // One refused file gives its reason alone; several give a list under one line.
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
    // Waits only while nothing from the queue is shown; a dialog already shown moves the queue on
    // when it finishes.
    if (LongWork::anyRunning() && !droppedShown && !droppedQueue.isEmpty()) {
        LongWork::whenIdle(this, [this] { openNextDropped(); });
        return;
    }
    // One dialog at a time. A file whose dialog did not show (waiting, failed or closed) is
    // skipped and the next one is tried.
    while (!droppedShown && !droppedQueue.isEmpty()) {
        const QvPack::DroppedFile file = droppedQueue.takeFirst();
        QDialog *dialog = file.kind == QvPack::DroppedFile::Kind::Package ? openPackage(file.path)
                                                                          : newPackage(file.path);
        if (!dialog)
            continue;
        droppedShown = dialog;
        if (droppedTotal > 1) {
            // With 3 in all and 1 left in the queue after this one, the title ends "(2 of 3)".
            const int n = droppedTotal - droppedQueue.size();
            dialog->setWindowTitle(tr("%1 (%2 of %3)").arg(dialog->windowTitle()).arg(n).arg(droppedTotal));
        }
        const auto next = [this, dialog] {
            // A late signal from a dialog other than the one shown does nothing.
            if (droppedShown && droppedShown != dialog)
                return;
            droppedShown = nullptr;
            // Queued, so the next dialog opens after the closing one's signal has returned.
            QTimer::singleShot(0, this, &MainWindow::openNextDropped);
        };
        // Closing always finishes a dialog, the assistant (deleted on close) included.
        connect(dialog, &QDialog::finished, this, next);
        // An installer still opening its package may close before it is shown.
        if (auto *installer = qobject_cast<LoadPackage *>(dialog)) {
            // Opened but not shown means the installer closed before showing, which never finishes
            // it as a dialog; the queue moves on here instead.
            connect(installer, &LoadPackage::opened, this, [installer, next] {
                if (!installer->isVisible())
                    next();
            });
        }
    }
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Escape in a non-empty search field clears it and is consumed; in an empty field it goes on
    // as usual.
    if (watched == ui->searchField && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && !ui->searchField->text().isEmpty()) {
        ui->searchField->clear();
        return true;
    }
    for (PackageTable *table : {ui->tableInstalled, ui->tableCreated}) {
        // Drags and drops on either table's viewport go to the window's own handlers.
        if (watched == table->viewport()) {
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
        } else if (watched == table && event->type() == QEvent::FocusIn && lastTable != table) {
            lastTable = table;
            updateActions();
            updateCounts();
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::refresh()
{
    // A reload from another process knows nothing of what changed, so everything is looked at
    // again.
    init();
}

PackageDetails *MainWindow::openDetails(Package *package)
{
    if (!package)
        return nullptr;
    auto *details = new PackageDetails(registry, package, this);
    const QStringList changing{ package->fileName };
    // A created package touches no installed one, so nothing is taken before.
    const QSet<QString> before = package->own ? QSet<QString>() : touchedByChanging(changing);
    connect(details, &PackageDetails::closed, this, [this, changing, before, own = package->own] {
        // own is captured by value, so the handler does not read the package again after the
        // dialog closes.
        refreshAfterChanging(own ? QStringList() : changing, before);
    });
    connect(details, &PackageDetails::statusMessage, this, &MainWindow::showStatusMessage);
    // Before init(), as hideDelete() requires.
    if (package->own)
        details->hideDelete();
    // Shows itself once it is filled (an installed package's files are compared first).
    details->init();
    return details;
}

// Enter and double-click: the current row, selected or merely focused;
// Enter on several selected rows opens the details of each.
void MainWindow::openCurrentDetails()
{
    const int selected = activeTable()->selectionModel()->selectedRows().size();
    if (selected <= 1) {
        openDetails(currentPackage());
        return;
    }
    const QVector<Package *> packages = selectedPackages();
    // A window for each of hundreds is never what was meant.
    const int kAtOnce = 10;
    // With more than 10 selected, nothing opens.
    if (packages.size() > kAtOnce) {
        Prompts::instance().tell(this, QMessageBox::Information, tr("Details"),
                                 tr("%1 packages are selected. Select at most %2 to open their details, "
                                    "one window each.")
                                     .arg(packages.size())
                                     .arg(kAtOnce));
        return;
    }
    QPoint at;
    // The first window keeps its own place; each one after it goes one step down and right of the
    // previous one.
    const int step = qMax(24, style()->pixelMetric(QStyle::PM_TitleBarHeight));
    for (Package *package : packages) {
        PackageDetails *details = openDetails(package);
        if (!details)
            continue;
        // Each below and to the right of the one before, its title bar left in view.
        if (!at.isNull())
            details->move(at);
        at = details->pos() + QPoint(step, step);
    }
}

// Shows what uninstalling would do, never does it by itself: one dialog for
// all the packages selected, Uninstall focused.
void MainWindow::uninstallSelected()
{
    if (activeTable() != ui->tableInstalled)
        return;
    const QVector<Package *> selected = selectedPackages();
    // A single package gets its own details with Uninstall focused.
    if (selected.size() == 1) {
        if (PackageDetails *details = openDetails(selected.first()))
            details->focusUninstall();
        return;
    }
    if (selected.isEmpty())
        return;
    QStringList folders;
    for (const Package *package : selected) {
        // Folders are compared by their native path spelling.
        const QString folder = QDir::toNativeSeparators(package->rootPath);
        if (!folders.contains(folder))
            folders << folder;
    }
    // One change acts on one simulator folder.
    if (folders.size() > 1) {
        Prompts::instance().tell(this, QMessageBox::Information, tr("Uninstall Packages"),
                                 tr("The selected packages went into different simulator folders:\n%1\n\n"
                                    "Select the packages of one folder to uninstall them together.")
                                     .arg(folders.join(QLatin1Char('\n'))));
        return;
    }
    auto *details = new PackageDetails(registry, selected, this);
    QStringList changing;
    for (const Package *package : selected)
        changing << package->fileName;
    // Taken before the uninstall changes the registry.
    const QSet<QString> before = touchedByChanging(changing);
    connect(details, &PackageDetails::closed, this, [this, changing, before] { refreshAfterChanging(changing, before); });
    connect(details, &PackageDetails::statusMessage, this, &MainWindow::showStatusMessage);
    details->init();
    // The dialog shows itself once filled; the focus is set for when it does.
    details->focusUninstall();
}

void MainWindow::removeCurrentFromList()
{
    if (activeTable() != ui->tableCreated)
        return;
    // Removing goes through the details, which ask what to do with the stored copy.
    if (PackageDetails *details = openDetails(currentPackage()))
        details->focusRemove();
}

void MainWindow::rideCurrent()
{
    // Rides in the simulator folder set now.
    if (const Package *package = currentPackage())
        PackageCommands::ride(this, *package, registry.simulatorFolder);
}

void MainWindow::saveCurrentAs()
{
    const Package *package = currentPackage();
    if (!package)
        return;
    // An empty target means nothing was saved, and no status line is shown.
    const QString target = PackageCommands::saveAs(this, *package);
    if (!target.isEmpty())
        showStatusMessage(tr("Saved a copy of \u201c%1\u201d as %2.")
                              .arg(package->title, QDir::toNativeSeparators(target)));
}

void MainWindow::showCurrentInFileManager()
{
    if (const Package *package = currentPackage())
        PackageCommands::showInFileManager(this, *package);
}

// The status column follows what the check found.
void MainWindow::checkSelected()
{
    if (activeTable() != ui->tableInstalled)
        return;
    QStringList names;
    for (const Package *package : selectedPackages())
        names << package->fileName;
    if (names.isEmpty())
        return;
    // Once the check is done, the marks look again at the same packages so the status column
    // agrees with the summary.
    PackageCommands::check(this, names, [this, names](const QVector<CheckSummary::Line> &lines) {
        marks->check(QSet<QString>(names.cbegin(), names.cend()));
        showCheckSummary(lines);
    });
}

void MainWindow::showCheckSummary(const QVector<CheckSummary::Line> &lines)
{
    auto *summary = new CheckSummary(lines, this);
    connect(summary, &CheckSummary::repairRequested, this, [this, summary](const QString &fileName) {
        // Looked up at the click, since the package may have been uninstalled while the summary
        // was open.
        Package *package = registry.findPackage(fileName, false);
        if (!package) {
            Prompts::instance().tell(summary, QMessageBox::Information, tr("Repair"),
                                     tr("The package %1 is not installed any more.").arg(fileName));
            return;
        }
        // A non-empty result is the folder that went; Repair would have nowhere to write.
        const QString gone = PackageCommands::goneFolderOf(*package);
        if (!gone.isEmpty()) {
            Prompts::instance().tell(summary, QMessageBox::Warning, tr("Repair"),
                                     tr("\u201c%1\u201d was installed into the simulator folder %2, which is not "
                                        "there any more: nothing can be repaired there.")
                                         .arg(package->title, gone));
            return;
        }
        // The details compare its files and offer Repair.
        summary->close();
        openDetails(package);
    });
    // Once the summary ends, the focus goes back to the active table.
    connect(summary, &QDialog::finished, this, &MainWindow::takeBackFocus);
    summary->show();
}

void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Once the window is active again (a message or dialog closed), after
    // Qt has given the focus back where it could.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        QTimer::singleShot(0, this, &MainWindow::takeBackFocus);
}

void MainWindow::takeBackFocus()
{
    // Nothing is done while another window is active or a modal dialog is open.
    if (!isActiveWindow() || QApplication::activeModalWidget())
        return;
    QWidget *focused = QApplication::focusWidget();
    // A visible widget of this window that has the focus keeps it.
    if (focused && focused->isVisible() && focused->window() == this)
        return;
    activeTable()->setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::on_actionAbout_triggered()
{
    (new AboutDialog(this))->show();
}
