#include "detailsfixture.h"
#include "installerpackages.h"
#include "mainwindow.h"
#include "packagedetails.h"
#include "prompts.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kPackage = QStringLiteral("Loop.qvpack");
const QColor kSharedTint(240, 216, 161);

// Answers the save dialog from a script and records every message.
class ScriptedPrompts : public Prompts
{
public:
    QString saveAnswer;
    QString saveCaption, saveDir, saveFilter;
    QStringList messages;

    QString getSaveFileName(QWidget *, const QString &caption, const QString &dir,
                            const QString &filter) override
    {
        saveCaption = caption;
        saveDir = dir;
        saveFilter = filter;
        return saveAnswer;
    }
    int exec(QMessageBox *box) override
    {
        messages << box->text();
        return QMessageBox::Ok;
    }
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestPackageDetails : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void showsPackageInformation();
    void rowTicksTintsAndStrip_data();
    void rowTicksTintsAndStrip();
    void ownPackageHasNoUninstallPart();
    void uninstallTickedFiles_data();
    void uninstallTickedFiles();
    void linkLeadingOutsideIsLeftAlone();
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

private:
    ScriptedPrompts *prompts = nullptr;
};

void TestPackageDetails::init()
{
    prompts = new ScriptedPrompts;
    Prompts::setInstance(prompts);
}

void TestPackageDetails::cleanup()
{
    Prompts::setInstance(nullptr);
    delete prompts;
    prompts = nullptr;
}

void TestPackageDetails::showsPackageInformation()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}}, false,
                                       "Two loops\nand a drop");
    PackageDetails dialog(package, nullptr);
    dialog.init();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("New Track Package"));
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    QCOMPARE(dialog.findChild<QLabel *>("txtTitle")->text(), QStringLiteral("Loop Ride"));
    QCOMPARE(dialog.findChild<QLabel *>("txtAuthor")->text(), QStringLiteral("by Ann"));
    QCOMPARE(dialog.findChild<QLabel *>("txtComment")->text(), QStringLiteral("Two loops\nand a drop"));
    QVERIFY(!dialog.findChild<QWidget *>("scrollArea")->isHidden());
    QCOMPARE(dialog.findChild<QLabel *>("label_4")->text(),
             QStringLiteral("Some files are contained in other packages or these are Quarvelo inital files"));

    Package *bare = fixture.install("Bare.qvpack", {{"tracks/Bare.qvtrack", "track"}});
    PackageDetails noComment(bare, nullptr);
    noComment.init();
    QVERIFY(noComment.findChild<QWidget *>("scrollArea")->isHidden());
}

// Row 0 is always a file only this package holds; row 1 is the case at hand.
void TestPackageDetails::rowTicksTintsAndStrip_data()
{
    QTest::addColumn<QString>("alsoHeldBy");      // owner key, or empty
    QTest::addColumn<QByteArray>("onDisk");       // what the user has there now
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<QColor>("tint");             // invalid: default background
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("strip");

    const QByteArray packed("oak");
    QTest::newRow("held by nobody else") << "" << packed << true << QColor() << "" << false;
    QTest::newRow("existed before the install")
        << "" << QByteArray("the user's oak") << false << QColor(246, 200, 190)
        << "Changed since this package was installed" << false;
    QTest::newRow("shared with another package")
        << "Other.qvpack" << packed << false << kSharedTint << "Also needed by Other.qvpack" << true;
    QTest::newRow("shared with an installed package, named by its title")
        << "Forest.qvpack" << packed << false << kSharedTint << "Also needed by Loop Ride (Forest.qvpack)" << true;
    QTest::newRow("an initial file")
        << "-Initial-" << packed << false << kSharedTint << "Also needed by the simulator's own files" << true;
    // On a case-sensitive disk that is another package's file name.
    QTest::newRow("owner whose name differs in letter case")
        << "LOOP.qvpack" << packed << false << kSharedTint << "Also needed by LOOP.qvpack" << true;
}

void TestPackageDetails::rowTicksTintsAndStrip()
{
    QFETCH(QString, alsoHeldBy);
    QFETCH(QByteArray, onDisk);
    QFETCH(bool, ticked);
    QFETCH(QColor, tint);
    QFETCH(QString, toolTip);
    QFETCH(bool, strip);

    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"},
                                                  {"objects/trees/Oak.3ds", "oak"}});
    if (alsoHeldBy == "Forest.qvpack")
        fixture.install(alsoHeldBy, {{"objects/trees/Oak.3ds", "oak"}});
    else if (!alsoHeldBy.isEmpty())
        fixture.addOwned(alsoHeldBy, {"objects\\trees\\oak.3ds"});
    fixture.env.writeFile("objects/trees/Oak.3ds", onDisk);

    PackageDetails dialog(package, nullptr);
    dialog.init();
    auto *list = dialog.findChild<QListWidget *>("listPackageFiles");
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    QCOMPARE(list->item(0)->text(), QStringLiteral("tracks\\Loop.qvtrack"));

    QListWidgetItem *item = list->item(1);
    QCOMPARE(item->text(), QStringLiteral("objects\\trees\\Oak.3ds"));
    QCOMPARE(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(item->checkState(), ticked ? Qt::Checked : Qt::Unchecked);
    QCOMPARE(item->background().style() == Qt::NoBrush ? QColor() : item->background().color(), tint);
    QCOMPARE(item->toolTip(), toolTip);
    QCOMPARE(!dialog.findChild<QWidget *>("widgetWarning")->isHidden(), strip);
}

void TestPackageDetails::ownPackageHasNoUninstallPart()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}}, true);
    PackageDetails dialog(package, nullptr);
    dialog.hideDelete();
    dialog.init();
    QVERIFY(dialog.findChild<QWidget *>("groupBox_2")->isHidden());
    QCOMPARE(dialog.findChild<QListWidget *>("listPackageFiles")->count(), 0);
    QCOMPARE(dialog.findChild<QLabel *>("txtTitle")->text(), QStringLiteral("Loop Ride"));
    dialog.show();
    QVERIFY(dialog.width() < 611);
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
    const QString stored = QString::fromLatin1(package->Path);

    PackageDetails dialog(package, nullptr);
    dialog.init();
    dialog.show();
    auto *list = dialog.findChild<QListWidget *>("listPackageFiles");
    for (int i = 0; i < list->count(); ++i) {
        QCOMPARE(list->item(i)->checkState(), Qt::Checked);
        if (untickAll)
            list->item(i)->setCheckState(Qt::Unchecked);
    }
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    QTest::mouseClick(dialog.findChild<QPushButton *>("buttonUninstall"), Qt::LeftButton);

    QCOMPARE(closed.count(), 1);
    QVERIFY(!dialog.isVisible());
    QVERIFY(prompts->messages.isEmpty());
    QCOMPARE(QFileInfo::exists(root + "tracks/Loop.qvtrack"), untickAll);
    QCOMPARE(QFileInfo::exists(root + "objects/trees/oak.3ds"), untickAll);
    QCOMPARE(QFileInfo::exists(root + "objects/trees"), untickAll);
    QVERIFY(QFileInfo(root + "tracks").isDir());
    QVERIFY(QFileInfo(root + "objects").isDir());
    QVERIFY(!QFileInfo::exists(stored));
    QVERIFY(fixture.settings()->PackageList.isEmpty());
    Settings reloaded;
    QVERIFY(reloaded.PackageList.isEmpty());
}

void TestPackageDetails::linkLeadingOutsideIsLeftAlone()
{
    DetailsFixture fixture;
    QTemporaryDir outside;
    const QString target = outside.path() + "/target.3ds";
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("oak");
    }
    Package *package = fixture.install(kPackage, {{"objects/trees/oak.3ds", "oak"}});
    const QString link = fixture.root() + "objects/trees/oak.3ds";
    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(target, link));

    PackageDetails dialog(package, nullptr);
    dialog.init();
    QListWidgetItem *item = dialog.findChild<QListWidget *>("listPackageFiles")->item(0);
    QCOMPARE(item->checkState(), Qt::Unchecked);
    QVERIFY(!(item->flags() & Qt::ItemIsUserCheckable));
    QVERIFY(!item->toolTip().isEmpty());

    QTest::mouseClick(dialog.findChild<QPushButton *>("buttonUninstall"), Qt::LeftButton);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target), QByteArray("oak"));
}

void TestPackageDetails::problemsReportedInOneMessage()
{
    DetailsFixture fixture;
    const QString root = fixture.root();
    Package *package = fixture.install(kPackage, {{"objects/trees/oak.3ds", "oak"},
                                                  {"objects/trees/elm.3ds", "elm"}});
    // A hidden file keeps the emptied folder; a folder where the settings file
    // belongs makes the save fail.
    fixture.env.writeFile("objects/trees/.keep", "");
    QVERIFY(QDir().mkpath(fixture.env.resources() + "/Settings.xml/blocked"));

    PackageDetails dialog(package, nullptr);
    dialog.init();
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    QTest::mouseClick(dialog.findChild<QPushButton *>("buttonUninstall"), Qt::LeftButton);

    QVERIFY(!QFileInfo::exists(root + "objects/trees/oak.3ds"));
    QVERIFY(!QFileInfo::exists(root + "objects/trees/elm.3ds"));
    QCOMPARE(prompts->messages.size(), 1);
    QVERIFY(prompts->messages.first().contains("objects/trees"));
    QVERIFY(prompts->messages.first().contains("The settings could not be saved"));
    QCOMPARE(closed.count(), 1);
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
    if (existing) {
        QFile old(destination);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an older package, much longer than the new one would ever be......................");
    }
    prompts->saveAnswer = destination;

    PackageDetails dialog(package, nullptr);
    dialog.init();
    dialog.show();
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    QTest::mouseClick(dialog.findChild<QPushButton *>("buttonSaveAs"), Qt::LeftButton);

    QCOMPARE(prompts->saveCaption, QStringLiteral("Save Quarvelo Package"));
    QCOMPARE(prompts->saveDir, fixture.root() + "tracks/" + kPackage);
    QCOMPARE(prompts->saveFilter, QStringLiteral("Quarvelo Package (*.qvpack)"));
    QCOMPARE(readFile(destination), readFile(QString::fromLatin1(package->Path)));
    QVERIFY(prompts->messages.isEmpty());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(closed.count(), 0);
}

void TestPackageDetails::saveAsCancelledKeepsDialogOpen()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    PackageDetails dialog(package, nullptr);
    dialog.init();
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>("buttonSaveAs"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QVERIFY(prompts->messages.isEmpty());
}

void TestPackageDetails::saveAsFailureKeepsDialogOpen()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    QTemporaryDir elsewhere;
    prompts->saveAnswer = elsewhere.path() + "/no such folder/Copy.qvpack";

    PackageDetails dialog(package, nullptr);
    dialog.init();
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>("buttonSaveAs"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(prompts->messages.size(), 1);
    QVERIFY(prompts->messages.first().contains("could not be saved"));
    QVERIFY(prompts->messages.first().contains("no such folder"));
}

void TestPackageDetails::closeDoesNotRefresh()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    PackageDetails dialog(package, nullptr);
    dialog.init();
    dialog.show();
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    QTest::mouseClick(dialog.findChild<QPushButton *>("buttonClose"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(closed.count(), 0);
    QVERIFY(QFileInfo::exists(fixture.root() + "tracks/Loop.qvtrack"));
    QVERIFY(QFileInfo::exists(QString::fromLatin1(package->Path)));
}

void TestPackageDetails::rideStartsTheSimulator()
{
    DetailsFixture fixture;
    QTemporaryDir records;
    writeStandInSimulator(fixture.root(), records.path());
    Package *package = fixture.install(kPackage, {{"objects/rock.3ds", "rock"}, {"tracks/Loop.qvtrack", "track"}},
                                       false, QString(), "Loop.qvtrack");
    PackageDetails dialog(package, nullptr);
    dialog.init();
    dialog.show();
    QSignalSpy closed(&dialog, &PackageDetails::closed);
    QTest::mouseClick(dialog.findChild<QPushButton *>("buttonRide"), Qt::LeftButton);

    QVERIFY(prompts->messages.isEmpty());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(closed.count(), 0);
    QTRY_COMPARE(recordedRides(records.path()).size(), 1);
    QCOMPARE(recordedRides(records.path()).first(),
             (QStringList{"-s", fixture.root() + "tracks/Loop.qvtrack"}));
}

void TestPackageDetails::rideWithoutSimulatorSaysWhy()
{
    DetailsFixture fixture;
    Package *package = fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}}, false, QString(),
                                       "Loop.qvtrack");
    PackageDetails dialog(package, nullptr);
    dialog.init();
    dialog.show();
    QTest::mouseClick(dialog.findChild<QPushButton *>("buttonRide"), Qt::LeftButton);
    QCOMPARE(prompts->messages.size(), 1);
    QVERIFY(prompts->messages.first().startsWith("The simulator could not be started: "));
    QVERIFY(dialog.isVisible());
}

// The created package is row 0 of its list but position 1 of the registry.
void TestPackageDetails::mainWindowOpensRecordAtStoredPosition()
{
    DetailsFixture fixture;
    fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}}, false, "the installed one");
    fixture.install("Mine.qvpack", {{"tracks/Mine.qvtrack", "mine"}}, true, "the created one");
    MainWindow window;
    auto *created = window.findChild<QListWidget *>("listCreated");
    QCOMPARE(created->count(), 1);
    emit created->doubleClicked(created->model()->index(0, 0));

    const auto dialogs = window.findChildren<PackageDetails *>();
    QCOMPARE(dialogs.size(), 1);
    PackageDetails *details = dialogs.first();
    QVERIFY(details->isVisible());
    QCOMPARE(details->findChild<QLabel *>("txtComment")->text(), QStringLiteral("the created one"));
    QVERIFY(details->findChild<QWidget *>("groupBox_2")->isHidden());

    auto *installed = window.findChild<QListWidget *>("listInstalled");
    emit installed->doubleClicked(installed->model()->index(0, 0));
    const auto both = window.findChildren<PackageDetails *>();
    QCOMPARE(both.size(), 2);
    PackageDetails *second = both.first() == details ? both.last() : both.first();
    QCOMPARE(second->findChild<QLabel *>("txtComment")->text(), QStringLiteral("the installed one"));
    QVERIFY(!second->findChild<QWidget *>("groupBox_2")->isHidden());
    QCOMPARE(second->findChild<QListWidget *>("listPackageFiles")->count(), 1);
}

void TestPackageDetails::mainWindowRefreshesAfterUninstall()
{
    DetailsFixture fixture;
    fixture.install(kPackage, {{"tracks/Loop.qvtrack", "track"}});
    MainWindow window;
    auto *installed = window.findChild<QListWidget *>("listInstalled");
    QCOMPARE(installed->count(), 1);
    emit installed->doubleClicked(installed->model()->index(0, 0));
    auto *details = window.findChild<PackageDetails *>();
    QVERIFY(details);
    QTest::mouseClick(details->findChild<QPushButton *>("buttonUninstall"), Qt::LeftButton);
    QCOMPARE(installed->count(), 0);
    QVERIFY(!QFileInfo::exists(fixture.root() + "tracks/Loop.qvtrack"));
}

QTEST_MAIN(TestPackageDetails)
#include "tst_packagedetails.moc"
