// File > Export Set… and File > Import Set…: the plan as the window's model
// shows it, ticks, and the summary, with prompts that answer by themselves.

#include "files.h"
#include "longworkwait.h"
#include "packageset.h"
#include "packagewriter.h"
#include "prompts.h"
#include "qvpackrunner.h"
#include "recordingprompts.h"
#include "registryview.h"
#include "setwindow.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Answers the file dialogs with the paths a test sets.
class ChoosingPrompts : public RecordingPrompts
{
public:
    // Returned by getOpenFileName(); the tests set it to the set document importSet() reads.
    QString open;
    // Returned by getSaveFileName(); the export test gives "out/mine" and then reads
    // "out/mine.qvset", so the extension is added after the dialog answers.
    QString save;
    QString folder;
    // Each override ignores its arguments; a field left unset gives an empty QString.
    QString getOpenFileName(QWidget *, const QString &, const QString &, const QString &) override { return open; }
    QString getSaveFileName(QWidget *, const QString &, const QString &, const QString &) override { return save; }
    QString getExistingDirectory(QWidget *, const QString &, const QString &) override { return folder; }
};

// Lower-case hex of the SHA-256, 64 characters, the form a SetPackage's sha256 and the mismatch
// reason are compared with.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

// init() and cleanup() run around every test slot, so each test starts with a fresh simulator
// root, registry view, temporary folders and prompt answers.
class TestSetWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void planShowsEveryRowWithTicksAndReasons();
    void installNamesExactlyThePackagesNotInstalled();
    void untickedRowIsLeftOutAndNamed();
    void windowStaysOpenWhileItsInstallRuns();
    void hostileSetIsRefusedWithAMessage_data();
    void hostileSetIsRefusedWithAMessage();
    void exportSetWritesTheInstalledPackages_data();
    void exportSetWritesTheInstalledPackages();

private:
    QString work(const QString &name) const { return m_work->path() + QLatin1Char('/') + name; }
    QByteArray makePackage(const QString &path, const QByteArray &title, const QByteArray &author,
                           const QList<PackageWriter::File> &files);
    // On another resource folder: Scenery, Station and Cars installed and
    // exported as a set without its packages; here, a folder holding Scenery
    // under another name and Cars with other content.
    void prepareSet();

    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<QTemporaryDir> m_work;
    std::unique_ptr<QTemporaryDir> m_otherResources;
    std::unique_ptr<QTemporaryDir> m_otherRoot;
    std::unique_ptr<RegistryView> m_registry;
    ChoosingPrompts m_prompts;
    QMap<QString, QByteArray> m_packages;
    QByteArray m_otherCars;
};

void TestSetWindow::init()
{
    m_env = std::make_unique<TestEnv>();
    m_work = std::make_unique<QTemporaryDir>();
    m_otherResources = std::make_unique<QTemporaryDir>();
    m_otherRoot = std::make_unique<QTemporaryDir>();
    m_registry = std::make_unique<RegistryView>();
    // Points the registry view at this test's root, which the window's installs write below.
    QVERIFY(m_registry->storePreferences(m_env->root(), std::nullopt).ok);
    // Resetting the object clears answers and told messages from the previous test while keeping
    // the address Prompts is given next.
    m_prompts = ChoosingPrompts();
    Prompts::setInstance(&m_prompts);
    m_packages.clear();
}

void TestSetWindow::cleanup()
{
    // Waits first, because an install still running could touch the windows and folders removed
    // below.
    waitForLongWork();
    // Deleting every top-level widget removes the windows importSet() made, which the tests never
    // close themselves.
    for (QWidget *widget : QApplication::topLevelWidgets())
        delete widget;
    Prompts::setInstance(nullptr);
    // The registry view goes before the folders and TestEnv it refers to.
    m_registry.reset();
    m_otherRoot.reset();
    m_otherResources.reset();
    m_work.reset();
    m_env.reset();
}

QByteArray TestSetWindow::makePackage(const QString &path, const QByteArray &title, const QByteArray &author,
                                      const QList<PackageWriter::File> &files)
{
    PackageWriter writer;
    writer.title = title;
    writer.author = author;
    // Every package names the same track file; only title, author and files differ.
    writer.trackFile = "loop.qvtrack";
    writer.addFiles(files);
    const QByteArray bytes = writer.bytes();
    writeAll(path, bytes);
    return bytes;
}

void TestSetWindow::prepareSet()
{
    // A second resource folder with a root of its own, so the set is made somewhere other than
    // m_env's root, where the window installs.
    QvpackRunner other(m_otherResources->path(), m_work->path());
    const QString otherRoot = m_otherRoot->path() + QLatin1Char('/');
    QCOMPARE(other.run({QStringLiteral("config"), QStringLiteral("--set-root"), otherRoot}).exitCode, 0);
    // Each package's bytes are kept under its file name, so tests can look up the expected hash by
    // the fileName the set lists.
    m_packages.insert(QStringLiteral("Scenery.qvpack"),
                      makePackage(work(QStringLiteral("made/Scenery.qvpack")), "Scenery", "Ann",
                                  {{"objects\\", "tree.3ds", "tree"}}));
    m_packages.insert(QStringLiteral("Station.qvpack"),
                      makePackage(work(QStringLiteral("made/Station.qvpack")), "Station", "Bo",
                                  {{"objects\\", "station.3ds", "station"}}));
    m_packages.insert(QStringLiteral("Cars.qvpack"),
                      makePackage(work(QStringLiteral("made/Cars.qvpack")), "Cars", "Cy", {{"cars\\", "red.bmp", "red"}}));
    for (const QString &name : {QStringLiteral("Scenery.qvpack"), QStringLiteral("Station.qvpack"), QStringLiteral("Cars.qvpack")}) {
        const QvpackRunner::Run installed = other.run({QStringLiteral("install"), work(QStringLiteral("made/") + name)});
        QVERIFY2(installed.exitCode == 0, installed.err.constData());
    }
    QVERIFY(QDir().mkpath(work(QStringLiteral("set"))));
    // export-set writes a document listing the three packages installed on the other root.
    const QvpackRunner::Run exported = other.run({QStringLiteral("export-set"), work(QStringLiteral("set/all.qvset"))});
    QVERIFY2(exported.exitCode == 0, exported.err.constData());
    // found/ holds Scenery's exact bytes under another name, showing that a package is matched by
    // content, and Cars with the same title, author and path but "blue" for "red", so its hash
    // differs; Station is not there at all.
    QVERIFY(writeAll(work(QStringLiteral("found/scenery-1.0.qvpack")), m_packages.value(QStringLiteral("Scenery.qvpack"))));
    m_otherCars = makePackage(work(QStringLiteral("found/Cars.qvpack")), "Cars", "Cy", {{"cars\\", "red.bmp", "blue"}});
}

void TestSetWindow::planShowsEveryRowWithTicksAndReasons()
{
    prepareSet();
    m_prompts.open = work(QStringLiteral("set/all.qvset"));
    // importSet() reads the document named by m_prompts.open and returns the window, or nullptr
    // when it refuses the set.
    SetImportWindow *window = SetCommands::importSet(nullptr, *m_registry);
    QVERIFY(window);
    window->addFolder(work(QStringLiteral("found")));
    const SetPlanModel *model = window->model();
    // One row per package of the set, in the set's order: Scenery, Station, Cars.
    QCOMPARE(model->rowCount(), 3);
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
        return model->data(model->index(row, column), role);
    };
    QCOMPARE(cell(0, SetPlanModel::PackageColumn).toString(), QStringLiteral("Scenery.qvpack"));
    QCOMPARE(cell(0, SetPlanModel::PackageColumn, Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QVERIFY(model->flags(model->index(0, SetPlanModel::PackageColumn)) & Qt::ItemIsUserCheckable);
    QVERIFY(cell(0, SetPlanModel::ReasonColumn).toString().contains(QStringLiteral("scenery-1.0.qvpack")));
    // Station (missing) and Cars (mismatched) cannot be installed, so they have no check state and
    // no checkable flag, but still give a reason.
    for (const int row : {1, 2}) {
        QVERIFY(!(model->flags(model->index(row, SetPlanModel::PackageColumn)) & Qt::ItemIsUserCheckable));
        QVERIFY(!cell(row, SetPlanModel::PackageColumn, Qt::CheckStateRole).isValid());
        QVERIFY(!cell(row, SetPlanModel::ReasonColumn).toString().isEmpty());
    }
    QCOMPARE(cell(1, SetPlanModel::PlanColumn).toString(), SetPlanModel::planText(QvPack::SetImportRow::State::Missing));
    QVERIFY(cell(1, SetPlanModel::ReasonColumn).toString().contains(QStringLiteral("Bo")));
    QCOMPARE(cell(2, SetPlanModel::PlanColumn).toString(), SetPlanModel::planText(QvPack::SetImportRow::State::Mismatch));
    const QString mismatch = cell(2, SetPlanModel::ReasonColumn).toString();
    // The mismatch reason names both hashes: the file found and the one the set asks for.
    QVERIFY(mismatch.contains(QString::fromLatin1(sha256(m_otherCars))));
    QVERIFY(mismatch.contains(QString::fromLatin1(sha256(m_packages.value(QStringLiteral("Cars.qvpack"))))));
    // Rows that cannot be installed take no tick.
    QVERIFY(!const_cast<SetPlanModel *>(model)->setData(model->index(1, 0), Qt::Checked, Qt::CheckStateRole));
    // chosen() holds one bool per row, in row order; the refused setData() left it unchanged.
    QCOMPARE(model->chosen(), (QVector<bool>{true, false, false}));
}

void TestSetWindow::installNamesExactlyThePackagesNotInstalled()
{
    prepareSet();
    m_prompts.open = work(QStringLiteral("set/all.qvset"));
    SetImportWindow *window = SetCommands::importSet(nullptr, *m_registry);
    QVERIFY(window);
    // The folder is also given directly to addFolder(), so the dialog's answer is not what is
    // tested here.
    m_prompts.folder = work(QStringLiteral("found"));
    window->addFolder(m_prompts.folder);
    QSignalSpy installed(window, &SetImportWindow::installed);
    window->install();
    // install() runs as long work, so the signal and the files are checked only after waiting.
    waitForLongWork();
    QCOMPARE(installed.size(), 1);
    // The first argument of the only emission: the names that were installed.
    QCOMPARE(installed.first().first().toStringList(), QStringList{QStringLiteral("Scenery.qvpack")});
    QCOMPARE(readAll(m_env->root() + QStringLiteral("objects/tree.3ds")), QByteArray("tree"));
    // Cars is not written, because the copy found does not match the set.
    QVERIFY(!QFileInfo::exists(m_env->root() + QStringLiteral("cars/red.bmp")));
    QVERIFY(!m_prompts.told.isEmpty());
    // The summary is the last message told; it names each row not installed with its reason and
    // leaves out the installed ones.
    const QString summary = m_prompts.told.last();
    QVERIFY2(summary.contains(QStringLiteral("Station.qvpack: missing")) && summary.contains(QStringLiteral("Cars.qvpack: "))
                 && !summary.contains(QStringLiteral("Scenery.qvpack")),
             qPrintable(summary));
    // The plan is made again: Scenery is installed now.
    QCOMPARE(window->model()->rows().first().state, QvPack::SetImportRow::State::Installed);
}

void TestSetWindow::untickedRowIsLeftOutAndNamed()
{
    prepareSet();
    m_prompts.open = work(QStringLiteral("set/all.qvset"));
    SetImportWindow *window = SetCommands::importSet(nullptr, *m_registry);
    QVERIFY(window);
    window->addFolder(work(QStringLiteral("found")));
    QVERIFY(window->model()->setData(window->model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole));
    window->install();
    waitForLongWork();
    QVERIFY(!QFileInfo::exists(m_env->root() + QStringLiteral("objects/tree.3ds")));
    QVERIFY(m_prompts.told.last().contains(QStringLiteral("Scenery.qvpack: left out")));
}

void TestSetWindow::windowStaysOpenWhileItsInstallRuns()
{
    prepareSet();
    m_prompts.open = work(QStringLiteral("set/all.qvset"));
    QPointer<SetImportWindow> window = SetCommands::importSet(nullptr, *m_registry);
    QVERIFY(window);
    // made/ holds all three exact packages, so every row can be installed and the install writes
    // cars/red.bmp.
    window->addFolder(work(QStringLiteral("made")));
    window->install();
    // The install holds the plan: neither Close, Esc nor the title bar's button ends the window.
    window->reject();
    // close() returns false while the install runs, and the QPointer shows the window was not
    // deleted.
    QVERIFY(!window->close());
    QVERIFY(window && window->isVisible());
    waitForLongWork();
    QVERIFY(window);
    QCOMPARE(readAll(m_env->root() + QStringLiteral("cars/red.bmp")), QByteArray("red"));
    // Once the install has finished, closing succeeds.
    QVERIFY(window->close());
}

void TestSetWindow::hostileSetIsRefusedWithAMessage_data()
{
    // Each row gives bytes to import and a fragment the single message must contain.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::newRow("bad JSON") << QByteArray("{\"format\": ") << QStringLiteral("not valid JSON");
    // A well-formed document made by setDocument(), whose only package's name has a path part; the
    // hash is 64 hex characters, the length of a SHA-256 in hex, so only the name is wrong.
    QvPack::PackageSet set;
    QvPack::SetPackage package;
    package.fileName = QStringLiteral("../Cars.qvpack");
    package.sha256 = QByteArray(64, 'a');
    set.packages.append(package);
    QTest::newRow("a path as a package's name") << QvPack::setDocument(set) << QStringLiteral("not a plain file name");
    QTest::newRow("not a set") << QByteArray("plain text") << QStringLiteral("not a set of packages");
}

void TestSetWindow::hostileSetIsRefusedWithAMessage()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = work(QStringLiteral("hostile.qvset"));
    QVERIFY(writeAll(path, bytes));
    // The snapshot shows that refusing a set leaves the root exactly as it was, byte for byte.
    const QMap<QString, QByteArray> before = snapshot(m_env->root());
    m_prompts.open = path;
    QCOMPARE(SetCommands::importSet(nullptr, *m_registry), nullptr);
    QCOMPARE(m_prompts.told.size(), 1);
    QVERIFY2(m_prompts.told.first().contains(reason), qPrintable(m_prompts.told.first()));
    QCOMPARE(snapshot(m_env->root()), before);
}

void TestSetWindow::exportSetWritesTheInstalledPackages_data()
{
    QTest::addColumn<bool>("withPackages");
    QTest::newRow("document") << false;
    QTest::newRow("with the packages") << true;
}

void TestSetWindow::exportSetWritesTheInstalledPackages()
{
    QFETCH(bool, withPackages);
    prepareSet();
    // Installed here through the window, then exported from here.
    m_prompts.open = work(QStringLiteral("set/all.qvset"));
    SetImportWindow *window = SetCommands::importSet(nullptr, *m_registry);
    QVERIFY(window);
    // Installs all three packages through the window from made/, so this root has something to
    // export.
    window->addFolder(work(QStringLiteral("made")));
    window->install();
    waitForLongWork();
    m_prompts.save = work(QStringLiteral("out/mine"));
    // The one queued answer, to whether the packages go into the set along with the document: Yes
    // makes an archive, No a document alone.
    m_prompts.answers = {withPackages ? int(QMessageBox::Yes) : int(QMessageBox::No)};
    QDir().mkpath(work(QStringLiteral("out")));
    SetCommands::exportSet(nullptr, {});
    waitForLongWork();
    QVERIFY2(m_prompts.told.last().contains(QStringLiteral("written")), qPrintable(m_prompts.told.last()));
    QvPack::SetFile written;
    QVERIFY(written.open(work(QStringLiteral("out/mine.qvset"))).ok);
    QCOMPARE(written.isArchive(), withPackages);
    // All three are listed, each with the hash of the bytes prepareSet() made.
    QCOMPARE(written.set().packages.size(), 3);
    for (const QvPack::SetPackage &package : written.set().packages) {
        QCOMPARE(package.sha256, sha256(m_packages.value(package.fileName)));
        // carriedHash() is empty for a document alone and equals the listed hash when the package
        // travels with it.
        QCOMPARE(written.carriedHash(package.fileName), withPackages ? package.sha256 : QByteArray());
    }
}

QTEST_MAIN(TestSetWindow)
#include "tst_setwindow.moc"
