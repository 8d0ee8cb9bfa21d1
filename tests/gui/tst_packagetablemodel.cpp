// The main window's package tables: what their columns show and how they
// sort, the search field (title, author, file name, and a part of a file key
// answered from the registry's trigram index on another thread), the context
// menu, and the columns and window kept between runs.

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
#include "prompts.h"
#include "recordingprompts.h"
#include "settings.h"
#include "windowstate.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using File = DetailsFixture::File;

QByteArray noise(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char &byte : bytes)
        byte = char(random.generate() & 0xff);
    return bytes;
}

// The titles a table shows, top to bottom.
QStringList titles(const QAbstractItemView *table)
{
    QStringList shown;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        shown << table->model()->index(row, PackageTableModel::Title).data().toString();
    return shown;
}

} // namespace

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

private:
    PackageTable *table(const MainWindow &window, const char *name) const
    {
        return window.findChild<PackageTable *>(name);
    }

    std::unique_ptr<DetailsFixture> fx;
    RecordingPrompts *prompts = nullptr;
};

void TestPackageTableModel::init()
{
    fx = std::make_unique<DetailsFixture>();
    fx->settings()->FirstRun = false;
    prompts = new RecordingPrompts;
    Prompts::setInstance(prompts);
    // Three installed packages whose columns each sort them in another order,
    // and one created package.
    //            title    author  file                installed  files  size
    fx->title = "Bora";
    fx->author = "Cleo";
    fx->install("a-bora.qvpack", {{"objects/bora/one.3ds", noise(20000, 1)}, {"objects/bora/two.3ds", noise(20000, 2)}});
    fx->title = "Alpine";
    fx->author = "Ben";
    fx->install("c-alpine.qvpack", {{"objects/trees/oak.3ds", "o"}, {"objects/trees/elm.3ds", "e"},
                                    {"objects/trees/ash.3ds", "a"}});
    fx->title = "Chinook";
    fx->author = "Ann";
    fx->install("b-chinook.qvpack", {{"tracks/Chinook.qvtrack", noise(10000, 3)}});
    fx->title = "Mine";
    fx->author = "Me";
    fx->install("Mine.qvpack", {{"tracks/Mine.qvtrack", "mine"}}, true);
    // Installed within a second: the dates told apart by hand.
    fx->settings()->findPackage("a-bora.qvpack", false)->At = 100;
    fx->settings()->findPackage("c-alpine.qvpack", false)->At = 200;
    fx->settings()->findPackage("b-chinook.qvpack", false)->At = 300;
}

void TestPackageTableModel::cleanup()
{
    Prompts::setInstance(nullptr);
    delete prompts;
    prompts = nullptr;
    fx.reset();
}

void TestPackageTableModel::eachColumnSorts_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("ascending");
    QTest::addColumn<QString>("shown"); // what the column shows for Alpine
    QTest::newRow("title") << int(PackageTableModel::Title) << QStringList{"Alpine", "Bora", "Chinook"} << "Alpine";
    QTest::newRow("author") << int(PackageTableModel::Author) << QStringList{"Chinook", "Alpine", "Bora"} << "Ben";
    QTest::newRow("file") << int(PackageTableModel::File) << QStringList{"Bora", "Chinook", "Alpine"}
                          << "c-alpine.qvpack";
    QTest::newRow("installed") << int(PackageTableModel::Installed) << QStringList{"Bora", "Alpine", "Chinook"}
                               << QLocale().toString(QDateTime::fromSecsSinceEpoch(200).date(), QLocale::ShortFormat) + " "
                                      + QDateTime::fromSecsSinceEpoch(200).time().toString("HH:mm");
    QTest::newRow("files") << int(PackageTableModel::Files) << QStringList{"Chinook", "Bora", "Alpine"} << "3";
    QTest::newRow("size") << int(PackageTableModel::Size) << QStringList{"Alpine", "Chinook", "Bora"}
                          << "<the stored copy's size>";
    // Bora's stored copy is missing: marked, and after the unmarked ones.
    QTest::newRow("status") << int(PackageTableModel::Status) << QStringList{"Alpine", "Chinook", "Bora"} << "";
}

// A click on a column's header sorts by it, a second click the other way.
void TestPackageTableModel::eachColumnSorts()
{
    QFETCH(int, column);
    QFETCH(QStringList, ascending);
    QFETCH(QString, shown);
    if (column == PackageTableModel::Size)
        shown = QLocale().formattedDataSize(QFileInfo(PackageStore::storedPath("c-alpine.qvpack", false)).size(), 1);
    Package *bora = fx->settings()->findPackage("a-bora.qvpack", false);
    QVERIFY(QFile::remove(PackageStore::storedPath("a-bora.qvpack", false)));
    bora->StoredCopyMissing = true;
    MainWindow window;
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    QHeaderView *header = installed->header();
    // Title first, as a new window sorts.
    QCOMPARE(titles(installed), (QStringList{"Alpine", "Bora", "Chinook"}));
    const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    if (header->sortIndicatorOrder() == Qt::DescendingOrder) // the title column was sorted ascending already
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    QCOMPARE(header->sortIndicatorSection(), column);
    QCOMPARE(titles(installed), ascending);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    QStringList descending = ascending;
    std::reverse(descending.begin(), descending.end());
    if (column == PackageTableModel::Status) // the two unmarked ones tie, and keep their order
        QCOMPARE(titles(installed).first(), QStringLiteral("Bora"));
    else
        QCOMPARE(titles(installed), descending);

    const int alpine = titles(installed).indexOf("Alpine");
    QCOMPARE(installed->model()->index(alpine, column).data().toString(), shown);
    const QModelIndex status = installed->model()->index(titles(installed).indexOf("Bora"), PackageTableModel::Status);
    QCOMPARE(status.data(Qt::ToolTipRole).toString(), QStringLiteral("Stored copy missing"));
    QVERIFY(!status.data(Qt::DecorationRole).value<QIcon>().isNull());
}

void TestPackageTableModel::searchNarrowsBothTables_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("created");
    QTest::newRow("nothing typed") << "" << QStringList{"Alpine", "Bora", "Chinook"} << QStringList{"Mine"};
    QTest::newRow("part of a title") << "alp" << QStringList{"Alpine"} << QStringList();
    QTest::newRow("an author") << "CLEO" << QStringList{"Bora"} << QStringList();
    QTest::newRow("a file name") << "b-chin" << QStringList{"Chinook"} << QStringList();
    QTest::newRow("a created package") << "mine" << QStringList() << QStringList{"Mine"};
    QTest::newRow("a file key") << "objects\\trees\\oak.3ds" << QStringList{"Alpine"} << QStringList();
    QTest::newRow("a file key with slashes, any case") << "Objects/Trees/ELM" << QStringList{"Alpine"}
                                                       << QStringList();
    QTest::newRow("part of a file key") << "wo.3d" << QStringList{"Bora"} << QStringList();
    QTest::newRow("a track of one") << "chinook.qvtrack" << QStringList{"Chinook"} << QStringList();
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
    MainWindow window;
    window.show();
    QTest::keyClicks(window.findChild<QLineEdit *>("searchField"), text);
    QTRY_COMPARE(titles(table(window, "tableInstalled")), installed);
    QCOMPARE(titles(table(window, "tableCreated")), created);
    // And it stays so: no late answer widens it again.
    QTest::qWait(100);
    QCOMPARE(titles(table(window, "tableInstalled")), installed);
    const QString line = window.findChild<QLabel *>("statusCounts")->text();
    QVERIFY2(line.startsWith(text.isEmpty() ? QStringLiteral("3 installed, 1 created")
                                            : QStringLiteral("%1 of 3 installed and %2 of 1 created match")
                                                  .arg(installed.size()).arg(created.size())),
             qPrintable(line));
}

void TestPackageTableModel::escapeClearsTheSearchAndCtrlFReachesIt()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto *search = window.findChild<QLineEdit *>("searchField");
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(search->hasFocus());
    QTest::keyClicks(search, "bora");
    QCOMPARE(titles(installed), QStringList{"Bora"});
    QTest::keyClick(search, Qt::Key_Escape);
    QCOMPARE(search->text(), QString());
    QCOMPARE(titles(installed), (QStringList{"Alpine", "Bora", "Chinook"}));
}

// The key search answers each text on its own thread; an answer for a text
// that is no longer in the field changes nothing.
void TestPackageTableModel::aKeyFoundForAnOlderTextIsIgnored()
{
    KeySearch search(Settings::databasePath());
    QSignalSpy found(&search, &KeySearch::found);
    search.search("trees\\oak");
    QVERIFY(found.wait(5000));
    const QSet<qint64> packages = found.at(0).at(1).value<QSet<qint64>>();
    QCOMPARE(packages, QSet<qint64>{fx->settings()->findPackage("c-alpine.qvpack", false)->Id});

    PackageTableModel model;
    model.reload(*fx->settings());
    PackageFilter installed(false);
    installed.setSourceModel(&model);
    installed.setSearchText("elm-free");
    installed.setKeyMatches("trees\\oak", packages); // answered too late
    QCOMPARE(installed.rowCount(), 0);
    installed.setSearchText("trees\\oak");
    installed.setKeyMatches("trees\\oak", packages);
    QCOMPARE(installed.rowCount(), 1);
    QCOMPARE(KeySearch::asKeyPart(" Objects/Trees/OAK "), QStringLiteral("objects\\trees\\oak"));
}

void TestPackageTableModel::theFolderColumnShowsOnlyForTwoFolders()
{
    {
        MainWindow window;
        QVERIFY(table(window, "tableInstalled")->isColumnHidden(PackageTableModel::Folder));
    }
    fx->settings()->findPackage("a-bora.qvpack", false)->RootPath = QStringLiteral("/elsewhere/Quarvelo");
    MainWindow window;
    PackageTable *installed = table(window, "tableInstalled");
    QVERIFY(!installed->isColumnHidden(PackageTableModel::Folder));
    const int bora = titles(installed).indexOf("Bora");
    QCOMPARE(installed->model()->index(bora, PackageTableModel::Folder).data().toString(),
             QDir::toNativeSeparators("/elsewhere/Quarvelo"));
}

void TestPackageTableModel::emptyTablesSayWhatToDo()
{
    MainWindow window;
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    QVERIFY(installed->emptyText().startsWith("No packages installed yet."));
    QTest::keyClicks(window.findChild<QLineEdit *>("searchField"), "zzz");
    QTRY_COMPARE(installed->model()->rowCount(), 0);
    QCOMPARE(installed->emptyText(), QStringLiteral("No package matches \u201czzz\u201d."));
    QCOMPARE(table(window, "tableCreated")->emptyText(), QStringLiteral("No package matches \u201czzz\u201d."));
}

// Widths, order and sort of the columns, the split between the tables and
// the window's geometry come back after a restart, from a file in the
// resource folder; nothing is written to the user's configuration folder.
void TestPackageTableModel::columnsAndWindowAreKeptBetweenRuns()
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QByteArray splitterState;
    {
        MainWindow window;
        window.show();
        PackageTable *installed = table(window, "tableInstalled");
        installed->header()->resizeSection(PackageTableModel::Author, 251);
        installed->header()->moveSection(installed->header()->visualIndex(PackageTableModel::Size), 0);
        installed->sortByColumn(PackageTableModel::Files, Qt::DescendingOrder);
        table(window, "tableCreated")->header()->resizeSection(PackageTableModel::Title, 173);
        window.resize(700, 500);
        auto *splitter = window.findChild<QSplitter *>("splitter");
        splitter->setSizes({300, 100});
        splitterState = splitter->saveState();
        window.saveWindowState();
    }
    QVERIFY(QFileInfo::exists(fx->env.resources() + "/Window.ini"));
    QCOMPARE(filesBelow(config.path()), QStringList());

    MainWindow window;
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    QCOMPARE(installed->header()->sectionSize(PackageTableModel::Author), 251);
    QCOMPARE(installed->header()->visualIndex(PackageTableModel::Size), 0);
    QCOMPARE(installed->header()->sortIndicatorSection(), int(PackageTableModel::Files));
    QCOMPARE(installed->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(titles(installed), (QStringList{"Alpine", "Bora", "Chinook"}));
    QCOMPARE(table(window, "tableCreated")->header()->sectionSize(PackageTableModel::Title), 173);
    QCOMPARE(window.size(), QSize(700, 500));
    QCOMPARE(window.findChild<QSplitter *>("splitter")->saveState(), splitterState);
    qunsetenv("XDG_CONFIG_HOME");
}

void TestPackageTableModel::contextMenuOffersWhatTheRowAllows_data()
{
    QTest::addColumn<QString>("tableName");
    QTest::addColumn<QStringList>("entries"); // enabled ones without "&"; "-" a separator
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
    MainWindow window;
    window.show();
    PackageTable *rows = table(window, qPrintable(tableName));
    rows->setCurrentIndex(rows->model()->index(0, 0));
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
        rows->selectAll();
        std::unique_ptr<QMenu> several(window.contextMenu(rows));
        QCOMPARE(several->actions().at(3)->text().remove('&'), QStringLiteral("Uninstall 3 Packages…"));
    }
}

void TestPackageTableModel::contextMenuActionsAct()
{
    MainWindow window;
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setCurrentIndex(installed->model()->index(titles(installed).indexOf("Chinook"), 0));
    std::unique_ptr<QMenu> menu(window.contextMenu(installed));
    const auto entry = [&menu](const QString &text) {
        for (QAction *action : menu->actions())
            if (action->text().remove('&') == text)
                return action;
        return static_cast<QAction *>(nullptr);
    };
    const QString stored = PackageStore::storedPath("b-chinook.qvpack", false);

    entry("Show in File Manager")->trigger();
    QCOMPARE(prompts->shownInFileManager, QStringList{stored});

    struct SavingPrompts : RecordingPrompts
    {
        QString target;
        QString getSaveFileName(QWidget *, const QString &, const QString &, const QString &) override { return target; }
    } saving;
    QTemporaryDir elsewhere;
    saving.target = elsewhere.filePath("Copy.qvpack");
    Prompts::setInstance(&saving);
    entry("Save As…")->trigger();
    Prompts::setInstance(prompts);
    QCOMPARE(readAll(saving.target, "<none>"), readAll(stored, "<stored>"));

    entry("Details…")->trigger();
    QTRY_VERIFY(window.findChild<QDialog *>("PackageDetails") && window.findChild<QDialog *>("PackageDetails")->isVisible());
}

// Packages chosen together in File > Open queue: one installer after the
// other, each saying which of how many it is.
void TestPackageTableModel::severalOpenedAtOnceQueueWithTheirCount()
{
    QTemporaryDir downloads;
    QStringList paths;
    for (const char *name : {"One.qvpack", "Two.qvpack", "Three.qvpack"})
        paths << writeTestPackageIn(downloads.path(), name, threeFilePackage());
    struct ChoosingPrompts : RecordingPrompts
    {
        QStringList chosen;
        QStringList getOpenFileNames(QWidget *, const QString &, const QString &, const QString &) override
        {
            return chosen;
        }
    } choosing;
    choosing.chosen = paths;
    Prompts::setInstance(&choosing);
    MainWindow window;
    window.show();
    window.findChild<QAction *>("actionOpen")->trigger();
    QStringList titlesSeen;
    for (int n = 1; n <= 3; ++n) {
        QDialog *shown = nullptr;
        QTRY_VERIFY((shown = [&window]() -> QDialog * {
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

// Check reads every file of the selected packages and says what it found;
// the status column follows.
void TestPackageTableModel::checkTellsWhatItFoundAndMarksIt()
{
    QVERIFY(QFile::remove(fx->root() + "objects/trees/oak.3ds"));
    MainWindow window;
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    for (const QString &title : {QStringLiteral("Alpine"), QStringLiteral("Chinook")})
        installed->selectionModel()->select(installed->model()->index(titles(installed).indexOf(title), 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.findChild<QAction *>("actionCheck")->trigger();
    waitForLongWork();
    QCOMPARE(prompts->told, QStringList{"Alpine: 1 missing.\nChinook: no file changed or missing (1 checked)."});
    const int alpine = titles(installed).indexOf("Alpine");
    QTRY_COMPARE(installed->model()->index(alpine, PackageTableModel::Status).data().toString(),
                 QStringLiteral("Files of this package: 1 missing"));
}

// One change acts on one simulator folder: packages of two are refused
// before any dialog opens, naming both folders.
void TestPackageTableModel::packagesOfTwoFoldersAreNotUninstalledTogether()
{
    fx->settings()->findPackage("a-bora.qvpack", false)->RootPath = QStringLiteral("/elsewhere/Quarvelo");
    MainWindow window;
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    installed->setFocus();
    installed->selectAll();
    window.findChild<QAction *>("actionUninstall")->trigger();
    QCOMPARE(window.findChildren<QDialog *>("PackageDetails").size(), 0);
    QCOMPARE(prompts->told.size(), 1);
    QVERIFY2(prompts->told.first().contains(QDir::toNativeSeparators("/elsewhere/Quarvelo"))
                 && prompts->told.first().contains(QDir::toNativeSeparators(QDir::cleanPath(fx->root()))),
             qPrintable(prompts->told.first()));
}

// The search stays as typed when the registry changes: a package installed
// meanwhile that holds the file shows too.
void TestPackageTableModel::aPackageInstalledMeanwhileJoinsTheKeySearch()
{
    MainWindow window;
    window.show();
    QTest::keyClicks(window.findChild<QLineEdit *>("searchField"), "trees\\birch");
    QTest::qWait(200);
    QCOMPARE(titles(table(window, "tableInstalled")), QStringList());
    fx->title = "Delta";
    fx->install("d-delta.qvpack", {{"objects/trees/birch.3ds", "b"}});
    window.init(); // as the registry's watcher does once the change is seen
    QTRY_COMPARE(titles(table(window, "tableInstalled")), QStringList{"Delta"});
}

// Another process changed the registry, and the tables are filled again:
// what the user had selected, and the current row, stay so.
void TestPackageTableModel::selectionOutlivesTheTablesBeingFilledAgain()
{
    MainWindow window;
    window.show();
    PackageTable *installed = table(window, "tableInstalled");
    const auto rowOf = [&](const char *title) { return installed->model()->index(titles(installed).indexOf(title), 0); };
    installed->selectionModel()->select(rowOf("Alpine"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    installed->selectionModel()->select(rowOf("Chinook"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    installed->selectionModel()->setCurrentIndex(rowOf("Bora"), QItemSelectionModel::NoUpdate);
    fx->title = "Aardvark";
    fx->install("e-aardvark.qvpack", {{"objects/e.3ds", "e"}}); // sorts first: every row moves
    window.init();
    QCOMPARE(titles(installed), (QStringList{"Aardvark", "Alpine", "Bora", "Chinook"}));
    QStringList selected;
    for (const QModelIndex &row : installed->selectionModel()->selectedRows())
        selected << row.data().toString();
    selected.sort();
    QCOMPARE(selected, (QStringList{"Alpine", "Chinook"}));
    QCOMPARE(installed->currentIndex().data().toString(), QStringLiteral("Bora"));
}

QTEST_MAIN(TestPackageTableModel)
#include "tst_packagetablemodel.moc"
