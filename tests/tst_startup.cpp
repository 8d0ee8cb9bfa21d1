// Start-up: opening the registry view builds the registry and, when the resource folder
// still has only the Settings.xml of an earlier version, imports that
// registry once, taking what each installed package holds from its copy in
// the package store.

#include "archive.h"
#include "common.h"
#include "files.h"
#include "startup.h"
#include "packageuninstaller.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

struct StoredPackage
{
    QString filename;
    bool own;
    QStringList files; // below the simulator root, "/" separators
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void importTakesFilesOfInstalledPackagesOnly();
    void unreadablePackageIsImportedWithoutFiles_data();
    void unreadablePackageIsImportedWithoutFiles();

private:
    // Writes the files below the root and packs them into the store.
    void storePackage(const TestEnv &env, const StoredPackage &package);
    // Writes the Settings.xml of an earlier version that registers the packages.
    static void writeOlderRegistry(const TestEnv &env, const QList<StoredPackage> &packages);
    static QString storePath(const TestEnv &env, const StoredPackage &package);
    void uninstall(const QString &name);

    std::unique_ptr<RegistryView> m_view; // the registry as the program opened it
};

void TestStartup::cleanup()
{
    m_view.reset();
}

QString TestStartup::storePath(const TestEnv &env, const StoredPackage &package)
{
    return env.resources() + (package.own ? "/OwnPackages/" : "/Packages/") + package.filename;
}

void TestStartup::storePackage(const TestEnv &env, const StoredPackage &package)
{
    const QByteArray root = env.root().toLatin1();
    QvPack::Archive archive;
    archive.setRootPath(root.constData());
    for (const QString &file : package.files)
        archive.addFile(env.writeFile(file, "contents of " + file.toLatin1()));
    const QString path = storePath(env, package);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QString error;
    QVERIFY2(archive.save(path, &error), qPrintable(error));
}

void TestStartup::writeOlderRegistry(const TestEnv &env, const QList<StoredPackage> &packages)
{
    QVariantMap values{ { "QuarveloTrackPackager/QuarveloDir", env.root() },
                        { "QuarveloTrackPackager/FirstRun", false },
                        { "PackageInfo/NumPackages", int(packages.size()) } };
    for (int n = 0; n < packages.size(); ++n) {
        values.insert(QStringLiteral("Package%1/Filename").arg(n), packages[n].filename);
        values.insert(QStringLiteral("Package%1/Title").arg(n), packages[n].filename);
        values.insert(QStringLiteral("Package%1/OwnPackage").arg(n), packages[n].own);
    }
    writeSettingsFile(env, values);
}

void TestStartup::uninstall(const QString &name)
{
    RegistryView *settings = m_view.get();
    PackageUninstaller uninstaller(settings, settings->findPackage(name, false));
    uninstaller.open();
    QVERIFY(uninstaller.findRows());
    const PackageUninstaller::Result result = uninstallWith(uninstaller, uninstaller.defaultTicks(), settings);
    QVERIFY2(result.ok && result.unregistered, qPrintable(result.text()));
}

void TestStartup::importTakesFilesOfInstalledPackagesOnly()
{
    TestEnv env;
    const QList<StoredPackage> packages = {
        { "Looping.qvpack", false, { "Objects/Trees/Oak.3DS", "Tracks/Looping.qvtrack" } },
        { "Mine Train.qvpack", false, { "Objects/Trees/Oak.3DS", "Teratextures/Grass.PNG" } },
        { "Mine.qvpack", true, { "Cartextures/Red.png" } },
    };
    for (const StoredPackage &package : packages)
        storePackage(env, package);
    writeOlderRegistry(env, packages);
    if (QTest::currentTestFailed())
        return;

    m_view = Common::openRegistryView();
    RegistryView *settings = m_view.get();
    QVERIFY(settings);
    QVERIFY2(settings->isUsable(), qPrintable(settings->loadProblem()));
    QCOMPARE(settings->simulatorFolder, env.root());
    QCOMPARE(settings->listedPackages().size(), 3);
    // Keys are lower-cased with "\" separators; a file two packages hold is held by both.
    QCOMPARE(settings->filesOf("Looping.qvpack"), QStringList({ "objects\\trees\\oak.3ds", "tracks\\looping.qvtrack" }));
    QCOMPARE(settings->filesOf("Mine Train.qvpack"), QStringList({ "objects\\trees\\oak.3ds", "teratextures\\grass.png" }));
    QCOMPARE(settings->ownersOf("objects/trees/oak.3ds"), QStringList({ "Looping.qvpack", "Mine Train.qvpack" }));
    // Own packages bring no files into the simulator folder.
    QVERIFY(settings->ownersOf("cartextures/red.png").isEmpty());

    // What the import recorded is what an uninstall acts on: a file still
    // holding the stored bytes goes with the last package that holds it.
    uninstall("Looping.qvpack");
    QVERIFY(!QFileInfo::exists(env.root() + "Tracks/Looping.qvtrack"));
    QCOMPARE(readAll(env.root() + "Objects/Trees/Oak.3DS", "<missing>"), QByteArray("contents of Objects/Trees/Oak.3DS"));
    uninstall("Mine Train.qvpack");
    QVERIFY(!QFileInfo::exists(env.root() + "Objects/Trees/Oak.3DS"));
    QVERIFY(!QFileInfo::exists(env.root() + "Teratextures/Grass.PNG"));
    QCOMPARE(readAll(env.root() + "Cartextures/Red.png", "<missing>"), QByteArray("contents of Cartextures/Red.png"));
}

void TestStartup::unreadablePackageIsImportedWithoutFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not a package") << QByteArray("This is a text file, not a package.\n").repeated(20);
    QTest::newRow("zeros") << QByteArray(4096, '\0');
}

void TestStartup::unreadablePackageIsImportedWithoutFiles()
{
    QFETCH(QByteArray, contents);
    TestEnv env;
    const StoredPackage broken{ "Broken.qvpack", false, {} };
    const StoredPackage sound{ "Sound.qvpack", false, { "Elements/Station.3ds" } };
    storePackage(env, sound);
    QVERIFY(writeAll(storePath(env, broken), contents));
    writeOlderRegistry(env, { broken, sound });
    if (QTest::currentTestFailed())
        return;

    m_view = Common::openRegistryView();
    RegistryView *settings = m_view.get();
    QVERIFY2(settings->isUsable(), qPrintable(settings->loadProblem()));
    QVERIFY(settings->findPackage("Broken.qvpack", false));
    QCOMPARE(settings->filesOf("Broken.qvpack"), QStringList());
    QVERIFY2(settings->migrationNotes().join('\n').contains("Broken.qvpack"), qPrintable(settings->migrationNotes().join('\n')));
    // Start-up goes on with the packages after it.
    QCOMPARE(settings->filesOf("Sound.qvpack"), QStringList({ "elements\\station.3ds" }));
    QCOMPARE(settings->ownersOf("Elements/Station.3ds"), QStringList({ "Sound.qvpack" }));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
