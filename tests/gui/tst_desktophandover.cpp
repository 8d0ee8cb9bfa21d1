/*
 * Checks how package paths reach the installer from outside the running window: command-line
 * arguments become absolute package paths, file-open events arrive from the desktop, and a second
 * start hands its paths over a local socket to the running program. Each test sets up the
 * installing fixture and makes a RecordingPrompts the prompt instance, so every message lands in
 * `told`. It then shows a MainWindow on the fixture's settings, and cleanup undoes this in reverse
 * order. Opening a package runs as long work, so most tests wait until LongWork reports nothing
 * running before they count visible installers.
 */
#include "common.h"
#include "desktophandover.h"
#include "installerpackages.h"
#include "loadpackage.h"
#include "longwork.h"
#include "mainwindow.h"
#include "optionspanel.h"
#include "prompts.h"
#include "recordingprompts.h"
#include "registryview.h"
#include "testenv.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QListWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>
#include <memory>

// Answers every question with No and never picks a file.

class TestDesktopHandover : public QObject, private InstallingFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void packagePathsFromArguments_data();
    void packagePathsFromArguments();
    void commandLinePathReachesTheInstaller();
    void samePackageRaisesItsInstallerAnotherOpensOffset();
    void missingHandedPathIsNamed();
    void unusableSettingsShowPreferencesInstead();
    void secondStartHandsItsPathsOver();
    void noRunningProgramTakesNothing();
    void socketLeftByACrashIsTakenOver();
    void serverNameIsPrivateAndPerSettings();

private:
    // A closed installer stays a child of the window, so only the visible ones count; tests
    // compare this list, not every LoadPackage child.
    QList<LoadPackage *> shownInstallers() const;
    QString package(const QString &name) const;

    RecordingPrompts prompts;
};

void TestDesktopHandover::init()
{
    QVERIFY(setUpInstalling());
    prompts.told.clear();
    // The recorder is in place before the window is built, so anything the window tells at start
    // is recorded too.
    Prompts::setInstance(&prompts);
    window = new MainWindow(*settings, nullptr);
    window->show();
}

void TestDesktopHandover::cleanup()
{
    // The window goes first, and the installers parented to it go with it, while the prompts and
    // the fixture's settings they use still exist.
    delete window;
    window = nullptr;
    Prompts::setInstance(nullptr);
    tearDownInstalling();
}

QList<LoadPackage *> TestDesktopHandover::shownInstallers() const
{
    QList<LoadPackage *> shown;
    for (LoadPackage *dialog : window->findChildren<LoadPackage *>())
        if (dialog->isVisible())
            shown << dialog;
    return shown;
}

QString TestDesktopHandover::package(const QString &name) const
{
    // Every package from this helper carries the same two entries, so its installer lists two
    // rows.
    TestPackage recipe;
    recipe.trackFile = QStringLiteral("Loop.qvtrack");
    recipe.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"}, {QStringLiteral("objects/oak.3ds"), "oak"}};
    return InstallingFixture::package(name, recipe);
}

void TestDesktopHandover::packagePathsFromArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    const QString here = QDir::currentPath();
    // The first argument is the program itself and is never taken as a path.
    QTest::newRow("none") << QStringList{QStringLiteral("prog")} << QStringList();
    QTest::newRow("absolute") << QStringList{QStringLiteral("prog"), QStringLiteral("/data/Loop.qvpack")}
                              << QStringList{QStringLiteral("/data/Loop.qvpack")};
    // "-style" is dropped as an option, and the relative "Loop.qvpack" is made absolute against
    // the current folder.
    QTest::newRow("relative, options left out")
        << QStringList{QStringLiteral("prog"), QStringLiteral("-style"), QStringLiteral("Loop.qvpack")}
        << QStringList{here + QStringLiteral("/Loop.qvpack")};
    QTest::newRow("several") << QStringList{QStringLiteral("prog"), QStringLiteral("/a.qvpack"), QStringLiteral("/b.qvpack")}
                             << QStringList{QStringLiteral("/a.qvpack"), QStringLiteral("/b.qvpack")};
}

void TestDesktopHandover::packagePathsFromArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QCOMPARE(DesktopHandover::packagePaths(arguments), expected);
}

void TestDesktopHandover::commandLinePathReachesTheInstaller()
{
    // The name is built from UTF-8 bytes and lies outside ASCII; it must reach the installer
    // unchanged through packagePaths and openPaths.
    const QString path = package(QString::fromUtf8("Gr\xc3\xbcn Loop.qvpack"));
    DesktopHandover::openPaths(DesktopHandover::packagePaths({QStringLiteral("prog"), path}));
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    const QList<LoadPackage *> shown = shownInstallers();
    QCOMPARE(shown.size(), 1);
    // Two rows: the two entries that package() puts in every package.
    QCOMPARE(shown.at(0)->findChild<QListWidget *>("listPackageFiles")->count(), 2);
}

void TestDesktopHandover::samePackageRaisesItsInstallerAnotherOpensOffset()
{
    const QString path = package(QStringLiteral("Loop.qvpack"));
    // receiveFileOpen is the route a file manager's open request takes.
    receiveFileOpen(path.toUtf8().constData());
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    QCOMPARE(shownInstallers().size(), 1);
    LoadPackage *first = shownInstallers().first();

    // The same file again, also by another path to it: the open installer.
    receiveFileOpen(path.toUtf8().constData());
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    // "/./" spells the same file another way; it must still lead to the installer already open,
    // not to a second one.
    receiveFileOpen((downloads->path() + QStringLiteral("/./Loop.qvpack")).toUtf8().constData());
    QCOMPARE(shownInstallers(), QList<LoadPackage *>{first});
    // Handed over by a second start, it brings up that installer, never the
    // main window the installer blocks.
    window->activateWindow();
    // The main window was made active first, so the installer can only become active if
    // raiseAndOpen moves activation to it; QTRY waits for the window system to follow.
    raiseAndOpen({path});
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget *>(first));

    // Another package: its own installer, below and to the right of the first.
    receiveFileOpen(package(QStringLiteral("Other.qvpack")).toUtf8().constData());
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    QCOMPARE(shownInstallers().size(), 2);
    // The order findChildren returns is not relied on: whichever installer is not the first is the
    // new one.
    LoadPackage *second = shownInstallers().at(0) == first ? shownInstallers().at(1) : shownInstallers().at(0);
    // Both coordinates must be larger, so the new installer never lies exactly over the first; the
    // message prints both positions when this fails.
    QVERIFY2(second->pos().x() > first->pos().x() && second->pos().y() > first->pos().y(),
             qPrintable(QStringLiteral("(%1, %2) after (%3, %4)")
                            .arg(second->pos().x()).arg(second->pos().y())
                            .arg(first->pos().x()).arg(first->pos().y())));

    // Once the first is closed, the same file opens a new installer again.
    first->close();
    // The closed installer is hidden and no longer counts as open for that file, so the same path
    // opens a fresh one, and the count is again two: Other and the new Loop.
    receiveFileOpen(path.toUtf8().constData());
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    QCOMPARE(shownInstallers().size(), 2);
    QVERIFY(!shownInstallers().contains(first));
    // None of these opens produced a message.
    QVERIFY(prompts.told.isEmpty());
}

void TestDesktopHandover::missingHandedPathIsNamed()
{
    // This path is never created.
    const QString missing = downloads->path() + QStringLiteral("/Missing.qvpack");
    DesktopHandover::openPaths(DesktopHandover::packagePaths({QStringLiteral("prog"), missing}));
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    QVERIFY(shownInstallers().isEmpty());
    QCOMPARE(prompts.told.size(), 1);
    // The message names the path in the platform's own separators.
    QVERIFY2(prompts.told.first().contains(QDir::toNativeSeparators(missing)), qPrintable(prompts.told.first()));
}

// A package given at first start (on the command line, from a file manager)
// waits for the preferences, which open instead; it opens once they are
// stored, and not when they are cancelled. Two packages make one panel.
void TestDesktopHandover::unusableSettingsShowPreferencesInstead()
{
    // The window is rebuilt after firstRun is set, so the new window starts as it would on a first
    // run.
    delete window;
    settings->firstRun = true;
    window = new MainWindow(*settings, nullptr);
    window->show();
    const QString first = package(QStringLiteral("Loop.qvpack"));
    DesktopHandover::openPaths(DesktopHandover::packagePaths({QStringLiteral("prog"), first}));
    // One package comes by openPaths and the other by a file-open event; both wait, and one
    // options panel serves them both.
    receiveFileOpen(package(QStringLiteral("Other.qvpack")).toUtf8().constData());
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    QVERIFY(shownInstallers().isEmpty());
    const QList<OptionsPanel *> panels = window->findChildren<OptionsPanel *>();
    QCOMPARE(panels.size(), 1);
    OptionsPanel *panel = panels.first();
    QVERIFY(panel->isVisible());

    // Storing a root through the panel's OK is what clears firstRun and lets both waiting packages
    // open.
    panel->findChild<QLineEdit *>("txtQVRootDirectory")->setText(env->root());
    panel->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    QVERIFY(!settings->firstRun);
    QTRY_COMPARE(shownInstallers().size(), 2);
    QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
    QStringList opened;
    for (const LoadPackage *installer : shownInstallers())
        opened << QFileInfo(installer->packageFile()).fileName();
    // Sorted because the order of the shown installers is not fixed.
    opened.sort();
    QCOMPARE(opened, (QStringList{QStringLiteral("Loop.qvpack"), QStringLiteral("Other.qvpack")}));
    QVERIFY(prompts.told.isEmpty());
}

void TestDesktopHandover::secondStartHandsItsPathsOver()
{
    // A fresh random name keeps this test clear of any other run's server or leftover socket.
    const QString name = QStringLiteral("qv-test-") + QUuid::createUuid().toString(QUuid::Id128);
    HandoverServer server;
    QVERIFY2(server.listen(name), qPrintable(server.errorString()));
    QSignalSpy received(&server, &HandoverServer::pathsReceived);
    // Forwards what the server receives to raiseAndOpen, as the running program does.
    connect(&server, &HandoverServer::pathsReceived, this, [](const QStringList &paths) { raiseAndOpen(paths); });

    // The second name contains a line break, so the handover must carry paths holding one; both
    // arrive together as one list in one signal.
    const QStringList paths{package(QStringLiteral("Loop.qvpack")), package(QStringLiteral("line\nbreak.qvpack"))};
    QVERIFY(DesktopHandover::handToRunningInstance(paths, name));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toStringList(), paths);
    // Several at once queue as dropped files do: the second opens once the
    // first is closed, each saying which of how many it is.
    for (int n = 1; n <= 2; ++n) {
        // On the first pass the title ends "(1 of 2)", on the second "(2 of 2)".
        QTRY_COMPARE(shownInstallers().size(), 1);
        LoadPackage *shown = shownInstallers().first();
        QCOMPARE(shown->packageFile(), paths.at(n - 1));
        QVERIFY2(shown->windowTitle().endsWith(QStringLiteral("(%1 of 2)").arg(n)), qPrintable(shown->windowTitle()));
        QVERIFY(QTest::qWaitFor([] { return !LongWork::anyRunning(); }, 60000));
        // Closing the shown installer lets the next queued one appear.
        shown->close();
    }
    QTRY_COMPARE(shownInstallers().size(), 0);
}

void TestDesktopHandover::noRunningProgramTakesNothing()
{
    const QString name = QStringLiteral("qv-test-") + QUuid::createUuid().toString(QUuid::Id128);
    // Nothing listens on a fresh name, so the handover fails and the caller knows to start on its
    // own.
    QVERIFY(!DesktopHandover::handToRunningInstance({QStringLiteral("/a.qvpack")}, name));
    // The name is free for this start to listen on.
    HandoverServer server;
    QVERIFY(server.listen(name));
}

void TestDesktopHandover::socketLeftByACrashIsTakenOver()
{
    const QString name = QStringLiteral("qv-test-") + QUuid::createUuid().toString(QUuid::Id128);
    // An empty file where a local socket of that name lies on Unix, as a crashed program may leave
    // it.
    QFile leftover(QDir::tempPath() + QLatin1Char('/') + name);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    // The leftover file answers nothing, so handing over must fail rather than hang or succeed.
    QVERIFY(!DesktopHandover::handToRunningInstance({}, name));
    HandoverServer server;
    // listen must replace the leftover file instead of failing on it.
    QVERIFY2(server.listen(name), qPrintable(server.errorString()));
    QSignalSpy received(&server, &HandoverServer::pathsReceived);
    // An empty list still connects and counts as a receipt; the later check expects two.
    QVERIFY(DesktopHandover::handToRunningInstance({}, name));

    // A running program's name is not taken over.
    HandoverServer late;
    // While `server` listens, a second server must not take its name; the next paths still reach
    // `server`.
    QVERIFY(!late.listen(name));
    QVERIFY(DesktopHandover::handToRunningInstance({QStringLiteral("/a.qvpack")}, name));
    QTRY_COMPARE(received.count(), 2);
    QCOMPARE(received.at(1).at(0).toStringList(), QStringList{QStringLiteral("/a.qvpack")});
}

void TestDesktopHandover::serverNameIsPrivateAndPerSettings()
{
    const QString name = DesktopHandover::serverName();
    // The name is a path below the user's runtime folder, not a bare name in a shared place.
    QVERIFY(name.startsWith(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/')));
    QCOMPARE(DesktopHandover::serverName(), name);
    // Creating another TestEnv changes which settings are in use, and the server name follows
    // them.
    TestEnv otherSettings;
    QVERIFY(DesktopHandover::serverName() != name);
}

QTEST_MAIN(TestDesktopHandover)
#include "tst_desktophandover.moc"
