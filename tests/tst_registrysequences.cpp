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
#include <sys/stat.h>

// Runs qvpack as a separate command for each step of install, upgrade, uninstall, relocate and
// registry sequences against a temporary simulator folder, then checks the folder, Backups/ and
// the registry afterwards. init() seeds three simulator files through the QvpackFixture
// environment before each test, and cleanup() tears it down. The small helpers turn a package name
// into a path in the work folder and fail the test on a nonzero exit. step() interprets a one-line
// script language, and upgradeSteps() runs such a script, uninstalls whatever is registered and
// compares with the folder taken first. batchState() gathers the folder, the backups, the
// registered names and the owners into one map, so the batch and kill tests can compare states
// taken after restoring saved copies of the root and resources trees.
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
    void aRebuildBringsBackWhatEachInstallDid_data();
    void aRebuildBringsBackWhatEachInstallDid();
    void aRebuildFindsTheOriginalOfAnUpgradeToItsBytes();
    void everyReaderOfAnUnreadableRegistrySaysSo_data();
    void everyReaderOfAnUnreadableRegistrySaysSo();
    void aLowerLayerUninstalledFirst();
    void aPackageThatOnlyListsAFileTakesItOver();
    void namesDifferingInCaseAreOneFile();
    void packageListsFileTwice_data();
    void packageListsFileTwice();
    void listedEntrySpellsFolder_data();
    void listedEntrySpellsFolder();
    void installSaysWhatItDidToEachFile_data();
    void installSaysWhatItDidToEachFile();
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
    // Upgrades, each followed by uninstalling every package one after
    // another, which must leave the folder as it started.
    void anUpgradeBelowAnotherPackageKeepsTheTopBytes_data();
    void anUpgradeBelowAnotherPackageKeepsTheTopBytes();
    void anUpgradeDroppingFilesKeepsAFolderOthersHaveRecordsIn_data();
    void anUpgradeDroppingFilesKeepsAFolderOthersHaveRecordsIn();
    void anUpgradeLeavingAFolderLetsItGo_data();
    void anUpgradeLeavingAFolderLetsItGo();
    void anUpgradeNotWritingAFileKeepsItsLayer_data();
    void anUpgradeNotWritingAFileKeepsItsLayer();
    void anUpgradeOverADeletedFileRecordsWhatIsThere_data();
    void anUpgradeOverADeletedFileRecordsWhatIsThere();
    void anUpgradeSaysWhatItDidToTheEarlierFiles_data();
    void anUpgradeSaysWhatItDidToTheEarlierFiles();

private:
    using Run = QvpackRunner::Run;
    // Runs qvpack once through the fixture's runner with these arguments and returns the Run it
    // reports. The tests read its exitCode, out, err and, for --json commands, json().
    Run qvpack(const QStringList &arguments) { return m_qvpack->run(arguments); }
    // The simulator folder, used as ending in a slash: relative names such as "objects/a.3ds" are
    // appended to it directly, and QDir::cleanPath() strips the slash where the folder itself is
    // renamed.
    QString root() const { return m_env->root(); }
    // Maps every path below the simulator folder to its bytes through snapshot(). Folders appear
    // too, with "dir" as their value, as listedEntrySpellsFolder expects. Comparing two of these
    // maps is how a test checks that the folder is byte for byte as before.
    QMap<QString, QByteArray> folder() const { return snapshot(root()); }
    // Lists what lies below Backups/ in the resources folder. An empty list after a sequence means
    // no copy of a replaced file was left behind.
    QStringList backups() const { return filesBelow(m_env->resources() + QStringLiteral("/Backups")); }
    // Stores root() as qvpack's configured folder, so installs and uninstalls given no --root act
    // there.
    void setRoot() { QCOMPARE(qvpack({ "config", "--set-root", root() }).exitCode, 0); }
    // Writes a package into the work folder. Each File gives a backslash-separated folder ending
    // in a backslash, a file name and the bytes, as in { "objects\\", "a.3ds", "a" }. It returns
    // false when writing fails, so callers wrap it in QVERIFY.
    bool package(const QString &name, const QList<PackageWriter::File> &files)
    {
        return writePackageOf(work(name), files);
    }
    // Installs a package from the work folder, with the options placed before its path. It fails
    // the test with qvpack's error text when the exit code is not 0.
    void install(const QString &name, const QStringList &options = {})
    {
        const Run run = qvpack(QStringList{ "install" } + options + QStringList{ work(name) });
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
    // Unlike install, the name is passed as it stands: uninstall takes a registered package name
    // such as "A.qvpack", not a file path.
    void uninstall(const QString &name, const QStringList &options = {})
    {
        const Run run = qvpack(QStringList{ "uninstall" } + options + QStringList{ name });
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
    // A file that is not there reads as "<missing>", so a comparison can check for absence the
    // same way it checks bytes.
    QByteArray file(const QString &relative) const { return readAll(root() + relative, "<missing>"); }
    // The packages of the batch tests: three writing the same oak, one of
    // them with the same bytes as another, and folders of their own.
    void writeBatchPackages();
    // Runs "install NAME [OPTION...]", "uninstall NAME..." or "write PATH TEXT" (the user changes a
    // file), "delete PATH" (the user deletes one), "package NAME PATH=TEXT..." (writes a package of
    // these files; TEXT "-" lists the file without carrying it), "expect PATH TEXT" (TEXT
    // "<missing>" for no file, "<folder>" for a folder), "says TEXT" (the last command's output
    // holds TEXT).
    void step(const QString &line);
    // The steps of an upgrade test, then every package uninstalled one after another: the folder
    // ends as it started, and nothing is left in Backups/.
    void upgradeSteps(const QStringList &steps);
    // Output and error text of the last command that step() ran with exit code 0, joined together.
    // A following "says" step searches it.
    QByteArray m_said;
    // The folder, the backups, the store and every record of the batch tests' files.
    QMap<QString, QByteArray> batchState() const;
};

// Each test starts from a simulator folder that holds three files of its own: a track, an oak and
// a grass texture. Any "before" snapshot taken in a test includes these three.
void TestRegistrySequences::init()
{
    // This must come before the writes below, which go through m_env.
    setUpQvpack();
    m_env->writeFile("tracks/default.qvtrack", "the simulator's track");
    m_env->writeFile("objects/trees/oak.3ds", "the simulator's oak");
    m_env->writeFile("teratextures/grass.bmp", "the simulator's grass");
}

// Qt Test calls this after every test function, whether it passed or failed.
void TestRegistrySequences::cleanup()
{
    tearDownQvpack();
}

// Gives the two ways the first install into root() can learn its folder: from the stored
// configuration after a different folder was stored first, or from --root while another folder is
// still stored.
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
    // In both rows an empty temporary folder is stored as the root first, so qvpack has seen
    // another folder before it meets root().
    QFETCH(bool, wrongFolderFirst);
    QTemporaryDir wrong;
    const QMap<QString, QByteArray> before = folder();
    // A carries two files with exactly the simulator's bytes and one new file. If the first
    // install took the matching files for A's own, the uninstall would delete them and the
    // comparison at the end would not hold.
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
        // Uninstall is given the same --root because the stored configuration still names the
        // other folder. uninstallWorksOnTheFolderInstalledInto shows that a --root naming a folder
        // other than the one installed into is refused.
        uninstall("A.qvpack", { "--root", root() });
    }
    QCOMPARE(folder(), before);
}

// Covers both ways a package can meet a file that already holds its bytes: replaced by default, or
// kept with --skip-existing.
void TestRegistrySequences::aUsersFileWithTheSameBytesIsKept_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("replacing") << QStringList();
    QTest::newRow("--skip-existing") << QStringList{ "--skip-existing" };
}

// The user's own mine.3ds already holds exactly the package's bytes before the install. In either
// row it must still be there after the uninstall, with nothing changed.
void TestRegistrySequences::aUsersFileWithTheSameBytesIsKept()
{
    QFETCH(QStringList, options);
    // It is written before the snapshot, so before includes it and the uninstall must not delete
    // it.
    m_env->writeFile("objects/mine.3ds", "mine");
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "mine.3ds", "mine" } }));
    install("A.qvpack", options);
    uninstall("A.qvpack");
    QCOMPARE(folder(), before);
}

// Two packages write the same new grass over the simulator's. Removing the lower one, G1, must
// leave G2's bytes in place, and removing G2 must bring back the simulator's grass and drop its
// copy from Backups/.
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

// Three layers lie on the oak, with A at the bottom and C on top. The top two are uninstalled by
// two qvpack processes running at once, and only A's oak may remain, whichever process finishes
// first.
void TestRegistrySequences::layersUninstalledAtTheSameTime()
{
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    for (const QString &name : { "A", "B", "C" }) {
        QVERIFY(package(name + ".qvpack", { { "objects\\trees\\", "oak.3ds", "oak of " + name.toLatin1() } }));
        install(name + ".qvpack");
    }
    // start() hands back the process without waiting for it, so both run together. finish() then
    // waits for each one and yields its Run.
    QProcess *c = m_qvpack->start({ "uninstall", "C.qvpack" });
    QProcess *b = m_qvpack->start({ "uninstall", "B.qvpack" });
    QCOMPARE(QvpackRunner::finish(c).exitCode, 0);
    QCOMPARE(QvpackRunner::finish(b).exitCode, 0);
    QCOMPARE(file("objects/trees/oak.3ds"), QByteArray("oak of A"));
    uninstall("A.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
}

// Version 2 of A drops the oak it replaced and keeps only a.3ds, with new bytes. The upgrade must
// put the simulator's oak back and leave a single registered package.
void TestRegistrySequences::anUpgradeDroppingAReplacedFileRestoresIt()
{
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    QVERIFY(package("v1/A.qvpack", { { "objects\\trees\\", "oak.3ds", "oak of A1" }, { "objects\\", "a.3ds", "a1" } }));
    QVERIFY(package("v2/A.qvpack", { { "objects\\", "a.3ds", "a2" } }));
    install("v1/A.qvpack");
    // --yes is passed because A.qvpack is already registered and this install upgrades it.
    install("v2/A.qvpack", { "--yes" });
    QCOMPARE(file("objects/trees/oak.3ds"), QByteArray("the simulator's oak"));
    QCOMPARE(file("objects/a.3ds"), QByteArray("a2"));
    // Both versions register under the same name: the v1/ and v2/ folders only hold the package
    // files.
    QCOMPARE(m_qvpack->registered(), QStringList{ "A.qvpack" });
    uninstall("A.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
}

// F2 is layered over F1 on a file the simulator never had. Removing the lower F1 keeps f2, and
// removing F2 then deletes the file, so the folder is as before.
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

// root() is the stored root, yet A goes into a separate temporary folder through --root. root()
// holds a user's o.3ds at the same relative path, and A must never touch it.
void TestRegistrySequences::uninstallWorksOnTheFolderInstalledInto()
{
    QTemporaryDir other;
    // A trailing slash is added because paths here are built by appending relative names, as with
    // root().
    const QString otherRoot = other.path() + QLatin1Char('/');
    setRoot();
    m_env->writeFile("objects/o.3ds", "the user's file in the stored folder");
    QVERIFY(package("A.qvpack", { { "objects\\", "o.3ds", "A's" } }));
    install("A.qvpack", { "--root", otherRoot });
    QCOMPARE(readAll(otherRoot + "objects/o.3ds"), QByteArray("A's"));

    // Naming root() on uninstall does not match where A went. qvpack exits with 1, and its error
    // text names the folder A was installed into, written with native separators.
    const Run elsewhere = qvpack({ "uninstall", "--root", root(), "A.qvpack" });
    QCOMPARE(elsewhere.exitCode, 1);
    QVERIFY2(elsewhere.err.contains(QFile::encodeName(QDir::toNativeSeparators(otherRoot))), elsewhere.err.constData());

    // Without --root the uninstall acts on otherRoot, where A was installed. It removes A's file
    // there and leaves the user's file in root() alone.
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
    // This goes through the library directly, as the details dialog does, instead of through the
    // command line. It uses a view of the registry, an uninstaller for A's record, and the rows
    // its preview computes.
    const std::unique_ptr<RegistryView> view = Common::openRegistryView();
    RegistryView *settings = view.get();
    PackageUninstaller uninstaller(settings, settings->findPackage("A.qvpack", false));
    uninstaller.open();
    QVERIFY(uninstaller.findRows());
    QCOMPARE(uninstaller.rows().size(), 1);
    // At preview time the one file still holds A's bytes, so it is shown as Removable.
    QCOMPARE(uninstaller.rows().first().state, PackageUninstaller::RowState::Removable);

    // The file changes after the rows were computed but before the uninstall runs. uninstallWith
    // must decide again, keep the file and count it in keptChanged.
    m_env->writeFile("objects/a.3ds", "edited while the dialog was open");
    // The uninstall runs with the preview's default ticks against the same view it was built from.
    const PackageUninstaller::Result result = uninstallWith(uninstaller, uninstaller.defaultTicks(), settings);
    QVERIFY(result.ok);
    QCOMPARE(file("objects/a.3ds"), QByteArray("edited while the dialog was open"));
    QCOMPARE(result.keptChanged.size(), 1);

    // Installed again meanwhile: a preview of the earlier install is refused.
    install("A.qvpack", { "--yes" });
    // reload() rereads the registry, so findPackage sees the record of the install just made, and
    // stale is built from that record.
    settings->reload();
    PackageUninstaller stale(settings, settings->findPackage("A.qvpack", false));
    stale.open();
    QVERIFY(stale.findRows());
    QVERIFY(package("v2/A.qvpack", { { "objects\\", "a.3ds", "A's second version" } }));
    // A second version is installed after stale found its rows, so the record stale previewed is
    // no longer the current one.
    install("v2/A.qvpack", { "--yes" });
    settings->reload();
    // The view was reloaded, yet the uninstaller that carries the old preview is refused and
    // reports that the registry was left unchanged.
    const PackageUninstaller::Result refused = uninstallWith(stale, stale.defaultTicks(), settings);
    QVERIFY(!refused.ok);
    QVERIFY(refused.registryUnchanged);
}

// Two config writers are launched at once, one setting the root and one the author. After each
// round both values must be stored, so neither write may put back an older copy of the other's
// value.
void TestRegistrySequences::preferencesSetAtTheSameTimeAreBothKept()
{
    // Ten rounds give the two processes several chances to overlap.
    for (int round = 0; round < 10; ++round) {
        const QString author = QStringLiteral("Author %1").arg(round);
        QProcess *setRoot = m_qvpack->start({ "config", "--set-root", root() });
        QProcess *setAuthor = m_qvpack->start({ "config", "--set-author", author });
        QCOMPARE(QvpackRunner::finish(setRoot).exitCode, 0);
        QCOMPARE(QvpackRunner::finish(setAuthor).exitCode, 0);
        const QJsonObject stored = qvpack({ "--json", "config" }).json();
        QCOMPARE(stored.value("author").toString(), author);
        QCOMPARE(stored.value("root").toString(), root());
        // The root is moved away at the end of each round, so the next round's --set-root is a
        // real change and not a write of the value already stored.
        QCOMPARE(qvpack({ "config", "--set-root", work("elsewhere") }).exitCode, 0);
    }
}

// A and B both write shared.3ds with the same bytes. A's stored copy in Packages/ is then deleted
// from the resources folder.
void TestRegistrySequences::aMissingStoredCopyUnregistersNothing()
{
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "shared.3ds", "shared" } }));
    QVERIFY(package("B.qvpack", { { "objects\\", "shared.3ds", "shared" }, { "objects\\", "b.3ds", "b" } }));
    install("A.qvpack");
    install("B.qvpack");
    QVERIFY(QFile::remove(m_env->resources() + "/Packages/A.qvpack"));

    const Run packages = qvpack({ "packages" });
    // The packages command still lists A and marks its stored copy as missing rather than dropping
    // it.
    QVERIFY2(packages.out.contains("A.qvpack") && packages.out.contains("stored copy missing"), packages.out.constData());
    // B's uninstall must not treat A as gone: shared.3ds stays because A still has a record of it,
    // and A stays registered.
    uninstall("B.qvpack");
    QCOMPARE(file("objects/shared.3ds"), QByteArray("shared"));
    QCOMPARE(m_qvpack->registered(), QStringList{ "A.qvpack" });
    // A can still be uninstalled without its stored copy. Then shared.3ds, which no other package
    // holds, is deleted.
    uninstall("A.qvpack");
    QCOMPARE(file("objects/shared.3ds"), QByteArray("<missing>"));
}

// The registry database is overwritten with zeros of its own size. Its SQLite -wal and -shm side
// files are removed, so nothing can be read back from them either.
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

    // The first reader says the registry could not be read and moves the file aside under a name
    // beginning Registry.sqlite.unreadable. Exactly one such file must exist, and it must hold the
    // zeros unchanged.
    const Run packages = qvpack({ "packages" });
    QVERIFY2(packages.err.contains("could not be read"), packages.err.constData());
    const QStringList kept = QDir(m_env->resources()).entryList({ "Registry.sqlite.unreadable*" });
    QCOMPARE(kept.size(), 1);
    QCOMPARE(readAll(m_env->resources() + "/" + kept.first()), QByteArray(int(size), '\0'));

    // With the registry moved aside, an install is refused instead of starting a new empty
    // registry: no Registry.sqlite appears.
    const Run refused = qvpack({ "install", work("A.qvpack") });
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(!QFileInfo::exists(registry));

    // Nothing left tells which folder the packages went into: the user is asked for it.
    const Run unknown = qvpack({ "registry", "--rebuild" });
    // A rebuild without --root exits with 1, points the user to the --root FOLDER option, and
    // still creates no registry.
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY2(unknown.err.contains("--root FOLDER"), unknown.err.constData());
    QVERIFY(!QFileInfo::exists(registry));

    // Given the folder, the rebuild registers A again.
    const Run rebuilt = qvpack({ "registry", "--rebuild", "--root", root() });
    QVERIFY2(rebuilt.exitCode == 0, rebuilt.err.constData());
    QCOMPARE(m_qvpack->registered(), QStringList{ "A.qvpack" });
}

// A registry is lost in one of two ways: it becomes 8192 zero bytes, or a file with no bytes at
// all.
void TestRegistrySequences::aRebuildBringsBackWhatEachInstallDid_data()
{
    QTest::addColumn<QByteArray>("registry"); // what Registry.sqlite is made to hold
    QTest::newRow("zeros") << QByteArray(8192, '\0');
    QTest::newRow("empty file") << QByteArray();
}

// A registry lost after installs is rebuilt with the records of what each
// install did: the packages uninstalled after it leave the folder as it was.
void TestRegistrySequences::aRebuildBringsBackWhatEachInstallDid()
{
    QFETCH(QByteArray, registry);
    const QMap<QString, QByteArray> before = folder();
    // A and B share objects/new/a.3ds with the same bytes, and each replaces one of the
    // simulator's files. The rebuild must bring back both layers and the fact that objects/new is
    // not the simulator's, because the final snapshot has no such folder.
    QVERIFY(package("A.qvpack", { { "objects\\trees\\", "oak.3ds", "A's oak" },
                                  { "objects\\new\\", "a.3ds", "a" } }));
    QVERIFY(package("B.qvpack", { { "teratextures\\", "grass.bmp", "B's grass" }, { "objects\\", "b.3ds", "b" },
                                  { "objects\\new\\", "a.3ds", "a" } }));
    setRoot();
    install("A.qvpack");
    install("B.qvpack");
    const QString path = m_env->resources() + "/Registry.sqlite";
    QVERIFY(writeAll(path, registry));
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
    // The packages command exits with 1 on the lost registry, which moves the file aside before
    // the rebuild, as everyReaderOfAnUnreadableRegistrySaysSo checks.
    QCOMPARE(qvpack({ "packages" }).exitCode, 1);

    const Run rebuilt = qvpack({ "registry", "--rebuild", "--root", root() });
    QVERIFY2(rebuilt.exitCode == 0, rebuilt.err.constData());
    // check --full must find the rebuilt records in agreement with the folder, and owners must
    // name A for the oak A replaced.
    QCOMPARE(qvpack({ "check", "--full" }).exitCode, 0);
    const Run owners = qvpack({ "owners", "objects/trees/oak.3ds" });
    QVERIFY2(owners.out.contains("A.qvpack"), owners.out.constData());
    uninstall("A.qvpack");
    QCOMPARE(file("objects/new/a.3ds"), QByteArray("a")); // B needs it still
    uninstall("B.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
}

// An upgrade to the very bytes the first version replaced keeps the copy of
// the simulator's file, which holds the package's bytes then: a rebuild
// still takes it for what lay below, not for a copy of nobody's.
void TestRegistrySequences::aRebuildFindsTheOriginalOfAnUpgradeToItsBytes()
{
    // After the rebuild, uninstalling A must leave the simulator's oak in place and no copy of it
    // in Backups/.
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\trees\\", "oak.3ds", "A's oak" } }));
    install("A.qvpack");
    // This overwrites the work folder's A.qvpack with a version whose oak holds the simulator's
    // bytes, so the file in the folder and its kept copy end up identical.
    QVERIFY(package("A.qvpack", { { "objects\\trees\\", "oak.3ds", "the simulator's oak" } }));
    install("A.qvpack", { "--yes" });
    const QString path = m_env->resources() + "/Registry.sqlite";
    QVERIFY(writeAll(path, QByteArray()));
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
    QCOMPARE(qvpack({ "packages" }).exitCode, 1);

    const Run rebuilt = qvpack({ "registry", "--rebuild", "--root", root() });
    QVERIFY2(rebuilt.exitCode == 0, rebuilt.err.constData());
    // If the rebuild had taken the kept copy for nobody's, this uninstall could not end with the
    // folder as before and Backups/ empty.
    uninstall("A.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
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
    // The registry is lost after one install. Every command in the loop, readers and the install
    // alike, must exit with 1 and say it could not be read.
    QFETCH(QByteArray, registry);
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "a.3ds", "a" } }));
    install("A.qvpack");
    const QString path = m_env->resources() + "/Registry.sqlite";
    QVERIFY(writeAll(path, registry));
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");

    // config is in the list too: even the settings are not answered from a registry that could not
    // be read.
    for (const QStringList &command : { QStringList{ "packages" }, QStringList{ "--json", "packages" },
                                        QStringList{ "owners", "objects/a.3ds" }, QStringList{ "config" },
                                        QStringList{ "install", work("A.qvpack") } }) {
        const Run run = qvpack(command);
        QVERIFY2(run.exitCode == 1, qPrintable(command.join(' ')));
        QVERIFY2(run.err.contains("could not be read"), run.err.constData());
    }
    // Only one copy is kept aside, although five commands met the lost registry, and none of them
    // made a new Registry.sqlite.
    const QStringList kept = QDir(m_env->resources()).entryList({ "Registry.sqlite.unreadable*" });
    QCOMPARE(kept.size(), 1);
    QCOMPARE(readAll(m_env->resources() + "/" + kept.first()), registry);
    QVERIFY(!QFileInfo::exists(path));
    // The installed file is untouched by all of this.
    QCOMPARE(readAll(root() + "objects/a.3ds"), QByteArray("a"));
}

// The install goes into an empty folder so that the expected end state is simply empty. A lies
// below B on both files.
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
    // B's bytes survive the removal of the layer below them.
    QCOMPARE(readAll(emptyRoot + "objects/one.3ds"), QByteArray("B1"));
    uninstall("B.qvpack");
    // Nothing is left, not even the objects folder that A made, since snapshot lists folders as
    // well as files.
    QCOMPARE(snapshot(emptyRoot), (QMap<QString, QByteArray>()));
    QCOMPARE(backups(), QStringList());
}

// N carries only its track and lists objects/w.3ds without its bytes. W, installed after it,
// writes w.3ds.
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

    // Uninstalling W leaves W's bytes in place because N listed the file and takes it over. Only
    // N's uninstall removes it.
    const Run first = qvpack({ "uninstall", "W.qvpack" });
    QCOMPARE(first.exitCode, 0);
    QCOMPARE(file("objects/w.3ds"), QByteArray("W's"));
    uninstall("N.qvpack");
    QCOMPARE(folder(), before);
}

// The package spells its entry in capitals. It must land on the existing lower-case oak, no
// objects/Trees folder may be made, and the oak is recorded only once more.
void TestRegistrySequences::namesDifferingInCaseAreOneFile()
{
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\Trees\\", "OAK.3DS", "A's oak" } }));
    install("A.qvpack");
    QCOMPARE(file("objects/trees/oak.3ds"), QByteArray("A's oak"));
    QVERIFY(!QFileInfo::exists(root() + "objects/Trees"));
    // The owners list holds exactly two entries, "-Initial-" and then A.qvpack.
    QCOMPARE(qvpack({ "--json", "owners", "objects/trees/oak.3ds" }).json()["owners"].toArray(),
             (QJsonArray{ "-Initial-", "A.qvpack" }));
    uninstall("A.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
}

// There are four rows: a new file or the simulator's oak, combined with a second entry whose bytes
// either differ or match.
void TestRegistrySequences::packageListsFileTwice_data()
{
    QTest::addColumn<QByteArray>("directory"); // both entries' folder, the second's in capitals
    QTest::addColumn<QByteArray>("fileName");  // the first entry's name, the second's in capitals
    QTest::addColumn<QByteArray>("second");    // the second entry's bytes; the first's are "first"
    QTest::newRow("a new file, other bytes") << QByteArray("objects\\") << QByteArray("twice.3ds") << QByteArray("second");
    QTest::newRow("the simulator's file, other bytes")
        << QByteArray("objects\\trees\\") << QByteArray("oak.3ds") << QByteArray("second");
    QTest::newRow("a new file, the same bytes") << QByteArray("objects\\") << QByteArray("twice.3ds") << QByteArray("first");
    QTest::newRow("the simulator's file, the same bytes")
        << QByteArray("objects\\trees\\") << QByteArray("oak.3ds") << QByteArray("first");
}

// A package naming one file twice, in two letter cases, names one file: with
// other bytes nobody can say which it means, so verify and install refuse it
// naming both entries; with the same bytes it is installed and recorded once.
void TestRegistrySequences::packageListsFileTwice()
{
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, fileName);
    QFETCH(QByteArray, second);
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    QVERIFY(package("T.qvpack", { { "tracks\\", "loop.qvtrack", "T's track" },
                                  { directory, fileName, "first" },
                                  { directory.toUpper(), fileName.toUpper(), second } }));
    // first and upper are the two entries as the package spells them, with backslashes. relative
    // is first with forward slashes, for reading the folder.
    const QString first = QString::fromLatin1(directory + fileName);
    const QString upper = QString::fromLatin1(directory.toUpper() + fileName.toUpper());
    const QString relative = QString(first).replace('\\', '/');
    // other is true in the two rows whose second entry holds "second".
    const bool other = second != "first";

    const Run verified = qvpack({ "verify", work("T.qvpack") });
    // verify fails only when the bytes differ, and it must then name both spellings.
    QCOMPARE(verified.exitCode, other ? 1 : 0);
    if (other) {
        QVERIFY2(verified.err.contains(first.toLatin1()) && verified.err.contains(upper.toLatin1()), verified.err.constData());
        const Run refused = qvpack({ "install", work("T.qvpack") });
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains(first.toLatin1()) && refused.err.contains(upper.toLatin1()), refused.err.constData());
        QCOMPARE(folder(), before);
        QCOMPARE(m_qvpack->registered(), QStringList());
        return;
    }
    // With the same bytes the install succeeds and writes the lower-case spelling only.
    const Run installed = qvpack({ "--json", "install", work("T.qvpack") });
    QVERIFY2(installed.exitCode == 0, installed.err.constData());
    QCOMPARE(file(relative), QByteArray("first"));
    QVERIFY(!QFileInfo::exists(root() + QString(upper).replace('\\', '/')));
    const Run checked = qvpack({ "check", "T.qvpack" });
    QVERIFY2(checked.exitCode == 0, checked.out.constData());
    // Owners counts one record for T, plus the simulator's own when the file was there before.
    // That gives 2 for the oak and 1 for twice.3ds.
    QCOMPARE(qvpack({ "--json", "owners", relative }).json()["owners"].toArray().size(),
             before.contains(relative) ? 2 : 1);
    uninstall("T.qvpack");
    QCOMPARE(folder(), before);
    QCOMPARE(backups(), QStringList());
}

void TestRegistrySequences::listedEntrySpellsFolder_data()
{
    QTest::addColumn<QStringList>("folders");   // made in the simulator folder first
    QTest::addColumn<QByteArray>("listed");     // an entry's folder listed without its bytes, first
    QTest::addColumn<QByteArray>("directory");  // the folder of the entry written
    QTest::addColumn<QString>("expected");      // where the file is written; empty: refused
    QTest::addColumn<QStringList>("named");     // what the refusal names
    QTest::newRow("a new folder, listed in capitals first")
        << QStringList() << QByteArray("OBJECTS\\NEW\\") << QByteArray("objects\\new\\") << "objects/new/b.3ds"
        << QStringList();
    QTest::newRow("a new folder, written in capitals")
        << QStringList() << QByteArray("objects\\new\\") << QByteArray("Objects\\NEW\\") << "objects/NEW/b.3ds"
        << QStringList();
    // The existing objects/New is used for the entry OBJECTS\\NEW\\, with no second folder made.
    QTest::newRow("a folder there under another spelling")
        << QStringList{ "objects/New" } << QByteArray("objects\\new\\") << QByteArray("OBJECTS\\NEW\\")
        << "objects/New/b.3ds" << QStringList();
    // init already made objects/, so making Objects/ gives two spellings of one folder. The
    // refusal must name both.
    QTest::newRow("two spellings of a folder there")
        << QStringList{ "Objects" } << QByteArray("objects\\") << QByteArray("objects\\") << QString()
        << QStringList{ "objects", "Objects" };
    QTest::newRow("two spellings there, a third one written")
        << QStringList{ "Objects/trees" } << QByteArray("objects\\") << QByteArray("OBJECTS\\TREES\\") << QString()
        << QStringList{ "objects", "Objects" };
}

// A new folder is spelt as the entry written into it spells it, never as an
// entry listed without its bytes; one there under another spelling is used;
// two spellings of one folder there refuse the install, which names both.
// What the install says it wrote is where it wrote it.
void TestRegistrySequences::listedEntrySpellsFolder()
{
    QFETCH(QStringList, folders);
    QFETCH(QByteArray, listed);
    QFETCH(QByteArray, directory);
    QFETCH(QString, expected);
    QFETCH(QStringList, named);
    // The folders are made before the snapshot, so before includes them.
    for (const QString &made : std::as_const(folders))
        QVERIFY(QDir().mkpath(root() + made));
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    PackageWriter writer;
    writer.trackFile = "loop.qvtrack";
    writer.addFile("tracks\\", "loop.qvtrack", "L's track");
    // The excluded entry is added before the written one, so its spelling is the first one qvpack
    // meets.
    writer.addExcluded(listed, "a.3ds");
    writer.addFile(directory, "b.3ds", "L's b");
    QVERIFY(writer.write(work("L.qvpack")));

    const Run installed = qvpack({ "--json", "install", work("L.qvpack") });
    if (expected.isEmpty()) {
        QCOMPARE(installed.exitCode, 1);
        // Each clashing spelling must appear in the error text as a full local path below root().
        for (const QString &name : std::as_const(named))
            QVERIFY2(installed.err.contains(QString(root() + name).toLocal8Bit()), installed.err.constData());
        QCOMPARE(folder(), before);
        QCOMPARE(m_qvpack->registered(), QStringList());
        return;
    }
    QVERIFY2(installed.exitCode == 0, installed.err.constData());
    QCOMPARE(file(expected), QByteArray("L's b"));
    // after is before plus the track, the written file and its folder with "dir". section() with
    // -2 drops the file name, so "objects/NEW/b.3ds" gives "objects/NEW". Inserting a folder that
    // was already there changes nothing.
    QMap<QString, QByteArray> after = before;
    after.insert("tracks/loop.qvtrack", "L's track");
    after.insert(expected, "L's b");
    after.insert(expected.section('/', 0, -2), "dir");
    QCOMPARE(folder(), after);
    QStringList written;
    for (const QJsonValue &path : installed.json().value("written").toArray())
        written << path.toString();
    // The --json "written" list holds full paths, in this order, with the folder's actual
    // spelling.
    QCOMPARE(written, (QStringList{ root() + "tracks/loop.qvtrack", root() + expected }));
    uninstall("L.qvpack");
    QCOMPARE(folder(), before);
}

// Three rows: other bytes, which replace the grass; the same bytes, which leave it unchanged; and
// --skip-existing, which keeps it.
void TestRegistrySequences::installSaysWhatItDidToEachFile_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("bytes"); // the package's grass
    QTest::addColumn<QString>("said");     // what it says it did to the grass: the list in --json, the line's word
    QTest::newRow("a file with other bytes") << QStringList() << QByteArray("P's grass") << "replaced";
    QTest::newRow("a file with the same bytes") << QStringList() << QByteArray("the simulator's grass") << "unchanged";
    QTest::newRow("a file --skip-existing keeps")
        << QStringList{ "--skip-existing" } << QByteArray("P's grass") << "kept";
}

// Install says what it did to each file, and only that: written where no
// file stood, replaced (written, what was there kept in Backups/), left as it
// was where it held the bytes already or --skip-existing keeps it.
void TestRegistrySequences::installSaysWhatItDidToEachFile()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, said);
    setRoot();
    QVERIFY(package("P.qvpack", { { "objects\\", "new.3ds", "P's new" }, { "teratextures\\", "grass.bmp", bytes } }));
    const QString grass = root() + "teratextures/grass.bmp";
    const QString fresh = root() + "objects/new.3ds";
    // inodeOf returns a file's inode number, or -1 when stat fails. An unchanged inode shows the
    // file was not replaced by a new one.
    const auto inodeOf = [](const QString &path) {
        struct stat status;
        return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_ino) : qint64(-1);
    };
    const qint64 before = inodeOf(grass);

    const Run json = qvpack(QStringList{ "--json", "install" } + options + QStringList{ work("P.qvpack") });
    QVERIFY2(json.exitCode == 0, json.err.constData());
    QMap<QString, QStringList> lists;
    // Collects each of the four --json lists into lists under its name. A list absent from the
    // output reads as empty.
    for (const char *list : { "written", "replaced", "unchanged", "kept" }) {
        for (const QJsonValue &item : json.json().value(list).toArray())
            lists[list] << item.toString();
    }
    // A kept file is named by the package's entry, with backslashes and no root. The others are
    // named by their full path.
    const QStringList grassSaid = said == "kept" ? QStringList{ "teratextures\\grass.bmp" } : QStringList{ grass };
    // A replaced file appears in both written and replaced, while new.3ds is written in every row.
    QCOMPARE(lists.value("written"), said == "replaced" ? (QStringList{ fresh, grass }) : QStringList{ fresh });
    QCOMPARE(lists.value("replaced"), said == "replaced" ? grassSaid : QStringList());
    QCOMPARE(lists.value("unchanged"), said == "unchanged" ? grassSaid : QStringList());
    QCOMPARE(lists.value("kept"), said == "kept" ? grassSaid : QStringList());
    QCOMPARE(file("teratextures/grass.bmp"), said == "replaced" ? bytes : QByteArray("the simulator's grass"));
    // A file left as it was is not written again.
    if (said != "replaced")
        QCOMPARE(inodeOf(grass), before);
    // The package is uninstalled so that the same install can run again for the text output.
    uninstall("P.qvpack");

    // In words: one line for each file.
    const Run words = qvpack(QStringList{ "install" } + options + QStringList{ work("P.qvpack") });
    QVERIFY2(words.exitCode == 0, words.err.constData());
    const QString out = QString::fromLocal8Bit(words.out);
    QVERIFY2(out.contains("written  " + fresh), words.out.constData());
    // Each line pads its word to eight characters plus a space before the path, for example
    // "written  ", "left     " or "replaced ".
    const QString word = said == "unchanged" ? "left    " : said;
    QVERIFY2(out.contains(word + " " + (said == "kept" ? QString("    teratextures\\grass.bmp") : grass)), words.out.constData());
    // The grass appears exactly once in the text, under either its full path or its entry, so it
    // is reported in a single line.
    QCOMPARE(out.count(grass) + out.count("teratextures\\grass.bmp"), 1);
}

// After the folder is renamed away, relocating to a folder that does not exist is refused.
// Relocating to where the folder went succeeds and stores that place, with a trailing slash, as
// the root.
void TestRegistrySequences::aMovedFolderIsFollowed()
{
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "a.3ds", "a" } }));
    install("A.qvpack");
    const QString moved = work("moved");
    QVERIFY(QDir().rename(QDir::cleanPath(root()), moved));
    // work("nowhere") is never created, so there is nothing there to take the records.
    const Run refused = qvpack({ "relocate", root(), work("nowhere") });
    QCOMPARE(refused.exitCode, 1);

    const Run relocated = qvpack({ "relocate", root(), moved });
    QVERIFY2(relocated.exitCode == 0, relocated.err.constData());
    QCOMPARE(qvpack({ "--json", "config" }).json().value("root").toString(), moved + "/");
    uninstall("A.qvpack");
    // The uninstall then acts on the moved folder: A's file goes and the simulator's oak stays.
    QVERIFY(!QFileInfo::exists(moved + "/objects/a.3ds"));
    QCOMPARE(readAll(moved + "/objects/trees/oak.3ds"), QByteArray("the simulator's oak"));
    // The folder is renamed back to root()'s path, where the other helpers look for it.
    QVERIFY(QDir().rename(moved, QDir::cleanPath(root())));
}

void TestRegistrySequences::relocateRefusesAFolderThatWasNotMovedThere_data()
{
    QTest::addColumn<bool>("moveAway");    // the recorded folder is moved elsewhere first
    QTest::addColumn<bool>("copyOwn");     // the other folder holds the simulator's own files
    QTest::addColumn<QByteArray>("copyA"); // and this as A's file (null: none)
    QTest::addColumn<bool>("inside");      // the other folder is one inside the recorded one
    QTest::addColumn<QString>("said");
    // The recorded folder still exists beside a full copy of it, so the copy is refused even
    // though it holds every file.
    QTest::newRow("a copy, the folder still there") << false << true << QByteArray("a") << false << "is still there";
    QTest::newRow("moved, but the other folder lacks its files") << true << false << QByteArray() << false
                                                                 << "does not hold";
    QTest::newRow("moved, the other folder without the package's files")
        << true << true << QByteArray() << false << "holds 0 of the 1 files";
    QTest::newRow("moved, the other folder with other bytes in them")
        << true << true << QByteArray("not a") << false << "holds 0 of the 1 files";
    QTest::newRow("a folder inside the recorded one") << false << true << QByteArray("a") << true << "inside";
}

// Only a folder that is the recorded one moved (or renumbered) takes over
// its records: a copy beside it, or any other folder, would have the next
// uninstall delete files that are not the package's.
void TestRegistrySequences::relocateRefusesAFolderThatWasNotMovedThere()
{
    QFETCH(bool, moveAway);
    QFETCH(bool, copyOwn);
    QFETCH(QByteArray, copyA);
    QFETCH(bool, inside);
    QFETCH(QString, said);
    setRoot();
    QVERIFY(package("A.qvpack", { { "objects\\", "a.3ds", "a" } }));
    install("A.qvpack");
    // other is either a folder inside root() or a separate folder in the work folder.
    const QString other = inside ? root() + "objects/inner" : work("other");
    QVERIFY(QDir().mkpath(other + "/objects/trees"));
    if (copyOwn) {
        QVERIFY(writeAll(other + "/objects/trees/oak.3ds", "the simulator's oak"));
        QVERIFY(writeAll(other + "/tracks/default.qvtrack", "the simulator's track"));
        QVERIFY(writeAll(other + "/teratextures/grass.bmp", "the simulator's grass"));
    }
    if (!copyA.isNull())
        QVERIFY(writeAll(other + "/objects/a.3ds", copyA));
    const QString moved = work("moved");
    if (moveAway)
        QVERIFY(QDir().rename(QDir::cleanPath(root()), moved));

    // Every row is refused with exit code 1 and its reason in the error text. For example, "holds
    // 0 of the 1 files" is given when other lacks A's a.3ds or holds other bytes in it.
    const Run refused = qvpack({ "relocate", root(), other });
    QCOMPARE(refused.exitCode, 1);
    QVERIFY2(refused.err.contains(said.toUtf8()), refused.err.constData());
    // The folder is renamed back before the uninstall, so the records, which still name root(),
    // find A's file there.
    if (moveAway)
        QVERIFY(QDir().rename(moved, QDir::cleanPath(root())));
    // The records still name the recorded folder, and act there.
    uninstall("A.qvpack");
    QVERIFY(!QFileInfo::exists(root() + "objects/a.3ds"));
    // other keeps whatever a.3ds it had, or none, because the uninstall never acted there.
    QCOMPARE(readAll(other + "/objects/a.3ds", "<missing>"), copyA.isNull() ? QByteArray("<missing>") : copyA);
}

// An older version still running writes Settings.xml, which the registry
// no longer reads: the next start says so, once for each change.
void TestRegistrySequences::aChangeOfTheImportedSettingsFileIsTold()
{
    const QString settingsFile = m_env->resources() + "/Settings.xml";
    {
        // QSettings writes the file in the older version's format under these two keys. The
        // block's end destroys the object, which writes the file out before qvpack runs.
        QSettings old(settingsFile, QSettings::NativeFormat);
        old.setValue("QuarveloTrackPackager/QuarveloDir", root());
        old.setValue("QuarveloTrackPackager/Author", "Ann");
    }
    // The first run imports the author from the file and says nothing about a change.
    const Run imported = qvpack({ "--json", "config" });
    QCOMPARE(imported.json().value("author").toString(), QStringLiteral("Ann"));
    QVERIFY2(!imported.err.contains("changed after"), imported.err.constData());
    // A section is appended to the file after the import, as a still-running older version would
    // write it.
    QVERIFY(writeAll(settingsFile, readAll(settingsFile) + "\n[Later]\nKey=1\n"));

    const Run told = qvpack({ "packages" });
    QVERIFY2(told.err.contains("changed after it was imported"), told.err.constData());
    // A second run, with no further change, says nothing.
    QVERIFY2(!qvpack({ "packages" }).err.contains("changed after"), "told twice");
}

void TestRegistrySequences::writeBatchPackages()
{
    // A, B and C all write the oak. A and B write objects/new/a.3ds with different bytes, and B
    // adds b.3ds in the folder A made. SameAsA carries A's bytes for both of its files, and Apart
    // touches only objects/apart.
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
    // Words are split on single spaces. TEXT can hold spaces only where the words are joined back,
    // which happens for write, expect and says.
    QStringList words = line.split(' ');
    const QString command = words.takeFirst();
    if (command == "write") {
        // The path is relative to the simulator folder and is written through m_env.
        m_env->writeFile(words.first(), words.mid(1).join(' ').toLatin1());
        return;
    }
    if (command == "delete") {
        QVERIFY2(QFile::remove(root() + words.first()), qPrintable(line));
        return;
    }
    if (command == "package") {
        PackageWriter writer;
        writer.title = "Ride";
        writer.trackFile = "loop.qvtrack";
        for (const QString &file : words.mid(1)) {
            // Each PATH=TEXT is split at its first '='. The folder part becomes a backslash entry
            // with a trailing backslash, so objects/trees/oak.3ds=A1 gives "objects\\trees\\",
            // "oak.3ds" and "A1".
            const QString path = file.section('=', 0, 0), text = file.section('=', 1);
            const QByteArray directory = QString(path.section('/', 0, -2) + '/').replace('/', '\\').toLatin1();
            const QByteArray name = path.section('/', -1).toLatin1();
            if (text == "-")
                writer.addExcluded(directory, name);
            else
                writer.addFile(directory, name, text.toLatin1());
        }
        // The package's folder in the work folder, such as v2/, is made before the package is
        // written into it.
        QVERIFY(QDir().mkpath(QFileInfo(work(words.first())).absolutePath()) && writer.write(work(words.first())));
        return;
    }
    if (command == "expect") {
        const QString path = root() + words.first(), expected = words.mid(1).join(' ');
        // A folder reads as "<folder>" and a missing file as "<missing>"; any other file reads as
        // its bytes.
        const QByteArray found = QFileInfo(path).isDir() ? QByteArray("<folder>") : readAll(path, "<missing>");
        QVERIFY2(found == expected.toLatin1(), qPrintable(QStringLiteral("%1: %2 holds \"%3\"")
                                                               .arg(line, words.first(), QString::fromLatin1(found))));
        return;
    }
    if (command == "says") {
        QVERIFY2(m_said.contains(words.join(' ').toLatin1()), qPrintable(line + " in:\n" + m_said));
        return;
    }
    // Only install takes a file. Its first word becomes the package's path in the work folder,
    // with any options following it, so "install v2/A.qvpack --yes" runs install with
    // work("v2/A.qvpack") and --yes.
    if (command == "install")
        words = QStringList{ work(words.first()) } + words.mid(1);
    const Run run = qvpack(QStringList{ command } + words);
    QVERIFY2(run.exitCode == 0, qPrintable(line + ": " + run.err));
    // This is stored only after a command that exited with 0, since a failing QVERIFY2 returns
    // first.
    m_said = run.out + run.err;
}

void TestRegistrySequences::upgradeSteps(const QStringList &steps)
{
    // before is taken before setRoot and before any step, so the whole run must restore it.
    const QMap<QString, QByteArray> before = folder();
    setRoot();
    for (const QString &line : steps) {
        step(line);
        // A QVERIFY inside step() returns only from step(), so the failure is checked here and the
        // script stops at the first failing step.
        if (QTest::currentTestFailed())
            return;
    }
    // registered() is read once, before the loop, and each name it lists is uninstalled in that
    // order.
    for (const QString &name : m_qvpack->registered())
        step("uninstall " + name);
    QCOMPARE(m_qvpack->registered(), QStringList());
    // When the folder does not match, differencesOf explains what differs instead of printing two
    // whole maps.
    QVERIFY2(folder() == before, qPrintable(differencesOf(before, folder())));
    QCOMPARE(backups(), QStringList());
}

QMap<QString, QByteArray> TestRegistrySequences::batchState() const
{
    // All is filled with the folder under "root/", Backups/ under "Backups/", the registered names
    // joined with commas, and the --json owners output for six paths. Two states are equal only if
    // all of these match.
    QMap<QString, QByteArray> all;
    const QMap<QString, QByteArray> files = folder();
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        all.insert("root/" + file.key(), file.value());
    const QMap<QString, QByteArray> kept = snapshot(m_env->resources() + "/Backups");
    for (auto file = kept.cbegin(); file != kept.cend(); ++file)
        all.insert("Backups/" + file.key(), file.value());
    all.insert("<registered>", m_qvpack->registered().join(',').toLatin1());
    // These are the six files the batch packages write, whether or not they exist at the moment.
    for (const char *key : { "objects/trees/oak.3ds", "objects/new/a.3ds", "objects/new/b.3ds", "objects/c/c.3ds",
                             "teratextures/grass.bmp", "objects/apart/p.3ds" })
        all.insert(QStringLiteral("<owners of %1>").arg(key), m_qvpack->run({ "--json", "owners", key }).out);
    return all;
}

void TestRegistrySequences::aBatchUninstallLeavesWhatOneAfterAnotherLeaves_data()
{
    QTest::addColumn<QStringList>("setUp");     // steps before, see step()
    QTest::addColumn<QStringList>("newestFirst"); // uninstalled one after another in this order, then as a batch
    // Each row's second list runs from the newest install back and names only the packages to
    // remove. Any package it leaves out, such as C in one row, stays installed in both runs.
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
    // The user's "mine" lies on the oak between A's layer and B's.
    QTest::newRow("changed by the user in between")
        << QStringList{ "install A.qvpack", "write objects/trees/oak.3ds mine", "install B.qvpack" }
        << QStringList{ "B.qvpack", "A.qvpack" };
    QTest::newRow("changed by the user on top")
        << QStringList{ "install A.qvpack", "install B.qvpack", "write objects/new/a.3ds mine" }
        << QStringList{ "B.qvpack", "A.qvpack" };
    // A makes objects/new and B adds its files there. A is removed together with Apart while B
    // stays.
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
    // before is the state after the set-up. The root and resources trees are copied aside so the
    // same starting point can be restored for the batch.
    const QMap<QString, QByteArray> before = batchState();
    const QString resources = m_env->resources();
    QTemporaryDir saved;
    QVERIFY(copyTree(root(), saved.path() + "/root") && copyTree(resources, saved.path() + "/resources"));

    for (const QString &name : std::as_const(newestFirst))
        step("uninstall " + name);
    const QMap<QString, QByteArray> oneAfterAnother = batchState();
    // The uninstalls must have changed something, or the comparison at the end would prove
    // nothing.
    QVERIFY(oneAfterAnother != before);

    QVERIFY(restoreTree(saved.path() + "/root", root()) && restoreTree(saved.path() + "/resources", resources));
    // Restoring the copies must bring back exactly the state before, owners and registered names
    // included.
    QCOMPARE(batchState(), before);
    // Named in any order: the batch takes them newest first.
    QStringList given = newestFirst;
    // given is newestFirst reversed, which puts the oldest first, so the batch has to reorder the
    // names itself.
    std::reverse(given.begin(), given.end());
    const Run batch = qvpack(QStringList{ "uninstall" } + given);
    QVERIFY2(batch.exitCode == 0, batch.err.constData());
    const QMap<QString, QByteArray> together = batchState();
    // differencesOf reports what the batch left differently from the one-by-one run.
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
    // The resources folder, root() and everything below them get all of Qt's read, write and
    // execute flags for owner, user, group and other, so the other user can change all of it.
    for (const QString &top : { m_env->resources(), root() }) {
        QVERIFY(QFile::setPermissions(top, QFileDevice::Permissions(0x7777)));
        QDirIterator walk(top, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (walk.hasNext())
            QVERIFY(QFile::setPermissions(walk.next(), QFileDevice::Permissions(0x7777)));
    }
    const QString apart = root() + "objects/apart";
    // Only read and execute flags are left on objects/apart, so p.3ds there cannot be deleted.
    QVERIFY(QFile::setPermissions(apart, QFileDevice::Permissions(0x5555)));
    // setpriv runs qvpack under another user id and group id with no supplementary groups. The
    // launcher is cleared again right after the run.
    m_qvpack->setLauncher({ setpriv, "--reuid=65534", "--regid=65534", "--clear-groups" });
    const Run batch = qvpack({ "uninstall", "B.qvpack", "A.qvpack", "Apart.qvpack" });
    m_qvpack->setLauncher({});
    // Write permission is given back before any check, so a failing check does not leave the
    // folder read-only.
    QVERIFY(QFile::setPermissions(apart, QFileDevice::Permissions(0x7777)));
    QCOMPARE(batch.exitCode, 1);
    // The error text names p.3ds together with the system's message for EACCES.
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
    // W and N write the same entry with different bytes.
    QVERIFY(package("W.qvpack", { { directory, name, "W's" } }));
    QVERIFY(package("N.qvpack", { { directory, name, "N's" } }));
    install("W.qvpack");
    // With --skip-existing, N meets W's file and keeps it instead of writing N's bytes.
    install("N.qvpack", { "--skip-existing" });
    // W installed again a second later is the newer: its layer leaves first
    // and is handed to N, whose layer then goes.
    QThread::sleep(1);
    install("W.qvpack", { "--yes" });

    // Both packages are named in one batch. The folder must end as before, the entry must be
    // reported once under done, and the other list, the kept list and stderr must all be empty.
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
    // "deleted " is padded to the width of "restored", as install pads its words.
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
    // Elsewhere goes into a separate temporary folder through --root, given before the command
    // name.
    const Run far = qvpack({ "--root", elsewhere.path(), "install", work("Elsewhere.qvpack") });
    QVERIFY2(far.exitCode == 0, far.err.constData());
    const QMap<QString, QByteArray> before = batchState();
    const Run batch = qvpack(QStringList{ "uninstall" } + names);
    QCOMPARE(batch.exitCode, 1);
    QVERIFY2(batch.err.contains(named.toUtf8()), batch.err.constData());
    // A stays installed, and Elsewhere's file stays in its own folder.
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
    // resolved turns a package name into its path in the work folder for install and extract only,
    // since uninstall takes a registered name. For example, install --yes v2/A.qvpack becomes
    // install --yes work("v2/A.qvpack").
    const auto resolved = [this](QStringList arguments) {
        const bool writes = arguments.first() == "install" || arguments.first() == "extract";
        arguments.last() = arguments.last().endsWith(".qvpack") && writes
            ? work(arguments.last()) : arguments.last();
        return arguments;
    };
    // The folder's own files are recorded by its first install, a change of its own.
    QVERIFY(package("C.qvpack", { { "objects\\", "c.3ds", "c" } }));
    // Installing and removing C before the set-up keeps that first recording out of every killed
    // command.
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
        // Only the number of entries in Backups/ is compared, not their names or bytes.
        all.insert("<backups>", QByteArray::number(backups().size()));
        return all;
    };
    const QMap<QString, QByteArray> before = state();
    const QString resources = m_env->resources();
    QTemporaryDir saved;
    // The trees are copied after the set-up, so each attempt below starts from exactly this point.
    QVERIFY(copyTree(root(), saved.path() + "/root") && copyTree(resources, saved.path() + "/resources"));
    QCOMPARE(qvpack(resolved(command)).exitCode, 0);
    const QMap<QString, QByteArray> after = state();
    // The unkilled run must change the state, or before and after would be equal and the loop
    // would prove nothing.
    QVERIFY(after != before);

    bool finished = false;
    // Attempt n starts again from the saved trees with a kill before operation n. n grows until a
    // run gets through all its operations and exits with 0, with 200 as the limit.
    for (int n = 1; n <= 200 && !finished; ++n) {
        // Back to the state before the command.
        QVERIFY(restoreTree(saved.path() + "/root", root()) && restoreTree(saved.path() + "/resources", resources));
        // The variable is cleared right after the run, so the commands inside state() run
        // unkilled.
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QStringLiteral("op:%1").arg(n));
        const Run killed = qvpack(resolved(command));
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QString());
        finished = killed.exitCode == 0;
        // Only exit code 0 or -1 is accepted, where -1 is what the killed run returns. Any other
        // failure fails the test with its error text.
        QVERIFY2(finished || killed.exitCode == -1, killed.err.constData());
        const QMap<QString, QByteArray> now = state();
        QVERIFY2(now == before || now == after,
                 qPrintable(QStringLiteral("killed at operation %1; against before: %2; against after: %3")
                                .arg(n).arg(differencesOf(before, now), differencesOf(after, now))));
        // Once a run is not killed, it must end exactly at after.
        if (finished)
            QCOMPARE(now, after);
    }
    // If all 200 attempts were killed, the command never finished and the test fails.
    QVERIFY(finished);
}

// The earlier version's layer lies below another package's: the file keeps
// the top layer's bytes, and the new ones come back when that package goes.
void TestRegistrySequences::anUpgradeBelowAnotherPackageKeepsTheTopBytes_data()
{
    QTest::addColumn<QStringList>("steps");
    // S's v1 and T carry A1's bytes, so each of them lies on the same bytes as A below it.
    const QStringList packages{ "package v1/A.qvpack objects/x.bmp=A1 objects/trees/oak.3ds=A1",
                                "package v2/A.qvpack objects/x.bmp=A2 objects/trees/oak.3ds=A2",
                                "package B.qvpack objects/x.bmp=B objects/trees/oak.3ds=B",
                                "package v1/S.qvpack objects/x.bmp=A1 objects/trees/oak.3ds=A1",
                                "package v2/S.qvpack objects/x.bmp=S2 objects/trees/oak.3ds=S2",
                                "package T.qvpack objects/x.bmp=A1 objects/trees/oak.3ds=A1" };
    // B covers A's layer, so the upgrade leaves B's bytes visible. A2's bytes appear only when B
    // goes.
    QTest::newRow("the package above goes first")
        << packages + QStringList{ "install v1/A.qvpack", "install B.qvpack", "install v2/A.qvpack --yes",
                                   "expect objects/x.bmp B", "expect objects/trees/oak.3ds B",
                                   "uninstall B.qvpack", "expect objects/x.bmp A2", "expect objects/trees/oak.3ds A2" };
    // Removing the upgraded A from below B leaves B's bytes in place.
    QTest::newRow("the upgraded package goes first")
        << packages + QStringList{ "install v1/A.qvpack", "install B.qvpack", "install v2/A.qvpack --yes",
                                   "uninstall A.qvpack", "expect objects/x.bmp B", "expect objects/trees/oak.3ds B" };
    // S1 has the same bytes as A1 below it. S2 stays hidden under B until B goes, and removing S
    // then brings back A1.
    QTest::newRow("a layer on the same bytes as the one below")
        << packages + QStringList{ "install v1/A.qvpack", "install v1/S.qvpack", "install B.qvpack",
                                   "install v2/S.qvpack --yes", "expect objects/x.bmp B", "uninstall B.qvpack",
                                   "expect objects/x.bmp S2", "uninstall S.qvpack", "expect objects/x.bmp A1" };
    QTest::newRow("three layers on the same bytes")
        << packages + QStringList{ "install v1/A.qvpack", "install v1/S.qvpack", "install T.qvpack",
                                   "install v2/S.qvpack --yes", "expect objects/x.bmp A1",
                                   "expect objects/trees/oak.3ds A1", "uninstall T.qvpack",
                                   "expect objects/x.bmp S2", "expect objects/trees/oak.3ds S2",
                                   "uninstall S.qvpack", "expect objects/x.bmp A1", "expect objects/trees/oak.3ds A1" };
    // The user changes x.bmp and deletes the oak before the upgrade. The user's bytes and the
    // deletion outlast every uninstall, and the last two steps put the folder back by hand so the
    // final comparison in upgradeSteps can hold.
    QTest::newRow("three layers on the same bytes, the top one changed")
        << packages + QStringList{ "install v1/A.qvpack", "install v1/S.qvpack", "install T.qvpack",
                                   "write objects/x.bmp mine", "delete objects/trees/oak.3ds",
                                   "install v2/S.qvpack --yes", "expect objects/x.bmp mine",
                                   "expect objects/trees/oak.3ds <missing>", "uninstall T.qvpack",
                                   "expect objects/x.bmp mine", "uninstall S.qvpack", "uninstall A.qvpack",
                                   "expect objects/x.bmp mine", "delete objects/x.bmp",
                                   "write objects/trees/oak.3ds the simulator's oak" };
}

void TestRegistrySequences::anUpgradeBelowAnotherPackageKeepsTheTopBytes()
{
    QFETCH(QStringList, steps);
    upgradeSteps(steps);
}

// A folder the earlier version made, emptied by the upgrade, stays while
// another package has a record of a file below it, even one the user deleted.
void TestRegistrySequences::anUpgradeDroppingFilesKeepsAFolderOthersHaveRecordsIn_data()
{
    QTest::addColumn<QStringList>("steps");
    // Version 2 of C drops cx/c.bmp. D keeps a record of cx/d.bmp even after the user deletes that
    // file.
    const QStringList packages{ "package v1/C.qvpack objects/cx/c.bmp=C1 objects/y.bmp=C1",
                                "package v2/C.qvpack objects/y.bmp=C2", "package D.qvpack objects/cx/d.bmp=D" };
    // While D is still recorded, cx stays after C's upgrade and after C's uninstall.
    QTest::newRow("uninstalled one after another")
        << packages + QStringList{ "install v1/C.qvpack", "install D.qvpack", "delete objects/cx/d.bmp",
                                   "install v2/C.qvpack --yes", "expect objects/cx <folder>",
                                   "uninstall C.qvpack", "expect objects/cx <folder>" };
    // When D goes first, cx is empty and no longer recorded by anyone, so it is removed.
    QTest::newRow("the other package first")
        << packages + QStringList{ "install v1/C.qvpack", "install D.qvpack", "delete objects/cx/d.bmp",
                                   "install v2/C.qvpack --yes", "uninstall D.qvpack", "expect objects/cx <missing>" };
}

void TestRegistrySequences::anUpgradeDroppingFilesKeepsAFolderOthersHaveRecordsIn()
{
    QFETCH(QStringList, steps);
    upgradeSteps(steps);
}

// A folder the package holds where its new version has no file goes to the
// package that has files there, which removes it once it empties.
void TestRegistrySequences::anUpgradeLeavingAFolderLetsItGo_data()
{
    QTest::addColumn<QStringList>("steps");
    // E is used only to make cx before C does, in the second row.
    const QStringList packages{ "package v1/C.qvpack objects/cx/c.bmp=C1 objects/y.bmp=C1",
                                "package v2/C.qvpack objects/y.bmp=C2", "package D.qvpack objects/cx/d.bmp=D",
                                "package E.qvpack objects/cx/e.bmp=E" };
    // After the upgrade C has no file in cx, so the folder passes to D, and D's uninstall removes
    // it.
    QTest::newRow("a folder it made")
        << packages + QStringList{ "install v1/C.qvpack", "install D.qvpack", "install v2/C.qvpack --yes",
                                   "expect objects/cx/d.bmp D", "uninstall D.qvpack", "expect objects/cx <missing>" };
    // cx was made by E. E's uninstall leaves it with C's v1, which still has c.bmp there, and then
    // the same hand-over to D follows.
    QTest::newRow("a folder an uninstall gave it")
        << packages + QStringList{ "install E.qvpack", "install v1/C.qvpack", "uninstall E.qvpack",
                                   "install D.qvpack", "install v2/C.qvpack --yes", "uninstall D.qvpack",
                                   "expect objects/cx <missing>" };
}

void TestRegistrySequences::anUpgradeLeavingAFolderLetsItGo()
{
    QFETCH(QStringList, steps);
    upgradeSteps(steps);
}

// A new version that lists a file without writing it keeps the earlier
// version's layer as its own: the file comes back as it was when it goes.
void TestRegistrySequences::anUpgradeNotWritingAFileKeepsItsLayer_data()
{
    QTest::addColumn<QStringList>("steps");
    // v3 lists both files with "-", naming them without carrying their bytes.
    const QStringList packages{ "package v1/A.qvpack objects/x.bmp=A1 objects/trees/oak.3ds=A1",
                                "package v2/A.qvpack objects/x.bmp=A2 objects/trees/oak.3ds=A2",
                                "package v3/A.qvpack objects/x.bmp=- objects/trees/oak.3ds=-",
                                "package B.qvpack objects/x.bmp=B objects/trees/oak.3ds=B" };
    // --skip-existing on the upgrade leaves A1's bytes in place, and A keeps the v1 layer for
    // them.
    QTest::newRow("--skip-existing")
        << packages + QStringList{ "install v1/A.qvpack", "install v2/A.qvpack --yes --skip-existing",
                                   "expect objects/x.bmp A1", "expect objects/trees/oak.3ds A1" };
    QTest::newRow("not carried")
        << packages + QStringList{ "install v1/A.qvpack", "install v3/A.qvpack --yes", "expect objects/x.bmp A1",
                                   "expect objects/trees/oak.3ds A1" };
    // B covers the kept layer until B goes, and then A1's bytes show again.
    QTest::newRow("not carried, below another package")
        << packages + QStringList{ "install v1/A.qvpack", "install B.qvpack", "install v3/A.qvpack --yes",
                                   "expect objects/x.bmp B", "uninstall B.qvpack", "expect objects/x.bmp A1",
                                   "expect objects/trees/oak.3ds A1" };
}

void TestRegistrySequences::anUpgradeNotWritingAFileKeepsItsLayer()
{
    QFETCH(QStringList, steps);
    upgradeSteps(steps);
}

// A layer on the same bytes as the one below, its file deleted: the new
// version's bytes go where nothing is, and go again with the package.
void TestRegistrySequences::anUpgradeOverADeletedFileRecordsWhatIsThere_data()
{
    QTest::addColumn<QStringList>("steps");
    // S1 lies on A's bytes for both files, so both of its layers hold exactly what lies below.
    const QStringList packages{ "package A.qvpack objects/x.bmp=A1 objects/trees/oak.3ds=A1",
                                "package v1/S.qvpack objects/x.bmp=A1 objects/trees/oak.3ds=A1",
                                "package v2/S.qvpack objects/x.bmp=S2 objects/trees/oak.3ds=S2" };
    // The user deletes both files, and v2 of S writes S2 where nothing is. S's uninstall deletes
    // S2 again and leaves both files missing.
    QTest::newRow("a new file and the simulator's own")
        << packages + QStringList{ "install A.qvpack", "install v1/S.qvpack", "delete objects/x.bmp",
                                   "delete objects/trees/oak.3ds", "install v2/S.qvpack --yes",
                                   "expect objects/x.bmp S2", "uninstall S.qvpack", "expect objects/x.bmp <missing>",
                                   "expect objects/trees/oak.3ds <missing>" };
}

void TestRegistrySequences::anUpgradeOverADeletedFileRecordsWhatIsThere()
{
    QFETCH(QStringList, steps);
    upgradeSteps(steps);
}

// What became of each file of the earlier version is said as an uninstall says it.
void TestRegistrySequences::anUpgradeSaysWhatItDidToTheEarlierFiles_data()
{
    QTest::addColumn<QStringList>("steps");
    // v1 of A covers a new file in a new folder, the simulator's grass, y.bmp and x.bmp. v2 keeps
    // only x.bmp.
    const QStringList packages{ "package v1/A.qvpack objects/ax/a.bmp=A1 teratextures/grass.bmp=A1 "
                                "objects/y.bmp=A1 objects/x.bmp=A1",
                                "package v2/A.qvpack objects/x.bmp=A2" };
    // The upgrade's output reports, in uninstall's words, what dropping v1's files did: a.bmp
    // deleted, the grass restored, and y.bmp kept because the user changed it.
    QTest::newRow("files only the earlier version had")
        << packages + QStringList{ "install v1/A.qvpack", "write objects/y.bmp mine", "install v2/A.qvpack --yes",
                                   "says deleted  objects\\ax\\a.bmp", "says restored teratextures\\grass.bmp",
                                   "says kept     objects\\y.bmp  (changed since it was installed)",
                                   "expect objects/y.bmp mine", "expect teratextures/grass.bmp the simulator's grass",
                                   "delete objects/y.bmp" };
    // x.bmp, changed by the user, is reported as kept, yet v2 writes over it. A's uninstall then
    // brings back the user's bytes.
    QTest::newRow("a changed file the new version writes over")
        << packages + QStringList{ "install v1/A.qvpack", "write objects/x.bmp mine", "install v2/A.qvpack --yes",
                                   "says kept     objects\\x.bmp  (changed since it was installed",
                                   "expect objects/x.bmp A2", "uninstall A.qvpack", "expect objects/x.bmp mine",
                                   "delete objects/x.bmp" };
}

void TestRegistrySequences::anUpgradeSaysWhatItDidToTheEarlierFiles()
{
    QFETCH(QStringList, steps);
    upgradeSteps(steps);
}

// Runs the tests with a QCoreApplication, which needs no display.
QTEST_GUILESS_MAIN(TestRegistrySequences)
#include "tst_registrysequences.moc"
