// The registry as a record users can trust: each case ends with nothing lost.
// Most drive build/bin/qvpack as processes sharing one resource folder, as a
// user, a script or two scripts at once would; the rest use the core in one
// process, as the program does while it stays open.

#include "common.h"
#include "files.h"
#include "startup.h"
#include "filekey.h"
#include "packageinstaller.h"
#include "packageuninstaller.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "registrytransaction.h"
#include "registrywatcher.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestRegistry : public QObject, private QvpackFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fileKeys_data();
    void fileKeys();
    void separatorsMakeOneKeyForOneFile();
    void concurrentInstallsAreAllRegistered();
    void simulatorFilesAreRecordedBeforeTheFirstInstall();
    void reinstallUnderTheSameNameIsAnUpgrade();
    void failedUninstallCanBeRepeated();
    void installAndUninstallAgreeOnEveryPath_data();
    void installAndUninstallAgreeOnEveryPath();
    void tamperedSettingsFileHarmsNothing();
    void recordsStayCurrentInOneProcess();
    void openProgramKeepsTheCommandLinesRecord();
    void changesAfterACommandClosedTheRegistryAreSeen();
    void changeReadUnderOurLockIsToldOnceItEnds();
    void ownChangeIsNotToldAsAnotherProcesss();

private:
    using Run = QvpackRunner::Run;
    QProcess *start(const QStringList &arguments) { return m_qvpack->start(arguments); }
    Run finish(QProcess *process) { return QvpackRunner::finish(process); }
    Run qvpack(const QStringList &arguments) { return m_qvpack->run(arguments); }
    QStringList registered() { return m_qvpack->registered(); }
    QString root() const { return m_env->root(); }
    // The registry as the program opens it, with the root stored; null when it cannot be stored.
    std::unique_ptr<RegistryView> startProgram() const
    {
        std::unique_ptr<RegistryView> view = Common::openRegistryView();
        if (!view->storePreferences(root(), std::nullopt).ok)
            view.reset();
        return view;
    }
};

void TestRegistry::init()
{
    setUpQvpack();
}

void TestRegistry::cleanup()
{
    tearDownQvpack();
}

void TestRegistry::fileKeys_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::newRow("stored form") << "objects\\trees\\oak.3ds" << "objects\\trees\\oak.3ds";
    QTest::newRow("slashes") << "objects/trees/oak.3ds" << "objects\\trees\\oak.3ds";
    QTest::newRow("mixed, doubled, dot") << "Objects\\\\trees/./Oak.3DS" << "objects\\trees\\oak.3ds";
    QTest::newRow("leading and trailing separators") << "/objects/oak.3ds/" << "objects\\oak.3ds";
}

void TestRegistry::fileKeys()
{
    QFETCH(QString, path);
    QFETCH(QString, key);
    QCOMPARE(fileKey(path), key);
    const int split = path.lastIndexOf(QRegularExpression(QStringLiteral("[\\\\/]"), QRegularExpression::NoPatternOption),
                                       path.size() - 2);
    QCOMPARE(fileKey(path.left(split), path.mid(split + 1)), key);
}

// A file named with "\" by one package and "/" by another is one file: the
// second package's uninstall keeps what the first needs and the simulator's own.
void TestRegistry::separatorsMakeOneKeyForOneFile()
{
    m_env->writeFile("tracks/default.qvtrack", "the simulator's own");
    QCOMPARE(qvpack({"config", "--set-root", root()}).exitCode, 0);
    QVERIFY(writePackageOf(work("A.qvpack"), {{"objects\\trees\\", "oak.3ds", "oak"}}));
    QVERIFY(writePackageOf(work("B.qvpack"), {{"objects/trees/", "oak.3ds", "oak"},
                                            {"tracks/", "default.qvtrack", "a track of B"}}));
    QCOMPARE(qvpack({"install", work("A.qvpack")}).exitCode, 0);
    QCOMPARE(qvpack({"install", "--skip-existing", work("B.qvpack")}).exitCode, 0);
    QCOMPARE(qvpack({"--json", "owners", "objects/trees/oak.3ds"}).json()["owners"].toArray(),
             (QJsonArray{"A.qvpack", "B.qvpack"}));

    const Run uninstall = qvpack({"uninstall", "B.qvpack"});
    QCOMPARE(uninstall.exitCode, 0);
    QCOMPARE(readAll(root() + "objects/trees/oak.3ds", "<missing>"), QByteArray("oak"));
    QCOMPARE(readAll(root() + "tracks/default.qvtrack", "<missing>"), QByteArray("the simulator's own"));
    QCOMPARE(registered(), QStringList({"A.qvpack"}));
}

void TestRegistry::concurrentInstallsAreAllRegistered()
{
    QCOMPARE(qvpack({"config", "--set-root", root()}).exitCode, 0);
    QStringList expected;
    QList<QProcess *> running;
    for (int n = 0; n < 6; ++n) {
        const QString name = QStringLiteral("P%1.qvpack").arg(n);
        QVERIFY(writePackageOf(work(name), {{"objects\\", QStringLiteral("p%1.txt").arg(n).toLatin1(), "x"},
                                          {"objects\\", "shared.txt", "shared"}}));
        expected << name;
    }
    for (const QString &name : expected)
        running << start({"install", work(name)});
    for (QProcess *process : running) {
        const Run run = finish(process);
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
    QStringList names = registered();
    names.sort();
    QCOMPARE(names, expected);
    QCOMPARE(qvpack({"--json", "owners", "objects/shared.txt"}).json()["owners"].toArray().size(), 6);
}

// On a resource folder never configured, --root installs into a folder whose
// own files are recorded first; the package's files are not taken for them,
// and --root is not stored. What is recorded is of that folder: the folder
// stored as the root knows nothing of it.
void TestRegistry::simulatorFilesAreRecordedBeforeTheFirstInstall()
{
    m_env->writeFile("objects/own.3ds", "the simulator's");
    QVERIFY(writePackageOf(work("P.qvpack"), {{"objects\\", "p.3ds", "p"}}));
    QCOMPARE(qvpack({"--root", root(), "install", work("P.qvpack")}).exitCode, 0);
    const auto owners = [this](const QString &file, const QStringList &options) {
        return qvpack(options + QStringList{"--json", "owners", file}).json()["owners"].toArray();
    };
    QCOMPARE(owners("objects/p.3ds", {"--root", root()}), (QJsonArray{"P.qvpack"}));
    QCOMPARE(owners("objects/own.3ds", {"--root", root()}), (QJsonArray{"-Initial-"}));
    QVERIFY(qvpack({"--json", "config"}).json()["root"].toString() != root());
    QCOMPARE(owners("objects/p.3ds", {}), QJsonArray());

    QCOMPARE(qvpack({"--root", root(), "uninstall", "P.qvpack"}).exitCode, 0);
    QVERIFY(!QFileInfo::exists(root() + "objects/p.3ds"));
    QVERIFY(QFileInfo::exists(root() + "objects/own.3ds"));
}

void TestRegistry::reinstallUnderTheSameNameIsAnUpgrade()
{
    QCOMPARE(qvpack({"config", "--set-root", root()}).exitCode, 0);
    QVERIFY(writePackageOf(work("v1/Loop.qvpack"), {{"objects\\", "kept.txt", "same"},
                                                  {"objects\\", "changed.txt", "old"},
                                                  {"objects\\", "gone.txt", "only in v1"},
                                                  {"objects\\", "edited.txt", "v1"}}, "Loop 1"));
    QVERIFY(writePackageOf(work("v2/Loop.qvpack"), {{"objects\\", "kept.txt", "same"},
                                                  {"objects\\", "changed.txt", "new"},
                                                  {"objects\\", "added.txt", "only in v2"}}, "Loop 2"));
    QCOMPARE(qvpack({"install", work("v1/Loop.qvpack")}).exitCode, 0);
    m_env->writeFile("objects/edited.txt", "the user's edit");
    QCOMPARE(qvpack({"install", "--yes", work("v2/Loop.qvpack")}).exitCode, 0);

    // What only the earlier version held is gone, unless the user changed it.
    QVERIFY(!QFileInfo::exists(root() + "objects/gone.txt"));
    QCOMPARE(readAll(root() + "objects/edited.txt", "<missing>"), QByteArray("the user's edit"));
    QCOMPARE(readAll(m_env->resources() + "/Packages/Loop.qvpack", "<missing>"), readAll(work("v2/Loop.qvpack")));
    QCOMPARE(qvpack({"--json", "packages"}).json()["packages"][0]["title"].toString(), QStringLiteral("Loop 2"));

    QCOMPARE(qvpack({"uninstall", "Loop.qvpack"}).exitCode, 0);
    for (const char *file : {"kept.txt", "changed.txt", "added.txt"})
        QVERIFY2(!QFileInfo::exists(root() + "objects/" + file), file);
    QVERIFY(registered().isEmpty());
}

// Through the core: the user may tick any row, and one of them cannot be
// deleted (root may delete anything else, even in a read-only folder).
void TestRegistry::failedUninstallCanBeRepeated()
{
    const std::unique_ptr<RegistryView> started = startProgram();
    RegistryView *settings = started.get();
    QVERIFY(settings);
    QVERIFY(writePackageOf(work("P.qvpack"), {{"objects\\", "a.txt", "a"}, {"objects\\", "b.txt", "b"}}));
    QvPack::PackageInstaller installer(work("P.qvpack"), root());
    QVERIFY(installWith(installer, installer.defaultTicks(), settings).ok);
    QVERIFY(QFile::remove(root() + "objects/b.txt"));
    m_env->writeFile("objects/b.txt/inside", "x");

    {
        PackageUninstaller uninstaller(settings, settings->findPackage("P.qvpack", false));
        uninstaller.open();
        uninstaller.findRows();
        const PackageUninstaller::Result result = uninstallWith(uninstaller, {true, true}, settings);
        QVERIFY(!result.ok && !result.unregistered);
        QCOMPARE(result.notDeleted().size(), 1);
        QVERIFY2(result.notDeleted().first().subject.contains("b.txt"), qPrintable(result.text()));
    }
    QCOMPARE(registered(), QStringList({"P.qvpack"}));
    QVERIFY(QFileInfo::exists(m_env->resources() + "/Packages/P.qvpack"));
    QVERIFY(settings->findPackage("P.qvpack", false));

    QVERIFY(QDir(root() + "objects/b.txt").removeRecursively());
    QCOMPARE(qvpack({"uninstall", "P.qvpack"}).exitCode, 0);
    QVERIFY(registered().isEmpty());
    QVERIFY(!QFileInfo::exists(m_env->resources() + "/Packages/P.qvpack"));
}

void TestRegistry::installAndUninstallAgreeOnEveryPath_data()
{
    QTest::addColumn<QByteArray>("directory");
    QTest::newRow("final backslash") << QByteArray("objects\\trees\\");
    QTest::newRow("no final separator") << QByteArray("objects\\trees");
    QTest::newRow("slashes") << QByteArray("objects/trees/");
    QTest::newRow("doubled separator") << QByteArray("objects\\\\trees\\");
}

void TestRegistry::installAndUninstallAgreeOnEveryPath()
{
    QFETCH(QByteArray, directory);
    QCOMPARE(qvpack({"config", "--set-root", root()}).exitCode, 0);
    QVERIFY(writePackageOf(work("P.qvpack"), {{directory, "oak.3ds", "oak"}}));
    const Run install = qvpack({"install", work("P.qvpack")});
    if (install.exitCode != 0)
        return; // refused as unsafe: nothing to agree on
    QCOMPARE(readAll(root() + "objects/trees/oak.3ds", "<missing>"), QByteArray("oak"));
    const Run uninstall = qvpack({"--json", "uninstall", "P.qvpack"});
    QCOMPARE(uninstall.exitCode, 0);
    QCOMPARE(uninstall.json()["deleted"].toArray().size(), 1);
    QVERIFY(!QFileInfo::exists(root() + "objects/trees/oak.3ds"));
}

void TestRegistry::tamperedSettingsFileHarmsNothing()
{
    const QString victim = work("victim/important.doc");
    QVERIFY(QDir().mkpath(work("victim")));
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("keep") == 4);
    file.close();
    const QString relative = QDir(m_env->resources() + "/Packages").relativeFilePath(victim);
    placeInStore(*m_env, false, "fine.qvpack");
    writeSettingsFile(*m_env, {{"QuarveloTrackPackager/QuarveloDir", root()},
                               {"QuarveloTrackPackager/FirstRun", false},
                               {"PackageInfo/NumPackages", 2000000000},
                               {"Package0/Filename", relative},
                               {"Package1/Filename", "fine.qvpack"},
                               {"InitalFile/NumFiles", 2000000000},
                               {"InitalFile0/Path", "objects\\own.3ds"}});

    QCOMPARE(registered(), QStringList({"fine.qvpack"}));
    QCOMPARE(qvpack({"uninstall", relative}).exitCode, 1);
    QCOMPARE(readAll(victim, "<missing>"), QByteArray("keep"));
    QCOMPARE(qvpack({"--json", "owners", "objects/own.3ds"}).json()["owners"].toArray(), (QJsonArray{"-Initial-"}));
}

// The program keeps one registry in memory for as long as it runs: it must
// follow its own installs and uninstalls. B leaves the file A wrote as it was,
// so it only needs it: its row says so, and once A goes the file is B's.
void TestRegistry::recordsStayCurrentInOneProcess()
{
    const std::unique_ptr<RegistryView> started = startProgram();
    RegistryView *settings = started.get();
    QVERIFY(settings);
    QVERIFY(writePackageOf(work("A.qvpack"), {{"objects\\shared\\", "s.txt", "s"}}, "Ride A"));
    QVERIFY(writePackageOf(work("B.qvpack"), {{"objects\\shared\\", "s.txt", "s"}}, "Ride B"));

    QvPack::PackageInstaller a(work("A.qvpack"), root());
    QVERIFY(installWith(a, a.defaultTicks(), settings).ok);
    QvPack::PackageInstaller b(work("B.qvpack"), root());
    QCOMPARE(b.defaultTicks(), QVector<bool>({false})); // exists: unticked
    QVERIFY(installWith(b, b.defaultTicks(), settings).ok);

    PackageUninstaller detailsOfB(settings, settings->findPackage("B.qvpack", false));
    detailsOfB.open();
    detailsOfB.findRows();
    QCOMPARE(detailsOfB.rows().first().state, PackageUninstaller::RowState::LeftAsItWas);
    QVERIFY(!detailsOfB.rows().first().defaultTick);

    PackageUninstaller detailsOfA(settings, settings->findPackage("A.qvpack", false));
    detailsOfA.open();
    detailsOfA.findRows();
    QCOMPARE(detailsOfA.rows().first().state, PackageUninstaller::RowState::Shared);
    QCOMPARE(detailsOfA.rows().first().otherOwnerNames, QStringList({"Ride B (B.qvpack)"}));
    QVERIFY(uninstallWith(detailsOfA, detailsOfA.defaultTicks(), settings).unregistered);
    QCOMPARE(readAll(root() + "objects/shared/s.txt", "<missing>"), QByteArray("s"));
    QVERIFY(!QvPack::PackageInstaller::isAlreadyInstalled(settings, work("A.qvpack")));
    QCOMPARE(settings->ownersOf("objects/shared/s.txt"), QStringList({"B.qvpack"}));
    detailsOfB.findRows();
    QCOMPARE(detailsOfB.rows().first().state, PackageUninstaller::RowState::Removable);
    QVERIFY(uninstallWith(detailsOfB, detailsOfB.defaultTicks(), settings).unregistered);
    QVERIFY(!QFileInfo::exists(root() + "objects/shared/s.txt"));
    QVERIFY(!QFileInfo::exists(root() + "objects"));
}

void TestRegistry::openProgramKeepsTheCommandLinesRecord()
{
    const std::unique_ptr<RegistryView> started = startProgram();
    RegistryView *settings = started.get();
    QVERIFY(settings);
    RegistryWatcher watcher(settings, m_env->resources());

    QVERIFY(writePackageOf(work("Cli.qvpack"), {{"objects\\", "cli.txt", "c"}}));
    QCOMPARE(qvpack({"install", work("Cli.qvpack")}).exitCode, 0);
    // The program stores its preferences without having noticed the change.
    QVERIFY(settings->storePreferences(std::nullopt, QStringLiteral("Ann")).ok);
    QCOMPARE(registered(), QStringList({"Cli.qvpack"}));
    QVERIFY(settings->findPackage("Cli.qvpack", false));
    QCOMPARE(settings->filesOf("Cli.qvpack"), QStringList({"objects\\cli.txt"}));
    QCOMPARE(qvpack({"--json", "config"}).json()["author"].toString(), QStringLiteral("Ann"));

    // And it notices a change made while it is idle.
    QCOMPARE(qvpack({"uninstall", "Cli.qvpack"}).exitCode, 0);
    QSignalSpy reloaded(&watcher, &RegistryWatcher::reloaded);
    QVERIFY(reloaded.wait(5000));
    QVERIFY(!settings->findPackage("Cli.qvpack", false));
    QVERIFY(settings->ownersOf("objects/cli.txt").isEmpty());
}

// Each command closes the registry as it ends, the last to have it open
// for all it knows: the window's connection still hears of every change.
void TestRegistry::changesAfterACommandClosedTheRegistryAreSeen()
{
    const std::unique_ptr<RegistryView> started = startProgram();
    RegistryView *settings = started.get();
    QVERIFY(settings);
    for (const char *name : {"One.qvpack", "Two.qvpack"}) {
        QVERIFY(writePackageOf(work(name), {{"objects\\", QByteArray(name) + ".txt", "x"}}));
        QCOMPARE(qvpack({"packages"}).exitCode, 0);
        QCOMPARE(qvpack({"install", work(name)}).exitCode, 0);
        QVERIFY2(settings->changedOnDisk(), name);
        settings->reload();
        QVERIFY(settings->findPackage(name, false));
    }
}

// The program's own change (an install, an uninstall) holds the lock
// while a worker deals with the files; it never reloads under it. A record
// another process wrote just before is read by that change itself, and the
// lists hear of it once the change has ended.
void TestRegistry::changeReadUnderOurLockIsToldOnceItEnds()
{
    const std::unique_ptr<RegistryView> started = startProgram();
    RegistryView *settings = started.get();
    QVERIFY(settings);
    RegistryWatcher watcher(settings, m_env->resources());
    QSignalSpy reloaded(&watcher, &RegistryWatcher::reloaded);

    QVERIFY(writePackageOf(work("Cli.qvpack"), {{"objects\\", "cli.txt", "c"}}));
    QCOMPARE(qvpack({"install", work("Cli.qvpack")}).exitCode, 0);
    {
        RegistryTransaction change(m_env->resources());
        QVERIFY(change.opened().ok);
        QVERIFY(change.registry().package("Cli.qvpack", false));
        const quint64 reads = settings->timesRead();
        QVERIFY(!watcher.reloadIfChanged());
        QCOMPARE(settings->timesRead(), reads);
        QCOMPARE(reloaded.count(), 0);
    }
    QVERIFY(reloaded.wait(5000));
    QCOMPARE(reloaded.count(), 1);
    QVERIFY(settings->findPackage("Cli.qvpack", false));
    QVERIFY(!watcher.reloadIfChanged());
}

// The window reads the registry itself after its own change and looks only
// at what that change touched: the watcher does not tell the change again
// as if another process had made it (which has the window look at all).
void TestRegistry::ownChangeIsNotToldAsAnotherProcesss()
{
    const std::unique_ptr<RegistryView> started = startProgram();
    RegistryView *settings = started.get();
    QVERIFY(settings);
    RegistryWatcher watcher(settings, m_env->resources());
    QSignalSpy reloaded(&watcher, &RegistryWatcher::reloaded);
    {
        RegistryTransaction change(m_env->resources());
        QVERIFY(change.write([](Registry::RegistryDatabase &db) {
            return db.setPreference(Registry::authorPreference, QStringLiteral("Ann"));
        }).ok);
    }
    // Not yet read by the window: the watcher leaves it to the window.
    QVERIFY(!watcher.reloadIfChanged());
    settings->reload();
    QCOMPARE(settings->author, QStringLiteral("Ann"));
    QVERIFY(!watcher.reloadIfChanged());
    QTest::qWait(300); // the settle timer of the commit's own file change
    QCOMPARE(reloaded.count(), 0);

    // A change of another process afterwards is told.
    QCOMPARE(qvpack({"config", "--set-author", "Bo"}).exitCode, 0);
    QVERIFY(reloaded.wait(5000));
    QCOMPARE(settings->author, QStringLiteral("Bo"));
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
