/*
 * Qt Test suite for the package details dialog, run against a DetailsFixture that installs
 * packages into a temporary simulator folder and registry; each test checks the dialog's widgets
 * by object name, then the disk and the registry. init() swaps the application's prompt singleton
 * for a ScriptedPrompts that answers every message box and save dialog from the test and records
 * each message in `told`; cleanup() takes it out again. Most tests call open(), which fills the
 * dialog and waits for its file comparison (long work on a worker) to end. They then press buttons
 * and wait again before checking files, the registry and the `closed` signal. Some tests go
 * through MainWindow instead, to check the tables, the status bar and the problem marks it updates
 * after a change.
 */
#include "common.h"
#include "detailsfixture.h"
#include "diskchange.h"
#include "files.h"
#include "filelist.h"
#include "installerpackages.h"
#include "loadpackage.h"
#include "longworkwait.h"
#include "folderwatch.h"
#include "mainwindow.h"
#include "packagetablemodel.h"
#include "packagedetails.h"
#include "problemmarks.h"
#include "prompts.h"
#include "packagestore.h"
#include "qvpackrunner.h"
#include "recordingprompts.h"
#include "registryfaults.h"
#include "registrylock.h"
#include "registryview.h"
#include "windowgrowth.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <QStatusBar>
#include <QAbstractButton>
#include <QProcess>
#include <QtTest>
#include <cerrno>
#include <cstring>

namespace {

// The file name, and so the registry key, that most tests install under. The title "Loop Ride" the
// dialogs show comes from the fixture, not from this name.
const QString kPackage = QStringLiteral("Loop.qvpack");

// Whether someone holds the registry's lock now: this process's job on its
// worker thread, say. A lock of its own, tried once, tells.
bool registryLocked()
{
    // A second lock on the same resource directory. A timeout of 0 makes acquire give up at once,
    // so a false result means another holder has it.
    RegistryLock probe(Common::resourceDirectory());
    QString error;
    return !probe.acquire({}, &error, 0);
}
// Row backgrounds the tests expect: a file another package needs, a file changed since the
// install, and a file whose earlier version an uninstall restores.
const QColor kSharedTint(240, 216, 161);
const QColor kChangedTint(246, 200, 190);
const QColor kRestoreTint(200, 228, 200);

// Answers the save dialog from a script and records every message.
class ScriptedPrompts : public RecordingPrompts
{
public:
    QString clickText; // a box with a button of this text (without "&") gets it clicked
    // The base class records the message and picks the answer. The scripted click comes after it,
    // so the box's own button handlers run as a user's click would run them. Only the first button
    // whose text matches is clicked, and an empty clickText never matches. The base answer is
    // returned whether or not a button was clicked.
    int exec(QMessageBox *box) override
    {
        const int answer = RecordingPrompts::exec(box);
        for (QAbstractButton *button : box->buttons()) {
            if (!clickText.isEmpty() && button->text().remove(QLatin1Char('&')) == clickText) {
                button->click();
                return answer;
            }
        }
        return answer;
    }
    // Returned as the chosen path. Left empty, as after init(), it reads as a cancelled save
    // dialog, which saveAsCancelledKeepsDialogOpen relies on.
    QString saveAnswer;
    // What the dialog passed to the last save request, kept so tests can check the default folder,
    // caption and filter. A test clears it to tell whether a save dialog was shown at all.
    QString saveCaption, saveDir, saveFilter;

    QString getSaveFileName(QWidget *, const QString &caption, const QString &dir,
                            const QString &filter) override
    {
        saveCaption = caption;
        saveDir = dir;
        saveFilter = filter;
        return saveAnswer;
    }
};

} // namespace

// Each private slot is one test. Qt Test runs init() before each one and cleanup() after it, and a
// slot ending in _data supplies rows to the slot of the same name.
class TestPackageDetails : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsPackageInformation();
    void rowTicksTintsAndStrip_data();
    void rowTicksTintsAndStrip();
    void replacedFileIsShownAsRestored();
    void ownPackageHasNoUninstallPart();
    void uninstallTickedFiles_data();
    void uninstallTickedFiles();
    void linkLeadingOutsideIsLeftAlone();
    void problemsReportedInOneMessage_data();
    void problemsReportedInOneMessage();
    void saveAs_data();
    void saveAs();
    void saveAsCancelledKeepsDialogOpen();
    void saveAsFailureKeepsDialogOpen();
    void closeDoesNotRefresh();
    void rideStartsTheSimulator();
    void rideWithoutSimulatorSaysWhy();
    void mainWindowOpensRecordAtStoredPosition();
    void mainWindowRefreshesAfterUninstall();

    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void listTakesTheExtraSpace();
    void saveAsAddsTheExtension_data();
    void saveAsAddsTheExtension();
    void storedCopyMissing_data();
    void storedCopyMissing();
    void ownPackageWithoutStoredCopyCanBeRemoved();
    void createdPackageListsItsFiles();
    void removeCreatedPackage_data();
    void removeCreatedPackage();
    void listKeysOpenDetails_data();
    void listKeysOpenDetails();
    void windowAnswersWhileComparingAndUninstalling_data();
    void windowAnswersWhileComparingAndUninstalling();
    void handedOverPackageWaitsForTheDetails_data();
    void handedOverPackageWaitsForTheDetails();
    void uninstallWaitsForLongWorkElsewhere();
    void repairAsksThenWritesAgainAndKeepsYourVersion();
    void mainWindowMarksWhatRepairPutsRight();
    void afterAChangeOnlyThePackagesItTouchedAreLookedAtAgain();
    void severalSelectedUninstallAsOneChange();
    void aBatchThatCannotDeleteAFileChangesNothing();
    void uninstallAfterRelocateRefusesTheStaleFolder();

private:
    // Installs A, B and C, and Other, which writes the same bytes as A into
    // a file they share; selects A, B and C in the main window's table and
    // presses Delete there. The one details dialog it opens, compared.
    PackageDetails *deleteThreeOfFour(DetailsFixture &fixture, MainWindow &window);
    // Fills the dialog as the main window does and waits until its files are compared.
    static void open(PackageDetails &dialog)
    {
        // init() starts the comparison and returns before it ends. Without the wait, the list
        // would still be empty and the dialog unshown.
        dialog.init();
        waitForLongWork();
    }
    static void click(PackageDetails *dialog, const QString &button)
    {
        // The button is found by object name. A name that matches no button gives a null pointer
        // here.
        QTest::mouseClick(dialog->findChild<QPushButton *>(button), Qt::LeftButton);
    }

    // Owned by the test. A fresh one for every test function, so recorded messages and queued
    // answers never carry over.
    ScriptedPrompts *prompts = nullptr;
};

void TestPackageDetails::init()
{
    // Installed before any dialog exists, so no real message box can open during a test.
    prompts = new ScriptedPrompts;
    Prompts::setInstance(prompts);
}

void TestPackageDetails::cleanup()
{
    // The singleton is cleared before the object is deleted, so nothing can reach a freed prompts
    // object between the two steps.
    Prompts::setInstance(nullptr);
    delete prompts;
    prompts = nullptr;
}

void TestPackageDetails::showsPackageInformation()
{
    DetailsFixture fixture;
    // The arguments after the file list are the created-package flag (false: installed) and the
    // comment text shown in the dialog.
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}}, false,
                                       "Two loops\nand a drop");
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Package Details"));
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    QCOMPARE(dialog.findChild<QLabel *>("txtTitle")->text(), QStringLiteral("Loop Ride"));
    QCOMPARE(dialog.findChild<QLabel *>("txtAuthor")->text(), QStringLiteral("by Ann"));
    QCOMPARE(dialog.findChild<QLabel *>("txtComment")->text(), QStringLiteral("Two loops\nand a drop"));
    // The comment's scroll area is shown only when there is a comment. The package below,
    // installed without one, hides it.
    QVERIFY(!dialog.findChild<QWidget *>("scrollArea")->isHidden());
    QCOMPARE(dialog.findChild<QLabel *>("label_4")->text(),
             QStringLiteral("Some files are needed by other packages and stay for them"));

    Package *bare = fixture.install("Bare.qvpack", {{"tracks/Bare.qvtrack", "track"}});
    PackageDetails noComment(*fixture.settings(), bare, nullptr);
    open(noComment);
    // Both dialogs stay alive until the end of the test; each reads its own package.
    QVERIFY(noComment.findChild<QWidget *>("scrollArea")->isHidden());
}

// Row 0 is always a file only this package holds; row 1 is the case at hand.
void TestPackageDetails::rowTicksTintsAndStrip_data()
{
    QTest::addColumn<QByteArray>("before");       // in the folder before the install; null: nothing
    QTest::addColumn<QString>("alsoNeededBy");    // a package that needs it afterwards, or empty
    QTest::addColumn<QByteArray>("onDisk");       // what the user has there now
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("tickable");
    QTest::addColumn<QColor>("tint");             // invalid: default background
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("strip");

    // `none` is a default-constructed QByteArray and so isNull(). An empty literal would not be,
    // and the test at `before.isNull()` would then write an empty file.
    const QByteArray packed("oak");
    const QByteArray none;
    QTest::newRow("held by nobody else")
        << none << "" << packed << true << true << QColor() << "" << false;
    QTest::newRow("changed after the install")
        << none << "" << QByteArray("the user's oak") << false << true << kChangedTint
        << "Kept: changed since this package was installed" << false;
    // The install found these bytes already in place and wrote nothing. Uninstall has nothing to
    // take back, so the row can be neither ticked nor changed by the user.
    QTest::newRow("the same bytes were there before")
        << packed << "" << packed << false << false << QColor() << "Left as it was: The install left this file as it was."
        << false;
    // The install overwrote different bytes, which were kept as a backup. Uninstalling restores
    // them, so deleting is safe and the row starts ticked.
    QTest::newRow("it replaced an earlier file")
        << QByteArray("an older oak") << "" << packed << true << true << kRestoreTint
        << "Restored from below: this package replaced an earlier file, and uninstalling puts that file back" << false;
    // "Other" is only recorded in the registry as owning the key; "Forest" below is installed for
    // real and writes the same bytes. Both leave the file to the other owner.
    QTest::newRow("another package needs it")
        << none << "Other.qvpack" << packed << false << true << kSharedTint
        << "Needed by Loop Ride (Other.qvpack): it stays for that package" << true;
    QTest::newRow("another package installed the same bytes over it")
        << none << "Forest.qvpack" << packed << false << true << kSharedTint
        << "Needed by Loop Ride (Forest.qvpack): it stays for that package" << true;
    // On a case-sensitive disk that is another package's file name.
    QTest::newRow("owner whose name differs in letter case")
        << none << "LOOP.qvpack" << packed << false << true << kSharedTint
        << "Needed by Loop Ride (LOOP.qvpack): it stays for that package" << true;
}

void TestPackageDetails::rowTicksTintsAndStrip()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, alsoNeededBy);
    QFETCH(QByteArray, onDisk);
    QFETCH(bool, ticked);
    QFETCH(bool, tickable);
    QFETCH(QColor, tint);
    QFETCH(QString, toolTip);
    QFETCH(bool, strip);

    DetailsFixture fixture;
    // Written straight into the simulator folder, before the install, so the install sees an
    // existing file.
    if (!before.isNull())
        fixture.env.writeFile("objects/trees/Oak.3ds", before);
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"},
                                                  {"objects/trees/Oak.3ds", "oak"}});
    // A real install for Forest, which writes the file again. For other names, only a registry
    // record with the key in the registry's form: backslashes and lower case.
    if (alsoNeededBy == "Forest.qvpack")
        fixture.install(alsoNeededBy, {{"objects/trees/Oak.3ds", "oak"}});
    else if (!alsoNeededBy.isEmpty())
        fixture.addOwned(alsoNeededBy, {"objects\\trees\\oak.3ds"});
    // Written after every install, so in the "changed" row the disk no longer matches what this
    // package wrote.
    fixture.env.writeFile("objects/trees/Oak.3ds", onDisk);

    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    auto *list = dialog.findChild<QListWidget *>("listPackageFiles");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    QCOMPARE(list->item(0)->text(), QStringLiteral("tracks\\Loop.qvtrack"));

    QListWidgetItem *item = list->item(1);
    QCOMPARE(item->text(), QStringLiteral("objects\\trees\\Oak.3ds"));
    // The whole flag set is compared, so an extra flag such as ItemIsEditable would fail this as
    // surely as a missing check box.
    QCOMPARE(item->flags(), tickable ? Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled
                                     : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    QCOMPARE(item->checkState(), ticked ? Qt::Checked : Qt::Unchecked);
    // A row with no brush counts as an invalid colour, matching the column's "default background"
    // rows.
    QCOMPARE(item->background().style() == Qt::NoBrush ? QColor() : item->background().color(), tint);
    QCOMPARE(item->toolTip(), toolTip);
    // The warning strip appears only in rows where another package keeps the file.
    QCOMPARE(!dialog.findChild<QWidget *>("widgetWarning")->isHidden(), strip);
}

// A file the package replaced, with the earlier one in the backups: the row
// says it comes back, and uninstalling puts it back.
void TestPackageDetails::replacedFileIsShownAsRestored()
{
    DetailsFixture fixture;
    fixture.env.writeFile("objects/trees/Oak.3ds", "the simulator's oak");
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"},
                                                  {"objects/trees/Oak.3ds", "oak"}});
    // The backup is looked up by the registry key (backslashes, lower case), not by the path as
    // written.
    const QString copy = fixture.backupOf("objects\\trees\\oak.3ds");
    QCOMPARE(readAll(copy), QByteArray("the simulator's oak"));

    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    auto *list = dialog.findChild<QListWidget *>("listPackageFiles");
    QListWidgetItem *item = list->item(1);
    QCOMPARE(item->checkState(), Qt::Checked);
    QVERIFY2(item->toolTip().contains("puts that file back"), qPrintable(item->toolTip()));
    QVERIFY(item->background().style() != Qt::NoBrush);

    // Uninstall is long work. The wait lets it finish before the disk is read.
    click(&dialog, "buttonUninstall");
    waitForLongWork();
    QCOMPARE(readAll(fixture.root() + "objects/trees/Oak.3ds"), QByteArray("the simulator's oak"));
    // The restored backup is moved back rather than copied, so no copy is left behind.
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(prompts->told.isEmpty());
}

// A created package is not installed: its files are listed, with nothing to
// tick and no Uninstall.
void TestPackageDetails::ownPackageHasNoUninstallPart()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}}, true);
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    // Called before open(), as the main window would call it for a created package. The Uninstall
    // button must stay hidden after init() has run.
    dialog.hideDelete();
    open(dialog);
    auto *group = dialog.findChild<QGroupBox *>("groupBox_2");
    QVERIFY(!group->isHidden());
    QCOMPARE(group->title(), QStringLiteral("Package Files"));
    QVERIFY(dialog.findChild<QWidget *>("buttonUninstall")->isHidden());
    auto *list = dialog.findChild<QListWidget *>("listPackageFiles");
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->flags() & Qt::ItemIsUserCheckable, Qt::ItemFlags());
    // SizeRole holds the file size in bytes: "track" is 5 bytes long.
    QCOMPARE(list->item(0)->data(FileList::SizeRole).toLongLong(), qint64(5)); // "track"
    QCOMPARE(dialog.findChild<QLabel *>("txtTitle")->text(), QStringLiteral("Loop Ride"));
}

void TestPackageDetails::uninstallTickedFiles_data()
{
    QTest::addColumn<bool>("untickAll");
    QTest::newRow("every row ticked") << false;
    QTest::newRow("no row ticked") << true;
}

void TestPackageDetails::uninstallTickedFiles()
{
    QFETCH(bool, untickAll);
    DetailsFixture fixture;
    const QString root = fixture.root();
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"},
                                                  {"objects/trees/oak.3ds", "oak"}});
    const QString stored = package->storedPath;

    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    // Shown so the test can see the uninstall hide it again.
    dialog.show();
    auto *list = dialog.findChild<QListWidget *>("listPackageFiles");
    for (int i = 0; i < list->count(); ++i) {
        QCOMPARE(list->item(i)->checkState(), Qt::Checked);
        // Unticking every row turns the uninstall into one that removes only the registry record
        // and the stored copy.
        if (untickAll)
            list->item(i)->setCheckState(Qt::Unchecked);
    }
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    click(&dialog, "buttonUninstall");
    waitForLongWork();

    // closed fires once whether or not any file was deleted, since the registry changed either
    // way.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(QFileInfo::exists(root + "tracks/Loop.qvtrack"), untickAll);
    QCOMPARE(QFileInfo::exists(root + "objects/trees/oak.3ds"), untickAll);
    // The folders the install made go with the files, even directly below the root.
    QCOMPARE(QFileInfo::exists(root + "objects/trees"), untickAll);
    QCOMPARE(QFileInfo::exists(root + "objects"), untickAll);
    QCOMPARE(QFileInfo::exists(root + "tracks"), untickAll);
    if (untickAll) {
        // Files unticked stay, and the user is told which.
        QCOMPARE(prompts->told.size(), 1);
        QVERIFY2(prompts->told.first().contains("These files were kept:")
                     && prompts->told.first().contains("tracks\\Loop.qvtrack")
                     && prompts->told.first().contains("objects\\trees\\oak.3ds"),
                 qPrintable(prompts->told.first()));
    } else {
        QVERIFY(prompts->told.isEmpty());
    }
    // The stored copy and the registry record go even when every file is kept.
    QVERIFY(!QFileInfo::exists(stored));
    QVERIFY(fixture.settings()->packages.isEmpty());
    // A new RegistryView reads the registry from disk, so this checks what was written and not
    // just the in-memory settings.
    RegistryView reloaded;
    QVERIFY(reloaded.packages.isEmpty());
}

void TestPackageDetails::linkLeadingOutsideIsLeftAlone()
{
    DetailsFixture fixture;
    QTemporaryDir outside;
    const QString target = outside.path() + "/target.3ds";
    QVERIFY(writeAll(target, "oak"));
    Package *package = fixture.install(kPackage, {{"objects/trees/oak.3ds", "oak"}});
    const QString link = fixture.root() + "objects/trees/oak.3ds";
    // The installed file is swapped for a symbolic link to a file outside the simulator folder,
    // with the same bytes.
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(target, link));

    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    QListWidgetItem *item = dialog.findChild<QListWidget *>("listPackageFiles")->item(0);
    // Neither ticked nor tickable, so the user cannot choose to delete through the link.
    QCOMPARE(item->checkState(), Qt::Unchecked);
    QVERIFY(!(item->flags() & Qt::ItemIsUserCheckable));
    QVERIFY(!item->toolTip().isEmpty());

    click(&dialog, "buttonUninstall");
    waitForLongWork();
    // The link itself stays, and the file it points to keeps its bytes.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), QByteArray("oak"));
    // The package goes all the same, and the file left alone is named.
    QVERIFY(!fixture.settings()->findPackage(kPackage, false));
    QCOMPARE(prompts->told.size(), 1);
    QVERIFY2(prompts->told.first().contains("These files were kept:")
                 && prompts->told.first().contains("objects\\trees\\oak.3ds"),
             qPrintable(prompts->told.first()));
}

void TestPackageDetails::problemsReportedInOneMessage_data()
{
    QTest::addColumn<bool>("registryRefuses");
    QTest::addColumn<QStringList>("said");
    // Two rows of problems, each expected in the one message: a folder kept by a hidden file
    // together with a changed file, or the registry refusing the change with its reason.
    QTest::newRow("a folder and a changed file kept")
        << false << QStringList{"These folders could not be removed:", "objects/trees", "These files were kept:",
                                "tracks\\Loop.qvtrack"};
    QTest::newRow("the registry refuses the change")
        << true << QStringList{"The registry could not be changed", "the disk is full"};
}

void TestPackageDetails::problemsReportedInOneMessage()
{
    QFETCH(bool, registryRefuses);
    QFETCH(QStringList, said);
    DetailsFixture fixture;
    const QString root = fixture.root();
    Package *package = fixture.install(kPackage, {{"objects/trees/oak.3ds", "oak"},
                                                  {"tracks/Loop.qvtrack", "track"}});
    // A hidden file keeps the emptied folder; a file changed since the
    // install is kept; or the registry cannot record the uninstall.
    fixture.env.writeFile("objects/trees/.keep", "");
    fixture.env.writeFile("tracks/Loop.qvtrack", "the user's track");
    if (registryRefuses)
        refuseRegistryWrites("DELETE", "package", "the disk is full");

    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    click(&dialog, "buttonUninstall");
    waitForLongWork();

    // However many problems there are, they arrive as one message, not one box each.
    QCOMPARE(prompts->told.size(), 1);
    for (const QString &part : said)
        QVERIFY2(prompts->told.first().contains(part), qPrintable(prompts->told.first()));
    QCOMPARE(closed.count(), 1);
    // The changed track is kept in both rows, by the rule for changed files or by the undo.
    QCOMPARE(readAll(root + "tracks/Loop.qvtrack"), QByteArray("the user's track"));
    // Unrecorded, the uninstall is undone: the file is back and the package stays.
    QCOMPARE(QFileInfo::exists(root + "objects/trees/oak.3ds"), registryRefuses);
    RegistryView reloaded;
    QCOMPARE(reloaded.findPackage(kPackage, false) != nullptr, registryRefuses);
}

void TestPackageDetails::saveAs_data()
{
    QTest::addColumn<bool>("existing");
    QTest::newRow("to a new file") << false;
    QTest::newRow("over an existing file") << true;
}

void TestPackageDetails::saveAs()
{
    QFETCH(bool, existing);
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    QTemporaryDir elsewhere;
    const QString destination = elsewhere.path() + "/Copy.qvpack";
    if (existing)
        QVERIFY(writeAll(destination, "an older package, much longer than the new one would ever be......................"));
    prompts->saveAnswer = destination;

    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    dialog.show();
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    click(&dialog, "buttonSaveAs");

    QCOMPARE(prompts->saveCaption, QStringLiteral("Save Quarvelo Package"));
    // The save dialog proposes the package's own file name in the root's tracks folder.
    QCOMPARE(prompts->saveDir, fixture.root() + "tracks/" + kPackage);
    QCOMPARE(prompts->saveFilter, QStringLiteral("Quarvelo Package (*.qvpack)"));
    QCOMPARE(readAll(destination), readAll(package->storedPath));
    QVERIFY(prompts->told.isEmpty());
    // Saving hides the dialog, but closed is not emitted: in these tests closed follows only
    // changes to the registry, such as an uninstall or a removal from the list.
    QVERIFY(!dialog.isVisible());
    QCOMPARE(closed.count(), 0);
}

void TestPackageDetails::saveAsCancelledKeepsDialogOpen()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    dialog.show();
    // saveAnswer is still empty from init(), which reads as a cancelled save dialog.
    click(&dialog, "buttonSaveAs");
    QVERIFY(dialog.isVisible());
    QVERIFY(prompts->told.isEmpty());
}

void TestPackageDetails::saveAsFailureKeepsDialogOpen()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    QTemporaryDir elsewhere;
    // A folder that does not exist, so writing the copy fails, and the message has to name the
    // path.
    prompts->saveAnswer = elsewhere.path() + "/no such folder/Copy.qvpack";

    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    dialog.show();
    click(&dialog, "buttonSaveAs");
    QVERIFY(dialog.isVisible());
    QCOMPARE(prompts->told.size(), 1);
    QVERIFY(prompts->told.first().contains("could not be saved"));
    QVERIFY(prompts->told.first().contains("no such folder"));
}

void TestPackageDetails::closeDoesNotRefresh()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    dialog.show();
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    // Close only hides the dialog. Without closed, the main window has no change to refresh for,
    // and the files and stored copy stay.
    click(&dialog, "buttonClose");
    QVERIFY(!dialog.isVisible());
    QCOMPARE(closed.count(), 0);
    QVERIFY(QFileInfo::exists(fixture.root() + "tracks/Loop.qvtrack"));
    QVERIFY(QFileInfo::exists(package->storedPath));
}

void TestPackageDetails::rideStartsTheSimulator()
{
    DetailsFixture fixture;
    QTemporaryDir records;
    // The simulator program written into the root records the arguments of each start under
    // `records`, which is how the ride is checked.
    writeStandInSimulator(fixture.root(), records.path());
    // The last argument names the track the ride opens. The simulator is expected to get "-s" and
    // that track's full path.
    Package *package = fixture.install(kPackage, {{"objects/rock.3ds", "rock"}, {"tracks/Loop.qvtrack", "track"}},
                                       false, QString(), "Loop.qvtrack");
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    dialog.show();
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    click(&dialog, "buttonRide");

    QVERIFY(prompts->told.isEmpty());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(closed.count(), 0);
    // The program starts asynchronously, so the count is polled until the record appears.
    QTRY_COMPARE(recordedRides(records.path()).size(), 1);
    QCOMPARE(recordedRides(records.path()).first(),
             (QStringList{"-s", fixture.root() + "tracks/Loop.qvtrack"}));
}

void TestPackageDetails::rideWithoutSimulatorSaysWhy()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}}, false, QString(),
                                       "Loop.qvtrack");
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    dialog.show();
    // No simulator is written for this fixture, so starting one fails. The reason is told, and the
    // dialog stays for another try.
    click(&dialog, "buttonRide");
    QCOMPARE(prompts->told.size(), 1);
    QVERIFY(prompts->told.first().startsWith("The simulator could not be started: "));
    QVERIFY(dialog.isVisible());
}

// The created package is row 0 of its list but position 1 of the registry.
void TestPackageDetails::mainWindowOpensRecordAtStoredPosition()
{
    DetailsFixture fixture;
    fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}}, false, "the installed one");
    fixture.install("Mine.qvpack", {{"tracks/Mine.qvtrack", "mine"}}, true, "the created one");
    MainWindow window(*fixture.settings());
    auto *created = window.findChild<QAbstractItemView *>("tableCreated");
    QCOMPARE(created->model()->rowCount(), 1);
    // The double-click signal is emitted directly, with no mouse event, opening row 0 of the
    // created table.
    emit created->doubleClicked(created->model()->index(0, 0));

    const auto dialogs = window.findChildren<PackageDetails *>();
    QCOMPARE(dialogs.size(), 1);
    PackageDetails *details = dialogs.first();
    QVERIFY(details->isVisible());
    QCOMPARE(details->findChild<QLabel *>("txtComment")->text(), QStringLiteral("the created one"));
    QVERIFY(details->findChild<QWidget *>("buttonUninstall")->isHidden());

    auto *installed = window.findChild<QAbstractItemView *>("tableInstalled");
    // The installed package's details compare files first. The wait lets that end before the
    // second dialog is looked for.
    emit installed->doubleClicked(installed->model()->index(0, 0));
    waitForLongWork();
    const auto both = window.findChildren<PackageDetails *>();
    QCOMPARE(both.size(), 2);
    // findChildren gives no particular order, so the new dialog is whichever of the two is not the
    // first.
    PackageDetails *second = both.first() == details ? both.last() : both.first();
    QCOMPARE(second->findChild<QLabel *>("txtComment")->text(), QStringLiteral("the installed one"));
    QVERIFY(!second->findChild<QWidget *>("groupBox_2")->isHidden());
    QCOMPARE(second->findChild<QListWidget *>("listPackageFiles")->count(), 1);
}

void TestPackageDetails::mainWindowRefreshesAfterUninstall()
{
    DetailsFixture fixture;
    fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    MainWindow window(*fixture.settings());
    auto *installed = window.findChild<QAbstractItemView *>("tableInstalled");
    QCOMPARE(installed->model()->rowCount(), 1);
    emit installed->doubleClicked(installed->model()->index(0, 0));
    waitForLongWork();
    auto *details = window.findChild<PackageDetails *>();
    QVERIFY(details);
    click(details, "buttonUninstall");
    // The second wait covers long work started only once the first has ended, such as the window's
    // follow-up to closed. Checking after one wait would read the table too early.
    waitForLongWork();
    waitForLongWork();
    QCOMPARE(installed->model()->rowCount(), 0);
    QVERIFY(!QFileInfo::exists(fixture.root() + "tracks/Loop.qvtrack"));
    // The status bar reports the uninstall, with the package's title in quotes.
    QVERIFY2(window.statusBar()->currentMessage().startsWith(QStringLiteral("Uninstalled \"")),
             qPrintable(window.statusBar()->currentMessage()));
}

// Close is the default while the focus is in the list; a button that has
// the focus becomes the default, so Enter presses the button the focus mark
// is on, as Space does, and no other.
void TestPackageDetails::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("open");        // the dialog stays open
    QTest::addColumn<bool>("uninstalled");
    QTest::addColumn<bool>("saveAsked");
    QTest::newRow("in the list") << "listPackageFiles" << false << false << false;
    QTest::newRow("on close") << "buttonClose" << false << false << false;
    QTest::newRow("on uninstall") << "buttonUninstall" << false << true << false;
    // The file dialog is cancelled, which leaves the details open.
    QTest::newRow("on save as") << "buttonSaveAs" << true << false << true;
}

void TestPackageDetails::enterPressesTheFocusedButton()
{
    QFETCH(QString, focus);
    QFETCH(bool, open);
    QFETCH(bool, uninstalled);
    QFETCH(bool, saveAsked);
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}, {"objects/oak.3ds", "oak"}});
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    // this-> is needed because the QFETCH above declares a local bool named open that hides the
    // static member function.
    this->open(dialog);
    dialog.show();
    // Before any button has had the focus, Close is the default.
    QVERIFY(dialog.findChild<QPushButton *>("buttonClose")->isDefault());
    // Each button becomes the default as soon as it takes the focus. The loop ends on Close, so
    // every row starts from the same state.
    for (const char *button : {"buttonUninstall", "buttonRide", "buttonSaveAs", "buttonClose"}) {
        dialog.findChild<QWidget *>(button)->setFocus();
        QVERIFY2(dialog.findChild<QPushButton *>(button)->isDefault(), button);
    }
    QWidget *target = dialog.findChild<QWidget *>(focus);
    target->setFocus();
    // One default at a time: the focused button, or Close.
    for (const QPushButton *button : dialog.findChildren<QPushButton *>())
        QCOMPARE(button->isDefault(), button == target || (button->objectName() == "buttonClose" && !qobject_cast<QPushButton *>(target)));
    // With no answer the save dialog reads as cancelled. The caption is cleared so that the check
    // after the key press shows whether the save dialog was shown at all.
    prompts->saveCaption.clear();
    prompts->saveAnswer.clear();
    // Return is sent to the focused widget itself, as a user's key press would be.
    QTest::keyClick(target, Qt::Key_Return);
    waitForLongWork();

    QCOMPARE(dialog.isVisible(), open);
    QCOMPARE(QFileInfo::exists(fixture.root() + "tracks/Loop.qvtrack"), !uninstalled);
    QCOMPARE(fixture.settings()->packages.size(), uninstalled ? 0 : 1);
    QCOMPARE(!prompts->saveCaption.isEmpty(), saveAsked);
}

void TestPackageDetails::listTakesTheExtraSpace()
{
    DetailsFixture fixture;
    QList<DetailsFixture::File> files{{"tracks/Loop.qvtrack", "track"}};
    // Fourteen rocks and a track give fifteen rows. Rock 3 is also owned by Other, so the warning
    // strip must show with a long list.
    for (int i = 0; i < 14; ++i)
        files.append({QStringLiteral("objects/rock%1.3ds").arg(i), "rock"});
    Package *package = fixture.install(kPackage, files);
    fixture.addOwned("Other.qvpack", {"objects\\rock3.3ds"});
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    dialog.show();
    auto *list = dialog.findChild<QListWidget *>("listPackageFiles");
    QVERIFY(dialog.findChild<QWidget *>("widgetWarning")->isVisible());
    // Every tinted row has to explain itself through its tool tip.
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->background().style() != Qt::NoBrush)
            QVERIFY2(!list->item(i)->toolTip().isEmpty(), qPrintable(list->item(i)->text()));
    }
    // The check that the list, not the other widgets, takes the extra height when the window
    // grows.
    QVERIFY(listGrowsWithTheWindow(&dialog, list));
}

void TestPackageDetails::saveAsAddsTheExtension_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("existsAlready");
    QTest::addColumn<int>("answer");  // to "replace it?", when asked
    QTest::addColumn<bool>("saved");

    // "Copy" is written as "Copy.qvpack". A name that already has some extension, such as
    // "Copy.bak", is used as typed.
    QTest::newRow("no extension") << "Copy" << "Copy.qvpack" << false << 0 << true;
    QTest::newRow("an extension of its own") << "Copy.bak" << "Copy.bak" << false << 0 << true;
    QTest::newRow("the full name") << "Copy.qvpack" << "Copy.qvpack" << false << 0 << true;
    // When the added extension leads to an existing file, the user is asked whether to replace it.
    // The queued answer decides whether the save goes ahead.
    QTest::newRow("no extension, the full name exists, replace")
        << "Copy" << "Copy.qvpack" << true << int(QMessageBox::Yes) << true;
    QTest::newRow("no extension, the full name exists, keep")
        << "Copy" << "Copy.qvpack" << true << int(QMessageBox::No) << false;
}

void TestPackageDetails::saveAsAddsTheExtension()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QFETCH(bool, existsAlready);
    QFETCH(int, answer);
    QFETCH(bool, saved);
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    QTemporaryDir elsewhere;
    const QString target = elsewhere.path() + QLatin1Char('/') + written;
    if (existsAlready)
        QVERIFY(writeAll(target, "an older package"));
    prompts->saveAnswer = elsewhere.path() + QLatin1Char('/') + typed;
    // Queued for the first message box. The recording base class hands it back as the box's
    // answer.
    prompts->answers = {answer};

    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    dialog.show();
    click(&dialog, "buttonSaveAs");

    // A message is expected only for the replace question, which names the full file in native
    // separators.
    QCOMPARE(prompts->told.size(), existsAlready ? 1 : 0);
    if (existsAlready)
        QVERIFY(prompts->told.first().contains(QDir::toNativeSeparators(target)));
    QCOMPARE(readAll(target) == readAll(package->storedPath), saved);
    // Exactly one file in the folder: the save never leaves a second file under the name as typed.
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files), QStringList{written});
    // A completed save hides the dialog. Answering No to the replace question leaves it open.
    QCOMPARE(dialog.isVisible(), !saved);
}

// The stored copy went missing after the start: the record, the title and the
// package's records of its files are what is left, and they still tell what
// an uninstall deletes.
void TestPackageDetails::storedCopyMissing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("ticks"); // 0: none, 1: as offered, 2: every row
    QTest::addColumn<bool>("filesDeleted");
    QTest::newRow("remove from the list") << "buttonForget" << 1 << false;
    QTest::newRow("uninstall, nothing ticked") << "buttonUninstall" << 0 << false;
    QTest::newRow("uninstall as offered") << "buttonUninstall" << 1 << true;
    QTest::newRow("uninstall, every row ticked") << "buttonUninstall" << 2 << true;
}

void TestPackageDetails::storedCopyMissing()
{
    QFETCH(QString, button);
    QFETCH(int, ticks);
    QFETCH(bool, filesDeleted);
    DetailsFixture fixture;
    const QString root = fixture.root();
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"},
                                                  {"objects/Trees/Oak.3ds", "oak"},
                                                  {"objects/shared.3ds", "shared"}});
    fixture.addOwned("Other.qvpack", {"objects\\shared.3ds"});
    const QString stored = package->storedPath;
    // Only the stored copy is removed. The installed files and the registry record stay.
    QVERIFY(QFile::remove(stored));

    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    dialog.show();
    QCOMPARE(dialog.findChild<QLabel *>("txtTitle")->text(), QStringLiteral("Loop Ride"));
    // The author comes from the stored package, so it is hidden. The comment area instead says the
    // copy is missing, with its path.
    QVERIFY(!dialog.findChild<QLabel *>("txtAuthor")->isVisible());
    const QString said = dialog.findChild<QLabel *>("txtComment")->text();
    QVERIFY2(said.contains(QStringLiteral("missing")) && said.contains(QDir::toNativeSeparators(stored)),
             qPrintable(said));
    QVERIFY(dialog.findChild<QWidget *>("scrollArea")->isVisible());
    // Ride and Save As need the stored copy, so both are disabled. Remove from List appears in
    // their place.
    QVERIFY(!dialog.findChild<QPushButton *>("buttonRide")->isEnabled());
    QVERIFY(!dialog.findChild<QPushButton *>("buttonSaveAs")->isEnabled());
    QVERIFY(dialog.findChild<QPushButton *>("buttonForget")->isVisible());

    // The files the registry knows for it, by key: those only it wrote are
    // ticked, the one another package needs is not and says why.
    auto *list = dialog.findChild<QListWidget *>("listPackageFiles");
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *item = list->item(i);
        rows << item->text();
        const bool shared = item->text() == "objects\\shared.3ds";
        QCOMPARE(item->checkState(), shared ? Qt::Unchecked : Qt::Checked);
        QCOMPARE(item->toolTip().isEmpty(), !shared);
        if (ticks != 1)
            item->setCheckState(ticks == 2 ? Qt::Checked : Qt::Unchecked);
    }
    // The rows come from the registry's keys, not from the package, so they are sorted and in
    // lower case, as with "trees\\oak.3ds", though the install wrote "Trees/Oak.3ds".
    QCOMPARE(rows, (QStringList{"objects\\shared.3ds", "objects\\trees\\oak.3ds", "tracks\\loop.qvtrack"}));

    QSignalSpy closed(&dialog, &PackageDetails::closed);
    click(&dialog, button);
    waitForLongWork();
    QCOMPARE(closed.count(), 1);
    // Files left that were offered for deleting are said to be kept.
    QCOMPARE(prompts->told.size(), filesDeleted ? 0 : 1);
    if (!filesDeleted)
        QVERIFY2(prompts->told.first().contains("These files were kept:"), qPrintable(prompts->told.first()));
    QVERIFY(!fixture.settings()->findPackage(kPackage, false));
    QCOMPARE(QFileInfo::exists(root + "tracks/Loop.qvtrack"), !filesDeleted);
    QCOMPARE(QFileInfo::exists(root + "objects/Trees/Oak.3ds"), !filesDeleted);
    // Ticked or not, it stays for the package that needs it.
    QCOMPARE(readAll(root + "objects/shared.3ds"), QByteArray("shared"));
    RegistryView reloaded;
    // The shared file still belongs to Other in the registry, looked up by its path relative to
    // the root.
    QCOMPARE(reloaded.ownersOf("objects/shared.3ds", nullptr, root), QStringList{"Other.qvpack"});
}

void TestPackageDetails::ownPackageWithoutStoredCopyCanBeRemoved()
{
    DetailsFixture fixture;
    Package *package = fixture.install("Mine.qvpack", {{"tracks/Mine.qvtrack", "mine"}}, true);
    QVERIFY(QFile::remove(package->storedPath));
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    dialog.hideDelete();
    open(dialog);
    dialog.show();
    // Without a stored copy, a created package can only be taken off the list, and the comment
    // says so.
    QVERIFY(dialog.findChild<QLabel *>("txtComment")->text().contains(QStringLiteral("remove the package from your list")));
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    click(&dialog, "buttonForget");
    waitForLongWork();
    QCOMPARE(closed.count(), 1);
    QVERIFY(fixture.settings()->packages.isEmpty());
    // Removing a created package never touches files in the simulator folder.
    QVERIFY(QFileInfo::exists(fixture.root() + "tracks/Mine.qvtrack"));
}

// Enter on a row opens its details as a double click does; Delete on an
// installed package opens them with Uninstall focused and deletes nothing.
// A created package's details list what it holds, files it left out too.
void TestPackageDetails::createdPackageListsItsFiles()
{
    DetailsFixture fixture;
    Package *package = fixture.install("Mine.qvpack", {{"tracks/Mine.qvtrack", "mine"}, {"objects/rock.3ds", "rock"}}, true);
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    dialog.hideDelete();
    open(dialog);
    // init() shows the dialog by itself once its work ends; this test never calls show().
    QVERIFY(dialog.isVisible());
    auto *list = dialog.findChild<QListWidget *>("listPackageFiles");
    QVERIFY(list->isVisible());
    QCOMPARE(list->count(), 2);
    // Here rows keep the order the package lists them in, track first. Only the registry-based
    // list in storedCopyMissing comes out sorted.
    QCOMPARE(list->item(0)->text(), QStringLiteral("tracks\\Mine.qvtrack"));
    QCOMPARE(list->item(1)->text(), QStringLiteral("objects\\rock.3ds"));
    QVERIFY(!dialog.findChild<QWidget *>("buttonUninstall")->isVisible());
    QVERIFY(dialog.findChild<QWidget *>("buttonForget")->isVisible());
}

// Remove from List takes a created package off the list, after saving its
// stored copy where the user says, or deleting it, as asked; Cancel (or a
// cancelled save) keeps everything.
void TestPackageDetails::removeCreatedPackage_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("saved");     // a copy is where the user said
    QTest::addColumn<bool>("removed");
    // The choices are matched against the buttons' texts with any "&" taken out, so the ellipsis
    // has to match the button's own character.
    QTest::newRow("save a copy") << "Save a Copy, Then Remove…" << true << true;
    QTest::newRow("delete the copy") << "Remove and Delete the Copy" << false << true;
    QTest::newRow("cancel") << "Cancel" << false << false;
}

void TestPackageDetails::removeCreatedPackage()
{
    QFETCH(QString, choice);
    QFETCH(bool, saved);
    QFETCH(bool, removed);
    DetailsFixture fixture;
    fixture.install("Mine.qvpack", {{"tracks/Mine.qvtrack", "mine"}}, true);
    // The stored path is looked up with the same created-package flag the install used.
    const QString stored = PackageStore::storedPath(QStringLiteral("Mine.qvpack"), true);
    const QByteArray bytes = readAll(stored);
    QVERIFY(!bytes.isEmpty());
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.path() + QStringLiteral("/Kept.qvpack");
    prompts->saveAnswer = copy;
    // The details' removal question is answered by clicking the button with this text.
    prompts->clickText = choice;
    MainWindow window(*fixture.settings());
    window.show();
    auto *created = window.findChild<QAbstractItemView *>("tableCreated");
    QCOMPARE(created->model()->rowCount(), 1);
    emit created->doubleClicked(created->model()->index(0, 0));
    waitForLongWork();
    auto *details = window.findChild<PackageDetails *>();
    QVERIFY(details && details->isVisible());
    click(details, "buttonForget");
    waitForLongWork();
    // Cleared so that no later message box in the test has a button clicked for it.
    prompts->clickText.clear();

    QCOMPARE(prompts->told.size(), 1);
    QVERIFY2(prompts->told.at(0).startsWith(QStringLiteral("Remove \"")), qPrintable(prompts->told.at(0)));
    QCOMPARE(readAll(copy, "<none>"), saved ? bytes : QByteArray("<none>"));
    QCOMPARE(QFileInfo::exists(stored), !removed);
    QCOMPARE(created->model()->rowCount(), removed ? 0 : 1);
    QCOMPARE(RegistryView().packages.size(), removed ? 0 : 1);
    // A removal closes the details. Cancel, or a cancelled save, keeps them open over the
    // unchanged list.
    QCOMPARE(details->isVisible(), !removed);
    if (removed)
        QVERIFY2(window.statusBar()->currentMessage().startsWith(QStringLiteral("Removed \"")),
                 qPrintable(window.statusBar()->currentMessage()));
}

void TestPackageDetails::listKeysOpenDetails_data()
{
    QTest::addColumn<QString>("listName");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("uninstallFocused");
    // Return and keypad Enter both open the details. Delete opens them too, but puts the focus on
    // Uninstall for an installed package.
    QTest::newRow("enter, installed") << "tableInstalled" << int(Qt::Key_Return) << true << false;
    QTest::newRow("keypad enter, created") << "tableCreated" << int(Qt::Key_Enter) << true << false;
    QTest::newRow("delete, installed") << "tableInstalled" << int(Qt::Key_Delete) << true << true;
    // A created package: Remove from List has the focus (see removeCreatedPackage).
    QTest::newRow("delete, created") << "tableCreated" << int(Qt::Key_Delete) << true << false;
}

void TestPackageDetails::listKeysOpenDetails()
{
    QFETCH(QString, listName);
    QFETCH(int, key);
    QFETCH(bool, opens);
    QFETCH(bool, uninstallFocused);
    DetailsFixture fixture;
    fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}}, false, "the installed one");
    fixture.install("Mine.qvpack", {{"tracks/Mine.qvtrack", "mine"}}, true, "the created one");
    MainWindow window(*fixture.settings());
    window.show();
    auto *list = window.findChild<QAbstractItemView *>(listName);
    // Keys go to the focus widget of the active window, so the window is made active before the
    // table gets the focus.
    QApplication::setActiveWindow(&window);
    list->setFocus();

    // No current row: the keys do nothing.
    list->setCurrentIndex(QModelIndex());
    QTest::keyClick(list, Qt::Key(key));
    QVERIFY(window.findChildren<PackageDetails *>().isEmpty());

    // The current row counts, selected or merely focused.
    list->selectionModel()->setCurrentIndex(list->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    // NoUpdate makes row 0 current without selecting it. The keys must still act on it.
    QVERIFY(list->selectionModel()->selectedRows().isEmpty());
    QTest::keyClick(list, Qt::Key(key));
    waitForLongWork();
    const auto dialogs = window.findChildren<PackageDetails *>();
    QCOMPARE(dialogs.size(), opens ? 1 : 0);
    if (!opens)
        return;
    PackageDetails *details = dialogs.first();
    QVERIFY(details->isVisible());
    QCOMPARE(details->findChild<QLabel *>("txtComment")->text(),
             listName == "tableInstalled" ? QStringLiteral("the installed one") : QStringLiteral("the created one"));
    // Only Delete on an installed package puts the focus on Uninstall. Nothing is uninstalled
    // until it is pressed.
    QCOMPARE(details->focusWidget() == details->findChild<QWidget *>("buttonUninstall"), uninstallFocused);
    QVERIFY(QFileInfo::exists(fixture.root() + "tracks/Loop.qvtrack"));
    QCOMPARE(fixture.settings()->packages.size(), 2);

    // Opened by Delete, Uninstall shows its focus mark and is the default,
    // Close is not; Escape closes them without deleting anything.
    auto *uninstall = details->findChild<QPushButton *>("buttonUninstall");
    // Delete on a created package puts the focus on Remove from List instead.
    const bool removeFocused = key == Qt::Key_Delete && listName == "tableCreated";
    QCOMPARE(details->focusWidget() == details->findChild<QWidget *>("buttonForget"), removeFocused);
    // Polled because the default button changes only once the focus change has been handled.
    QTRY_COMPARE(uninstall->isDefault(), uninstallFocused);
    QTRY_COMPARE(details->findChild<QPushButton *>("buttonClose")->isDefault(), !uninstallFocused && !removeFocused);
    // The attribute makes the focused button draw its focus mark, as after a Tab, and is set only
    // when the dialog itself put the focus on a button.
    QCOMPARE(details->testAttribute(Qt::WA_KeyboardFocusChange), uninstallFocused || removeFocused);
    // Escape is sent to the focused button when there is one, or else to the dialog.
    QTest::keyClick(details->focusWidget() ? details->focusWidget() : details, Qt::Key_Escape);
    QVERIFY(!details->isVisible());
    QVERIFY(QFileInfo::exists(fixture.root() + "tracks/Loop.qvtrack"));
    QCOMPARE(fixture.settings()->packages.size(), 2);
}

// Comparing and uninstalling run on a worker: a timer on the window's thread
// keeps firing meanwhile. Cancel while comparing leaves the dialog unshown;
// Cancel while uninstalling leaves everything as it was and the dialog open,
// and the uninstall can then be done.
void TestPackageDetails::windowAnswersWhileComparingAndUninstalling_data()
{
    QTest::addColumn<bool>("cancelCompare");
    QTest::addColumn<bool>("cancelUninstall");
    QTest::newRow("both to the end") << false << false;
    QTest::newRow("comparing cancelled") << true << false;
    QTest::newRow("uninstalling cancelled") << false << true;
}

void TestPackageDetails::windowAnswersWhileComparingAndUninstalling()
{
    QFETCH(bool, cancelCompare);
    QFETCH(bool, cancelUninstall);
    DetailsFixture fixture;
    const QString root = fixture.root();
    // 16 << 20 is 16,777,216 bytes of noise, enough that the comparison and the copy run long
    // enough for the timer to fire.
    QByteArray noise(16 << 20, '\0');
    // A fixed seed gives the same bytes on every run. fillRange takes a count of 32-bit words,
    // hence size / 4.
    QRandomGenerator(17).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    // A replaced file whose earlier version comes back, copied in pieces.
    fixture.env.writeFile("objects/trees/Oak.3ds", noise.left(4 << 20));
    Package *package = fixture.install(kPackage, {{"objects/noise.3ds", noise},
                                                  {"objects/trees/Oak.3ds", "oak"},
                                                  {"tracks/Loop.qvtrack", "track"}});
    const QString copy = fixture.backupOf("objects\\trees\\oak.3ds");
    QCOMPARE(readAll(copy).size(), 4 << 20);
    // Frees the 16 MB here. The install has already written it, and the file on disk is all the
    // rest of the test needs.
    noise.clear();
    // A plain widget as the dialog's parent. Cancel is pressed on the long work shown under it.
    QWidget mainWindow;
    const QMap<QString, QByteArray> before = snapshot(root);

    bool cancelNow = false;
    // Runs each time the timer fires on this thread while long work runs, and counts the turns. It
    // presses Cancel only while cancelNow is set.
    TurnsDuringLongWork turns([&] {
        if (cancelNow)
            pressCancelOfLongWork(&mainWindow);
    });

    auto *dialog = new PackageDetails(*fixture.settings(), package, &mainWindow);
    // Set before init(), so the first turn can already cancel the comparison.
    cancelNow = cancelCompare;
    dialog->init();
    // init() returns with the comparison still running, and the dialog stays hidden until it ends.
    QVERIFY(LongWork::anyRunning());
    QVERIFY(!dialog->isVisible());
    if (cancelCompare)
        pressCancelOfLongWork(&mainWindow);
    waitForLongWork();
    QVERIFY(turns.count() >= 1);
    if (cancelCompare) {
        QVERIFY(!dialog->isVisible());
        QVERIFY(prompts->told.isEmpty());
        // A cancelled comparison changes nothing on disk.
        QCOMPARE(snapshot(root), before);
        return;
    }
    QVERIFY(dialog->isVisible());
    auto *list = dialog->findChild<QListWidget *>("listPackageFiles");
    QCOMPARE(list->count(), 3);
    for (int i = 0; i < list->count(); ++i)
        QCOMPARE(list->item(i)->checkState(), Qt::Checked);
    QVERIFY(list->item(1)->toolTip().contains("puts that file back"));

    // The count starts again, so the check after the uninstall counts only turns during the
    // uninstall.
    turns.reset();
    cancelNow = cancelUninstall;
    // The job holds the registry's lock on its worker while it changes the files.
    int placedUnderLock = 0;
    // Runs on the worker before each file is placed and counts only placings done while the
    // registry lock is held. One in all: a cancelled run places nothing.
    DiskChange::setBeforePlacingHook([&placedUnderLock] { placedUnderLock += registryLocked() ? 1 : 0; });
    QSignalSpy closed(dialog, &PackageDetails::closed);
    click(dialog, "buttonUninstall");
    QVERIFY(LongWork::anyRunning());
    if (cancelUninstall)
        pressCancelOfLongWork(&mainWindow);
    waitForLongWork();
    QVERIFY(turns.count() >= 1);
    QVERIFY(!registryLocked());
    QVERIFY(prompts->told.isEmpty());
    if (cancelUninstall) {
        QVERIFY(dialog->isVisible());
        QCOMPARE(closed.count(), 0);
        // A cancelled uninstall leaves the folder, the backup, the stored copy and the registry
        // entry as they were, and Uninstall can be pressed again.
        QCOMPARE(snapshot(root), before);
        QVERIFY(QFileInfo::exists(copy));
        QVERIFY(QFileInfo::exists(package->storedPath));
        QVERIFY(fixture.settings()->findPackage(kPackage, false));
        QCOMPARE(fixture.backupOf("objects\\trees\\oak.3ds"), copy);
        QVERIFY(dialog->findChild<QPushButton *>("buttonUninstall")->isEnabled());
        cancelNow = false;
        click(dialog, "buttonUninstall");
        waitForLongWork();
        QVERIFY(!registryLocked());
    }
    // Cleared before the locals the hook captures go out of scope, so no later placing calls it.
    DiskChange::setBeforePlacingHook({});
    QCOMPARE(placedUnderLock, 1);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!QFileInfo::exists(root + "objects/noise.3ds"));
    QVERIFY(!QFileInfo::exists(root + "tracks/Loop.qvtrack"));
    QCOMPARE(readAll(root + "objects/trees/Oak.3ds").size(), 4 << 20);
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(fixture.settings()->packages.isEmpty());
    // No backup is recorded any more once the earlier oak is back.
    QCOMPARE(fixture.backupOf("objects\\trees\\oak.3ds"), QString());
}

// A package handed over by the desktop while the details compare or
// uninstall opens its installer once that has ended.
void TestPackageDetails::handedOverPackageWaitsForTheDetails_data()
{
    QTest::addColumn<bool>("uninstalling");
    QTest::newRow("while comparing") << false;
    QTest::newRow("while uninstalling") << true;
}

void TestPackageDetails::handedOverPackageWaitsForTheDetails()
{
    QFETCH(bool, uninstalling);
    DetailsFixture fixture;
    fixture.settings()->firstRun = false;
    fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    QTemporaryDir downloads;
    const QString handed = writeTestPackageIn(downloads.path(), "Other.qvpack", threeFilePackage());
    MainWindow window(*fixture.settings());
    window.show();
    auto *installed = window.findChild<QAbstractItemView *>("tableInstalled");
    // The double click starts the comparison. In the uninstall row, the wait lets it end so that
    // Uninstall can be pressed, which starts the second piece of long work.
    emit installed->doubleClicked(installed->model()->index(0, 0));
    if (uninstalling) {
        waitForLongWork();
        auto *details = window.findChild<PackageDetails *>();
        QVERIFY(details && details->isVisible());
        click(details, "buttonUninstall");
    }
    // Hands the package over while that long work runs. The helper's own checks make sure the
    // installer waits for it to end.
    handOverDuringLongWork(window, handed);
    // A failed check inside a helper only returns from the helper, so the test stops here and does
    // not add a second failure.
    if (QTest::currentTestFailed())
        return;
    // The uninstall, which ran first, has emptied the installed table. The comparison alone leaves
    // the package in it.
    QCOMPARE(installed->model()->rowCount(), uninstalling ? 0 : 1);
}

// One change at a time: Uninstall pressed while another dialog's long work
// runs (an install, say) starts once that has ended.
void TestPackageDetails::uninstallWaitsForLongWorkElsewhere()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    QWidget elsewhere;
    std::atomic<bool> release { false };
    // Long work under another widget, which runs until `release` is set.
    startLongWorkUntil(&elsewhere, release);

    QSignalSpy closed(&dialog, &PackageDetails::closed);
    click(&dialog, "buttonUninstall");
    // Gives the event loop time to start the uninstall, if it were going to start at once.
    QTest::qWait(20);
    // The uninstall is queued: busy, but without the registry lock, with Uninstall disabled and
    // the file still there.
    QVERIFY(dialog.isBusy());
    QVERIFY(!registryLocked());
    QVERIFY(!dialog.findChild<QPushButton *>("buttonUninstall")->isEnabled());
    QVERIFY(QFileInfo::exists(fixture.root() + "tracks/Loop.qvtrack"));
    // A busy dialog refuses close() and Escape alike.
    dialog.close();
    QVERIFY(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());

    release = true;
    waitForLongWork();
    // Polled because the queued uninstall starts only after the other work ends. The wait after it
    // lets the uninstall itself finish.
    QTRY_COMPARE(closed.count(), 1);
    waitForLongWork();
    QVERIFY(!QFileInfo::exists(fixture.root() + "tracks/Loop.qvtrack"));
    QVERIFY(fixture.settings()->packages.isEmpty());
}

// Repair shows only when a file is missing or changed, says what it will do
// and asks; yes writes the files again and keeps the changed version, which
// Put Back Your Versions returns.
void TestPackageDetails::repairAsksThenWritesAgainAndKeepsYourVersion()
{
    DetailsFixture fixture;
    const QString root = fixture.root();
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}, {"objects/trees/oak.3ds", "oak"},
                                                  {"objects/trees/bark.bmp", "bark"}});
    {
        // In its own scope, so this dialog is gone before the files are changed below.
        PackageDetails intact(*fixture.settings(), package, nullptr);
        open(intact);
        QVERIFY(!intact.findChild<QPushButton *>("buttonRepair")->isVisibleTo(&intact));
    }
    QVERIFY(QFile::remove(root + "tracks/Loop.qvtrack"));
    QVERIFY(QFile::remove(root + "objects/trees/bark.bmp"));
    QVERIFY(writeAll(root + "objects/trees/oak.3ds", "my oak"));

    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    auto *repair = dialog.findChild<QPushButton *>("buttonRepair");
    QVERIFY(repair->isVisibleTo(&dialog));
    // The count behind the tool tip: the track and the bark were removed (2 missing), and the oak
    // was rewritten (1 changed).
    QVERIFY2(repair->toolTip().contains("2 missing and 1 changed"), qPrintable(repair->toolTip()));

    // No: nothing changes.
    prompts->answers = {QMessageBox::No};
    click(&dialog, "buttonRepair");
    QCOMPARE(prompts->told.size(), 1);
    // The question lists each file with its state, so the user can see what Repair would write.
    QVERIFY2(prompts->told.at(0).contains("tracks\\Loop.qvtrack (missing)")
                 && prompts->told.at(0).contains("objects\\trees\\oak.3ds (changed)"),
             qPrintable(prompts->told.at(0)));
    QVERIFY(!QFileInfo::exists(root + "tracks/Loop.qvtrack"));

    prompts->answers = {QMessageBox::Yes};
    click(&dialog, "buttonRepair");
    waitForLongWork();
    QCOMPARE(readAll(root + "tracks/Loop.qvtrack"), QByteArray("track"));
    QCOMPARE(readAll(root + "objects/trees/bark.bmp"), QByteArray("bark"));
    QCOMPARE(readAll(root + "objects/trees/oak.3ds"), QByteArray("oak"));
    // The user's changed oak is kept aside, and the message after the repair says so.
    QVERIFY2(prompts->told.last().contains("were kept"), qPrintable(prompts->told.last()));
    QVERIFY(!repair->isVisibleTo(&dialog));
    auto *putBack = dialog.findChild<QPushButton *>("buttonRestoreKept");
    QVERIFY(putBack->isVisibleTo(&dialog));

    prompts->answers = {QMessageBox::Yes};
    click(&dialog, "buttonRestoreKept");
    waitForLongWork();
    QCOMPARE(readAll(root + "objects/trees/oak.3ds"), QByteArray("my oak"));
    QVERIFY(!putBack->isVisibleTo(&dialog));
    // Putting back the user's oak makes it differ from the package again, so Repair shows once
    // more.
    QVERIFY(repair->isVisibleTo(&dialog)); // the oak is changed again
}

// Three files of an installed package deleted by hand: the main window marks
// it (and only it) once its background check ends; repaired from the
// details, the mark goes.
void TestPackageDetails::mainWindowMarksWhatRepairPutsRight()
{
    DetailsFixture fixture;
    const QString root = fixture.root();
    fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}, {"objects/a.3ds", "a"}, {"objects/b.3ds", "b"},
                               {"objects/c.3ds", "c"}});
    fixture.install("Other.qvpack", {{"tracks/Other.qvtrack", "other"}});
    for (const char *file : {"objects/a.3ds", "objects/b.3ds", "objects/c.3ds"})
        QVERIFY(QFile::remove(root + file));

    MainWindow window(*fixture.settings());
    ProblemMarks *marks = window.problemMarks();
    QSignalSpy checked(marks, &ProblemMarks::checked);
    // The problem marks come from a background check after the window opens, given up to 10 s.
    QVERIFY(checked.wait(10000));
    auto *installed = window.findChild<QAbstractItemView *>("tableInstalled");
    QCOMPARE(installed->model()->rowCount(), 2);
    // The status column of a row, which carries the mark's text, tool tip and icon.
    const auto status = [installed](int row) { return installed->model()->index(row, PackageTableModel::Status); };
    int marked = -1;
    for (int i = 0; i < installed->model()->rowCount(); ++i) {
        const bool loop = installed->model()->index(i, 0).data(PackageTableModel::FileNameRole).toString() == kPackage;
        QCOMPARE(status(i).data(Qt::ToolTipRole).toString(), loop ? QString("Files of this package: 3 missing") : QString());
        QCOMPARE(status(i).data().toString(), loop ? QString("Files of this package: 3 missing") : QString());
        if (loop)
            marked = i;
    }

    // The warning sign on the marked package only.
    QVERIFY(!status(marked).data(Qt::DecorationRole).value<QIcon>().isNull());
    // With two rows, 1 - marked is the other package's row.
    QVERIFY(status(1 - marked).data(Qt::DecorationRole).isNull());

    emit installed->doubleClicked(installed->model()->index(marked, 0));
    waitForLongWork();
    auto *details = window.findChild<PackageDetails *>();
    QVERIFY(details);
    prompts->answers = {QMessageBox::Yes};
    click(details, "buttonRepair");
    waitForLongWork();
    QCOMPARE(readAll(root + "objects/b.3ds"), QByteArray("b"));
    // Closed before the new check, so the next findChild in the window does not find this dialog.
    details->close();
    window.init(); // as the registry's watcher does once the change is seen
    QVERIFY(checked.wait(10000));
    for (int i = 0; i < installed->model()->rowCount(); ++i)
        QVERIFY(installed->model()->index(i, PackageTableModel::Status).data(Qt::DecorationRole).isNull());
}

// Uninstalling a package from its details looks again only at the packages
// that shared a file with it: what was found of the others stays as it was,
// even where it no longer holds, until the next full look.
void TestPackageDetails::afterAChangeOnlyThePackagesItTouchedAreLookedAtAgain()
{
    DetailsFixture fixture;
    const QString root = fixture.root();
    fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}, {"objects/a.3ds", "a"}});
    fixture.install("Sharing.qvpack", {{"objects/a.3ds", "a"}, {"objects/s.3ds", "s"}});
    fixture.install("Other.qvpack", {{"objects/o.3ds", "o"}});
    for (const char *file : {"objects/s.3ds", "objects/o.3ds"})
        QVERIFY(QFile::remove(root + file));

    MainWindow window(*fixture.settings());
    // The hand repairs below are not to be told by the folder watch (its
    // own tests show that it does): only the change's own look is.
    QObject::disconnect(window.folderWatch(), nullptr, &window, nullptr);
    QSignalSpy checked(window.problemMarks(), &ProblemMarks::checked);
    QVERIFY(checked.wait(10000));
    const auto marked = [&window] {
        QStringList names = window.problemMarks()->problems().keys();
        names.sort();
        return names;
    };
    // Sharing is marked because s.3ds is missing, and Other because o.3ds is missing.
    QCOMPARE(marked(), (QStringList{ "Other.qvpack", "Sharing.qvpack" }));

    // Both put right by hand; then the loop is uninstalled.
    QVERIFY(writeAll(root + "objects/s.3ds", "s"));
    QVERIFY(writeAll(root + "objects/o.3ds", "o"));
    auto *installed = window.findChild<QAbstractItemView *>("tableInstalled");
    int loop = -1;
    for (int i = 0; i < installed->model()->rowCount(); ++i) {
        if (installed->model()->index(i, 0).data(PackageTableModel::FileNameRole).toString() == kPackage)
            loop = i;
    }
    emit installed->doubleClicked(installed->model()->index(loop, 0));
    waitForLongWork();
    auto *details = window.findChild<PackageDetails *>();
    QVERIFY(details);
    click(details, "buttonUninstall");
    waitForLongWork();
    QVERIFY(!QFileInfo::exists(root + "tracks/Loop.qvtrack"));
    // Sharing, which shared a.3ds with the loop, is looked at again and is now found whole. Other
    // is not looked at, so its old mark stays though its file is back.
    QTRY_COMPARE_WITH_TIMEOUT(marked(), QStringList{ "Other.qvpack" }, 10000);
}

PackageDetails *TestPackageDetails::deleteThreeOfFour(DetailsFixture &fixture, MainWindow &window)
{
    // Each title is set before its install. The dialog and the status bar use the titles to name
    // the packages.
    fixture.title = "Ride A";
    fixture.install("A.qvpack", {{"objects/shared.3ds", "shared"}, {"objects/a.3ds", "a"}});
    fixture.title = "Other Ride";
    fixture.install("Other.qvpack", {{"objects/shared.3ds", "shared"}, {"objects/other.3ds", "other"}});
    fixture.title = "Ride B";
    fixture.install("B.qvpack", {{"objects/b/b.3ds", "b"}});
    fixture.title = "Ride C";
    // C writes other bytes into A's a.3ds. In the dialog, a.3ds is expected once, ticked.
    fixture.install("C.qvpack", {{"objects/c.3ds", "c"}, {"objects/a.3ds", "c's a"}});
    // The window was built before these installs, so it reads the registry again to list them.
    window.init();
    window.show();
    QApplication::setActiveWindow(&window);
    auto *installed = window.findChild<QAbstractItemView *>("tableInstalled");
    installed->setFocus();
    for (int row = 0; row < installed->model()->rowCount(); ++row) {
        const QModelIndex index = installed->model()->index(row, 0);
        // Selects every row except Other, whatever order the table puts them in.
        if (index.data(PackageTableModel::FileNameRole).toString() != "Other.qvpack")
            installed->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QTest::keyClick(installed, Qt::Key_Delete);
    waitForLongWork();
    const auto dialogs = window.findChildren<PackageDetails *>();
    // Null unless exactly one dialog opened, so a second dialog counts as a failure in the
    // callers.
    return dialogs.size() == 1 ? dialogs.first() : nullptr;
}

// Three of four installed packages selected: Delete opens one dialog with
// the files of all three, each once, Uninstall focused; uninstalled
// together, a file the fourth needs stays for it, with its bytes.
void TestPackageDetails::severalSelectedUninstallAsOneChange()
{
    DetailsFixture fixture;
    MainWindow window(*fixture.settings());
    PackageDetails *details = deleteThreeOfFour(fixture, window);
    QVERIFY(details && details->isVisible());
    // The title and heading give the package count instead of one package's name.
    QCOMPARE(details->windowTitle(), QStringLiteral("Uninstall 3 Packages"));
    QCOMPARE(details->findChild<QLabel *>("txtTitle")->text(), QStringLiteral("3 packages"));
    QTRY_COMPARE(details->focusWidget(), details->findChild<QWidget *>("buttonUninstall"));
    auto *rows = details->findChild<QListWidget *>("listPackageFiles");
    QStringList files;
    for (int i = 0; i < rows->count(); ++i)
        files << rows->item(i)->text() + (rows->item(i)->checkState() == Qt::Checked ? "" : " (kept)");
    files.sort();
    // Sorted, since the order the three packages list their files in is not the point. shared.3ds
    // appears once, unticked, for Other.
    QCOMPARE(files, (QStringList{"objects\\a.3ds", "objects\\b\\b.3ds", "objects\\c.3ds", "objects\\shared.3ds (kept)"}));

    click(details, "buttonUninstall");
    waitForLongWork();
    const QString root = fixture.root();
    for (const char *gone : {"objects/a.3ds", "objects/b/b.3ds", "objects/c.3ds"})
        QVERIFY2(!QFileInfo::exists(root + gone), gone);
    // b.3ds was the only file in objects/b, so its folder goes too.
    QVERIFY(!QFileInfo::exists(root + "objects/b"));
    QCOMPARE(readAll(root + "objects/shared.3ds"), QByteArray("shared"));
    QCOMPARE(readAll(root + "objects/other.3ds"), QByteArray("other"));
    QStringList registered;
    for (const Package *package : RegistryView().packages)
        registered << package->fileName;
    QCOMPARE(registered, QStringList{"Other.qvpack"});
    QCOMPARE(window.findChild<QAbstractItemView *>("tableInstalled")->model()->rowCount(), 1);
    // The status line names the packages in the order C, B, A.
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Uninstalled 3 packages: Ride C, Ride B, Ride A."));
    QVERIFY(prompts->told.isEmpty());
}

// One file of the batch cannot be set aside (it is immutable, which stops
// root too): nothing changes, and the message names the file and the reason.
void TestPackageDetails::aBatchThatCannotDeleteAFileChangesNothing()
{
    DetailsFixture fixture;
    MainWindow window(*fixture.settings());
    PackageDetails *details = deleteThreeOfFour(fixture, window);
    QVERIFY(details);
    const QString root = fixture.root();
    const QMap<QString, QByteArray> before = snapshot(root);
    const QString stuck = root + "objects/b/b.3ds";
    // chattr +i makes the file immutable, which refuses to delete it even as root. The test needs
    // the rights to set the flag and fails here without them.
    QCOMPARE(QProcess::execute("chattr", {"+i", stuck}), 0);
    click(details, "buttonUninstall");
    waitForLongWork();
    // Cleared again at once, so the temporary folder can be removed at the end of the test.
    QCOMPARE(QProcess::execute("chattr", {"-i", stuck}), 0);

    QCOMPARE(snapshot(root), before);
    // All four packages stay registered, and the files match the snapshot taken before the click.
    QCOMPARE(RegistryView().packages.size(), 4);
    QCOMPARE(prompts->told.size(), 1);
    // The message names the file, by full path or at least by file name, and gives the system's
    // text for EPERM.
    QVERIFY2(prompts->told.first().contains(QDir::toNativeSeparators(stuck)) || prompts->told.first().contains("b.3ds"),
             qPrintable(prompts->told.first()));
    QVERIFY2(prompts->told.first().contains(QString::fromLocal8Bit(strerror(EPERM))), qPrintable(prompts->told.first()));
    QVERIFY2(window.statusBar()->currentMessage().startsWith("None of "), qPrintable(window.statusBar()->currentMessage()));
}

// The details were read from the simulator folder; then it was moved and
// followed with "qvpack relocate OLD NEW", and another folder came at OLD
// with a file of the same bytes. Uninstall is refused there, naming the
// folder and pointing to relocate: nothing in either folder changes and the
// package stays registered.
void TestPackageDetails::uninstallAfterRelocateRefusesTheStaleFolder()
{
    DetailsFixture fixture;
    // cleanPath drops a trailing separator, so the rename, the tool's arguments and the later
    // check of the message all use the same form.
    const QString old = QDir::cleanPath(fixture.root());
    Package *package = fixture.install(kPackage, {{"objects/a.3ds", "a"}});
    PackageDetails dialog(*fixture.settings(), package, nullptr);
    open(dialog);
    QCOMPARE(dialog.findChild<QListWidget *>("listPackageFiles")->item(0)->checkState(), Qt::Checked);

    QTemporaryDir elsewhere;
    const QString moved = elsewhere.path() + "/moved";
    // The whole simulator folder moves away. The dialog still holds what it read from the old
    // place.
    QVERIFY(QDir().rename(old, moved));
    const QvpackRunner qvpack(fixture.env.resources(), elsewhere.path());
    // The command-line tool is told about the move, so the registry now points at the new folder.
    const QvpackRunner::Run relocated = qvpack.run({"relocate", old, moved});
    QVERIFY2(relocated.exitCode == 0, relocated.err.constData());
    // writeFile still writes under the old root, so this makes a new folder at OLD with the same
    // bytes where the package's file was.
    fixture.env.writeFile("objects/a.3ds", "a");
    const QMap<QString, QByteArray> oldBefore = snapshot(old);
    const QMap<QString, QByteArray> movedBefore = snapshot(moved);

    QSignalSpy closed(&dialog, &PackageDetails::closed);
    click(&dialog, "buttonUninstall");
    waitForLongWork();

    QCOMPARE(snapshot(old), oldBefore);
    QCOMPARE(snapshot(moved), movedBefore);
    QVERIFY(QFileInfo::exists(PackageStore::storedPath(kPackage, false)));
    // The command-line tool still lists the package as registered after the refusal.
    QCOMPARE(qvpack.registered(), QStringList{kPackage});
    QCOMPARE(prompts->told.size(), 1);
    QVERIFY2(prompts->told.first().contains(QDir::toNativeSeparators(old)) && prompts->told.first().contains("relocate"),
             qPrintable(prompts->told.first()));
    // The refusal comes before any file is touched, so the message is not a list of files that
    // could not be deleted.
    QVERIFY2(!prompts->told.first().contains("These files could not be deleted"), qPrintable(prompts->told.first()));
}

QTEST_MAIN(TestPackageDetails)
#include "tst_packagedetails.moc"
