/*
 * Tests that registering a package copies it into a store folder chosen by its own flag and adds a
 * registry record. Each test registers through registerWith, using a scratch resources folder from
 * TestEnv. It then checks the copied bytes, the records held by the RegistryView in memory, and a
 * newly constructed RegistryView, which reads the registry again as the next start would. The
 * cases are: both store folders, the same file name registered twice, a registry that fails to
 * save, and a missing source file.
 */
#include "files.h"
#include "packagestore.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// Gives one "name:own" or "name:installed" entry per record, in the view's order, so a single
// comparison checks both name and kind; Loop.qvpack registered as own gives "Loop.qvpack:own".
QStringList recordNames(const RegistryView &settings)
{
    QStringList names;
    for (const Package *package : settings.packages)
        names << package->fileName + (package->own ? ":own" : ":installed");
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
    void failedRegistryWriteUndoesEverything();
    void missingSourceRegistersNothing();
};

// Each row pairs the own flag with the store folder it must select: false gives Packages, true
// gives OwnPackages.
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
        RegistryView settings;
        const OperationResult registered = registerWith(&settings, package, "Loop Title", own);
        QVERIFY2(registered.ok, qPrintable(registered.text()));
        QCOMPARE(readAll(env.resources() + "/" + folder + "/Loop.qvpack"), QByteArray("package bytes"));
        QCOMPARE(settings.packages.last()->storedPath,
                 env.resources() + "/" + folder + "/Loop.qvpack");
    }
    RegistryView restarted;
    QCOMPARE(recordNames(restarted), QStringList({QString("Loop.qvpack:") + (own ? "own" : "installed")}));
    QCOMPARE(restarted.packages.first()->title, QString("Loop Title"));
}

// A package registered again under the same file name replaces the record's
// title and the stored copy: the store must hold what the registry describes.
void TestPackageStore::sameNameAgainReplacesCopyAndRecord()
{
    TestEnv env;
    const QString storeCopy = env.resources() + "/Packages/Loop.qvpack";
    RegistryView settings;
    QVERIFY(registerWith(&settings, env.writeFile("v1/Loop.qvpack", "first bytes"), "Loop", false).ok);
    QVERIFY(registerWith(&settings, env.writeFile("v2/Loop.qvpack", "newer bytes"), "Loop 2", false).ok);
    QCOMPARE(readAll(storeCopy), QByteArray("newer bytes"));
    QCOMPARE(recordNames(settings), QStringList({"Loop.qvpack:installed"}));
    // A fresh view reads the saved title, not the one held in memory by settings.
    QCOMPARE(RegistryView().packages.first()->title, QString("Loop 2"));
    // Nothing of the earlier copy is left beside it.
    QCOMPARE(QDir(env.resources() + "/Packages").entryList(QDir::Files | QDir::Hidden), QStringList({"Loop.qvpack"}));
}

// A registry that cannot take the record (the disk is full) leaves the store
// and the registry as they were, an earlier copy of that name included.
void TestPackageStore::failedRegistryWriteUndoesEverything()
{
    TestEnv env;
    const QString storeCopy = env.resources() + "/OwnPackages/Loop.qvpack";
    RegistryView settings;
    QVERIFY(registerWith(&settings, env.writeFile("v1/Loop.qvpack", "first bytes"), "Loop", true).ok);
    const QString package = env.writeFile("v2/Loop.qvpack", "newer bytes");
    const QString other = env.writeFile("tracks/Other.qvpack", "other bytes");

    OperationResult replaced, added;
    {
        // Room for the package copies, none for the registry's pages.
        FileSizeLimit limit(64);
        // Two calls are made under the limit: one replaces an existing name and one adds a new
        // name, so both undo paths are covered.
        replaced = registerWith(&settings, package, "Loop 2", true);
        added = registerWith(&settings, other, "Other", true);
    }
    for (const OperationResult &registered : { replaced, added }) {
        QVERIFY(!registered.ok);
        QVERIFY2(registered.text().startsWith("The registry could not be changed: "), qPrintable(registered.text()));
    }
    QCOMPARE(recordNames(settings), QStringList({ "Loop.qvpack:own" }));
    QCOMPARE(settings.packages.first()->title, QString("Loop"));
    QCOMPARE(readAll(storeCopy), QByteArray("first bytes"));
    // Listing hidden files shows that neither failed attempt left a partial copy in the folder.
    QCOMPARE(QDir(env.resources() + "/OwnPackages").entryList(QDir::Files | QDir::Hidden), QStringList({ "Loop.qvpack" }));

    RegistryView restarted;
    QCOMPARE(recordNames(restarted), QStringList({ "Loop.qvpack:own" }));
    QCOMPARE(restarted.packages.first()->title, QString("Loop"));
}

void TestPackageStore::missingSourceRegistersNothing()
{
    TestEnv env;
    RegistryView settings;
    // This path is never written, so registration has no source to copy.
    const OperationResult registered = registerWith(&settings, env.root() + "tracks/None.qvpack", "None", true);
    QVERIFY(!registered.ok);
    const QString error = registered.text();
    QVERIFY2(error.contains("None.qvpack"), qPrintable(error));
    QVERIFY(settings.packages.isEmpty());
    // A failed copy must not leave even a partial file in the store.
    QVERIFY(!QFile::exists(env.resources() + "/OwnPackages/None.qvpack"));
}

QTEST_GUILESS_MAIN(TestPackageStore)
#include "tst_packagestore.moc"
