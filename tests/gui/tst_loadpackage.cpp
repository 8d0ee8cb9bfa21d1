/*
 * Covers the package installer dialog from opening to install: asking for a package, refusing
 * missing, folder, non-package and cut-short files, and showing the entry list. The list starts
 * with files that already exist unticked and tinted, refuses bad entries, and shows sizes and
 * totals. Install writes to the simulator folder, the package store and the registry, and the
 * tests cover failure, cancellation and waiting for other long work. ScriptedPrompts replaces
 * every file chooser and message box, recording each box as a Shown value and answering from a
 * queue, so tests compare whole questions. open() builds a LoadPackage over a plain widget acting
 * as the main window and waits for the long work that opening starts.
 */
#include "common.h"
#include "filekey.h"
#include "files.h"
#include "filelist.h"
#include "installerpackages.h"
#include "loadpackage.h"
#include "longwork.h"
#include "longworkwait.h"
#include "mainwindow.h"
#include "packagestore.h"
#include "prompts.h"
#include "packageinstaller.h"
#include "recordingprompts.h"
#include "registryfaults.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "sheet.h"
#include "testenv.h"
#include "windowgrowth.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QLabel>
#include <QListWidget>
#include <QLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QSignalSpy>
#include <QToolBar>
#include <QTemporaryDir>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>
#include <tuple>

// Lets TestPackage be a column of test data, as installedMessageTellsTheTruth fetches it with
// QFETCH.
Q_DECLARE_METATYPE(TestPackage)

// Answers for the dialogs, and a record of what was asked.
class ScriptedPrompts : public RecordingPrompts
{
public:
    // Everything a test checks about a message box, taken when it is shown; equality compares
    // every field, so a question that differs only in parent, icon, default button or modality
    // still fails.
    struct Shown
    {
        QWidget *parent;
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        Qt::WindowModality modality;

        bool operator==(const Shown &other) const
        {
            return std::tie(parent, title, text, icon, buttons, defaultButton, modality)
                   == std::tie(other.parent, other.title, other.text, other.icon, other.buttons,
                               other.defaultButton, other.modality);
        }
        // Lets QCOMPARE print a Shown on a mismatch: the parent as a hex address and the enums as
        // plain numbers.
        friend char *toString(const Shown &shown)
        {
            return QTest::toString(QStringLiteral("parent %1, \"%2\", \"%3\", icon %4, buttons %5, default %6, modality %7")
                                       .arg(quintptr(shown.parent), 0, 16)
                                       .arg(shown.title, shown.text)
                                       .arg(int(shown.icon))
                                       .arg(int(shown.buttons), 0, 16)
                                       .arg(int(shown.defaultButton), 0, 16)
                                       .arg(int(shown.modality)));
        }
    };

    // The path getOpenFileName returns; left empty, the chooser counts as cancelled.
    QString openAnswer;
    QStringList openAsked; // caption, start folder, filter
    QWidget *openParent = nullptr;
    QList<Shown> shown;
    std::function<void()> whileAsking; // runs while a question is open

    // Records the parent and the three arguments, then returns openAnswer without showing
    // anything.
    QString getOpenFileName(QWidget *parent, const QString &caption, const QString &dir,
                            const QString &filter) override
    {
        openParent = parent;
        openAsked = QStringList{caption, dir, filter};
        return openAnswer;
    }

    int exec(QMessageBox *box) override
    {
        // Snapshot taken before answering; a box without a default button records NoButton.
        shown.append({box->parentWidget(), box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                      box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton,
                      box->windowModality()});
        // A box whose only button is Ok is a notice, not a question, so the hook does not run for
        // it.
        if (whileAsking && box->standardButtons() != QMessageBox::Ok)
            whileAsking();
        // The answer itself comes from RecordingPrompts, which the tests feed through `answers`.
        return RecordingPrompts::exec(box);
    }
};

class TestLoadPackage : public QObject, private InstallingFixture
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void packageWithoutExistingFiles();
    void existingFileStartsUntickedAndTinted();
    void deselectThenSelectAll();
    void refusedEntriesCannotBeTicked();
    void asksForThePackageWhenNoPathIsGiven();
    void pathOutsideAsciiIsOpened_data();
    void pathOutsideAsciiIsOpened();
    void unopenableFileIsNamed_data();
    void unopenableFileIsNamed();
    void notAPackageIsToldAndCloses();
    void enterPressesOnlyTheFocusedButton_data();
    void enterPressesOnlyTheFocusedButton();
    void listTakesTheExtraSpace();
    void rowsShowSizesAndTheTotal();
    void progressWindowFitsItsTitle();
    void alreadyInstalledQuestion_data();
    void alreadyInstalledQuestion();

    void installWritesTickedFilesCopyAndRecord();
    void rideStartsTheSimulator();
    void rideWithoutTrackStartsNothing();
    void installedMessageTellsTheTruth_data();
    void installedMessageTellsTheTruth();
    void nothingTickedInstallsNothing();
    void cutShortPackageSaysWhatIsMissing_data();
    void cutShortPackageSaysWhatIsMissing();
    void failedInstallKeepsTheFolderAsItWas_data();
    void failedInstallKeepsTheFolderAsItWas();
    void hostilePackageWritesNothingOutsideRoot();
    void openCommandInstallsIntoTheMainWindowsLists_data();
    void openCommandInstallsIntoTheMainWindowsLists();
    void cancelledInstallWhileTheWindowAnswers();
    void handedOverPackageWaitsForLongWork();
    void cancelledOpeningShowsNothing();
    void firstInstallReadsTheFolderBesideTheWindow_data();
    void firstInstallReadsTheFolderBesideTheWindow();
    void installWaitsForLongWorkElsewhere();

private:
    LoadPackage *open(const QString &path);
    static TestPackage threeFiles();
    // A Yes/No question of the installer over the main window, as it must look.
    ScriptedPrompts::Shown question(const QString &text, QMessageBox::StandardButton defaultButton) const
    {
        // The title, Warning icon, Yes/No buttons and window modality that every installer
        // question shares; a caller changes the icon where a question differs, as the ride
        // question does.
        return {mainWindow.get(), QStringLiteral("Package Installation"), text, QMessageBox::Warning,
                QMessageBox::Yes | QMessageBox::No, defaultButton, Qt::WindowModal};
    }
    static QListWidget *list(LoadPackage *dialog) { return dialog->findChild<QListWidget *>("listPackageFiles"); }
    static QWidget *child(LoadPackage *dialog, const char *name) { return dialog->findChild<QWidget *>(name); }
    // A real click, so the dialog reacts exactly as to a user.
    static void click(LoadPackage *dialog, const char *button)
    {
        dialog->findChild<QPushButton *>(button)->click();
    }

    // A plain widget acting as the main window, made anew in each test; resetting it deletes every
    // installer parented to it.
    std::unique_ptr<QWidget> mainWindow;
    ScriptedPrompts prompts;
};

void TestLoadPackage::init()
{
    // The recorded questions, answers and hook of the previous test are cleared before the prompts
    // are put in place.
    QVERIFY(setUpInstalling());
    mainWindow.reset(new QWidget);
    prompts.openAnswer.clear();
    prompts.openAsked.clear();
    prompts.answers.clear();
    prompts.told.clear();
    prompts.shown.clear();
    prompts.whileAsking = nullptr;
    Prompts::setInstance(&prompts);
}

void TestLoadPackage::cleanup()
{
    // Prompts are removed before the parent widget and its installers go, then the fixture is torn
    // down last.
    Prompts::setInstance(nullptr);
    mainWindow.reset();
    tearDownInstalling();
}

LoadPackage *TestLoadPackage::open(const QString &path)
{
    // init either shows the dialog or tells the user why not and stays hidden, so tests check
    // isVisible rather than a result.
    auto *dialog = new LoadPackage(*settings, mainWindow.get());
    dialog->init(path);
    // Opening reads the package as long work; the dialog is only ready once that ends.
    waitForLongWork();
    return dialog;
}

TestPackage TestLoadPackage::threeFiles()
{
    // Tests rely on its rows: the track tracks\Loop.qvtrack first, objects\trees\oak.3ds second
    // and cartextures\red.png third, with the title "Loop Ride" and the author "Ann"; the track's
    // five bytes give row 0 a size of 5.
    return threeFilePackage();
}

void TestLoadPackage::packageWithoutExistingFiles()
{
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), threeFiles()));
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Install Package"));
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    // Only the window-type bits are compared, and they must say Sheet, so the installer hangs off
    // the main window where the platform supports it.
    QCOMPARE(dialog->windowFlags() & Qt::WindowType_Mask, Qt::Sheet);
    QCOMPARE(dialog->findChild<QLabel *>("txtTitle")->text(), QStringLiteral("Loop Ride"));
    QCOMPARE(dialog->findChild<QLabel *>("txtAuthor")->text(), QStringLiteral("by Ann"));
    // The recipe has no comment, so the comment's scroll area stays hidden;
    // existingFileStartsUntickedAndTinted gives one and sees it shown.
    QVERIFY(!child(dialog, "scrollArea")->isVisible());

    QListWidget *rows = list(dialog);
    QCOMPARE(rows->count(), 3);
    // Keys appear lower-case with backslash separators, as the package stores them.
    QCOMPARE(rows->item(1)->text(), QStringLiteral("objects\\trees\\oak.3ds"));
    for (int i = 0; i < rows->count(); ++i) {
        QCOMPARE(rows->item(i)->checkState(), Qt::Checked);
        // Exactly these flags: a row with a problem loses ItemIsUserCheckable, as
        // refusedEntriesCannotBeTicked checks.
        QCOMPARE(rows->item(i)->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        QCOMPARE(rows->item(i)->background().style(), Qt::NoBrush);
    }
    QVERIFY(!child(dialog, "widgetWarning")->isVisible());
    QVERIFY(!child(dialog, "widgetProblems")->isVisible());
    QVERIFY(prompts.shown.isEmpty());

    TestPackage anonymous = threeFiles();
    anonymous.author.clear();
    LoadPackage *second = open(package(QStringLiteral("Anonymous.qvpack"), anonymous));
    // An empty author still shows the "by " prefix.
    QCOMPARE(second->findChild<QLabel *>("txtAuthor")->text(), QStringLiteral("by "));
}

void TestLoadPackage::existingFileStartsUntickedAndTinted()
{
    TestPackage recipe = threeFiles();
    recipe.comment = QStringLiteral("Two loops\nand a hill");
    // A file already at an entry's target makes that entry start unticked and tinted.
    env->writeFile(QStringLiteral("objects/trees/oak.3ds"), "my oak");
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), recipe));

    QListWidget *rows = list(dialog);
    QCOMPARE(rows->item(0)->checkState(), Qt::Checked);
    QCOMPARE(rows->item(1)->checkState(), Qt::Unchecked);
    QCOMPARE(rows->item(1)->background().color(), QColor(240, 216, 161, 255));
    QCOMPARE(rows->item(2)->checkState(), Qt::Checked);
    QVERIFY(child(dialog, "widgetWarning")->isVisible());
    QCOMPARE(dialog->findChild<QLabel *>("label_4")->text(), QStringLiteral("Some files already exist"));
    QVERIFY(!child(dialog, "widgetProblems")->isVisible());
    QVERIFY(child(dialog, "scrollArea")->isVisible());
    QCOMPARE(dialog->findChild<QLabel *>("txtComment")->text(), recipe.comment);
}

void TestLoadPackage::deselectThenSelectAll()
{
    env->writeFile(QStringLiteral("cartextures/red.png"), "mine");
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), threeFiles()));
    QListWidget *rows = list(dialog);

    // Deselect all clears every row, and Select all ticks every row again, even the one whose file
    // exists.
    click(dialog, "buttonDeselectAll");
    for (int i = 0; i < rows->count(); ++i)
        QCOMPARE(rows->item(i)->checkState(), Qt::Unchecked);
    click(dialog, "buttonSelectAll");
    for (int i = 0; i < rows->count(); ++i)
        QCOMPARE(rows->item(i)->checkState(), Qt::Checked);
    // The tint stays after ticking: it marks that the file exists, not whether it is ticked.
    QCOMPARE(rows->item(2)->background().color(), QColor(240, 216, 161, 255));
    QVERIFY(child(dialog, "widgetWarning")->isVisible());
}

void TestLoadPackage::refusedEntriesCannotBeTicked()
{
    TestPackage recipe;
    // The entries are a track, one listed but not carried, one whose stored data is damaged, and
    // one whose folder climbs above the root, shown as "..\..\evil.3ds".
    recipe.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"},
                  {QStringLiteral("objects/gone.3ds"), "gone", false},
                  {QStringLiteral("objects/broken.3ds"), QByteArray(3000, 'b') + "end", true, true},
                  {QStringLiteral("objects/evil.3ds"), "evil", true, false, "..\\..\\"}};
    LoadPackage *dialog = open(package(QStringLiteral("Odd.qvpack"), recipe));
    QListWidget *rows = list(dialog);
    QCOMPARE(rows->count(), 4);
    QCOMPARE(rows->item(3)->text(), QStringLiteral("..\\..\\evil.3ds"));
    click(dialog, "buttonSelectAll");
    // Rows 1 to 3 are the refused entries: even after Select all they stay unticked and cannot be
    // ticked, and each is tinted with a tooltip giving the reason.
    for (int i = 1; i < 4; ++i) {
        QCOMPARE(rows->item(i)->checkState(), Qt::Unchecked);
        QVERIFY(!(rows->item(i)->flags() & Qt::ItemIsUserCheckable));
        QVERIFY(rows->item(i)->background().style() != Qt::NoBrush);
        QVERIFY(!rows->item(i)->toolTip().isEmpty());
    }
    QVERIFY(child(dialog, "widgetProblems")->isVisible());
    // Refused entries bring up the problems strip; the existing-files warning stays hidden, as no
    // target exists.
    QVERIFY(!child(dialog, "widgetWarning")->isVisible());
}

void TestLoadPackage::asksForThePackageWhenNoPathIsGiven()
{
    prompts.openAnswer = package(QStringLiteral("Loop.qvpack"), threeFiles());
    LoadPackage *dialog = open(QString());
    // With no path the chooser opens at the tracks folder below the root, filtered to package
    // files.
    QCOMPARE(prompts.openAsked, (QStringList{QStringLiteral("Open Quarvelo Package"),
                                             env->root() + QStringLiteral("tracks/"),
                                             QStringLiteral("Quarvelo Package (*.qvpack)")}));
    QVERIFY(dialog->isVisible());
    QCOMPARE(list(dialog)->count(), 3);
    // Asked before the installer shows: over the main window, not a hidden dialog.
    QCOMPARE(prompts.openParent, mainWindow.get());
}

void TestLoadPackage::pathOutsideAsciiIsOpened_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("installable");
    // The first two cases must open: a non-ASCII name, then a folder in another script.
    QTest::newRow("latin-1 name") << QString() << QString::fromUtf8("L\xc3\xb6we.qvpack") << true;
    QTest::newRow("folder in another script") << QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac \xe2\x80\x93 Rides")
                                              << QString::fromUtf8("L\xc3\xb6we.qvpack") << true;
    // This name holds a character outside Latin-1, which the registry's 8-bit records cannot keep,
    // so the installer refuses it with one message naming the file.
    QTest::newRow("name the registry cannot hold") << QString() << QString::fromUtf8("Loop \xe2\x80\x93 Two.qvpack")
                                                   << false;
}

void TestLoadPackage::pathOutsideAsciiIsOpened()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(bool, installable);
    const QString dir = downloads->path() + QLatin1Char('/') + folder;
    QVERIFY(QDir().mkpath(dir));
    // Built as Loop.qvpack and then renamed, so only the path differs from the other tests.
    QVERIFY(QFile::rename(package(QStringLiteral("Loop.qvpack"), threeFiles()), dir + QLatin1Char('/') + name));

    LoadPackage *dialog = open(dir + QLatin1Char('/') + name);
    QCOMPARE(dialog->isVisible(), installable);
    if (!installable) {
        QCOMPARE(prompts.shown.size(), 1);
        QVERIFY(prompts.shown.at(0).text.contains(name));
        return;
    }
    QCOMPARE(list(dialog)->count(), 3);
    // No to the ride question, so no simulator is started.
    prompts.answers = {QMessageBox::No};
    click(dialog, "buttonLoad");
    waitForLongWork();
    QCOMPARE(snapshot(env->root()).value(QStringLiteral("tracks/Loop.qvtrack")), QByteArray("track"));
    // A fresh RegistryView reads the registry from disk, so the file name must have survived the
    // save unchanged.
    RegistryView reloaded;
    QCOMPARE(reloaded.packages.size(), 1);
    QCOMPARE(reloaded.packages.at(0)->fileName, name);
}

void TestLoadPackage::unopenableFileIsNamed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << "Nowhere.qvpack" << false << "it does not exist";
    QTest::newRow("a folder") << "Folder.qvpack" << true << "it is a folder";
}

void TestLoadPackage::unopenableFileIsNamed()
{
    QFETCH(QString, name);
    QFETCH(bool, folder);
    QFETCH(QString, reason);
    // First the chooser is cancelled: an empty answer gives no dialog and no message at all.
    prompts.openAnswer.clear();
    LoadPackage *cancelled = open(QString());
    QVERIFY(!cancelled->isVisible());
    QVERIFY(prompts.shown.isEmpty());

    const QString path = downloads->path() + QLatin1Char('/') + name;
    // A folder with the package's name exists but is no file, which the message must say.
    if (folder)
        QVERIFY(QDir().mkpath(path));
    LoadPackage *dialog = open(path);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(prompts.shown.size(), 1);
    QVERIFY2(prompts.shown.at(0).text.contains(QDir::toNativeSeparators(path)), qPrintable(prompts.shown.at(0).text));
    QVERIFY(prompts.shown.at(0).text.contains(reason));
    // The installer never showed, so the message sits over the main window.
    QCOMPARE(prompts.shown.at(0).parent, mainWindow.get());
}

void TestLoadPackage::notAPackageIsToldAndCloses()
{
    const QString path = downloads->path() + QStringLiteral("/Notes.qvpack");
    // Plain text under the package's extension: the name alone does not make it a package.
    QVERIFY(writeAll(path, "just some notes\n"));

    LoadPackage *dialog = open(path);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(prompts.shown.size(), 1);
    QVERIFY(prompts.shown.at(0).text.startsWith(QStringLiteral("This file is not a Quarvelo package.")));
    QVERIFY(prompts.shown.at(0).text.contains(QDir::toNativeSeparators(path)));
}

// No button is the default: Enter in the list neither installs nor clears the
// ticks, and on a button it presses that button.
void TestLoadPackage::enterPressesOnlyTheFocusedButton_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<bool>("ticksKept");
    QTest::addColumn<bool>("open");
    // The list does nothing; Deselect all clears the ticks and stays open; Cancel closes without
    // installing; Install installs and closes.
    QTest::newRow("in the list") << "listPackageFiles" << false << true << true;
    QTest::newRow("on deselect all") << "buttonDeselectAll" << false << false << true;
    QTest::newRow("on cancel") << "buttonCancel" << false << true << false;
    QTest::newRow("on install") << "buttonLoad" << true << true << false;
}

void TestLoadPackage::enterPressesOnlyTheFocusedButton()
{
    QFETCH(QString, focus);
    QFETCH(bool, installed);
    QFETCH(bool, ticksKept);
    QFETCH(bool, open);
    LoadPackage *dialog = this->open(package(QStringLiteral("Loop.qvpack"), threeFiles()));
    QVERIFY(dialog->isVisible());
    // No button may start out as the default.
    for (const QPushButton *button : dialog->findChildren<QPushButton *>())
        QVERIFY2(!button->isDefault(), qPrintable(button->objectName()));
    // Tabbing never stops on the warning pictures, where Enter would do nothing visible.
    for (const QGraphicsView *picture : dialog->findChildren<QGraphicsView *>())
        QCOMPARE(picture->focusPolicy(), Qt::NoFocus);

    // The focus passes every button first, as when tabbing through the dialog:
    // none of them may stay the default once the focus has moved on.
    for (const char *button : {"buttonDeselectAll", "buttonSelectAll", "buttonLoad", "buttonCancel"})
        child(dialog, button)->setFocus();
    // Focus is moved over every button first; an auto-default button in a dialog becomes the
    // default while focused, and none may keep that once focus leaves.
    QWidget *target = child(dialog, focus.toLatin1().constData());
    target->setFocus();
    QCOMPARE(dialog->focusWidget(), target);
    // Only the install row reaches the ride question; No keeps the simulator from starting.
    prompts.answers = {QMessageBox::No};
    QTest::keyClick(target, Qt::Key_Return);
    waitForLongWork();

    QCOMPARE(dialog->isVisible(), open);
    // Only Deselect all clears the first row's tick.
    QCOMPARE(list(dialog)->item(0)->checkState(), ticksKept ? Qt::Checked : Qt::Unchecked);
    QCOMPARE(QFileInfo::exists(env->root() + QStringLiteral("tracks/Loop.qvtrack")), installed);
    QCOMPARE(RegistryView().packages.size(), installed ? 1 : 0);
}

// With both strips showing, growing the window gives the room to the list.
void TestLoadPackage::listTakesTheExtraSpace()
{
    TestPackage recipe = threeFiles();
    // Three entries, eleven rocks and one that is listed but not carried make 15 rows.
    for (int i = 0; i < 11; ++i)
        recipe.files.append({QStringLiteral("objects/rock%1.3ds").arg(i), "rock"});
    recipe.files.append({QStringLiteral("objects/gone.3ds"), "gone", false});
    // The existing oak raises the warning strip, and the missing entry raises the problems strip,
    // so both show.
    env->writeFile(QStringLiteral("objects/trees/oak.3ds"), "my oak");
    LoadPackage *dialog = open(package(QStringLiteral("Big.qvpack"), recipe));
    QVERIFY(child(dialog, "widgetWarning")->isVisible());
    QVERIFY(child(dialog, "widgetProblems")->isVisible());
    QListWidget *rows = list(dialog);
    QCOMPARE(rows->count(), 15);

    // Every tinted row says why.
    for (int i = 0; i < rows->count(); ++i) {
        if (rows->item(i)->background().style() != Qt::NoBrush)
            QVERIFY2(!rows->item(i)->toolTip().isEmpty(), qPrintable(rows->item(i)->text()));
    }
    // Row 1 is the oak, whose file already exists.
    QVERIFY(rows->item(1)->toolTip().contains(QStringLiteral("already exists")));

    QVERIFY(listGrowsWithTheWindow(dialog, rows));
}

// Each row shows its file's size, and below the list the ticked files and
// bytes of all, following every tick; the warning signs stay small.
void TestLoadPackage::rowsShowSizesAndTheTotal()
{
    TestPackage recipe = threeFiles();
    // Row 1, the oak, becomes 1500 bytes.
    recipe.files[1].contents = QByteArray(1500, 'o');
    // The existing texture starts unticked, so two of three are ticked: 5 + 1500 = 1505 bytes,
    // shown as 1.5 kB; the total with the texture also rounds to 1.5 kB.
    env->writeFile(QStringLiteral("cartextures/red.png"), "mine");
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), recipe));
    QListWidget *rows = list(dialog);
    QCOMPARE(rows->item(0)->data(FileList::SizeRole).toLongLong(), qint64(5));
    QCOMPARE(rows->item(1)->data(FileList::SizeRole).toLongLong(), qint64(1500));
    auto *total = dialog->findChild<QLabel *>("labelTotal");
    QCOMPARE(total->text(), QStringLiteral("2 of 3 files ticked: 1.5 kB of 1.5 kB"));
    click(dialog, "buttonDeselectAll");
    // Nothing ticked gives 0 bytes of the same total.
    QCOMPARE(total->text(), QStringLiteral("0 of 3 files ticked: 0 bytes of 1.5 kB"));
    rows->item(0)->setCheckState(Qt::Checked);
    // The track alone gives its 5 bytes.
    QCOMPARE(total->text(), QStringLiteral("1 of 3 files ticked: 5 bytes of 1.5 kB"));
    for (const QGraphicsView *sign : dialog->findChildren<QGraphicsView *>())
        QVERIFY(sign->maximumHeight() <= 3 * dialog->fontMetrics().height());
}

// The install's progress window is otherwise as narrow as its bar, and its
// title bar cuts "Package Installation" short.
void TestLoadPackage::progressWindowFitsItsTitle()
{
    QProgressDialog progress;
    progress.setWindowTitle(QStringLiteral("Package Installation"));
    progress.setLabelText(QStringLiteral("Installing Loop"));
    // The width the bar alone asks for.
    const int narrow = progress.sizeHint().width();
    makeTitleFit(&progress);
    const int title = QFontMetrics(progress.font()).horizontalAdvance(progress.windowTitle());
    // The minimum width must exceed the title's text width by more than 100 pixels and never fall
    // below the bar's own width.
    QVERIFY(progress.minimumWidth() > title + 100);
    QVERIFY(progress.minimumWidth() >= narrow);
    progress.show();
    // Once shown, the window keeps at least that width.
    QVERIFY(progress.width() >= progress.minimumWidth());
}

void TestLoadPackage::alreadyInstalledQuestion_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("shown");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
}

void TestLoadPackage::alreadyInstalledQuestion()
{
    QFETCH(int, answer);
    QFETCH(bool, shown);
    {
        // Installed directly with the default ticks, inside its own scope, so the installer is
        // destroyed before the dialog opens the same package.
        QvPack::PackageInstaller installed(package(QStringLiteral("Loop.qvpack"), threeFiles()), env->root());
        QVERIFY(installWith(installed, installed.defaultTicks(), settings).ok);
    }
    prompts.answers = {answer};

    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), threeFiles()));
    QCOMPARE(prompts.shown.size(), 1);
    // Neither button is the default, so Enter cannot answer the question.
    QCOMPARE(prompts.shown.at(0),
             question(QStringLiteral("This package is already installed.\nDo you want to continue?"),
                      QMessageBox::NoButton));
    QCOMPARE(dialog->isVisible(), shown);
    // Declining leaves the list unfilled and the dialog hidden.
    QCOMPARE(list(dialog)->count(), shown ? 3 : 0);

    // Another case of the same name is another package.
    prompts.shown.clear();
    // A name differing only in case counts as another package, so no question is asked.
    LoadPackage *other = open(package(QStringLiteral("loop.qvpack"), threeFiles()));
    QVERIFY(prompts.shown.isEmpty());
    QVERIFY(other->isVisible());
}

void TestLoadPackage::installWritesTickedFilesCopyAndRecord()
{
    const QString path = package(QStringLiteral("Loop.qvpack"), threeFiles());
    // The existing oak starts unticked, so it is kept.
    env->writeFile(QStringLiteral("objects/trees/oak.3ds"), "my oak");
    LoadPackage *dialog = open(path);
    QSignalSpy closed(dialog, &LoadPackage::closed);
    // Unticking row 2 leaves the texture out.
    list(dialog)->item(2)->setCheckState(Qt::Unchecked);
    prompts.answers = {QMessageBox::No};

    click(dialog, "buttonLoad");
    waitForLongWork();

    QCOMPARE(closed.count(), 1);
    QVERIFY(!dialog->isVisible());
    // Folders appear as "dir"; the texture is never written and the oak keeps its old content.
    QCOMPARE(snapshot(env->root()),
             (QMap<QString, QByteArray>{{QStringLiteral("tracks"), "dir"},
                                        {QStringLiteral("tracks/Loop.qvtrack"), "track"},
                                        {QStringLiteral("objects"), "dir"},
                                        {QStringLiteral("objects/trees"), "dir"},
                                        {QStringLiteral("objects/trees/oak.3ds"), "my oak"}}));
    // The store keeps a byte-for-byte copy of the package file.
    QCOMPARE(readAll(PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false)), readAll(path));
    QCOMPARE(recordedPackages(), QStringList({QStringLiteral("Loop.qvpack: Loop Ride")}));

    QCOMPARE(prompts.shown.size(), 1);
    // One written (the track), one kept (the oak), one left out (the texture); Yes is the default
    // here and the icon is Question, unlike the installer's Warning questions.
    ScriptedPrompts::Shown ride = question(QStringLiteral("\"Loop Ride\" is installed: 1 file written.\n"
                                                          "1 file that was already there is kept as it was.\n"
                                                          "1 file was left out, as you chose.\n\n"
                                                          "Do you want to ride the track?"),
                                           QMessageBox::Yes);
    ride.icon = QMessageBox::Question;
    QCOMPARE(prompts.shown.at(0), ride);
}

// The message after an install says what was written, kept and left out,
// names every entry the package could not give, and offers a ride only when
// the track is in the simulator folder.
void TestLoadPackage::installedMessageTellsTheTruth_data()
{
    QTest::addColumn<TestPackage>("recipe");
    QTest::addColumn<bool>("trackThere");    // the simulator folder holds the track already
    QTest::addColumn<bool>("untickTrack");
    QTest::addColumn<QStringList>("told");   // parts of the message
    QTest::addColumn<bool>("rideOffered");
    QTest::addColumn<int>("icon");

    const QByteArray big = QByteArray(3000, 'b') + "end";
    TestPackage damagedObject = threeFiles();
    // Adds a damaged entry and one listed but not carried to the three good ones: three are
    // written, both bad ones are named, and the icon turns to Warning.
    damagedObject.files.append({QStringLiteral("objects/broken.3ds"), big, true, true});
    damagedObject.files.append({QStringLiteral("objects/gone.3ds"), "gone", false});
    TestPackage damagedTrack = threeFiles();
    // The track itself is damaged: two files are written and no ride is offered.
    damagedTrack.files[0] = {QStringLiteral("tracks/Loop.qvtrack"), big, true, true};

    QTest::newRow("all written") << threeFiles() << false << false
                                 << QStringList{QStringLiteral("\"Loop Ride\" is installed: 3 files written.")} << true
                                 << int(QMessageBox::Question);
    QTest::newRow("damaged and missing entries")
        << damagedObject << false << false
        << QStringList{QStringLiteral("is installed: 3 files written."),
                       QStringLiteral("2 files of the package could not be installed:\nobjects\\broken.3ds: "),
                       QStringLiteral("\nobjects\\gone.3ds: The package lists this file without carrying it.")}
        << true << int(QMessageBox::Warning);
    QTest::newRow("damaged track") << damagedTrack << false << false
                                   << QStringList{QStringLiteral("is installed: 2 files written."),
                                                  QStringLiteral("The track tracks\\Loop.qvtrack cannot be installed: "),
                                                  QStringLiteral("There is no track to ride.")}
                                   << false << int(QMessageBox::Warning);
    // Unticking the track writes two files and offers no ride; nothing went wrong, so the icon is
    // Information.
    QTest::newRow("track left out") << threeFiles() << false << true
                                    << QStringList{QStringLiteral("2 files written."),
                                                   QStringLiteral("1 file was left out, as you chose."),
                                                   QStringLiteral("The track tracks\\Loop.qvtrack is not ticked."),
                                                   QStringLiteral("There is no track to ride.")}
                                    << false << int(QMessageBox::Information);
    // The track already in the folder is kept, not written, yet a ride is still offered because a
    // track is there to ride.
    QTest::newRow("track kept as it was") << threeFiles() << true << true
                                          << QStringList{QStringLiteral("2 files written."),
                                                         QStringLiteral("1 file that was already there is kept")}
                                          << true << int(QMessageBox::Question);
}

void TestLoadPackage::installedMessageTellsTheTruth()
{
    QFETCH(TestPackage, recipe);
    QFETCH(bool, trackThere);
    QFETCH(bool, untickTrack);
    QFETCH(QStringList, told);
    QFETCH(bool, rideOffered);
    QFETCH(int, icon);
    QTemporaryDir records;
    // Puts into the root a simulator whose starts are recorded in the records folder, for
    // recordedRides to read back.
    writeStandInSimulator(env->root(), records.path());
    if (trackThere)
        env->writeFile(QStringLiteral("tracks/Loop.qvtrack"), "my track");
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), recipe));
    QVERIFY(dialog->isVisible());
    if (untickTrack)
        list(dialog)->item(0)->setCheckState(Qt::Unchecked);
    // Yes answers the ride question where one is asked; where only Ok is shown, nothing is
    // started.
    prompts.answers = {QMessageBox::Yes};
    click(dialog, "buttonLoad");
    waitForLongWork();

    QVERIFY(!dialog->isVisible());
    QCOMPARE(prompts.shown.size(), 1);
    const ScriptedPrompts::Shown &shown = prompts.shown.at(0);
    for (const QString &part : told)
        QVERIFY2(shown.text.contains(part), qPrintable(shown.text));
    QCOMPARE(int(shown.icon), icon);
    // Yes and No only when a ride is offered, otherwise Ok alone.
    QCOMPARE(shown.buttons, rideOffered ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    QCOMPARE(shown.text.contains(QStringLiteral("ride the track?")), rideOffered);
    QCOMPARE(shown.parent, mainWindow.get());
    // Yes was the answer wherever a ride was offered.
    QTRY_COMPARE(recordedRides(records.path()).size(), rideOffered ? 1 : 0);
    // The package is recorded in every case, even with entries it could not give.
    QCOMPARE(RegistryView().packages.size(), 1);
}

// With no file ticked, Install says that nothing would be installed and
// changes nothing; the installer stays open for the user to tick files.
void TestLoadPackage::nothingTickedInstallsNothing()
{
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), threeFiles()));
    QSignalSpy closed(dialog, &LoadPackage::closed);
    click(dialog, "buttonDeselectAll");
    click(dialog, "buttonLoad");
    waitForLongWork();

    QCOMPARE(prompts.shown.size(), 1);
    QVERIFY2(prompts.shown.at(0).text.startsWith(QStringLiteral("Nothing was installed: no file is ticked.")),
             qPrintable(prompts.shown.at(0).text));
    QCOMPARE(prompts.shown.at(0).buttons, QMessageBox::Ok);
    // The installer is still showing, so this notice sits over it rather than over the main
    // window.
    QCOMPARE(prompts.shown.at(0).parent, dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(closed.count(), 0);
    // The root stays empty and nothing is recorded.
    QVERIFY(snapshot(env->root()).isEmpty());
    QCOMPARE(RegistryView().packages.size(), 0);
}

// A package cut short says so and what is missing: in the installer's strip
// when every entry was found, in a message (and nothing installed) when the
// entry table itself is cut or gone.
void TestLoadPackage::cutShortPackageSaysWhatIsMissing_data()
{
    QTest::addColumn<int>("cut");          // bytes taken off the end; -1: cut just before the entry table
    QTest::addColumn<bool>("installable");
    QTest::addColumn<QString>("told");
    // One to five bytes off the end leave part of the trailer, so the package still opens with the
    // damage named in its strip.
    QTest::newRow("1 byte") << 1 << true << "it is cut short, the last byte is missing.";
    QTest::newRow("5 bytes") << 5 << true << "it is cut short, the last 5 bytes are missing.";
    // Eight bytes take the whole trailer, so the entry table ends just before the last eight
    // bytes.
    QTest::newRow("8 bytes") << 8 << true << "The file ends without its trailer: it is cut short.";
    // Nine bytes reach into the entry table: only two of three entries can be read and nothing is
    // installed.
    QTest::newRow("9 bytes") << 9 << false
                             << "The entry table is cut short: 2 of 3 entries could be read. Nothing is installed";
    QTest::newRow("entry table gone") << -1 << false
                                      << "cannot be read as a Quarvelo package: no entry table: it is cut short";
}

void TestLoadPackage::cutShortPackageSaysWhatIsMissing()
{
    QFETCH(int, cut);
    QFETCH(bool, installable);
    QFETCH(QString, told);
    const QString path = package(QStringLiteral("Loop.qvpack"), threeFiles());
    QByteArray bytes = readAll(path);
    // For -1 the file ends just before the last occurrence of the bytes searched for, leaving no
    // entry table; otherwise `cut` bytes go off the end.
    QVERIFY(writeAll(path, bytes.left(cut < 0 ? bytes.lastIndexOf("QVSE") : bytes.size() - cut)));

    LoadPackage *dialog = open(path);
    QCOMPARE(dialog->isVisible(), installable);
    if (!installable) {
        QCOMPARE(prompts.shown.size(), 1);
        QVERIFY2(prompts.shown.at(0).text.contains(told), qPrintable(prompts.shown.at(0).text));
        // A cut-short file is reported as damaged, not as something that is no package at all.
        QVERIFY(!prompts.shown.at(0).text.contains(QStringLiteral("not a Quarvelo package")));
        return;
    }
    QVERIFY(prompts.shown.isEmpty());
    QVERIFY(child(dialog, "widgetProblems")->isVisible());
    const QString strip = dialog->findChild<QLabel *>("labelProblems")->text();
    QVERIFY2(strip.contains(QStringLiteral("The package file is damaged: ")) && strip.contains(told), qPrintable(strip));
    // All three entries are still listed.
    QCOMPARE(list(dialog)->count(), 3);
}

void TestLoadPackage::rideStartsTheSimulator()
{
    QTemporaryDir records;
    writeStandInSimulator(env->root(), records.path());
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), threeFiles()));
    prompts.answers = {QMessageBox::Yes};
    click(dialog, "buttonLoad");
    waitForLongWork();

    QTRY_COMPARE(recordedRides(records.path()).size(), 1);
    // The simulator is started with "-s" and the absolute path of the track below the root.
    QCOMPARE(recordedRides(records.path()).at(0),
             (QStringList{QStringLiteral("-s"), env->root() + QStringLiteral("tracks/Loop.qvtrack")}));
    QCOMPARE(prompts.shown.size(), 1);
}

void TestLoadPackage::rideWithoutTrackStartsNothing()
{
    QTemporaryDir records;
    writeStandInSimulator(env->root(), records.path());
    TestPackage recipe = threeFiles();
    // The package names a track that is not among its entries.
    recipe.trackFile = QStringLiteral("Elsewhere.qvtrack");
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), recipe));
    prompts.answers = {QMessageBox::Yes};
    click(dialog, "buttonLoad");
    waitForLongWork();

    // No ride is offered for a track the package does not hold.
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown.at(0).buttons, QMessageBox::Ok);
    QVERIFY2(prompts.shown.at(0).text.contains(
                 QStringLiteral("The package holds no track named \"Elsewhere.qvtrack\".\nThere is no track to ride.")),
             qPrintable(prompts.shown.at(0).text));
    QVERIFY(recordedRides(records.path()).isEmpty());
}

void TestLoadPackage::failedInstallKeepsTheFolderAsItWas_data()
{
    QTest::addColumn<bool>("failRecord");
    QTest::addColumn<QString>("told");
    // Named where it is: a folder stands where it goes, so it cannot even be kept aside.
    QTest::newRow("a file cannot be written") << false << QStringLiteral("<root>objects/trees/oak.3ds");
    QTest::newRow("the registry cannot be written") << true
                                                    << QStringLiteral("The registry could not be changed");
}

// Whether a file fails or, once all are written, the record: the folder,
// the store and the registry are as before, and the installer stays open.
void TestLoadPackage::failedInstallKeepsTheFolderAsItWas()
{
    QFETCH(bool, failRecord);
    QFETCH(QString, told);
    // "<root>" becomes the real root, then everything is given in the platform's separators, as
    // the message shows it.
    told = QDir::toNativeSeparators(told.replace(QStringLiteral("<root>"), env->root()));
    if (failRecord) {
        // Writes to the registry's database are made to fail, so the files get written and the
        // record then fails.
        QVERIFY(refuseRegistryWrites(RegistryView::databasePath(), "package"));
    } else {
        // The second file's target is a folder, so it cannot be written.
        QVERIFY(QDir().mkpath(env->root() + QStringLiteral("objects/trees/oak.3ds")));
    }
    // The first file would replace an existing one.
    env->writeFile(QStringLiteral("tracks/Loop.qvtrack"), "old track");
    // Taken after the setup, so it holds the old track and, in the file case, the folder in the
    // oak's place.
    const auto before = snapshot(env->root());
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), threeFiles()));
    QSignalSpy closed(dialog, &LoadPackage::closed);
    // Select all ticks the existing track, so the install would replace it; after the failure its
    // old content must be back.
    click(dialog, "buttonSelectAll");
    click(dialog, "buttonLoad");
    waitForLongWork();

    // The whole folder must match byte for byte, the old track included.
    QCOMPARE(snapshot(env->root()), before);
    QCOMPARE(closed.count(), 0);
    QVERIFY(dialog->isVisible());
    QCOMPARE(prompts.shown.size(), 1);
    QVERIFY2(prompts.shown.at(0).text.contains(told), qPrintable(prompts.shown.at(0).text));
    // No copy is left in the store.
    QVERIFY(!QFileInfo(PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false)).isFile());
    // The settings in memory hold no record either.
    QVERIFY(settings->packages.isEmpty());
    const RegistryView reread;
    QCOMPARE(reread.packages.size(), 0);
    // The track that was there stays the folder's own.
    QCOMPARE(reread.ownersOf(QStringLiteral("tracks/Loop.qvtrack")), QStringList{initialOwner()});
    // No copy of the replaced track is left among the backups.
    QVERIFY(QDir(RegistryView::backupDirectory()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

void TestLoadPackage::hostilePackageWritesNothingOutsideRoot()
{
    QTemporaryDir top;
    // The root is a subfolder of a temporary folder, so anything written above the root still
    // lands inside `top` and shows in its snapshot.
    const QString root = top.path() + QStringLiteral("/sim/");
    QVERIFY(QDir().mkpath(root));
    settings->simulatorFolder = root;
    TestPackage recipe;
    recipe.trackFile = QStringLiteral("Loop.qvtrack");
    // Two entries climb out of the root: one directly, one after first going down into tracks.
    recipe.files = {{QStringLiteral("tracks/Loop.qvtrack"), "track"},
                  {QStringLiteral("x/evil.txt"), "evil", true, false, "..\\"},
                  {QStringLiteral("x/evil2.txt"), "evil", true, false, "tracks\\..\\..\\"}};
    LoadPackage *dialog = open(package(QStringLiteral("Evil.qvpack"), recipe));
    // Taken after opening and before installing, so only the install's writes differ.
    const auto before = snapshot(top.path());
    click(dialog, "buttonSelectAll");
    click(dialog, "buttonLoad");
    waitForLongWork();

    // Only the track and its folder are added; neither climbing file appears anywhere below `top`.
    auto expected = before;
    expected.insert(QStringLiteral("sim/tracks"), "dir");
    expected.insert(QStringLiteral("sim/tracks/Loop.qvtrack"), "track");
    QCOMPARE(snapshot(top.path()), expected);
}

void TestLoadPackage::openCommandInstallsIntoTheMainWindowsLists_data()
{
    QTest::addColumn<bool>("fromToolBar");
    QTest::newRow("menu") << false;
    QTest::newRow("tool bar") << true;
}

void TestLoadPackage::openCommandInstallsIntoTheMainWindowsLists()
{
    QFETCH(bool, fromToolBar);
    MainWindow window(*settings, nullptr);
    QAction *menuOpen = window.findChild<QAction *>("actionOpen");
    // The menu's Open carries Ctrl+O; the tool bar holds exactly New Package and Open Package.
    QCOMPARE(menuOpen->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    const QList<QAction *> buttons = window.findChild<QToolBar *>("toolBar")->actions();
    QStringList texts;
    for (const QAction *action : buttons)
        texts << action->text();
    QCOMPARE(texts, (QStringList{QStringLiteral("New Package"), QStringLiteral("Open Package")}));
    // The tool bar's Open is a separate action with an icon and no shortcut, so Ctrl+O stays with
    // the menu's action alone.
    QAction *button = buttons.at(1);
    QVERIFY(button != menuOpen);
    QVERIFY(!button->icon().isNull());
    QVERIFY(button->shortcut().isEmpty());

    prompts.openAnswer = package(QStringLiteral("Loop.qvpack"), threeFiles());
    prompts.answers = {QMessageBox::No};
    (fromToolBar ? button : menuOpen)->trigger();
    // Either action must lead to the chooser and then to an installer parented to the window.
    waitForLongWork();
    QCOMPARE(prompts.openAsked.value(0), QStringLiteral("Open Quarvelo Package"));
    LoadPackage *dialog = window.findChild<LoadPackage *>();
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->parentWidget(), &window);

    QAbstractItemView *installed = window.findChild<QAbstractItemView *>("tableInstalled");
    int listedAtRideQuestion = -1;
    // Counts the installed list's rows while the ride question is open, so the list must be
    // updated before the question, not after it.
    prompts.whileAsking = [&] { listedAtRideQuestion = installed->model()->rowCount(); };
    click(dialog, "buttonLoad");
    waitForLongWork();
    QCOMPARE(listedAtRideQuestion, 1);
    QCOMPARE(installed->model()->rowCount(), 1);
    QCOMPARE(installed->model()->index(0, 0).data().toString(), QStringLiteral("Loop Ride"));
    // The status bar repeats the outcome.
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Installed \"Loop Ride\": 3 files written."));
}

// The files are written on a worker: a timer on the window's thread keeps
// firing meanwhile, and Cancel in the progress window leaves the folder and
// the registry as they were.
void TestLoadPackage::cancelledInstallWhileTheWindowAnswers()
{
    TestPackage recipe = threeFiles();
    // 16 << 20 bytes, filled from a fixed seed so every run gets the same data; fillRange fills
    // size / 4 words of 32 bits, which covers every byte.
    QByteArray noise(16 << 20, '\0');
    QRandomGenerator(17).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    recipe.files.append({QStringLiteral("objects/noise.3ds"), noise});
    noise.clear();
    LoadPackage *dialog = open(package(QStringLiteral("Noise.qvpack"), recipe));
    QVERIFY(dialog->isVisible());

    QString progressTitle;
    bool titleFits = false;
    // The lambda runs on the window's thread while the install works; count() tells how many times
    // it ran.
    TurnsDuringLongWork turns([&] {
        // Once the progress window exists, its title and width are noted and its Cancel is
        // pressed.
        if (auto *progress = dialog->findChild<QProgressDialog *>()) {
            progressTitle = progress->windowTitle();
            titleFits = progress->minimumWidth()
                > QFontMetrics(progress->font()).horizontalAdvance(progressTitle);
            if (auto *cancel = progress->findChild<QPushButton *>())
                cancel->click();
        }
    });
    click(dialog, "buttonLoad");
    waitForLongWork();
    turns.stop();

    // At least one turn shows the window's event loop kept running during the install.
    QVERIFY(turns.count() >= 1);
    QCOMPARE(progressTitle, QStringLiteral("Installing Package"));
    QVERIFY(titleFits);
    QVERIFY(dialog->isVisible());
    // After a cancel, Install can be pressed again.
    QVERIFY(child(dialog, "buttonLoad")->isEnabled());
    QVERIFY(prompts.shown.isEmpty());
    // None of the package's files reached the root.
    for (const char *file : {"tracks/Loop.qvtrack", "objects/noise.3ds", "objects/trees/oak.3ds"})
        QVERIFY2(!QFileInfo::exists(env->root() + QLatin1String(file)), file);
    QCOMPARE(RegistryView().packages.size(), 0);
}

// A package handed over by the desktop while long work runs opens its
// installer only once that work has ended, never in the middle of it.
void TestLoadPackage::handedOverPackageWaitsForLongWork()
{
    // firstRun is cleared so the window opens the package, not the preferences.
    settings->firstRun = false;
    MainWindow window(*settings, nullptr);
    window.show();
    const QString path = package(QStringLiteral("Loop.qvpack"), threeFiles());
    auto visibleInstallers = [&window] {
        int shown = 0;
        for (const LoadPackage *dialog : window.findChildren<LoadPackage *>())
            shown += dialog->isVisible() ? 1 : 0;
        return shown;
    };

    std::atomic<bool> release { false };
    int installersDuringWork = -1;
    // Long work runs until `release` is set; the lambda samples the visible installers while it
    // runs.
    startLongWorkUntil(&window, release, [&] { installersDuringWork = visibleInstallers(); });
    QVERIFY(LongWork::anyRunning());
    // While long work runs, openPackage gives no installer and keeps the path for later.
    QCOMPARE(window.openPackage(path), nullptr);
    // A short wait gives an installer that opened too early a chance to show.
    QTest::qWait(20);
    QCOMPARE(visibleInstallers(), 0);
    release = true;
    waitForLongWork();
    QCOMPARE(installersDuringWork, 0);
    // After the work ends, exactly one installer appears, and the later wait shows no second.
    QTRY_COMPARE(visibleInstallers(), 1);
    waitForLongWork();
    QCOMPARE(visibleInstallers(), 1);
}

// Cancel pressed while the package is opened and checked: no installer is
// shown, nothing is asked or written, and the opening still ends.
void TestLoadPackage::cancelledOpeningShowsNothing()
{
    const QString path = package(QStringLiteral("Loop.qvpack"), threeFiles());
    auto *dialog = new LoadPackage(*settings, mainWindow.get());
    QSignalSpy opened(dialog, &LoadPackage::opened);
    bool cancelled = false;
    // Fires on the first event-loop turn during init's opening, finds the progress window over the
    // main window and presses its Cancel.
    QTimer::singleShot(0, mainWindow.get(), [&] {
        if (auto *progress = mainWindow->findChild<QProgressDialog *>()) {
            if (auto *cancel = progress->findChild<QPushButton *>()) {
                cancel->click();
                cancelled = true;
            }
        }
    });
    dialog->init(path);
    // Right after init the opening is still under way as long work.
    QVERIFY(dialog->isOpening());
    waitForLongWork();

    QVERIFY(cancelled);
    // opened is still emitted once, even when cancelled.
    QCOMPARE(opened.count(), 1);
    QVERIFY(!dialog->isOpening());
    QVERIFY(!dialog->isVisible());
    QVERIFY(prompts.shown.isEmpty());
    QVERIFY(snapshot(env->root()).isEmpty());
}

void TestLoadPackage::firstInstallReadsTheFolderBesideTheWindow_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("read") << false;
    QTest::newRow("cancelled") << true;
}

// The first install into a simulator folder (choosing it in the preferences
// recorded nothing) reads the simulator's own files as part of the install
// job, on a worker: Install returns to the event loop with the job under way,
// and a Cancel installs nothing, the simulator's own files not recorded either.
void TestLoadPackage::firstInstallReadsTheFolderBesideTheWindow()
{
    QFETCH(bool, cancel);
    const QString root = env->root();
    env->writeFile("tracks/Own.qvtrack", "own");
    // The root holds a file that no owner claims yet: the simulator's own files were never
    // recorded.
    QCOMPARE(settings->ownersOf(QStringLiteral("tracks/Own.qvtrack")), QStringList());
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), threeFiles()));
    QVERIFY(dialog->isVisible());

    // Right after the click the progress window exists and work is running, so the click returned
    // while the folder was still being read.
    click(dialog, "buttonLoad");
    auto *progress = dialog->findChild<QProgressDialog *>();
    QVERIFY(progress);
    QVERIFY(LongWork::anyRunning());
    if (cancel)
        progress->findChild<QPushButton *>()->click();
    waitForLongWork();
    QTRY_VERIFY(!LongWork::anyRunning());

    // A cancel leaves the installer open; success closes it.
    QCOMPARE(dialog->isVisible(), cancel);
    QCOMPARE(QFileInfo::exists(root + QStringLiteral("tracks/Loop.qvtrack")), !cancel);
    RegistryView reread;
    QCOMPARE(reread.packages.size(), cancel ? 0 : 1);
    // After the install the earlier file belongs to the simulator's own files and the track to
    // Loop.qvpack; after a cancel neither is recorded.
    QCOMPARE(reread.ownersOf(QStringLiteral("tracks/Own.qvtrack")),
             cancel ? QStringList() : QStringList { initialOwner() });
    QCOMPARE(reread.ownersOf(QStringLiteral("tracks/Loop.qvtrack")),
             cancel ? QStringList() : QStringList { QStringLiteral("Loop.qvpack") });
}

// One change at a time: Install pressed while another dialog's long work runs
// (an uninstall, say) starts once that has ended.
void TestLoadPackage::installWaitsForLongWorkElsewhere()
{
    LoadPackage *dialog = open(package(QStringLiteral("Loop.qvpack"), threeFiles()));
    QWidget elsewhere;
    std::atomic<bool> release { false };
    // Long work held open by another widget until `release` is set.
    startLongWorkUntil(&elsewhere, release);

    QSignalSpy closed(dialog, &LoadPackage::closed);
    click(dialog, "buttonLoad");
    QTest::qWait(20);
    // The registry is not locked: the install has not begun.
    QVERIFY(!settings->isChanging());
    // Install stays disabled while it waits.
    QVERIFY(!child(dialog, "buttonLoad")->isEnabled());
    QVERIFY(!QFileInfo::exists(env->root() + QStringLiteral("tracks/Loop.qvtrack")));
    // Neither close() nor Escape closes the dialog while its install waits.
    dialog->close();
    QVERIFY(dialog->isVisible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(dialog->isVisible());

    release = true;
    // Once the other work ends, the waiting install runs and closes the dialog.
    QTRY_COMPARE(closed.count(), 1);
    waitForLongWork();
    QVERIFY(QFileInfo::exists(env->root() + QStringLiteral("tracks/Loop.qvtrack")));
    QCOMPARE(RegistryView().packages.size(), 1);
}

QTEST_MAIN(TestLoadPackage)
#include "tst_loadpackage.moc"
