#include "files.h"
#include "packagestore.h"
#include "settings.h"
#include "settingsfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

QStringList recordNames(const Settings &settings)
{
    QStringList names;
    for (const Package *package : settings.PackageList)
        names << QString::fromLatin1(package->Filename) + (package->OwnPackage ? ":own" : ":installed");
    return names;
}

} // namespace

class TestPackageStore : public QObject
{
    Q_OBJECT

private slots:
    void registersCopyAndRecord_data();
    void registersCopyAndRecord();
    void sameNameAgainReplacesCopyAndRecord();
    void failedSaveUndoesEverything();
    void missingSourceRegistersNothing();
};

void TestPackageStore::registersCopyAndRecord_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<QString>("folder");
    QTest::newRow("installed") << false << "Packages";
    QTest::newRow("own") << true << "OwnPackages";
}

void TestPackageStore::registersCopyAndRecord()
{
    QFETCH(bool, own);
    QFETCH(QString, folder);
    TestEnv env;
    const QString package = env.writeFile("tracks/Loop.qvpack", "package bytes");
    {
        Settings settings;
        settings.QuarveloDir = env.root();
        const OperationResult registered = PackageStore::registerPackage(&settings, package, "Loop Title", own);
        QVERIFY2(registered.ok, qPrintable(registered.text()));
        QCOMPARE(readAll(env.resources() + "/" + folder + "/Loop.qvpack"), QByteArray("package bytes"));
        QCOMPARE(QString::fromLatin1(settings.PackageList.last()->Path),
                 env.resources() + "/" + folder + "/Loop.qvpack");
    }
    Settings restarted;
    QCOMPARE(recordNames(restarted), QStringList({QString("Loop.qvpack:") + (own ? "own" : "installed")}));
    QCOMPARE(QString::fromLatin1(restarted.PackageList.first()->Title), QString("Loop Title"));
}

// A package registered again under the same file name replaces the record's
// title and the stored copy: the store must hold what the registry describes.
void TestPackageStore::sameNameAgainReplacesCopyAndRecord()
{
    TestEnv env;
    const QString storeCopy = env.resources() + "/Packages/Loop.qvpack";
    Settings settings;
    settings.QuarveloDir = env.root();
    QVERIFY(PackageStore::registerPackage(&settings, env.writeFile("v1/Loop.qvpack", "first bytes"), "Loop", false).ok);
    QVERIFY(PackageStore::registerPackage(&settings, env.writeFile("v2/Loop.qvpack", "newer bytes"), "Loop 2", false).ok);
    QCOMPARE(readAll(storeCopy), QByteArray("newer bytes"));
    QCOMPARE(recordNames(settings), QStringList({"Loop.qvpack:installed"}));
    QCOMPARE(QString::fromLatin1(Settings().PackageList.first()->Title), QString("Loop 2"));
    // Nothing of the earlier copy is left beside it.
    QCOMPARE(QDir(env.resources() + "/Packages").entryList(QDir::Files | QDir::Hidden), QStringList({"Loop.qvpack"}));
}

void TestPackageStore::failedSaveUndoesEverything()
{
    TestEnv env;
    const QString package = env.writeFile("tracks/Loop.qvpack", "package bytes");
    Settings settings;
    settings.QuarveloDir = env.root();
    QVERIFY(settings.SaveSettings().ok);
    // A folder where the settings file must go makes every save fail.
    const QString settingsFile = settingsFilePath(env);
    QVERIFY(QFile::remove(settingsFile));
    QVERIFY(QDir().mkpath(settingsFile + "/inside"));

    const OperationResult registered = PackageStore::registerPackage(&settings, package, "Loop", false);
    QVERIFY(!registered.ok);
    const QString error = registered.text();
    QVERIFY2(error.startsWith("The settings could not be saved: "), qPrintable(error));
    QVERIFY(settings.PackageList.isEmpty());
    QVERIFY(!QFile::exists(env.resources() + "/Packages/Loop.qvpack"));
}

void TestPackageStore::missingSourceRegistersNothing()
{
    TestEnv env;
    Settings settings;
    settings.QuarveloDir = env.root();
    const OperationResult registered = PackageStore::registerPackage(&settings, env.root() + "tracks/None.qvpack", "None", true);
    QVERIFY(!registered.ok);
    const QString error = registered.text();
    QVERIFY2(error.contains("None.qvpack"), qPrintable(error));
    QVERIFY(settings.PackageList.isEmpty());
    QVERIFY(!QFile::exists(env.resources() + "/OwnPackages/None.qvpack"));
}

QTEST_GUILESS_MAIN(TestPackageStore)
#include "tst_packagestore.moc"
