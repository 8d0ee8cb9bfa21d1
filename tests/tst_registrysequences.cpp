// Ordinary sequences of installs and uninstalls, run with qvpack as a user or
// a script runs them. Each ends with the simulator folder exactly as the
// records promise: after everything installed is uninstalled again, byte for
// byte as it started, and nothing of ours left in Backups/.

#include "common.h"
#include "files.h"
#include "packageuninstaller.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "startup.h"
#include "testenv.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QtTest>
#include <cerrno>
#include <cstring>

class TestRegistrySequences : public QObject, private QvpackFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ownFilesAreRecordedForTheFolderInstalledInto_data();
    void ownFilesAreRecordedForTheFolderInstalledInto();
    void aUsersFileWithTheSameBytesIsKept_data();
    void aUsersFileWithTheSameBytesIsKept();
    void twoPackagesWritingTheSameBytes();
    void layersUninstalledAtTheSameTime();
    void anUpgradeDroppingAReplacedFileRestoresIt();
    void twoNewVersionsOfOneFile();
    void uninstallWorksOnTheFolderInstalledInto();
    void aFileChangedAfterThePreviewIsKept();
    void preferencesSetAtTheSameTimeAreBothKept();
    void aMissingStoredCopyUnregistersNothing();
    void anUnreadableRegistryIsKeptAndRefused();
    void everyReaderOfAnUnreadableRegistrySaysSo_data();
    void everyReaderOfAnUnreadableRegistrySaysSo();
    void aLowerLayerUninstalledFirst();
    void aPackageThatOnlyListsAFileTakesItOver();
    void namesDifferingInCaseAreOneFile();
    void aMovedFolderIsFollowed();
    void relocateRefusesAFolderThatWasNotMovedThere_data();
    void relocateRefusesAFolderThatWasNotMovedThere();
    void aChangeOfTheImportedSettingsFileIsTold();
    // Several packages uninstalled as one change end where uninstalling them
    // one after another ends.
    void aBatchUninstallLeavesWhatOneAfterAnotherLeaves_data();
    void aBatchUninstallLeavesWhatOneAfterAnotherLeaves();
    void aBatchUninstallIsAllOrNothing();
    // One package of a batch hands a file to another of it, which then
    // deletes it or puts back what was there: said as done, nothing kept.
    void aBatchHandingAFileOnSaysWhatItDid_data();
    void aBatchHandingAFileOnSaysWhatItDid();
    void aBatchNamingWhatIsNotInstalledUninstallsNothing_data();
    void aBatchNamingWhatIsNotInstalledUninstallsNothing();
    // A kill before each file operation and registry write of a change,
    // then the next command: the folder and the registry are as before the
    // change or as after it, and nothing of ours is left behind.
    void aKillAtAnyStepLeavesBeforeOrAfter_data();
    void aKillAtAnyStepLeavesBeforeOrAfter();

private:
    using Run = QvpackRunner::Run;
    Run qvpack(const QStringList &arguments) { return m_qvpack->run(arguments); }
    QString root() const { return m_env->root(); }
    QMap<QString, QByteArray> folder() const { return snapshot(root()); }
    QStringList backups() const { return filesBelow(m_env->resources() + QStringLiteral("/Backups")); }
    void setRoot() { QCOMPARE(qvpack({ "config", "--set-root", root() }).exitCode, 0); }
    bool package(const QString &name, const QList<PackageWriter::File> &files)
    {
        return writePackageOf(work(name), files);
    }
    void install(const QString &name, const QStringList &options = {})
    {
        const Run run = qvpack(QStringList{ "install" } + options + QStringList{ work(name) });
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
    void uninstall(const QString &name, const QStringList &options = {})
    {
        const Run run = qvpack(QStringList{ "uninstall" } + options + QStringList{ name });
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
    QByteArray file(const QString &relative) const { return readAll(root() + relative, "<missing>"); }
    // The packages of the batch tests: three writing the same oak, one of
    // them with the same bytes as another, and folders of their own.
    void writeBatchPackages();
    // Runs "install NAME", "uninstall NAME..." or "write PATH TEXT" (the user changes a file).
    void step(const QString &line);
    // The folder, the backups, the store and every record of the batch tests' files.
    QMap<QString, QByteArray> batchState() const;
};

void TestRegistrySequences::init()
{
    setUpQvpack();
    m_env->writeFile("tracks/default.qvtrack", "the simulator's track");
    m_env->writeFile("objects/trees/oak.3ds", "the simulator's oak");
    m_env->writeFile("teratextures/grass.bmp", "the simulator's grass");
}

void TestRegistrySequences::cleanup()
{
    tearDownQvpack();
}

void TestRegistrySequences::ownFilesAreRecordedForTheFolderInstalledInto_data()
{
    QTest::addColumn<bool>("wrongFolderFirst"); // else the first install names the folder with --root
    QTest::newRow("a wrong folder set first") << true;
    QTest::newRow("the first install with --root") << false;
}

// The simulator's own files are recorded by the first install into a folder,
// whichever way the folder was chosen: never taken for the package's.
void TestRegistrySequences::ownFilesAreRecordedForTheFolderInstalledInto()
{
    QFETCH(bool, wrongFolderFirst);
    QTemporaryDir wrong;
    const QMap<QString, QByteArray> before = folder();
    QVERIFY(package("A.qvpack", { { "tracks\\", "default.qvtrack", "the simulator's track" },
                                  { "objects\\trees\\", "oak.3ds", "the simulator's oak" },
                                  { "objects\\", "new.3ds", "new" } }));
    if (wrongFolderFirst) {
        QCOMPARE(qvpack({ "config", "--set-root", wrong.path() }).exitCode, 0);
        setRoot();
        install("A.qvpack");
        uninstall("A.qvpack");
    } else {
        QCOMPARE(qvpack({ "config", "--set-root", wrong.path() }).exitCode, 0);
        install("A.qvpack", { "--root", root() });
        uninstall("A.qvpack", { "--root", root() });
    }
    QCOMPARE(folder(), before);
}

void TestRegistrySequences::aUsersFileWithTheSameBytesIsKept_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("replacing") << QStringList();
    QTest::newRow("--skip-existing") << QStringList{ "--skip-existing" };
}

void TestRegistrySequences::aUsersFileWithTheSameBytesIsKept()
{
    QFETCH(QStringList, options);
    m_env->writeFile("objects/mine.3ds", "mine");
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "mine.3ds", "mine" } }));
    install("A.qvpack", options);
    uninstall("A.qvpack");
    QCOMPARE(folder(), before);
}

void TestRegistrySequences::twoPackagesWritingTheSameBytes()
{
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    for (const QString &name : { "G1.qvpack", "G2.qvpack" }) {
        QVERIFY(package(name, { { "teratextures\\", "grass.bmp", "new grass" } }));
        install(name);
    }
    uninstall("G1.qvpack");
    QCOMPARE(file("teratextures/grass.bmp"), QByteArray("new grass"));
    uninstall("G2.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
}

void TestRegistrySequences::layersUninstalledAtTheSameTime()
{
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    for (const QString &name : { "A", "B", "C" }) {
        QVERIFY(package(name + ".qvpack", { { "objects\\trees\\", "oak.3ds", "oak of " + name.toLatin1() } }));
        install(name + ".qvpack");
    }
    QProcess *c = m_qvpack->start({ "uninstall", "C.qvpack" });
    QProcess *b = m_qvpack->start({ "uninstall", "B.qvpack" });
    QCOMPARE(QvpackRunner::finish(c).exitCode, 0);
    QCOMPARE(QvpackRunner::finish(b).exitCode, 0);
    QCOMPARE(file("objects/trees/oak.3ds"), QByteArray("oak of A"));
    uninstall("A.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
}

void TestRegistrySequences::anUpgradeDroppingAReplacedFileRestoresIt()
{
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    QVERIFY(package("v1/A.qvpack", { { "objects\\trees\\", "oak.3ds", "oak of A1" }, { "objects\\", "a.3ds", "a1" } }));
    QVERIFY(package("v2/A.qvpack", { { "objects\\", "a.3ds", "a2" } }));
    install("v1/A.qvpack");
    install("v2/A.qvpack", { "--yes" });
    QCOMPARE(file("objects/trees/oak.3ds"), QByteArray("the simulator's oak"));
    QCOMPARE(file("objects/a.3ds"), QByteArray("a2"));
    QCOMPARE(m_qvpack->registered(), QStringList{ "A.qvpack" });
    uninstall("A.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
}

void TestRegistrySequences::twoNewVersionsOfOneFile()
{
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    QVERIFY(package("F1.qvpack", { { "objects\\", "f.3ds", "f1" } }));
    QVERIFY(package("F2.qvpack", { { "objects\\", "f.3ds", "f2" } }));
    install("F1.qvpack");
    install("F2.qvpack");
    uninstall("F1.qvpack");
    QCOMPARE(file("objects/f.3ds"), QByteArray("f2"));
    uninstall("F2.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
}

void TestRegistrySequences::uninstallWorksOnTheFolderInstalledInto()
{
    QTemporaryDir other;
    const QString otherRoot = other.path() + QLatin1Char('/');
    setRoot();
    m_env->writeFile("objects/o.3ds", "the user's file in the stored folder");
    QVERIFY(package("A.qvpack", { { "objects\\", "o.3ds", "A's" } }));
    install("A.qvpack", { "--root", otherRoot });
    QCOMPARE(readAll(otherRoot + "objects/o.3ds"), QByteArray("A's"));

    const Run elsewhere = qvpack({ "uninstall", "--root", root(), "A.qvpack" });
    QCOMPARE(elsewhere.exitCode, 1);
    QVERIFY2(elsewhere.err.contains(QFile::encodeName(QDir::toNativeSeparators(otherRoot))), elsewhere.err.constData());

    uninstall("A.qvpack");
    QCOMPARE(file("objects/o.3ds"), QByteArray("the user's file in the stored folder"));
    QVERIFY(!QFileInfo::exists(otherRoot + "objects/o.3ds"));
}

// What the details dialog previews is not what the uninstall acts on: it
// decides again under the lock.
void TestRegistrySequences::aFileChangedAfterThePreviewIsKept()
{
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "a.3ds", "A's" } }));
    install("A.qvpack");
    const std::unique_ptr<RegistryView> view = Common::openRegistryView();
    RegistryView *settings = view.get();
    PackageUninstaller uninstaller(settings, settings->findPackage("A.qvpack", false));
    uninstaller.open();
    QVERIFY(uninstaller.findRows());
    QCOMPARE(uninstaller.rows().size(), 1);
    QCOMPARE(uninstaller.rows().first().state, PackageUninstaller::RowState::Removable);

    m_env->writeFile("objects/a.3ds", "edited while the dialog was open");
    const PackageUninstaller::Result result = uninstallWith(uninstaller, uninstaller.defaultTicks(), settings);
    QVERIFY(result.ok);
    QCOMPARE(file("objects/a.3ds"), QByteArray("edited while the dialog was open"));
    QCOMPARE(result.keptChanged.size(), 1);

    // Installed again meanwhile: a preview of the earlier install is refused.
    install("A.qvpack", { "--yes" });
    settings->reload();
    PackageUninstaller stale(settings, settings->findPackage("A.qvpack", false));
    stale.open();
    QVERIFY(stale.findRows());
    QVERIFY(package("v2/A.qvpack", { { "objects\\", "a.3ds", "A's second version" } }));
    install("v2/A.qvpack", { "--yes" });
    settings->reload();
    const PackageUninstaller::Result refused = uninstallWith(stale, stale.defaultTicks(), settings);
    QVERIFY(!refused.ok);
    QVERIFY(refused.registryUnchanged);
}

void TestRegistrySequences::preferencesSetAtTheSameTimeAreBothKept()
{
    for (int round = 0; round < 10; ++round) {
        const QString author = QStringLiteral("Author %1").arg(round);
        QProcess *setRoot = m_qvpack->start({ "config", "--set-root", root() });
        QProcess *setAuthor = m_qvpack->start({ "config", "--set-author", author });
        QCOMPARE(QvpackRunner::finish(setRoot).exitCode, 0);
        QCOMPARE(QvpackRunner::finish(setAuthor).exitCode, 0);
        const QJsonObject stored = qvpack({ "--json", "config" }).json();
        QCOMPARE(stored.value("author").toString(), author);
        QCOMPARE(stored.value("root").toString(), root());
        QCOMPARE(qvpack({ "config", "--set-root", work("elsewhere") }).exitCode, 0);
    }
}

void TestRegistrySequences::aMissingStoredCopyUnregistersNothing()
{
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "shared.3ds", "shared" } }));
    QVERIFY(package("B.qvpack", { { "objects\\", "shared.3ds", "shared" }, { "objects\\", "b.3ds", "b" } }));
    install("A.qvpack");
    install("B.qvpack");
    QVERIFY(QFile::remove(m_env->resources() + "/Packages/A.qvpack"));

    const Run packages = qvpack({ "packages" });
    QVERIFY2(packages.out.contains("A.qvpack") && packages.out.contains("stored copy missing"), packages.out.constData());
    uninstall("B.qvpack");
    QCOMPARE(file("objects/shared.3ds"), QByteArray("shared"));
    QCOMPARE(m_qvpack->registered(), QStringList{ "A.qvpack" });
    uninstall("A.qvpack");
    QCOMPARE(file("objects/shared.3ds"), QByteArray("<missing>"));
}

void TestRegistrySequences::anUnreadableRegistryIsKeptAndRefused()
{
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "a.3ds", "a" } }));
    install("A.qvpack");
    const QString registry = m_env->resources() + "/Registry.sqlite";
    QFile database(registry);
    const qint64 size = database.size();
    QVERIFY(size > 0);
    QVERIFY(writeAll(registry, QByteArray(int(size), '\0')));
    QFile::remove(registry + "-wal");
    QFile::remove(registry + "-shm");

    const Run packages = qvpack({ "packages" });
    QVERIFY2(packages.err.contains("could not be read"), packages.err.constData());
    const QStringList kept = QDir(m_env->resources()).entryList({ "Registry.sqlite.unreadable*" });
    QCOMPARE(kept.size(), 1);
    QCOMPARE(readAll(m_env->resources() + "/" + kept.first()), QByteArray(int(size), '\0'));

    const Run refused = qvpack({ "install", work("A.qvpack") });
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(!QFileInfo::exists(registry));

    const Run rebuilt = qvpack({ "registry", "--rebuild" });
    QVERIFY2(rebuilt.exitCode == 0, rebuilt.err.constData());
    QCOMPARE(m_qvpack->registered(), QStringList{ "A.qvpack" });
}

void TestRegistrySequences::everyReaderOfAnUnreadableRegistrySaysSo_data()
{
    QTest::addColumn<QByteArray>("registry"); // what Registry.sqlite is made to hold
    QTest::newRow("zeros") << QByteArray(8192, '\0');
    // Empty beside stored packages: not a first start, but a registry lost.
    QTest::newRow("empty file") << QByteArray();
}

// No command answers from a registry it could not read as if it were an
// empty one: each says why and ends with 1, and the file is kept aside.
void TestRegistrySequences::everyReaderOfAnUnreadableRegistrySaysSo()
{
    QFETCH(QByteArray, registry);
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "a.3ds", "a" } }));
    install("A.qvpack");
    const QString path = m_env->resources() + "/Registry.sqlite";
    QVERIFY(writeAll(path, registry));
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");

    for (const QStringList &command : { QStringList{ "packages" }, QStringList{ "--json", "packages" },
                                        QStringList{ "owners", "objects/a.3ds" }, QStringList{ "config" },
                                        QStringList{ "install", work("A.qvpack") } }) {
        const Run run = qvpack(command);
        QVERIFY2(run.exitCode == 1, qPrintable(command.join(' ')));
        QVERIFY2(run.err.contains("could not be read"), run.err.constData());
    }
    const QStringList kept = QDir(m_env->resources()).entryList({ "Registry.sqlite.unreadable*" });
    QCOMPARE(kept.size(), 1);
    QCOMPARE(readAll(m_env->resources() + "/" + kept.first()), registry);
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(readAll(root() + "objects/a.3ds"), QByteArray("a"));
}

void TestRegistrySequences::aLowerLayerUninstalledFirst()
{
    QTemporaryDir empty;
    const QString emptyRoot = empty.path() + QLatin1Char('/');
    QCOMPARE(qvpack({ "config", "--set-root", emptyRoot }).exitCode, 0);
    QVERIFY(package("A.qvpack", { { "objects\\", "one.3ds", "A1" }, { "objects\\", "two.3ds", "A2" } }));
    QVERIFY(package("B.qvpack", { { "objects\\", "one.3ds", "B1" }, { "objects\\", "two.3ds", "B2" } }));
    install("A.qvpack");
    install("B.qvpack");
    uninstall("A.qvpack");
    QCOMPARE(readAll(emptyRoot + "objects/one.3ds"), QByteArray("B1"));
    uninstall("B.qvpack");
    QCOMPARE(snapshot(emptyRoot), (QMap<QString, QByteArray>()));
    QCOMPARE(backups(), QStringList());
}

void TestRegistrySequences::aPackageThatOnlyListsAFileTakesItOver()
{
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    PackageWriter lister;
    lister.trackFile = "loop.qvtrack";
    lister.addFile("tracks\\", "loop.qvtrack", "N's track");
    lister.addExcluded("objects\\", "w.3ds");
    QVERIFY(lister.write(work("N.qvpack")));
    QVERIFY(package("W.qvpack", { { "objects\\", "w.3ds", "W's" } }));
    install("N.qvpack");
    install("W.qvpack");

    const Run first = qvpack({ "uninstall", "W.qvpack" });
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(file("objects/w.3ds"), QByteArray("W's"));
    uninstall("N.qvpack");
    QCOMPARE(folder(), before);
}

void TestRegistrySequences::namesDifferingInCaseAreOneFile()
{
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\Trees\\", "OAK.3DS", "A's oak" } }));
    install("A.qvpack");
    QCOMPARE(file("objects/trees/oak.3ds"), QByteArray("A's oak"));
    QVERIFY(!QFileInfo::exists(root() + "objects/Trees"));
    QCOMPARE(qvpack({ "--json", "owners", "objects/trees/oak.3ds" }).json()["owners"].toArray(),
             (QJsonArray{ "-Initial-", "A.qvpack" }));
    uninstall("A.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
}

void TestRegistrySequences::aMovedFolderIsFollowed()
{
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "a.3ds", "a" } }));
    install("A.qvpack");
    const QString moved = work("moved");
    QVERIFY(QDir().rename(QDir::cleanPath(root()), moved));
    const Run refused = qvpack({ "relocate", root(), work("nowhere") });
    QCOMPARE(refused.exitCode, 1);

    const Run relocated = qvpack({ "relocate", root(), moved });
    QVERIFY2(relocated.exitCode == 0, relocated.err.constData());
    QCOMPARE(qvpack({ "--json", "config" }).json().value("root").toString(), moved + "/");
    uninstall("A.qvpack");
    QVERIFY(!QFileInfo::exists(moved + "/objects/a.3ds"));
    QCOMPARE(readAll(moved + "/objects/trees/oak.3ds"), QByteArray("the simulator's oak"));
    QVERIFY(QDir().rename(moved, QDir::cleanPath(root())));
}

void TestRegistrySequences::relocateRefusesAFolderThatWasNotMovedThere_data()
{
    QTest::addColumn<bool>("moveAway"); // the recorded folder is moved elsewhere first
    QTest::addColumn<bool>("copyOwn");  // the other folder holds the simulator's own files
    QTest::addColumn<QString>("said");
    QTest::newRow("a copy, the folder still there") << false << true << "is still there";
    QTest::newRow("moved, but the other folder lacks its files") << true << false << "does not hold";
}

// Only a folder that is the recorded one moved (or renumbered) takes over
// its records: a copy beside it, or any other folder, would have the next
// uninstall delete files that are not the package's.
void TestRegistrySequences::relocateRefusesAFolderThatWasNotMovedThere()
{
    QFETCH(bool, moveAway);
    QFETCH(bool, copyOwn);
    QFETCH(QString, said);
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "a.3ds", "a" } }));
    install("A.qvpack");
    const QString other = work("other");
    QVERIFY(QDir().mkpath(other + "/objects/trees"));
    if (copyOwn) {
        QVERIFY(writeAll(other + "/objects/trees/oak.3ds", "the simulator's oak"));
        QVERIFY(writeAll(other + "/objects/a.3ds", "a"));
    }
    const QString moved = work("moved");
    if (moveAway)
        QVERIFY(QDir().rename(QDir::cleanPath(root()), moved));

    const Run refused = qvpack({ "relocate", root(), other });
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(said.toUtf8()), refused.err.constData());
    if (moveAway)
        QVERIFY(QDir().rename(moved, QDir::cleanPath(root())));
    // The records still name the recorded folder, and act there.
    uninstall("A.qvpack");
    QVERIFY(!QFileInfo::exists(root() + "objects/a.3ds"));
    QCOMPARE(readAll(other + "/objects/a.3ds", "<missing>"), copyOwn ? QByteArray("a") : QByteArray("<missing>"));
}

// An older version still running writes Settings.xml, which the registry
// no longer reads: the next start says so, once for each change.
void TestRegistrySequences::aChangeOfTheImportedSettingsFileIsTold()
{
    const QString settingsFile = m_env->resources() + "/Settings.xml";
    {
        QSettings old(settingsFile, QSettings::NativeFormat);
        old.setValue("QuarveloTrackPackager/QuarveloDir", root());
        old.setValue("QuarveloTrackPackager/Author", "Ann");
    }
    const Run imported = qvpack({ "--json", "config" });
    QCOMPARE(imported.json().value("author").toString(), QStringLiteral("Ann"));
    QVERIFY2(!imported.err.contains("changed after"), imported.err.constData());
    QVERIFY(writeAll(settingsFile, readAll(settingsFile) + "\n[Later]\nKey=1\n"));

    const Run told = qvpack({ "packages" });
    QVERIFY2(told.err.contains("changed after it was imported"), told.err.constData());
    QVERIFY2(!qvpack({ "packages" }).err.contains("changed after"), "told twice");
}

void TestRegistrySequences::writeBatchPackages()
{
    QVERIFY(package("A.qvpack", { { "objects\\trees\\", "oak.3ds", "A's oak" }, { "objects\\new\\", "a.3ds", "a" },
                                  { "teratextures\\", "grass.bmp", "A's grass" } }));
    QVERIFY(package("B.qvpack", { { "objects\\trees\\", "oak.3ds", "B's oak" }, { "objects\\new\\", "a.3ds", "B's a" },
                                  { "objects\\new\\", "b.3ds", "b" } }));
    QVERIFY(package("C.qvpack", { { "objects\\trees\\", "oak.3ds", "C's oak" }, { "objects\\c\\", "c.3ds", "c" } }));
    QVERIFY(package("SameAsA.qvpack", { { "objects\\trees\\", "oak.3ds", "A's oak" }, { "objects\\new\\", "a.3ds", "a" } }));
    QVERIFY(package("Apart.qvpack", { { "objects\\apart\\", "p.3ds", "p" } }));
}

void TestRegistrySequences::step(const QString &line)
{
    QStringList words = line.split(' ');
    const QString command = words.takeFirst();
    if (command == "write") {
        m_env->writeFile(words.first(), words.mid(1).join(' ').toLatin1());
        return;
    }
    if (command == "install")
        words = QStringList{ work(words.first()) };
    const Run run = qvpack(QStringList{ command } + words);
    QVERIFY2(run.exitCode == 0, qPrintable(line + ": " + run.err));
}

QMap<QString, QByteArray> TestRegistrySequences::batchState() const
{
    QMap<QString, QByteArray> all;
    const QMap<QString, QByteArray> files = folder();
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        all.insert("root/" + file.key(), file.value());
    const QMap<QString, QByteArray> kept = snapshot(m_env->resources() + "/Backups");
    for (auto file = kept.cbegin(); file != kept.cend(); ++file)
        all.insert("Backups/" + file.key(), file.value());
    all.insert("<registered>", m_qvpack->registered().join(',').toLatin1());
    for (const char *key : { "objects/trees/oak.3ds", "objects/new/a.3ds", "objects/new/b.3ds", "objects/c/c.3ds",
                             "teratextures/grass.bmp", "objects/apart/p.3ds" })
        all.insert(QStringLiteral("<owners of %1>").arg(key), m_qvpack->run({ "--json", "owners", key }).out);
    return all;
}

void TestRegistrySequences::aBatchUninstallLeavesWhatOneAfterAnotherLeaves_data()
{
    QTest::addColumn<QStringList>("setUp");     // steps before, see step()
    QTest::addColumn<QStringList>("newestFirst"); // uninstalled one after another in this order, then as a batch
    QTest::newRow("apart") << QStringList{ "install A.qvpack", "install Apart.qvpack" }
                           << QStringList{ "Apart.qvpack", "A.qvpack" };
    QTest::newRow("one over another")
        << QStringList{ "install A.qvpack", "install B.qvpack" } << QStringList{ "B.qvpack", "A.qvpack" };
    QTest::newRow("the lower two of three, the top one kept")
        << QStringList{ "install A.qvpack", "install B.qvpack", "install C.qvpack" }
        << QStringList{ "B.qvpack", "A.qvpack" };
    QTest::newRow("the upper two of three")
        << QStringList{ "install A.qvpack", "install B.qvpack", "install C.qvpack" }
        << QStringList{ "C.qvpack", "B.qvpack" };
    QTest::newRow("the top and the bottom of three")
        << QStringList{ "install A.qvpack", "install B.qvpack", "install C.qvpack" }
        << QStringList{ "C.qvpack", "A.qvpack" };
    QTest::newRow("all three") << QStringList{ "install A.qvpack", "install B.qvpack", "install C.qvpack" }
                               << QStringList{ "C.qvpack", "B.qvpack", "A.qvpack" };
    QTest::newRow("the same bytes twice")
        << QStringList{ "install A.qvpack", "install SameAsA.qvpack" } << QStringList{ "SameAsA.qvpack", "A.qvpack" };
    QTest::newRow("the same bytes below another")
        << QStringList{ "install A.qvpack", "install SameAsA.qvpack", "install B.qvpack" }
        << QStringList{ "B.qvpack", "A.qvpack" };
    QTest::newRow("changed by the user in between")
        << QStringList{ "install A.qvpack", "write objects/trees/oak.3ds mine", "install B.qvpack" }
        << QStringList{ "B.qvpack", "A.qvpack" };
    QTest::newRow("changed by the user on top")
        << QStringList{ "install A.qvpack", "install B.qvpack", "write objects/new/a.3ds mine" }
        << QStringList{ "B.qvpack", "A.qvpack" };
    QTest::newRow("a folder made by one, filled by the other")
        << QStringList{ "install A.qvpack", "install B.qvpack", "install Apart.qvpack" }
        << QStringList{ "Apart.qvpack", "A.qvpack" };
}

void TestRegistrySequences::aBatchUninstallLeavesWhatOneAfterAnotherLeaves()
{
    QFETCH(QStringList, setUp);
    QFETCH(QStringList, newestFirst);
    setRoot();
    writeBatchPackages();
    for (const QString &line : std::as_const(setUp))
        step(line);
    const QMap<QString, QByteArray> before = batchState();
    const QString resources = m_env->resources();
    QTemporaryDir saved;
    QVERIFY(copyTree(root(), saved.path() + "/root") && copyTree(resources, saved.path() + "/resources"));

    for (const QString &name : std::as_const(newestFirst))
        step("uninstall " + name);
    const QMap<QString, QByteArray> oneAfterAnother = batchState();
    QVERIFY(oneAfterAnother != before);

    QVERIFY(restoreTree(saved.path() + "/root", root()) && restoreTree(saved.path() + "/resources", resources));
    QCOMPARE(batchState(), before);
    // Named in any order: the batch takes them newest first.
    QStringList given = newestFirst;
    std::reverse(given.begin(), given.end());
    const Run batch = qvpack(QStringList{ "uninstall" } + given);
    QVERIFY2(batch.exitCode == 0, batch.err.constData());
    const QMap<QString, QByteArray> together = batchState();
    QVERIFY2(together == oneAfterAnother, qPrintable(differencesOf(oneAfterAnother, together)));
}

// A file that cannot be deleted stops the whole batch: every package stays
// installed, every file as it was, and the file is named with the reason.
void TestRegistrySequences::aBatchUninstallIsAllOrNothing()
{
    setRoot();
    writeBatchPackages();
    for (const QString &line : { "install A.qvpack", "install B.qvpack", "install Apart.qvpack" })
        step(line);
    const QMap<QString, QByteArray> before = batchState();
    // Root writes everywhere, so the uninstall runs as another user, for
    // whom Apart's folder is read-only and everything else is writable.
    const QString setpriv = QStandardPaths::findExecutable("setpriv");
    QVERIFY2(!setpriv.isEmpty(), "setpriv (util-linux) is needed to run qvpack as another user");
    for (const QString &top : { m_env->resources(), root() }) {
        QVERIFY(QFile::setPermissions(top, QFileDevice::Permissions(0x7777)));
        QDirIterator walk(top, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (walk.hasNext())
            QVERIFY(QFile::setPermissions(walk.next(), QFileDevice::Permissions(0x7777)));
    }
    const QString apart = root() + "objects/apart";
    QVERIFY(QFile::setPermissions(apart, QFileDevice::Permissions(0x5555)));
    m_qvpack->setLauncher({ setpriv, "--reuid=65534", "--regid=65534", "--clear-groups" });
    const Run batch = qvpack({ "uninstall", "B.qvpack", "A.qvpack", "Apart.qvpack" });
    m_qvpack->setLauncher({});
    QVERIFY(QFile::setPermissions(apart, QFileDevice::Permissions(0x7777)));
    QCOMPARE(batch.exitCode, 1);
    QVERIFY2(batch.err.contains("p.3ds") && batch.err.contains(strerror(EACCES)), batch.err.constData());
    QCOMPARE(batchState(), before);
}

void TestRegistrySequences::aBatchHandingAFileOnSaysWhatItDid_data()
{
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("done"); // "deleted" or "restored"
    QTest::newRow("a new file") << QByteArray("objects\\") << QByteArray("w.3ds") << "deleted";
    QTest::newRow("the simulator's own file") << QByteArray("objects\\trees\\") << QByteArray("oak.3ds") << "restored";
}

void TestRegistrySequences::aBatchHandingAFileOnSaysWhatItDid()
{
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, name);
    QFETCH(QString, done);
    const QString entry = QString::fromLatin1(directory + name);
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    QVERIFY(package("W.qvpack", { { directory, name, "W's" } }));
    QVERIFY(package("N.qvpack", { { directory, name, "N's" } }));
    install("W.qvpack");
    install("N.qvpack", { "--skip-existing" });
    // W installed again a second later is the newer: its layer leaves first
    // and is handed to N, whose layer then goes.
    QThread::sleep(1);
    install("W.qvpack", { "--yes" });

    const Run json = qvpack({ "--json", "uninstall", "W.qvpack", "N.qvpack" });
    QVERIFY2(json.exitCode == 0, json.err.constData());
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
    QCOMPARE(json.json()[done].toArray(), QJsonArray{ entry });
    QCOMPARE(json.json()[done == "deleted" ? "restored" : "deleted"].toArray(), QJsonArray{});
    QCOMPARE(json.json()["kept"].toArray(), QJsonArray{});
    QCOMPARE(json.err, QByteArray());

    // And in words.
    install("W.qvpack");
    install("N.qvpack", { "--skip-existing" });
    QThread::sleep(1);
    install("W.qvpack", { "--yes" });
    const Run said = qvpack({ "uninstall", "W.qvpack", "N.qvpack" });
    QVERIFY2(said.exitCode == 0, said.err.constData());
    QCOMPARE(said.err, QByteArray());
    QVERIFY2(said.out.contains(QStringLiteral("%1 %2").arg(done == "deleted" ? "deleted " : "restored", entry).toLatin1()),
             said.out.constData());
    QVERIFY2(!said.out.contains("kept"), said.out.constData());
    QCOMPARE(folder(), before);
}

void TestRegistrySequences::aBatchNamingWhatIsNotInstalledUninstallsNothing_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("named"); // in the message, with the reason
    QTest::newRow("a name never installed") << QStringList{ "A.qvpack", "Nothing.qvpack" } << "Nothing.qvpack: no installed package";
    QTest::newRow("another folder's package")
        << QStringList{ "A.qvpack", "Elsewhere.qvpack" } << "were installed into different simulator folders";
}

// Names that cannot all be uninstalled together uninstall none of them.
void TestRegistrySequences::aBatchNamingWhatIsNotInstalledUninstallsNothing()
{
    QFETCH(QStringList, names);
    QFETCH(QString, named);
    setRoot();
    writeBatchPackages();
    step("install A.qvpack");
    QTemporaryDir elsewhere;
    QVERIFY(package("Elsewhere.qvpack", { { "objects\\", "far.3ds", "far" } }));
    const Run far = qvpack({ "--root", elsewhere.path(), "install", work("Elsewhere.qvpack") });
    QVERIFY2(far.exitCode == 0, far.err.constData());
    const QMap<QString, QByteArray> before = batchState();
    const Run batch = qvpack(QStringList{ "uninstall" } + names);
    QCOMPARE(batch.exitCode, 1);
    QVERIFY2(batch.err.contains(named.toUtf8()), batch.err.constData());
    QCOMPARE(batchState(), before);
    QVERIFY(QFileInfo::exists(elsewhere.path() + "/objects/far.3ds"));
}

void TestRegistrySequences::aKillAtAnyStepLeavesBeforeOrAfter_data()
{
    QTest::addColumn<QStringList>("setUp");   // qvpack commands run before, unkilled
    QTest::addColumn<QStringList>("command"); // the command killed
    QTest::newRow("install") << QStringList{} << QStringList{ "install", "A.qvpack" };
    QTest::newRow("install over another package")
        << QStringList{ "install B.qvpack" } << QStringList{ "install", "A.qvpack" };
    QTest::newRow("upgrade") << QStringList{ "install A.qvpack" } << QStringList{ "install", "--yes", "v2/A.qvpack" };
    QTest::newRow("uninstall") << QStringList{ "install A.qvpack" } << QStringList{ "uninstall", "A.qvpack" };
    QTest::newRow("uninstall below another package")
        << QStringList{ "install A.qvpack", "install B.qvpack" } << QStringList{ "uninstall", "A.qvpack" };
    QTest::newRow("uninstall two as one change")
        << QStringList{ "install A.qvpack", "install B.qvpack" } << QStringList{ "uninstall", "A.qvpack", "B.qvpack" };
    // Extracting records nothing, but is journalled like an install.
    QTest::newRow("extract over installed files")
        << QStringList{ "install B.qvpack" } << QStringList{ "extract", "A.qvpack" };
}

void TestRegistrySequences::aKillAtAnyStepLeavesBeforeOrAfter()
{
    QFETCH(QStringList, setUp);
    QFETCH(QStringList, command);
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\trees\\", "oak.3ds", "A's oak" }, { "objects\\new\\", "a.3ds", "a" },
                                  { "teratextures\\", "grass.bmp", "A's grass" } }));
    QVERIFY(package("v2/A.qvpack", { { "objects\\trees\\", "oak.3ds", "A2's oak" }, { "objects\\new\\", "b.3ds", "b" } }));
    QVERIFY(package("B.qvpack", { { "objects\\trees\\", "oak.3ds", "B's oak" }, { "objects\\new\\", "a.3ds", "B's a" } }));
    const auto resolved = [this](QStringList arguments) {
        const bool writes = arguments.first() == "install" || arguments.first() == "extract";
        arguments.last() = arguments.last().endsWith(".qvpack") && writes
            ? work(arguments.last()) : arguments.last();
        return arguments;
    };
    // The folder's own files are recorded by its first install, a change of its own.
    QVERIFY(package("C.qvpack", { { "objects\\", "c.3ds", "c" } }));
    for (const QString &step : QStringList{ "install C.qvpack", "uninstall C.qvpack" } + setUp)
        QCOMPARE(qvpack(resolved(step.split(' '))).exitCode, 0);

    // What the folder, the backups and the registry hold.
    const auto state = [this] {
        // The next command finishes or undoes an interrupted change first.
        const QByteArray registered = m_qvpack->registered().join(',').toLatin1();
        // Anything of ours left in the folder (".NAME.qvkeep-…") shows as a difference.
        QMap<QString, QByteArray> all = folder();
        all.insert("<registered>", registered);
        all.insert("<owners of oak>", qvpack({ "--json", "owners", "objects/trees/oak.3ds" }).out);
        all.insert("<backups>", QByteArray::number(backups().size()));
        return all;
    };
    const QMap<QString, QByteArray> before = state();
    const QString resources = m_env->resources();
    QTemporaryDir saved;
    QVERIFY(copyTree(root(), saved.path() + "/root") && copyTree(resources, saved.path() + "/resources"));
    QCOMPARE(qvpack(resolved(command)).exitCode, 0);
    const QMap<QString, QByteArray> after = state();
    QVERIFY(after != before);

    bool finished = false;
    for (int n = 1; n <= 200 && !finished; ++n) {
        // Back to the state before the command.
        QVERIFY(restoreTree(saved.path() + "/root", root()) && restoreTree(saved.path() + "/resources", resources));
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QStringLiteral("op:%1").arg(n));
        const Run killed = qvpack(resolved(command));
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QString());
        finished = killed.exitCode == 0;
        QVERIFY2(finished || killed.exitCode == -1, killed.err.constData());
        const QMap<QString, QByteArray> now = state();
        QVERIFY2(now == before || now == after,
                 qPrintable(QStringLiteral("killed at operation %1; against before: %2; against after: %3")
                                .arg(n).arg(differencesOf(before, now), differencesOf(after, now))));
        if (finished)
            QCOMPARE(now, after);
    }
    QVERIFY(finished);
}

QTEST_GUILESS_MAIN(TestRegistrySequences)
#include "tst_registrysequences.moc"
