/*
 * Drives the package assistant end to end under QtTest: choosing a track, scanning the files it
 * names, editing title, author, comment and the file list, then saving the package and recording
 * it in the package store. FakePrompts is installed through Prompts::setInstance in place of every
 * file dialog and message box, so each test queues its answers (openAnswers, saveAnswers, answers)
 * before the action that asks and reads back what was asked or told. init builds a fresh
 * CreatorFixture and resets the prompts before every test, and cleanup detaches the prompts before
 * the fixture goes. Scanning and writing run as long work after the click returns, so tests call
 * waitForLongWork before checking any result.
 */
#include "longwork.h"
#include "longworkwait.h"
#include "mainwindow.h"
#include "packageassistant.h"
#include "packagecreatorfixture.h"
#include "packagestore.h"
#include "prompts.h"
#include "recordingprompts.h"
#include "registryview.h"
#include "windowgrowth.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolBar>
#include <QListWidget>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>
#include <QStatusBar>
#include <QDir>
#include <QtTest>
#include <functional>

namespace {

// Answers the file dialogs from queues and records every question and message.
class FakePrompts : public RecordingPrompts
{
public:
    // One recorded call to a file dialog, kept exactly as passed so tests can compare the caption,
    // the starting folder and the filter.
    struct Question
    {
        QString caption, dir, filter;
    };

    // Consumed front first, one answer per call; an empty queue answers an empty string, which the
    // assistant treats as a cancelled chooser.
    QStringList openAnswers;
    QStringList saveAnswers;
    QList<Question> openQuestions;
    QList<Question> saveQuestions;
    // A one-shot hook: it lets a test act at the moment a dialog is answered, such as posting a
    // Cancel to the progress window that the answer is about to start.
    std::function<void()> whileAnswering; // runs just before an answer is returned

    QString getOpenFileName(QWidget *, const QString &caption, const QString &dir,
                            const QString &filter) override
    {
        // The question is recorded before answering, so it is seen even when no answer was queued.
        openQuestions.append({caption, dir, filter});
        return answer(openAnswers);
    }
    QString getSaveFileName(QWidget *, const QString &caption, const QString &dir,
                            const QString &filter) override
    {
        // Save questions are kept apart from open questions, so a test can assert that no save
        // dialog was shown at all.
        saveQuestions.append({caption, dir, filter});
        return answer(saveAnswers);
    }
private:
    QString answer(QStringList &answers)
    {
        // std::exchange clears the hook before calling it, so it fires only at the first dialog
        // after it is set; a later open or save dialog in the same test answers without it.
        if (whileAnswering)
            std::exchange(whileAnswering, nullptr)();
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

// Presses Cancel in the progress window as soon as it is running.
void cancelProgressOf(QWidget *owner)
{
    // The zero-delay timer runs only once control is back in the event loop, after the answer has
    // started the long work and its progress window exists; with owner as context the call is
    // dropped if owner is gone, and it does nothing if no progress window is found by then.
    QTimer::singleShot(0, owner, [owner] {
        if (auto *progress = owner->findChild<QProgressDialog *>())
            progress->cancel();
    });
}


// Looks a widget up by object name; qFatal stops the whole run with that name instead of letting a
// test dereference null after a widget has been renamed.
template <typename T>
T *part(QWidget *assistant, const char *name)
{
    auto *widget = assistant->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no %s in the assistant", name);
    return widget;
}

} // namespace

class TestPackageAssistant : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void opensAsSheetOverTheMainWindow();
    void noTrackChosenCloses();
    void cancelledScanCloses();
    void unreadableTrackIsReported();
    void allDependenciesExist();
    void missingDependencyIsLockedOut();
    void referenceOutsideRootIsMarked();
    void uncheckedFileLeftOut();
    void proposedSaveName_data();
    void proposedSaveName();
    void textOutsideLatin1IsNamedAndSpelt();
    void proposedSpellingFromTheLink();
    void aTitleInAnotherScriptGetsACleanProposal();
    void cancelledSaveKeepsEdits();
    void savingOverExistingPackageReplacesIt();
    void failureKeepsAssistantAndOldFile_data();
    void failureKeepsAssistantAndOldFile();
    void cancelledCompressingLeavesNoFile();
    void windowRepaintsAndCancelsWhileWriting();
    void createdPackageIsRegistered();
    void cancelButtonClosesQuietly();
    void newPackageButtonComesFirst();
    void createdPackageListedInMainWindow_data();
    void createdPackageListedInMainWindow();
    void noTrackLeavesMainWindowAsItWas();

    void trackOutsideTheFolderIsRefused_data();
    void trackOutsideTheFolderIsRefused();
    void createAddsTheExtension();
    void listTakesTheExtraSpace();
    void fieldsAreWideEnoughToRead();

private:
    // A track naming red.bmp and blue.bmp (both present) plus the given extras.
    QString writeLoop(const QStringList &extraTextures = {}, const QStringList &terrain = {});
    // Shows a parentless assistant, queues the track as the open answer and waits until the scan
    // has ended, so the list and fields are filled when it returns.
    std::unique_ptr<PackageAssistant> openAssistant(const QString &track);

    // Recreated for every test by init, so each test starts from its own folder, settings and
    // package store.
    std::unique_ptr<CreatorFixture> fx;
    // A member rather than a local, so the address handed to Prompts::setInstance stays valid for
    // the whole test.
    FakePrompts prompts;
};

void TestPackageAssistant::init()
{
    fx = std::make_unique<CreatorFixture>();
    // Assigning a default-built FakePrompts empties the queues, records and hook of the previous
    // test while the same object stays registered.
    prompts = FakePrompts();
    Prompts::setInstance(&prompts);
}

void TestPackageAssistant::cleanup()
{
    // The prompts are detached before the fixture is destroyed.
    Prompts::setInstance(nullptr);
    fx.reset();
}

QString TestPackageAssistant::writeLoop(const QStringList &extraTextures, const QStringList &terrain)
{
    // Both textures the track names are written first, so in the default loop every dependency
    // exists.
    fx->env.writeFile("cartextures/red.bmp", "red");
    fx->env.writeFile("cartextures/blue.bmp", "blue");
    // Textures are named red, blue, then the extras in the order given; the file list shows them
    // in that order after the track itself, and tests index items by that position.
    return fx->writeTrack("loop.qvtrack", QStringList{"red.bmp", "blue.bmp"} + extraTextures, terrain,
                          "A loop");
}

std::unique_ptr<PackageAssistant> TestPackageAssistant::openAssistant(const QString &track)
{
    // Shown before init, since several tests judge init's outcome by whether the assistant is
    // still visible.
    auto assistant = std::make_unique<PackageAssistant>(*fx->settings, nullptr);
    assistant->show();
    // Queued before init because init opens the chooser to ask for the track.
    prompts.openAnswers = {track};
    assistant->init();
    waitForLongWork();
    return assistant;
}

// Opened from the main window, the assistant is titled and holds the window
// until it is done: the user answers it before anything else.
void TestPackageAssistant::opensAsSheetOverTheMainWindow()
{
    MainWindow window(*fx->settings);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The answer is queued before newPackage, which opens the chooser right away.
    prompts.openAnswers = {writeLoop()};
    window.newPackage();
    waitForLongWork();

    auto *assistant = window.findChild<PackageAssistant *>();
    QVERIFY(assistant && assistant->isVisible());
    QCOMPARE(assistant->windowTitle(), QStringLiteral("New Track Package"));
    // Both checks are needed: the assistant is the active modal widget, and its modality is
    // limited to the main window rather than the whole application.
    QCOMPARE(QApplication::activeModalWidget(), assistant);
    QCOMPARE(assistant->windowModality(), Qt::WindowModal);
    // Its commands are named for what they do.
    QCOMPARE(part<QPushButton>(assistant, "buttonCreate")->text(), QStringLiteral("&Create…"));
    QCOMPARE(part<QPushButton>(assistant, "buttonCancel")->text(), QStringLiteral("Ca&ncel"));

    // Cancel must also release the modality, or the main window would stay blocked.
    part<QPushButton>(assistant, "buttonCancel")->click();
    QVERIFY(!assistant->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
}

void TestPackageAssistant::noTrackChosenCloses()
{
    PackageAssistant assistant(*fx->settings, nullptr);
    // closed is emitted after a package is created (createdPackageIsRegistered counts one); every
    // path that closes without a package must leave the count at zero.
    QSignalSpy closed(&assistant, &PackageAssistant::closed);
    assistant.show();
    assistant.init();
    waitForLongWork();
    // No open answer was queued, so the chooser returned an empty string and the assistant hid
    // itself.
    QVERIFY(!assistant.isVisible());
    QCOMPARE(closed.count(), 0);
    QCOMPARE(prompts.openQuestions.size(), 1);
    QCOMPARE(prompts.openQuestions[0].caption, QStringLiteral("Open Quarvelo Track"));
    // The chooser starts in the tracks folder below the simulator root.
    QCOMPARE(prompts.openQuestions[0].dir, fx->env.root() + "tracks/");
    QCOMPARE(prompts.openQuestions[0].filter, QStringLiteral("Quarvelo Track File (*.qvtrack)"));
}

void TestPackageAssistant::cancelledScanCloses()
{
    const QString track = writeLoop();
    PackageAssistant assistant(*fx->settings, nullptr);
    QSignalSpy closed(&assistant, &PackageAssistant::closed);
    assistant.show();
    prompts.openAnswers = {track};
    // The cancel is posted while the open answer is returned, so it reaches the progress window of
    // the scan that answer starts.
    prompts.whileAnswering = [&] { cancelProgressOf(&assistant); };
    assistant.init();
    waitForLongWork();
    QVERIFY(!assistant.isVisible());
    QCOMPARE(closed.count(), 0);
    // A cancelled scan closes without a message, unlike an unreadable track.
    QVERIFY(prompts.told.isEmpty());
}

void TestPackageAssistant::unreadableTrackIsReported()
{
    // This file is never written, so the scan fails; the single message must name the path that
    // was chosen.
    const QString track = fx->env.root() + "tracks/none.qvtrack";
    auto assistant = openAssistant(track);
    QCOMPARE(prompts.told.size(), 1);
    QVERIFY(prompts.told[0].contains(track));
    QVERIFY(!assistant->isVisible());
}

void TestPackageAssistant::allDependenciesExist()
{
    auto assistant = openAssistant(writeLoop());
    // The title is the track's base name and the comment the text written into the track;
    // writeLoop passes no author, so "Ada" comes from the fixture's settings.
    QCOMPARE(part<QLineEdit>(assistant.get(), "txtTitle")->text(), QStringLiteral("loop"));
    QCOMPARE(part<QTextEdit>(assistant.get(), "txtComment")->toPlainText(), QStringLiteral("A loop"));
    QCOMPARE(part<QLineEdit>(assistant.get(), "txtAuthor")->text(), QStringLiteral("Ada"));

    auto *list = part<QListWidget>(assistant.get(), "listPackageFiles");
    QStringList names;
    for (int i = 0; i < list->count(); ++i) {
        names << list->item(i)->text();
        QCOMPARE(list->item(i)->checkState(), Qt::Checked);
        // Present files are checked and carry exactly these three flags, so the user can toggle
        // and select them.
        QCOMPARE(list->item(i)->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    }
    // Entries use backslash separators relative to the root: the track first, then its textures in
    // the order the track names them.
    QCOMPARE(names, QStringList({"tracks\\loop.qvtrack", "cartextures\\red.bmp", "cartextures\\blue.bmp"}));
    QVERIFY(part<QWidget>(assistant.get(), "widgetWarning")->isHidden());
}

void TestPackageAssistant::missingDependencyIsLockedOut()
{
    auto assistant = openAssistant(writeLoop({"gone.bmp"}));
    auto *list = part<QListWidget>(assistant.get(), "listPackageFiles");
    // Three present files plus gone.bmp, which is listed last.
    QCOMPARE(list->count(), 4);
    QListWidgetItem *missing = list->item(3);
    QCOMPARE(missing->text(), QStringLiteral("cartextures\\gone.bmp"));
    QCOMPARE(missing->checkState(), Qt::Unchecked);
    // The tint compared here is the one every missing file gets; referenceOutsideRootIsMarked
    // checks that a path outside the root is tinted differently.
    QCOMPARE(missing->background().color(), QColor(245, 152, 163, 255));
    // The missing entry stays enabled so it is readable, but it is neither checkable nor
    // selectable, which keeps it out of reach of the keyboard.
    QVERIFY(!(missing->flags() & Qt::ItemIsUserCheckable));
    QVERIFY(!(missing->flags() & Qt::ItemIsSelectable));
    QVERIFY(missing->flags() & Qt::ItemIsEnabled);
    QVERIFY(!part<QWidget>(assistant.get(), "widgetWarning")->isHidden());
    QCOMPARE(part<QLabel>(assistant.get(), "label_4")->text(),
             QStringLiteral("Some files could not be found. Check that they still exist."));

    // Space toggles a present file but not the missing one.
    list->setFocus();
    // Row 1 is red.bmp: two presses of Space must uncheck and then check it again.
    list->setCurrentRow(1);
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(list->item(1)->checkState(), Qt::Checked);
    // Space on the missing entry must not check it.
    list->setCurrentItem(missing);
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(missing->checkState(), Qt::Unchecked);

    const QString destination = fx->env.root() + "tracks/loop.qvpack";
    prompts.saveAnswers = {destination};
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();
    QVERIFY(prompts.told.isEmpty());
    // The missing file still has an entry in the package, four in all, in list order; its data is
    // null because nothing could be read.
    const auto contents = packageContents(destination);
    QCOMPARE(contents.size(), 4);
    QCOMPARE(contents[1].second, QByteArray("red"));
    QCOMPARE(contents[2].second, QByteArray("blue"));
    QVERIFY(contents[3].second.isNull());
}

void TestPackageAssistant::referenceOutsideRootIsMarked()
{
    // The terrain reference climbs two folders above the root, giving a fifth entry after the
    // missing texture.
    auto assistant = openAssistant(writeLoop({"gone.bmp"}, {"../../etc/passwd"}));
    auto *list = part<QListWidget>(assistant.get(), "listPackageFiles");
    QCOMPARE(list->count(), 5);
    QListWidgetItem *outside = list->item(4);
    // Like a missing file it cannot be checked, and its tooltip gives the reason.
    QCOMPARE(outside->checkState(), Qt::Unchecked);
    QVERIFY(!(outside->flags() & Qt::ItemIsUserCheckable));
    QVERIFY(!outside->toolTip().isEmpty());
    // Its own tint, apart from the missing file's.
    QVERIFY(outside->background().style() != Qt::NoBrush);
    QVERIFY(outside->background().color() != QColor(245, 152, 163));
    QCOMPARE(list->item(3)->background().color(), QColor(245, 152, 163));

    // The warning strip holds one line per kind of problem: missing files first, then the
    // reference outside the root.
    const QStringList strip = part<QLabel>(assistant.get(), "label_4")->text().split('\n');
    QCOMPARE(strip.size(), 2);
    QCOMPARE(strip[0], QStringLiteral("Some files could not be found. Check that they still exist."));
    QVERIFY(!part<QWidget>(assistant.get(), "widgetWarning")->isHidden());
}

void TestPackageAssistant::uncheckedFileLeftOut()
{
    auto assistant = openAssistant(writeLoop());
    // Item 1 is red.bmp; unchecked, it keeps its entry in the package but with null data, while
    // blue's bytes are still written.
    part<QListWidget>(assistant.get(), "listPackageFiles")->item(1)->setCheckState(Qt::Unchecked);
    const QString destination = fx->env.root() + "tracks/loop.qvpack";
    prompts.saveAnswers = {destination};
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();

    const auto contents = packageContents(destination);
    QCOMPARE(contents.size(), 3);
    QVERIFY(!contents[0].second.isNull());
    QVERIFY(contents[1].second.isNull());
    QCOMPARE(contents[2].second, QByteArray("blue"));
}

void TestPackageAssistant::proposedSaveName_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("proposed"); // after the root
    // The proposed save path is the tracks folder plus the title and ".qvpack".
    QTest::newRow("edited title") << "Big Loop" << "tracks/Big Loop.qvpack";
    // An empty title is not replaced by any default name, leaving only the extension.
    QTest::newRow("empty title") << "" << "tracks/.qvpack";
    // '/', ':' and '?' each become '_': "A/B: C?" gives "A_B_ C_", with the space kept.
    QTest::newRow("signs a name cannot hold") << "A/B: C?" << "tracks/A_B_ C_.qvpack";
    // The title as the package will store it, once the user said Yes to that spelling.
    QTest::newRow("outside latin-1") << QStringLiteral("Łódź Loop") << QStringLiteral("tracks/Lódz Loop.qvpack");
}

void TestPackageAssistant::proposedSaveName()
{
    QFETCH(QString, title);
    QFETCH(QString, proposed);
    auto assistant = openAssistant(writeLoop());
    part<QLineEdit>(assistant.get(), "txtTitle")->setText(title);
    // Yes answers the spelling question that only the Latin-1 row raises; other rows never ask. No
    // save answer is queued, so the dialog is cancelled and nothing is written.
    prompts.answers = {QMessageBox::Yes};
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();
    QCOMPARE(prompts.saveQuestions.size(), 1);
    QCOMPARE(prompts.saveQuestions[0].caption, QStringLiteral("Save Quarvelo Package"));
    // The starting path carries the whole proposal, folder and file name together.
    QCOMPARE(prompts.saveQuestions[0].dir, fx->env.root() + proposed);
    QCOMPARE(prompts.saveQuestions[0].filter, QStringLiteral("Quarvelo Package (*.qvpack)"));
}

// A package stores 8-bit Latin-1 text: characters outside it are named as
// they are typed, and nothing is stored with "?" in their place. Create asks
// whether to write the spelling proposed; No keeps the user's text and writes
// nothing, Yes writes the package with that spelling.
void TestPackageAssistant::textOutsideLatin1IsNamedAndSpelt()
{
    auto assistant = openAssistant(writeLoop());
    auto *label = part<QLabel>(assistant.get(), "labelUnstorable");
    QVERIFY(label->isHidden());
    part<QLineEdit>(assistant.get(), "txtTitle")->setText(QStringLiteral("Łódź Loop"));
    part<QLineEdit>(assistant.get(), "txtAuthor")->setText(QStringLiteral("Łukasz Żółw"));
    QVERIFY(!label->isHidden());
    // Each character is named once, in the order first met, title before author: "Ł" and "ź" from
    // the title, then "Ż" and "ł" from the author, with "Ł" not repeated.
    QVERIFY2(label->text().contains(QStringLiteral("\"Ł\", \"ź\", \"Ż\", \"ł\"")), qPrintable(label->text()));

    const QString destination = fx->env.root() + "tracks/lodz.qvpack";
    prompts.saveAnswers = {destination};
    // No must stop before the save dialog, keep the typed title and write nothing.
    prompts.answers = {QMessageBox::No};
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();
    QCOMPARE(prompts.told.size(), 1);
    QCOMPARE(prompts.told.at(0),
             QStringLiteral("The title \"Łódź Loop\" holds characters that cannot be stored: \"Ł\", \"ź\"; "
                            "it could be written \"Lódz Loop\".\n"
                            "The author \"Łukasz Żółw\" holds characters that cannot be stored: \"Ł\", \"Ż\", \"ł\"; "
                            "it could be written \"Lukasz Zólw\".\n\n"
                            "Do you want to write them without accents and create the package?"));
    QVERIFY(prompts.saveQuestions.isEmpty());
    QCOMPARE(part<QLineEdit>(assistant.get(), "txtTitle")->text(), QStringLiteral("Łódź Loop"));
    QVERIFY(!QFileInfo::exists(destination));

    // Yes now goes on to the save dialog; the destination queued earlier is still there because No
    // asked for none.
    prompts.answers = {QMessageBox::Yes};
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();
    QCOMPARE(prompts.saveQuestions.size(), 1);
    QString title, author;
    QCOMPARE(packageContents(destination, &title, &author).size(), 3);
    QCOMPARE(title, QStringLiteral("Lódz Loop"));
    QCOMPARE(author, QStringLiteral("Lukasz Zólw"));
    // The store records the file name with the title as written, in its Latin-1 spelling.
    QCOMPARE(fx->ownRecords(), (QList<QPair<QString, QString>>{{QStringLiteral("lodz.qvpack"), QStringLiteral("Lódz Loop")}}));
}

// Characters no spelling can keep (another script) are left out of the
// proposal, and it says so: never "without accents" alone, never a title
// left with a space at its end.
void TestPackageAssistant::aTitleInAnotherScriptGetsACleanProposal()
{
    auto assistant = openAssistant(writeLoop());
    part<QLineEdit>(assistant.get(), "txtTitle")->setText(QStringLiteral("Demo Loop 東京"));
    auto *label = part<QLabel>(assistant.get(), "labelUnstorable");
    // Characters with no Latin-1 spelling are named as left out rather than replaced.
    QVERIFY2(label->text().contains(QStringLiteral("leave out \"東\", \"京\"")), qPrintable(label->text()));
    // Emitting QLabel's linkActivated with "spell" applies the proposal as a click on the link
    // would: "Demo Loop 東京" becomes "Demo Loop", without the space that stood before the dropped
    // characters.
    QVERIFY(QMetaObject::invokeMethod(label, "linkActivated", Q_ARG(QString, QStringLiteral("spell"))));
    QCOMPARE(part<QLineEdit>(assistant.get(), "txtTitle")->text(), QStringLiteral("Demo Loop"));

    part<QLineEdit>(assistant.get(), "txtTitle")->setText(QStringLiteral("東京 Loop"));
    prompts.answers = {QMessageBox::No};
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();
    QCOMPARE(prompts.told.size(), 1);
    // The leading space left by dropping "東京" is removed too, giving "Loop", and the question
    // names the dropped characters.
    QCOMPARE(prompts.told.at(0),
             QStringLiteral("The title \"東京 Loop\" holds characters that cannot be stored: \"東\", \"京\"; "
                            "it could be written \"Loop\".\n\n"
                            "Do you want to write them without accents, leave out \"東\", \"京\", and create the package?"));
}

void TestPackageAssistant::proposedSpellingFromTheLink()
{
    auto assistant = openAssistant(writeLoop());
    // An en dash, a ligature and a letter with a stroke need spellings beyond removing accents.
    part<QLineEdit>(assistant.get(), "txtTitle")->setText(QStringLiteral("Đakovo – Œuvre"));
    part<QTextEdit>(assistant.get(), "txtComment")->setPlainText(QStringLiteral("Fast “and” wide"));
    auto *label = part<QLabel>(assistant.get(), "labelUnstorable");
    QVERIFY(!label->isHidden());
    QVERIFY(QMetaObject::invokeMethod(label, "linkActivated", Q_ARG(QString, QStringLiteral("spell"))));
    // "Đ" becomes "D", "Œ" becomes "OE" and the en dash becomes "-".
    QCOMPARE(part<QLineEdit>(assistant.get(), "txtTitle")->text(), QStringLiteral("Dakovo - OEuvre"));
    // Typographic quotes in the comment become plain double quotes, so the comment is spelt along
    // with the title.
    QCOMPARE(part<QTextEdit>(assistant.get(), "txtComment")->toPlainText(), QStringLiteral("Fast \"and\" wide"));
    // Once everything can be stored, the label hides again.
    QVERIFY(label->isHidden());
}

void TestPackageAssistant::cancelledSaveKeepsEdits()
{
    auto assistant = openAssistant(writeLoop());
    QSignalSpy closed(assistant.get(), &PackageAssistant::closed);
    part<QLineEdit>(assistant.get(), "txtTitle")->setText("Edited");
    part<QLineEdit>(assistant.get(), "txtAuthor")->setText("Grace");
    part<QTextEdit>(assistant.get(), "txtComment")->setPlainText("New words");
    part<QListWidget>(assistant.get(), "listPackageFiles")->item(2)->setCheckState(Qt::Unchecked);
    const QStringList before = filesBelow(fx->env.root());

    // No save answer is queued, so the save dialog is cancelled; the assistant must stay open with
    // every edit intact.
    part<QPushButton>(assistant.get(), "buttonCreate")->click();

    waitForLongWork();
    QVERIFY(assistant->isVisible());
    QCOMPARE(closed.count(), 0);
    QCOMPARE(part<QLineEdit>(assistant.get(), "txtTitle")->text(), QStringLiteral("Edited"));
    QCOMPARE(part<QLineEdit>(assistant.get(), "txtAuthor")->text(), QStringLiteral("Grace"));
    QCOMPARE(part<QTextEdit>(assistant.get(), "txtComment")->toPlainText(), QStringLiteral("New words"));
    QCOMPARE(part<QListWidget>(assistant.get(), "listPackageFiles")->item(2)->checkState(), Qt::Unchecked);
    // The list of files below the root is compared with the one taken before the click, so nothing
    // was written, not even a partial file.
    QCOMPARE(filesBelow(fx->env.root()), before);
    QVERIFY(fx->ownRecords().isEmpty());
}

void TestPackageAssistant::savingOverExistingPackageReplacesIt()
{
    auto assistant = openAssistant(writeLoop());
    // The destination already holds other bytes; the new package replaces it and the message list
    // stays empty.
    const QString destination = fx->env.writeFile("tracks/loop.qvpack", "an older package");
    prompts.saveAnswers = {destination};
    part<QLineEdit>(assistant.get(), "txtTitle")->setText("Fresh");
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();
    QVERIFY(prompts.told.isEmpty());
    QString title;
    QCOMPARE(packageContents(destination, &title).size(), 3);
    QCOMPARE(title, QStringLiteral("Fresh"));
    QVERIFY(!assistant->isVisible());
}

void TestPackageAssistant::failureKeepsAssistantAndOldFile_data()
{
    QTest::addColumn<QString>("destination"); // relative to the root
    QTest::addColumn<int>("fileSizeLimit");   // 0: none
    QTest::addColumn<bool>("blockStore");     // a plain file where "OwnPackages" belongs
    QTest::addColumn<bool>("oldFileKept");
    // "blocker" is a plain file, so no file can be created below it.
    QTest::newRow("folder is a file") << "blocker/loop.qvpack" << 0 << false << true;
    // The destination can be opened, but the size limit stops the write part-way.
    QTest::newRow("disk refuses the write") << "tracks/loop.qvpack" << 64 << false << true;
    // A plain file stands where the store's folder must be; the package is written to the
    // destination first, so the old file there is not expected to survive.
    QTest::newRow("copy into the store fails") << "tracks/loop.qvpack" << 0 << true << false;
}

void TestPackageAssistant::failureKeepsAssistantAndOldFile()
{
    QFETCH(QString, destination);
    QFETCH(int, fileSizeLimit);
    QFETCH(bool, blockStore);
    QFETCH(bool, oldFileKept);

    fx->env.writeFile("blocker", "a plain file");
    const QByteArray old("the old package");
    fx->env.writeFile("tracks/loop.qvpack", old);
    if (blockStore)
        QVERIFY(writeAll(PackageStore::directory(true), QByteArray()));
    auto assistant = openAssistant(writeLoop());
    QSignalSpy closed(assistant.get(), &PackageAssistant::closed);
    part<QLineEdit>(assistant.get(), "txtTitle")->setText("Edited");
    part<QListWidget>(assistant.get(), "listPackageFiles")->item(2)->setCheckState(Qt::Unchecked);
    // The settings file is read before Create so it can be compared byte for byte afterwards.
    const QByteArray settingsBefore = readAll(fx->env.resources() + "/Settings.xml");

    prompts.saveAnswers = {fx->env.root() + destination};
    {
        // The limit is scoped to the click and the wait, so it is lifted before the test reads
        // files back.
        std::unique_ptr<FileSizeLimit> limit;
        if (fileSizeLimit)
            limit = std::make_unique<FileSizeLimit>(fileSizeLimit);
        part<QPushButton>(assistant.get(), "buttonCreate")->click();
        waitForLongWork();
    }

    // Each failure is reported once, naming the destination as chosen.
    QCOMPARE(prompts.told.size(), 1);
    QVERIFY2(prompts.told[0].contains(fx->env.root() + destination), qPrintable(prompts.told[0]));
    QVERIFY(assistant->isVisible());
    QCOMPARE(closed.count(), 0);
    QCOMPARE(part<QLineEdit>(assistant.get(), "txtTitle")->text(), QStringLiteral("Edited"));
    QCOMPARE(part<QListWidget>(assistant.get(), "listPackageFiles")->item(2)->checkState(), Qt::Unchecked);
    QVERIFY(fx->ownRecords().isEmpty());
    QCOMPARE(readAll(fx->env.resources() + "/Settings.xml"), settingsBefore);
    if (oldFileKept)
        QCOMPARE(readAll(fx->env.root() + "tracks/loop.qvpack"), old);
    // A failed write leaves no partial package where the folder could not be made.
    QVERIFY(!QFile::exists(fx->env.root() + "blocker/loop.qvpack"));
}

void TestPackageAssistant::cancelledCompressingLeavesNoFile()
{
    auto assistant = openAssistant(writeLoop());
    QSignalSpy closed(assistant.get(), &PackageAssistant::closed);
    const QStringList before = filesBelow(fx->env.root());
    prompts.saveAnswers = {fx->env.root() + "tracks/loop.qvpack"};
    // The cancel is posted as the save answer starts the compressing, so the progress window is
    // open when it lands.
    prompts.whileAnswering = [&] { cancelProgressOf(assistant.get()); };
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();

    // Cancelling removes whatever had been written, so the tree matches the one taken before.
    QCOMPARE(filesBelow(fx->env.root()), before);
    QVERIFY(assistant->isVisible());
    QCOMPARE(closed.count(), 0);
    QVERIFY(prompts.told.isEmpty());
    QVERIFY(fx->ownRecords().isEmpty());

    // Asked again, it writes the package.
    prompts.saveAnswers = {fx->env.root() + "tracks/loop.qvpack"};
    // The hook was cleared when it fired, so this second Create runs to its end and emits closed
    // once.
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(packageContents(fx->env.root() + "tracks/loop.qvpack").size(), 3);
}

void TestPackageAssistant::windowRepaintsAndCancelsWhileWriting()
{
    // 48 MiB that do not compress: writing them takes long enough to watch the window.
    QByteArray noise(48 << 20, Qt::Uninitialized);
    // fillRange counts 32-bit words, hence size / 4; the fixed seed gives the same bytes on every
    // run.
    QRandomGenerator(17).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    fx->env.writeFile("cartextures/noise.bmp", noise);
    // The bytes are already on disk, so the copy in memory is freed before the assistant reads the
    // file.
    noise.clear();
    auto assistant = openAssistant(writeLoop({"noise.bmp"}));
    const QString destination = fx->env.root() + "tracks/loop.qvpack";
    prompts.saveAnswers = {destination};
    const QStringList before = filesBelow(fx->env.root());

    // A timer on the window's thread asks for a repaint each time it fires,
    // and on its tenth turn presses Cancel in the progress window.
    int paints = 0;
    int ticks = 0;
    bool cancelled = false;
    // Counts paint events on the list's viewport and returns false, so every paint still happens.
    struct PaintCounter : QObject
    {
        int *paints;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                ++*paints;
            return false;
        }
    } counter;
    counter.paints = &paints;
    QWidget *list = part<QListWidget>(assistant.get(), "listPackageFiles")->viewport();
    list->installEventFilter(&counter);
    QTimer timer;
    timer.setInterval(5);
    // Every 5 ms the viewport is asked to repaint; on the tenth tick, at least 50 ms after the
    // timer starts, Cancel is pressed in the progress window if one is open.
    connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        list->update();
        if (ticks == 10) {
            if (auto *progress = assistant->findChild<QProgressDialog *>()) {
                progress->cancel();
                cancelled = true;
            }
        }
    });
    // The timer starts and the count resets when the save answer is given, so only paints made
    // while the package is written are counted.
    prompts.whileAnswering = [&] {
        timer.start();
        paints = 0;
    };
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();
    timer.stop();

    QVERIFY(ticks >= 10);
    // At least two paints during the write show the event loop kept turning while the file was
    // written.
    QVERIFY(paints >= 2);
    // A progress window must have been open at the tenth tick.
    QVERIFY(cancelled);
    QCOMPARE(filesBelow(fx->env.root()), before);
    QVERIFY(assistant->isVisible());
    QVERIFY(prompts.told.isEmpty());
    QVERIFY(fx->ownRecords().isEmpty());
}

void TestPackageAssistant::createdPackageIsRegistered()
{
    auto assistant = openAssistant(writeLoop());
    QSignalSpy closed(assistant.get(), &PackageAssistant::closed);
    part<QLineEdit>(assistant.get(), "txtTitle")->setText("My Loop");
    const QString destination = fx->env.root() + "tracks/loop.qvpack";
    prompts.saveAnswers = {destination};
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();

    // closed is emitted once, after the package is written and recorded.
    QCOMPARE(closed.count(), 1);
    QVERIFY(!assistant->isVisible());
    QCOMPARE(fx->ownRecords(), (QList<QPair<QString, QString>>{{"loop.qvpack", "My Loop"}}));
    // The store holds a byte-for-byte copy of the package written to the destination.
    QCOMPARE(readAll(PackageStore::storedPath("loop.qvpack", true)), readAll(destination));
    QString author;
    // The author is stored as given by the settings, since no test step changed it.
    packageContents(destination, nullptr, &author);
    QCOMPARE(author, QStringLiteral("Ada"));
}

void TestPackageAssistant::cancelButtonClosesQuietly()
{
    auto assistant = openAssistant(writeLoop());
    QSignalSpy closed(assistant.get(), &PackageAssistant::closed);
    // Cancel closes at once: no save dialog, no closed signal, nothing recorded.
    part<QPushButton>(assistant.get(), "buttonCancel")->click();
    QVERIFY(!assistant->isVisible());
    QCOMPARE(closed.count(), 0);
    QVERIFY(prompts.saveQuestions.isEmpty());
    QVERIFY(fx->ownRecords().isEmpty());
}

void TestPackageAssistant::newPackageButtonComesFirst()
{
    MainWindow window(*fx->settings);
    // The first tool-bar action is the new-package command, with an icon and no shortcut.
    const QList<QAction *> buttons = window.findChild<QToolBar *>("toolBar")->actions();
    QVERIFY(!buttons.isEmpty());
    QCOMPARE(buttons.first()->text(), QStringLiteral("New Package"));
    QVERIFY(!buttons.first()->icon().isNull());
    QVERIFY(buttons.first()->shortcut().isEmpty());
}

void TestPackageAssistant::createdPackageListedInMainWindow_data()
{
    QTest::addColumn<bool>("fromToolBar");
    QTest::newRow("menu entry") << false;
    QTest::newRow("tool-bar button") << true;
}

void TestPackageAssistant::createdPackageListedInMainWindow()
{
    QFETCH(bool, fromToolBar);
    MainWindow window(*fx->settings);
    window.show();
    auto *created = window.findChild<QAbstractItemView *>("tableCreated");
    QCOMPARE(created->model()->rowCount(), 0);

    prompts.openAnswers = {writeLoop()};
    // The menu entry and the tool-bar button must lead to the same assistant and the same result.
    QAction *newPackage = fromToolBar ? window.findChild<QToolBar *>("toolBar")->actions().first()
                                      : window.findChild<QAction *>("actionNew");
    newPackage->trigger();
    waitForLongWork();
    QPointer<PackageAssistant> assistant = window.findChild<PackageAssistant *>();
    QVERIFY(assistant);
    QVERIFY(assistant->isVisible());
    // The assistant is a child of the main window, which the modality over that window relies on.
    QCOMPARE(assistant->parentWidget(), &window);

    part<QLineEdit>(assistant, "txtTitle")->setText("Night Loop");
    prompts.saveAnswers = {fx->env.root() + "tracks/night.qvpack"};
    part<QPushButton>(assistant, "buttonCreate")->click();
    waitForLongWork();

    QCOMPARE(created->model()->rowCount(), 1);
    QCOMPARE(created->model()->index(0, 0).data().toString(), QStringLiteral("Night Loop"));
    // A created package is listed among created packages only, not among installed ones.
    QCOMPARE(window.findChild<QAbstractItemView *>("tableInstalled")->model()->rowCount(), 0);
    // The status bar names the title and the destination with native separators.
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Created \"Night Loop\" as %1.").arg(QDir::toNativeSeparators(fx->env.root() + "tracks/night.qvpack")));
    // Sending the posted deferred-delete events runs any pending deleteLater; the QPointer turns
    // null only if the assistant deleted itself after creating.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!assistant);
}

void TestPackageAssistant::noTrackLeavesMainWindowAsItWas()
{
    MainWindow window(*fx->settings);
    window.show();
    // No open answer is queued, so the chooser is cancelled straight away.
    window.findChild<QAction *>("actionNew")->trigger();
    QCOMPARE(prompts.openQuestions.size(), 1);
    QCOMPARE(window.findChild<QAbstractItemView *>("tableCreated")->model()->rowCount(), 0);
    QVERIFY(fx->ownRecords().isEmpty());
    auto *assistant = window.findChild<PackageAssistant *>();
    // Either no assistant was made or it was hidden, and the created table stays empty.
    QVERIFY(!assistant || !assistant->isVisible());
}

// A track is packed with the files it names below the simulator folder, so
// one from anywhere else is refused, naming the folder, before any package.
void TestPackageAssistant::trackOutsideTheFolderIsRefused_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("copied elsewhere") << "elsewhere";
    QTest::newRow("a link inside leading out") << "link";
}

void TestPackageAssistant::trackOutsideTheFolderIsRefused()
{
    QFETCH(QString, where);
    const QString inside = writeLoop();
    QTemporaryDir outside;
    const QString copy = outside.path() + "/Outside.qvtrack";
    // The copy holds the same track bytes, so only its place decides the refusal.
    QVERIFY(QFile::copy(inside, copy));
    QString chosen = copy;
    if (where == "link") {
        chosen = fx->env.root() + "tracks/Linked.qvtrack";
        // The link lies inside the tracks folder but leads to the copy outside, so the check must
        // follow links, not just compare path text.
        QVERIFY(QFile::link(copy, chosen));
    }

    PackageAssistant assistant(*fx->settings, nullptr);
    QSignalSpy closed(&assistant, &PackageAssistant::closed);
    assistant.show();
    prompts.openAnswers = {chosen};
    assistant.init();
    waitForLongWork();

    QVERIFY(!assistant.isVisible());
    QCOMPARE(closed.count(), 0);
    QCOMPARE(prompts.told.size(), 1);
    const QString said = prompts.told.first();
    QVERIFY2(said.contains("outside the simulator folder"), qPrintable(said));
    // The message names the root as cleaned, without its trailing separator, in native form.
    QVERIFY2(said.contains(QDir::toNativeSeparators(QDir::cleanPath(fx->env.root()))), qPrintable(said));
    QVERIFY(said.contains(QDir::toNativeSeparators(chosen)));
    QVERIFY(prompts.saveQuestions.isEmpty());
    // The refusal comes before any scan, so the list stays empty and no save dialog is shown.
    QCOMPARE(part<QListWidget>(&assistant, "listPackageFiles")->count(), 0);
    QVERIFY(fx->ownRecords().isEmpty());
}

void TestPackageAssistant::createAddsTheExtension()
{
    auto assistant = openAssistant(writeLoop());
    // The answer has no extension; ".qvpack" is added, and nothing is created at the bare name.
    prompts.saveAnswers = {fx->env.root() + "tracks/Fresh"};
    part<QPushButton>(assistant.get(), "buttonCreate")->click();
    waitForLongWork();
    QVERIFY2(prompts.told.isEmpty(), qPrintable(prompts.told.join('\n')));
    QCOMPARE(packageContents(fx->env.root() + "tracks/Fresh.qvpack").size(), 3);
    QVERIFY(!QFileInfo::exists(fx->env.root() + "tracks/Fresh"));
    QCOMPARE(fx->ownRecords().size(), 1);
    // The store records the name with the extension added.
    QCOMPARE(fx->ownRecords().first().first, QStringLiteral("Fresh.qvpack"));
}

void TestPackageAssistant::listTakesTheExtraSpace()
{
    QStringList missing;
    for (int i = 0; i < 12; ++i)
        missing << QStringLiteral("gone%1.bmp").arg(i);
    auto assistant = openAssistant(writeLoop(missing));
    auto *list = part<QListWidget>(assistant.get(), "listPackageFiles");
    // Fifteen entries: the track, the two present textures and the twelve missing ones.
    QCOMPARE(list->count(), 15);
    QVERIFY(part<QWidget>(assistant.get(), "widgetWarning")->isVisible());
    for (int i = 0; i < list->count(); ++i) {
        // Every tinted entry, whatever its problem, carries a tooltip saying why.
        if (list->item(i)->background().style() != Qt::NoBrush)
            QVERIFY2(!list->item(i)->toolTip().isEmpty(), qPrintable(list->item(i)->text()));
    }
    QVERIFY(listGrowsWithTheWindow(assistant.get(), list));
}

// The title and the comment are readable as they are typed: the left
// column is not squeezed to a sliver by the list beside it.
void TestPackageAssistant::fieldsAreWideEnoughToRead()
{
    auto assistant = openAssistant(writeLoop());
    // Widths are measured in average character widths so the checks hold at any font size: at
    // least 30 for the group box and 18 for the title field; the failure message prints the
    // title's width in characters.
    const int character = assistant->fontMetrics().averageCharWidth();
    QVERIFY(part<QWidget>(assistant.get(), "groupBox")->width() >= 30 * character);
    QVERIFY2(part<QLineEdit>(assistant.get(), "txtTitle")->width() >= 18 * character,
             qPrintable(QString::number(part<QLineEdit>(assistant.get(), "txtTitle")->width() / character)));
}

QTEST_MAIN(TestPackageAssistant)
#include "tst_packageassistant.moc"
