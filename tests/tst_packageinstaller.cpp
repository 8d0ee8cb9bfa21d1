/*
 * Tests PackageInstaller from reading a package to changing the simulator folder. The tests cover
 * the rows it offers and their default ticks, the unattended choice, extraction, and installs that
 * copy the package into the store and record it in the registry. They also cover upgrades that
 * remove what only the earlier version held, failures and cancellation that must undo every
 * change, and hostile paths that must not leave the root. Each test builds a package from a
 * TestPackage recipe with the InstallingFixture helpers, which are set up in init and torn down in
 * cleanup. A test then constructs an installer on the package path and the root, reads rows or
 * ticks, and passes ticks to installWith or extract. Results are judged by snapshots of folders,
 * the store path and the registry records.
 */
#include "diskchange.h"
#include "archive.h"
#include "common.h"
#include "files.h"
#include "installerpackages.h"
#include "installsummary.h"
#include "packageinstaller.h"
#include "packagestore.h"
#include "registryfaults.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using QvPack::EntryState;
using QvPack::PackageInstaller;

// Registered so that a PackageFile can be a column of data-driven tests.
Q_DECLARE_METATYPE(PackageFile)

class TestPackageInstaller : public QObject, private InstallingFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rowsTellWhatCanBeInstalled_data();
    void rowsTellWhatCanBeInstalled();
    void alreadyInstalledIsAskedByExactFileName_data();
    void alreadyInstalledIsAskedByExactFileName();
    void notAPackageIsToldApart_data();
    void notAPackageIsToldApart();
    void unattendedChoiceRefusesWhatCannotBeWritten_data();
    void unattendedChoiceRefusesWhatCannotBeWritten();
    void extractWritesWithoutRecording_data();
    void extractWritesWithoutRecording();

    void installWritesTickedFilesCopyAndRecord();
    void installNeverWritesUntickableEntries();
    void installSaysWhatItDidToEachFile();
    void emptyPackageCanBeInstalled();
    void upgradeNotesWhatOfTheEarlierVersionStays_data();
    void upgradeNotesWhatOfTheEarlierVersionStays();
    void upgradeSummarySaysWhatBecameOfTheEarlierFiles();
    void failedWriteMidwayChangesNothing();
    void backupThatCannotBeKeptSaysWhy();
    void failedRecordingUndoesExtraction_data();
    void failedRecordingUndoesExtraction();
    void cancelledInstallChangesNothing();
    void unrecordedExtractionIsUndone();
    void nameTheRegistryCannotHoldIsRefused();
    void hostilePackageWritesNothingOutsideRoot_data();
    void hostilePackageWritesNothingOutsideRoot();

private:
    static TestPackage threeFiles();
};

void TestPackageInstaller::init()
{
    // A failure here ends the test before it runs against an unprepared environment.
    QVERIFY(setUpInstalling());
}

void TestPackageInstaller::cleanup()
{
    tearDownInstalling();
}

TestPackage TestPackageInstaller::threeFiles()
{
    // Tests below rely on this package holding the track and objects/trees/oak.3ds, and on its
    // third entry being left unticked by default once cartextures/red.png exists.
    return threeFilePackage();
}

void TestPackageInstaller::rowsTellWhatCanBeInstalled_data()
{
    QTest::addColumn<PackageFile>("file");
    QTest::addColumn<bool>("existsBefore");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("tickable");
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<int>("state");

    // State is carried as an int because this file registers no metatype for EntryState.
    QTest::newRow("new file") << PackageFile{QStringLiteral("objects/trees/oak.3ds"), "oak"} << false
                              << QStringLiteral("objects\\trees\\oak.3ds") << true << false << int(EntryState::Sound);
    QTest::newRow("existing file") << PackageFile{QStringLiteral("objects/trees/oak.3ds"), "oak"} << true
                                   << QStringLiteral("objects\\trees\\oak.3ds") << true << true << int(EntryState::Sound);
    // A third value of false marks an entry listed without its data.
    QTest::newRow("not carried") << PackageFile{QStringLiteral("tracks/Loop.qvtrack"), "t", false} << false
                                 << QStringLiteral("tracks\\Loop.qvtrack") << false << false << int(EntryState::NotIncluded);
    QTest::newRow("not carried, existing") << PackageFile{QStringLiteral("tracks/Loop.qvtrack"), "t", false} << true
                                           << QStringLiteral("tracks\\Loop.qvtrack") << false << false << int(EntryState::NotIncluded);
    // A fourth value of true marks the entry's stream as damaged.
    QTest::newRow("damaged") << PackageFile{QStringLiteral("objects/big.3ds"), QByteArray(4000, 'x') + "tail", true, true}
                             << false << QStringLiteral("objects\\big.3ds") << false << false << int(EntryState::Damaged);
    // The fifth value replaces the stored directory, here climbing out of the root through a
    // category folder.
    QTest::newRow("traversal") << PackageFile{QStringLiteral("objects/evil.3ds"), "e", true, false, "objects\\..\\..\\"}
                               << false << QStringLiteral("objects\\..\\..\\evil.3ds") << false << false << int(EntryState::Unsafe);
}

void TestPackageInstaller::rowsTellWhatCanBeInstalled()
{
    QFETCH(PackageFile, file);
    QFETCH(bool, existsBefore);
    QFETCH(QString, text);
    QFETCH(bool, tickable);
    QFETCH(bool, targetExists);
    QFETCH(int, state);

    TestPackage recipe;
    // The first entry is always a plain new file, so row 1 is the one under test.
    recipe.files = {{QStringLiteral("elements/first.txt"), "first"}, file};
    if (existsBefore)
        env->writeFile(file.path, "already here");
    PackageInstaller installer(package(QStringLiteral("Loop.qvpack"), recipe), env->root());

    QVERIFY(installer.isPackage());
    QCOMPARE(installer.count(), 2);
    const QvPack::InstallRow &row = installer.rows().at(1);
    QCOMPARE(row.text, text);
    QCOMPARE(row.tickable, tickable);
    QCOMPARE(row.targetExists, targetExists);
    QCOMPARE(int(row.state), state);
    QCOMPARE(row.problem.isEmpty(), tickable);
    // Only tickable rows have a target path, which is the root joined with the forward-slash path.
    if (tickable)
        QCOMPARE(row.targetPath, env->root() + file.path);
    // The "not carried, existing" row expects targetExists false even though the file exists, so
    // only tickable entries count as having a target.
    QCOMPARE(installer.hasExistingTargets(), targetExists);
    QCOMPARE(installer.hasUntickableEntries(), !tickable);
    // A row is ticked by default only when it can be written and overwrites nothing; for "existing
    // file" this gives {true, false}, while allTicks gives {true, true}.
    QCOMPARE(installer.defaultTicks(), (QVector<bool>{true, tickable && !targetExists}));
    QCOMPARE(installer.allTicks(), (QVector<bool>{true, tickable}));
}

void TestPackageInstaller::alreadyInstalledIsAskedByExactFileName_data()
{
    QTest::addColumn<QString>("recorded");
    QTest::addColumn<bool>("own");        // created by the user rather than installed
    QTest::addColumn<bool>("holdsFiles"); // false: a package with no entries
    QTest::addColumn<bool>("expected");
    QTest::newRow("same name") << QStringLiteral("Loop.qvpack") << false << true << true;
    // Recorded as "loop.qvpack" and asked as "Loop.qvpack": the match is case-sensitive, so the
    // answer is false.
    QTest::newRow("other case") << QStringLiteral("loop.qvpack") << false << true << false;
    // Installed all the same: installing it again is an upgrade.
    QTest::newRow("installed without files") << QStringLiteral("Loop.qvpack") << false << false << true;
    // The last argument records the package as made by the user, which does not count as
    // installed.
    QTest::newRow("created, not installed") << QStringLiteral("Loop.qvpack") << true << true << false;
    QTest::newRow("other package") << QStringLiteral("Hill.qvpack") << false << true << false;
}

void TestPackageInstaller::alreadyInstalledIsAskedByExactFileName()
{
    QFETCH(QString, recorded);
    QFETCH(bool, own);
    QFETCH(bool, holdsFiles);
    QFETCH(bool, expected);
    TestPackage recipe = threeFiles();
    if (!holdsFiles)
        recipe.files.clear();
    const QString path = package(recorded, recipe);
    if (own) {
        QVERIFY(registerWith(settings, path, recipe.title, true).ok);
    } else {
        PackageInstaller installer(path, env->root());
        QVERIFY(installWith(installer, installer.allTicks(), settings).ok);
    }
    // Only the file name is compared: the asked path lies in another folder from the recorded one.
    QCOMPARE(PackageInstaller::isAlreadyInstalled(settings, QStringLiteral("/somewhere/Loop.qvpack")), expected);
    // As the next start sees it.
    const RegistryView reloaded;
    QCOMPARE(PackageInstaller::isAlreadyInstalled(&reloaded, QStringLiteral("/somewhere/Loop.qvpack")), expected);
}

void TestPackageInstaller::notAPackageIsToldApart_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // An empty file, plain text and 500 zero bytes must each give no package and no rows.
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("text") << QByteArray("This is a shopping list, not a package.\n");
    QTest::newRow("zeros") << QByteArray(500, '\0');
}

void TestPackageInstaller::notAPackageIsToldApart()
{
    QFETCH(QByteArray, bytes);
    const QString path = downloads->path() + QStringLiteral("/Fake.qvpack");
    QVERIFY(writeAll(path, bytes));
    PackageInstaller installer(path, env->root());
    QVERIFY(!installer.isPackage());
    QCOMPARE(installer.count(), 0);
}

void TestPackageInstaller::unattendedChoiceRefusesWhatCannotBeWritten_data()
{
    // The only column names entries by their stored text, and an empty list means every entry;
    // refused lists the problem subjects in order.
    QTest::addColumn<QStringList>("only");
    QTest::addColumn<bool>("keepExisting");
    QTest::addColumn<QStringList>("refused");  // subjects of the problems, in order; empty: chosen
    QTest::addColumn<QVector<bool>>("ticks");
    QTest::addColumn<QStringList>("kept");

    // Entries: a new track, an object that exists already, one listed without
    // its data, one damaged.
    const QString track = QStringLiteral("tracks\\Loop.qvtrack");
    const QString oak = QStringLiteral("objects\\trees\\oak.3ds");
    const QString gone = QStringLiteral("objects\\gone.3ds");
    const QString broken = QStringLiteral("objects\\broken.3ds");
    // Choosing everything skips the entry listed without data silently, but the damaged entry
    // refuses the whole choice.
    QTest::newRow("everything: the damaged entry refuses it all")
        << QStringList() << false << QStringList{broken} << QVector<bool>() << QStringList();
    QTest::newRow("only sound entries, replacing")
        << QStringList{track, oak} << false << QStringList() << QVector<bool>{true, true, false, false} << QStringList();
    // With keepExisting, oak, which the user already has, is left unticked and listed as kept.
    QTest::newRow("only sound entries, keeping existing ones")
        << QStringList{track, oak} << true << QStringList() << QVector<bool>{true, false, false, false} << QStringList{oak};
    // An entry without data is refused once it is named.
    QTest::newRow("an entry not carried, named")
        << QStringList{track, gone} << false << QStringList{gone} << QVector<bool>() << QStringList();
    QTest::newRow("a damaged entry, named")
        << QStringList{broken} << false << QStringList{broken} << QVector<bool>() << QStringList();
    // The expected subjects put the unknown name first, although only lists it second.
    QTest::newRow("a name the package does not hold, then a damaged one")
        << QStringList{broken, QStringLiteral("objects\\nothing.3ds")} << false
        << QStringList{QStringLiteral("objects\\nothing.3ds"), broken} << QVector<bool>() << QStringList();
}

void TestPackageInstaller::unattendedChoiceRefusesWhatCannotBeWritten()
{
    QFETCH(QStringList, only);
    QFETCH(bool, keepExisting);
    QFETCH(QStringList, refused);
    QFETCH(QVector<bool>, ticks);
    QFETCH(QStringList, kept);

    TestPackage recipe;
    recipe.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"},
                    {QStringLiteral("objects/trees/oak.3ds"), "oak"},
                    {QStringLiteral("objects/gone.3ds"), "gone", false},
                    {QStringLiteral("objects/broken.3ds"), QByteArray(3000, 'b') + "end", true, true}};
    // A user file at oak's target makes the keepExisting rows differ.
    env->writeFile(QStringLiteral("objects/trees/oak.3ds"), "the user's own");
    PackageInstaller installer(package(QStringLiteral("Loop.qvpack"), recipe), env->root());

    QvPack::UnattendedChoice choice;
    const OperationResult result = installer.chooseUnattended(only, keepExisting, &choice);
    QStringList subjects;
    for (const Problem &problem : result.problems) {
        subjects << problem.subject;
        // Every refusal must give a reason; the subject is the message if one is empty.
        QVERIFY2(!problem.reason.isEmpty(), qPrintable(problem.subject));
    }
    QCOMPARE(subjects, refused);
    QCOMPARE(result.ok, refused.isEmpty());
    // On refusal the choice is not compared.
    if (!result.ok)
        return;
    QCOMPARE(choice.ticks, ticks);
    QCOMPARE(choice.kept, kept);
    // choice.written must be the target paths of the ticked rows, in row order.
    QStringList written;
    for (int i = 0; i < ticks.size(); ++i) {
        if (ticks.at(i))
            written << installer.rows().at(i).targetPath;
    }
    QCOMPARE(choice.written, written);
}

void TestPackageInstaller::extractWritesWithoutRecording_data()
{
    QTest::addColumn<bool>("damaged"); // the last entry's stream is damaged, which only writing finds
    QTest::newRow("sound") << false;
    QTest::newRow("a stream found damaged while writing") << true;
}

// Extracting reads only the entry table and checks each stream as it is
// written; it writes all or nothing and records no package, nor anything in
// the store or the backups. (Its plan is kept in the registry while it runs,
// which records the simulator folder it changes.)
void TestPackageInstaller::extractWritesWithoutRecording()
{
    QFETCH(bool, damaged);
    TestPackage recipe = threeFiles();
    // The last entry gets 3000 bytes plus "end", and only rows marked damaged corrupt it.
    recipe.files.last().contents = QByteArray(3000, 'r') + "end";
    recipe.files.last().damaged = damaged;
    const QString path = package(QStringLiteral("Loop.qvpack"), recipe);
    const auto rootBefore = snapshot(env->root());
    // The registry database and its SQLite write-ahead and shared-memory files change when the
    // plan is stored, so they are left out of the comparison.
    const auto withoutRegistry = [](QMap<QString, QByteArray> files) {
        for (const QString &name : { "Registry.sqlite", "Registry.sqlite-wal", "Registry.sqlite-shm" })
            files.remove(name);
        return files;
    };
    const auto resourcesBefore = withoutRegistry(snapshot(Common::resourceDirectory()));

    PackageInstaller installer(path, env->root(), PackageInstaller::Purpose::Extract);
    QVERIFY(installer.isPackage());
    QvPack::UnattendedChoice choice;
    // Since only the table is read, the damaged stream still looks sound, and the choice ticks all
    // three entries.
    QVERIFY(installer.chooseUnattended({}, false, &choice).ok);
    QCOMPARE(choice.ticks, QVector<bool>(3, true));
    const OperationResult result = installer.extract(choice.ticks, { Common::resourceDirectory(), {} });

    QCOMPARE(result.ok, !damaged);
    QCOMPARE(withoutRegistry(snapshot(Common::resourceDirectory())), resourcesBefore);
    QCOMPARE(recordedPackages(), QStringList());
    // A damaged stream gives one problem naming the last row, and the root matches its earlier
    // snapshot, so nothing was left written.
    if (damaged) {
        QCOMPARE(result.problems.size(), 1);
        QCOMPARE(result.problems.first().subject, installer.rows().last().text);
        QCOMPARE(snapshot(env->root()), rootBefore);
        return;
    }
    QVERIFY2(result.problems.isEmpty(), qPrintable(result.text()));
    for (const QString &target : choice.written)
        QVERIFY2(QFileInfo::exists(target), qPrintable(target));
    QCOMPARE(choice.written.size(), 3);
}

void TestPackageInstaller::installWritesTickedFilesCopyAndRecord()
{
    const QString path = package(QStringLiteral("Loop.qvpack"), threeFiles());
    // A user file at the third entry's target makes that entry unticked by default.
    env->writeFile(QStringLiteral("cartextures/red.png"), "mine");
    const auto before = snapshot(env->root());

    PackageInstaller installer(path, env->root());
    QCOMPARE(installer.defaultTicks(), (QVector<bool>{true, true, false}));
    const OperationResult result = installWith(installer, installer.defaultTicks(), settings);
    QVERIFY2(result.ok, qPrintable(result.text()));

    // In snapshots a folder maps to "dir"; the only additions are the two ticked files and their
    // folders, and red.png keeps "mine".
    auto expected = before;
    expected.insert(QStringLiteral("tracks"), "dir");
    expected.insert(QStringLiteral("tracks/Loop.qvtrack"), "track");
    expected.insert(QStringLiteral("objects"), "dir");
    expected.insert(QStringLiteral("objects/trees"), "dir");
    expected.insert(QStringLiteral("objects/trees/oak.3ds"), "oak");
    QCOMPARE(snapshot(env->root()), expected);

    // The store holds a byte-for-byte copy of the installed package.
    QCOMPARE(readAll(PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false)), readAll(path));
    // The record survives a restart.
    QCOMPARE(recordedPackages(), QStringList({QStringLiteral("Loop.qvpack: Loop Ride")}));
}

// The job's words after an install are what it did: a file that held the
// entry's bytes already is left as it was and not called written; one written
// over another file is called replaced.
void TestPackageInstaller::installSaysWhatItDidToEachFile()
{
    TestPackage recipe;
    recipe.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"},
                    {QStringLiteral("objects/same.3ds"), "same"},
                    {QStringLiteral("objects/other.3ds"), "the package's"}};
    env->writeFile(QStringLiteral("objects/same.3ds"), "same");
    env->writeFile(QStringLiteral("objects/other.3ds"), "the user's");
    PackageInstaller installer(package(QStringLiteral("Loop.qvpack"), recipe), env->root());
    const QVector<bool> ticks = installer.allTicks();
    // Before installing, the summary counts all three ticked entries as written.
    QCOMPARE(QvPack::summarizeInstall(installer, ticks).written, 3);

    const OperationResult result = installWith(installer, ticks, settings);
    QVERIFY2(result.ok, qPrintable(result.text()));
    using Outcome = QvPack::InstalledFile::Outcome;
    QStringList said;
    for (const QvPack::InstalledFile &file : installer.installedFiles())
        said << QStringLiteral("%1 %2 %3").arg(file.entry, file.path.mid(env->root().size())).arg(int(file.outcome));
    QCOMPARE(said, (QStringList{QStringLiteral("tracks\\Loop.qvtrack tracks/Loop.qvtrack %1").arg(int(Outcome::Written)),
                                QStringLiteral("objects\\same.3ds objects/same.3ds %1").arg(int(Outcome::Same)),
                                QStringLiteral("objects\\other.3ds objects/other.3ds %1").arg(int(Outcome::Replaced))}));
    const QvPack::InstallSummary summary = QvPack::summarizeInstall(installer, ticks);
    // After the install, written counts the Written and Replaced files, giving 2; the Same file
    // counts only as unchanged.
    QCOMPARE(summary.written, 2);
    QCOMPARE(summary.replaced, 1);
    QCOMPARE(summary.unchanged, 1);
    QCOMPARE(readAll(env->root() + QStringLiteral("objects/other.3ds")), QByteArray("the package's"));
}

void TestPackageInstaller::installNeverWritesUntickableEntries()
{
    TestPackage recipe;
    recipe.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"},
                  {QStringLiteral("objects/gone.3ds"), "gone", false},
                  {QStringLiteral("objects/broken.3ds"), QByteArray(3000, 'b') + "end", true, true}};
    // The entry without data has a user file at its path, which must survive the install.
    env->writeFile(QStringLiteral("objects/gone.3ds"), "the user's own");
    PackageInstaller installer(package(QStringLiteral("Loop.qvpack"), recipe), env->root());

    // Ticking every entry still writes only the track: the missing and the damaged entries are
    // passed over without failing the install.
    const OperationResult result = installWith(installer, QVector<bool>(3, true), settings);
    QVERIFY2(result.ok, qPrintable(result.text()));
    QCOMPARE(snapshot(env->root() + QStringLiteral("objects")),
             (QMap<QString, QByteArray>{{QStringLiteral("gone.3ds"), "the user's own"}}));
}

void TestPackageInstaller::emptyPackageCanBeInstalled()
{
    TestPackage recipe;
    recipe.files.clear();
    PackageInstaller installer(package(QStringLiteral("Empty.qvpack"), recipe), env->root());
    QVERIFY(installer.isPackage());
    QCOMPARE(installer.count(), 0);
    // With no entries the ticks are empty, yet the package is recorded and copied to the store.
    const OperationResult result = installWith(installer, {}, settings);
    QVERIFY2(result.ok, qPrintable(result.text()));
    QCOMPARE(settings->packages.size(), 1);
    QVERIFY(QFileInfo::exists(PackageStore::storedPath(QStringLiteral("Empty.qvpack"), false)));
}

// A new version removes the files only the earlier one held, and the
// folders that held only them; a folder it cannot remove is said, by path and
// reason, and the install succeeds.
void TestPackageInstaller::upgradeNotesWhatOfTheEarlierVersionStays_data()
{
    QTest::addColumn<bool>("hiddenFile"); // left by the user in the earlier version's folder
    QTest::newRow("the folders empty") << false;
    QTest::newRow("a hidden file in a folder") << true;
}

void TestPackageInstaller::upgradeNotesWhatOfTheEarlierVersionStays()
{
    QFETCH(bool, hiddenFile);
    TestPackage earlier;
    earlier.trackFile = QStringLiteral("Loop.qvtrack");
    // objects/old/a.3ds is held only by the earlier version, so the upgrade must remove it and its
    // folders.
    earlier.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"}, {QStringLiteral("objects/old/a.3ds"), "a"}};
    PackageInstaller first(package(QStringLiteral("Loop.qvpack"), earlier), env->root());
    const OperationResult installed = installWith(first, first.defaultTicks(), settings);
    QVERIFY2(installed.ok && installed.problems.isEmpty(), qPrintable(installed.text()));
    if (hiddenFile)
        env->writeFile(QStringLiteral("objects/old/.hidden"), "x");

    TestPackage newer = earlier;
    newer.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"}};
    PackageInstaller second(package(QStringLiteral("Loop.qvpack"), newer), env->root());
    const OperationResult result = installWith(second, second.defaultTicks(), settings);
    QVERIFY(result.ok);
    QVERIFY(!QFileInfo::exists(env->root() + QStringLiteral("objects/old/a.3ds")));
    QCOMPARE(readAll(env->root() + QStringLiteral("tracks/Loop.qvtrack")), QByteArray("track"));
    if (!hiddenFile) {
        QVERIFY2(result.problems.isEmpty(), qPrintable(result.text()));
        // With nothing else there, objects/old and then objects itself are removed.
        QVERIFY(!QFileInfo::exists(env->root() + QStringLiteral("objects")));
        return;
    }
    // The folder that stays is the one problem, and the install still succeeds.
    QCOMPARE(result.problems.size(), 1);
    QVERIFY2(result.problems.first().subject.endsWith(QStringLiteral("objects/old")), qPrintable(result.text()));
    QCOMPARE(result.problems.first().reason, QStringLiteral("The folder could not be removed: it holds hidden files."));
    QCOMPARE(readAll(env->root() + QStringLiteral("objects/old/.hidden")), QByteArray("x"));
}

// The summary the window shows after an upgrade says, as an uninstall
// would, which of the earlier version's files it deleted, put back or kept.
void TestPackageInstaller::upgradeSummarySaysWhatBecameOfTheEarlierFiles()
{
    TestPackage earlier;
    earlier.trackFile = QStringLiteral("Loop.qvtrack");
    earlier.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"}, {QStringLiteral("objects/old/a.3ds"), "a"},
                     {QStringLiteral("objects/mine.3ds"), "m"}};
    // A user file at mine.3ds is replaced by the first install, so the upgrade has something to
    // put back.
    env->writeFile(QStringLiteral("objects/mine.3ds"), "the user's first");
    PackageInstaller first(package(QStringLiteral("Loop.qvpack"), earlier), env->root());
    QVERIFY2(installWith(first, first.allTicks(), settings).ok, "the first install failed");
    QVERIFY(first.earlierFiles().isEmpty());
    QCOMPARE(QvPack::summarizeInstall(first, first.allTicks()).earlierFiles, QStringList());
    // Changing the track after the install makes the upgrade keep it instead of deleting it.
    env->writeFile(QStringLiteral("tracks/Loop.qvtrack"), "the user's track");

    TestPackage newer = earlier;
    // The newer version holds only the track, so both object files belong to the earlier one
    // alone.
    newer.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track 2"}};
    PackageInstaller second(package(QStringLiteral("Loop.qvpack"), newer), env->root());
    const OperationResult result = installWith(second, second.allTicks(), settings);
    QVERIFY2(result.ok, qPrintable(result.text()));
    const QStringList said = QvPack::summarizeInstall(second, second.allTicks()).earlierFiles;
    // Three lines: a.3ds deleted, mine.3ds restored from its backup, and the changed track kept;
    // the last line is matched by its start because a reason follows.
    QCOMPARE(said.size(), 3);
    QCOMPARE(said.at(0), QStringLiteral("deleted  objects\\old\\a.3ds"));
    QCOMPARE(said.at(1), QStringLiteral("restored objects\\mine.3ds"));
    QVERIFY2(said.at(2).startsWith(QStringLiteral("kept     tracks\\loop.qvtrack  (changed since it was installed")),
             qPrintable(said.at(2)));
    // Restoring brings back the user's bytes from before the first install.
    QCOMPARE(readAll(env->root() + QStringLiteral("objects/mine.3ds")), QByteArray("the user's first"));
}

void TestPackageInstaller::failedWriteMidwayChangesNothing()
{
    TestPackage recipe = threeFiles();
    // The second entry's target is a folder: it cannot be written.
    QVERIFY(QDir().mkpath(env->root() + QStringLiteral("objects/trees/oak.3ds")));
    // An existing track shows whether a file written before the failure is put back.
    env->writeFile(QStringLiteral("tracks/Loop.qvtrack"), "old track");
    const auto before = snapshot(env->root());

    PackageInstaller installer(package(QStringLiteral("Loop.qvpack"), recipe), env->root());
    const OperationResult result = installWith(installer, installer.allTicks(), settings);

    QVERIFY(!result.ok);
    QCOMPARE(result.problems.size(), 1);
    // The subject is the entry text with backslashes, and text() begins with the subject and ": ".
    QCOMPARE(result.problems.at(0).subject, QStringLiteral("objects\\trees\\oak.3ds"));
    QVERIFY(!result.problems.at(0).reason.isEmpty());
    QVERIFY(result.text().startsWith(QStringLiteral("objects\\trees\\oak.3ds: ")));
    QCOMPARE(snapshot(env->root()), before);
    QVERIFY(!QFileInfo::exists(PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false)));
    QVERIFY(settings->packages.isEmpty());
    // A fresh RegistryView reads what is stored, so the missing record is checked beyond the
    // in-memory settings.
    QCOMPARE(RegistryView().packages.size(), 0);
}

// A file where the backup folder belongs: the copy of the file the install
// would replace cannot be kept, and the message says which and why.
void TestPackageInstaller::backupThatCannotBeKeptSaysWhy()
{
    // A plain file where the backup folder belongs makes every backup fail.
    QVERIFY(writeAll(RegistryView::backupDirectory(), "in the way"));
    // The track already exists, so the install must back it up before replacing it.
    const QString track = env->writeFile(QStringLiteral("tracks/Loop.qvtrack"), "old track");
    const auto before = snapshot(env->root());

    PackageInstaller installer(package(QStringLiteral("Loop.qvpack"), threeFiles()), env->root());
    const OperationResult result = installWith(installer, installer.allTicks(), settings);

    QVERIFY(!result.ok);
    QCOMPARE(result.problems.size(), 1);
    // The subject is the backup path for the track, below the backup folder.
    QVERIFY2(result.problems.at(0).subject.startsWith(RegistryView::backupDirectory() + QLatin1Char('/')), qPrintable(result.text()));
    QVERIFY2(result.problems.at(0).subject.endsWith(QStringLiteral("/tracks/Loop.qvtrack")), qPrintable(result.text()));
    QCOMPARE(result.problems.at(0).reason,
             QStringLiteral("The folder %1 cannot be opened: Not a directory").arg(RegistryView::backupDirectory()));
    Q_UNUSED(track);
    QCOMPARE(snapshot(env->root()), before);
    // The file in the backup folder's place is left as it was.
    QCOMPARE(readAll(RegistryView::backupDirectory()), QByteArray("in the way"));
    QVERIFY(!QFileInfo::exists(PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false)));
    QCOMPARE(recordedPackages(), QStringList());
}

void TestPackageInstaller::failedRecordingUndoesExtraction_data()
{
    QTest::addColumn<bool>("blockStore");
    QTest::newRow("store copy fails") << true;
    QTest::newRow("the registry refuses the record") << false;
}

void TestPackageInstaller::failedRecordingUndoesExtraction()
{
    QFETCH(bool, blockStore);
    // A file where the store folder belongs, or a registry that refuses to
    // record a package: the copy, or the record, cannot be made.
    if (blockStore)
        QVERIFY(writeAll(PackageStore::directory(false), QByteArray()));
    else
        refuseRegistryWrites("INSERT", "package", "the disk is full");
    env->writeFile(QStringLiteral("tracks/Loop.qvtrack"), "old track");
    const auto before = snapshot(env->root());

    PackageInstaller installer(package(QStringLiteral("Loop.qvpack"), threeFiles()), env->root());
    const OperationResult result = installWith(installer, installer.allTicks(), settings);

    // The copy that cannot be made is named; a registry that refuses is the operation's problem.
    QVERIFY(!result.ok);
    QCOMPARE(result.problems.size(), 1);
    // The store path is the subject when the store is blocked; a registry refusal has an empty
    // subject.
    QCOMPARE(result.problems.first().subject,
             blockStore ? PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false) : QString());
    QVERIFY(!result.problems.first().reason.isEmpty());
    QCOMPARE(snapshot(env->root()), before);
    QVERIFY(settings->packages.isEmpty());
    QVERIFY(!QFileInfo(PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false)).isFile());
    // Backups made for the replaced track are removed along with the extracted files.
    QCOMPARE(filesBelow(RegistryView::backupDirectory()), QStringList());
    QCOMPARE(recordedPackages(), QStringList());
}

void TestPackageInstaller::cancelledInstallChangesNothing()
{
    env->writeFile(QStringLiteral("cartextures/red.png"), "mine");
    const auto before = snapshot(env->root());
    PackageInstaller installer(package(QStringLiteral("Loop.qvpack"), threeFiles()), env->root());

    int calls = 0;
    const OperationResult result = installWith(installer, installer.allTicks(), settings,
                                                   [&](qint64, qint64) { return ++calls < 2; });
    QVERIFY(!result.ok);
    QVERIFY(result.cancelled);
    QCOMPARE(snapshot(env->root()), before);
    QVERIFY(settings->packages.isEmpty());
    QVERIFY(!QFileInfo::exists(PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false)));
}

void TestPackageInstaller::unrecordedExtractionIsUndone()
{
    env->writeFile(QStringLiteral("tracks/Loop.qvtrack"), "old track");
    const auto before = snapshot(env->root());
    {
        // Every file and the copy in the store are in place when the install
        // fails before it is recorded.
        PackageInstaller installer(package(QStringLiteral("Loop.qvpack"), threeFiles()), env->root());
        bool placed = false;
        // The hook runs once the files are placed; it checks that the track holds the package's
        // bytes and the store copy exists, then returns false so the install fails before
        // recording.
        DiskChange::setAfterPlacingHook([&] {
            placed = snapshot(env->root()).value(QStringLiteral("tracks/Loop.qvtrack")) == "track"
                     && QFileInfo(PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false)).isFile();
            return false;
        });
        QVERIFY(!installWith(installer, installer.allTicks(), settings).ok);
        // Cleared so that later tests run without the hook.
        DiskChange::setAfterPlacingHook({});
        QVERIFY(placed);
    }
    // These checks run after the block has destroyed the installer.
    QCOMPARE(snapshot(env->root()), before);
    QVERIFY(settings->packages.isEmpty());
    QVERIFY(!QFileInfo::exists(PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false)));
}

void TestPackageInstaller::nameTheRegistryCannotHoldIsRefused()
{
    const QString latin1 = package(QString::fromUtf8("L\xc3\xb6we.qvpack"), threeFiles());
    PackageInstaller latin1Installer(latin1, env->root());
    // All ticks false records the package without writing any files.
    QVERIFY(installWith(latin1Installer, QVector<bool>(3, false), settings).ok);

    // This name holds a character the registry cannot hold, so the install must be refused, name
    // the file, write nothing and leave only the first record.
    const QString dash = package(QString::fromUtf8("Loop \xe2\x80\x93 Two.qvpack"), threeFiles());
    PackageInstaller installer(dash, env->root());
    QVERIFY(installer.isPackage());
    const OperationResult result = installWith(installer, installer.allTicks(), settings);
    QVERIFY(!result.ok);
    QVERIFY(result.text().contains(installer.fileName()));
    QVERIFY(!QFileInfo::exists(env->root() + QStringLiteral("tracks")));
    QCOMPARE(settings->packages.size(), 1);
}

void TestPackageInstaller::hostilePackageWritesNothingOutsideRoot_data()
{
    QTest::addColumn<QByteArray>("storedDirectory");
    QTest::addColumn<bool>("linkOut");
    // Backslash parents, parents inside a category, an absolute path and forward-slash parents
    // each have to be refused.
    QTest::newRow("parent folders") << QByteArray("..\\..\\") << false;
    QTest::newRow("parent inside a category") << QByteArray("objects\\..\\..\\") << false;
    QTest::newRow("absolute") << QByteArray("\\outside\\") << false;
    QTest::newRow("forward slashes") << QByteArray("../outside/") << false;
    // With no stored directory override, the entry's own objects folder is a link leading out of
    // the root.
    QTest::newRow("link out of the root") << QByteArray() << true;
}

void TestPackageInstaller::hostilePackageWritesNothingOutsideRoot()
{
    QFETCH(QByteArray, storedDirectory);
    QFETCH(bool, linkOut);

    // The root sits in a folder of its own so that anything escaping it shows.
    QTemporaryDir top;
    // The root and the outside folder are siblings under one temporary folder, so one snapshot
    // covers both.
    const QString root = top.path() + QStringLiteral("/sim/");
    const QString outside = top.path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(root));
    QVERIFY(QDir().mkpath(outside));
    if (linkOut)
        QVERIFY(QFile::link(outside, root + QStringLiteral("objects")));

    TestPackage recipe;
    recipe.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"},
                  {QStringLiteral("objects/evil.3ds"), "evil", true, false, storedDirectory}};
    PackageInstaller installer(package(QStringLiteral("Evil.qvpack"), recipe), root);
    const auto before = snapshot(top.path());

    // The hostile entry is Unsafe, cannot be ticked and has no target path, while the track stays
    // tickable.
    QVERIFY(installer.rows().at(0).tickable);
    QVERIFY(!installer.rows().at(1).tickable);
    QCOMPARE(installer.rows().at(1).state, EntryState::Unsafe);
    QVERIFY(installer.rows().at(1).targetPath.isEmpty());

    // Ticking both still succeeds and adds only the track and its folder below the root.
    const OperationResult result = installWith(installer, QVector<bool>(2, true), settings);
    QVERIFY2(result.ok, qPrintable(result.text()));
    auto expected = before;
    expected.insert(QStringLiteral("sim/tracks"), "dir");
    expected.insert(QStringLiteral("sim/tracks/Loop.qvtrack"), "track");
    QCOMPARE(snapshot(top.path()), expected);
    // The absolute row's path is also checked where it would land at the top of the drive.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/outside/evil.3ds")));
}

QTEST_GUILESS_MAIN(TestPackageInstaller)
#include "tst_packageinstaller.moc"
