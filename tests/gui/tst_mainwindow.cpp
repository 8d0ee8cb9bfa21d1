// The main window, its lists and settings check, the about box, and the
// program's start and end (in child processes, since ending is immediate).

#include "aboutdialog.h"
#include "common.h"
#include "files.h"
#include "images.h"
#include "installerpackages.h"
#include "loadpackage.h"
#include "longwork.h"
#include "mainwindow.h"
#include "packagetablemodel.h"
#include "optionspanel.h"
#include "packageassistant.h"
#include "packagedetails.h"
#include "prompts.h"
#include "qvpackrunner.h"
#include "recordingprompts.h"
#include "registryview.h"
#include "sheet.h"
#include "testenv.h"
#include "trackwriter.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QTimer>
#include <QAction>
#include <QApplication>
#include <QGraphicsView>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QSortFilterProxyModel>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressDialog>
#include <QScreen>
#include <QSet>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <memory>

namespace {

// Set in the environment of a copy of this test that ends itself through the
// main window ("exit" or "close").
const char ChildVariable[] = "QV_MAINWINDOW_CHILD";

// "title@position" for each row of a table, in row order: the title shown
// and the position in the registry of the record the row stands for.
QStringList listed(const MainWindow &window, const QAbstractItemView *table)
{
    QStringList items;
    const auto *rows = qobject_cast<const QSortFilterProxyModel *>(table->model());
    for (int row = 0; rows && row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, PackageTableModel::Title);
        const Package *package = window.packageModel()->row(rows->mapToSource(index).row()).package;
        items << index.data().toString() + QLatin1Char('@')
                + QString::number(window.registryView().packages.indexOf(const_cast<Package *>(package)));
        if (index.data(Qt::CheckStateRole).isValid())
            items << QStringLiteral("unexpected check state");
    }
    return items;
}

QList<OptionsPanel *> panelsOf(const MainWindow &window)
{
    return window.findChildren<OptionsPanel *>(QString(), Qt::FindDirectChildrenOnly);
}

// Records every message; questions are answered No, file dialogs cancelled.

// The first and last rows of the image holding a pixel more than half opaque.
QPair<int, int> opaqueRows(const QImage &image)
{
    int top = -1;
    int bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 128) {
                if (top < 0)
                    top = y;
                bottom = y;
                break;
            }
        }
    }
    return {top, bottom};
}

// Drags local files onto target and drops them there, as a file manager does;
// false when the target refused the drag or the drop.
bool dropFiles(QWidget *target, const QStringList &paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    mime.setUrls(urls);
    const QPoint at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QCoreApplication::processEvents(); // the files are taken once the drag has ended
    return drop.isAccepted();
}

template <typename T>
QList<T *> visibleDialogs(const QWidget &window)
{
    QList<T *> visible;
    for (T *dialog : window.findChildren<T *>())
        if (dialog->isVisible())
            visible << dialog;
    return visible;
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lists_data();
    void lists();
    void everyCommandHasItsLetter();
    void tabOrderFollowsTheLayout_data();
    void tabOrderFollowsTheLayout();
    void f10OpensTheMenuBar();
    void changeCutShortIsToldInTheStatusBar();
    void refreshRebuildsLists();
    void checkSettings_data();
    void checkSettings();
    void showChecksSettingsOnce_data();
    void showChecksSettingsOnce();
    void preferencesOpensNewPanelEachTime();

    void twoTitledTablesOneAboveTheOther();
    void commandsOpenTheirWorkflow_data();
    void commandsOpenTheirWorkflow();
    void opensWholeInTheMiddleOfTheScreen();
    void placedOnScreenAtAnyScale_data();
    void placedOnScreenAtAnyScale();
    void windowsSayWhatTheyAre_data();
    void windowsSayWhatTheyAre();

    void aboutBoxTellsNameVersionAndCopyright();
    void aboutOpensNewBoxEachTime();
    void aboutBoxCloses_data();
    void aboutBoxCloses();
    void fileMenuEndsWithExit();
    void images_data();
    void images();

    void aboutBoxNameIsLargest();
    void toolBarIconsFillTheSameHeight();
    void droppedPackagesOpenOneAfterAnother_data();
    void droppedPackagesOpenOneAfterAnother();
    void droppedTrackOpensTheAssistant();
    void dropTellsWhatWasNotTaken_data();
    void dropTellsWhatWasNotTaken();
    void dropIgnoresWhatIsNotAFile();
    void dropIsTakenAsCopy_data();
    void dropIsTakenAsCopy();

    void firstStartNamesNoFolderInTheStatusBar();
    void newPackageGoesOnAfterTheFolderIsChosen_data();
    void newPackageGoesOnAfterTheFolderIsChosen();
    void keysWorkAgainAfterAMessage_data();
    void keysWorkAgainAfterAMessage();
    void aSavedWindowLargerThanTheScreenIsMadeToFit();
    void onlyCommandsThatAskEndInAnEllipsis_data();
    void onlyCommandsThatAskEndInAnEllipsis();

    void endingProcess_data();
    void endingProcess();
    void programStarts_data();
    void programStarts();

private:
    RegistryView &settings() { return *m_registry; }
    // Usable settings on the test's simulator root, and the recording prompts.
    void useRoot();
    QString downloaded(const QString &name);

    RecordingPrompts m_prompts;
    std::unique_ptr<QTemporaryDir> m_downloads;
    void addRecord(const QString &title, bool own, bool removed = false);

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<RegistryView> m_registry; // as the window reads it
};

void TestMainWindow::init()
{
    m_env = std::make_unique<TestEnv>();
    m_registry = std::make_unique<RegistryView>();
}

void TestMainWindow::cleanup()
{
    Prompts::setInstance(nullptr);
    m_downloads.reset();
    m_registry.reset();
    m_env.reset();
}

void TestMainWindow::useRoot()
{
    QVERIFY(settings().storePreferences(m_env->root(), std::nullopt).ok);
    m_prompts = RecordingPrompts();
    Prompts::setInstance(&m_prompts);
    m_downloads = std::make_unique<QTemporaryDir>();
}

QString TestMainWindow::downloaded(const QString &name)
{
    return writeTestPackageIn(m_downloads->path(), name, threeFilePackage());
}

void TestMainWindow::addRecord(const QString &title, bool own, bool removed)
{
    auto *package = new Package(title + QStringLiteral(".qvpack"), title, own);
    package->removed = removed;
    settings().packages.append(package);
}

void TestMainWindow::lists_data()
{
    // Registry records as "kind|title"; kinds: installed, created, removed installed, removed created.
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("created");

    QTest::newRow("empty registry") << QStringList() << QStringList() << QStringList();
    QTest::newRow("installed then created")
        << QStringList{"installed|Alpine", "created|Canyon"}
        << QStringList{"Alpine@0"} << QStringList{"Canyon@1"};
    QTest::newRow("removed records are skipped, positions kept")
        << QStringList{"removed installed|Gone", "installed|Alpine", "removed created|Old",
                       "created|Canyon", "installed|Zephyr"}
        << QStringList{"Alpine@1", "Zephyr@4"} << QStringList{"Canyon@3"};
    QTest::newRow("same title twice")
        << QStringList{"installed|Twin", "installed|Twin", "created|Twin"}
        << QStringList{"Twin@0", "Twin@1"} << QStringList{"Twin@2"};
    QTest::newRow("latin-1 title") << QStringList{"created|Achterbahn Köln"}
                                   << QStringList() << QStringList{"Achterbahn Köln@0"};
}

void TestMainWindow::lists()
{
    QFETCH(QStringList, records);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, created);
    for (const QString &record : records) {
        const QString kind = record.section(QLatin1Char('|'), 0, 0);
        addRecord(record.section(QLatin1Char('|'), 1), kind.endsWith(QLatin1String("created")),
                  kind.startsWith(QLatin1String("removed")));
    }

    MainWindow window(settings(), nullptr);

    QCOMPARE(listed(window, window.findChild<QAbstractItemView *>("tableInstalled")), installed);
    QCOMPARE(listed(window, window.findChild<QAbstractItemView *>("tableCreated")), created);
}

void TestMainWindow::refreshRebuildsLists()
{
    addRecord("Alpine", false);
    addRecord("Canyon", true);
    MainWindow window(settings(), nullptr);
    auto *installed = window.findChild<QAbstractItemView *>("tableInstalled");
    installed->setCurrentIndex(installed->model()->index(0, 0));

    // A workflow finished: one package uninstalled, one created.
    settings().packages.at(0)->removed = true;
    addRecord("Delta", true);
    QVERIFY(QMetaObject::invokeMethod(&window, "refresh"));

    QCOMPARE(listed(window, installed), QStringList());
    QCOMPARE(listed(window, window.findChild<QAbstractItemView *>("tableCreated")), (QStringList{"Canyon@1", "Delta@2"}));
}

void TestMainWindow::checkSettings_data()
{
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<bool>("rootMissing");
    QTest::addColumn<bool>("usable");
    QTest::newRow("first run") << true << false << false;
    QTest::newRow("missing root") << false << true << false;
    QTest::newRow("first run, missing root") << true << true << false;
    QTest::newRow("usable") << false << false << true;
}

void TestMainWindow::checkSettings()
{
    QFETCH(bool, firstRun);
    QFETCH(bool, rootMissing);
    QFETCH(bool, usable);
    settings().firstRun = firstRun;
    settings().simulatorFolderMissing = rootMissing;
    MainWindow window(settings(), nullptr);
    QVERIFY(panelsOf(window).isEmpty());

    QCOMPARE(window.checkSettings(), usable);
    QCOMPARE(panelsOf(window).size(), usable ? 0 : 1);
    // A failing check while its panel is open brings that panel up again, never a second one.
    QCOMPARE(window.checkSettings(), usable);
    const QList<OptionsPanel *> panels = panelsOf(window);
    QCOMPARE(panels.size(), usable ? 0 : 1);
    for (const OptionsPanel *panel : panels) {
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->windowModality(), Qt::WindowModal);
        // It says why it opened.
        const QLabel *reason = panel->findChild<QLabel *>("labelReason");
        QVERIFY(reason && reason->isVisible());
        QVERIFY2(reason->text().contains(firstRun ? QStringLiteral("Welcome") : QStringLiteral("does not exist any more")),
                 qPrintable(reason->text()));
    }
}

void TestMainWindow::showChecksSettingsOnce_data()
{
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<int>("panels");
    QTest::newRow("first run") << true << 1;
    QTest::newRow("usable") << false << 0;
}

void TestMainWindow::showChecksSettingsOnce()
{
    QFETCH(bool, firstRun);
    QFETCH(int, panels);
    settings().firstRun = firstRun;
    settings().simulatorFolderMissing = false;
    MainWindow window(settings(), nullptr);
    QVERIFY(!window.isVisible());

    window.show();

    QVERIFY(window.isVisible());
    QCOMPARE(panelsOf(window).size(), panels);
}

void TestMainWindow::preferencesOpensNewPanelEachTime()
{
    settings().firstRun = false;
    settings().simulatorFolderMissing = false;
    MainWindow window(settings(), nullptr);
    auto *preferences = window.findChild<QAction *>("actionPreferences");

    preferences->trigger();
    preferences->trigger();

    const QList<OptionsPanel *> panels = panelsOf(window);
    QCOMPARE(panels.size(), 2);
    QVERIFY(panels.at(0)->isVisible() && panels.at(1)->isVisible());
}

// What the user sees: the titled window, the search field, and two tables one
// above the other, each in a box that names it, installed packages on top.
void TestMainWindow::twoTitledTablesOneAboveTheOther()
{
    useRoot();
    MainWindow window(settings(), nullptr);
    QCOMPARE(window.windowTitle(), QStringLiteral("Quarvelo Track Packager"));
    QCOMPARE(window.size(), QSize(760, 540));
    // Maximized, it fills the screen: no width is too wide.
    QCOMPARE(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.statusBar()->currentMessage().isEmpty());

    const struct { const char *title, *list; } groups[] = {
        {"Installed Packages", "tableInstalled"},
        {"Created Packages", "tableCreated"},
    };
    QList<QRect> boxes;
    for (const auto &group : groups) {
        auto *list = window.findChild<QAbstractItemView *>(group.list);
        QVERIFY2(list && list->isVisible(), group.list);
        auto *box = qobject_cast<QGroupBox *>(list->parentWidget());
        QVERIFY2(box, group.list);
        QCOMPARE(box->title(), QString::fromUtf8(group.title));
        QVERIFY(box->contentsRect().contains(list->geometry()));
        QVERIFY(list->width() > 200 && list->height() > 100);
        boxes << box->geometry();
    }
    QVERIFY(boxes.at(0).bottom() < boxes.at(1).top());
    QCOMPARE(boxes.at(0).left(), boxes.at(1).left());
    auto *search = window.findChild<QLineEdit *>("searchField");
    QVERIFY(search && search->isVisible());
    const QWidget *installedBox = window.findChild<QAbstractItemView *>("tableInstalled")->parentWidget();
    QVERIFY(search->mapTo(&window, QPoint(0, search->height())).y() < installedBox->mapTo(&window, QPoint(0, 0)).y());
}

// Every way a user has to start a workflow: the menu entry, its shortcut and
// the tool-bar button each open the same one, once. How a command is given:
// "Menu>Entry", a key sequence, or "toolbar>Button".
void TestMainWindow::commandsOpenTheirWorkflow_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("outcome"); // see outcomeOf()

    const QStringList newTrack{"asked Open Quarvelo Track"};
    const QStringList openPackage{"asked Open Quarvelo Package"};
    QTest::newRow("File, New Package") << "File>New Package…" << newTrack;
    QTest::newRow("Ctrl+N") << "Ctrl+N" << newTrack;
    QTest::newRow("tool bar, New Package") << "toolbar>New Package" << newTrack;
    QTest::newRow("File, Open Package") << "File>Open Package…" << openPackage;
    QTest::newRow("Ctrl+O") << "Ctrl+O" << openPackage;
    QTest::newRow("tool bar, Open Package") << "toolbar>Open Package" << openPackage;
    QTest::newRow("File, Preferences") << "File>Preferences…" << QStringList{"shown OptionsPanel"};
    QTest::newRow("Help, About") << "Help>About…" << QStringList{"shown AboutDialog"};
}

void TestMainWindow::commandsOpenTheirWorkflow()
{
    QFETCH(QString, command);
    QFETCH(QStringList, outcome);
    useRoot();
    // Cancels every file dialog, remembering what it asked for.
    struct AskingPrompts : RecordingPrompts
    {
        QStringList asked;
        QString getOpenFileName(QWidget *, const QString &caption, const QString &, const QString &) override
        {
            asked << QStringLiteral("asked ") + caption;
            return {};
        }
    } prompts;
    Prompts::setInstance(&prompts);
    MainWindow window(settings(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    const QString where = command.section(QLatin1Char('>'), 0, 0);
    const QString what = command.section(QLatin1Char('>'), 1);
    if (what.isEmpty()) {
        const QKeySequence keys(command);
        QTest::keyClick(&window, Qt::Key(keys[0].key()), keys[0].keyboardModifiers());
    } else if (where == QLatin1String("toolbar")) {
        QToolButton *button = nullptr;
        for (QToolButton *candidate : window.findChild<QToolBar *>()->findChildren<QToolButton *>())
            if (candidate->defaultAction() && candidate->defaultAction()->text() == what)
                button = candidate;
        QVERIFY2(button && button->isVisible(), qPrintable(command));
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        QAction *entry = nullptr;
        for (const QAction *menu : window.menuBar()->actions())
            if (menu->menu() && menu->text().remove(QLatin1Char('&')) == where)
                for (QAction *action : menu->menu()->actions())
                    if (action->text().remove(QLatin1Char('&')) == what)
                        entry = action;
        QVERIFY2(entry && entry->isEnabled(), qPrintable(command));
        entry->trigger();
    }

    // What the user met: the file dialogs asked and the windows that show.
    const auto met = [&] {
        QStringList seen = prompts.asked;
        for (const QDialog *dialog : window.findChildren<QDialog *>())
            if (dialog->isVisible())
                seen << QStringLiteral("shown ") + QString::fromLatin1(dialog->metaObject()->className());
        return seen;
    };
    QTRY_VERIFY(!met().isEmpty());
    QCOMPARE(met(), outcome);
    for (QDialog *dialog : window.findChildren<QDialog *>())
        dialog->close();
}

// The window opens whole, in the middle of the primary screen.
void TestMainWindow::opensWholeInTheMiddleOfTheScreen()
{
    useRoot();
    MainWindow window(settings(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = window.frameGeometry();
    QVERIFY2(screen.contains(frame), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                    .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
    // To within a few pixels: the title bar and borders are the desktop's.
    const QPoint offCentre = frame.center() - screen.center();
    QVERIFY2(qAbs(offCentre.x()) <= 8 && qAbs(offCentre.y()) <= 8,
             qPrintable(QStringLiteral("%1, %2 px off centre").arg(offCentre.x()).arg(offCentre.y())));
}

// Wherever the usable part of the screen lies and however small it is (at
// 200 % a 1600 x 1000 screen offers 800 x 500), the window lies inside it,
// shrunk where it must be, so its title bar and menus stay in view.
void TestMainWindow::placedOnScreenAtAnyScale_data()
{
    QTest::addColumn<QRect>("area");
    QTest::newRow("scale 1") << QRect(0, 0, 1600, 1000);
    QTest::newRow("scale 2") << QRect(0, 0, 800, 500);
    QTest::newRow("scale 2, panel on the left") << QRect(40, 0, 760, 500);
    QTest::newRow("scale 3, second screen") << QRect(1600, 30, 533, 300);
}

void TestMainWindow::placedOnScreenAtAnyScale()
{
    QFETCH(QRect, area);
    useRoot();
    MainWindow window(settings(), nullptr);
    placeOnScreen(&window, area);
    const QRect placed(window.pos(), window.size());
    QVERIFY2(area.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                   .arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())));
    QVERIFY(window.menuBar()->geometry().left() >= 0);
    const QPoint offCentre = placed.center() - area.center();
    QVERIFY(qAbs(offCentre.x()) <= 1 && qAbs(offCentre.y()) <= 1);
}

// Each window's title bar says which window it is, and a progress window
// says what runs, so that the windows a user has open can be told apart.
void TestMainWindow::windowsSayWhatTheyAre_data()
{
    QTest::addColumn<QString>("opens");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("progress"); // the progress window's title while it gets ready; "" none
    QTest::newRow("installer") << "installer" << "Install Package" << "Opening Package";
    QTest::newRow("assistant") << "assistant" << "New Track Package" << "Reading Track";
    QTest::newRow("details") << "details" << "Package Details" << "";
    QTest::newRow("preferences") << "preferences" << "Preferences" << "";
    QTest::newRow("about") << "about" << "About Quarvelo Track Packager" << "";
}

void TestMainWindow::windowsSayWhatTheyAre()
{
    QFETCH(QString, opens);
    QFETCH(QString, title);
    QFETCH(QString, progress);
    useRoot();
    MainWindow window(settings(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    std::unique_ptr<PackageDetails> details;
    if (opens == "installer") {
        window.openPackage(downloaded("Loop.qvpack"));
    } else if (opens == "assistant") {
        m_env->writeFile("cartextures/red.bmp", "red");
        const QString track = m_env->root() + "tracks/Loop.qvtrack";
        QVERIFY(TrackWriter().carTextures({"red.bmp"}).save(track));
        window.newPackage(track);
    } else if (opens == "details") {
        addRecord("Loop", true);
        details = std::make_unique<PackageDetails>(settings(), settings().packages.last(), &window);
        details->show();
    } else {
        window.findChild<QAction *>(opens == "about" ? "actionAbout" : "actionPreferences")->trigger();
    }
    // The progress window exists from the start; it goes once the work is done.
    QStringList progressTitles;
    for (const QProgressDialog *shown : window.findChildren<QProgressDialog *>())
        progressTitles << shown->windowTitle();
    QCOMPARE(progressTitles, progress.isEmpty() ? QStringList() : QStringList{progress});
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));

    QStringList titles;
    for (const QDialog *dialog : window.findChildren<QDialog *>())
        if (dialog->isVisible())
            titles << dialog->windowTitle();
    QCOMPARE(titles, QStringList{title});
    QVERIFY(m_prompts.told.isEmpty());
}

// Help > About: a box over the program that says what it is, which version,
// and whose; it offers nothing but closing.
void TestMainWindow::aboutBoxTellsNameVersionAndCopyright()
{
    useRoot();
    MainWindow window(settings(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QAction *>("actionAbout")->trigger();
    auto *about = qobject_cast<AboutDialog *>(QApplication::activeModalWidget());
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowExposed(about));

    QCOMPARE(about->windowTitle(), QStringLiteral("About Quarvelo Track Packager"));
    QStringList lines;
    for (const QLabel *label : about->findChildren<QLabel *>()) {
        if (!label->isVisible())
            continue;
        lines << label->text();
        // Shown whole, not cut at the box's edge.
        QVERIFY2(label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text()),
                 qPrintable(label->text()));
    }
    // The version is the build's, not the form's placeholder.
    QCOMPARE(lines, (QStringList{"Quarvelo Track Packager", "Version " QV_VERSION,
                                 "Copyright © 2026 The Quarvelo Track Packager developers"}));
    // One button, which closes it, and a title bar that can only close it.
    const QList<QAbstractButton *> buttons = about->findChildren<QAbstractButton *>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->text(), QStringLiteral("&Close"));
    QVERIFY(buttons.first()->isVisible());
    QVERIFY(about->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(about->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    about->close();
    QVERIFY(!QApplication::activeModalWidget());
}

void TestMainWindow::aboutOpensNewBoxEachTime()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not create pixmap|stylesheet")));
    MainWindow window(settings(), nullptr);
    auto *about = window.findChild<QAction *>("actionAbout");

    about->trigger();
    QList<AboutDialog *> boxes = window.findChildren<AboutDialog *>();
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes.first()->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), boxes.first());

    // Escape closes it; it stays as a hidden child.
    QTest::keyClick(boxes.first(), Qt::Key_Escape);
    QVERIFY(boxes.first()->isHidden());

    about->trigger();
    boxes = window.findChildren<AboutDialog *>();
    QCOMPARE(boxes.size(), 2);
    QVERIFY(boxes.at(0)->isHidden());
    QVERIFY(boxes.at(1)->isVisible());
    boxes.at(1)->close();
}

// However the user closes the about box, it goes and the main window is free again.
void TestMainWindow::aboutBoxCloses_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Close button") << "button";
    QTest::newRow("Enter") << "enter";
    QTest::newRow("Return") << "return";
    QTest::newRow("Escape") << "escape";
}

void TestMainWindow::aboutBoxCloses()
{
    QFETCH(QString, how);
    useRoot();
    MainWindow window(settings(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QAction *>("actionAbout")->trigger();
    auto *about = qobject_cast<AboutDialog *>(QApplication::activeModalWidget());
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowExposed(about));

    if (how == "button") {
        QTest::mouseClick(about->findChild<QPushButton *>(), Qt::LeftButton);
    } else {
        const Qt::Key key = how == "enter" ? Qt::Key_Enter : how == "return" ? Qt::Key_Return : Qt::Key_Escape;
        QTest::keyClick(about, key);
    }
    QVERIFY(about->isHidden());
    QVERIFY(!QApplication::activeModalWidget());
}

// File holds the commands that open something first, each marked as asking
// more ("…"), and Exit last, set apart, on Ctrl+Q even where the desktop
// names no quit keys.
void TestMainWindow::fileMenuEndsWithExit()
{
    MainWindow window(settings(), nullptr);
    QStringList entries;
    for (const QAction *menu : window.menuBar()->actions()) {
        if (!menu->menu() || menu->text().remove(QLatin1Char('&')) != QLatin1String("File"))
            continue;
        for (const QAction *action : menu->menu()->actions()) {
            QString entry = action->isSeparator() ? QStringLiteral("-") : action->text().remove(QLatin1Char('&'));
            if (!action->shortcut().isEmpty())
                entry += QLatin1Char(' ') + action->shortcut().toString();
            entries << entry;
        }
    }
    QCOMPARE(entries, (QStringList{"New Package… Ctrl+N", "-", "Open Package… Ctrl+O", "-", "Export Set…",
                                   "Import Set…", "-", "Preferences…", "-", "Exit Ctrl+Q"}));
}

void TestMainWindow::images_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("icon") << ":/images/icon.png" << QSize(128, 128);
    QTest::newRow("new") << ":/images/images/new.png" << QSize(48, 48);
    QTest::newRow("open") << ":/images/images/open.png" << QSize(48, 48);
    QTest::newRow("warning") << ":/images/images/warning.png" << QSize(56, 59);
}

void TestMainWindow::images()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    registerImages();
    const QImage image(path);
    QVERIFY2(!image.isNull(), qPrintable(path));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
}

// On a first start nothing was chosen: the status bar names no folder (the
// stored default is a Mac's, which names nothing here) until one is.
void TestMainWindow::firstStartNamesNoFolderInTheStatusBar()
{
    MainWindow window(settings(), nullptr);
    const QString line = window.findChild<QLabel *>("statusCounts")->text();
    QVERIFY2(line.contains("No simulator folder chosen yet") && !line.contains("/Applications"), qPrintable(line));
    useRoot();
    window.init();
    const QString chosen = window.findChild<QLabel *>("statusCounts")->text();
    QVERIFY2(chosen.endsWith(QStringLiteral("Simulator folder: %1").arg(QDir::toNativeSeparators(QDir::cleanPath(m_env->root())))),
             qPrintable(chosen));
}

void TestMainWindow::newPackageGoesOnAfterTheFolderIsChosen_data()
{
    QTest::addColumn<bool>("chosen"); // OK in the preferences, or Cancel
    QTest::newRow("folder chosen") << true;
    QTest::newRow("cancelled") << false;
}

// New Package on a first start asks for the folder first, then goes on to
// ask for the track; cancelling the folder drops it.
void TestMainWindow::newPackageGoesOnAfterTheFolderIsChosen()
{
    QFETCH(bool, chosen);
    struct AskingPrompts : RecordingPrompts
    {
        QStringList asked;
        QString getOpenFileName(QWidget *, const QString &caption, const QString &, const QString &) override
        {
            asked << caption;
            return {};
        }
    } asking;
    Prompts::setInstance(&asking);
    MainWindow window(settings(), nullptr);
    window.show();
    window.findChild<QAction *>("actionNew")->trigger();
    QCOMPARE(panelsOf(window).size(), 1);
    QCOMPARE(asking.asked, QStringList());
    OptionsPanel *panel = panelsOf(window).first();
    panel->findChild<QLineEdit *>("txtQVRootDirectory")->setText(m_env->root());
    panel->findChild<QDialogButtonBox *>("buttonBox")->button(chosen ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    if (chosen) {
        QTRY_COMPARE(asking.asked, QStringList{"Open Quarvelo Track"});
    } else {
        QTest::qWait(100);
        QCOMPARE(asking.asked, QStringList());
        // Nor later, once a folder is chosen for something else.
        QVERIFY(settings().storePreferences(m_env->root(), std::nullopt).ok);
        window.findChild<QAction *>("actionPreferences")->trigger();
        QTest::qWait(100);
        QCOMPARE(asking.asked, QStringList());
    }
    Prompts::setInstance(nullptr);
}

void TestMainWindow::keysWorkAgainAfterAMessage_data()
{
    QTest::addColumn<QString>("after");
    QTest::newRow("a notice") << "notice";
    QTest::newRow("a question") << "question";
}

// After a message box or a dialog closes, the keys act on the table at once
// (Delete uninstalls, Ctrl+Q ends), without a click to find the focus again.
void TestMainWindow::keysWorkAgainAfterAMessage()
{
    QFETCH(QString, after);
    useRoot();
    Prompts::setInstance(nullptr); // the real message boxes
    addRecord("Alpine", false);
    MainWindow window(settings(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *installed = window.findChild<QAbstractItemView *>("tableInstalled");
    installed->setFocus();
    installed->setCurrentIndex(installed->model()->index(0, 0));
    QTRY_VERIFY(installed->hasFocus());
    QTimer::singleShot(200, [] {
        if (QWidget *box = QApplication::activeModalWidget())
            box->close();
    });
    if (after == "notice") {
        Prompts::instance().tell(&window, QMessageBox::Information, "Check", "Something to read.");
    } else {
        QMessageBox box(QMessageBox::Question, "Details", "Open them all?", QMessageBox::Yes | QMessageBox::No, &window);
        makeSheet(&box);
        Prompts::instance().exec(&box);
    }
    QTRY_VERIFY(window.isActiveWindow());
    QTRY_VERIFY2(installed->hasFocus(), QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    // Delete on the table opens the uninstall of its package.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
    QTRY_VERIFY(!visibleDialogs<PackageDetails>(window).isEmpty());
}

// A window size kept at another scale (or on a larger screen) is made to fit
// this screen, title bar and all, instead of reaching past it.
void TestMainWindow::aSavedWindowLargerThanTheScreenIsMadeToFit()
{
    useRoot();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        MainWindow big(settings(), nullptr);
        big.show();
        big.setGeometry(QRect(screen.topLeft(), screen.size() * 2));
        big.saveWindowState();
    }
    MainWindow window(settings(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY2(window.width() <= screen.width() && window.height() <= screen.height(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(window.width()).arg(window.height())
                            .arg(screen.width()).arg(screen.height())));
    QVERIFY(screen.contains(window.geometry().topLeft()));
}

void TestMainWindow::onlyCommandsThatAskEndInAnEllipsis_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("asks"); // opens a window that asks before it acts
    QTest::newRow("Search takes you to the field") << "actionFind" << false;
    QTest::newRow("Select All") << "actionSelectAll" << false;
    QTest::newRow("Ride") << "actionRide" << false;
    QTest::newRow("Check") << "actionCheck" << false;
    QTest::newRow("Details") << "actionDetails" << true;
    QTest::newRow("Uninstall") << "actionUninstall" << true;
    QTest::newRow("New Package") << "actionNew" << true;
}

void TestMainWindow::onlyCommandsThatAskEndInAnEllipsis()
{
    QFETCH(QString, action);
    QFETCH(bool, asks);
    MainWindow window(settings(), nullptr);
    const QString text = window.findChild<QAction *>(action)->text();
    QCOMPARE(text.endsWith(QStringLiteral("\u2026")), asks);
}

void TestMainWindow::endingProcess_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Exit command") << "exit";
    QTest::newRow("Ctrl+Q") << "ctrl+q";
    QTest::newRow("closing the window") << "close";
}

void TestMainWindow::endingProcess()
{
    QFETCH(QString, how);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(ChildVariable, how);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(60000));

    const QByteArray output = child.readAllStandardOutput();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(output.contains("ending"), output.constData());
    // Ended at once: neither the code after the command nor after the event loop ran.
    QVERIFY2(!output.contains("still running"), output.constData());
    // What was stored in the registry before the end is there at the next start.
    RegistryView reloaded;
    QCOMPARE(reloaded.author, QStringLiteral("Written before the end"));
}

void TestMainWindow::programStarts_data()
{
    // "none", "saved", "unreadable" (an older registry's settings file) or "damaged" (the registry)
    QTest::addColumn<QString>("settingsFile");
    QTest::addColumn<QStringList>("windows");
    QTest::newRow("first run") << "none" << QStringList{"MainWindow", "OptionsPanel"};
    QTest::newRow("configured") << "saved" << QStringList{"MainWindow"};
    // Defaults, so the preferences open too, and the problem is told once.
    QTest::newRow("unreadable settings file") << "unreadable"
                                              << QStringList{"MainWindow", "OptionsPanel", "QMessageBox"};
    QTest::newRow("damaged registry") << "damaged" << QStringList{"MainWindow", "OptionsPanel", "QMessageBox"};
}

void TestMainWindow::programStarts()
{
    QFETCH(QString, settingsFile);
    QFETCH(QStringList, windows);
    if (settingsFile == "saved") {
        QVERIFY(settings().storePreferences(m_env->root(), std::nullopt).ok);
    } else if (settingsFile != "none") {
        // No registry yet: the program starts on what is written here.
        m_registry.reset();
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(RegistryView::databasePath() + QLatin1String(suffix));
    }
    if (settingsFile == "unreadable") {
        // An older registry's settings file, which the start imports.
        QVERIFY(writeAll(m_env->resources() + "/Settings.xml",
                         "[QuarveloTrackPackager]\nAuthor=Someone\n[Package0\nFilename=a.qvpack\n"));
    } else if (settingsFile == "damaged") {
        QVERIFY(writeAll(RegistryView::databasePath(), QByteArray(8192, 'x')));
    }

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QVPACKAGER_QUIT_WHEN_SHOWN", "1");
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(QV_BIN_DIR "/quarvelo-track-packager"), QStringList());
    QVERIFY2(program.waitForFinished(60000), "the program did not come up and close");

    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QRegularExpression shownLine(QStringLiteral("^Visible windows: (.*)$"),
                                       QRegularExpression::MultilineOption);
    const QRegularExpressionMatch shown = shownLine.match(errors);
    QVERIFY2(shown.hasMatch(), qPrintable(errors));
    QStringList visible = shown.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    visible.sort();
    QCOMPARE(visible, windows);
    if (settingsFile == "damaged") {
        // Kept aside for whoever wants to look at it, never overwritten.
        const QStringList kept = QDir(m_env->resources()).entryList({"Registry.sqlite.unreadable-*"}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readAll(m_env->resources() + QLatin1Char('/') + kept.first()), QByteArray(8192, 'x'));
    }
}

// Whatever the desktop's font size: the program's name bold and the largest
// line, version and copyright smaller than it.
void TestMainWindow::aboutBoxNameIsLargest()
{
    const QFont original = QApplication::font();
    for (const qreal points : {7.0, 9.0, 13.0}) {
        QFont font = original;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        AboutDialog about(nullptr);
        about.show();
        const QFontInfo name(about.findChild<QLabel *>("label")->font());
        QVERIFY(name.bold());
        for (const char *line : {"label_2", "label_3"}) {
            const QFontInfo info(about.findChild<QLabel *>(line)->font());
            QVERIFY2(info.pixelSize() < name.pixelSize(),
                     qPrintable(QStringLiteral("%1 pt: %2 px against %3 px")
                                    .arg(points).arg(info.pixelSize()).arg(name.pixelSize())));
            QVERIFY(!info.bold());
        }
    }
    QApplication::setFont(original);
}

// New and Open look the same size on the tool bar.
void TestMainWindow::toolBarIconsFillTheSameHeight()
{
    MainWindow window(settings(), nullptr);
    auto *toolBar = window.findChild<QToolBar *>("toolBar");
    QList<QPair<int, int>> rows;
    for (QAction *action : toolBar->actions()) {
        if (action->isSeparator())
            continue;
        rows << opaqueRows(action->icon().pixmap(toolBar->iconSize()).toImage());
        QVERIFY2(rows.last().first >= 0, qPrintable(action->text()));
    }
    QCOMPARE(rows.size(), 2);
    const int newHeight = rows[0].second - rows[0].first;
    const int openHeight = rows[1].second - rows[1].first;
    QVERIFY2(newHeight * 100 >= openHeight * 85,
             qPrintable(QStringLiteral("%1 px against %2 px").arg(newHeight).arg(openHeight)));
}

// Each dropped package gets its installer once the one before it is closed,
// whether dropped on the window or on one of its lists.
void TestMainWindow::droppedPackagesOpenOneAfterAnother_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("the window") << "";
    QTest::newRow("installed packages") << "tableInstalled";
    QTest::newRow("created packages") << "tableCreated";
}

void TestMainWindow::droppedPackagesOpenOneAfterAnother()
{
    QFETCH(QString, target);
    useRoot();
    MainWindow window(settings(), nullptr);
    window.show();
    QWidget *on = &window;
    if (!target.isEmpty())
        on = window.findChild<QAbstractItemView *>(target)->viewport();

    const QString first = downloaded("First.qvpack");
    const QString second = downloaded("Second.qvpack");
    QVERIFY(dropFiles(on, {first, second}));
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    QCOMPARE(visibleDialogs<LoadPackage>(window).size(), 1);
    QCOMPARE(visibleDialogs<LoadPackage>(window).first()->packageFile(), first);

    visibleDialogs<LoadPackage>(window).first()->findChild<QPushButton *>("buttonCancel")->click();
    QTRY_COMPARE(visibleDialogs<LoadPackage>(window).size(), 1);
    QCOMPARE(visibleDialogs<LoadPackage>(window).first()->packageFile(), second);
    visibleDialogs<LoadPackage>(window).first()->findChild<QPushButton *>("buttonCancel")->click();
    QTest::qWait(10);
    QVERIFY(visibleDialogs<LoadPackage>(window).isEmpty());
    QVERIFY(m_prompts.told.isEmpty());
}

void TestMainWindow::droppedTrackOpensTheAssistant()
{
    useRoot();
    m_env->writeFile("cartextures/red.bmp", "red");
    const QString track = m_env->root() + "tracks/Drop.qvtrack";
    QVERIFY(TrackWriter().carTextures({"red.bmp"}).save(track));
    MainWindow window(settings(), nullptr);
    window.show();

    QVERIFY(dropFiles(window.findChild<QAbstractItemView *>("tableCreated")->viewport(), {track}));
    // The assistant reads the track on a worker thread.
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    const auto assistants = visibleDialogs<PackageAssistant>(window);
    QCOMPARE(assistants.size(), 1);
    QCOMPARE(assistants.first()->findChild<QLineEdit *>("txtTitle")->text(), QStringLiteral("Drop"));
    QCOMPARE(assistants.first()->findChild<QListWidget *>("listPackageFiles")->count(), 2);
    QVERIFY(m_prompts.told.isEmpty());
}

// What cannot be taken is named with the reason; what can is still opened.
void TestMainWindow::dropTellsWhatWasNotTaken_data()
{
    QTest::addColumn<QStringList>("files"); // "package", "track outside", "notes", "missing"
    QTest::addColumn<QStringList>("reasons");
    QTest::addColumn<int>("installers");
    QTest::newRow("a track outside the folder")
        << QStringList{"track outside"} << QStringList{"outside the simulator folder"} << 0;
    QTest::newRow("a text file") << QStringList{"notes"} << QStringList{"neither a Quarvelo package"} << 0;
    QTest::newRow("a file that is gone") << QStringList{"missing"} << QStringList{"does not exist"} << 0;
    QTest::newRow("a package among others") << QStringList{"notes", "package", "missing"}
                                            << QStringList{"neither a Quarvelo package", "does not exist"} << 1;
}

void TestMainWindow::dropTellsWhatWasNotTaken()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, reasons);
    QFETCH(int, installers);
    useRoot();
    QStringList paths;
    for (const QString &file : files) {
        if (file == "package") {
            paths << downloaded("Loop.qvpack");
        } else if (file == "track outside") {
            paths << m_downloads->path() + "/Outside.qvtrack";
            QVERIFY(TrackWriter().carTextures({"red.bmp"}).save(paths.last()));
        } else if (file == "notes") {
            paths << m_downloads->path() + "/notes.txt";
            QVERIFY(writeAll(paths.last(), QByteArray()));
        } else {
            paths << m_downloads->path() + "/Gone.qvpack";
        }
    }
    MainWindow window(settings(), nullptr);
    window.show();
    QVERIFY(dropFiles(&window, paths));
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));

    QCOMPARE(m_prompts.told.size(), 1);
    for (const QString &reason : reasons)
        QVERIFY2(m_prompts.told.first().contains(reason), qPrintable(m_prompts.told.first()));
    for (const QString &path : paths) {
        if (!path.endsWith("Loop.qvpack"))
            QVERIFY(m_prompts.told.first().contains(QDir::toNativeSeparators(path)));
    }
    QCOMPARE(visibleDialogs<LoadPackage>(window).size(), installers);
    QVERIFY(visibleDialogs<PackageAssistant>(window).isEmpty());
}

void TestMainWindow::dropIgnoresWhatIsNotAFile()
{
    useRoot();
    MainWindow window(settings(), nullptr);
    window.show();
    QMimeData mime;
    mime.setText("just text");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(!enter.isAccepted());
    QVERIFY(!dropFiles(&window, {}));
    QVERIFY(m_prompts.told.isEmpty());
}

// The program only reads what is dropped: a drop ends as a copy even when the
// source proposes a move, so a source that honours moves keeps the file.
void TestMainWindow::dropIsTakenAsCopy_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("offered"); // Qt::DropActions
    QTest::newRow("window, move proposed") << "" << int(Qt::CopyAction | Qt::MoveAction);
    QTest::newRow("installed table, move proposed") << "tableInstalled" << int(Qt::CopyAction | Qt::MoveAction);
    QTest::newRow("created table, move proposed") << "tableCreated" << int(Qt::CopyAction | Qt::MoveAction);
    QTest::newRow("window, all offered") << "" << int(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
}

void TestMainWindow::dropIsTakenAsCopy()
{
    QFETCH(QString, target);
    QFETCH(int, offered);
    useRoot();
    MainWindow window(settings(), nullptr);
    window.show();
    QWidget *on = &window;
    if (!target.isEmpty())
        on = window.findChild<QAbstractItemView *>(target)->viewport();

    const QString package = downloaded("Kept.qvpack");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(package)});
    const QPoint at(on->width() / 2, on->height() / 2);
    const auto actions = Qt::DropActions(offered);
    // Shift is how a user asks a file manager to move.
    QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(enter.proposedAction(), Qt::MoveAction);
    QApplication::sendEvent(on, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);

    QDragMoveEvent move(at, actions, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(on, &move);
    QVERIFY(move.isAccepted());
    QCOMPARE(move.dropAction(), Qt::CopyAction);

    QDropEvent drop(at, actions, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(drop.proposedAction(), Qt::MoveAction);
    QApplication::sendEvent(on, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::CopyAction);

    // The package is still opened.
    QCoreApplication::processEvents();
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    QCOMPARE(visibleDialogs<LoadPackage>(window).size(), 1);
    QVERIFY(QFileInfo::exists(package));
}

// Alt and a letter reaches every menu, menu entry and button: each has its
// underlined letter, and no two in one window share it.
void TestMainWindow::everyCommandHasItsLetter()
{
    useRoot();
    MainWindow window(settings(), nullptr);
    LoadPackage installer(settings(), nullptr);
    PackageAssistant assistant(settings(), nullptr);
    OptionsPanel preferences(settings(), nullptr);
    AboutDialog about(nullptr);
    const auto letterOf = [](const QString &text) {
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        return at < 0 || at + 1 >= text.size() ? QChar() : text.at(at + 1).toLower();
    };
    const auto checkUnique = [&](const QString &where, const QStringList &texts) {
        QSet<QChar> taken;
        for (const QString &text : texts) {
            const QChar letter = letterOf(text);
            QVERIFY2(!letter.isNull(), qPrintable(where + QStringLiteral(": \"") + text + QStringLiteral("\" has no letter")));
            QVERIFY2(!taken.contains(letter), qPrintable(where + QStringLiteral(": ") + text + QStringLiteral(" shares its letter")));
            taken.insert(letter);
        }
    };
    QStringList menus;
    for (const QAction *menu : window.menuBar()->actions()) {
        menus << menu->text();
        QStringList entries;
        for (const QAction *entry : menu->menu()->actions())
            if (!entry->isSeparator())
                entries << entry->text();
        checkUnique(menu->text(), entries);
    }
    checkUnique(QStringLiteral("menu bar"), menus);
    for (QWidget *dialog : std::initializer_list<QWidget *>{&installer, &assistant, &preferences, &about}) {
        QStringList texts;
        for (const QAbstractButton *button : dialog->findChildren<QAbstractButton *>())
            if (!button->text().isEmpty())
                texts << button->text();
        for (const QLabel *label : dialog->findChildren<QLabel *>())
            if (label->buddy())
                texts << label->text();
        QVERIFY(!texts.isEmpty());
        checkUnique(QString::fromLatin1(dialog->metaObject()->className()), texts);
    }
}

void TestMainWindow::tabOrderFollowsTheLayout_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("preferences") << "OptionsPanel"
                                 << QStringList{"txtQVRootDirectory", "buttonBrowseQVDirectory", "txtAuthor", "OK", "Cancel"};
    QTest::newRow("assistant") << "PackageAssistant"
                               << QStringList{"txtTitle", "txtAuthor", "txtComment", "listPackageFiles", "buttonCreate", "buttonCancel"};
    QTest::newRow("installer") << "LoadPackage"
                               << QStringList{"scrollArea", "listPackageFiles", "buttonDeselectAll", "buttonSelectAll", "buttonLoad", "buttonCancel"};
}

// Tab walks each dialog from top to bottom, left to right, and back round.
void TestMainWindow::tabOrderFollowsTheLayout()
{
    QFETCH(QString, dialog);
    QFETCH(QStringList, order);
    useRoot();
    std::unique_ptr<QDialog> shown(dialog == "OptionsPanel"       ? static_cast<QDialog *>(new OptionsPanel(settings(), nullptr))
                                   : dialog == "PackageAssistant" ? static_cast<QDialog *>(new PackageAssistant(settings(), nullptr))
                                                                  : static_cast<QDialog *>(new LoadPackage(settings(), nullptr)));
    shown->show();
    QVERIFY(QTest::qWaitForWindowActive(shown.get()));
    const auto nameOf = [](const QWidget *widget) {
        const auto *button = qobject_cast<const QPushButton *>(widget);
        return widget->objectName().isEmpty() && button ? button->text().remove(QLatin1Char('&')) : widget->objectName();
    };
    QWidget *first = shown->findChild<QWidget *>(order.first());
    first->setFocus(Qt::TabFocusReason);
    QStringList walked{nameOf(QApplication::focusWidget())};
    for (int i = 0; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << nameOf(QApplication::focusWidget());
    }
    QCOMPARE(walked, order + QStringList{order.first()});
    // The focus mark shows once the keyboard moved it.
    QVERIFY(shown->testAttribute(Qt::WA_KeyboardFocusChange));
}

// An install cut short (the program killed half-way) is undone at the next
// start, and the window says so in its status bar.
void TestMainWindow::changeCutShortIsToldInTheStatusBar()
{
    useRoot();
    QvpackRunner qvpack(m_env->resources(), m_downloads->path());
    qvpack.setEnvironment(QStringLiteral("QVPACKAGER_CRASH_AT"), QStringLiteral("placing"));
    QCOMPARE(qvpack.run({QStringLiteral("install"), downloaded(QStringLiteral("Loop.qvpack"))}).exitCode, -1);
    {
        MainWindow before(settings(), nullptr);
        before.show();
        QCOMPARE(before.statusBar()->currentMessage(), QString());
    }
    m_registry = std::make_unique<RegistryView>();
    m_registry->recoverInterruptedChange();
    QVERIFY(!QFileInfo::exists(m_env->root() + QStringLiteral("tracks/Loop.qvtrack")));
    MainWindow window(settings(), nullptr);
    window.show();
    QVERIFY2(window.statusBar()->currentMessage().startsWith(QStringLiteral("A change that was cut short last time")),
             qPrintable(window.statusBar()->currentMessage()));
}

// F10 opens the File menu from the keyboard, as Alt+F does.
void TestMainWindow::f10OpensTheMenuBar()
{
    useRoot();
    MainWindow window(settings(), nullptr);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_F10);
    QVERIFY(window.menuBar()->activeAction());
    QCOMPARE(window.menuBar()->activeAction()->text(), QStringLiteral("&File"));
}

// A copy of this test run with ChildVariable set: shows a main window, stores
// a preference in the registry, and at once ends through the window.
static int runChild(const QByteArray &how)
{
    static RegistryView settings;
    settings.firstRun = false;
    settings.simulatorFolderMissing = false;
    window = new MainWindow(settings, nullptr);
    window->show();

    QTimer::singleShot(0, window, [how] {
        // The registry is left as it is, open, its write-ahead log not yet folded back in.
        if (!window->registryView().storePreferences(std::nullopt, QStringLiteral("Written before the end")).ok)
            std::puts("not stored");
        std::puts("ending");
        std::fflush(stdout);
        if (how == "exit") {
            window->findChild<QAction *>("actionExit")->trigger();
        } else if (how == "ctrl+q") {
            if (!QTest::qWaitForWindowActive(window))
                std::puts("not active");
            QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        } else {
            window->close();
        }
        std::puts("still running after the command");
    });
    QApplication::exec();
    std::puts("still running after the event loop");
    return 3;
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QByteArray child = qgetenv(ChildVariable);
    if (!child.isEmpty())
        return runChild(child);
    TestMainWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
