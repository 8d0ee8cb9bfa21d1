#include "archive.h"
#include "detailsfixture.h"
#include "files.h"
#include "packageuninstaller.h"
#include "packagewriter.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using RowState = PackageUninstaller::RowState;
Q_DECLARE_METATYPE(PackageUninstaller::RowState)

namespace {

const QString kPackage = QStringLiteral("Loop.qvpack");

bool registered(Settings *settings, const QString &name)
{
    for (const Package *package : settings->PackageList)
        if (QString::fromLatin1(package->Filename) == name)
            return true;
    return false;
}

} // namespace

class TestPackageUninstaller : public QObject
{
    Q_OBJECT

private slots:
    void rowState_data();
    void rowState();
    void rowsKeepPackageOrderAndText();
    void uninstallDefaultTicks();
    void uninstallNothingTicked();
    void uninstallRemovesOnlyFoldersStrictlyInsideRoot_data();
    void uninstallRemovesOnlyFoldersStrictlyInsideRoot();
    void linksLeadingOutsideAreNeverFollowed();
    void entryOutsideRootIsNeverDeleted();
    void folderWithHiddenFileStaysAndIsReported();
    void failedSaveIsReported();
    void cancelledUninstallKeepsPackageRegistered();
    void cancelledUninstallLeavesEverythingAsBefore_data();
    void cancelledUninstallLeavesEverythingAsBefore();
    void cancelledComparisonGivesNoRows();
    void storedCopyMissingRowsFromRegistry();
};

// The stored copy vanished: the rows are the files the ownership map holds
// for the package, found whatever their letter case on disk, none ticked.
void TestPackageUninstaller::storedCopyMissingRowsFromRegistry()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/Trees/Oak.3ds", "oak"}, {"objects/rock.3ds", "rock"}});
    fixture.addOwned("Other.qvpack", {"objects\\rock.3ds"});
    fixture.addOwned(kPackage, {"objects\\gone.3ds", "..\\..\\outside.txt"});
    QVERIFY(QFile::remove(QString::fromLatin1(package->Path)));

    PackageUninstaller uninstaller(fixture.settings(), package);
    QVERIFY(uninstaller.storedCopyMissing());
    uninstaller.open();
    uninstaller.findRows();
    QMap<QString, RowState> states;
    for (const PackageUninstaller::Row &row : uninstaller.rows()) {
        states.insert(row.text, row.state);
        QVERIFY(!row.defaultTick);
    }
    QCOMPARE(states.value("objects\\trees\\oak.3ds"), RowState::NotCarried);
    QCOMPARE(states.value("objects\\rock.3ds"), RowState::Shared);
    QCOMPARE(states.value("objects\\gone.3ds"), RowState::Absent);
    QCOMPARE(states.value("..\\..\\outside.txt"), RowState::Unsafe);
    QCOMPARE(states.size(), 4);

    QVector<bool> ticks(uninstaller.rows().size(), true);
    const PackageUninstaller::Result result = uninstaller.uninstall(ticks);
    // The unsafe row is never deleted and keeps the package registered, with
    // everything else as it was.
    QCOMPARE(result.notDeleted().size(), 1);
    QCOMPARE(result.notDeleted().first().subject, QString("..\\..\\outside.txt"));
    QVERIFY(!result.notDeleted().first().reason.isEmpty());
    QVERIFY(QFileInfo::exists(fixture.root() + "objects/Trees/Oak.3ds"));
    QVERIFY(!result.unregistered);

    // Without it, the files the registry knows go, found by their real names.
    for (int i = 0; i < ticks.size(); ++i)
        ticks[i] = uninstaller.rows().at(i).state != RowState::Unsafe;
    const PackageUninstaller::Result second = uninstaller.uninstall(ticks);
    QVERIFY2(second.unregistered, qPrintable(second.text()));
    QVERIFY(!QFileInfo::exists(fixture.root() + "objects/Trees/Oak.3ds"));
}

// One file, objects/trees/oak.3ds, in every situation a row can be in.
void TestPackageUninstaller::rowState_data()
{
    QTest::addColumn<QByteArray>("packed");
    QTest::addColumn<bool>("included");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QByteArray>("onDisk"); // null: removed after the install
    QTest::addColumn<QStringList>("alsoHeldBy");
    QTest::addColumn<RowState>("state");
    QTest::addColumn<QStringList>("otherOwners");

    const QByteArray oak("oak tree model");
    const QStringList none;
    QTest::newRow("only this package, unchanged")
        << oak << true << false << oak << none << RowState::Removable << none;
    QTest::newRow("empty file, unchanged")
        << QByteArray("") << true << false << QByteArray("") << none << RowState::Removable << none;
    QTest::newRow("kept from before the install")
        << oak << true << false << QByteArray("the user's own oak, a longer file") << none << RowState::Changed << none;
    QTest::newRow("changed, same size")
        << oak << true << false << QByteArray("OAK TREE MODEL") << none << RowState::Changed << none;
    QTest::newRow("listed without data")
        << oak << false << false << oak << none << RowState::NotCarried << none;
    QTest::newRow("damaged data")
        << oak << true << true << oak << none << RowState::NotCarried << none;
    QTest::newRow("gone from disk")
        << oak << true << false << QByteArray() << none << RowState::Absent << none;
    QTest::newRow("another installed package")
        << oak << true << false << oak << QStringList{"Other.qvpack"} << RowState::Shared << QStringList{"Other.qvpack"};
    QTest::newRow("the simulator's own files")
        << oak << true << false << oak << QStringList{"-Initial-"} << RowState::Shared << QStringList{"-Initial-"};
    QTest::newRow("two other owners, in key order")
        << oak << true << false << oak << QStringList{"Other.qvpack", "-Initial-"} << RowState::Shared
        << QStringList{"-Initial-", "Other.qvpack"};
    // File names are case-sensitive here: that is another package.
    QTest::newRow("owner whose name differs in letter case")
        << oak << true << false << oak << QStringList{"LOOP.QVPACK"} << RowState::Shared << QStringList{"LOOP.QVPACK"};
}

void TestPackageUninstaller::rowState()
{
    QFETCH(QByteArray, packed);
    QFETCH(bool, included);
    QFETCH(bool, damaged);
    QFETCH(QByteArray, onDisk);
    QFETCH(QStringList, alsoHeldBy);
    QFETCH(RowState, state);
    QFETCH(QStringList, otherOwners);

    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/trees/Oak.3ds", packed, included, damaged}});
    for (const QString &owner : alsoHeldBy)
        fixture.addOwned(owner, {"objects\\trees\\oak.3ds"});
    const QString onDiskPath = fixture.root() + "objects/trees/Oak.3ds";
    if (onDisk.isNull())
        QVERIFY(QFile::remove(onDiskPath));
    else
        fixture.env.writeFile("objects/trees/Oak.3ds", onDisk);

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    QCOMPARE(uninstaller.rows().size(), 1);
    const PackageUninstaller::Row row = uninstaller.rows().first();
    QCOMPARE(row.text, QStringLiteral("objects\\trees\\Oak.3ds"));
    QCOMPARE(row.key, QStringLiteral("objects\\trees\\oak.3ds"));
    QCOMPARE(row.state, state);
    QCOMPARE(row.otherOwners, otherOwners);
    QCOMPARE(row.defaultTick, state == RowState::Removable);

    // Default ticks delete exactly the proposed file, and never the user's version.
    uninstaller.uninstall(uninstaller.defaultTicks());
    if (state == RowState::Removable)
        QVERIFY(!QFileInfo::exists(onDiskPath));
    else if (!onDisk.isNull())
        QCOMPARE(readAll(onDiskPath), onDisk);
}

void TestPackageUninstaller::rowsKeepPackageOrderAndText()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"},
                                                  {"objects/Rock.3ds", "rock"},
                                                  {"cartextures/car.png", "car"}});
    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    QStringList texts;
    for (const auto &row : uninstaller.rows())
        texts << row.text;
    QCOMPARE(texts, (QStringList{"tracks\\Loop.qvtrack", "objects\\Rock.3ds", "cartextures\\car.png"}));
    QCOMPARE(uninstaller.defaultTicks(), (QVector<bool>{true, true, true}));
}

void TestPackageUninstaller::uninstallDefaultTicks()
{
    DetailsFixture fixture;
    const QString root = fixture.root();
    fixture.env.writeFile("objects/tree.3ds", "the simulator's tree");
    fixture.addOwned("-Initial-", {"objects\\tree.3ds"});
    Package *other = fixture.install("Other.qvpack", {{"cartextures/car.png", "car"}});
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"},
                                                  {"objects/trees/oak.3ds", "oak"},
                                                  {"objects/trees/elm.3ds", "elm"},
                                                  {"objects/tree.3ds", "the simulator's tree"},
                                                  {"cartextures/car.png", "car"}});
    const QString stored = QString::fromLatin1(package->Path);
    QVERIFY(QFileInfo::exists(stored));

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    QCOMPARE(uninstaller.defaultTicks(), (QVector<bool>{true, true, true, false, false}));
    const auto result = uninstaller.uninstall(uninstaller.defaultTicks());
    QVERIFY2(result.ok, qPrintable(result.text()));

    QVERIFY(!QFileInfo::exists(root + "tracks/Loop.qvtrack"));
    QVERIFY(QFileInfo(root + "tracks").isDir()); // directly below the root: kept though empty
    QVERIFY(!QFileInfo::exists(root + "objects/trees")); // emptied two levels down: removed
    QCOMPARE(readAll(root + "objects/tree.3ds"), QByteArray("the simulator's tree"));
    QCOMPARE(readAll(root + "cartextures/car.png"), QByteArray("car"));
    QVERIFY(!QFileInfo::exists(stored));
    QVERIFY(QFileInfo::exists(QString::fromLatin1(other->Path)));

    QVERIFY(!registered(fixture.settings(), kPackage));
    Settings reloaded;
    QVERIFY(!registered(&reloaded, kPackage));
    QVERIFY(registered(&reloaded, "Other.qvpack"));
}

void TestPackageUninstaller::uninstallNothingTicked()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/trees/oak.3ds", "oak"}});
    const QString stored = QString::fromLatin1(package->Path);
    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    QVERIFY(uninstaller.uninstall({false}).ok);

    QCOMPARE(readAll(fixture.root() + "objects/trees/oak.3ds"), QByteArray("oak"));
    QVERIFY(!QFileInfo::exists(stored));
    Settings reloaded;
    QVERIFY(!registered(&reloaded, kPackage));
}

// The folder test looks at where folders really are, whatever the root's
// spelling: a root reached through a link, a file directly in the root.
void TestPackageUninstaller::uninstallRemovesOnlyFoldersStrictlyInsideRoot_data()
{
    QTest::addColumn<bool>("rootThroughLink");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("removedFolder"); // empty: none
    QTest::addColumn<QString>("keptFolder");

    QTest::newRow("file directly in the root") << false << "readme.txt" << "" << "";
    QTest::newRow("folder directly below the root") << false << "objects/rock.3ds" << "" << "objects";
    QTest::newRow("two levels down") << false << "objects/trees/oak.3ds" << "objects/trees" << "objects";
    QTest::newRow("root through a link, directly below")
        << true << "objects/rock.3ds" << "" << "objects";
    QTest::newRow("root through a link, two levels down")
        << true << "objects/trees/oak.3ds" << "objects/trees" << "objects";
}

void TestPackageUninstaller::uninstallRemovesOnlyFoldersStrictlyInsideRoot()
{
    QFETCH(bool, rootThroughLink);
    QFETCH(QString, file);
    QFETCH(QString, removedFolder);
    QFETCH(QString, keptFolder);

    DetailsFixture fixture;
    const QString realRoot = fixture.root();
    Package *package = fixture.install(kPackage, {{file, "contents"}});
    QTemporaryDir links;
    if (rootThroughLink) {
        const QString linkedRoot = links.path() + "/sim";
        QVERIFY(QFile::link(QDir::cleanPath(realRoot), linkedRoot));
        fixture.settings()->QuarveloDir = linkedRoot + "/";
    }

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    QCOMPARE(uninstaller.defaultTicks(), QVector<bool>{true});
    QVERIFY(uninstaller.uninstall({true}).ok);

    QVERIFY(!QFileInfo::exists(realRoot + file));
    QVERIFY(QFileInfo(realRoot).isDir());
    if (!removedFolder.isEmpty())
        QVERIFY(!QFileInfo::exists(realRoot + removedFolder));
    if (!keptFolder.isEmpty())
        QVERIFY(QFileInfo(realRoot + keptFolder).isDir());
}

void TestPackageUninstaller::linksLeadingOutsideAreNeverFollowed()
{
    DetailsFixture fixture;
    QTemporaryDir outside;
    const QString target = outside.path() + "/target.3ds";
    const QString outsideFolder = outside.path() + "/models";
    QVERIFY(QDir().mkpath(outsideFolder));
    QVERIFY(writeAll(target, "outside"));
    QVERIFY(writeAll(outsideFolder + "/a.3ds", "outside a"));
    Package *package = fixture.install(kPackage, {{"objects/trees/link.3ds", "outside"},
                                                  {"objects/ext/a.3ds", "outside a"}});
    // After the install the file and the folder are replaced by links leading out.
    const QString link = fixture.root() + "objects/trees/link.3ds";
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(target, link));
    QVERIFY(QDir(fixture.root() + "objects/ext").removeRecursively());
    QVERIFY(QFile::link(outsideFolder, fixture.root() + "objects/ext"));

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    QCOMPARE(uninstaller.rows().at(0).state, RowState::Unsafe);
    QCOMPARE(uninstaller.rows().at(1).state, RowState::Unsafe);
    QCOMPARE(uninstaller.defaultTicks(), (QVector<bool>{false, false}));

    const auto result = uninstaller.uninstall({true, true}); // ticked on purpose
    QCOMPARE(result.notDeleted().size(), 2);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), QByteArray("outside"));
    QCOMPARE(readAll(outsideFolder + "/a.3ds"), QByteArray("outside a"));
    QVERIFY(QFileInfo(outsideFolder).isDir());
}

void TestPackageUninstaller::entryOutsideRootIsNeverDeleted()
{
    DetailsFixture fixture;
    QTemporaryDir outside;
    const QString victim = outside.path() + "/victim.txt";
    QVERIFY(writeAll(victim, "keep me"));
    // A package whose entry climbs out of the root to it.
    const QString relative = QDir(fixture.root() + "objects").relativeFilePath(outside.path());
    PackageWriter hostile;
    hostile.addFile("objects\\" + relative.toLatin1().replace('/', '\\') + "\\", "victim.txt", "keep me");
    Package *package = fixture.registerStored(kPackage, hostile);

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    QCOMPARE(uninstaller.rows().size(), 1);
    QCOMPARE(uninstaller.rows().first().state, RowState::Unsafe);
    const auto result = uninstaller.uninstall({true});
    QCOMPARE(result.notDeleted().size(), 1);
    QCOMPARE(readAll(victim), QByteArray("keep me"));
}

void TestPackageUninstaller::folderWithHiddenFileStaysAndIsReported()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/trees/oak.3ds", "oak"}});
    fixture.env.writeFile("objects/trees/.hidden", "x");
    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    const auto result = uninstaller.uninstall({true});
    QVERIFY(!QFileInfo::exists(fixture.root() + "objects/trees/oak.3ds"));
    QVERIFY(QFileInfo::exists(fixture.root() + "objects/trees/.hidden"));
    // A folder that stays is said, but the package's files are gone, so it is unregistered.
    QVERIFY(result.ok);
    QVERIFY(result.problems.isEmpty());
    QCOMPARE(result.foldersKept.size(), 1);
    QVERIFY(result.foldersKept.first().subject.endsWith("objects/trees"));
    QCOMPARE(result.foldersKept.first().reason, QString("The folder could not be removed."));
    QVERIFY(result.registryProblem().isEmpty());
    QVERIFY(result.unregistered);
}

void TestPackageUninstaller::failedSaveIsReported()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/trees/oak.3ds", "oak"}});
    // A folder where the settings file belongs cannot be replaced by a file.
    QFile::remove(fixture.env.resources() + "/Settings.xml");
    QVERIFY(QDir().mkpath(fixture.env.resources() + "/Settings.xml/blocked"));

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    const auto result = uninstaller.uninstall(uninstaller.defaultTicks());
    QVERIFY(!result.registryProblem().isEmpty());
    QVERIFY(result.notDeleted().isEmpty());
    QVERIFY(!result.ok);
}

void TestPackageUninstaller::cancelledUninstallKeepsPackageRegistered()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/a.3ds", "a"}, {"objects/b.3ds", "b"}});
    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    const auto result = uninstaller.uninstall({true, true}, [](qint64 done, qint64) { return done < 1; });
    QVERIFY(result.cancelled);
    // All or nothing: what was already set aside is put back.
    QCOMPARE(readAll(fixture.root() + "objects/a.3ds"), QByteArray("a"));
    QVERIFY(QFileInfo::exists(fixture.root() + "objects/b.3ds"));
    QVERIFY(QFileInfo::exists(QString::fromLatin1(package->Path)));
    QVERIFY(!package->Removed);
    QVERIFY(registered(fixture.settings(), kPackage));
}

// Row 0 puts back an earlier file the user has deleted since (so putting it
// back creates it), row 1 deletes a file. Wherever the uninstall is
// cancelled, the simulator folder, the backups and the store are as before.
void TestPackageUninstaller::cancelledUninstallLeavesEverythingAsBefore_data()
{
    // The earlier file is three pieces long: reports 2 to 4 come while it is
    // copied back, report 5 before the second file.
    QTest::addColumn<int>("stopAt"); // the progress report that asks to stop
    QTest::newRow("before the first file") << 1;
    QTest::newRow("within the file put back") << 3;
    QTest::newRow("after the file put back") << 5;
}

void TestPackageUninstaller::cancelledUninstallLeavesEverythingAsBefore()
{
    QFETCH(int, stopAt);
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/trees/Oak.3ds", "oak"}, {"objects/b.3ds", "b"}});
    const QString copy = Settings::backupDirectory() + "/1/objects/trees/Oak.3ds";
    QVERIFY(writeAll(copy, QByteArray(3 * QvPack::EntryContents::kChunk, 'e')));
    fixture.settings()->BackupLayers.append({"objects\\trees\\oak.3ds", kPackage, "1/objects/trees/Oak.3ds"});
    QVERIFY(QFile::remove(fixture.root() + "objects/trees/Oak.3ds"));

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    QVERIFY(uninstaller.findRows());
    QCOMPARE(uninstaller.rows().at(0).state, RowState::Restore);
    // The lock file stays once made; it holds nothing.
    const auto store = [&] {
        QMap<QString, QByteArray> files = snapshot(fixture.env.resources());
        files.remove("Registry.lock");
        return files;
    };
    const QMap<QString, QByteArray> root = snapshot(fixture.root());
    const QMap<QString, QByteArray> resources = store();

    int reports = 0;
    const auto result = uninstaller.uninstall({true, true}, [&](qint64, qint64) { return ++reports < stopAt; });
    QCOMPARE(reports, stopAt);
    QVERIFY(result.cancelled);
    QVERIFY(!result.unregistered);
    QVERIFY(result.restored.isEmpty());
    QCOMPARE(snapshot(fixture.root()), root);
    QCOMPARE(store(), resources);
    QVERIFY(!package->Removed);
    QVERIFY(registered(fixture.settings(), kPackage));
    QCOMPARE(fixture.settings()->BackupLayers.size(), 1);

    // And it can be done again, to the end.
    const auto again = uninstaller.uninstall({true, true});
    QVERIFY2(again.unregistered, qPrintable(again.text()));
    QCOMPARE(readAll(fixture.root() + "objects/trees/Oak.3ds").size(), 3 * QvPack::EntryContents::kChunk);
    QVERIFY(!QFileInfo::exists(fixture.root() + "objects/b.3ds"));
}

// Stopped while comparing, the uninstaller has no rows to offer.
void TestPackageUninstaller::cancelledComparisonGivesNoRows()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/a.3ds", QByteArray(600000, 'a')}, {"objects/b.3ds", "b"}});
    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    qint64 last = 0;
    QVERIFY(!uninstaller.findRows([&](qint64 done, qint64 total) {
        last = done;
        return done < total / 2;
    }));
    QVERIFY(last > 0 && last < 600001);
    QVERIFY(uninstaller.rows().isEmpty());
    QVERIFY(uninstaller.findRows());
    QCOMPARE(uninstaller.defaultTicks(), QVector<bool>({true, true}));
}

QTEST_GUILESS_MAIN(TestPackageUninstaller)
#include "tst_packageuninstaller.moc"
