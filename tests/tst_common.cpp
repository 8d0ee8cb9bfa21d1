#include "common.h"
#include "testenv.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestCommon : public QObject
{
    Q_OBJECT

private slots:
    void toCharIsLatin1WithQuestionMarks_data();
    void toCharIsLatin1WithQuestionMarks();
    void resourceFolderNextToBundleExecutable();
    void resourceFolderFallsBackToAppData();
    void resourceFolderFromEnvironment();
    void getResourceJoinsName();
};

void TestCommon::toCharIsLatin1WithQuestionMarks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("ascii") << QStringLiteral("Loop") << QByteArray("Loop");
    QTest::newRow("latin1") << QString::fromLatin1("K\xf6nig") << QByteArray("K\xf6nig");
    QTest::newRow("outside latin1") << QString::fromUtf8("a\xe2\x82\xac" "b") << QByteArray("a?b");
    QTest::newRow("empty") << QString() << QByteArray("");
}

void TestCommon::toCharIsLatin1WithQuestionMarks()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    char *copy = Common::ToChar(text);
    QCOMPARE(QByteArray(copy), expected);
    QCOMPARE(QString::fromLatin1(copy), QString::fromLatin1(expected));
    delete[] copy;
}

void TestCommon::resourceFolderNextToBundleExecutable()
{
    qunsetenv("QVPACKAGER_RESOURCES");
    QTemporaryDir top;
    QVERIFY(QDir().mkpath(top.path() + "/Apps/Tool.app/Contents/MacOS"));
    QVERIFY(QDir().mkpath(top.path() + "/Apps/Tool.app/Contents/Resources"));
    QCOMPARE(Common::resourceDirectoryFor(top.path() + "/Apps/Tool.app/Contents/MacOS") + "/Settings.xml",
             top.path() + "/Apps/Tool.app/Contents/Resources/Settings.xml");
}

void TestCommon::resourceFolderFallsBackToAppData()
{
    qunsetenv("QVPACKAGER_RESOURCES");
    QTemporaryDir top;
    QCOMPARE(Common::resourceDirectoryFor(top.path() + "/usr/bin"),
             QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)));
}

void TestCommon::resourceFolderFromEnvironment()
{
    TestEnv env;
    QCOMPARE(Common::resourceDirectoryFor(QStringLiteral("/nowhere")), env.resources());
}

void TestCommon::getResourceJoinsName()
{
    TestEnv env;
    char *settings = Common::getResource("Settings.xml", true);
    char *folder = Common::getResource("", true);
    QCOMPARE(QString::fromLatin1(settings), env.resources() + "/Settings.xml");
    QCOMPARE(QString::fromLatin1(folder), env.resources() + "/");
    delete[] settings;
    delete[] folder;
}

QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
