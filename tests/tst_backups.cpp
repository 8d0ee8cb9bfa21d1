// Nothing the user had is lost: a file an install replaces comes back when the
// package goes, and an install or uninstall killed at any moment is finished
// or undone by the next command. Driven through qvpack as processes, and
// through the core where the user ticks rows the command line would not.

#include "common.h"
#include "files.h"
#include "startup.h"
#include "packageinstaller.h"
#include "packageuninstaller.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "settings.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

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

private:
    // The simulator folder with its own texture, configured, and packages A
    // and B that both replace that texture.
    void setUpSimulator();
    QString texture() const { return m_env->root() + "objects/texture.bmp"; }
    // The simulator folder, the store and the registry as a user could see them.
    QString snapshot() const;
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
    Common::init();
    Settings *settings = Common::ApplicationSettings;
    QVERIFY(QFile::remove(texture()));
    m_env->writeFile("objects/texture.bmp/inside", "x");

    {
        PackageUninstaller uninstaller(settings, settings->findPackage("A.qvpack", false));
        uninstaller.open();
        uninstaller.findRows();
        const PackageUninstaller::Result result = uninstaller.uninstall({true, true});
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
    const PackageUninstaller::Result result = again.uninstall(again.defaultTicks());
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

QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"
