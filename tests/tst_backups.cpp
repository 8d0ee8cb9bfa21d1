// Nothing the user had is lost: a file an install replaces comes back when the
// package goes, and an install or uninstall killed at any moment is finished
// or undone by the next command. Driven through qvpack as processes, and
// through the core where the user ticks rows the command line would not.

#include "common.h"
#include "files.h"
#include "registrydatabase.h"
#include "startup.h"
#include "packageinstaller.h"
#include "packageuninstaller.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDirIterator>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

class TestBackups : public QObject, private QvpackFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replaceThenUninstall_data();
    void replaceThenUninstall();
    void failedRestoreKeepsTheBackup();
    void killedChangeIsFinishedOrUndone_data();
    void killedChangeIsFinishedOrUndone();
    void killedUninstallLeavesNoEmptyBackupFolder_data();
    void killedUninstallLeavesNoEmptyBackupFolder();
    void immutableBackupCopyIsSaidAndKept();

private:
    // The simulator folder with its own texture, configured, and packages A
    // and B that both replace that texture.
    void setUpSimulator();
    QString texture() const { return m_env->root() + "objects/texture.bmp"; }
    // The simulator folder, the store and the registry as a user could see them.
    QString snapshot() const;
    // What a change must never leave behind once the next command ran: an
    // empty folder below Backups/, a hidden file of a change, a change row.
    QStringList leftovers() const;
};

void TestBackups::init()
{
    setUpQvpack();
}

void TestBackups::cleanup()
{
    tearDownQvpack();
}

void TestBackups::setUpSimulator()
{
    m_env->writeFile("objects/texture.bmp", "the simulator's");
    QCOMPARE(m_qvpack->run({"config", "--set-root", m_env->root()}).exitCode, 0);
    QVERIFY(writePackageOf(work("A.qvpack"), {{"objects\\", "texture.bmp", "A's"}, {"objects\\", "a.3ds", "a"}}));
    QVERIFY(writePackageOf(work("B.qvpack"), {{"objects\\", "texture.bmp", "B's"}, {"objects\\", "b.3ds", "b"}}));
}

QString TestBackups::snapshot() const
{
    // Listing the packages comes first: as any command, it finishes or undoes an interrupted change.
    const QString registered = "registered: " + m_qvpack->registered().join(", ");
    QStringList lines;
    for (const QString &file : filesBelow(m_env->root()))
        lines << file + " = " + QString::fromLatin1(readAll(m_env->root() + file, "<missing>"));
    lines << registered;
    lines << "stored: " + filesBelow(m_env->resources() + "/Packages").join(", ");
    lines << QStringLiteral("backups: %1").arg(filesBelow(m_env->resources() + "/Backups").size());
    return lines.join('\n');
}

void TestBackups::replaceThenUninstall_data()
{
    QTest::addColumn<bool>("usersOwnFile");
    QTest::addColumn<QStringList>("steps");     // "install X" or "uninstall X"
    QTest::addColumn<QStringList>("afterEach"); // the texture's contents after each step

    QTest::newRow("a simulator file") << false << QStringList{"install A", "uninstall A"}
                                      << QStringList{"A's", "the simulator's"};
    QTest::newRow("a user's own file") << true << QStringList{"install A", "uninstall A"}
                                       << QStringList{"A's", "the user's"};
    QTest::newRow("stacked, the later package goes first")
        << false << QStringList{"install A", "install B", "uninstall B", "uninstall A"}
        << QStringList{"A's", "B's", "A's", "the simulator's"};
    QTest::newRow("stacked, the earlier package goes first")
        << false << QStringList{"install A", "install B", "uninstall A", "uninstall B"}
        << QStringList{"A's", "B's", "B's", "the simulator's"};
}

void TestBackups::replaceThenUninstall()
{
    QFETCH(bool, usersOwnFile);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, afterEach);
    setUpSimulator();
    if (usersOwnFile) {
        // Made after the simulator's files were recorded: the user's, not the simulator's.
        QVERIFY(QFile::remove(texture()));
        m_env->writeFile("objects/texture.bmp", "the user's");
    }

    for (int i = 0; i < steps.size(); ++i) {
        const QStringList step = steps.at(i).split(' ');
        const QString package = step.at(1) + ".qvpack";
        const QvpackRunner::Run run = step.at(0) == "install"
                                          ? m_qvpack->run({"--json", "install", work(package)})
                                          : m_qvpack->run({"--json", "uninstall", package});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(readAll(texture(), "<missing>"), afterEach.at(i).toLatin1());
        // The JSON says which rows came back rather than going.
        if (step.at(0) == "uninstall") {
            const bool cameBack = afterEach.at(i) != afterEach.value(i - 1);
            QCOMPARE(run.json()["restored"].toArray().contains("objects\\texture.bmp"), cameBack);
        }
    }
    // Every backup was given back, not even its folders stay, and nothing else is left of the packages.
    QCOMPARE(QDir(m_env->resources() + "/Backups").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(filesBelow(m_env->root()), QStringList({"objects/texture.bmp"}));
}

// The user ticks the texture's row, but a folder stands where it should come
// back: nothing is changed, the backup stays, and once the folder is gone the
// same uninstall works.
void TestBackups::failedRestoreKeepsTheBackup()
{
    setUpSimulator();
    QCOMPARE(m_qvpack->run({"install", work("A.qvpack")}).exitCode, 0);
    const std::unique_ptr<RegistryView> view = Common::openRegistryView();
    RegistryView *settings = view.get();
    QVERIFY(QFile::remove(texture()));
    m_env->writeFile("objects/texture.bmp/inside", "x");

    {
        PackageUninstaller uninstaller(settings, settings->findPackage("A.qvpack", false));
        uninstaller.open();
        uninstaller.findRows();
        const PackageUninstaller::Result result = uninstallWith(uninstaller, {true, true}, settings);
        QVERIFY(!result.unregistered);
        QCOMPARE(result.notDeleted().size(), 1);
        QVERIFY2(result.notDeleted().first().subject.contains("texture.bmp"), qPrintable(result.text()));
    }
    QCOMPARE(readAll(m_env->root() + "objects/a.3ds", "<missing>"), QByteArray("a"));
    QCOMPARE(filesBelow(m_env->resources() + "/Backups").size(), 1);
    QCOMPARE(m_qvpack->registered(), QStringList({"A.qvpack"}));

    QVERIFY(QDir(texture()).removeRecursively());
    PackageUninstaller again(settings, settings->findPackage("A.qvpack", false));
    again.open();
    again.findRows();
    QCOMPARE(again.rows().at(0).state, PackageUninstaller::RowState::Restore);
    const PackageUninstaller::Result result = uninstallWith(again, again.defaultTicks(), settings);
    QVERIFY(result.unregistered);
    QCOMPARE(result.restored, QStringList({"objects\\texture.bmp"}));
    QCOMPARE(readAll(texture(), "<missing>"), QByteArray("the simulator's"));
    QCOMPARE(filesBelow(m_env->resources() + "/Backups").size(), 0);
}

void TestBackups::killedChangeIsFinishedOrUndone_data()
{
    QTest::addColumn<bool>("install");
    QTest::addColumn<QString>("point");
    QTest::addColumn<bool>("committed");
    QTest::newRow("install, journal written") << true << "journal-written" << false;
    QTest::newRow("install, placing files") << true << "placing" << false;
    QTest::newRow("install, about to commit") << true << "before-commit" << false;
    QTest::newRow("install, committed") << true << "committed" << true;
    QTest::newRow("uninstall, journal written") << false << "journal-written" << false;
    QTest::newRow("uninstall, files set aside") << false << "acting" << false;
    QTest::newRow("uninstall, committed") << false << "committed" << true;
}

void TestBackups::killedChangeIsFinishedOrUndone()
{
    QFETCH(bool, install);
    QFETCH(QString, point);
    QFETCH(bool, committed);
    setUpSimulator();
    // A package of several files, so that a kill can land between two of them.
    QVERIFY(writePackageOf(work("A.qvpack"), {{"objects\\", "texture.bmp", "A's"}, {"objects\\", "a.3ds", "a"},
                                              {"objects\\trees\\", "oak.3ds", "oak"}}));
    const QString notInstalled = snapshot();
    QCOMPARE(m_qvpack->run({"install", work("A.qvpack")}).exitCode, 0);
    const QString installed = snapshot();
    QVERIFY(installed != notInstalled);
    if (install)
        QCOMPARE(m_qvpack->run({"uninstall", "A.qvpack"}).exitCode, 0);
    QCOMPARE(snapshot(), install ? notInstalled : installed);

    m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", point);
    const QvpackRunner::Run killed = install ? m_qvpack->run({"install", work("A.qvpack")})
                                             : m_qvpack->run({"uninstall", "A.qvpack"});
    m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QString());
    QCOMPARE(killed.exitCode, -1);

    // The next command (here: listing the packages) finishes or undoes it.
    const QString before = install ? notInstalled : installed;
    const QString after = install ? installed : notInstalled;
    QCOMPARE(snapshot(), committed ? after : before);
    QVERIFY(!QFileInfo::exists(m_env->resources() + "/Journal.json"));
}

QStringList TestBackups::leftovers() const
{
    QStringList found;
    QDirIterator folders(m_env->resources() + "/Backups", QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString folder = folders.next();
        if (QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
            found << "empty " + folder;
    }
    for (const QString &top : { m_env->root(), m_env->resources() }) {
        for (const QString &file : filesBelow(top)) {
            if (file.contains(".qvdel-") || file.contains(".qvkeep-") || file.contains(".qvpart-"))
                found << "hidden " + file;
        }
    }
    OperationResult opened;
    const auto db = Registry::RegistryDatabase::open(m_env->resources() + "/Registry.sqlite", &opened);
    if (!db)
        found << "registry: " + opened.text();
    else if (!db->pendingChanges().isEmpty())
        found << QStringLiteral("%1 change rows").arg(db->pendingChanges().size());
    return found;
}

void TestBackups::killedUninstallLeavesNoEmptyBackupFolder_data()
{
    QTest::addColumn<QStringList>("installed"); // in this order
    QTest::addColumn<QStringList>("uninstalled"); // as one change
    QTest::addColumn<bool>("throughLink"); // the simulator folder is named by a link to it
    QTest::newRow("one package putting a file back") << QStringList{"A"} << QStringList{"A"} << false;
    QTest::newRow("the lower of two") << QStringList{"A", "B"} << QStringList{"A"} << false;
    QTest::newRow("the upper of two") << QStringList{"A", "B"} << QStringList{"B"} << false;
    QTest::newRow("two as one change") << QStringList{"A", "B"} << QStringList{"A", "B"} << false;
    QTest::newRow("two as one change, the folder named by a link") << QStringList{"A", "B"} << QStringList{"A", "B"}
                                                                   << true;
}

// An uninstall that deletes or puts back copies of replaced files, killed
// before each of its file operations and registry writes in turn: once the
// next command has run, the change was finished or undone and nothing of it
// is left, not even the emptied folder of a copy it deleted.
void TestBackups::killedUninstallLeavesNoEmptyBackupFolder()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, uninstalled);
    QFETCH(bool, throughLink);
    setUpSimulator();
    if (throughLink) {
        QVERIFY(QFile::link(QDir::cleanPath(m_env->root()), work("simulator")));
        QCOMPARE(m_qvpack->run({"config", "--set-root", work("simulator")}).exitCode, 0);
    }
    QVERIFY(writePackageOf(work("A.qvpack"), {{"objects\\", "texture.bmp", "A's"}, {"objects\\", "a.3ds", "a"},
                                              {"objects\\trees\\", "oak.3ds", "oak"}}));
    QVERIFY(writePackageOf(work("B.qvpack"), {{"objects\\", "texture.bmp", "B's"}, {"objects\\trees\\", "oak.3ds", "B's oak"},
                                              {"objects\\new\\", "b.3ds", "b"}}));
    for (const QString &name : installed)
        QCOMPARE(m_qvpack->run({"install", work(name + ".qvpack")}).exitCode, 0);
    QVERIFY(!filesBelow(m_env->resources() + "/Backups").isEmpty());
    const QString before = snapshot();
    QTemporaryDir saved;
    QVERIFY(copyTree(m_env->root(), saved.path() + "/root")
            && copyTree(m_env->resources(), saved.path() + "/resources"));
    QStringList command{"uninstall"};
    for (const QString &name : uninstalled)
        command << name + ".qvpack";
    QCOMPARE(m_qvpack->run(command).exitCode, 0);
    const QString after = snapshot();
    QCOMPARE(leftovers(), QStringList());

    bool finished = false;
    for (int n = 1; n <= 100 && !finished; ++n) {
        QVERIFY(restoreTree(saved.path() + "/root", m_env->root())
                && restoreTree(saved.path() + "/resources", m_env->resources()));
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QStringLiteral("op:%1").arg(n));
        const QvpackRunner::Run killed = m_qvpack->run(command);
        m_qvpack->setEnvironment("QVPACKAGER_CRASH_AT", QString());
        finished = killed.exitCode == 0;
        QVERIFY2(finished || killed.exitCode == -1, killed.err.constData());
        const QString now = snapshot(); // the next command: it finishes or undoes the change
        QVERIFY2(now == before || now == after, qPrintable(QStringLiteral("killed at operation %1:\n%2")
                                                               .arg(n).arg(now)));
        QVERIFY2(leftovers().isEmpty(), qPrintable(QStringLiteral("killed at operation %1: %2")
                                                       .arg(n).arg(leftovers().join(", "))));
    }
    QVERIFY(finished);
}

// The copy of the replaced texture cannot be deleted when the uninstall
// finishes: the uninstall stands, the texture is back, the copy stays where
// it is and the user is told so once; the next commands say nothing of it
// and work.
void TestBackups::immutableBackupCopyIsSaidAndKept()
{
    setUpSimulator();
    QCOMPARE(m_qvpack->run({"install", work("A.qvpack")}).exitCode, 0);
    const QStringList copies = filesBelow(m_env->resources() + "/Backups");
    QCOMPARE(copies.size(), 1);
    const QString copy = m_env->resources() + "/Backups/" + copies.first();
    const QString copyFolder = QFileInfo(copy).absolutePath();
    // Immutable stops root too; a read-only folder stops anyone else.
    const bool immutable = ::geteuid() == 0 && QProcess::execute("chattr", {"+i", copy}) == 0;
    if (!immutable) {
        if (::geteuid() == 0)
            QSKIP("chattr +i does not work on this file system, and a read-only folder does not stop root.");
        QVERIFY(QFile::setPermissions(copyFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QvpackRunner::Run uninstalled = m_qvpack->run({"uninstall", "A.qvpack"});
    const QvpackRunner::Run next = m_qvpack->run({"packages"});
    const QvpackRunner::Run install = m_qvpack->run({"install", work("B.qvpack")});
    const QvpackRunner::Run uninstall = m_qvpack->run({"uninstall", "B.qvpack"});
    const QByteArray copyAfter = readAll(copy, "<missing>");
    if (immutable)
        QProcess::execute("chattr", {"-i", copy});
    else
        QFile::setPermissions(copyFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QVERIFY2(uninstalled.exitCode == 0, uninstalled.err.constData());
    QCOMPARE(readAll(texture()), QByteArray("the simulator's"));
    QCOMPARE(copyAfter, QByteArray("the simulator's"));
    QCOMPARE(m_qvpack->registered(), QStringList());
    // Said once, naming the copy.
    QCOMPARE(uninstalled.err.count(QFile::encodeName(QDir::toNativeSeparators(copy))), 1);
    for (const QvpackRunner::Run &later : {next, install, uninstall}) {
        QCOMPARE(later.exitCode, 0);
        QVERIFY2(later.err.isEmpty(), later.err.constData());
    }
    QCOMPARE(readAll(texture()), QByteArray("the simulator's"));
}

QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"
