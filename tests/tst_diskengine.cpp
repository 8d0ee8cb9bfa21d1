// The one path to the disk: folders reached beneath a handle, changes made
// relative to their folder's handle, and the journal that plans them checked
// whole before recovery carries anything out. Each test puts a link or a
// hostile plan where a careless engine would follow it, and checks that the
// folder beside the simulator folder is byte for byte as it was.

#include "common.h"
#include "diskchange.h"
#include "detailsfixture.h"
#include "diskarea.h"
#include "files.h"
#include "packageinstaller.h"
#include "packagestore.h"
#include "packageuninstaller.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "registrydatabase.h"
#include "registrytestaccess.h"
#include "registrytransaction.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "systemcalls.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const QByteArray kSecret = "OUTSIDE-SECRET";

// A folder beside the simulator folder that nothing may change.
class Outside
{
public:
    Outside()
    {
        QDir().mkpath(path() + "trees");
        writeAll(path() + "target.txt", kSecret);
        writeAll(path() + "oak.3ds", kSecret + " oak");
        writeAll(path() + "trees/oak.3ds", kSecret + " tree");
        m_before = snapshot(path());
    }
    QString path() const { return m_dir.path() + '/'; }
    bool unchanged() const { return snapshot(path()) == m_before; }

private:
    QTemporaryDir m_dir;
    QMap<QString, QByteArray> m_before;
};

quint64 inodeOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

quint64 deviceOf(const QString &path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_dev) : 0;
}

} // namespace

class TestDiskEngine : public QObject, private QvpackFixture
{
    Q_OBJECT

private slots:
    void init() { setUpQvpack(); }
    void cleanup() { tearDownQvpack(); }

    void foldersNeverLeadOutside_data();
    void foldersNeverLeadOutside();
    void removingATreeDeletesLinksNotWhatTheyLeadTo();
    void hostilePlansAreKeptAsideNotCarriedOut_data();
    void hostilePlansAreKeptAsideNotCarriedOut();
    void linksInsideBackupsAreNotFollowed_data();
    void linksInsideBackupsAreNotFollowed();
    void aDanglingLockLinkCreatesNothing();
    void aReadOnlyFolderFailsCleanly_data();
    void aReadOnlyFolderFailsCleanly();
    void aKilledChangeMeetsALinkAtRecovery_data();
    void aKilledChangeMeetsALinkAtRecovery();
    void aFailedInstallIntoNewFoldersLeavesNoChange();
    void uninstallUnderAFolderSwapLoopStaysInside_data();
    void uninstallUnderAFolderSwapLoopStaysInside();
    void aKilledCreateLeavesTheOldPackageOrTheNew();
    void aKilledRegistrationLeavesTheOldCopyOrTheNew();
    void uninstallThroughAReplacedSimulatorFolderIsRefused();

private:
    using Run = QvpackRunner::Run;
    Run qvpack(const QStringList &arguments) { return m_qvpack->run(arguments); }
    QString root() const { return m_env->root(); }
    // Installs a package replacing the simulator's oak and adding a file.
    void installOakPackage()
    {
        m_env->writeFile("objects/trees/oak.3ds", "the simulator's oak");
        QVERIFY(writePackageOf(work("A.qvpack"), { { "objects\\trees\\", "oak.3ds", "A's oak" },
                                                   { "objects\\trees\\", "pine.3ds", "A's pine" } }));
        const Run installed = qvpack({ "install", "--root", root(), "--yes", work("A.qvpack") });
        QVERIFY2(installed.exitCode == 0, installed.err.constData());
    }
};

void TestDiskEngine::foldersNeverLeadOutside_data()
{
    QTest::addColumn<bool>("beneath");
    QTest::addColumn<QString>("link");    // what the link below the area points to
    QTest::addColumn<int>("links");       // DiskArea::Links
    QTest::addColumn<bool>("reachable");  // whether folder("objects/alias") opens
    for (const bool beneath : TestEnv::Resolving::kBothWays) {
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "absolute link to outside"))
            << beneath << "<outside>" << int(DiskArea::Links::StayInside) << false;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "relative link to outside"))
            << beneath << "../../outside" << int(DiskArea::Links::StayInside) << false;
        // Followed either way: by the kernel, or walked one name at a time.
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "link that stays inside"))
            << beneath << "trees" << int(DiskArea::Links::StayInside) << true;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "link inside our own folder"))
            << beneath << "trees" << int(DiskArea::Links::Refused) << false;
    }
}

void TestDiskEngine::foldersNeverLeadOutside()
{
    QFETCH(bool, beneath);
    QFETCH(QString, link);
    QFETCH(int, links);
    QFETCH(bool, reachable);
    QV_RESOLVE_PATHS(beneath);
    QTemporaryDir base;
    const QString area = base.path() + "/area/";
    QVERIFY(QDir().mkpath(area + "objects/trees") && QDir().mkpath(base.path() + "/outside"));
    QVERIFY(QFile::link(link == "<outside>" ? base.path() + "/outside" : link, area + "objects/alias"));

    QString error;
    const DiskArea opened = DiskArea::open(area, DiskArea::Links(links), &error);
    QVERIFY2(opened.isValid(), qPrintable(error));
    const DiskArea::Folder alias = opened.folder("objects/alias", nullptr, &error);
    QCOMPARE(alias.isValid(), reachable);
    if (!reachable)
        QVERIFY2(error.contains("objects/alias"), qPrintable(error));
    // Below it nothing is made either.
    QStringList made;
    QCOMPARE(opened.folder("objects/alias/new", &made, &error).isValid(), reachable);
    QCOMPARE(QFileInfo::exists(base.path() + "/outside/new"), false);
    // Names are plain, one folder at a time.
    const DiskArea::Folder objects = opened.folder("objects", nullptr, &error);
    QVERIFY(objects.isValid());
    for (const QString &name : { "..", ".", "", "../outside", "alias/x" })
        QCOMPARE(objects.removeFile(name), EINVAL);
    QVERIFY(!opened.folder("objects/../..", nullptr, &error).isValid());
    // Another folder now at the path is not the one that was recorded.
    QVERIFY(!DiskArea::open(area, DiskArea::Links(links), &error, opened.device(), opened.inode() + 1).isValid());
}

void TestDiskEngine::removingATreeDeletesLinksNotWhatTheyLeadTo()
{
    Outside outside;
    QTemporaryDir base;
    QVERIFY(QDir().mkpath(base.path() + "/Backups/x/objects"));
    QVERIFY(writeAll(base.path() + "/Backups/x/objects/a.3ds", "a"));
    QVERIFY(QFile::link(outside.path(), base.path() + "/Backups/x/objects/escape"));
    QVERIFY(QFile::link(outside.path() + "target.txt", base.path() + "/Backups/x/target.txt"));
    QString error;
    const DiskArea area = DiskArea::open(base.path(), DiskArea::Links::Refused, &error);
    QCOMPARE(area.folder("Backups", nullptr, &error).removeTree("x"), 0);
    QVERIFY(!QFileInfo::exists(base.path() + "/Backups/x"));
    QVERIFY(outside.unchanged());
}

void TestDiskEngine::hostilePlansAreKeptAsideNotCarriedOut_data()
{
    QTest::addColumn<QString>("hostility");
    QTest::newRow("a simulator folder the registry does not know") << "unknown root";
    QTest::newRow("a path that climbs out") << "dot dot";
    QTest::newRow("a resource file that is not ours") << "registry file";
    QTest::newRow("all of Backups") << "backups itself";
    QTest::newRow("a simulator folder moved since") << "wrong inode";
    QTest::newRow("absolute paths of an older format") << "absolute paths";
    QTest::newRow("an aside name that climbs out") << "aside kind";
}

// A plan in the registry naming files the change could not have made: the
// next command refuses it whole, keeps it for the user and says so.
void TestDiskEngine::hostilePlansAreKeptAsideNotCarriedOut()
{
    QFETCH(QString, hostility);
    Outside outside;
    installOakPackage();
    const QMap<QString, QByteArray> rootBefore = snapshot(root());
    const QString resources = m_env->resources();
    const QMap<QString, QByteArray> backupsBefore = snapshot(resources + "/Backups");

    const QString cleanRoot = QDir::cleanPath(root());
    QString rootPath = cleanRoot;
    QJsonArray place{ "root", "objects/trees/oak.3ds" };
    QString aside = "qvkeep";
    quint64 rootInode = inodeOf(cleanRoot);
    QJsonArray undoRemove{ "resources", "Backups/nothing" };
    if (hostility == "unknown root") {
        rootPath = QDir::cleanPath(outside.path());
        rootInode = inodeOf(rootPath);
        place = QJsonArray{ "root", "target.txt" };
    } else if (hostility == "dot dot") {
        place = QJsonArray{ "root", "../" + QFileInfo(QDir::cleanPath(outside.path())).fileName() + "/target.txt" };
    } else if (hostility == "registry file") {
        undoRemove = QJsonArray{ "resources", "Registry.sqlite" };
    } else if (hostility == "backups itself") {
        undoRemove = QJsonArray{ "resources", "Backups" };
    } else if (hostility == "wrong inode") {
        rootInode += 1;
    } else if (hostility == "absolute paths") {
        place = QJsonArray{ "root", outside.path() + "target.txt" };
    } else if (hostility == "aside kind") {
        aside = "x/../../y";
    }
    const QJsonObject area{ { "path", rootPath }, { "device", QString::number(deviceOf(rootPath)) },
                            { "inode", QString::number(rootInode) } };
    const QJsonObject resourceArea{ { "path", resources }, { "device", QString::number(deviceOf(resources)) },
                                    { "inode", QString::number(inodeOf(resources)) } };
    const QJsonObject plan{ { "version", 2 }, { "id", "hostile1" },
                            { "areas", QJsonObject{ { "root", area }, { "resources", resourceArea } } },
                            { "targets", QJsonArray{ QJsonObject{ { "place", place }, { "existed", false },
                                                                  { "aside", aside } } } },
                            { "undoRemoves", QJsonArray{ undoRemove } } };
    {
        OperationResult opened;
        const auto db = Registry::RegistryDatabase::open(resources + "/Registry.sqlite", &opened);
        QVERIFY2(db, qPrintable(opened.text()));
        Registry::ChangeRecord change;
        change.plan = QJsonDocument(plan).toJson();
        QVERIFY(RegistryTestAccess::begin(*db).ok && db->addChange(&change).ok && RegistryTestAccess::commit(*db).ok);
    }

    const Run next = qvpack({ "packages" });
    QVERIFY2(next.err.contains("was not carried out"), next.err.constData());
    QVERIFY(outside.unchanged());
    QCOMPARE(snapshot(root()), rootBefore);
    QCOMPARE(snapshot(resources + "/Backups"), backupsBefore);
    QVERIFY(QFileInfo::exists(resources + "/Registry.sqlite"));
    QCOMPARE(QDir(resources).entryList({ "Refused change *.json" }).size(), 1);
    // Told once: the registry can be changed again.
    QVERIFY2(!qvpack({ "packages" }).err.contains("was not carried out"), "told twice");
    const Run uninstalled = qvpack({ "uninstall", "A.qvpack" });
    QVERIFY2(uninstalled.exitCode == 0, uninstalled.err.constData());
    QCOMPARE(readAll(root() + "objects/trees/oak.3ds"), QByteArray("the simulator's oak"));
}

void TestDiskEngine::linksInsideBackupsAreNotFollowed_data()
{
    QTest::addColumn<QString>("hostility");
    QTest::newRow("a backup folder replaced by a link") << "folder link";
    QTest::newRow("a backup file replaced by a link") << "file link";
    QTest::newRow("a backup record naming all of Backups") << "dot";
}

// Uninstall puts back the copy from Backups/ only through our own folders:
// a link there is never followed, and a record naming anything but a copy
// is refused; the package stays installed, nothing outside changes.
void TestDiskEngine::linksInsideBackupsAreNotFollowed()
{
    QFETCH(QString, hostility);
    Outside outside;
    installOakPackage();
    const QString backups = m_env->resources() + "/Backups/";
    const QStringList copies = filesBelow(backups);
    QCOMPARE(copies.size(), 1);
    const QString copy = backups + copies.first();
    if (hostility == "folder link") {
        const QString objects = copy.left(copy.indexOf("/objects/") + 8);
        QVERIFY(QDir(objects).removeRecursively());
        QVERIFY(QFile::link(outside.path(), objects));
        QVERIFY(QDir().mkpath(outside.path() + "trees"));
    } else if (hostility == "file link") {
        QVERIFY(QFile::remove(copy));
        QVERIFY(QFile::link(outside.path() + "oak.3ds", copy));
    } else {
        OperationResult opened;
        const auto db = Registry::RegistryDatabase::open(m_env->resources() + "/Registry.sqlite", &opened);
        QVERIFY(db);
        QVERIFY(RegistryTestAccess::begin(*db).ok);
        Registry::Stack stack = db->stack(db->roots().first().id, "objects\\trees\\oak.3ds");
        QCOMPARE(stack.size(), 1);
        stack.first().backup = ".";
        QVERIFY(db->writeStack(db->roots().first().id, "objects\\trees\\oak.3ds", &stack).ok);
        QVERIFY(RegistryTestAccess::commit(*db).ok);
    }
    const QMap<QString, QByteArray> backupsBefore = snapshot(backups);

    const Run uninstalled = qvpack({ "uninstall", "A.qvpack" });
    QVERIFY2(uninstalled.exitCode != 0, uninstalled.out.constData());
    QVERIFY2(uninstalled.err.contains("oak.3ds"), uninstalled.err.constData());
    QVERIFY(outside.unchanged());
    QCOMPARE(readAll(root() + "objects/trees/oak.3ds"), QByteArray("A's oak"));
    QCOMPARE(snapshot(backups), backupsBefore);
    QCOMPARE(m_qvpack->registered(), QStringList{ "A.qvpack" });
}

void TestDiskEngine::aDanglingLockLinkCreatesNothing()
{
    Outside outside;
    const QString lock = m_env->resources() + "/Registry.lock";
    QFile::remove(lock);
    QVERIFY(QFile::link(outside.path() + "made-by-lock", lock));
    QVERIFY(writePackageOf(work("A.qvpack"), { { "objects\\", "a.3ds", "a" } }));
    const Run installed = qvpack({ "install", "--root", root(), "--yes", work("A.qvpack") });
    QVERIFY2(installed.exitCode != 0, installed.out.constData());
    QVERIFY2(installed.err.contains("Registry.lock"), installed.err.constData());
    QVERIFY(outside.unchanged());
    QVERIFY(!QFileInfo::exists(root() + "objects/a.3ds"));
}

void TestDiskEngine::aReadOnlyFolderFailsCleanly_data()
{
    QTest::addColumn<bool>("uninstalling"); // else installing into the folder
    QTest::newRow("install") << false;
    QTest::newRow("uninstall") << true;
}

// A folder nobody may change (root ignores permissions, not an immutable
// folder): the change fails naming the file and the system's reason, and
// leaves the folder, the backups and the registry as they were.
void TestDiskEngine::aReadOnlyFolderFailsCleanly()
{
    QFETCH(bool, uninstalling);
    if (uninstalling)
        installOakPackage();
    else
        m_env->writeFile("objects/trees/oak.3ds", "the simulator's oak");
    QVERIFY(writePackageOf(work("B.qvpack"), { { "objects\\trees\\", "oak.3ds", "B's oak" },
                                               { "objects\\trees\\", "elm.3ds", "B's elm" } }));
    const QString trees = root() + "objects/trees";
    const QMap<QString, QByteArray> rootBefore = snapshot(root());
    const QMap<QString, QByteArray> backupsBefore = snapshot(m_env->resources() + "/Backups");
    const QStringList registeredBefore = m_qvpack->registered();
    QCOMPARE(QProcess::execute("chattr", { "+i", trees }), 0);
    const Run run = uninstalling ? qvpack({ "uninstall", "A.qvpack" })
                                 : qvpack({ "install", "--root", root(), "--yes", work("B.qvpack") });
    QProcess::execute("chattr", { "-i", trees });
    QVERIFY2(run.exitCode == 1, run.out.constData());
    QVERIFY2(run.err.contains("objects/trees/") || run.err.contains("objects\\trees\\"), run.err.constData());
    QVERIFY2(run.err.contains("Operation not permitted"), run.err.constData());
    QCOMPARE(snapshot(root()), rootBefore);
    QCOMPARE(snapshot(m_env->resources() + "/Backups"), backupsBefore);
    QCOMPARE(m_qvpack->registered(), registeredBefore);
}

void TestDiskEngine::aKilledChangeMeetsALinkAtRecovery_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("install") << "install";
    QTest::newRow("uninstall") << "uninstall";
}

// Killed at each step, the change meets objects/trees swapped for a link to
// outside when the next command recovers it: nothing outside changes, and
// once the folder is back the one after finishes or undoes the change.
void TestDiskEngine::aKilledChangeMeetsALinkAtRecovery()
{
    QFETCH(QString, command);
    Outside outside;
    m_env->writeFile("objects/trees/oak.3ds", "the simulator's oak");
    QVERIFY(writePackageOf(work("A.qvpack"), { { "objects\\trees\\", "oak.3ds", "A's oak" },
                                               { "objects\\trees\\", "pine.3ds", "A's pine" } }));
    const QStringList arguments = command == "install"
        ? QStringList{ "install", "--root", root(), "--yes", work("A.qvpack") } : QStringList{ "uninstall", "A.qvpack" };
    const QString resources = m_env->resources();
    if (command == "uninstall")
        QCOMPARE(qvpack({ "install", "--root", root(), work("A.qvpack") }).exitCode, 0);
    QTemporaryDir saved;
    QVERIFY(copyTree(root(), saved.path() + "/root") && copyTree(resources, saved.path() + "/resources"));
    const QMap<QString, QByteArray> before = snapshot(root());
    QCOMPARE(qvpack(arguments).exitCode, 0);
    const QMap<QString, QByteArray> after = snapshot(root());

    bool finished = false;
    for (int n = 1; n <= 60 && !finished; ++n) {
        QVERIFY(restoreTree(saved.path() + "/root", root()) && restoreTree(saved.path() + "/resources", resources));
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QStringLiteral("op:%1").arg(n));
        finished = qvpack(arguments).exitCode == 0;
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QString());
        const QString trees = root() + "objects/trees";
        QVERIFY(QFile::rename(trees, trees + ".away") && QFile::link(outside.path() + "trees", trees));
        qvpack({ "packages" });
        QVERIFY2(outside.unchanged(), qPrintable(QStringLiteral("killed at operation %1").arg(n)));
        QVERIFY(QFile::remove(trees) && QFile::rename(trees + ".away", trees));
        qvpack({ "packages" });
        const QMap<QString, QByteArray> now = snapshot(root());
        QVERIFY2(now == before || now == after, qPrintable(QStringLiteral("killed at operation %1: %2")
                                                               .arg(n).arg(QStringList(now.keys()).join(','))));
    }
    QVERIFY(finished);
}

// An install that fails after its files were placed in folders it made
// (here the stored copy cannot be written) is undone whole: the folders go,
// and no change is left for the next command to carry out.
void TestDiskEngine::aFailedInstallIntoNewFoldersLeavesNoChange()
{
    QVERIFY(writePackageOf(work("A.qvpack"), { { "objects\\new\\deep\\", "a.3ds", "a" }, { "tracks\\", "t.qvtrack", "t" } }));
    QVERIFY(writeAll(m_env->resources() + "/Packages", "a file where the store belongs"));
    const Run installed = qvpack({ "install", "--root", root(), "--yes", work("A.qvpack") });
    QVERIFY2(installed.exitCode == 1, installed.out.constData());
    QCOMPARE(snapshot(root()), (QMap<QString, QByteArray>{}));
    const Run next = qvpack({ "packages" });
    QVERIFY2(!next.err.contains("tries again") && !next.err.contains("could not"), next.err.constData());
    OperationResult opened;
    const auto db = Registry::RegistryDatabase::open(m_env->resources() + "/Registry.sqlite", &opened);
    QVERIFY(db);
    QVERIFY(!db->change());
}

void TestDiskEngine::uninstallUnderAFolderSwapLoopStaysInside_data()
{
    QTest::addColumn<bool>("beneath");
    QTest::addColumn<bool>("undoneInstall"); // else an uninstall that deletes and restores
    for (const bool beneath : TestEnv::Resolving::kBothWays) {
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "uninstall")) << beneath << false;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "install undone")) << beneath << true;
    }
}

// While the change deletes, restores, writes or undoes files in
// objects/trees, another thread keeps swapping that folder for a link to a
// folder outside holding files of the same names. Whatever the change then
// does, it does inside, and an undone install leaves the simulator's own
// file where it was.
void TestDiskEngine::uninstallUnderAFolderSwapLoopStaysInside()
{
    QFETCH(bool, beneath);
    QFETCH(bool, undoneInstall);
    QV_RESOLVE_PATHS(beneath);
    int swaps = 0;
    for (int round = 0; round < 25; ++round) {
        Outside outside;
        DetailsFixture fixture;
        fixture.env.writeFile("objects/trees/oak.3ds", "the simulator's oak");
        const QList<DetailsFixture::File> files{ { "objects/trees/oak.3ds", "A's oak" },
                                                 { "objects/trees/pine.3ds", "A's pine" },
                                                 { "objects/trees/ash.3ds", "A's ash" } };
        Package *package = undoneInstall ? nullptr : fixture.install("A.qvpack", files);
        QTemporaryDir incoming;
        QList<PackageWriter::File> packed;
        for (const DetailsFixture::File &file : files)
            packed.append({ "objects\\trees\\", QFileInfo(file.path).fileName().toLatin1(), file.contents });
        QVERIFY(writePackageOf(incoming.filePath("A.qvpack"), packed));

        const QByteArray trees = QFile::encodeName(fixture.root() + "objects/trees");
        const QByteArray real = trees + ".real";
        const QByteArray link = QFile::encodeName(outside.path() + "trees");
        std::atomic<bool> stop{ false };
        std::thread swapper([&] {
            while (!stop) {
                if (::rename(trees.constData(), real.constData()) == 0) {
                    // A failed swap only means fewer swaps, which the count shows.
                    swaps += ::symlink(link.constData(), trees.constData()) == 0 ? 1 : 0;
                    std::this_thread::yield();
                    ::unlink(trees.constData());
                    ::rename(real.constData(), trees.constData());
                }
                std::this_thread::yield();
            }
        });
        if (undoneInstall) {
            // Every file placed, then the install fails and is undone.
            QvPack::PackageInstaller installer(incoming.filePath("A.qvpack"), fixture.root());
            DiskChange::setAfterPlacingHook([] { return false; });
            installer.install({ installer.allTicks(), true }, { Common::resourceDirectory(), {} });
            DiskChange::setAfterPlacingHook({});
        } else {
            PackageUninstaller uninstaller(fixture.settings(), package);
            uninstaller.open();
            if (uninstaller.findRows())
                uninstallWith(uninstaller, QVector<bool>(uninstaller.rows().size(), true), fixture.settings());
        }
        stop = true;
        swapper.join();
        if (QFileInfo::exists(QFile::decodeName(real)) && !QFileInfo(QFile::decodeName(trees)).isDir()) {
            QFile::remove(QFile::decodeName(trees));
            QVERIFY(QFile::rename(QFile::decodeName(real), QFile::decodeName(trees)));
        }
        // An undo that could not reach a folder stays in the registry; the
        // next command carries it out.
        {
            const RegistryTransaction next(Common::resourceDirectory());
            QVERIFY2(next.opened().ok, qPrintable(next.opened().text()));
        }
        QVERIFY2(outside.unchanged(), qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY(QFileInfo(QFile::decodeName(trees)).isDir());
        if (undoneInstall)
            QVERIFY2(readAll(QFile::decodeName(trees) + "/oak.3ds") == "the simulator's oak",
                     qPrintable(QDir(QFile::decodeName(trees)).entryList(QDir::AllEntries | QDir::Hidden | QDir::System).join(',')
                                + " real:" + QDir(QFile::decodeName(real)).entryList(QDir::AllEntries | QDir::Hidden).join(',')));
    }
    QVERIFY(swaps > 25); // the folder was swapped while the changes ran
}


// A create killed at any step leaves the package it was to replace as it
// was, or the new one, and nothing beside it: the new package has no name
// until it is complete.
void TestDiskEngine::aKilledCreateLeavesTheOldPackageOrTheNew()
{
    const QString demo = work("demo");
    QCOMPARE(qvpack({ "make-demo", demo }).exitCode, 0);
    QVERIFY(QDir().mkpath(work("out")));
    const QString out = work("out/Demo.qvpack");
    const QStringList create{ "create", demo + "/tracks/DemoLoop.qvtrack", "-o", out, "--title" };
    QCOMPARE(qvpack(create + QStringList{ "Old" }).exitCode, 0);
    const QByteArray old = readAll(out);
    QCOMPARE(qvpack(create + QStringList{ "New" }).exitCode, 0);
    const QByteArray made = readAll(out);
    QVERIFY(made != old);

    bool finished = false;
    for (int n = 1; n <= 50 && !finished; ++n) {
        QVERIFY(writeAll(out, old));
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QStringLiteral("op:%1").arg(n));
        const Run killed = qvpack(create + QStringList{ "New" });
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QString());
        finished = killed.exitCode == 0;
        QVERIFY2(finished || killed.exitCode == -1, killed.err.constData());
        // Where no file can be made without a name, a kill leaves the hidden
        // one it is written under, which the next create of it removes.
        QStringList beside = filesBelow(work("out"));
        if (!SystemCalls::enabled(SystemCalls::Call::UnnamedFile))
            beside.erase(std::remove_if(beside.begin(), beside.end(),
                                        [](const QString &name) { return name.startsWith(".Demo.qvpack.qvpart-"); }),
                         beside.end());
        QCOMPARE(beside, QStringList{ "Demo.qvpack" });
        const QByteArray now = readAll(out);
        QVERIFY2(now == old || now == made, qPrintable(QStringLiteral("killed at operation %1").arg(n)));
        if (finished)
            QCOMPARE(now, made);
    }
    QVERIFY(finished);
}

// Registering a created package copies it into the store as a journalled
// change: a kill at any step leaves the earlier copy and record or the new
// ones, and nothing beside them, once the next process has looked.
void TestDiskEngine::aKilledRegistrationLeavesTheOldCopyOrTheNew()
{
    const QString first = m_env->writeFile("v1/Loop.qvpack", "first bytes");
    const QString second = m_env->writeFile("v2/Loop.qvpack", "newer bytes");
    {
        RegistryView settings;
        QVERIFY(registerWith(&settings, first, "Loop", true).ok);
    }
    const QString resources = m_env->resources();
    const auto state = [&] {
        {
            const RegistryTransaction look(resources); // finishes or undoes an interrupted change
            if (!look.opened().ok)
                return QMap<QString, QByteArray>{ { "<registry>", "cannot be opened" } };
        }
        const RegistryView settings;
        QMap<QString, QByteArray> all = snapshot(resources + "/OwnPackages");
        QStringList titles;
        for (const Package *package : settings.packages)
            titles << package->title;
        all.insert("<titles>", titles.join(',').toUtf8());
        return all;
    };
    const QMap<QString, QByteArray> before = state();
    QTemporaryDir saved;
    QVERIFY(copyTree(resources, saved.path()));

    bool finished = false;
    for (int n = 1; n <= 60 && !finished; ++n) {
        QVERIFY(restoreTree(saved.path(), resources));
        // In a child of its own, which the crash point kills.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            qputenv("QVPACKAGER_CRASH_AT", QByteArray("op:") + QByteArray::number(n));
            const RegistryView settings;
            ::_exit(PackageStore::registerPackage({ resources, {} }, second, "Loop 2", true).ok ? 0 : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        QVERIFY2(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL), qPrintable(QString::number(status)));
        const QMap<QString, QByteArray> now = state();
        const bool isBefore = now == before;
        const bool isAfter = now.value("Loop.qvpack") == "newer bytes" && now.value("<titles>") == "Loop 2"
            && now.size() == before.size();
        QVERIFY2(isBefore || isAfter, qPrintable(QStringLiteral("killed at operation %1: %2")
                                                   .arg(n).arg(differencesOf(before, now))));
        if (finished)
            QVERIFY(isAfter);
    }
    QVERIFY(finished);
}

// The simulator folder was replaced by a link to a copy of it (a backup of
// the user's, say) before the uninstall: the copy is another folder, whose
// files the uninstall must neither set aside nor delete. It is refused
// naming both and pointing to relocate; the package stays registered.
void TestDiskEngine::uninstallThroughAReplacedSimulatorFolderIsRefused()
{
    installOakPackage();
    const QString real = QDir::cleanPath(root());
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.path() + "/copy";
    QVERIFY(copyTree(real, copy));
    QVERIFY(QDir().rename(real, real + ".real"));
    QVERIFY(QFile::link(copy, real));
    const QMap<QString, QByteArray> copyBefore = snapshot(copy);
    const QMap<QString, QByteArray> realBefore = snapshot(real + ".real");
    const QString refusal = DiskChange::notTheRecordedFolder(real, QFileInfo(real).canonicalFilePath());

    const Run uninstalled = qvpack({ "uninstall", "A.qvpack" });
    const QMap<QString, QByteArray> copyAfter = snapshot(copy);
    QVERIFY(QFile::remove(real) && QDir().rename(real + ".real", real));

    QCOMPARE(uninstalled.exitCode, 1);
    QVERIFY2(uninstalled.err.contains(refusal.toUtf8()), uninstalled.err.constData());
    QVERIFY2(uninstalled.err.contains("relocate"), uninstalled.err.constData());
    QCOMPARE(copyAfter, copyBefore);
    QCOMPARE(snapshot(real), realBefore);
    QCOMPARE(m_qvpack->registered(), QStringList{ "A.qvpack" });
    const Run after = qvpack({ "uninstall", "A.qvpack" });
    QVERIFY2(after.exitCode == 0, after.err.constData());
    QCOMPARE(readAll(root() + "objects/trees/oak.3ds"), QByteArray("the simulator's oak"));
}

QTEST_GUILESS_MAIN(TestDiskEngine)
#include "tst_diskengine.moc"
