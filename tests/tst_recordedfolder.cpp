// The registry knows each simulator folder by its identity (device and
// inode), not only by its path: every job acts only on the folder it
// recorded. A folder replaced by a link to a copy of it, before a job or
// while it runs, is refused or left as it was; a plan naming any other folder
// is kept aside; two installs of one file name at once record one package.

#include "common.h"
#include "diskchange.h"
#include "files.h"
#include "packageinstaller.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "registrydatabase.h"
#include "registrytestaccess.h"
#include "testenv.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

class TestRecordedFolder : public QObject, private QvpackFixture
{
    Q_OBJECT

private slots:
    void init() { setUpQvpack(); }
    void cleanup()
    {
        DiskChange::setBeforePlacingHook({});
        tearDownQvpack();
    }

    void simulatorFolderReplacedByALinkIsRefused_data();
    void simulatorFolderReplacedByALinkIsRefused();
    void simulatorFolderSwappedWhileAnInstallRuns();
    void planNamingAnotherFolderIsKeptAside();
    void twoInstallsOfOneNameAtOnceRecordOne();

private:
    using Run = QvpackRunner::Run;
    Run qvpack(const QStringList &arguments) { return m_qvpack->run(arguments); }
    QString root() const { return m_env->root(); }
    QString rootPath() const { return QDir::cleanPath(root()); }
    // The simulator folder with A installed over one of its own files.
    void installA()
    {
        m_env->writeFile("objects/trees/oak.3ds", "the simulator's oak");
        QVERIFY(writePackageOf(work("A.qvpack"), { { "objects\\trees\\", "oak.3ds", "A's oak" },
                                                   { "objects\\trees\\", "pine.3ds", "A's pine" },
                                                   { "tracks\\", "a.qvtrack", "A's track" } }));
        QCOMPARE(qvpack({ "config", "--set-root", root() }).exitCode, 0);
        const Run installed = qvpack({ "install", work("A.qvpack") });
        QVERIFY2(installed.exitCode == 0, installed.err.constData());
    }
    // Moves the simulator folder away, puts a copy of it elsewhere and a link
    // to the copy where the folder was; returns the copy's path.
    QString replaceByALinkToACopy(QTemporaryDir &elsewhere)
    {
        const QString copy = elsewhere.filePath("copy");
        if (!copyTree(rootPath(), copy) || !QDir().rename(rootPath(), elsewhere.filePath("real"))
            || !QFile::link(copy, rootPath()))
            return QString();
        return copy;
    }
};

void TestRecordedFolder::simulatorFolderReplacedByALinkIsRefused_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::newRow("install") << QStringList{ "install", "--yes", "B.qvpack" };
    QTest::newRow("upgrade") << QStringList{ "install", "--yes", "A.qvpack" };
    QTest::newRow("extract") << QStringList{ "extract", "B.qvpack" };
    QTest::newRow("repair") << QStringList{ "repair", "A.qvpack" };
    QTest::newRow("check --full") << QStringList{ "check", "--full" };
    QTest::newRow("uninstall") << QStringList{ "uninstall", "A.qvpack" };
}

// The simulator folder replaced by a link to a copy of it (the user's data,
// or a backup): no job reads or writes the copy as if it were the folder
// the packages went into. Each says so, naming the folder, and changes
// nothing; the registry is as it was.
void TestRecordedFolder::simulatorFolderReplacedByALinkIsRefused()
{
    QFETCH(QStringList, command);
    installA();
    if (command.first() == "repair")
        QVERIFY(QFile::remove(root() + "objects/trees/pine.3ds")); // something for it to do
    QVERIFY(writePackageOf(work("B.qvpack"), { { "objects\\", "b.3ds", "B's b" },
                                               { "objects\\trees\\", "oak.3ds", "B's oak" } }));
    for (QString &argument : command) {
        if (argument.endsWith(".qvpack") && command.first() != "uninstall" && command.first() != "repair")
            argument = work(argument);
    }
    const QByteArray registered = qvpack({ "--json", "packages" }).out;
    QTemporaryDir elsewhere;
    const QString copy = replaceByALinkToACopy(elsewhere);
    QVERIFY(!copy.isEmpty());
    const auto copyBefore = snapshot(copy);
    const auto realBefore = snapshot(elsewhere.filePath("real"));

    const Run run = qvpack(command);
    QCOMPARE(run.exitCode, 1);
    const QByteArray said = run.out + run.err; // check reports each file on standard output
    QVERIFY2(said.contains("is not the simulator folder the registry knows"), said.constData());
    QVERIFY2(said.contains(QFile::encodeName(QDir::toNativeSeparators(rootPath()))), said.constData());
    QCOMPARE(snapshot(copy), copyBefore);
    QCOMPARE(snapshot(elsewhere.filePath("real")), realBefore);
    QCOMPARE(qvpack({ "--json", "packages" }).out, registered);

    // The folder back in its place, the same command works.
    QVERIFY(QFile::remove(rootPath()) && QDir().rename(elsewhere.filePath("real"), rootPath()));
    const Run again = qvpack(command);
    QVERIFY2(again.exitCode == 0, again.err.constData());
}

// The simulator folder is replaced by a link to a copy while an install
// runs, after its files were written and before they are placed: the
// install acts through the handle it opened, on the real folder or not at
// all, and the copy is never touched.
void TestRecordedFolder::simulatorFolderSwappedWhileAnInstallRuns()
{
    installA();
    QVERIFY(writePackageOf(work("B.qvpack"), { { "objects\\", "b.3ds", "B's b" },
                                               { "objects\\trees\\", "oak.3ds", "B's oak" } }));
    QTemporaryDir elsewhere;
    QString copy;
    QMap<QString, QByteArray> copyBefore;
    DiskChange::setBeforePlacingHook([&] {
        copy = replaceByALinkToACopy(elsewhere);
        copyBefore = snapshot(copy);
    });
    QvPack::PackageInstaller installer(work("B.qvpack"), root());
    const OperationResult result = installer.install({ installer.allTicks(), false }, { m_env->resources(), {} });
    DiskChange::setBeforePlacingHook({});
    QVERIFY(!copy.isEmpty());
    QCOMPARE(snapshot(copy), copyBefore);
    const QString real = elsewhere.filePath("real");
    // The real folder holds B, or stayed as it was, with nothing of ours in it.
    QCOMPARE(readAll(real + "/objects/b.3ds", "<none>"), result.ok ? QByteArray("B's b") : QByteArray("<none>"));
    for (const QString &file : filesBelow(real))
        QVERIFY2(!QFileInfo(file).fileName().startsWith('.'), qPrintable(file));
    // And whatever the outcome, the next command refuses the copy.
    const Run next = qvpack({ "uninstall", "A.qvpack" });
    QCOMPARE(next.exitCode, 1);
    QCOMPARE(snapshot(copy), copyBefore);
}

// A plan in the registry that names a folder the registry does not know
// (here with the flag an earlier version wrote to let an extract through)
// is never carried out there: it is kept aside, said once, and the next
// commands work.
void TestRecordedFolder::planNamingAnotherFolderIsKeptAside()
{
    installA();
    QTemporaryDir other;
    QVERIFY(writeAll(other.filePath("victim.txt"), "someone's file"));
    struct stat folder, resources;
    QVERIFY(::stat(QFile::encodeName(other.path()).constData(), &folder) == 0);
    QVERIFY(::stat(QFile::encodeName(m_env->resources()).constData(), &resources) == 0);
    const auto area = [](const QString &path, const struct stat &status) {
        return QJsonObject{ { "path", path }, { "device", QString::number(status.st_dev) },
                            { "inode", QString::number(status.st_ino) } };
    };
    const QJsonObject plan{ { "version", 2 }, { "id", "mxhandmade" }, { "unregisteredRoot", true },
                            { "placing", true },
                            { "areas", QJsonObject{ { "root", area(other.path(), folder) },
                                                    { "resources", area(m_env->resources(), resources) } } },
                            { "targets", QJsonArray{ QJsonObject{ { "place", QJsonArray{ "root", "victim.txt" } },
                                                                  { "existed", false },
                                                                  { "aside", "qvkeep" } } } } };
    {
        OperationResult opened;
        auto db = Registry::RegistryDatabase::open(m_env->resources() + "/Registry.sqlite", &opened);
        QVERIFY(db);
        Registry::ChangeRecord change;
        change.plan = QJsonDocument(plan).toJson(QJsonDocument::Compact);
        QVERIFY(RegistryTestAccess::begin(*db).ok && db->addChange(&change).ok && RegistryTestAccess::commit(*db).ok);
    }
    const Run next = qvpack({ "packages" });
    QCOMPARE(next.exitCode, 0);
    QVERIFY2(next.err.contains("was not carried out"), next.err.constData());
    QCOMPARE(readAll(other.filePath("victim.txt")), QByteArray("someone's file"));
    QCOMPARE(QDir(m_env->resources()).entryList({ "Refused change *.json" }).size(), 1);
    const Run after = qvpack({ "uninstall", "A.qvpack" });
    QVERIFY2(after.exitCode == 0 && !after.err.contains("was not carried out"), after.err.constData());
}

// Two installs of packages with one file name, started together: both
// decide under the registry's lock whether that name is installed, so one
// installs and the other stops, saying why. Never both, one over the other.
void TestRecordedFolder::twoInstallsOfOneNameAtOnceRecordOne()
{
    QCOMPARE(qvpack({ "config", "--set-root", root() }).exitCode, 0);
    QVERIFY(QDir().mkpath(work("one")) && QDir().mkpath(work("two")));
    QVERIFY(writePackageOf(work("one/Same.qvpack"), { { "objects\\", "one.3ds", "one" } }));
    QVERIFY(writePackageOf(work("two/Same.qvpack"), { { "objects\\", "two.3ds", "two" } }));
    for (int round = 0; round < 5; ++round) {
        QProcess *first = m_qvpack->start({ "install", work("one/Same.qvpack") });
        QProcess *second = m_qvpack->start({ "install", work("two/Same.qvpack") });
        const Run one = QvpackRunner::finish(first);
        const Run two = QvpackRunner::finish(second);
        QCOMPARE(one.exitCode + two.exitCode, 1);
        const Run &refused = one.exitCode ? one : two;
        QVERIFY2(refused.err.contains("already"), refused.err.constData());
        QCOMPARE(m_qvpack->registered(), QStringList{ "Same.qvpack" });
        QCOMPARE(QFileInfo::exists(root() + "objects/one.3ds"), one.exitCode == 0);
        QCOMPARE(QFileInfo::exists(root() + "objects/two.3ds"), two.exitCode == 0);
        QCOMPARE(qvpack({ "uninstall", "Same.qvpack" }).exitCode, 0);
    }
}

QTEST_GUILESS_MAIN(TestRecordedFolder)
#include "tst_recordedfolder.moc"
