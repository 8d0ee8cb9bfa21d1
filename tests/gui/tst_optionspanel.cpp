#include "common.h"
#include "files.h"
#include "installerpackages.h"
#include "loadpackage.h"
#include "longworkwait.h"
#include "mainwindow.h"
#include "optionspanel.h"
#include "prompts.h"
#include "recordingprompts.h"
#include "registrydatabase.h"
#include "registryfaults.h"
#include "registrytransaction.h"
#include "registryview.h"
#include "testenv.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <QtTest>
#include <memory>

namespace {

// Answers the folder chooser and records every message instead of showing it.
class FakePrompts : public RecordingPrompts
{
public:
    QString answer;
    QString askedFrom;

    QString getExistingDirectory(QWidget *, const QString &, const QString &dir) override
    {
        askedFrom = dir;
        return answer;
    }
};

QLineEdit *rootField(OptionsPanel &panel)
{
    return panel.findChild<QLineEdit *>("txtQVRootDirectory");
}

QLineEdit *authorField(OptionsPanel &panel)
{
    return panel.findChild<QLineEdit *>("txtAuthor");
}

void press(OptionsPanel &panel, QDialogButtonBox::StandardButton which)
{
    panel.findChild<QDialogButtonBox *>("buttonBox")->button(which)->click();
}

} // namespace

class TestOptionsPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rootColour_data();
    void rootColour();
    void colourFollowsTyping();
    void okStoresBothTexts();
    void okStoresACleanAbsoluteRoot();
    void cancelStoresNothing();
    void browseFillsTheField_data();
    void browseFillsTheField();
    void failedSaveShowsWhy_data();
    void failedSaveShowsWhy();
    void okReadsNothingOfTheFolder();
    void handedOverPackageOpensAfterTheFirstSave();
    void saveWaitsForLongWorkElsewhere();
    void authorWithCharactersThatCannotBeStored_data();
    void authorWithCharactersThatCannotBeStored();
    void authorIsStoredOnlyAsChosen();
    void warningsMakeRoomInsteadOfSquashing();
    void missingFolderIsRefused_data();
    void missingFolderIsRefused();
    void aFolderNamedOutsideLatin1IsStoredExactly_data();
    void aFolderNamedOutsideLatin1IsStoredExactly();
    void aFolderWithoutTheSimulatorIsNotTakenWithoutAWord_data();
    void aFolderWithoutTheSimulatorIsNotTakenWithoutAWord();
    void aMovedFolderIsFollowedWhenTheUserSaysSo_data();
    void aMovedFolderIsFollowedWhenTheUserSaysSo();

private:
    // Neither the view nor the registry holds a preference: the folder is
    // still rootBefore and the author unknown, as at a first start.
    void nothingWasStored(const QString &rootBefore)
    {
        QCOMPARE(m_settings->simulatorFolder, rootBefore);
        QCOMPARE(m_settings->author, QStringLiteral("Unknown"));
        QVERIFY(m_settings->firstRun);
        const RegistryView reread;
        QCOMPARE(reread.simulatorFolder, rootBefore);
        QCOMPARE(reread.author, QStringLiteral("Unknown"));
        QVERIFY(reread.firstRun);
    }
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<RegistryView> m_settings;
    FakePrompts m_prompts;
};

void TestOptionsPanel::init()
{
    m_env = std::make_unique<TestEnv>();
    m_settings = std::make_unique<RegistryView>();
    m_prompts = FakePrompts();
    Prompts::setInstance(&m_prompts);
}

void TestOptionsPanel::cleanup()
{
    Prompts::setInstance(nullptr);
    m_settings.reset();
    m_env.reset();
}

void TestOptionsPanel::rootColour_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("style");
    QTest::newRow("existing folder") << "<root>" << "color: green;";
    QTest::newRow("missing folder") << "<root>missing" << "color: red;";
    QTest::newRow("a file, not a folder") << "<root>file.txt" << "color: red;";
    // Empty means "no root" to the settings, though QDir would read it as the current folder.
    QTest::newRow("empty") << "" << "color: red;";
}

void TestOptionsPanel::rootColour()
{
    QFETCH(QString, root);
    QFETCH(QString, style);
    m_env->writeFile("file.txt", "x");
    m_settings->simulatorFolder = root.replace("<root>", m_env->root());
    m_settings->firstRun = false; // a folder stored before
    OptionsPanel panel(*m_settings);
    QCOMPARE(rootField(panel)->text(), root);
    QCOMPARE(rootField(panel)->styleSheet(), style);
}

void TestOptionsPanel::colourFollowsTyping()
{
    m_settings->simulatorFolder.clear();
    OptionsPanel panel(*m_settings);
    QString root = m_env->root();
    root.chop(1);
    QTest::keyClicks(rootField(panel), root);
    QCOMPARE(rootField(panel)->styleSheet(), QStringLiteral("color: green;"));
    QTest::keyClicks(rootField(panel), "x");
    QCOMPARE(rootField(panel)->styleSheet(), QStringLiteral("color: red;"));
}

void TestOptionsPanel::okStoresBothTexts()
{
    QString root = m_env->root();
    root.chop(1);
    {
        OptionsPanel panel(*m_settings);
        rootField(panel)->setText(root);
        authorField(panel)->setText(QString::fromUtf8("Zo\xc3\xab M\xc3\xbcller"));
        press(panel, QDialogButtonBox::Ok);
        QVERIFY(panel.isHidden());
    }
    QVERIFY(m_prompts.told.isEmpty());
    QCOMPARE(m_settings->simulatorFolder, m_env->root());
    QCOMPARE(m_settings->author, QString::fromLatin1("Zo\xeb M\xfcller"));
    QVERIFY(!m_settings->firstRun);
    QVERIFY(!m_settings->simulatorFolderMissing);
    // As the next start reads them.
    const RegistryView reread;
    QCOMPARE(reread.simulatorFolder, m_env->root());
    QCOMPARE(reread.author, QString::fromLatin1("Zo\xeb M\xfcller"));
    QVERIFY(!reread.firstRun);

    OptionsPanel reopened(*m_settings);
    QCOMPARE(rootField(reopened)->text(), m_env->root());
}

// What was typed relative to the folder the program runs in, or with "." and
// "..", is stored as the one folder it named, as qvpack config stores it.
void TestOptionsPanel::okStoresACleanAbsoluteRoot()
{
    QVERIFY(QDir().mkpath(m_env->root() + "sim"));
    QVERIFY(QDir().mkpath(m_env->root() + "objects"));
    {
        const CurrentFolder here(m_env->root());
        QVERIFY(here.isSet());
        OptionsPanel panel(*m_settings);
        rootField(panel)->setText("objects/..//./sim");
        QCOMPARE(rootField(panel)->styleSheet(), QStringLiteral("color: green;"));
        press(panel, QDialogButtonBox::Ok);
    }
    QVERIFY(m_prompts.told.isEmpty());
    QCOMPARE(m_settings->simulatorFolder, m_env->root() + "sim/");
    QCOMPARE(RegistryView().simulatorFolder, m_env->root() + "sim/");
    QVERIFY(!m_settings->simulatorFolderMissing);
}

void TestOptionsPanel::cancelStoresNothing()
{
    const QString rootBefore = m_settings->simulatorFolder;
    OptionsPanel panel(*m_settings);
    rootField(panel)->setText(m_env->root());
    authorField(panel)->setText("Someone");
    press(panel, QDialogButtonBox::Cancel);
    QVERIFY(panel.isHidden());
    nothingWasStored(rootBefore);
}

void TestOptionsPanel::browseFillsTheField_data()
{
    QTest::addColumn<QString>("answer");   // "" when the chooser was cancelled
    QTest::addColumn<QString>("expected");
    QTest::newRow("folder chosen") << "<root>" << "<root>";
    QTest::newRow("chooser cancelled") << "" << "/start/here";
}

void TestOptionsPanel::browseFillsTheField()
{
    QFETCH(QString, answer);
    QFETCH(QString, expected);
    m_settings->simulatorFolder = QStringLiteral("/start/here");
    m_settings->firstRun = false; // a folder stored before
    m_prompts.answer = answer.replace("<root>", m_env->root());
    OptionsPanel panel(*m_settings);
    panel.findChild<QPushButton *>("buttonBrowseQVDirectory")->click();
    QCOMPARE(m_prompts.askedFrom, QStringLiteral("/start/here"));
    QCOMPARE(rootField(panel)->text(), expected.replace("<root>", m_env->root()));
    QCOMPARE(rootField(panel)->styleSheet(),
             QString::fromLatin1(answer.isEmpty() ? "color: red;" : "color: green;"));
    QCOMPARE(m_settings->simulatorFolder, QStringLiteral("/start/here")); // only OK stores
}

void TestOptionsPanel::failedSaveShowsWhy_data()
{
    QTest::addColumn<QString>("fault"); // "lock" or "write"
    QTest::addColumn<QString>("cause"); // named in the message
    QTest::newRow("the registry cannot be locked") << "lock" << "Is a directory";
    QTest::newRow("the registry refuses the write") << "write" << "the disk is full";
}

// The panel says why, once, and nothing is stored: the settings in use and
// those of the next start stay as they were.
void TestOptionsPanel::failedSaveShowsWhy()
{
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    if (fault == "lock") {
        // A folder where the lock file must go.
        const QString lock = m_env->resources() + "/Registry.lock";
        QFile::remove(lock);
        QVERIFY(QDir().mkpath(lock + "/inside"));
    } else {
        QVERIFY(refuseRegistryWrites(RegistryView::databasePath(), "preference"));
    }
    const QString rootBefore = m_settings->simulatorFolder;
    OptionsPanel panel(*m_settings);
    rootField(panel)->setText(m_env->root());
    authorField(panel)->setText("Someone");
    press(panel, QDialogButtonBox::Ok);

    QCOMPARE(m_prompts.told.size(), 1);
    const QString told = m_prompts.told[0];
    QVERIFY2(told.startsWith("The settings could not be saved: "), qPrintable(told));
    QVERIFY2(told.contains(cause), qPrintable(told));
    QVERIFY2(told.count("could not be saved") == 1, qPrintable(told));
    nothingWasStored(rootBefore);
}

// Choosing a folder records nothing of it, however large: OK stores the
// preferences at once, without reading the folder or showing progress, and
// no file of the folder is taken for the simulator's own until the first
// install there reads them.
void TestOptionsPanel::okReadsNothingOfTheFolder()
{
    for (int n = 0; n < 1100; ++n)
        m_env->writeFile(QStringLiteral("objects/o%1.3ds").arg(n), "");
    QWidget mainWindow;
    OptionsPanel panel(*m_settings, &mainWindow);
    rootField(panel)->setText(m_env->root());
    press(panel, QDialogButtonBox::Ok);

    QVERIFY(!LongWork::anyRunning());
    QVERIFY(!mainWindow.findChild<QProgressDialog *>());
    QVERIFY(!m_settings->isChanging());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(m_prompts.told.isEmpty());
    QVERIFY(!m_settings->firstRun);
    const RegistryView reread;
    QCOMPARE(reread.simulatorFolder, m_env->root());
    QCOMPARE(reread.ownersOf("objects/o0.3ds"), QStringList());
    QCOMPARE(reread.ownersOf("objects/o1099.3ds"), QStringList());
}

// A package handed over by the desktop right after the first save opens its
// installer: the save holds nothing up.
void TestOptionsPanel::handedOverPackageOpensAfterTheFirstSave()
{
    const QString package = writeTestPackageIn(m_env->resources(), "Loop.qvpack", threeFilePackage());
    MainWindow window(*m_settings, nullptr);
    window.show(); // the first run asks for the preferences
    auto *panel = window.findChild<OptionsPanel *>();
    QVERIFY(panel && panel->isVisible());
    rootField(*panel)->setText(m_env->root());
    press(*panel, QDialogButtonBox::Ok);
    QVERIFY(!m_settings->firstRun);

    window.openPackage(package);
    waitForLongWork();
    QCOMPARE(window.findChildren<LoadPackage *>().size(), 1);
    QVERIFY(window.findChild<LoadPackage *>()->isVisible());
    QVERIFY(m_prompts.told.isEmpty());
}

// One change at a time: OK pressed while another dialog's long work runs
// (an install, say) saves once that has ended.
void TestOptionsPanel::saveWaitsForLongWorkElsewhere()
{
    QWidget elsewhere;
    std::atomic<bool> release { false };
    startLongWorkUntil(&elsewhere, release);
    OptionsPanel panel(*m_settings);
    rootField(panel)->setText(m_env->root());
    press(panel, QDialogButtonBox::Ok);
    QTest::qWait(20);
    QVERIFY(!m_settings->isChanging());
    QVERIFY(m_settings->firstRun);
    QVERIFY(RegistryView().firstRun);

    release = true;
    waitForLongWork();
    QTRY_VERIFY(!m_settings->firstRun);
    QVERIFY(m_prompts.told.isEmpty());
    QCOMPARE(RegistryView().simulatorFolder, m_env->root());
}

// Packages hold 8-bit text: the author field turns red and the panel names
// what would be lost, before OK, and clears once the name can be stored.
void TestOptionsPanel::authorWithCharactersThatCannotBeStored_data()
{
    QTest::addColumn<QString>("author");
    QTest::addColumn<QStringList>("named");
    QTest::newRow("latin-1 only") << QString::fromUtf8("Zo\xc3\xab M\xc3\xbcller") << QStringList();
    QTest::newRow("one letter outside")
        << QString::fromUtf8("Zo\xc3\xab \xc5\x81ukasz") << QStringList{QString::fromUtf8("\xc5\x81")};
    QTest::newRow("repeated, and beyond 16 bits")
        << QString::fromUtf8("\xe2\x82\xac\xe2\x82\xac \xf0\x9f\x8e\xa2 Ride")
        << QStringList{QString::fromUtf8("\xe2\x82\xac"), QString::fromUtf8("\xf0\x9f\x8e\xa2")};
}

void TestOptionsPanel::authorWithCharactersThatCannotBeStored()
{
    QFETCH(QString, author);
    QFETCH(QStringList, named);
    OptionsPanel panel(*m_settings);
    panel.show();
    auto *problem = panel.findChild<QLabel *>("labelAuthorProblem");
    QVERIFY(problem);
    QVERIFY(!problem->isVisible());

    authorField(panel)->setText(author);
    QCOMPARE(problem->isVisible(), !named.isEmpty());
    QCOMPARE(authorField(panel)->styleSheet(), named.isEmpty() ? QString() : QStringLiteral("color: red;"));
    if (!named.isEmpty()) {
        const QString quoted = QLatin1Char('"') + named.join(QStringLiteral("\", \"")) + QLatin1Char('"');
        QVERIFY2(problem->text().contains(QStringLiteral("cannot store these characters: ") + quoted),
                 qPrintable(problem->text()));
    }

    authorField(panel)->setText(QStringLiteral("Ann"));
    QVERIFY(!problem->isVisible());
    QCOMPARE(authorField(panel)->styleSheet(), QString());
}

// At first start the panel says what folder it wants and why; on Linux it
// proposes none (the stored default is where a Mac keeps the simulator).
// OK refuses a folder that cannot be used, saying why, and stores nothing.
void TestOptionsPanel::missingFolderIsRefused_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("told");
    QTest::newRow("nothing typed") << "" << "Choose the folder the simulator is installed in: packages are installed into it.";
    QTest::newRow("missing") << "<root>missing" << "The folder <root>missing does not exist. Choose the folder the simulator is installed in.";
    QTest::newRow("a file") << "<root>file.txt" << "<root>file.txt is not a folder. Choose the folder the simulator is installed in.";
}

void TestOptionsPanel::missingFolderIsRefused()
{
    QFETCH(QString, root);
    QFETCH(QString, told);
    m_env->writeFile("file.txt", "x");
    QVERIFY(QDir().mkpath(m_env->root() + QStringLiteral("Łódź")));
    OptionsPanel panel(*m_settings);
    panel.show();
#ifndef Q_OS_MACOS
    QCOMPARE(rootField(panel)->text(), QString());
#endif
    QVERIFY(panel.findChild<QLabel *>("labelRootHelp")->isVisible());
    QVERIFY(panel.findChild<QLabel *>("labelRootHelp")->text().contains(QStringLiteral("installed into it")));
    rootField(panel)->setText(root.replace("<root>", m_env->root()));
    press(panel, QDialogButtonBox::Ok);
    QCOMPARE(m_prompts.told, QStringList{told.replace("<root>", m_env->root())});
    QVERIFY(panel.isVisible());
    QVERIFY(m_settings->firstRun);
    QVERIFY(RegistryView().firstRun);
}

// An author that a package cannot hold is never stored with "?": OK asks
// whether to store the spelling proposed. No keeps the panel open and stores
// nothing; Yes stores the spelling. The link below the field writes it too.
void TestOptionsPanel::authorIsStoredOnlyAsChosen()
{
    OptionsPanel panel(*m_settings);
    panel.show();
    rootField(panel)->setText(m_env->root());
    authorField(panel)->setText(QStringLiteral("Łukasz Żółw €"));
    press(panel, QDialogButtonBox::Ok);
    QCOMPARE(m_prompts.told,
             QStringList{QStringLiteral("The author \"Łukasz Żółw €\" holds characters that cannot be stored: "
                                        "\"Ł\", \"Ż\", \"ł\", \"€\"; it could be written \"Lukasz Zólw EUR\".\n\n"
                                        "Do you want to store the author as \"Lukasz Zólw EUR\"?")});
    QVERIFY(panel.isVisible());
    QVERIFY(m_settings->firstRun);
    QCOMPARE(RegistryView().author, QStringLiteral("Unknown"));

    m_prompts.answers = {QMessageBox::Yes};
    press(panel, QDialogButtonBox::Ok);
    QVERIFY(panel.isHidden());
    QCOMPARE(m_settings->author, QStringLiteral("Lukasz Zólw EUR"));
    QCOMPARE(RegistryView().author, QStringLiteral("Lukasz Zólw EUR"));

    OptionsPanel again(*m_settings);
    again.show();
    authorField(again)->setText(QStringLiteral("Đorđe"));
    auto *problem = again.findChild<QLabel *>("labelAuthorProblem");
    QVERIFY(problem->text().contains(QStringLiteral("Write \"Dorde\" instead")));
    QVERIFY(QMetaObject::invokeMethod(problem, "linkActivated", Q_ARG(QString, QStringLiteral("spell"))));
    QCOMPARE(authorField(again)->text(), QStringLiteral("Dorde"));
    QVERIFY(!problem->isVisible());
}

// A simulator folder's path is never stored inside a package (only the part
// of a path below it becomes an entry), so any name is stored exactly as it
// is, never with "?": it stays green, OK stores it, and the next start finds it.
void TestOptionsPanel::aFolderNamedOutsideLatin1IsStoredExactly_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("japanese") << QString::fromUtf8("\xe6\x9d\xb1\xe4\xba\xac");
    QTest::newRow("cyrillic") << QString::fromUtf8("\xd0\x9a\xd0\xbe\xd1\x81\xd1\x82\xd1\x80\xd0\xbe\xd0\xbc\xd0\xb0");
    QTest::newRow("greek") << QString::fromUtf8("\xce\x91\xce\xb8\xce\xae\xce\xbd\xce\xb1");
    QTest::newRow("polish, beside latin-1") << QString::fromUtf8("\xc5\x81\xc3\xb3" "d\xc5\xba Rides");
}

void TestOptionsPanel::aFolderNamedOutsideLatin1IsStoredExactly()
{
    QFETCH(QString, name);
    const QString folder = m_env->root() + name;
    QVERIFY(QDir().mkpath(folder));
    m_env->writeFile(name + "/QuarveloSimulator.app", "#!/bin/sh\n");
    {
        OptionsPanel panel(*m_settings);
        panel.show();
        rootField(panel)->setText(folder);
        QCOMPARE(rootField(panel)->styleSheet(), QStringLiteral("color: green;"));
        QVERIFY(!panel.findChild<QLabel *>("labelRootProblem")->isVisible());
        press(panel, QDialogButtonBox::Ok);
        QVERIFY(panel.isHidden());
    }
    QCOMPARE(m_prompts.told, QStringList());
    QCOMPARE(m_settings->simulatorFolder, folder + "/");
    const RegistryView reread;
    QCOMPARE(reread.simulatorFolder, folder + "/");
    QVERIFY(!reread.simulatorFolderMissing);
}

// A folder without the simulator can be chosen (it may be installed later),
// but not without a word below the field; with the simulator there is none.
void TestOptionsPanel::aFolderWithoutTheSimulatorIsNotTakenWithoutAWord_data()
{
    QTest::addColumn<QStringList>("files"); // in the folder
    QTest::addColumn<QString>("word");      // the start of what the panel says; empty: nothing
    QTest::newRow("empty") << QStringList() << "This folder is empty: the simulator is not installed here.";
    QTest::newRow("other files, no simulator") << QStringList{"tracks/Loop.qvtrack"}
                                               << "QuarveloSimulator.app is not in this folder";
    QTest::newRow("the simulator") << QStringList{"QuarveloSimulator.app", "tracks/Loop.qvtrack"} << "";
}

void TestOptionsPanel::aFolderWithoutTheSimulatorIsNotTakenWithoutAWord()
{
    QFETCH(QStringList, files);
    QFETCH(QString, word);
    QVERIFY(QDir().mkpath(m_env->root() + "sim"));
    for (const QString &file : files)
        m_env->writeFile("sim/" + file, "x");
    OptionsPanel panel(*m_settings);
    panel.show();
    rootField(panel)->setText(m_env->root() + "sim");
    auto *said = panel.findChild<QLabel *>("labelRootProblem");
    if (word.isEmpty())
        QCOMPARE(said->text(), QString());
    else
        QVERIFY2(said->text().startsWith(word), qPrintable(said->text()));
    QCOMPARE(said->isVisible(), !word.isEmpty());
    QCOMPARE(rootField(panel)->styleSheet(), QStringLiteral("color: green;"));
    press(panel, QDialogButtonBox::Ok);
    QVERIFY(panel.isHidden());
    QCOMPARE(m_settings->simulatorFolder, m_env->root() + "sim/");
}

// The warnings below the fields, which come and go as the user types, make
// the panel taller: both fields keep their height.
void TestOptionsPanel::warningsMakeRoomInsteadOfSquashing()
{
    OptionsPanel panel(*m_settings);
    panel.setReason(QStringLiteral("Welcome! Choose the folder the simulator is installed in before you install or create packages."));
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const int before = panel.height();
    // A folder without the simulator gets a word below the field.
    QVERIFY(QDir().mkpath(m_env->root() + QStringLiteral("empty")));
    rootField(panel)->setText(m_env->root() + QStringLiteral("empty"));
    QVERIFY(panel.findChild<QLabel *>("labelRootProblem")->isVisible());
    authorField(panel)->setText(QStringLiteral("Łukasz Żółw"));
    QVERIFY(panel.findChild<QLabel *>("labelAuthorProblem")->isVisible());
    QVERIFY(panel.height() > before);
    for (QLineEdit *field : {rootField(panel), authorField(panel)})
        QVERIFY2(field->height() >= field->sizeHint().height(), qPrintable(field->objectName()));
}

void TestOptionsPanel::aMovedFolderIsFollowedWhenTheUserSaysSo_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("sameFiles"); // whether the new folder holds the gone one's own files
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("followed");
    QTest::newRow("moved, and followed") << int(QMessageBox::Yes) << true << true << true;
    QTest::newRow("moved, but not followed") << int(QMessageBox::No) << true << true << false;
    QTest::newRow("another folder") << int(QMessageBox::Yes) << false << false << false;
}

// The recorded simulator folder is gone and the folder chosen holds its own
// files: the panel offers to follow the move, so the packages installed
// there can be uninstalled from the new place.
void TestOptionsPanel::aMovedFolderIsFollowedWhenTheUserSaysSo()
{
    QFETCH(int, answer);
    QFETCH(bool, sameFiles);
    QFETCH(bool, asked);
    QFETCH(bool, followed);
    QTemporaryDir base;
    const QString before = base.path() + "/Quarvelo";
    const QString after = base.path() + "/Moved";
    QVERIFY(QDir().mkpath(before + "/tracks") && writeAll(before + "/tracks/default.qvtrack", "own track"));
    {
        Registry::RootRecord root;
        root.path = before;
        root.ownRecorded = true;
        RegistryTransaction transaction(m_env->resources());
        QVERIFY(transaction.write([&](Registry::RegistryDatabase &db) {
                        OperationResult written = db.addRoot(&root);
                        return written.ok ? db.addOwnFiles(root.id, { "tracks\\default.qvtrack" }) : written;
                    }).ok);
    }
    QVERIFY(QDir().rename(before, after));
    if (!sameFiles)
        QVERIFY(QFile::remove(after + "/tracks/default.qvtrack"));
    m_prompts.answers = { answer };
    OptionsPanel panel(*m_settings);
    rootField(panel)->setText(after);
    press(panel, QDialogButtonBox::Ok);
    QCOMPARE(m_prompts.told.size(), asked ? 1 : 0);
    if (asked)
        QVERIFY2(m_prompts.told.first().contains(QDir::toNativeSeparators(before)), qPrintable(m_prompts.told.first()));
    QCOMPARE(bool(m_settings->database()->rootByPath(after)), followed);
    QCOMPARE(bool(m_settings->database()->rootByPath(before)), !followed);
}

QTEST_MAIN(TestOptionsPanel)
#include "tst_optionspanel.moc"
