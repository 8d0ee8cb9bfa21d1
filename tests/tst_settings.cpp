#include "common.h"
#include "files.h"
#include "settings.h"
#include "settingsfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

namespace {

QString fromChar(char *copy)
{
    const QString text = QString::fromLatin1(copy);
    delete[] copy;
    return text;
}

// "I:name" for an installed record, "O:name" for an own one.
QStringList describe(const QList<Package *> &packages)
{
    QStringList out;
    for (const Package *p : packages)
        out << (p->OwnPackage ? "O:" : "I:") + QString::fromLatin1(p->Filename);
    return out;
}

QStringList initialKeys(const Settings &settings)
{
    return settings.AllExisitingFiles.value(QStringLiteral("-Initial-")).keys();
}

QStringList storedInitialKeys(const TestEnv &env)
{
    StoredSettings stored(env);
    QStringList keys;
    const int count = stored.value("InitalFile/NumFiles").toInt();
    for (int n = 0; n < count; ++n)
        keys << stored.value(QStringLiteral("InitalFile%1/Path").arg(n)).toString();
    return keys;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void firstStartGivesDefaults();
    void roundTripThroughFile();
    void removedPackageLeavesNoGap();
    void resourceFolderOutsideLatin1();
    void checkPrunesRegistry_data();
    void checkPrunesRegistry();
    void initialScanKeys_data();
    void initialScanKeys();
    void scanFollowsLinksButEntersNoFolderTwice();
    void noRescanOnceBuilt();
    void zeroNumFilesRescans();
    void emptyRootIsWalkedOnce();
    void missingRootIsWalkedOnceItExists();
    void loadCollapsesDuplicatePaths();
    void emptyRootIsMissingAndNeverScanned();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void unusableResourceFolderIsReported();
    void cancelledScanSavesNothing();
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
    Settings settings;
    QCOMPARE(settings.QuarveloDir, QStringLiteral("/Applications/Quarvelo/"));
    QCOMPARE(settings.Author, QStringLiteral("Unknown"));
    QVERIFY(settings.FirstRun);
    QCOMPARE(settings.RootDirMissing, !QFileInfo(QStringLiteral("/Applications/Quarvelo/")).isDir());
    QVERIFY(settings.PackageList.isEmpty());
    QVERIFY(!settings.AllExisitingFiles.contains(QStringLiteral("-Initial-")));
    QCOMPARE(settings.NumFiles, 0);
    QVERIFY(settings.loadProblem().isEmpty());
    QVERIFY(!QFileInfo::exists(settingsFilePath(env)));

    Common::ApplicationSettings = &settings;
    QCOMPARE(fromChar(Common::GetQuarveloPath()), QStringLiteral("/Applications/Quarvelo/"));
    Common::ApplicationSettings = nullptr;
}

void TestSettings::roundTripThroughFile()
{
    TestEnv env;
    placeInStore(env, false, "loop.qvpack");
    placeInStore(env, true, "mine.qvpack");
    QString root = env.root();
    root.chop(1);

    {
        Settings settings;
        settings.QuarveloDir = root;
        settings.Author = QString::fromLatin1("J\xfcrgen");
        settings.PackageList << new Package("loop.qvpack", QString::fromLatin1("Gro\xdf Loop"), false)
                             << new Package("mine.qvpack", "Mine", true);
        const OperationResult saved = settings.SaveSettings();
        QVERIFY2(saved.ok, qPrintable(saved.text()));
        QCOMPARE(settings.QuarveloDir, env.root());
        QVERIFY(!settings.FirstRun);
        QVERIFY(!settings.RootDirMissing);
        Common::ApplicationSettings = &settings;
        QCOMPARE(fromChar(Common::GetQuarveloPath()), env.root());
        Common::ApplicationSettings = nullptr;
    }

    StoredSettings stored(env);
    QCOMPARE(stored.value("QuarveloTrackPackager/QuarveloDir").toString(), env.root());
    QCOMPARE(stored.value("QuarveloTrackPackager/FirstRun").toBool(), false);
    QCOMPARE(stored.value("PackageInfo/NumPackages").toInt(), 2);
    QCOMPARE(stored.value("Package1/Filename").toString(), QStringLiteral("mine.qvpack"));
    QCOMPARE(stored.value("Package1/OwnPackage").toBool(), true);
    QCOMPARE(stored.value("InitalFile/NumFiles").toInt(), 0);

    Settings restarted;
    QCOMPARE(restarted.QuarveloDir, env.root());
    QCOMPARE(restarted.Author, QString::fromLatin1("J\xfcrgen"));
    QVERIFY(!restarted.FirstRun);
    QCOMPARE(describe(restarted.PackageList), QStringList({"I:loop.qvpack", "O:mine.qvpack"}));
    QCOMPARE(QString::fromLatin1(restarted.PackageList[0]->Title), QString::fromLatin1("Gro\xdf Loop"));
    QCOMPARE(QString::fromLatin1(restarted.PackageList[0]->Path), env.resources() + "/Packages/loop.qvpack");
    QCOMPARE(QString::fromLatin1(restarted.PackageList[1]->Path), env.resources() + "/OwnPackages/mine.qvpack");
}

void TestSettings::removedPackageLeavesNoGap()
{
    TestEnv env;
    for (const char *name : {"a.qvpack", "b.qvpack", "c.qvpack"})
        placeInStore(env, false, name);
    Settings settings;
    settings.QuarveloDir = env.root();
    settings.PackageList << new Package("a.qvpack", "A", false) << new Package("b.qvpack", "B", false)
                         << new Package("c.qvpack", "C", false);
    QVERIFY(settings.SaveSettings().ok);

    settings.PackageList[1]->Removed = true;
    QVERIFY(settings.SaveSettings().ok);
    QCOMPARE(describe(settings.PackageList), QStringList({"I:a.qvpack", "I:c.qvpack"}));

    StoredSettings stored(env);
    QCOMPARE(stored.value("PackageInfo/NumPackages").toInt(), 2);
    QCOMPARE(stored.value("Package0/Filename").toString(), QStringLiteral("a.qvpack"));
    QCOMPARE(stored.value("Package1/Filename").toString(), QStringLiteral("c.qvpack"));
    QVERIFY(!stored.childGroups().contains("Package2"));
}

void TestSettings::resourceFolderOutsideLatin1()
{
    TestEnv env;
    const QString folder = env.resources() + QString::fromUtf8("/\xc5\x81\xc3\xb3" "d\xc5\xba");
    QVERIFY(QDir().mkpath(folder + "/Packages"));
    QFile stored(folder + "/Packages/a.qvpack");
    QVERIFY(stored.open(QIODevice::WriteOnly));
    stored.close();
    qputenv("QVPACKAGER_RESOURCES", QFile::encodeName(folder));

    {
        Settings settings;
        settings.QuarveloDir = env.root();
        settings.PackageList << new Package("a.qvpack", "A", false);
        QVERIFY(settings.SaveSettings().ok);
        QCOMPARE(describe(settings.PackageList), QStringList({"I:a.qvpack"}));
    }
    QVERIFY(QFileInfo::exists(folder + "/Settings.xml"));
    Settings restarted;
    QCOMPARE(restarted.QuarveloDir, env.root());
    QCOMPARE(describe(restarted.PackageList), QStringList({"I:a.qvpack"}));
}

void TestSettings::checkPrunesRegistry_data()
{
    QTest::addColumn<QStringList>("records");  // in the settings file, in order
    QTest::addColumn<QStringList>("inStore");  // package files present in the store
    QTest::addColumn<QStringList>("expected"); // PackageList after the load

    QTest::newRow("missing store file dropped")
        << QStringList{"I:a.qvpack", "I:gone.qvpack", "O:b.qvpack"}
        << QStringList{"I:a.qvpack", "O:b.qvpack"} << QStringList{"I:a.qvpack", "O:b.qvpack"};
    QTest::newRow("own file only in installed store")
        << QStringList{"O:a.qvpack"} << QStringList{"I:a.qvpack"} << QStringList{};
    QTest::newRow("duplicate installed, first wins")
        << QStringList{"I:a.qvpack", "I:b.qvpack", "I:a.qvpack"}
        << QStringList{"I:a.qvpack", "I:b.qvpack"} << QStringList{"I:a.qvpack", "I:b.qvpack"};
    QTest::newRow("duplicate own, first wins")
        << QStringList{"O:a.qvpack", "O:a.qvpack"} << QStringList{"O:a.qvpack"} << QStringList{"O:a.qvpack"};
    QTest::newRow("own and installed of one name both kept")
        << QStringList{"O:a.qvpack", "I:a.qvpack", "I:a.qvpack"}
        << QStringList{"O:a.qvpack", "I:a.qvpack"} << QStringList{"O:a.qvpack", "I:a.qvpack"};
    QTest::newRow("dropped duplicate does not hide a later kept name")
        << QStringList{"I:gone.qvpack", "I:gone.qvpack", "O:gone.qvpack"}
        << QStringList{"O:gone.qvpack"} << QStringList{"O:gone.qvpack"};
}

void TestSettings::checkPrunesRegistry()
{
    QFETCH(QStringList, records);
    QFETCH(QStringList, inStore);
    QFETCH(QStringList, expected);

    TestEnv env;
    for (const QString &file : inStore)
        placeInStore(env, file.startsWith("O:"), file.mid(2));
    QVariantMap values{{"PackageInfo/NumPackages", int(records.size())}};
    for (int n = 0; n < records.size(); ++n) {
        values.insert(QStringLiteral("Package%1/Filename").arg(n), records[n].mid(2));
        values.insert(QStringLiteral("Package%1/Title").arg(n), records[n]);
        values.insert(QStringLiteral("Package%1/OwnPackage").arg(n), records[n].startsWith("O:"));
    }
    writeSettingsFile(env, values);

    Settings settings;
    QCOMPARE(describe(settings.PackageList), expected);
    for (const Package *p : std::as_const(settings.PackageList))
        QVERIFY(QFileInfo::exists(QString::fromLatin1(p->Path)));
}

void TestSettings::initialScanKeys_data()
{
    QTest::addColumn<QStringList>("files");    // below the root, "/" separated
    QTest::addColumn<QStringList>("expected"); // keys, ascending

    QTest::newRow("lower case, backslashes, sorted")
        << QStringList{"tracks/My Track.qvtrack", "Objects/Tree.3DS", "Environments/Sky/Sky.ENV"}
        << QStringList{"environments\\sky\\sky.env", "objects\\tree.3ds", "tracks\\my track.qvtrack"};
    QTest::newRow("hidden files and folders left out")
        << QStringList{".DS_Store", "objects/.cache.3ds", ".git/config", "objects/rock.3ds"}
        << QStringList{"objects\\rock.3ds"};
    QTest::newRow("empty folders give no key")
        << QStringList{"elements/", "objects/a.3ds"} << QStringList{"objects\\a.3ds"};
    // The root's own path repeated deeper down belongs to the key.
    QTest::newRow("root path inside the tree")
        << QStringList{"<root>x.3ds"} << QStringList{"<root>x.3ds"};
}

void TestSettings::initialScanKeys()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, expected);

    TestEnv env;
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

    Settings settings;
    settings.QuarveloDir = env.root();
    QVERIFY(settings.SaveSettings().ok);
    QCOMPARE(initialKeys(settings), expected);
    QCOMPARE(storedInitialKeys(env), expected);
    QVERIFY(settings.NumFiles != 0);
}

void TestSettings::scanFollowsLinksButEntersNoFolderTwice()
{
    TestEnv env;
    QTemporaryDir outside;
    env.writeFile("objects/a.3ds", "data");
    QVERIFY(QFile::link(env.root(), env.root() + "loop"));                 // a cycle
    QVERIFY(QFile::link(env.root() + "objects", env.root() + "objects/self"));
    QFile extra(outside.path() + "/b.png");
    QVERIFY(extra.open(QIODevice::WriteOnly));
    extra.close();
    QVERIFY(QFile::link(outside.path(), env.root() + "extra"));            // outside the root
    QVERIFY(QFile::link(env.root() + "objects/a.3ds", env.root() + "alias.3ds"));
    QVERIFY(QFile::link(env.root() + "nowhere", env.root() + "broken.3ds"));

    Settings settings;
    settings.QuarveloDir = env.root();
    QVERIFY(settings.SaveSettings().ok);
    QCOMPARE(initialKeys(settings), QStringList({"alias.3ds", "extra\\b.png", "objects\\a.3ds"}));
}

void TestSettings::noRescanOnceBuilt()
{
    TestEnv env;
    QTemporaryDir otherRoot;
    env.writeFile("objects/a.3ds", "data");
    {
        Settings settings;
        settings.QuarveloDir = env.root();
        QVERIFY(settings.SaveSettings().ok);
        env.writeFile("objects/later.3ds", "data");
        QVERIFY(settings.SaveSettings().ok);
        QCOMPARE(initialKeys(settings), QStringList({"objects\\a.3ds"}));

        QFile other(otherRoot.path() + "/other.3ds");
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        settings.QuarveloDir = otherRoot.path();
        QVERIFY(settings.SaveSettings().ok);
        QCOMPARE(initialKeys(settings), QStringList({"objects\\a.3ds"}));
    }
    Settings restarted;
    QCOMPARE(initialKeys(restarted), QStringList({"objects\\a.3ds"}));
    QVERIFY(restarted.SaveSettings().ok);
    QCOMPARE(storedInitialKeys(env), QStringList({"objects\\a.3ds"}));
}

void TestSettings::zeroNumFilesRescans()
{
    TestEnv env;
    env.writeFile("objects/a.3ds", "data");
    writeSettingsFile(env, {{"QuarveloTrackPackager/QuarveloDir", env.root()},
                            {"QuarveloTrackPackager/FirstRun", false},
                            {"InitalFile0/Path", "stale\\file.3ds"},
                            {"InitalFile/NumFiles", 0}});
    Settings settings;
    QVERIFY(!settings.AllExisitingFiles.contains(QStringLiteral("-Initial-")));
    QVERIFY(settings.SaveSettings().ok);
    QCOMPARE(initialKeys(settings), QStringList({"objects\\a.3ds"}));
    QCOMPARE(storedInitialKeys(env), QStringList({"objects\\a.3ds"}));
}

void TestSettings::emptyRootIsWalkedOnce()
{
    // Files that packages put into a root that was empty at the first save
    // must never become the simulator's own files.
    TestEnv env;
    {
        Settings settings;
        settings.QuarveloDir = env.root();
        QVERIFY(settings.SaveSettings().ok);
        env.writeFile("objects/installed.3ds", "data");
        QVERIFY(settings.SaveSettings().ok);
        QVERIFY(!settings.AllExisitingFiles.contains(QStringLiteral("-Initial-")));
    }
    Settings restarted;
    QVERIFY(restarted.SaveSettings().ok);
    QVERIFY(!restarted.AllExisitingFiles.contains(QStringLiteral("-Initial-")));
    QCOMPARE(storedInitialKeys(env), QStringList());
}

void TestSettings::missingRootIsWalkedOnceItExists()
{
    TestEnv env;
    Settings settings;
    settings.QuarveloDir = env.root() + "not-yet";
    QVERIFY(settings.SaveSettings().ok);
    env.writeFile("not-yet/objects/a.3ds", "data");
    QVERIFY(settings.SaveSettings().ok);
    QCOMPARE(initialKeys(settings), QStringList({"objects\\a.3ds"}));
}

void TestSettings::loadCollapsesDuplicatePaths()
{
    TestEnv env;
    writeSettingsFile(env, {{"InitalFile0/Path", "objects\\a.3ds"},
                            {"InitalFile1/Path", "objects\\b.3ds"},
                            {"InitalFile2/Path", "objects\\a.3ds"},
                            {"InitalFile/NumFiles", 3}});
    QTest::ignoreMessage(QtDebugMsg, "AllExisitingFiles[QString(\"-Initial-\")] First 2");
    Settings settings;
    QCOMPARE(initialKeys(settings), QStringList({"objects\\a.3ds", "objects\\b.3ds"}));
    QCOMPARE(settings.NumFiles, 3);
}

void TestSettings::emptyRootIsMissingAndNeverScanned()
{
    TestEnv env;
    env.writeFile("objects/a.3ds", "data");
    // An empty path means the current folder to QDir; make that one full of files.
    const CurrentFolder here(env.root());
    QVERIFY(here.isSet());

    Settings settings;
    settings.QuarveloDir.clear();
    QVERIFY(settings.SaveSettings().ok);
    QCOMPARE(settings.QuarveloDir, QString());
    QVERIFY(settings.RootDirMissing);
    QVERIFY(!settings.AllExisitingFiles.contains(QStringLiteral("-Initial-")));
    QCOMPARE(settings.NumFiles, 0);
    QCOMPARE(StoredSettings(env).value("QuarveloTrackPackager/QuarveloDir").toString(), QString());

    // The initial files are still recorded once a real root is given.
    settings.QuarveloDir = env.root();
    QVERIFY(settings.SaveSettings().ok);
    QCOMPARE(initialKeys(settings), QStringList({"objects\\a.3ds"}));
}

void TestSettings::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<bool>("diskFull"); // otherwise a folder stands where the new file must go
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << true << "disk full";
    QTest::newRow("folder in the way") << false << "directory";
}

void TestSettings::failedSaveKeepsOldFile()
{
    QFETCH(bool, diskFull);
    QFETCH(QString, reason);

    TestEnv env;
    placeInStore(env, false, "a.qvpack");
    Settings settings;
    settings.QuarveloDir = env.root();
    settings.PackageList << new Package("a.qvpack", "A", false);
    QVERIFY(settings.SaveSettings().ok);
    const QString path = settingsFilePath(env);
    const QByteArray before = readAll(path);

    settings.Author = QString(4096, QLatin1Char('x')); // a new state larger than the old one
    OperationResult saved;
    if (diskFull) {
        FileSizeLimit limit(before.size());
        saved = settings.SaveSettings();
        QCOMPARE(readAll(path), before);
    } else {
        QVERIFY(QFile::rename(path, path + ".old"));
        QVERIFY(QDir().mkpath(path + "/inside"));
        saved = settings.SaveSettings();
        QVERIFY(QFileInfo(path + "/inside").isDir());
    }
    QVERIFY(!saved.ok);
    QVERIFY(!saved.cancelled);
    QVERIFY2(saved.text().contains(reason, Qt::CaseInsensitive), qPrintable(saved.text()));
    QCOMPARE(describe(settings.PackageList), QStringList({"I:a.qvpack"}));
    // Nothing half-written is left behind.
    const QStringList leftovers = QDir(env.resources()).entryList({"Settings.xml.*"}, QDir::Files);
    QCOMPARE(leftovers, diskFull ? QStringList() : QStringList({"Settings.xml.old"}));
}

void TestSettings::unusableResourceFolderIsReported()
{
    TestEnv env;
    Settings settings;
    QFile blocker(env.resources() + "/blocker");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("QVPACKAGER_RESOURCES", QFile::encodeName(blocker.fileName() + "/resources"));

    const OperationResult saved = settings.SaveSettings();
    QVERIFY(!saved.ok);
    QVERIFY2(saved.text().contains(blocker.fileName()), qPrintable(saved.text()));
    QVERIFY(settings.FirstRun); // nothing was saved, so the panel keeps coming up
}

void TestSettings::cancelledScanSavesNothing()
{
    TestEnv env;
    for (int n = 0; n < 1100; ++n)
        env.writeFile(QStringLiteral("objects/o%1.3ds").arg(n), "");
    Settings settings;
    settings.QuarveloDir = env.root();
    QList<qint64> reported;
    const OperationResult saved = settings.SaveSettings([&](qint64 done, qint64) {
        reported << done;
        return reported.size() < 2;
    });
    QVERIFY(!saved.ok);
    QVERIFY(saved.cancelled);
    QVERIFY2(saved.text().contains("cancelled"), qPrintable(saved.text()));
    QCOMPARE(reported, QList<qint64>({512, 1024}));
    QVERIFY(!QFileInfo::exists(settingsFilePath(env)));
    QVERIFY(!settings.AllExisitingFiles.contains(QStringLiteral("-Initial-")));
    QCOMPARE(settings.NumFiles, 0);
    QVERIFY(settings.FirstRun);

    QVERIFY(settings.SaveSettings().ok);
    QCOMPARE(initialKeys(settings).size(), 1100);
}

void TestSettings::unreadableFileIsKeptAside_data()
{
    QTest::addColumn<bool>("folder");        // Settings.xml is a folder rather than a broken file
    QTest::addColumn<bool>("earlierCopy");   // an older Settings.xml.unreadable is already there
    QTest::addColumn<QString>("expectedCopy");
    QTest::newRow("broken file") << false << false << "Settings.xml.unreadable";
    QTest::newRow("earlier copy kept") << false << true << "Settings.xml.unreadable.1";
    QTest::newRow("folder in the way") << true << false << "Settings.xml.unreadable";
}

void TestSettings::unreadableFileIsKeptAside()
{
    QFETCH(bool, folder);
    QFETCH(bool, earlierCopy);
    QFETCH(QString, expectedCopy);

    TestEnv env;
    const QString path = settingsFilePath(env);
    const QByteArray broken("[QuarveloTrackPackager]\nAuthor=Someone\n[Package0\nFilename=a.qvpack\n");
    if (folder) {
        QVERIFY(QDir().mkpath(path + "/inside"));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(broken);
    }
    const QString earlier = path + ".unreadable";
    if (earlierCopy) {
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("older");
    }

    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("could not be read"));
    Settings settings;
    QVERIFY(settings.loadProblem().contains(expectedCopy));
    QCOMPARE(settings.Author, QStringLiteral("Unknown"));
    QVERIFY(settings.FirstRun);
    const QString copy = env.resources() + "/" + expectedCopy;
    if (folder)
        QVERIFY(QFileInfo(copy + "/inside").isDir());
    else
        QCOMPARE(readAll(copy), broken);
    if (earlierCopy)
        QCOMPARE(readAll(earlier), QByteArray("older"));

    settings.QuarveloDir = env.root();
    const OperationResult saved = settings.SaveSettings();
    QVERIFY2(saved.ok, qPrintable(saved.text()));
    QCOMPARE(StoredSettings(env).value("QuarveloTrackPackager/Author").toString(), QStringLiteral("Unknown"));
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
    QTest::newRow("outside Latin-1 becomes ?") << QString::fromUtf8("<root>/\xc5\x81odz") << "<root>/?odz/";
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

    Settings settings;
    const OperationResult result = settings.storePreferences(typed, QStringLiteral("Ann"));
    QVERIFY2(result.ok, qPrintable(result.text()));
    QCOMPARE(settings.QuarveloDir, stored);
    QCOMPARE(StoredSettings(env).value("QuarveloTrackPackager/QuarveloDir").toString(), stored);
    QCOMPARE(Settings().QuarveloDir, stored);
}

void TestSettings::preferencesNotGivenStayAsTheyAre()
{
    TestEnv env;
    {
        Settings settings;
        QVERIFY(settings.storePreferences(env.root(), QString::fromUtf8("Zo\xc3\xab \xe2\x82\xac")).ok);
        QCOMPARE(settings.Author, QString::fromLatin1("Zo\xeb ?"));
    }
    Settings settings;
    QVERIFY(settings.storePreferences(std::nullopt, QStringLiteral("Ann")).ok);
    QCOMPARE(settings.QuarveloDir, env.root());
    QVERIFY(settings.storePreferences(env.root() + "objects", std::nullopt).ok);
    QCOMPARE(settings.Author, QStringLiteral("Ann"));

    Settings restarted;
    QCOMPARE(restarted.QuarveloDir, env.root() + "objects/");
    QCOMPARE(restarted.Author, QStringLiteral("Ann"));
}

// "qvpack owners" and the uninstaller ask the registry who holds a file.
void TestSettings::ownersOfAFileHoweverItIsSpelt_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("owners");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("a key") << "objects\\trees\\oak.3ds" << "objects\\trees\\oak.3ds"
                           << QStringList{"-Initial-", "Loop.qvpack", "Plain.qvpack"}
                           << QStringList{"the simulator's own files", "Loop Ride (Loop.qvpack)", "Plain.qvpack"};
    QTest::newRow("slashes, capitals, doubled") << "Objects//Trees/./Oak.3DS" << "objects\\trees\\oak.3ds"
                                               << QStringList{"-Initial-", "Loop.qvpack", "Plain.qvpack"}
                                               << QStringList{"the simulator's own files", "Loop Ride (Loop.qvpack)",
                                                              "Plain.qvpack"};
    QTest::newRow("one owner") << "tracks/loop.qvtrack" << "tracks\\loop.qvtrack" << QStringList{"Loop.qvpack"}
                               << QStringList{"Loop Ride (Loop.qvpack)"};
    QTest::newRow("nobody") << "objects/elm.3ds" << "objects\\elm.3ds" << QStringList() << QStringList();
}

void TestSettings::ownersOfAFileHoweverItIsSpelt()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QStringList, owners);
    QFETCH(QStringList, names);
    TestEnv env;
    placeInStore(env, false, "Loop.qvpack");
    placeInStore(env, false, "Plain.qvpack");
    Settings settings;
    settings.PackageList << new Package("Loop.qvpack", "Loop Ride", false) << new Package("Plain.qvpack", "", false);
    settings.AllExisitingFiles["-Initial-"].insert("objects\\trees\\oak.3ds", true);
    settings.AllExisitingFiles["Loop.qvpack"].insert("objects\\trees\\oak.3ds", true);
    settings.AllExisitingFiles["Loop.qvpack"].insert("tracks\\loop.qvtrack", true);
    settings.AllExisitingFiles["Plain.qvpack"].insert("objects\\trees\\oak.3ds", true);

    QString found;
    const QStringList holders = settings.ownersOf(file, &found);
    QCOMPARE(found, key);
    QCOMPARE(holders, owners);
    QStringList shown;
    for (const QString &owner : holders)
        shown << settings.ownerName(owner);
    QCOMPARE(shown, names);
    QCOMPARE(settings.filesOf("Loop.qvpack"), QStringList({"objects\\trees\\oak.3ds", "tracks\\loop.qvtrack"}));
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
