// Start-up: Common::Init builds the settings and, from the package store, the
// file set of every installed package.

#include "archive.h"
#include "common.h"
#include "startup.h"
#include "settings.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QtTest>

using FileSet = QMap<QString, bool>;

namespace {

struct StoredPackage
{
    QString filename;
    bool own;
    QStringList files; // below the simulator root, "/" separators
};

FileSet keysOf(const QStringList &keys)
{
    FileSet set;
    for (const QString &key : keys)
        set.insert(key, true);
    return set;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void initBuildsSetsOfInstalledPackagesOnly();
    void unreadablePackageGivesEmptySet_data();
    void unreadablePackageGivesEmptySet();

private:
    // Writes the files below the root and packs them into the store.
    void storePackage(const TestEnv &env, const StoredPackage &package);
    // Registers the packages the way the workflows do, then forgets them.
    void registerPackages(const TestEnv &env, const QList<StoredPackage> &packages);
    static QString storePath(const TestEnv &env, const StoredPackage &package);
};

void TestStartup::cleanup()
{
    delete Common::ApplicationSettings;
    Common::ApplicationSettings = nullptr;
}

QString TestStartup::storePath(const TestEnv &env, const StoredPackage &package)
{
    return env.resources() + (package.own ? "/OwnPackages/" : "/Packages/") + package.filename;
}

void TestStartup::storePackage(const TestEnv &env, const StoredPackage &package)
{
    const QByteArray root = env.root().toLatin1();
    QvPack::Archive archive;
    archive.SetAttribute(QvPack::Archive::RootPath, root.constData());
    for (const QString &file : package.files)
        archive.AddFile(env.writeFile(file, "contents of " + file.toLatin1()).toLatin1().constData());
    const QString path = storePath(env, package);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QString error;
    QVERIFY2(archive.Save(path.toLatin1().constData(), &error), qPrintable(error));
}

void TestStartup::registerPackages(const TestEnv &env, const QList<StoredPackage> &packages)
{
    Settings settings;
    settings.QuarveloDir = env.root();
    for (const StoredPackage &package : packages)
        settings.PackageList.append(new Package(package.filename, package.filename, package.own));
    QVERIFY(settings.SaveSettings().ok);
    QCOMPARE(settings.PackageList.size(), packages.size());
}

void TestStartup::initBuildsSetsOfInstalledPackagesOnly()
{
    TestEnv env;
    const QList<StoredPackage> packages = {
        {"Looping.qvpack", false, {"Objects/Trees/Oak.3DS", "Tracks/Looping.qvtrack"}},
        {"Mine Train.qvpack", false, {"Objects/Trees/Oak.3DS", "Teratextures/Grass.PNG"}},
        {"Mine.qvpack", true, {"Cartextures/Red.png"}},
    };
    for (const StoredPackage &package : packages)
        storePackage(env, package);
    registerPackages(env, packages);
    if (QTest::currentTestFailed())
        return;

    Common::Init();

    QVERIFY(Common::ApplicationSettings);
    const auto &owners = Common::ApplicationSettings->AllExisitingFiles;
    // Keys are lower-cased with "\" separators; an entry two packages share is in both sets.
    QCOMPARE(owners.value("Looping.qvpack"),
             keysOf({"objects\\trees\\oak.3ds", "tracks\\looping.qvtrack"}));
    QCOMPARE(owners.value("Mine Train.qvpack"),
             keysOf({"objects\\trees\\oak.3ds", "teratextures\\grass.png"}));
    // Own packages bring no files into the simulator folder.
    QVERIFY(!owners.contains("Mine.qvpack"));
    QSet<QString> packageOwners(owners.keyBegin(), owners.keyEnd());
    packageOwners.remove("-Initial-");
    QCOMPARE(packageOwners, QSet<QString>({"Looping.qvpack", "Mine Train.qvpack"}));
}

void TestStartup::unreadablePackageGivesEmptySet_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not a package") << QByteArray("This is a text file, not a package.\n").repeated(20);
    QTest::newRow("zeros") << QByteArray(4096, '\0');
}

void TestStartup::unreadablePackageGivesEmptySet()
{
    QFETCH(QByteArray, contents);
    TestEnv env;
    const StoredPackage broken{"Broken.qvpack", false, {}};
    const StoredPackage sound{"Sound.qvpack", false, {"Elements/Station.3ds"}};
    storePackage(env, sound);
    QDir().mkpath(env.resources() + "/Packages");
    QFile file(storePath(env, broken));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    registerPackages(env, {broken, sound});
    if (QTest::currentTestFailed())
        return;

    Common::Init();

    const auto &owners = Common::ApplicationSettings->AllExisitingFiles;
    QVERIFY(owners.contains("Broken.qvpack"));
    QCOMPARE(owners.value("Broken.qvpack"), FileSet());
    // Start-up goes on with the packages after it.
    QCOMPARE(owners.value("Sound.qvpack"), keysOf({"elements\\station.3ds"}));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
