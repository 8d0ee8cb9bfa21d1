#include "settingsfixture.h"
#include "archive.h"
#include "detailsfixture.h"
#include "files.h"
#include "packageinstaller.h"
#include "packageuninstaller.h"
#include "packagewriter.h"
#include "registryfaults.h"
#include "registryview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using RowState = PackageUninstaller::RowState;
Q_DECLARE_METATYPE(PackageUninstaller::RowState)

namespace {

const QString kPackage = QStringLiteral("Loop.qvpack");

bool registered(RegistryView *settings, const QString &name)
{
    for (const Package *package : settings->packages)
        if (package->fileName == name)
            return true;
    return false;
}

// The package's records as the next start reads them: per file, what the
// install did and where the earlier content is kept.
QStringList recordsAfterRestart(const QString &name)
{
    const RegistryView reloaded;
    const Package *package = reloaded.findPackage(name, false);
    QStringList records;
    if (!package)
        return records;
    for (const Registry::KeyedRecord &file : reloaded.database()->recordsOf(package->id)) {
        records << QStringLiteral("%1 kind %2 before %3 copy %4 hash %5")
                       .arg(file.key)
                       .arg(int(file.record.kind))
                       .arg(int(file.record.before))
                       .arg(file.record.backup, QString::fromLatin1(file.record.hash.toHex()));
    }
    records.sort();
    return records;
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

// The stored copy vanished: the package stays registered, its rows are its
// records by key, decided from what the install recorded, and the files it
// wrote are found whatever their letter case on disk.
void TestPackageUninstaller::storedCopyMissingRowsFromRegistry()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/Trees/Oak.3ds", "oak"}, {"objects/rock.3ds", "rock"}});
    fixture.addOwned("Other.qvpack", {"objects\\rock.3ds"});
    fixture.addOwned(kPackage, {"objects\\gone.3ds", "..\\..\\outside.txt"});
    QVERIFY(QFile::remove(package->storedPath));

    PackageUninstaller uninstaller(fixture.settings(), package);
    QVERIFY(uninstaller.storedCopyMissing());
    uninstaller.open();
    uninstaller.findRows();
    QStringList texts;
    QMap<QString, RowState> states;
    for (const PackageUninstaller::Row &row : uninstaller.rows()) {
        texts << row.text;
        states.insert(row.text, row.state);
        QCOMPARE(row.defaultTick, row.state == RowState::Removable);
    }
    QCOMPARE(texts, (QStringList{"..\\..\\outside.txt", "objects\\gone.3ds", "objects\\rock.3ds",
                                 "objects\\trees\\oak.3ds"}));
    QCOMPARE(states.value("objects\\trees\\oak.3ds"), RowState::Removable);
    QCOMPARE(states.value("objects\\rock.3ds"), RowState::Shared);
    QCOMPARE(states.value("objects\\gone.3ds"), RowState::LeftAsItWas);
    QCOMPARE(states.value("..\\..\\outside.txt"), RowState::Unsafe);

    QVector<bool> ticks(uninstaller.rows().size(), true);
    const PackageUninstaller::Result result = uninstallWith(uninstaller, ticks, fixture.settings());
    // The unsafe row is never deleted and keeps the package registered, with
    // everything else as it was.
    QCOMPARE(result.notDeleted().size(), 1);
    QCOMPARE(result.notDeleted().first().subject, QString("..\\..\\outside.txt"));
    QVERIFY(!result.notDeleted().first().reason.isEmpty());
    QCOMPARE(readAll(fixture.root() + "objects/Trees/Oak.3ds"), QByteArray("oak"));
    QVERIFY(!result.unregistered);
    QVERIFY(registered(fixture.settings(), kPackage));

    // Without it, the file only it wrote goes, found by its real name; the
    // one another package needs stays for that package.
    for (int i = 0; i < ticks.size(); ++i)
        ticks[i] = uninstaller.rows().at(i).state != RowState::Unsafe;
    const PackageUninstaller::Result second = uninstallWith(uninstaller, ticks, fixture.settings());
    QVERIFY2(second.unregistered, qPrintable(second.text()));
    // The unsafe one is left alone, and said to be kept.
    QCOMPARE(second.keptChanged.size(), 1);
    QCOMPARE(second.keptChanged.first().subject, QStringLiteral("..\\..\\outside.txt"));
    QVERIFY(!QFileInfo::exists(fixture.root() + "objects/Trees/Oak.3ds"));
    QCOMPARE(readAll(fixture.root() + "objects/rock.3ds"), QByteArray("rock"));
    RegistryView reloaded;
    QVERIFY(!registered(&reloaded, kPackage));
    QCOMPARE(reloaded.ownersOf("objects/rock.3ds", nullptr, fixture.root()), QStringList{"Other.qvpack"});
}

// One file, objects/trees/oak.3ds, in every situation a row can be in: what
// the folder held before the install, what it holds when the rows are read,
// which other packages need it, and what it holds after an uninstall with the
// rows' default ticks.
void TestPackageUninstaller::rowState_data()
{
    QTest::addColumn<QByteArray>("packed");
    QTest::addColumn<bool>("included");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QByteArray>("before");    // null: no file before the install
    QTest::addColumn<QString>("beforeBy");     // the package that wrote it; empty: the user
    QTest::addColumn<QByteArray>("onDisk");    // null: removed after the install
    QTest::addColumn<QStringList>("neededBy"); // packages that list it afterwards, in that order
    QTest::addColumn<RowState>("state");
    QTest::addColumn<QStringList>("otherOwners");
    QTest::addColumn<QByteArray>("left");      // after the uninstall; null: gone

    const QByteArray oak("oak tree model");
    const QByteArray none;
    const QStringList nobody;
    QTest::newRow("only this package, unchanged")
        << oak << true << false << none << "" << oak << nobody << RowState::Removable << nobody << none;
    QTest::newRow("empty file, unchanged")
        << QByteArray("") << true << false << none << "" << QByteArray("") << nobody << RowState::Removable << nobody
        << none;
    const QByteArray users("the user's own oak, a longer file");
    QTest::newRow("changed after the install")
        << oak << true << false << none << "" << users << nobody << RowState::Changed << nobody << users;
    QTest::newRow("changed, same size")
        << oak << true << false << none << "" << QByteArray("OAK TREE MODEL") << nobody << RowState::Changed << nobody
        << QByteArray("OAK TREE MODEL");
    QTest::newRow("listed without data")
        << oak << false << false << none << "" << oak << nobody << RowState::LeftAsItWas << nobody << oak;
    QTest::newRow("damaged data")
        << oak << true << true << none << "" << oak << nobody << RowState::LeftAsItWas << nobody << oak;
    QTest::newRow("gone from disk")
        << oak << true << false << none << "" << none << nobody << RowState::Absent << nobody << none;
    QTest::newRow("the same bytes were there before")
        << oak << true << false << oak << "" << oak << nobody << RowState::LeftAsItWas << nobody << oak;
    QTest::newRow("it replaced the user's file")
        << oak << true << false << users << "" << oak << nobody << RowState::Restore << nobody << users;
    // Put back under its own name, though the folder no longer has it.
    QTest::newRow("it replaced the user's file, removed since")
        << oak << true << false << users << "" << none << nobody << RowState::Restore << nobody << users;
    QTest::newRow("it replaced another package's file")
        << oak << true << false << QByteArray("pine") << "Other.qvpack" << oak << nobody << RowState::Restore << nobody
        << QByteArray("pine");
    QTest::newRow("another package wrote the same bytes before")
        << oak << true << false << oak << "Other.qvpack" << oak << nobody << RowState::Shared
        << QStringList{"Other.qvpack"} << oak;
    QTest::newRow("another installed package needs it")
        << oak << true << false << none << "" << oak << QStringList{"Other.qvpack"} << RowState::Shared
        << QStringList{"Other.qvpack"} << oak;
    // It is handed to the newest of them.
    QTest::newRow("two other packages need it")
        << oak << true << false << none << "" << oak << QStringList{"Other.qvpack", "Forest.qvpack"} << RowState::Shared
        << QStringList{"Forest.qvpack"} << oak;
    // File names are case-sensitive here: that is another package.
    QTest::newRow("owner whose name differs in letter case")
        << oak << true << false << none << "" << oak << QStringList{"LOOP.QVPACK"} << RowState::Shared
        << QStringList{"LOOP.QVPACK"} << oak;
}

void TestPackageUninstaller::rowState()
{
    QFETCH(QByteArray, packed);
    QFETCH(bool, included);
    QFETCH(bool, damaged);
    QFETCH(QByteArray, before);
    QFETCH(QString, beforeBy);
    QFETCH(QByteArray, onDisk);
    QFETCH(QStringList, neededBy);
    QFETCH(RowState, state);
    QFETCH(QStringList, otherOwners);
    QFETCH(QByteArray, left);

    DetailsFixture fixture;
    if (!beforeBy.isEmpty())
        fixture.install(beforeBy, {{"objects/trees/Oak.3ds", before}});
    else if (!before.isNull())
        fixture.env.writeFile("objects/trees/Oak.3ds", before);
    Package *package = fixture.install(kPackage, {{"objects/trees/Oak.3ds", packed, included, damaged}});
    for (const QString &owner : neededBy)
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
    QCOMPARE(row.defaultTick, state == RowState::Removable || state == RowState::Restore);

    // Default ticks delete exactly the proposed file or put back the earlier
    // one, and never touch the user's version.
    const PackageUninstaller::Result result = uninstallWith(uninstaller, uninstaller.defaultTicks(), fixture.settings());
    QVERIFY2(result.unregistered, qPrintable(result.text()));
    QCOMPARE(QFileInfo::exists(onDiskPath), !left.isNull());
    QCOMPARE(readAll(onDiskPath), left);
    QCOMPARE(result.restored.size(), state == RowState::Restore ? 1 : 0);
    // A copy put back is no longer kept.
    QCOMPARE(filesBelow(RegistryView::backupDirectory()), QStringList());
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
    // There before the install with the same bytes: the install left it as it was.
    fixture.env.writeFile("objects/tree.3ds", "the simulator's tree");
    Package *other = fixture.install("Other.qvpack", {{"cartextures/car.png", "car"}});
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"},
                                                  {"objects/trees/oak.3ds", "oak"},
                                                  {"objects/trees/elm.3ds", "elm"},
                                                  {"objects/tree.3ds", "the simulator's tree"},
                                                  {"cartextures/car.png", "car"}});
    const QString stored = package->storedPath;
    QVERIFY(QFileInfo::exists(stored));

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    QCOMPARE(uninstaller.defaultTicks(), (QVector<bool>{true, true, true, false, false}));
    const auto result = uninstallWith(uninstaller, uninstaller.defaultTicks(), fixture.settings());
    QVERIFY2(result.ok, qPrintable(result.text()));

    QVERIFY(!QFileInfo::exists(root + "tracks/Loop.qvtrack"));
    // The folders the install made go once empty, even directly below the
    // root; one that still holds a file stays.
    QVERIFY(!QFileInfo::exists(root + "tracks"));
    QVERIFY(!QFileInfo::exists(root + "objects/trees"));
    QVERIFY(QFileInfo(root + "objects").isDir());
    QCOMPARE(readAll(root + "objects/tree.3ds"), QByteArray("the simulator's tree"));
    QCOMPARE(readAll(root + "cartextures/car.png"), QByteArray("car"));
    QVERIFY(!QFileInfo::exists(stored));
    QVERIFY(QFileInfo::exists(other->storedPath));

    QVERIFY(!registered(fixture.settings(), kPackage));
    RegistryView reloaded;
    QVERIFY(!registered(&reloaded, kPackage));
    QVERIFY(registered(&reloaded, "Other.qvpack"));
}

void TestPackageUninstaller::uninstallNothingTicked()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/trees/oak.3ds", "oak"}});
    const QString stored = package->storedPath;
    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    const PackageUninstaller::Result result = uninstallWith(uninstaller, {false}, fixture.settings());
    QVERIFY(result.ok);
    QVERIFY(result.unregistered);

    // The file stays, said to be kept, and is the user's from now on.
    QCOMPARE(readAll(fixture.root() + "objects/trees/oak.3ds"), QByteArray("oak"));
    QCOMPARE(result.keptChanged.size(), 1);
    QCOMPARE(result.keptChanged.first().subject, QStringLiteral("objects\\trees\\oak.3ds"));
    QVERIFY(!QFileInfo::exists(stored));
    RegistryView reloaded;
    QVERIFY(!registered(&reloaded, kPackage));
    QCOMPARE(reloaded.ownersOf("objects/trees/oak.3ds", nullptr, fixture.root()), QStringList());
}

// The folders the install made go once empty, also directly below the root;
// a folder that was there before the install stays, and so does the root.
// Folders are found where they really are, whatever the root's spelling (a
// root reached through a link) and their letter case.
void TestPackageUninstaller::uninstallRemovesOnlyFoldersStrictlyInsideRoot_data()
{
    QTest::addColumn<bool>("rootThroughLink");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("existingFolder"); // there before the install; empty: none
    QTest::addColumn<QStringList>("removedFolders");

    QTest::newRow("file directly in the root") << false << "readme.txt" << "" << QStringList();
    QTest::newRow("folder directly below the root")
        << false << "objects/rock.3ds" << "" << QStringList{"objects"};
    QTest::newRow("two levels down")
        << false << "objects/trees/oak.3ds" << "" << QStringList{"objects/trees", "objects"};
    QTest::newRow("below a folder that was there before")
        << false << "objects/trees/oak.3ds" << "objects" << QStringList{"objects/trees"};
    QTest::newRow("the file's own folder was there before")
        << false << "objects/trees/oak.3ds" << "objects/trees" << QStringList();
    QTest::newRow("folder names in mixed case")
        << false << "objects/Trees/Oak.3ds" << "" << QStringList{"objects/Trees", "objects"};
    QTest::newRow("root through a link, directly below")
        << true << "objects/rock.3ds" << "" << QStringList{"objects"};
    QTest::newRow("root through a link, below a folder that was there before")
        << true << "objects/trees/oak.3ds" << "objects" << QStringList{"objects/trees"};
}

void TestPackageUninstaller::uninstallRemovesOnlyFoldersStrictlyInsideRoot()
{
    QFETCH(bool, rootThroughLink);
    QFETCH(QString, file);
    QFETCH(QString, existingFolder);
    QFETCH(QStringList, removedFolders);

    DetailsFixture fixture;
    const QString realRoot = fixture.root();
    if (!existingFolder.isEmpty())
        QVERIFY(QDir().mkpath(realRoot + existingFolder));
    QTemporaryDir links;
    QString installRoot = realRoot;
    if (rootThroughLink) {
        installRoot = links.path() + "/sim/";
        QVERIFY(QFile::link(QDir::cleanPath(realRoot), QDir::cleanPath(installRoot)));
    }
    // Installed into the root as the user named it.
    PackageWriter written;
    const int split = file.lastIndexOf('/') + 1;
    written.addFile(file.left(split).replace('/', '\\').toLatin1(), file.mid(split).toLatin1(), "contents");
    QTemporaryDir downloads;
    QVERIFY(written.write(downloads.path() + "/" + kPackage));
    QvPack::PackageInstaller installer(downloads.path() + "/" + kPackage, installRoot);
    const OperationResult installed = installWith(installer, installer.allTicks(), fixture.settings());
    QVERIFY2(installed.ok, qPrintable(installed.text()));
    Package *package = fixture.settings()->findPackage(kPackage, false);
    QVERIFY(package);
    QVERIFY2(QFileInfo::exists(realRoot + file), qPrintable(snapshot(realRoot).keys().join(' ')));

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    QCOMPARE(uninstaller.defaultTicks(), QVector<bool>{true});
    QVERIFY(uninstallWith(uninstaller, {true}, fixture.settings()).ok);

    QVERIFY(!QFileInfo::exists(realRoot + file));
    QVERIFY(QFileInfo(realRoot).isDir());
    if (rootThroughLink)
        QVERIFY(QFileInfo(QDir::cleanPath(installRoot)).isSymLink());
    for (const QString &folder : removedFolders)
        QVERIFY2(!QFileInfo::exists(realRoot + folder), qPrintable(folder));
    if (!existingFolder.isEmpty())
        QVERIFY(QFileInfo(realRoot + existingFolder).isDir());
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

    const auto result = uninstallWith(uninstaller, {true, true}, fixture.settings()); // ticked on purpose
    QCOMPARE(result.notDeleted().size(), 2);
    QVERIFY(!result.unregistered);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), QByteArray("outside"));
    QCOMPARE(readAll(outsideFolder + "/a.3ds"), QByteArray("outside a"));
    QVERIFY(QFileInfo(outsideFolder).isDir());

    // As the rows offer it, the links are left alone and the package goes.
    const auto left = uninstallWith(uninstaller, uninstaller.defaultTicks(), fixture.settings());
    QVERIFY2(left.unregistered, qPrintable(left.text()));
    QCOMPARE(left.keptChanged.size(), 2);
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY(QFileInfo(fixture.root() + "objects/ext").isSymLink());
    QCOMPARE(readAll(target), QByteArray("outside"));
    QCOMPARE(filesBelow(outsideFolder), QStringList{"a.3ds"});
    RegistryView reloaded;
    QVERIFY(!registered(&reloaded, kPackage));
}

void TestPackageUninstaller::entryOutsideRootIsNeverDeleted()
{
    DetailsFixture fixture;
    QTemporaryDir outside;
    const QString victim = outside.path() + "/victim.txt";
    QVERIFY(writeAll(victim, "keep me"));
    // A package whose entry climbs out of the root to it, installed: that
    // entry was never written, so the package has no record of it and the
    // uninstall no row that could reach it.
    const QString relative = QDir(fixture.root() + "objects").relativeFilePath(outside.path());
    Package *package = fixture.install(kPackage, {{"objects/" + relative + "/victim.txt", "keep me"},
                                                  {"objects/rock.3ds", "rock"}});

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    QCOMPARE(uninstaller.rows().size(), 1);
    QCOMPARE(uninstaller.rows().first().text, QStringLiteral("objects\\rock.3ds"));
    const auto result = uninstallWith(uninstaller, {true}, fixture.settings());
    QVERIFY2(result.unregistered, qPrintable(result.text()));
    QVERIFY(!QFileInfo::exists(fixture.root() + "objects/rock.3ds"));
    QCOMPARE(readAll(victim), QByteArray("keep me"));
    QCOMPARE(filesBelow(outside.path()), QStringList{"victim.txt"});
}

void TestPackageUninstaller::folderWithHiddenFileStaysAndIsReported()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/trees/oak.3ds", "oak"}});
    fixture.env.writeFile("objects/trees/.hidden", "x");
    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    const auto result = uninstallWith(uninstaller, {true}, fixture.settings());
    QVERIFY(!QFileInfo::exists(fixture.root() + "objects/trees/oak.3ds"));
    QVERIFY(QFileInfo::exists(fixture.root() + "objects/trees/.hidden"));
    // A folder that stays is said, but the package's files are gone, so it is unregistered.
    QVERIFY(result.ok);
    QVERIFY(result.problems.isEmpty());
    QCOMPARE(result.foldersKept.size(), 1);
    QVERIFY(result.foldersKept.first().subject.endsWith("objects/trees"));
    QCOMPARE(result.foldersKept.first().reason, QString("The folder could not be removed: it holds hidden files."));
    QVERIFY(result.registryProblem().isEmpty());
    QVERIFY(result.unregistered);
}

void TestPackageUninstaller::failedSaveIsReported()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/trees/oak.3ds", "oak"}});
    refuseRegistryWrites("DELETE", "package", "the disk is full");

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    const auto result = uninstallWith(uninstaller, uninstaller.defaultTicks(), fixture.settings());
    QVERIFY2(result.registryProblem().contains("the disk is full"), qPrintable(result.text()));
    QVERIFY(result.notDeleted().isEmpty());
    QVERIFY(!result.ok);
    QVERIFY(!result.unregistered);
    // Unrecorded, the uninstall is undone: the file and the stored copy are back.
    QCOMPARE(readAll(fixture.root() + "objects/trees/oak.3ds"), QByteArray("oak"));
    QVERIFY(QFileInfo::exists(package->storedPath));
    QVERIFY(registered(fixture.settings(), kPackage));
    RegistryView reloaded;
    QVERIFY(registered(&reloaded, kPackage));
}

void TestPackageUninstaller::cancelledUninstallKeepsPackageRegistered()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"objects/a.3ds", "a"}, {"objects/b.3ds", "b"}});
    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    uninstaller.findRows();
    const auto result = uninstallWith(uninstaller, {true, true}, fixture.settings(), [](qint64 done, qint64) { return done < 1; });
    QVERIFY(result.cancelled);
    // All or nothing: what was already set aside is put back.
    QCOMPARE(readAll(fixture.root() + "objects/a.3ds"), QByteArray("a"));
    QVERIFY(QFileInfo::exists(fixture.root() + "objects/b.3ds"));
    QVERIFY(QFileInfo::exists(package->storedPath));
    QVERIFY(!package->removed);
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
    fixture.env.writeFile("objects/trees/Oak.3ds", QByteArray(3 * QvPack::EntryContents::kChunk, 'e'));
    Package *package = fixture.install(kPackage, {{"objects/trees/Oak.3ds", "oak"}, {"objects/b.3ds", "b"}});
    const QString copy = fixture.backupOf("objects\\trees\\oak.3ds");
    QCOMPARE(readAll(copy).size(), 3 * QvPack::EntryContents::kChunk);
    QVERIFY(QFile::remove(fixture.root() + "objects/trees/Oak.3ds"));

    PackageUninstaller uninstaller(fixture.settings(), package);
    uninstaller.open();
    QVERIFY(uninstaller.findRows());
    QCOMPARE(uninstaller.rows().at(0).state, RowState::Restore);
    // The backups and the store, as files; the registry, as its records.
    const auto stored = [&] {
        QMap<QString, QByteArray> files = snapshot(fixture.env.resources());
        for (auto file = files.begin(); file != files.end();)
            file = file.key().startsWith("Registry.") ? files.erase(file) : std::next(file);
        return files;
    };
    const QMap<QString, QByteArray> root = snapshot(fixture.root());
    const QMap<QString, QByteArray> resources = stored();
    const QStringList records = recordsAfterRestart(kPackage);
    QCOMPARE(records.size(), 2);

    int reports = 0;
    const auto result = uninstallWith(uninstaller, {true, true}, fixture.settings(),
                                       [&](qint64, qint64) { return ++reports < stopAt; });
    QCOMPARE(reports, stopAt);
    QVERIFY(result.cancelled);
    QVERIFY(!result.unregistered);
    QVERIFY(result.restored.isEmpty());
    QCOMPARE(snapshot(fixture.root()), root);
    QCOMPARE(stored(), resources);
    QVERIFY(!package->removed);
    QVERIFY(registered(fixture.settings(), kPackage));
    QCOMPARE(recordsAfterRestart(kPackage), records);

    // And it can be done again, to the end.
    const auto again = uninstallWith(uninstaller, {true, true}, fixture.settings());
    QVERIFY2(again.unregistered, qPrintable(again.text()));
    QCOMPARE(readAll(fixture.root() + "objects/trees/Oak.3ds").size(), 3 * QvPack::EntryContents::kChunk);
    QVERIFY(!QFileInfo::exists(fixture.root() + "objects/b.3ds"));
    QVERIFY(!QFileInfo::exists(copy));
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
