// The main window's package tables: what their columns show and how they
// sort, the search field (title, author, file name, and a part of a file key
// answered from the registry's trigram index on another thread), the context
// menu, and the columns and window kept between runs.

#include "checksummary.h"
#include "detailsfixture.h"
#include "common.h"
#include "files.h"
#include "installerpackages.h"
#include "keysearch.h"
#include "longworkwait.h"
#include "mainwindow.h"
#include "packagefilter.h"
#include "packagestore.h"
#include "packagetable.h"
#include "packagetablemodel.h"
#include "packageuninstaller.h"
#include "prompts.h"
#include "folderwatch.h"
#include "problemmarks.h"
#include "recordingprompts.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "windowstate.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

namespace {

using File = DetailsFixture::File;

// Fills size bytes from a generator seeded with seed, so one seed gives the same bytes on every
// run: the packages built from them, and their sizes, come out alike each time.
QByteArray noise(int size, quint32 seed)
{
    // Left uninitialized because the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    // Only the low eight bits of each 32-bit value are kept, one value per byte.
    for (char &byte : bytes)
        byte = char(random.generate() & 0xff);
    return bytes;
}

// The titles a table shows, top to bottom.
QStringList titles(const QAbstractItemView *table)
{
    // Reads through the view's own model, so the list follows its sorting and filtering: the first
    // entry is the row drawn at the top.
    QStringList shown;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        shown << table->model()->index(row, PackageTableModel::Title).data().toString();
    return shown;
}

} // namespace

// Each slot runs between init and cleanup, so every test starts from the same four packages and
// the same recording prompts, whatever the test before it changed.
class TestPackageTableModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void eachColumnSorts_data();
    void eachColumnSorts();
    void searchNarrowsBothTables_data();
    void searchNarrowsBothTables();
    void escapeClearsTheSearchAndCtrlFReachesIt();
    void aKeyFoundForAnOlderTextIsIgnored();
    void theFolderColumnShowsOnlyForTwoFolders();
    void emptyTablesSayWhatToDo();
    void columnsAndWindowAreKeptBetweenRuns();
    void contextMenuOffersWhatTheRowAllows_data();
    void contextMenuOffersWhatTheRowAllows();
    void contextMenuActionsAct();
    void severalOpenedAtOnceQueueWithTheirCount();
    void checkTellsWhatItFoundAndMarksIt();
    void packagesOfTwoFoldersAreNotUninstalledTogether();
    void aPackageInstalledMeanwhileJoinsTheKeySearch();
    void selectionOutlivesTheTablesBeingFilledAgain();

    void namesSortNumbersAsNumbers_data();
    void namesSortNumbersAsNumbers();
    void titlesSortNumbersAsNumbersInTheTable();
    void createdPackagesShowAuthorAndFilesAndAreFound_data();
    void createdPackagesShowAuthorAndFilesAndAreFound();
    void rowsSayTheFolderWhenItIsNotTheCurrentOne();
    void rideStartsThePackagesOwnFolderOrRefuses();
    void checkOfManyPackagesIsOneSummaryThatFitsTheScreen();
    void checkOfAPackageWhoseFolderIsGoneSaysSo();
    void repairFromTheSummaryOpensThePackagesDetails();
    void selectionStaysInPlaceAfterAnUninstall();
    void theStatusBarCountsTheSelectedAndMessagesGo();
    void sizesAreWrittenAsTheInstallerWritesThem();
    void columnsTakeTheRoomTheWindowGains();
    void columnsKeptDoNotOutgrowASmallerWindow();
    void enterOnSeveralRowsOpensTheDetailsOfEach();
    void saveAsStartsOutsideTheSimulatorFolder();
    void marksFollowChangesMadeByHand_data();
    void marksFollowChangesMadeByHand();

private:
    // Looks a table up by its object name; findChild gives null when the window has no child of
    // that name.
    PackageTable *table(const MainWindow &window, const char *name) const
    {
        return window.findChild<PackageTable *>(name);
    }

    // Made anew in init and reset in cleanup, so no test sees another test's files or settings.
    std::unique_ptr<DetailsFixture> fx;
    // The prompts every test reads back (told, shownInFileManager); owned here, installed as the
    // Prompts instance in init and deleted in cleanup.
    RecordingPrompts *prompts = nullptr;
};

void TestPackageTableModel::init()
{
    fx = std::make_unique<DetailsFixture>();
    // Set before any window is built, so each MainWindow made below opens as on a later run.
    fx->settings()->firstRun = false;
    prompts = new RecordingPrompts;
    // From here on, dialogs and messages go to the recorder rather than on screen, so a test can
    // assert on prompts->told without a person clicking.
    Prompts::setInstance(prompts);
    // Three installed packages whose columns each sort them in another order,
    // and one created package.
    //            title    author  file                installed  files  size
    fx->title = "Bora";
    // The fixture's title and author apply to the next install call, so each pair is set just
    // before the package it names.
    fx->author = "Cleo";
    // Bora gets the largest stored copy (two files of 20000 bytes), Chinook one of 10000, Alpine
    // three of one byte: by size Alpine, Chinook, Bora.
    fx->install("a-bora.qvpack", {{"objects/bora/one.3ds", noise(20000, 1)}, {"objects/bora/two.3ds", noise(20000, 2)}});
    fx->title = "Alpine";
    fx->author = "Ben";
    // Three files, the most: by file count Chinook (1), Bora (2), Alpine (3); by author Ann, Ben,
    // Cleo gives Chinook, Alpine, Bora.
    fx->install("c-alpine.qvpack", {{"objects/trees/oak.3ds", "o"}, {"objects/trees/elm.3ds", "e"},
                                    {"objects/trees/ash.3ds", "a"}});
    fx->title = "Chinook";
    fx->author = "Ann";
    // The file names a-, b-, c- give a third order by file: Bora, Chinook, Alpine.
    fx->install("b-chinook.qvpack", {{"tracks/Chinook.qvtrack", noise(10000, 3)}});
    fx->title = "Mine";
    fx->author = "Me";
    // The trailing true puts Mine in the created table, which the search and menu tests expect to
    // hold Mine alone.
    fx->install("Mine.qvpack", {{"tracks/Mine.qvtrack", "mine"}}, true);
    // Installed within a second: the dates told apart by hand.
    fx->settings()->findPackage("a-bora.qvpack", false)->at = 100;
    // Seconds since the epoch: 100, 200, 300 make the Installed column sort Bora, Alpine, Chinook.
    fx->settings()->findPackage("c-alpine.qvpack", false)->at = 200;
    fx->settings()->findPackage("b-chinook.qvpack", false)->at = 300;
}

// Clears the global Prompts instance before deleting the recorder, so nothing can reach a deleted
// object; the fixture goes last.
void TestPackageTableModel::cleanup()
{
    Prompts::setInstance(nullptr);
    delete prompts;
    prompts = nullptr;
    fx.reset();
}

// Each row gives a column, the titles in the order its ascending sort must give, and the text that
// column must show for Alpine.
void TestPackageTableModel::eachColumnSorts_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    QTest::addColumn<QString>("shown"); // what the column shows for Alpine
    QTest::newRow("title") << int(PackageTableModel::Title) << QStringList{"Alpine", "Bora", "Chinook"} << "Alpine";
    QTest::newRow("author") << int(PackageTableModel::Author) << QStringList{"Chinook", "Alpine", "Bora"} << "Ben";
    QTest::newRow("file") << int(PackageTableModel::File) << QStringList{"Bora", "Chinook", "Alpine"}
                          << "c-alpine.qvpack";
    // Built from local time just as the table writes it (locale short date, then HH:mm), so the
    // row holds in any time zone and locale.
    QTest::newRow("installed") << int(PackageTableModel::Installed) << QStringList{"Bora", "Alpine", "Chinook"}
                               << QLocale().toString(QDateTime::fromSecsSinceEpoch(200).date(), QLocale::ShortFormat) + " "
                                      + QDateTime::fromSecsSinceEpoch(200).time().toString("HH:mm");
    QTest::newRow("files") << int(PackageTableModel::Files) << QStringList{"Chinook", "Bora", "Alpine"} << "3";
    // The test replaces this text with the size it reads from Alpine's stored file, since that
    // size is only known once the file is written.
    QTest::newRow("size") << int(PackageTableModel::Size) << QStringList{"Alpine", "Chinook", "Bora"}
                          << "<the stored copy's size>";
    // Bora's stored copy is missing: marked, and after the unmarked ones.
    QTest::newRow("status") << int(PackageTableModel::Status) << QStringList{"Alpine", "Chinook", "Bora"} << "";
}

// A click on a column's header sorts by it, a second click the other way.
void TestPackageTableModel::eachColumnSorts()
{
    // QFETCH reads the current data row into locals named after its columns.
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    QFETCH(QString, shown);
    if (column == PackageTableModel::Size)
        shown = QLocale().formattedDataSize(QFileInfo(PackageStore::storedPath("c-alpine.qvpack", false)).size(), 1);
    Package *bora = fx->settings()->findPackage("a-bora.qvpack", false);
    // Removing the file and setting the flag together makes Bora's Status cell carry a mark, which
    // the status row and the checks at the end of the test need.
    QVERIFY(QFile::remove(PackageStore::storedPath("a-bora.qvpack", false)));
    bora->storedCopyMissing = true;
    // Built after the change so the window reads Bora as marked.
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    QHeaderView *header = installed->header();
    // Title first, as a new window sorts.
    QCOMPARE(titles(installed), (QStringList{"Alpine", "Bora", "Chinook"}));
    // The horizontal middle of the column's header section in viewport coordinates;
    // sectionViewportPosition follows moved and scrolled sections.
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    if (header->sortIndicatorOrder() == Qt::DescendingOrder) // the title column was sorted ascending already
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    // Whichever column was clicked, the header now says it sorts by that column.
    QCOMPARE(header->sortIndicatorSection(), column);
    QCOMPARE(titles(installed), ascending);
    // A further click on the same section turns the order round.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    if (column == PackageTableModel::Status) // the two unmarked ones tie, and keep their order
        QCOMPARE(titles(installed).first(), QStringLiteral("Bora"));
    else
        QCOMPARE(titles(installed), descending);

    // Alpine is looked up again because its row depends on the sort just applied.
    const int alpine = titles(installed).indexOf("Alpine");
    QCOMPARE(installed->model()->index(alpine, column).data().toString(), shown);
    // Bora's Status cell must explain its mark in a tooltip and draw an icon.
    const QModelIndex status = installed->model()->index(titles(installed).indexOf("Bora"), PackageTableModel::Status);
    QCOMPARE(status.data(Qt::ToolTipRole).toString(), QStringLiteral("Stored copy missing"));
    QVERIFY(!status.data(Qt::DecorationRole).value<QIcon>().isNull());
}

void TestPackageTableModel::searchNarrowsBothTables_data()
{
    // Each row gives text typed into the search field and the titles each table must then show.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("created");
    QTest::newRow("nothing typed") << "" << QStringList{"Alpine", "Bora", "Chinook"} << QStringList{"Mine"};
    QTest::newRow("part of a title") << "alp" << QStringList{"Alpine"} << QStringList();
    QTest::newRow("an author") << "CLEO" << QStringList{"Bora"} << QStringList();
    QTest::newRow("a file name") << "b-chin" << QStringList{"Chinook"} << QStringList();
    QTest::newRow("a created package") << "mine" << QStringList() << QStringList{"Mine"};
    // A key written with backslashes, as the registry keeps it, matches one of Alpine's three
    // files.
    QTest::newRow("a file key") << "objects\\trees\\oak.3ds" << QStringList{"Alpine"} << QStringList();
    // Forward slashes and upper case are turned into the key form before the search (see asKeyPart
    // in aKeyFoundForAnOlderTextIsIgnored).
    QTest::newRow("a file key with slashes, any case") << "Objects/Trees/ELM" << QStringList{"Alpine"}
                                                       << QStringList();
    // Found only inside the key objects\bora\two.3ds: no title, author or file name holds "wo.3d".
    QTest::newRow("part of a file key") << "wo.3d" << QStringList{"Bora"} << QStringList();
    QTest::newRow("a track of one") << "chinook.qvtrack" << QStringList{"Chinook"} << QStringList();
    // Both Alpine and Bora hold files under objects\; Chinook's one file is under tracks\, so it
    // drops out.
    QTest::newRow("a folder several hold") << "objects\\" << QStringList{"Alpine", "Bora"} << QStringList();
    QTest::newRow("no match") << "zzz" << QStringList() << QStringList();
}

// Typing narrows both tables at once; the packages holding a file whose key
// contains the text join them when the key search answers.
void TestPackageTableModel::searchNarrowsBothTables()
{
    QFETCH(QString, text);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, created);
    MainWindow window(*fx->settings());
    window.show();
    // keyClicks types one character at a time, so the filter sees every prefix of the text before
    // the whole of it.
    QTest::keyClicks(window.findChild<QLineEdit *>("searchField"), text);
    // QTRY because key matches arrive from another thread after the typing ends.
    QTRY_COMPARE(titles(table(window, "tableInstalled")), installed);
    QCOMPARE(titles(table(window, "tableCreated")), created);
    // And it stays so: no late answer widens it again.
    QTest::qWait(100);
    QCOMPARE(titles(table(window, "tableInstalled")), installed);
    // The counts label beside the status bar's messages.
    const QString line = window.findChild<QLabel *>("statusCounts")->text();
    // startsWith, because the line may go on after the counts; with no text it gives the totals,
    // otherwise how many of each table match.
    QVERIFY2(line.startsWith(text.isEmpty() ? QStringLiteral("3 installed, 1 created")
                                            : QStringLiteral("%1 of 3 installed and %2 of 1 created match")
                                                  .arg(installed.size()).arg(created.size())),
             qPrintable(line));
}

void TestPackageTableModel::escapeClearsTheSearchAndCtrlFReachesIt()
{
    MainWindow window(*fx->settings());
    window.show();
    // Focus and shortcuts only reach an active window, so the test waits for it before sending
    // keys.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *search = window.findChild<QLineEdit *>("searchField");
    PackageTable *installed = table(window, "tableInstalled");
    // The table holds focus first, so the check below shows that Ctrl+F moved it to the field.
    installed->setFocus();
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(search->hasFocus());
    QTest::keyClicks(search, "bora");
    // No wait needed: "bora" is matched by title straight away, without the key search.
    QCOMPARE(titles(installed), QStringList{"Bora"});
    QTest::keyClick(search, Qt::Key_Escape);
    // Escape empties the field, and the next line shows every installed row back.
    QCOMPARE(search->text(), QString());
    QCOMPARE(titles(installed), (QStringList{"Alpine", "Bora", "Chinook"}));
}

// The key search answers each text on its own thread; an answer for a text
// that is no longer in the field changes nothing.
void TestPackageTableModel::aKeyFoundForAnOlderTextIsIgnored()
{
    // Searches the registry database directly, with no window in between.
    KeySearch search(RegistryView::databasePath());
    // The spy records each found signal, so the answer can be read after wait returns.
    QSignalSpy found(&search, &KeySearch::found);
    search.search("trees\\oak");
    // Waits up to five seconds for the answer from the search's own thread.
    QVERIFY(found.wait(5000));
    // The second argument of the found signal carries the ids of the packages whose keys hold the
    // text.
    const QSet<qint64> packages = found.at(0).at(1).value<QSet<qint64>>();
    // Only Alpine holds objects\trees\oak.3ds.
    QCOMPARE(packages, QSet<qint64>{fx->settings()->findPackage("c-alpine.qvpack", false)->id});

    // A model and filter built without a window, so the order in which the text and the answer
    // arrive is set by hand.
    PackageTableModel model;
    model.reload(*fx->settings());
    PackageFilter installed(false);
    installed.setSourceModel(&model);
    installed.setSearchText("elm-free");
    installed.setKeyMatches("trees\\oak", packages); // answered too late
    // The answer is for "trees\oak" while the filter's text is "elm-free", so it is dropped; no
    // title, author or file name holds "elm-free", leaving no row.
    QCOMPARE(installed.rowCount(), 0);
    installed.setSearchText("trees\\oak");
    // The same answer, now for the text in the filter, lets Alpine through.
    installed.setKeyMatches("trees\\oak", packages);
    QCOMPARE(installed.rowCount(), 1);
    // Trims, lowers the case and turns forward slashes into backslashes: the form the keys are
    // searched in.
    QCOMPARE(KeySearch::asKeyPart(" Objects/Trees/OAK "), QStringLiteral("objects\\trees\\oak"));
}

void TestPackageTableModel::theFolderColumnShowsOnlyForTwoFolders()
{
    {
        // In its own block, so this window is gone before Bora is moved and a second one is built.
        MainWindow window(*fx->settings());
        QVERIFY(table(window, "tableInstalled")->isColumnHidden(PackageTableModel::Folder));
    }
    // One package in another folder is enough to show the Folder column.
    fx->settings()->findPackage("a-bora.qvpack", false)->rootPath = QStringLiteral("/elsewhere/Quarvelo");
    MainWindow window(*fx->settings());
    PackageTable *installed = table(window, "tableInstalled");
    QVERIFY(!installed->isColumnHidden(PackageTableModel::Folder));
    const int bora = titles(installed).indexOf("Bora");
    // Written with the platform's separators, as the user would type the path.
    QCOMPARE(installed->model()->index(bora, PackageTableModel::Folder).data().toString(),
             QDir::toNativeSeparators("/elsewhere/Quarvelo"));
}

void TestPackageTableModel::emptyTablesSayWhatToDo()
{
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    // With nothing typed, the empty text tells how to fill the table; the row data has three
    // packages, so only the text is checked here.
    QVERIFY(installed->emptyText().startsWith("No packages installed yet."));
    QTest::keyClicks(window.findChild<QLineEdit *>("searchField"), "zzz");
    // QTRY, since rows may leave only once the key search has answered too.
    QTRY_COMPARE(installed->model()->rowCount(), 0);
    // Once text is typed, both tables name it between curly quotes.
    QCOMPARE(installed->emptyText(), QStringLiteral("No package matches \u201czzz\u201d."));
    QCOMPARE(table(window, "tableCreated")->emptyText(), QStringLiteral("No package matches \u201czzz\u201d."));
}

// Widths, order and sort of the columns, the split between the tables and
// the window's geometry come back after a restart, from a file in the
// resource folder; nothing is written to the user's configuration folder.
void TestPackageTableModel::columnsAndWindowAreKeptBetweenRuns()
{
    // Pointing XDG_CONFIG_HOME at an empty folder means anything written to the user's
    // configuration there would show up in filesBelow below.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    // The splitter's saved bytes are kept to compare with those of the reopened window.
    QByteArray splitterState;
    {
        MainWindow window(*fx->settings());
        window.show();
        PackageTable *installed = table(window, "tableInstalled");
        installed->header()->resizeSection(PackageTableModel::Author, 251);
        // Moves the Size column to the first visual place; its logical index is unchanged.
        installed->header()->moveSection(installed->header()->visualIndex(PackageTableModel::Size), 0);
        // Files descending is 3, 2, 1: Alpine, Bora, Chinook.
        installed->sortByColumn(PackageTableModel::Files, Qt::DescendingOrder);
        table(window, "tableCreated")->header()->resizeSection(PackageTableModel::Title, 173);
        window.resize(700, 500);
        auto *splitter = window.findChild<QSplitter *>("splitter");
        splitter->setSizes({300, 100});
        splitterState = splitter->saveState();
        // Saved explicitly before the window is destroyed.
        window.saveWindowState();
    }
    QVERIFY(QFileInfo::exists(fx->env.resources() + "/Window.ini"));
    // An empty list shows the configuration folder was never written.
    QCOMPARE(filesBelow(config.path()), QStringList());

    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    QCOMPARE(installed->header()->sectionSize(PackageTableModel::Author), 251);
    QCOMPARE(installed->header()->visualIndex(PackageTableModel::Size), 0);
    QCOMPARE(installed->header()->sortIndicatorSection(), int(PackageTableModel::Files));
    QCOMPARE(installed->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // The sort by Files descending is restored, which gives the same three titles as the title
    // sort here.
    QCOMPARE(titles(installed), (QStringList{"Alpine", "Bora", "Chinook"}));
    QCOMPARE(table(window, "tableCreated")->header()->sectionSize(PackageTableModel::Title), 173);
    QCOMPARE(window.size(), QSize(700, 500));
    QCOMPARE(window.findChild<QSplitter *>("splitter")->saveState(), splitterState);
    // Leaves the environment as it was for the tests after this one.
    qunsetenv("XDG_CONFIG_HOME");
}

void TestPackageTableModel::contextMenuOffersWhatTheRowAllows_data()
{
    // Each row gives a table and what its context menu must list for its first row.
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<QStringList>("entries"); // enabled ones without "&"; "-" a separator
    // The installed table offers Uninstall and Check; the created one offers Remove from List and
    // no Check.
    QTest::newRow("installed") << "tableInstalled"
                               << QStringList{"Details…", "Ride", "-", "Uninstall…", "-", "Save As…",
                                              "Show in File Manager", "Check"};
    QTest::newRow("created") << "tableCreated"
                             << QStringList{"Details…", "Ride", "-", "Remove from List…", "-", "Save As…",
                                            "Show in File Manager"};
}

void TestPackageTableModel::contextMenuOffersWhatTheRowAllows()
{
    QFETCH(QString, tableName);
    QFETCH(QStringList, entries);
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *rows = table(window, qPrintable(tableName));
    // Row 0 is made current so the menu acts on a package.
    rows->setCurrentIndex(rows->model()->index(0, 0));
    // contextMenu hands back a menu that the unique_ptr deletes at the end of the test.
    std::unique_ptr<QMenu> menu(window.contextMenu(rows));
    QStringList shown;
    for (const QAction *action : menu->actions())
        shown << (action->isSeparator() ? QStringLiteral("-")
                                        : action->isEnabled() ? action->text().remove('&') : QStringLiteral("(off)"));
    QCOMPARE(shown, entries);
    // The same actions are in the menu bar, each with its key.
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            QVERIFY2(!action->shortcut().isEmpty() && !action->associatedObjects().isEmpty(),
                     qPrintable(action->text()));
    }
    // Several selected: Uninstall says how many.
    if (tableName == "tableInstalled") {
        // All three installed rows.
        rows->selectAll();
        std::unique_ptr<QMenu> several(window.contextMenu(rows));
        // Index 3 is the Uninstall entry: after Details, Ride and a separator.
        QCOMPARE(several->actions().at(3)->text().remove('&'), QStringLiteral("Uninstall 3 Packages…"));
    }
}

void TestPackageTableModel::contextMenuActionsAct()
{
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    // Chinook is chosen by title, so the stored path below matches it.
    installed->setCurrentIndex(installed->model()->index(titles(installed).indexOf("Chinook"), 0));
    std::unique_ptr<QMenu> menu(window.contextMenu(installed));
    // Finds an action by its text without "&"; gives null when no action has that text.
    const auto entry = [&menu](const QString &text) {
        for (QAction *action : menu->actions())
            if (action->text().remove('&') == text)
                return action;
        return static_cast<QAction *>(nullptr);
    };
    const QString stored = PackageStore::storedPath("b-chinook.qvpack", false);

    entry("Show in File Manager")->trigger();
    // The recorder notes each path it was asked to show in the file manager.
    QCOMPARE(prompts->shownInFileManager, QStringList{stored});

    struct SavingPrompts : RecordingPrompts
    {
        QString target;
        // Answers the save dialog at once with target, without asking anyone.
        QString getSaveFileName(QWidget *, const QString &, const QString &, const QString &) override { return target; }
    } saving;
    QTemporaryDir elsewhere;
    saving.target = elsewhere.filePath("Copy.qvpack");
    // Swapped in only for Save As, then the recorder is put back, so later prompts of this test
    // are recorded again.
    Prompts::setInstance(&saving);
    entry("Save As…")->trigger();
    Prompts::setInstance(prompts);
    // Each read has a different fallback text, so two missing files cannot compare equal: the copy
    // must really match the stored file.
    QCOMPARE(readAll(saving.target, "<none>"), readAll(stored, "<stored>"));

    entry("Details…")->trigger();
    // QTRY, since the details dialog may be shown only after the event loop runs.
    QTRY_VERIFY(window.findChild<QDialog *>("PackageDetails") && window.findChild<QDialog *>("PackageDetails")->isVisible());
}

// Packages chosen together in File > Open queue: one installer after the
// other, each saying which of how many it is.
void TestPackageTableModel::severalOpenedAtOnceQueueWithTheirCount()
{
    // The packages are written into a temporary folder standing for downloads.
    QTemporaryDir downloads;
    QStringList paths;
    for (const char *name : {"One.qvpack", "Two.qvpack", "Three.qvpack"})
        paths << writeTestPackageIn(downloads.path(), name, threeFilePackage());
    struct ChoosingPrompts : RecordingPrompts
    {
        QStringList chosen;
        // Hands back every path at once, as a multiple choice in the open dialog would.
        QStringList getOpenFileNames(QWidget *, const QString &, const QString &, const QString &) override
        {
            return chosen;
        }
    } choosing;
    choosing.chosen = paths;
    Prompts::setInstance(&choosing);
    MainWindow window(*fx->settings());
    window.show();
    window.findChild<QAction *>("actionOpen")->trigger();
    QStringList titlesSeen;
    // Each round waits for the installer that is showing, notes its title and closes it, which
    // lets the next one in the queue open.
    for (int n = 1; n <= 3; ++n) {
        QDialog *shown = nullptr;
        QTRY_VERIFY((shown = [&window]() -> QDialog * {
            // Closed dialogs may stay as hidden children, so only a visible one counts.
            for (QDialog *dialog : window.findChildren<QDialog *>("LoadPackage"))
                if (dialog->isVisible())
                    return dialog;
            return nullptr;
        }()));
        titlesSeen << shown->windowTitle();
        shown->close();
    }
    Prompts::setInstance(prompts);
    QCOMPARE(titlesSeen.size(), 3);
    for (int n = 1; n <= 3; ++n)
        QVERIFY2(titlesSeen.at(n - 1).endsWith(QStringLiteral("(%1 of 3)").arg(n)), qPrintable(titlesSeen.at(n - 1)));
}

// Check reads every file of the selected packages and says what it found,
// in one summary naming the files, the problems first; the status column follows.
void TestPackageTableModel::checkTellsWhatItFoundAndMarksIt()
{
    // Alpine now has one missing file; Chinook is left whole.
    QVERIFY(QFile::remove(fx->root() + "objects/trees/oak.3ds"));
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    for (const QString &title : {QStringLiteral("Alpine"), QStringLiteral("Chinook")})
        installed->selectionModel()->select(installed->model()->index(titles(installed).indexOf(title), 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.findChild<QAction *>("actionCheck")->trigger();
    // Blocks until the check's work running off the main thread is done.
    waitForLongWork();
    // The result goes to the summary window, not to a message.
    QCOMPARE(prompts->told, QStringList());
    auto *summary = window.findChild<CheckSummary *>("CheckSummary");
    QVERIFY(summary && summary->isVisible());
    // Two checked, one with a problem.
    QCOMPARE(summary->headline(), QStringLiteral("2 checked: 1 with missing files"));
    // Alpine, which has the problem, comes first; each row counts what was found.
    QCOMPARE(summary->rows(), (QStringList{"Alpine: 1 missing.", "Chinook: no file changed or missing (1 checked)."}));
    // Under each package's row, one child per file with a problem: its key in column 0, what was
    // found in column 1.
    const QTreeWidgetItem *alpineRow = summary->findChild<QTreeWidget *>("checkedList")->topLevelItem(0);
    QCOMPARE(alpineRow->childCount(), 1);
    QCOMPARE(alpineRow->child(0)->text(0) + ": " + alpineRow->child(0)->text(1),
             QStringLiteral("objects\\trees\\oak.3ds: missing"));
    const int alpine = titles(installed).indexOf("Alpine");
    // QTRY, because the mark in the Status column follows the check rather than coming with it.
    QTRY_COMPARE(installed->model()->index(alpine, PackageTableModel::Status).data().toString(),
                 QStringLiteral("Files of this package: 1 missing"));
}

// One change acts on one simulator folder: packages of two are refused
// before any dialog opens, naming both folders.
void TestPackageTableModel::packagesOfTwoFoldersAreNotUninstalledTogether()
{
    // Bora lives in another folder; Alpine and Chinook stay in the fixture's.
    fx->settings()->findPackage("a-bora.qvpack", false)->rootPath = QStringLiteral("/elsewhere/Quarvelo");
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    // The selection spans both folders.
    installed->selectAll();
    window.findChild<QAction *>("actionUninstall")->trigger();
    // Refused before any uninstall dialog is created.
    QCOMPARE(window.findChildren<QDialog *>("PackageDetails").size(), 0);
    // Exactly one message, naming both folders.
    QCOMPARE(prompts->told.size(), 1);
    QVERIFY2(prompts->told.first().contains(QDir::toNativeSeparators("/elsewhere/Quarvelo"))
                 && prompts->told.first().contains(QDir::toNativeSeparators(QDir::cleanPath(fx->root()))),
             qPrintable(prompts->told.first()));
}

// The search stays as typed when the registry changes: a package installed
// meanwhile that holds the file shows too.
void TestPackageTableModel::aPackageInstalledMeanwhileJoinsTheKeySearch()
{
    MainWindow window(*fx->settings());
    window.show();
    // Typed before Delta exists: no package holds trees\birch yet.
    QTest::keyClicks(window.findChild<QLineEdit *>("searchField"), "trees\\birch");
    // Gives the key search time to answer before the empty table is checked.
    QTest::qWait(200);
    QCOMPARE(titles(table(window, "tableInstalled")), QStringList());
    fx->title = "Delta";
    fx->install("d-delta.qvpack", {{"objects/trees/birch.3ds", "b"}});
    // Reloads the tables from the registry, keeping the text in the field.
    window.init(); // as the registry's watcher does once the change is seen
    // QTRY, since the key search for the unchanged text runs again and answers later.
    QTRY_COMPARE(titles(table(window, "tableInstalled")), QStringList{"Delta"});
}

// Another process changed the registry, and the tables are filled again:
// what the user had selected, and the current row, stay so.
void TestPackageTableModel::selectionOutlivesTheTablesBeingFilledAgain()
{
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    // Looks the row up by title each time, since rows move when the tables are filled again.
    const auto rowOf = [&](const char *title) { return installed->model()->index(titles(installed).indexOf(title), 0); };
    installed->selectionModel()->select(rowOf("Alpine"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    installed->selectionModel()->select(rowOf("Chinook"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // NoUpdate makes Bora current without selecting it, so the current row and the selection can
    // be checked apart.
    installed->selectionModel()->setCurrentIndex(rowOf("Bora"), QItemSelectionModel::NoUpdate);
    fx->title = "Aardvark";
    // Aardvark sorts before Alpine, so every selected row gets a new index.
    fx->install("e-aardvark.qvpack", {{"objects/e.3ds", "e"}}); // sorts first: every row moves
    window.init();
    QCOMPARE(titles(installed), (QStringList{"Aardvark", "Alpine", "Bora", "Chinook"}));
    QStringList selected;
    for (const QModelIndex &row : installed->selectionModel()->selectedRows())
        selected << row.data().toString();
    // Sorted, since selectedRows gives no fixed order.
    selected.sort();
    QCOMPARE(selected, (QStringList{"Alpine", "Chinook"}));
    QCOMPARE(installed->currentIndex().data().toString(), QStringLiteral("Bora"));
}

void TestPackageTableModel::namesSortNumbersAsNumbers_data()
{
    // Each row gives two names and the sign compareNaturally must give for a against b.
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // of a against b
    QTest::newRow("2 before 10") << "Package 2" << "Package 10" << -1;
    QTest::newRow("any case") << "package 2" << "Package 10" << -1;
    // The numbers tie, so the text after them decides: "b" after "a".
    QTest::newRow("same number, then the text") << "Loop 3b" << "Loop 3a" << 1;
    // 007 counts as 7, which is less than 8.
    QTest::newRow("leading zeros count as the value") << "Loop 007" << "Loop 8" << -1;
    // Both numbers are above the largest 64-bit unsigned value (about 1.8e19); the 20-digit run of
    // nines is still below 10^20.
    QTest::newRow("longer numbers than 64 bits") << "Ride 99999999999999999999" << "Ride 100000000000000000000" << -1;
    // A name opening with a number sorts before one opening with a letter.
    QTest::newRow("text before a number") << "Alpine" << "2 Alpine" << 1;
    QTest::newRow("file names") << "loop-9.qvpack" << "loop-12.qvpack" << -1;
    // Equal apart from case gives 0.
    QTest::newRow("equal") << "Same 1" << "same 1" << 0;
}

void TestPackageTableModel::namesSortNumbersAsNumbers()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(PackageFilter::compareNaturally(a, b), order);
    // Swapping the names must flip the sign, so each row checks both directions.
    QCOMPARE(PackageFilter::compareNaturally(b, a), -order);
}

// "Package 10" sorts after "Package 2", in the title and the file columns alike.
void TestPackageTableModel::titlesSortNumbersAsNumbersInTheTable()
{
    for (const char *title : {"Package 10", "Package 2", "Package 1"}) {
        fx->title = title;
        // File names Package-10.qvpack, Package-2.qvpack and Package-1.qvpack, each with one file.
        fx->install(QString::fromLatin1(title).replace(' ', '-') + ".qvpack", {{QStringLiteral("objects/%1.3ds").arg(title), "x"}});
    }
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->sortByColumn(PackageTableModel::Title, Qt::AscendingOrder);
    // A plain text sort would give Package 1, Package 10, Package 2; the natural sort puts 2
    // before 10.
    QCOMPARE(titles(installed), (QStringList{"Alpine", "Bora", "Chinook", "Package 1", "Package 2", "Package 10"}));
    installed->sortByColumn(PackageTableModel::File, Qt::AscendingOrder);
    // a-bora, b-chinook and c-alpine sort before the Package files, so mid(3) drops them.
    QCOMPARE(titles(installed).mid(3), (QStringList{"Package 1", "Package 2", "Package 10"}));
}

void TestPackageTableModel::createdPackagesShowAuthorAndFilesAndAreFound_data()
{
    // Each row gives text typed into the search field and the titles the created table must then
    // show.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("created");
    QTest::newRow("nothing typed") << "" << QStringList{"Made", "Mine"};
    // Lower case finds "Zed Quill".
    QTest::newRow("the author its copy names") << "quill" << QStringList{"Made"};
    QTest::newRow("a file it holds") << "objects\\made\\crate.3ds" << QStringList{"Made"};
    // Turned into made\cra, which is part of the key objects\made\crate.3ds.
    QTest::newRow("part of a file, with slashes") << "Made/Cra" << QStringList{"Made"};
    QTest::newRow("a track of the other") << "mine.qvtrack" << QStringList{"Mine"};
    // Two characters: no key search answers it, and no title, author or file name holds "3d".
    QTest::newRow("too short for a file key") << "3d" << QStringList();
}

// The registry keeps neither the author nor the files of a package made
// here: its stored copy tells them, and the search finds it by them as it
// finds an installed one.
void TestPackageTableModel::createdPackagesShowAuthorAndFilesAndAreFound()
{
    QFETCH(QString, text);
    QFETCH(QStringList, created);
    fx->title = "Made";
    fx->author = "Zed Quill";
    // Made is a created package, as the trailing true says, holding three files.
    fx->install("z-made.qvpack", {{"tracks/Made.qvtrack", "t"}, {"objects/made/crate.3ds", "c"},
                                  {"objects/made/crate.png", "p"}}, true);
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *own = table(window, "tableCreated");
    const int made = titles(own).indexOf("Made");
    QCOMPARE(own->model()->index(made, PackageTableModel::Author).data().toString(), QStringLiteral("Zed Quill"));
    // Author and file count come from Made's stored copy.
    QCOMPARE(own->model()->index(made, PackageTableModel::Files).data().toString(), QStringLiteral("3"));
    const int mine = titles(own).indexOf("Mine");
    QCOMPARE(own->model()->index(mine, PackageTableModel::Author).data().toString(), QStringLiteral("Me"));
    // Mine shows its own author and its one file the same way.
    QCOMPARE(own->model()->index(mine, PackageTableModel::Files).data().toString(), QStringLiteral("1"));

    QTest::keyClicks(window.findChild<QLineEdit *>("searchField"), text);
    QTRY_COMPARE(titles(own), created);
}

// Every row says which folder its package went into when that is not the
// current one, even when all went into one folder; the created packages went
// into none, so their table has no such column.
void TestPackageTableModel::rowsSayTheFolderWhenItIsNotTheCurrentOne()
{
    // A temporary folder made current, so every installed package lives in a folder that is not
    // the current one.
    QTemporaryDir elsewhere;
    // The call's result carries ok; the second argument is left unset.
    QVERIFY(fx->settings()->storePreferences(elsewhere.path(), std::nullopt).ok);
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    QVERIFY(!installed->isColumnHidden(PackageTableModel::Folder));
    QVERIFY(table(window, "tableCreated")->isColumnHidden(PackageTableModel::Folder));
    // The fixture's root, cleaned and with native separators, as the column writes it.
    const QString folder = QDir::toNativeSeparators(QDir::cleanPath(fx->root()));
    for (int row = 0; row < installed->model()->rowCount(); ++row) {
        const QModelIndex cell = installed->model()->index(row, PackageTableModel::Folder);
        QCOMPARE(cell.data().toString(), folder);
        // The title's tooltip names the folder too.
        QVERIFY2(installed->model()->index(row, PackageTableModel::Title).data(Qt::ToolTipRole).toString()
                     .contains(folder),
                 qPrintable(titles(installed).at(row)));
    }

    // Back in that folder, nothing needs saying.
    QVERIFY(fx->settings()->storePreferences(fx->root(), std::nullopt).ok);
    // Reloads the tables after the current folder changed back.
    window.init();
    QVERIFY(installed->isColumnHidden(PackageTableModel::Folder));

    // With packages in two folders, the rows of the current one say nothing.
    fx->settings()->findPackage("a-bora.qvpack", false)->rootPath = QStringLiteral("/elsewhere/Quarvelo");
    // Reloads after Bora moved to another folder.
    window.init();
    QVERIFY(!installed->isColumnHidden(PackageTableModel::Folder));
    // Alpine lives in the current folder, so its cell stays empty.
    QCOMPARE(installed->model()->index(titles(installed).indexOf("Alpine"), PackageTableModel::Folder).data().toString(),
             QString());
}

// Ride starts the simulator of the folder the package went into, on the
// track there, whatever folder is current; when that folder is gone it says so.
void TestPackageTableModel::rideStartsThePackagesOwnFolderOrRefuses()
{
    // Three folders: the rides recorded by the fixture's simulator, a second current simulator
    // folder, and the rides that one records.
    QTemporaryDir records;
    QTemporaryDir current;
    QTemporaryDir currentRecords;
    // Writes into the fixture's root a simulator that records each ride it is started for in
    // records.
    writeStandInSimulator(fx->root(), records.path());
    writeStandInSimulator(current.path() + "/", currentRecords.path());
    fx->title = "Dune";
    // Dune is installed with Dune.qvtrack named as its track.
    fx->install("dune.qvpack", {{"tracks/Dune.qvtrack", "track"}}, false, QString(), "Dune.qvtrack");
    // The other folder becomes current, so a ride started in it would show up in currentRecords.
    QVERIFY(fx->settings()->storePreferences(current.path(), std::nullopt).ok);
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    installed->setCurrentIndex(installed->model()->index(titles(installed).indexOf("Dune"), 0));
    window.findChild<QAction *>("actionRide")->trigger();
    QCOMPARE(prompts->told, QStringList());
    // QTRY, since the ride is recorded by another process.
    QTRY_COMPARE(recordedRides(records.path()).size(), 1);
    // Started with -s and the full path of the track in Dune's own folder.
    QCOMPARE(recordedRides(records.path()).first(), (QStringList{"-s", fx->root() + "tracks/Dune.qvtrack"}));
    QCOMPARE(recordedRides(currentRecords.path()).size(), 0);
    QCOMPARE(prompts->told, QStringList());

    // Dune now points at a folder that does not exist.
    fx->settings()->findPackage("dune.qvpack", false)->rootPath = "/gone/Quarvelo";
    window.findChild<QAction *>("actionRide")->trigger();
    // One message, naming the missing folder and saying it is not there.
    QCOMPARE(prompts->told.size(), 1);
    QVERIFY2(prompts->told.first().contains(QDir::toNativeSeparators("/gone/Quarvelo"))
                 && prompts->told.first().contains("not there"),
             qPrintable(prompts->told.first()));
    // Waits so a ride started by the second trigger would have time to be recorded; the total must
    // stay at the first ride.
    QTest::qWait(200);
    QCOMPARE(recordedRides(records.path()).size() + recordedRides(currentRecords.path()).size(), 1);
}

// With many packages checked at once the result is one window no taller than
// the screen: a line that counts them, and the list scrolling, the one with a
// problem first wherever it sorts.
void TestPackageTableModel::checkOfManyPackagesIsOneSummaryThatFitsTheScreen()
{
    // Forty more packages of two files each: with the fixture's three, 43 installed.
    for (int n = 1; n <= 40; ++n) {
        fx->title = QByteArray("Ride ") + QByteArray::number(n);
        fx->install(QStringLiteral("ride-%1.qvpack").arg(n), {{QStringLiteral("objects/ride%1/a.3ds").arg(n), "a"},
                                                              {QStringLiteral("objects/ride%1/b.3ds").arg(n), "b"}});
    }
    // Changes one file of Ride 37, which makes Ride 37 the one package with a problem.
    QVERIFY(writeAll(fx->root() + "objects/ride37/b.3ds", "changed by hand"));
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    // Every installed package is checked.
    installed->selectAll();
    window.findChild<QAction *>("actionCheck")->trigger();
    waitForLongWork();
    QCOMPARE(prompts->told, QStringList());
    auto *summary = window.findChild<CheckSummary *>("CheckSummary");
    QVERIFY(summary);
    QTRY_VERIFY(summary->isVisible());
    // All 43 counted, one with a changed file.
    QCOMPARE(summary->headline(), QStringLiteral("43 checked: 1 with changed files"));
    QCOMPARE(summary->rows().first(), QStringLiteral("Ride 37: 1 changed."));
    // One row per package checked.
    QCOMPARE(summary->rows().size(), 43);
    // Past the changed one, by title as the table sorts them: Ride 2 before Ride 10.
    QVERIFY(summary->rows().indexOf("Ride 2: no file changed or missing (2 checked).")
            < summary->rows().indexOf("Ride 10: no file changed or missing (2 checked)."));
    // The screen's geometry without its panels and task bars.
    const QRect screen = summary->screen()->availableGeometry();
    QVERIFY2(summary->height() <= screen.height() && summary->width() <= screen.width(),
             qPrintable(QStringLiteral("%1x%2 on %3x%4").arg(summary->width()).arg(summary->height())
                            .arg(screen.width()).arg(screen.height())));
    auto *list = summary->findChild<QTreeWidget *>("checkedList");
    // A maximum above zero means the list has more rows than it can show, so it scrolls.
    QVERIFY(list->verticalScrollBar()->maximum() > 0);
    // The changed file is named by its key, with backslashes.
    QCOMPARE(list->topLevelItem(0)->child(0)->text(0), QStringLiteral("objects\\ride37\\b.3ds"));
    // Ride 37, the first row, has a changed file, so Repair is enabled.
    QVERIFY(summary->findChild<QPushButton *>("buttonRepair")->isEnabled());
}

// A package whose folder is gone is not read at all: the summary says why.
void TestPackageTableModel::checkOfAPackageWhoseFolderIsGoneSaysSo()
{
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    installed->selectAll();
    // cleanPath drops the trailing slash, so the rename moves the folder itself.
    const QString root = QDir::cleanPath(fx->root());
    // Moved after the window has read the registry, so the packages are listed but their folder is
    // gone.
    QVERIFY(QDir().rename(root, root + "-moved"));
    window.findChild<QAction *>("actionCheck")->trigger();
    waitForLongWork();
    auto *summary = window.findChild<CheckSummary *>("CheckSummary");
    // Put back before any check can fail, so cleanup finds the folder where it was.
    QVERIFY(QDir().rename(root + "-moved", root));
    QVERIFY(summary);
    // All three installed packages are in the moved folder.
    QCOMPARE(summary->headline(), QStringLiteral("3 checked: 3 in a folder that is not there"));
    QCOMPARE(summary->rows().first(),
             QStringLiteral("Alpine: not checked: its simulator folder %1 is not there.").arg(QDir::toNativeSeparators(root)));
    // Nothing can be repaired in a folder that is not there.
    QVERIFY(!summary->findChild<QPushButton *>("buttonRepair")->isEnabled());
}

void TestPackageTableModel::repairFromTheSummaryOpensThePackagesDetails()
{
    // Alpine gets a missing file, so its summary row can be repaired.
    QVERIFY(QFile::remove(fx->root() + "objects/trees/oak.3ds"));
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    installed->selectAll();
    window.findChild<QAction *>("actionCheck")->trigger();
    waitForLongWork();
    auto *summary = window.findChild<CheckSummary *>("CheckSummary");
    QVERIFY(summary);
    auto *list = summary->findChild<QTreeWidget *>("checkedList");
    auto *repair = summary->findChild<QPushButton *>("buttonRepair");
    // Only a package with a changed or missing file can be repaired.
    list->setCurrentItem(list->topLevelItem(1));
    // Row 1 is Bora, which has no problem.
    QVERIFY(!repair->isEnabled());
    list->setCurrentItem(list->topLevelItem(0));
    // Alpine comes first because it has the problem.
    QCOMPARE(list->topLevelItem(0)->text(0), QStringLiteral("Alpine"));
    QVERIFY(repair->isEnabled());
    // A QPointer becomes null if the summary is deleted, so the check below holds whether it is
    // closed or destroyed.
    const QPointer<CheckSummary> shown(summary);
    repair->click();
    QDialog *details = nullptr;
    QTRY_VERIFY((details = window.findChild<QDialog *>("PackageDetails")) && details->isVisible());
    // The details of that package, offering Repair; the summary has gone.
    QTRY_VERIFY(details->findChild<QPushButton *>("buttonRepair")->isVisible());
    QTRY_VERIFY(shown.isNull() || !shown->isVisible());
}

// After an uninstall the row that took the package's place is current and
// selected: the selection does not jump to the top.
void TestPackageTableModel::selectionStaysInPlaceAfterAnUninstall()
{
    for (const char *title : {"Delta", "Echo", "Foxtrot"}) {
        // Delta, Echo and Foxtrot sort after the fixture's three, giving Echo a place in the
        // middle of six rows.
        fx->title = title;
        fx->install(QString::fromLatin1(title).toLower() + ".qvpack",
                    {{QStringLiteral("objects/%1.3ds").arg(title), "x"}});
    }
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    const QModelIndex echo = installed->model()->index(titles(installed).indexOf("Echo"), 0);
    // Echo becomes current and the only selected row.
    installed->selectionModel()->setCurrentIndex(echo, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Uninstalls Echo straight through the uninstaller, not through the window's actions.
    PackageUninstaller uninstaller(fx->settings(), fx->settings()->findPackage("echo.qvpack", false));
    uninstaller.open();
    // findRows must succeed before the uninstall can run.
    QVERIFY(uninstaller.findRows());
    // The default ticks choose what is removed; the result carries ok.
    QVERIFY(uninstallWith(uninstaller, uninstaller.defaultTicks(), fx->settings()).ok);
    // Reloads the tables as the registry's watcher would.
    window.init();
    QCOMPARE(titles(installed), (QStringList{"Alpine", "Bora", "Chinook", "Delta", "Foxtrot"}));
    // Echo was at row 4 of six; after it goes, Foxtrot is at row 4 and takes its place.
    QCOMPARE(installed->currentIndex().data().toString(), QStringLiteral("Foxtrot"));
    QCOMPARE(installed->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(installed->selectionModel()->selectedRows().first().data().toString(), QStringLiteral("Foxtrot"));
}

// The status bar says how many rows are selected; a message beside the
// counts goes after a while instead of staying for good.
void TestPackageTableModel::theStatusBarCountsTheSelectedAndMessagesGo()
{
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    auto *line = window.findChild<QLabel *>("statusCounts");
    // With nothing selected, the counts say nothing about a selection.
    QVERIFY2(!line->text().contains("selected"), qPrintable(line->text()));
    installed->selectAll();
    // All three installed rows selected.
    QVERIFY2(line->text().startsWith("3 installed, 1 created, 3 selected"), qPrintable(line->text()));
    installed->clearSelection();
    QVERIFY2(!line->text().contains("selected"), qPrintable(line->text()));

    // A short timeout, so the test does not wait long for the message to go.
    window.setStatusMessageTimeout(300);
    window.showStatusMessage("Installed \"Loop Ride\": 3 files written.");
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Installed \"Loop Ride\": 3 files written."));
    // QTRY polls until the message has gone.
    QTRY_COMPARE(window.statusBar()->currentMessage(), QString());
}

// Sizes in the table are written as the installer and the progress windows
// write them (kB, MB), not in another unit.
void TestPackageTableModel::sizesAreWrittenAsTheInstallerWritesThem()
{
    fx->title = "Big";
    // 300000 bytes of noise make Big's stored copy some hundreds of kilobytes.
    fx->install("big.qvpack", {{"objects/big.3ds", noise(300000, 9)}});
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    const qint64 size = QFileInfo(PackageStore::storedPath("big.qvpack", false)).size();
    const QString shown = installed->model()->index(titles(installed).indexOf("Big"), PackageTableModel::Size).data().toString();
    // SI format counts in thousands and writes kB, not KiB.
    QCOMPARE(shown, QLocale().formattedDataSize(size, 1, QLocale::DataSizeSIFormat));
    QVERIFY2(shown.endsWith(" kB"), qPrintable(shown));
}

// Room the window gains goes to the titles, not to the status column at the
// end; given back when it shrinks again, so nothing scrolls sideways.
void TestPackageTableModel::columnsTakeTheRoomTheWindowGains()
{
    MainWindow window(*fx->settings());
    // Sized before being shown, so the first layout uses this size.
    window.resize(900, 500);
    window.show();
    // Waits until the window is exposed, since column widths are only set once it is laid out.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    PackageTable *installed = table(window, "tableInstalled");
    QHeaderView *header = installed->header();
    // Wide enough for every column: they span the table, the rest in the title.
    QTRY_COMPARE(header->length(), installed->viewport()->width());
    const int title = header->sectionSize(PackageTableModel::Title);
    const int status = header->sectionSize(PackageTableModel::Status);
    const int before = installed->viewport()->width();
    // 300 pixels wider; part of that goes to frames and the splitter rather than to this table.
    window.resize(window.width() + 300, window.height());
    // The table's viewport must gain more than 200 of them.
    QTRY_VERIFY(installed->viewport()->width() > before + 200);
    // Title gains all the width the viewport gained; the other columns keep theirs.
    QTRY_COMPARE(header->sectionSize(PackageTableModel::Title), title + installed->viewport()->width() - before);
    QVERIFY(installed->viewport()->width() - before > 200);
    // The Status column, last, keeps its width.
    QCOMPARE(header->sectionSize(PackageTableModel::Status), status);
    QCOMPARE(header->length(), installed->viewport()->width());
    window.resize(window.width() - 300, window.height());
    // Shrinking gives the width back, and Title returns to its first size.
    QTRY_COMPARE(header->sectionSize(PackageTableModel::Title), title);
    // Nothing scrolls sideways once the window is narrow again.
    QTRY_VERIFY(!installed->horizontalScrollBar()->isVisible());
}

// What the titles took of a wide window is not kept as their width: in a
// narrower one (or at scale 2) the columns fit again. Nor is the room an
// earlier version gave to the last column.
void TestPackageTableModel::columnsKeptDoNotOutgrowASmallerWindow()
{
    int title = 0;
    {
        MainWindow wide(*fx->settings());
        PackageTable *installed = table(wide, "tableInstalled");
        // Read before the window is shown or widened: the width a new window gives Title.
        title = installed->header()->sectionSize(PackageTableModel::Title);
        wide.resize(1400, 600);
        wide.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wide));
        QTRY_COMPARE(installed->header()->length(), installed->viewport()->width());
        // The wide window gave Title more room.
        QVERIFY(installed->header()->sectionSize(PackageTableModel::Title) > title);
        // An earlier version's last column, stretched to the window.
        table(wide, "tableCreated")->header()->resizeSection(PackageTableModel::Status, 900);
        // Saves the wide state for the narrow window below to read.
        wide.saveWindowState();
    }
    MainWindow narrow(*fx->settings());
    narrow.resize(760, 540);
    narrow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&narrow));
    // Title may come back at most 40 pixels above the width of a new window.
    QCOMPARE(table(narrow, "tableInstalled")->header()->sectionSize(PackageTableModel::Title) <= title + 40, true);
    for (const char *name : {"tableInstalled", "tableCreated"}) {
        PackageTable *rows = table(narrow, name);
        // Both tables must fit their viewport, even with the 900 saved for Status.
        QTRY_VERIFY2(rows->header()->length() <= rows->viewport()->width(),
                     qPrintable(QStringLiteral("%1: %2 > %3").arg(name).arg(rows->header()->length())
                                    .arg(rows->viewport()->width())));
    }
}

// Enter on several selected rows opens the details of each, not of one.
void TestPackageTableModel::enterOnSeveralRowsOpensTheDetailsOfEach()
{
    MainWindow window(*fx->settings());
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    // All three installed rows.
    installed->selectAll();
    // One Return press with three rows selected.
    QTest::keyClick(installed, Qt::Key_Return);
    // One details dialog per selected row.
    QTRY_COMPARE(window.findChildren<QDialog *>("PackageDetails").size(), 3);
    for (QDialog *details : window.findChildren<QDialog *>("PackageDetails"))
        QTRY_VERIFY(details->isVisible());
    // No message comes with them.
    QCOMPARE(prompts->told, QStringList());
}

// Save As in the main window proposes the user's documents (then where a
// copy went last), never the simulator's tracks folder.
void TestPackageTableModel::saveAsStartsOutsideTheSimulatorFolder()
{
    struct SavingPrompts : RecordingPrompts
    {
        QString target;
        QStringList proposed;
        QString getSaveFileName(QWidget *, const QString &, const QString &dir, const QString &) override
        {
            // Records the folder each save dialog proposed, and answers with target.
            proposed << dir;
            return target;
        }
    } saving;
    QTemporaryDir elsewhere;
    saving.target = elsewhere.filePath("Copy.qvpack");
    Prompts::setInstance(&saving);
    MainWindow window(*fx->settings());
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    // Row 0 is Alpine, as a new window sorts by title.
    installed->setCurrentIndex(installed->model()->index(0, 0));
    window.findChild<QAction *>("actionSaveAs")->trigger();
    // Triggered twice: the second proposal must follow where the first copy went.
    window.findChild<QAction *>("actionSaveAs")->trigger();
    Prompts::setInstance(prompts);
    QCOMPARE(saving.proposed.size(), 2);
    // The first proposal is not inside the simulator folder.
    QVERIFY2(!saving.proposed.first().startsWith(QDir::cleanPath(fx->root())), qPrintable(saving.proposed.first()));
    // It names the package's own file name.
    QCOMPARE(QFileInfo(saving.proposed.first()).fileName(), QStringLiteral("c-alpine.qvpack"));
    // The second proposes the folder of the first copy, with the same file name.
    QCOMPARE(saving.proposed.at(1), elsewhere.filePath("c-alpine.qvpack"));
}

void TestPackageTableModel::marksFollowChangesMadeByHand_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("mark");
    // Each row gives a change to oak.3ds and the mark Alpine's Status column must then show.
    QTest::newRow("a file deleted") << "delete" << "Files of this package: 1 missing";
    QTest::newRow("a file written over in place") << "edit" << "Files of this package: 1 changed";
    // A new file renamed over the old one counts as changed, not missing.
    QTest::newRow("a file replaced by another") << "replace" << "Files of this package: 1 changed";
}

// While the window is open, a file of an installed package deleted or edited
// by hand is marked within a few seconds, without a restart or a change of
// the window's own: the folders the packages use are watched.
void TestPackageTableModel::marksFollowChangesMadeByHand()
{
    QFETCH(QString, change);
    QFETCH(QString, mark);
    MainWindow window(*fx->settings());
    window.show();
    // A short settle time, so a change is acted on quickly in the test.
    window.folderWatch()->setSettleTime(100);
    // Waits until the folder holding oak.3ds is watched; a change made earlier could go unseen.
    QTRY_VERIFY(window.folderWatch()->folders().contains(fx->root() + "objects/trees/"));
    // Waits for the window's own first check to end, so the mark below can only come from the
    // change.
    QTRY_VERIFY(!window.problemMarks()->isChecking());
    PackageTable *installed = table(window, "tableInstalled");
    // Looks the row up each time, in case rows move.
    const auto statusOf = [&](const char *title) {
        return installed->model()->index(titles(installed).indexOf(title), PackageTableModel::Status).data().toString();
    };
    // Alpine starts with no mark.
    QCOMPARE(statusOf("Alpine"), QString());
    const QString oak = fx->root() + "objects/trees/oak.3ds";
    if (change == "delete") {
        QVERIFY(QFile::remove(oak));
    } else if (change == "edit") {
        QFile file(oak);
        QVERIFY(file.open(QIODevice::ReadWrite)); // the same size, the same inode: only written
        // Overwrites the first byte ("o") with "x": same size, different contents.
        file.write("x");
    } else {
        // A new file is written and renamed over oak.3ds, the old one kept as oak.3ds.old, so the
        // path now names another file.
        QVERIFY(writeAll(oak + ".new", "other"));
        QVERIFY(QFile::rename(oak, oak + ".old"));
        QVERIFY(QFile::rename(oak + ".new", oak));
    }
    // Waits up to five seconds for the watcher and the check to mark Alpine.
    QTRY_COMPARE_WITH_TIMEOUT(statusOf("Alpine"), mark, 5000);
    // Bora's files were not touched, so it stays unmarked.
    QCOMPARE(statusOf("Bora"), QString());
}

// Creates the application, which the widgets need, and runs every test slot of the class.
QTEST_MAIN(TestPackageTableModel)
#include "tst_packagetablemodel.moc"
