#include "common.h"
#include "files.h"
#include "filekey.h"
#include "initialfilescan.h"
#include "packageinstaller.h"
#include "packagestore.h"
#include "packageuninstaller.h"
#include "packagewriter.h"
#include "registrydatabase.h"
#include "registrytestaccess.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

namespace {

// "I:name" for an installed record, "O:name" for an own one.
QString describe(const Package *p)
{
    return (p->own ? "O:" : "I:") + p->fileName;
}

QStringList describe(const QList<Package *> &packages)
{
    QStringList out;
    for (const Package *p : packages)
        out << describe(p);
    return out;
}

// The simulator's own files recorded for root, as the next start reads them.
QStringList ownFiles(const QString &root)
{
    const RegistryView restarted;
    return ownFilesOf(restarted, root).value_or(QStringList{ "<never recorded>" });
}

// A package that writes one file of its own, "packaged\<name>", into a
// folder it is installed into: none of the simulator's.
class Incoming
{
public:
    QString package(const QString &name)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        if (!writePackageOf(path, { { "packaged\\", name.toLatin1() + ".3ds", "packaged by " + name.toLatin1() } }))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    QString path(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir m_dir;
};

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void firstStartGivesDefaults();
    void viewNeverWritesTheRegistry();
    void roundTripThroughTheRegistry();
    void recordRemovedByAnotherProcessLivesOn();
    void resourceFolderOutsideLatin1();
    void importOfAnOlderRegistry_data();
    void importOfAnOlderRegistry();
    void firstInstallRecordsOwnFiles_data();
    void firstInstallRecordsOwnFiles();
    void walkFollowsLinksButEntersNoFolderTwice();
    void ownFilesAreRecordedOncePerFolder();
    void importWithoutOwnFilesRecordsThemAtTheFirstInstall();
    void emptyRootIsRecordedAsHoldingNothing();
    void folderChosenBeforeItExistsIsRecordedOnceItDoes();
    void importTakesEachOwnFileOnce();
    void emptyRootIsMissingAndNeverWalked();
    void failedPreferenceWriteKeepsTheRegistry();
    void unusableResourceFolderIsReported();
    void cancelledWalkRecordsNothing();
    void unreadableFileIsKeptAside_data();
    void unreadableFileIsKeptAside();
    void preferencesKeepACleanAbsoluteRoot_data();
    void preferencesKeepACleanAbsoluteRoot();
    void preferencesNotGivenStayAsTheyAre();
    void ownersOfAFileHoweverItIsSpelt_data();
    void ownersOfAFileHoweverItIsSpelt();
};

void TestSettings::firstStartGivesDefaults()
{
    TestEnv env;
    RegistryView settings;
    QCOMPARE(settings.simulatorFolder, QStringLiteral("/Applications/Quarvelo/"));
    QCOMPARE(settings.author, QStringLiteral("Unknown"));
    QVERIFY(settings.firstRun);
    QCOMPARE(settings.simulatorFolderMissing, !QFileInfo(QStringLiteral("/Applications/Quarvelo/")).isDir());
    QVERIFY(settings.packages.isEmpty());
    QVERIFY(settings.loadProblem().isEmpty());
    QVERIFY(settings.isUsable());
    // Nothing is known of any simulator folder until something is installed there.
    QVERIFY(settings.database()->roots().isEmpty());
    QVERIFY(settings.ownersOf("tracks/default.qvtrack").isEmpty());
    QVERIFY(!QFileInfo::exists(settingsFilePath(env)));
}

// The view's connection only reads: even a transaction begun on it behind
// the lock's back cannot write a record.
void TestSettings::viewNeverWritesTheRegistry()
{
    TestEnv env;
    RegistryView view;
    QVERIFY(view.storePreferences(env.root(), QStringLiteral("Ada")).ok);
    auto &db = const_cast<Registry::RegistryDatabase &>(*view.database());
    const bool begun = RegistryTestAccess::begin(db).ok;
    QVERIFY(!db.setPreference(QStringLiteral("author"), QStringLiteral("Mallory")).ok);
    if (begun)
        RegistryTestAccess::rollback(db);
    QCOMPARE(RegistryView().author, QStringLiteral("Ada"));
}

void TestSettings::roundTripThroughTheRegistry()
{
    TestEnv env;
    Incoming incoming;
    QString root = env.root();
    root.chop(1);
    PackageWriter loop;
    loop.title = "Gro\xdf Loop";
    loop.trackFile = "loop.qvtrack";
    loop.addFile("tracks\\", "loop.qvtrack", "a track");
    QVERIFY(loop.write(incoming.path("loop.qvpack")));
    QVERIFY(writePackageOf(incoming.path("mine.qvpack"), { { "tracks\\", "mine.qvtrack", "mine" } }, "Mine"));

    {
        RegistryView settings;
        const OperationResult stored = settings.storePreferences(root, QString::fromLatin1("J\xfcrgen"));
        QVERIFY2(stored.ok, qPrintable(stored.text()));
        const OperationResult installed = installPackage(&settings, incoming.path("loop.qvpack"), settings.simulatorFolder);
        QVERIFY2(installed.ok, qPrintable(installed.text()));
        const OperationResult created = registerWith(&settings, incoming.path("mine.qvpack"), "Mine", true);
        QVERIFY2(created.ok, qPrintable(created.text()));
        QCOMPARE(settings.simulatorFolder, env.root());
        QVERIFY(!settings.firstRun);
        QVERIFY(!settings.simulatorFolderMissing);
    }
    QCOMPARE(readAll(env.resources() + "/Packages/loop.qvpack"), readAll(incoming.path("loop.qvpack")));
    QCOMPARE(readAll(env.resources() + "/OwnPackages/mine.qvpack"), readAll(incoming.path("mine.qvpack")));

    RegistryView restarted;
    QCOMPARE(restarted.simulatorFolder, env.root());
    QCOMPARE(restarted.author, QString::fromLatin1("J\xfcrgen"));
    QVERIFY(!restarted.firstRun);
    QCOMPARE(describe(restarted.packages), QStringList({ "I:loop.qvpack", "O:mine.qvpack" }));
    const Package *installed = restarted.packages[0];
    QCOMPARE(installed->title, QString::fromLatin1("Gro\xdf Loop"));
    QCOMPARE(installed->rootPath, env.root());
    QVERIFY(!installed->storedCopyMissing);
    QCOMPARE(installed->storedPath, env.resources() + "/Packages/loop.qvpack");
    const Package *own = restarted.packages[1];
    QCOMPARE(own->title, QStringLiteral("Mine"));
    QCOMPARE(own->rootPath, QString());
    QCOMPARE(own->storedPath, env.resources() + "/OwnPackages/mine.qvpack");
    QCOMPARE(restarted.filesOf("loop.qvpack"), QStringList({ "tracks\\loop.qvtrack" }));
}

// A dialog may hold a package's record while another process (qvpack, a
// second window) uninstalls it: the record lives on, marked removed, and the
// lists read again keep the others in their order.
void TestSettings::recordRemovedByAnotherProcessLivesOn()
{
    TestEnv env;
    Incoming incoming;
    RegistryView settings;
    QVERIFY(settings.storePreferences(env.root(), std::nullopt).ok);
    for (const char *name : { "a.qvpack", "b.qvpack", "c.qvpack" })
        QVERIFY(installPackage(&settings, incoming.package(name), env.root()).ok);
    Package *held = settings.findPackage("b.qvpack", false);
    QVERIFY(held);

    {
        RegistryView other;
        PackageUninstaller uninstaller(&other, other.findPackage("b.qvpack", false));
        uninstaller.open();
        QVERIFY(uninstaller.findRows());
        QVERIFY(uninstallWith(uninstaller, uninstaller.defaultTicks(), &other).unregistered);
    }
    QVERIFY(!QFileInfo::exists(env.root() + "packaged/b.qvpack.3ds"));
    QVERIFY(settings.changedOnDisk());
    settings.reload();
    QCOMPARE(describe(settings.packages), QStringList({ "I:a.qvpack", "I:c.qvpack" }));
    QVERIFY(!settings.findPackage("b.qvpack", false));
    QVERIFY(held->removed);
    QCOMPARE(held->fileName, QStringLiteral("b.qvpack"));

    QCOMPARE(describe(RegistryView().packages), QStringList({ "I:a.qvpack", "I:c.qvpack" }));
}

void TestSettings::resourceFolderOutsideLatin1()
{
    TestEnv env;
    Incoming incoming;
    const QString folder = env.resources() + QString::fromUtf8("/\xc5\x81\xc3\xb3" "d\xc5\xba");
    qputenv("QVPACKAGER_RESOURCES", QFile::encodeName(folder));

    {
        RegistryView settings;
        QVERIFY2(settings.isUsable(), qPrintable(settings.loadProblem()));
        QVERIFY(settings.storePreferences(env.root(), std::nullopt).ok);
        const OperationResult installed = installPackage(&settings, incoming.package("a.qvpack"), env.root());
        QVERIFY2(installed.ok, qPrintable(installed.text()));
        QCOMPARE(describe(settings.packages), QStringList({ "I:a.qvpack" }));
        QVERIFY(!settings.packages.first()->storedCopyMissing);
    }
    QVERIFY(QFileInfo::exists(folder + "/Registry.sqlite"));
    QCOMPARE(readAll(folder + "/Packages/a.qvpack"), readAll(incoming.path("a.qvpack")));
    RegistryView restarted;
    QCOMPARE(restarted.simulatorFolder, env.root());
    QCOMPARE(describe(restarted.packages), QStringList({ "I:a.qvpack" }));
    QVERIFY(!restarted.packages.first()->storedCopyMissing);
}

// A resource folder that has only the Settings.xml of an earlier version is
// imported at the first start. Each record is taken once; one whose stored
// copy is gone stays registered (it can still be uninstalled), and a copy in
// the store that no record names is taken in after the records.
void TestSettings::importOfAnOlderRegistry_data()
{
    QTest::addColumn<QStringList>("records");  // in the settings file, in order; titles T0, T1, ...
    QTest::addColumn<QStringList>("inStore");  // package files present in the store
    QTest::addColumn<QStringList>("expected"); // the packages after the import

    QTest::newRow("missing store file kept")
        << QStringList{ "I:a.qvpack", "I:gone.qvpack", "O:b.qvpack" } << QStringList{ "I:a.qvpack", "O:b.qvpack" }
        << QStringList{ "I:a.qvpack T0", "I:gone.qvpack T1 (missing)", "O:b.qvpack T2" };
    QTest::newRow("own file only in installed store")
        << QStringList{ "O:a.qvpack" } << QStringList{ "I:a.qvpack" }
        << QStringList{ "O:a.qvpack T0 (missing)", "I:a.qvpack" };
    QTest::newRow("duplicate installed, first wins")
        << QStringList{ "I:a.qvpack", "I:b.qvpack", "I:a.qvpack" } << QStringList{ "I:a.qvpack", "I:b.qvpack" }
        << QStringList{ "I:a.qvpack T0", "I:b.qvpack T1" };
    QTest::newRow("duplicate own, first wins")
        << QStringList{ "O:a.qvpack", "O:a.qvpack" } << QStringList{ "O:a.qvpack" } << QStringList{ "O:a.qvpack T0" };
    QTest::newRow("own and installed of one name both kept")
        << QStringList{ "O:a.qvpack", "I:a.qvpack", "I:a.qvpack" } << QStringList{ "O:a.qvpack", "I:a.qvpack" }
        << QStringList{ "O:a.qvpack T0", "I:a.qvpack T1" };
    QTest::newRow("duplicate does not hide a later name")
        << QStringList{ "I:gone.qvpack", "I:gone.qvpack", "O:gone.qvpack" } << QStringList{ "O:gone.qvpack" }
        << QStringList{ "I:gone.qvpack T0 (missing)", "O:gone.qvpack T2" };
}

void TestSettings::importOfAnOlderRegistry()
{
    QFETCH(QStringList, records);
    QFETCH(QStringList, inStore);
    QFETCH(QStringList, expected);

    TestEnv env;
    for (const QString &file : inStore)
        placeInStore(env, file.startsWith("O:"), file.mid(2));
    QVariantMap values{ { "PackageInfo/NumPackages", int(records.size()) } };
    for (int n = 0; n < records.size(); ++n) {
        values.insert(QStringLiteral("Package%1/Filename").arg(n), records[n].mid(2));
        values.insert(QStringLiteral("Package%1/Title").arg(n), QStringLiteral("T%1").arg(n));
        values.insert(QStringLiteral("Package%1/OwnPackage").arg(n), records[n].startsWith("O:"));
    }
    writeSettingsFile(env, values);

    const auto imported = [](const RegistryView &settings) {
        QStringList out;
        for (const Package *p : settings.packages) {
            out << describe(p)
                       + (!p->title.isEmpty() ? QStringLiteral(" ") + p->title : QString())
                       + (p->storedCopyMissing ? QStringLiteral(" (missing)") : QString());
        }
        return out;
    };
    {
        RegistryView settings;
        QVERIFY2(settings.isUsable(), qPrintable(settings.loadProblem()));
        QCOMPARE(imported(settings), expected);
        for (const Package *p : std::as_const(settings.packages))
            QCOMPARE(p->storedCopyMissing, !QFileInfo::exists(p->storedPath));
    }
    // Imported once: the next start reads the registry, whatever the old file says.
    QVERIFY(QFileInfo::exists(env.resources() + "/Registry.sqlite"));
    // Nothing of the new registry's making is left under the name it was built with.
    QCOMPARE(QDir(env.resources()).entryList({ "Registry.sqlite.new*" }, QDir::Files | QDir::Hidden), QStringList());
    writeSettingsFile(env, { { "PackageInfo/NumPackages", 0 } });
    QCOMPARE(imported(RegistryView()), expected);
}

void TestSettings::firstInstallRecordsOwnFiles_data()
{
    QTest::addColumn<QStringList>("files");    // below the root, "/" separated
    QTest::addColumn<QStringList>("expected"); // keys, ascending

    QTest::newRow("lower case, backslashes, sorted")
        << QStringList{ "tracks/My Track.qvtrack", "Objects/Tree.3DS", "Environments/Sky/Sky.ENV" }
        << QStringList{ "environments\\sky\\sky.env", "objects\\tree.3ds", "tracks\\my track.qvtrack" };
    QTest::newRow("hidden files and folders left out")
        << QStringList{ ".DS_Store", "objects/.cache.3ds", ".git/config", "objects/rock.3ds" }
        << QStringList{ "objects\\rock.3ds" };
    QTest::newRow("empty folders give no key")
        << QStringList{ "elements/", "objects/a.3ds" } << QStringList{ "objects\\a.3ds" };
    // The root's own path repeated deeper down belongs to the key.
    QTest::newRow("root path inside the tree") << QStringList{ "<root>x.3ds" } << QStringList{ "<root>x.3ds" };
}

// Choosing a folder records nothing of it; the first install there records
// its files as the simulator's own before it writes any of its own.
void TestSettings::firstInstallRecordsOwnFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);

    TestEnv env;
    Incoming incoming;
    const QString rootInside = env.root().mid(1); // the root's path as a relative path
    for (QString file : std::as_const(files)) {
        file.replace("<root>", rootInside);
        if (file.endsWith('/'))
            QDir().mkpath(env.root() + file);
        else
            env.writeFile(file, "data");
    }
    for (QString &key : expected)
        key.replace("<root>", QString(rootInside).replace('/', '\\').toLower());

    RegistryView settings;
    QVERIFY(settings.storePreferences(env.root(), std::nullopt).ok);
    QCOMPARE(ownFiles(env.root()), QStringList{ "<never recorded>" });
    const OperationResult installed = installPackage(&settings, incoming.package("P.qvpack"), env.root());
    QVERIFY2(installed.ok, qPrintable(installed.text()));
    QCOMPARE(ownFiles(env.root()), expected);
    for (const QString &key : std::as_const(expected))
        QCOMPARE(settings.ownersOf(key), QStringList{ initialOwner() });
    QCOMPARE(settings.ownersOf("packaged/P.qvpack.3ds"), QStringList{ "P.qvpack" });
}

void TestSettings::walkFollowsLinksButEntersNoFolderTwice()
{
    TestEnv env;
    Incoming incoming;
    QTemporaryDir outside;
    env.writeFile("objects/a.3ds", "data");
    QVERIFY(QFile::link(env.root(), env.root() + "loop")); // a cycle
    QVERIFY(QFile::link(env.root() + "objects", env.root() + "objects/self"));
    QVERIFY(writeAll(outside.path() + "/b.png", ""));
    QVERIFY(QFile::link(outside.path(), env.root() + "extra")); // outside the root
    QVERIFY(QFile::link(env.root() + "objects/a.3ds", env.root() + "alias.3ds"));
    QVERIFY(QFile::link(env.root() + "nowhere", env.root() + "broken.3ds"));

    RegistryView settings;
    const OperationResult installed = installPackage(&settings, incoming.package("P.qvpack"), env.root());
    QVERIFY2(installed.ok, qPrintable(installed.text()));
    QCOMPARE(ownFiles(env.root()), QStringList({ "alias.3ds", "extra\\b.png", "objects\\a.3ds" }));
}

// Files a user or a package puts into a folder after the first install are
// never taken for the simulator's; another folder gets its own record.
void TestSettings::ownFilesAreRecordedOncePerFolder()
{
    TestEnv env;
    Incoming incoming;
    QTemporaryDir other;
    const QString otherRoot = other.path() + QLatin1Char('/');
    env.writeFile("objects/a.3ds", "data");
    QVERIFY(writeAll(otherRoot + "other.3ds", "data"));
    {
        RegistryView settings;
        QVERIFY(settings.storePreferences(env.root(), std::nullopt).ok);
        QVERIFY(installPackage(&settings, incoming.package("A.qvpack"), env.root()).ok);
        env.writeFile("objects/later.3ds", "data");
        QVERIFY(installPackage(&settings, incoming.package("B.qvpack"), env.root()).ok);
        QCOMPARE(ownFiles(env.root()), QStringList({ "objects\\a.3ds" }));

        QVERIFY(settings.storePreferences(otherRoot, std::nullopt).ok);
        QVERIFY(installPackage(&settings, incoming.package("C.qvpack"), otherRoot).ok);
        QCOMPARE(ownFiles(otherRoot), QStringList({ "other.3ds" }));
    }
    QCOMPARE(ownFiles(env.root()), QStringList({ "objects\\a.3ds" }));
    const RegistryView restarted;
    QVERIFY(restarted.ownersOf("objects/later.3ds", nullptr, env.root()).isEmpty());
    QCOMPARE(restarted.ownersOf("packaged/A.qvpack.3ds", nullptr, env.root()), QStringList({ "A.qvpack" }));
    QCOMPARE(restarted.ownersOf("other.3ds"), QStringList({ initialOwner() }));
}

// An older registry that never recorded the simulator's files (its count was
// 0) gets them from the first install, never from its stale entries.
void TestSettings::importWithoutOwnFilesRecordsThemAtTheFirstInstall()
{
    TestEnv env;
    Incoming incoming;
    env.writeFile("objects/a.3ds", "data");
    writeSettingsFile(env, { { "QuarveloTrackPackager/QuarveloDir", env.root() },
                             { "QuarveloTrackPackager/FirstRun", false },
                             { "InitalFile0/Path", "stale\\file.3ds" },
                             { "InitalFile/NumFiles", 0 } });
    RegistryView settings;
    QVERIFY2(settings.isUsable(), qPrintable(settings.loadProblem()));
    QCOMPARE(settings.simulatorFolder, env.root());
    QVERIFY(!settings.firstRun);
    QVERIFY(settings.ownersOf("objects/a.3ds").isEmpty());
    QVERIFY(installPackage(&settings, incoming.package("P.qvpack"), env.root()).ok);
    QCOMPARE(ownFiles(env.root()), QStringList({ "objects\\a.3ds" }));
    QVERIFY(settings.ownersOf("stale\\file.3ds").isEmpty());
}

// A folder that was empty at the first install has no files of its own, and
// never gets any: what comes later is the user's or a package's.
void TestSettings::emptyRootIsRecordedAsHoldingNothing()
{
    TestEnv env;
    Incoming incoming;
    {
        RegistryView settings;
        QVERIFY(settings.storePreferences(env.root(), std::nullopt).ok);
        QVERIFY(installPackage(&settings, incoming.package("A.qvpack"), env.root()).ok);
        QCOMPARE(ownFiles(env.root()), QStringList());
        env.writeFile("objects/users.3ds", "data");
        QVERIFY(installPackage(&settings, incoming.package("B.qvpack"), env.root()).ok);
    }
    QCOMPARE(ownFiles(env.root()), QStringList());
    QVERIFY(RegistryView().ownersOf("objects/users.3ds").isEmpty());
}

void TestSettings::folderChosenBeforeItExistsIsRecordedOnceItDoes()
{
    TestEnv env;
    Incoming incoming;
    RegistryView settings;
    QVERIFY(settings.storePreferences(env.root() + "not-yet", std::nullopt).ok);
    QVERIFY(settings.simulatorFolderMissing);
    QVERIFY(settings.database()->roots().isEmpty());
    env.writeFile("not-yet/objects/a.3ds", "data");
    settings.reload();
    QVERIFY(!settings.simulatorFolderMissing);
    QVERIFY(installPackage(&settings, incoming.package("P.qvpack"), settings.simulatorFolder).ok);
    QCOMPARE(ownFiles(env.root() + "not-yet"), QStringList({ "objects\\a.3ds" }));
}

// An older registry that listed a file of the simulator twice imports it once.
void TestSettings::importTakesEachOwnFileOnce()
{
    TestEnv env;
    writeSettingsFile(env, { { "QuarveloTrackPackager/QuarveloDir", env.root() },
                             { "InitalFile0/Path", "objects\\a.3ds" },
                             { "InitalFile1/Path", "objects\\b.3ds" },
                             { "InitalFile2/Path", "objects\\a.3ds" },
                             { "InitalFile/NumFiles", 3 } });
    RegistryView settings;
    QVERIFY2(settings.isUsable(), qPrintable(settings.loadProblem()));
    QCOMPARE(ownFiles(env.root()), QStringList({ "objects\\a.3ds", "objects\\b.3ds" }));
    QCOMPARE(settings.ownersOf("objects/a.3ds"), QStringList({ initialOwner() }));
}

// An empty root is no folder: never the current one. Nothing is installed
// there, and nothing of the current folder is recorded.
void TestSettings::emptyRootIsMissingAndNeverWalked()
{
    TestEnv env;
    Incoming incoming;
    env.writeFile("objects/a.3ds", "data");
    // An empty path means the current folder to QDir; make that one full of files.
    const CurrentFolder here(env.root());
    QVERIFY(here.isSet());
    const QMap<QString, QByteArray> before = snapshot(env.root());

    RegistryView settings;
    QVERIFY(settings.storePreferences(QString(), std::nullopt).ok);
    QCOMPARE(settings.simulatorFolder, QString());
    QVERIFY(settings.simulatorFolderMissing);
    const OperationResult refused = installPackage(&settings, incoming.package("P.qvpack"), settings.simulatorFolder);
    QVERIFY(!refused.ok);
    QVERIFY2(refused.text().contains("No simulator folder"), qPrintable(refused.text()));
    QCOMPARE(snapshot(env.root()), before);
    QVERIFY(settings.database()->roots().isEmpty());
    QVERIFY(settings.packages.isEmpty());
    QCOMPARE(RegistryView().simulatorFolder, QString());

    // The simulator's files are still recorded once a real root is given.
    QVERIFY(settings.storePreferences(env.root(), std::nullopt).ok);
    QVERIFY(installPackage(&settings, incoming.package("P.qvpack"), settings.simulatorFolder).ok);
    QCOMPARE(ownFiles(env.root()), QStringList({ "objects\\a.3ds" }));
}

// A write of the registry that fails (the disk is full) changes nothing:
// the preferences stay what they were, in memory and for the next start.
void TestSettings::failedPreferenceWriteKeepsTheRegistry()
{
    TestEnv env;
    RegistryView settings;
    QVERIFY(settings.storePreferences(env.root(), QStringLiteral("Ann")).ok);

    OperationResult saved;
    {
        FileSizeLimit limit(1);
        saved = settings.storePreferences(env.root() + "objects", QString(4096, QLatin1Char('x')));
    }
    QVERIFY(!saved.ok);
    QVERIFY(!saved.cancelled);
    // The cause, named by the registry's file: the caller says what failed.
    QVERIFY2(saved.text().contains("Registry.sqlite"), qPrintable(saved.text()));
    QCOMPARE(settings.author, QStringLiteral("Ann"));
    QCOMPARE(settings.simulatorFolder, env.root());

    RegistryView restarted;
    QVERIFY2(restarted.isUsable(), qPrintable(restarted.loadProblem()));
    QCOMPARE(restarted.author, QStringLiteral("Ann"));
    QCOMPARE(restarted.simulatorFolder, env.root());
    // And the registry still takes the next change.
    QVERIFY(restarted.storePreferences(std::nullopt, QStringLiteral("Bob")).ok);
    QCOMPARE(RegistryView().author, QStringLiteral("Bob"));
}

void TestSettings::unusableResourceFolderIsReported()
{
    TestEnv env;
    QVERIFY(writeAll(env.resources() + "/blocker", ""));
    const QString blocker = env.resources() + "/blocker";
    qputenv("QVPACKAGER_RESOURCES", QFile::encodeName(blocker + "/resources"));

    RegistryView settings;
    QVERIFY(!settings.isUsable());
    QVERIFY2(settings.loadProblem().contains(blocker), qPrintable(settings.loadProblem()));
    const OperationResult saved = settings.storePreferences(env.root(), QStringLiteral("Ann"));
    QVERIFY(!saved.ok);
    QVERIFY2(saved.text().contains(blocker), qPrintable(saved.text()));
    QVERIFY(settings.firstRun); // nothing was saved, so the panel keeps coming up
    QCOMPARE(settings.author, QStringLiteral("Unknown"));
}

// The first install's walk of the folder runs while the lock is held; when
// the user stops it, nothing of the folder is recorded and nothing written,
// and the next install walks the whole folder.
void TestSettings::cancelledWalkRecordsNothing()
{
    TestEnv env;
    Incoming incoming;
    for (int n = 0; n < 1100; ++n)
        env.writeFile(QStringLiteral("objects/o%1.3ds").arg(n), "");
    const QMap<QString, QByteArray> before = snapshot(env.root());
    RegistryView settings;
    QVERIFY(settings.storePreferences(env.root(), std::nullopt).ok);
    {
        QvPack::PackageInstaller installer(incoming.package("P.qvpack"), env.root());
        QList<qint64> reported;
        const OperationResult stopped = installer.install({ installer.allTicks(), false }, { Common::resourceDirectory(), {} },
                                                          [&](qint64 done, qint64) {
                                                              reported << done;
                                                              return reported.size() < 2;
                                                          });
        QVERIFY(stopped.cancelled);
        QCOMPARE(reported, QList<qint64>({ 512, 1024 }));
    }
    QCOMPARE(snapshot(env.root()), before);
    QCOMPARE(ownFiles(env.root()), QStringList{ "<never recorded>" });
    QVERIFY(RegistryView().packages.isEmpty());

    QVERIFY(installPackage(&settings, incoming.path("P.qvpack"), env.root()).ok);
    QCOMPARE(ownFiles(env.root()).size(), 1100);
}

void TestSettings::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<bool>("folder");      // Settings.xml is a folder rather than a broken file
    QTest::addColumn<bool>("earlierCopy"); // an older Settings.xml.unreadable is already there
    QTest::addColumn<QString>("expectedCopy");
    QTest::newRow("broken file") << false << false << "Settings.xml.unreadable";
    QTest::newRow("earlier copy kept") << false << true << "Settings.xml.unreadable.1";
    QTest::newRow("folder in the way") << true << false << "Settings.xml.unreadable";
}

// An older registry that cannot be read is kept for the user beside it, never
// overwriting an earlier copy, and the program starts without it, registering
// the packages in the store again, as a rebuild does.
void TestSettings::unreadableFileIsKeptAside()
{
    QFETCH(bool, folder);
    QFETCH(bool, earlierCopy);
    QFETCH(QString, expectedCopy);

    TestEnv env;
    const QString path = settingsFilePath(env);
    const QByteArray broken("[QuarveloTrackPackager]\nAuthor=Someone\n[Package0\nFilename=a.qvpack\n");
    if (folder)
        QVERIFY(QDir().mkpath(path + "/inside"));
    else
        QVERIFY(writeAll(path, broken));
    const QString earlier = path + ".unreadable";
    if (earlierCopy)
        QVERIFY(writeAll(earlier, "older"));
    placeInStore(env, false, "a.qvpack");

    RegistryView settings;
    QVERIFY2(settings.isUsable(), qPrintable(settings.loadProblem()));
    QVERIFY(settings.loadProblem().isEmpty());
    const QString notes = settings.migrationNotes().join('\n');
    QVERIFY2(notes.contains("could not be read") && notes.contains(expectedCopy), qPrintable(notes));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(settings.author, QStringLiteral("Unknown"));
    QVERIFY(settings.firstRun);
    QCOMPARE(describe(settings.packages), QStringList({ "I:a.qvpack" }));
    const QString copy = env.resources() + "/" + expectedCopy;
    if (folder)
        QVERIFY(QFileInfo(copy + "/inside").isDir());
    else
        QCOMPARE(readAll(copy), broken);
    if (earlierCopy)
        QCOMPARE(readAll(earlier), QByteArray("older"));

    const OperationResult saved = settings.storePreferences(env.root(), std::nullopt);
    QVERIFY2(saved.ok, qPrintable(saved.text()));
    RegistryView restarted;
    QCOMPARE(restarted.simulatorFolder, env.root());
    QCOMPARE(restarted.author, QStringLiteral("Unknown"));
    QVERIFY(restarted.loadProblem().isEmpty());
    if (!folder)
        QCOMPARE(readAll(copy), broken);
}

// Whoever stores the root (the options panel, qvpack config) stores one
// folder, the same wherever it is read from later: absolute, clean, "/" at the end.
void TestSettings::preferencesKeepACleanAbsoluteRoot_data()
{
    QTest::addColumn<QString>("typed"); // <root>: the test's simulator folder, without its "/"
    QTest::addColumn<QString>("stored");
    QTest::newRow("as it is") << "<root>/" << "<root>/";
    QTest::newRow("no final separator") << "<root>" << "<root>/";
    QTest::newRow("doubled separators") << "<root>//objects//" << "<root>/objects/";
    QTest::newRow("dot and dot-dot") << "<root>/./objects/../tracks/.." << "<root>/";
    QTest::newRow("relative to the current folder") << "objects/../tracks" << "<root>/tracks/";
    QTest::newRow("the current folder") << "." << "<root>/";
    // Its path is never stored in a package: kept as named, never with "?".
    QTest::newRow("outside Latin-1 kept as named") << QString::fromUtf8("<root>/\xc5\x81odz")
                                                    << QString::fromUtf8("<root>/\xc5\x81odz/");
    // No root at all, never the current folder.
    QTest::newRow("empty") << "" << "";
}

void TestSettings::preferencesKeepACleanAbsoluteRoot()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    TestEnv env;
    QString root = env.root();
    root.chop(1);
    const CurrentFolder here(root);
    QVERIFY(here.isSet());
    typed.replace("<root>", root);
    stored.replace("<root>", root);

    RegistryView settings;
    const OperationResult result = settings.storePreferences(typed, QStringLiteral("Ann"));
    QVERIFY2(result.ok, qPrintable(result.text()));
    QCOMPARE(settings.simulatorFolder, stored);
    // Read again from elsewhere: the next start does not resolve anything again.
    const CurrentFolder elsewhere(env.resources());
    QVERIFY(elsewhere.isSet());
    QCOMPARE(RegistryView().simulatorFolder, stored);
}

void TestSettings::preferencesNotGivenStayAsTheyAre()
{
    TestEnv env;
    {
        RegistryView settings;
        QVERIFY(settings.storePreferences(env.root(), QString::fromUtf8("Zo\xc3\xab \xe2\x82\xac")).ok);
        QCOMPARE(settings.author, QString::fromLatin1("Zo\xeb ?"));
    }
    RegistryView settings;
    QVERIFY(settings.storePreferences(std::nullopt, QStringLiteral("Ann")).ok);
    QCOMPARE(settings.simulatorFolder, env.root());
    QVERIFY(settings.storePreferences(env.root() + "objects", std::nullopt).ok);
    QCOMPARE(settings.author, QStringLiteral("Ann"));

    RegistryView restarted;
    QCOMPARE(restarted.simulatorFolder, env.root() + "objects/");
    QCOMPARE(restarted.author, QStringLiteral("Ann"));
}

// "qvpack owners" and the uninstaller ask the registry who holds a file.
void TestSettings::ownersOfAFileHoweverItIsSpelt_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("owners");
    QTest::addColumn<QStringList>("names");
    const QStringList all{ "-Initial-", "Loop.qvpack", "Plain.qvpack" };
    const QStringList allNames{ "the simulator's own files", "Loop Ride (Loop.qvpack)", "Plain.qvpack" };
    QTest::newRow("a key") << "objects\\trees\\oak.3ds" << "objects\\trees\\oak.3ds" << all << allNames;
    QTest::newRow("slashes, capitals, doubled") << "Objects//Trees/./Oak.3DS" << "objects\\trees\\oak.3ds" << all
                                               << allNames;
    QTest::newRow("one owner") << "tracks/loop.qvtrack" << "tracks\\loop.qvtrack" << QStringList{ "Loop.qvpack" }
                               << QStringList{ "Loop Ride (Loop.qvpack)" };
    QTest::newRow("nobody") << "objects/elm.3ds" << "objects\\elm.3ds" << QStringList() << QStringList();
}

void TestSettings::ownersOfAFileHoweverItIsSpelt()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QStringList, owners);
    QFETCH(QStringList, names);
    TestEnv env;
    Incoming incoming;
    env.writeFile("objects/trees/oak.3ds", "the simulator's oak");
    QVERIFY(writePackageOf(incoming.path("Loop.qvpack"),
                           { { "objects\\trees\\", "oak.3ds", "Loop's oak" }, { "tracks\\", "loop.qvtrack", "loop" } },
                           "Loop Ride"));
    QVERIFY(writePackageOf(incoming.path("Plain.qvpack"), { { "objects\\trees\\", "oak.3ds", "Plain's oak" } }, ""));
    RegistryView settings;
    QVERIFY(settings.storePreferences(env.root(), std::nullopt).ok);
    QVERIFY(installPackage(&settings, incoming.path("Loop.qvpack"), env.root()).ok);
    QVERIFY(installPackage(&settings, incoming.path("Plain.qvpack"), env.root()).ok);

    QString found;
    const QStringList holders = settings.ownersOf(file, &found);
    QCOMPARE(found, key);
    QCOMPARE(holders, owners);
    QStringList shown;
    for (const QString &owner : holders)
        shown << settings.ownerName(owner);
    QCOMPARE(shown, names);
    QCOMPARE(settings.filesOf("Loop.qvpack"), QStringList({ "objects\\trees\\oak.3ds", "tracks\\loop.qvtrack" }));
    QCOMPARE(settings.filesOf("Plain.qvpack"), QStringList({ "objects\\trees\\oak.3ds" }));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
