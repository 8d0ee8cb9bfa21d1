// The main window, its lists and settings check, the about box, and the
// program's start and end (in child processes, since ending is immediate).

#include "aboutdialog.h"
#include "common.h"
#include "images.h"
#include "mainwindow.h"
#include "optionspanel.h"
#include "settings.h"
#include "testenv.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QtTest>
#include <memory>

namespace {

// Set in the environment of a copy of this test that ends itself through the
// main window ("exit" or "close").
const char ChildVariable[] = "QV_MAINWINDOW_CHILD";

QStringList actionNames(const QList<QAction *> &actions)
{
    QStringList names;
    for (const QAction *action : actions)
        names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    return names;
}

// "title@position" for each item, in row order.
QStringList listed(const QListWidget *list)
{
    QStringList items;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem *item = list->item(row);
        const QVariant position = item->data(MainWindow::PackageIndexRole);
        items << (position.typeId() == QMetaType::Int
                      ? item->text() + QLatin1Char('@') + QString::number(position.toInt())
                      : item->text() + QStringLiteral("@not an int"));
        if (item->data(Qt::CheckStateRole).isValid())
            items << QStringLiteral("unexpected check state");
    }
    return items;
}

QList<OptionsPanel *> panelsOf(const MainWindow &window)
{
    return window.findChildren<OptionsPanel *>(QString(), Qt::FindDirectChildrenOnly);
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
    void refreshRebuildsLists();
    void checkSettings_data();
    void checkSettings();
    void showChecksSettingsOnce_data();
    void showChecksSettingsOnce();
    void preferencesOpensNewPanelEachTime();

    void form();
    void menusAndToolBar();
    void centredOnPrimaryScreen();

    void aboutBox();
    void aboutOpensNewBoxEachTime();
    void images_data();
    void images();

    void endingProcess_data();
    void endingProcess();
    void programStarts_data();
    void programStarts();

private:
    Settings &settings() { return *Common::ApplicationSettings; }
    void addRecord(const QString &title, bool own, bool removed = false);

    std::unique_ptr<TestEnv> m_env;
};

void TestMainWindow::init()
{
    m_env = std::make_unique<TestEnv>();
    Common::ApplicationSettings = new Settings();
}

void TestMainWindow::cleanup()
{
    delete Common::ApplicationSettings;
    Common::ApplicationSettings = nullptr;
    m_env.reset();
}

void TestMainWindow::addRecord(const QString &title, bool own, bool removed)
{
    auto *package = new Package(title + QStringLiteral(".qvpack"), title, own);
    package->Removed = removed;
    settings().PackageList.append(package);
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

    MainWindow window(nullptr);

    QCOMPARE(listed(window.findChild<QListWidget *>("listInstalled")), installed);
    QCOMPARE(listed(window.findChild<QListWidget *>("listCreated")), created);
}

void TestMainWindow::refreshRebuildsLists()
{
    addRecord("Alpine", false);
    addRecord("Canyon", true);
    MainWindow window(nullptr);
    auto *installed = window.findChild<QListWidget *>("listInstalled");
    installed->setCurrentRow(0);

    // A workflow finished: one package uninstalled, one created.
    settings().PackageList.at(0)->Removed = true;
    addRecord("Delta", true);
    QVERIFY(QMetaObject::invokeMethod(&window, "refresh"));

    QCOMPARE(listed(installed), QStringList());
    QCOMPARE(listed(window.findChild<QListWidget *>("listCreated")), (QStringList{"Canyon@1", "Delta@2"}));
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
    settings().FirstRun = firstRun;
    settings().RootDirMissing = rootMissing;
    MainWindow window(nullptr);
    QVERIFY(panelsOf(window).isEmpty());

    QCOMPARE(window.checkSettings(), usable);
    QCOMPARE(panelsOf(window).size(), usable ? 0 : 1);
    // Every failing check opens one more panel.
    QCOMPARE(window.checkSettings(), usable);
    const QList<OptionsPanel *> panels = panelsOf(window);
    QCOMPARE(panels.size(), usable ? 0 : 2);
    for (const OptionsPanel *panel : panels) {
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->windowModality(), Qt::WindowModal);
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
    settings().FirstRun = firstRun;
    settings().RootDirMissing = false;
    MainWindow window(nullptr);
    QVERIFY(!window.isVisible());

    window.show();

    QVERIFY(window.isVisible());
    QCOMPARE(panelsOf(window).size(), panels);
}

void TestMainWindow::preferencesOpensNewPanelEachTime()
{
    settings().FirstRun = false;
    settings().RootDirMissing = false;
    MainWindow window(nullptr);
    auto *preferences = window.findChild<QAction *>("actionPreferences");

    preferences->trigger();
    preferences->trigger();

    const QList<OptionsPanel *> panels = panelsOf(window);
    QCOMPARE(panels.size(), 2);
    QVERIFY(panels.at(0)->isVisible() && panels.at(1)->isVisible());
}

void TestMainWindow::form()
{
    MainWindow window(nullptr);
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Quarvelo Track Packager"));
    QCOMPARE(window.size(), QSize(750, 352));
    QCOMPARE(window.maximumSize(), QSize(750, QWIDGETSIZE_MAX));
    QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("centralWidget"));
    QCOMPARE(window.statusBar()->objectName(), QStringLiteral("statusBar"));
    QVERIFY(window.statusBar()->currentMessage().isEmpty());

    auto *central = qobject_cast<QGridLayout *>(window.centralWidget()->layout());
    QVERIFY(central);
    QCOMPARE(central->objectName(), QStringLiteral("gridLayout_2"));
    const struct { const char *box, *title, *layout, *list; int column; } groups[] = {
        {"groupBox", "Installed Packages", "gridLayout", "listInstalled", 0},
        {"groupBox_2", "Created Packages", "gridLayout_3", "listCreated", 1},
    };
    for (const auto &group : groups) {
        auto *box = window.findChild<QGroupBox *>(group.box);
        QVERIFY2(box, group.box);
        QCOMPARE(box->title(), QString::fromUtf8(group.title));
        QCOMPARE(central->itemAtPosition(0, group.column)->widget(), box);
        auto *grid = qobject_cast<QGridLayout *>(box->layout());
        QVERIFY(grid);
        QCOMPARE(grid->objectName(), QString::fromUtf8(group.layout));
        QCOMPARE(grid->itemAtPosition(0, 0)->widget(), window.findChild<QListWidget *>(group.list));
    }
    for (const QGridLayout *grid : {central, window.findChild<QGridLayout *>("gridLayout"),
                                    window.findChild<QGridLayout *>("gridLayout_3")}) {
        QCOMPARE(grid->spacing(), 6);
        QCOMPARE(grid->contentsMargins(), QMargins(11, 11, 11, 11));
    }
}

void TestMainWindow::menusAndToolBar()
{
    MainWindow window(nullptr);
    QMenuBar *menuBar = window.menuBar();
    QCOMPARE(menuBar->objectName(), QStringLiteral("menuBar"));

    const QList<QAction *> menus = menuBar->actions();
    QCOMPARE(menus.size(), 2);
    QCOMPARE(menus.at(0)->menu()->objectName(), QStringLiteral("menuFile"));
    QCOMPARE(menus.at(0)->text(), QStringLiteral("File"));
    QCOMPARE(menus.at(1)->menu()->objectName(), QStringLiteral("menuHelp"));
    QCOMPARE(menus.at(1)->text(), QStringLiteral("Help"));
    QCOMPARE(actionNames(menus.at(0)->menu()->actions()),
             (QStringList{"actionNew", "-", "actionOpen", "-", "actionExit", "actionPreferences"}));
    QCOMPARE(actionNames(menus.at(1)->menu()->actions()), QStringList{"actionAbout"});

    const struct { const char *name, *text, *shortcut; } actions[] = {
        {"actionNew", "New Track Package", "Ctrl+N"},
        {"actionOpen", "Open Package", "Ctrl+O"},
        {"actionExit", "Exit", ""},
        {"actionAbout", "About", ""},
        {"actionPreferences", "Preferences", ""},
    };
    for (const auto &expected : actions) {
        auto *action = window.findChild<QAction *>(expected.name);
        QVERIFY2(action, expected.name);
        QCOMPARE(action->text(), QString::fromUtf8(expected.text));
        QCOMPARE(action->shortcut(), QKeySequence(QString::fromUtf8(expected.shortcut)));
        QVERIFY(action->icon().isNull());
    }

    auto *toolBar = window.findChild<QToolBar *>("toolBar");
    QVERIFY(toolBar);
    QCOMPARE(toolBar->windowTitle(), QStringLiteral("toolBar"));
    QVERIFY(!toolBar->isMovable());
    QCOMPARE(window.toolBarArea(toolBar), Qt::TopToolBarArea);
    QCOMPARE(toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // The shortcuts belong to the menu; tool-bar buttons are actions of their own.
    for (const QAction *button : toolBar->actions()) {
        QVERIFY(button->shortcut().isEmpty());
        QVERIFY(!menus.at(0)->menu()->actions().contains(const_cast<QAction *>(button)));
    }
}

void TestMainWindow::centredOnPrimaryScreen()
{
    MainWindow window(nullptr);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QVERIFY(screen.width() > 750);
    QCOMPARE(window.pos(), QPoint((screen.width() - 1) / 2 - (750 - 1) / 2,
                                  (screen.height() - 1) / 2 - (352 - 1) / 2));
}

void TestMainWindow::aboutBox()
{
    AboutDialog about(nullptr);
    QCOMPARE(about.objectName(), QStringLiteral("AboutDialog"));
    // A title bar with a close button only (Qt adds the system-menu hint itself).
    const Qt::WindowFlags flags = about.windowFlags();
    QCOMPARE(about.windowType(), Qt::Tool);
    QCOMPARE(flags & ~Qt::WindowSystemMenuHint,
             Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QCOMPARE(about.windowModality(), Qt::ApplicationModal);
    QCOMPARE(about.windowTitle(), QStringLiteral("About Quarvelo Track Packager"));
    QCOMPARE(about.size(), QSize(400, 224));

    QCOMPARE(about.findChild<QLabel *>("label")->text(), QStringLiteral("Quarvelo Track Packager"));
    QCOMPARE(about.findChild<QLabel *>("label")->styleSheet(), QStringLiteral("font-weight: bold;"));
    // The version set once in CMakeLists.txt, not the form's placeholder.
    QCOMPARE(about.findChild<QLabel *>("label_2")->text(), QStringLiteral("Version " QV_VERSION));
    QCOMPARE(about.findChild<QLabel *>("label_3")->text(),
             QStringLiteral("Copyright © 2026 The Quarvelo Track Packager developers"));
    for (const char *name : {"label", "label_2", "label_3"})
        QCOMPARE(about.findChild<QLabel *>(name)->alignment(), Qt::AlignCenter);

    auto *view = about.findChild<QGraphicsView *>("graphicsView");
    QVERIFY(view);
    QCOMPARE(view->minimumSize(), QSize(128, 128));
    QCOMPARE(view->maximumSize(), QSize(128, 128));
    QVERIFY(view->styleSheet().split(QLatin1Char('\n')).contains("background-image: url(:/images/icon.png);"));
    // No buttons: the box is closed from its title bar.
    QVERIFY(about.findChildren<QAbstractButton *>().isEmpty());
}

void TestMainWindow::aboutOpensNewBoxEachTime()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Could not create pixmap|stylesheet")));
    MainWindow window(nullptr);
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

void TestMainWindow::endingProcess_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Exit command") << "exit";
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
    // What was written to the settings store before reached the disk.
    Settings reloaded;
    QCOMPARE(reloaded.Author, QStringLiteral("Written before the end"));
}

void TestMainWindow::programStarts_data()
{
    QTest::addColumn<QString>("settingsFile"); // "none", "saved" or "unreadable"
    QTest::addColumn<QStringList>("windows");
    QTest::newRow("first run") << "none" << QStringList{"MainWindow", "OptionsPanel"};
    QTest::newRow("configured") << "saved" << QStringList{"MainWindow"};
    // Defaults, so the preferences open too, and the problem is told once.
    QTest::newRow("unreadable settings file") << "unreadable"
                                              << QStringList{"MainWindow", "OptionsPanel", "QMessageBox"};
}

void TestMainWindow::programStarts()
{
    QFETCH(QString, settingsFile);
    QFETCH(QStringList, windows);
    if (settingsFile == "saved") {
        settings().QuarveloDir = m_env->root();
        QVERIFY(settings().SaveSettings());
    } else if (settingsFile == "unreadable") {
        QFile file(m_env->resources() + "/Settings.xml");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[QuarveloTrackPackager]\nAuthor=Someone\n[Package0\nFilename=a.qvpack\n");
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
}

// A copy of this test run with ChildVariable set: shows a main window, changes
// the settings store, and at once ends through the window.
static int runChild(const QByteArray &how)
{
    Common::ApplicationSettings = new Settings();
    Settings &settings = *Common::ApplicationSettings;
    settings.FirstRun = false;
    settings.RootDirMissing = false;
    window = new MainWindow(nullptr);
    window->show();

    QTimer::singleShot(0, window, [how] {
        // Qt writes a changed settings store once control is back in the event loop.
        if (QSettings *store = Common::ApplicationSettings->SettingsFile.get())
            store->setValue("QuarveloTrackPackager/Author", "Written before the end");
        std::puts("ending");
        std::fflush(stdout);
        if (how == "exit")
            window->findChild<QAction *>("actionExit")->trigger();
        else
            window->close();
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
