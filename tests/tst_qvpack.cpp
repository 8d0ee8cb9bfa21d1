// Drives build/bin/qvpack as a process, as a user or a script would.

#include "files.h"
#include "packagewriter.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

// Result of one qvpack run. The exit code stays -1 when the process did not finish or did not exit
// normally, so a crash can never pass as one of the codes 0, 1 or 2 that the tests expect.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // Parses the whole of standard output as one JSON document. On a parse error it warns with the
    // output and still returns document.object(), which is then empty, so the caller's comparisons
    // fail instead of crashing.
    QJsonObject json() const
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(out, &error);
        if (error.error != QJsonParseError::NoError)
            qWarning("not JSON (%s): %s", qPrintable(error.errorString()), out.constData());
        return document.object();
    }
    // The problem lines on standard error.
    QStringList errLines() const { return QString::fromLocal8Bit(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

// The files the demo track needs, in the order the scanner finds them.
const QStringList demoEntries = {
    QStringLiteral("tracks\\DemoLoop.qvtrack"),
    QStringLiteral("cartextures\\demo_red.bmp"),
    QStringLiteral("cartextures\\demo_blue.bmp"),
    QStringLiteral("objects\\trees\\oak.3ds"),
    QStringLiteral("objects\\trees\\bark.bmp"),
    QStringLiteral("objects\\trees\\leaves.bmp"),
    QStringLiteral("objects\\station.3ds"),
    QStringLiteral("objects\\station.bmp"),
    QStringLiteral("teratextures\\grass.bmp"),
    QStringLiteral("teratextures\\rock.bmp"),
    QStringLiteral("teratextures\\sand.bmp"),
    QStringLiteral("environments\\sunny.env"),
    QStringLiteral("environments\\sunny\\sky.bmp"),
    QStringLiteral("environments\\sunny\\sun.bmp"),
};

// Joins each entry's directory, which ends in a backslash, with its file name, e.g.
// "objects\\trees\\" + "oak.3ds" gives "objects\\trees\\oak.3ds", the form used in demoEntries.
// Order is kept, so comparing against demoEntries also checks the order.
QStringList entryNames(const QJsonArray &entries)
{
    QStringList names;
    for (const QJsonValue &entry : entries)
        names << entry[QStringLiteral("directory")].toString() + entry[QStringLiteral("fileName")].toString();
    return names;
}

// A package holding a sound track entry and one bad entry.
bool writeBadPackage(const QString &path, const QByteArray &directory, const QByteArray &fileName, bool damaged)
{
    PackageWriter writer;
    writer.trackFile = "loop.qvtrack";
    writer.addFile("tracks\\", "loop.qvtrack", "track");
    // addFile returns the entry's index, which is used below to reach its stored bytes. The
    // entry's content is 400 'r' bytes.
    const int bad = writer.addFile(directory, fileName, QByteArray(400, 'r'));
    // When damaged, the middle stored byte is XORed with 0x55. Since 0x55 is nonzero, that byte
    // always changes. Without damage, only the directory or file name makes the entry bad.
    if (damaged) {
        QByteArray &stored = writer.entries[bad].stored;
        stored[stored.size() / 2] = char(stored[stored.size() / 2] ^ 0x55);
    }
    // Returns whether the write succeeded, so callers can wrap the call in QVERIFY.
    return writer.write(path);
}

} // namespace

// Runs the qvpack binary as a separate process for each check. Each test function gets a fresh
// resource folder, simulator root and work folder through init and cleanup, so stored settings and
// installed packages never carry over between tests.
class TestQvpack : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every test function and before every data row, so each row starts
    // from new, empty folders.
    void init();
    // Called after every test function or row; it drops the folders made by init.
    void cleanup();

    void usage_data();
    void usage();
    void helpNamesTheResourceFolder_data();
    void helpNamesTheResourceFolder();
    void makeDemoWritesASimulatorFolder();
    void configStoresAFolderNamedInAnyScript_data();
    void configStoresAFolderNamedInAnyScript();
    void makeDemoRefusesAFolderInUse();
    void scanListsWhatTheTrackNeeds();
    void scanErrors();
    void configShowsAndStoresPreferences();
    void createListVerify();
    void createErrors();
    void packageErrors_data();
    void packageErrors();
    void verifyFindsDamagedAndUnsafeEntries_data();
    void verifyFindsDamagedAndUnsafeEntries();
    void verifyNamesDefectsOfTheFile_data();
    void verifyNamesDefectsOfTheFile();
    void packageInAFolderNamedInAnotherScript_data();
    void packageInAFolderNamedInAnotherScript();
    void extractWritesBelowTheRoot();
    // Reuses the three rows of the verify test: one damaged entry, one escaping with "..", and one
    // absolute.
    void extractRefusesBadEntries_data() { verifyFindsDamagedAndUnsafeEntries_data(); }
    void extractRefusesBadEntries();
    void missingRootIsRefused();
    void installOwnersUninstall();
    void installRefusesTwiceWithoutYes();
    void rootOptionIsNotStored();

private:
    // qvpack with this test's resource folder and, unless empty, --root root.
    Run qvpack(const QStringList &arguments, const QString &root);
    // Most calls target the test's simulator folder through --root. Calls that pass QString()
    // leave --root out, so qvpack falls back to its stored root setting.
    Run qvpack(const QStringList &arguments) { return qvpack(arguments, m_env->root()); }
    // A demo simulator folder at root (must be empty or missing).
    void makeDemo(const QString &root);
    // The demo track packed from a demo folder of its own; returns the package path.
    QString demoPackage(const QString &name = QStringLiteral("DemoLoop.qvpack"));

    // Supplies the resource folder passed with --resources and the default simulator folder passed
    // with --root.
    std::unique_ptr<TestEnv> m_env;
    // Used as HOME and as the working directory of every qvpack process, and as the place for
    // sources, packages and scratch files.
    std::unique_ptr<QTemporaryDir> m_work;
};

void TestQvpack::init()
{
    m_env = std::make_unique<TestEnv>();
    m_work = std::make_unique<QTemporaryDir>();
}

void TestQvpack::cleanup()
{
    // The work folder is released before the environment, the reverse of the order init creates
    // them.
    m_work.reset();
    m_env.reset();
}

Run TestQvpack::qvpack(const QStringList &arguments, const QString &root)
{
    // Global options go first and the test's own arguments after, so the command and its options
    // always follow --resources and the optional --root.
    QStringList all = {QStringLiteral("--resources"), m_env->resources()};
    if (!root.isEmpty())
        all << QStringLiteral("--root") << root;
    all += arguments;

    QProcess process;
    // --resources alone must lead the program to the test's resource folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QVPACKAGER_RESOURCES"));
    // HOME points into the work folder, so any per-user files qvpack writes land inside the
    // temporary folder rather than the real home.
    environment.insert(QStringLiteral("HOME"), m_work->path());
    process.setProcessEnvironment(environment);
    // Relative paths given to qvpack, such as "sim/objects/..//./", resolve against the work
    // folder.
    process.setWorkingDirectory(m_work->path());
    process.start(QStringLiteral(QV_BIN_DIR "/qvpack"), all);
    Run run;
    // Waits up to 120000 ms, i.e. two minutes. On timeout the returned Run keeps exit code -1 and
    // empty output.
    if (!process.waitForFinished(120000)) {
        qWarning("qvpack did not finish: %s", qPrintable(process.errorString()));
        return run;
    }
    // A crash maps to -1 rather than whatever exitCode() reports for an abnormal exit.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

void TestQvpack::makeDemo(const QString &root)
{
    // Runs without --root because make-demo takes its folder as an argument. A failed QVERIFY2
    // marks the test failed but returns only from this helper, so the caller goes on.
    const Run run = qvpack({QStringLiteral("make-demo"), root}, QString());
    QVERIFY2(run.exitCode == 0, run.err.constData());
}

QString TestQvpack::demoPackage(const QString &name)
{
    // The demo is built once per test under work/source/. Its existence check lets a second call
    // reuse it.
    const QString source = m_work->path() + QStringLiteral("/source/");
    if (!QFileInfo::exists(source))
        makeDemo(source);
    const QString package = m_work->path() + QLatin1Char('/') + name;
    // Creating with --root set to the source folder reads the entries from there, which leaves
    // m_env->root() empty for the extract and install checks.
    const Run run = qvpack({QStringLiteral("create"), source + QStringLiteral("tracks/DemoLoop.qvtrack"),
                            QStringLiteral("-o"), package},
                           source);
    // A failed create only warns. The returned path may then not exist, and later steps fail on
    // it.
    if (run.exitCode != 0)
        qWarning("create failed: %s", run.err.constData());
    return package;
}

void TestQvpack::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Exit code 0 means success with output on stdout. Exit code 2 means a usage error reported on
    // stderr.
    QTest::addColumn<QString>("expected"); // on stdout for 0, on stderr for 2

    QTest::newRow("no command") << QStringList() << 2 << "Usage:";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2 << "unknown command \"frobnicate\"";
    QTest::newRow("missing argument") << QStringList{"list"} << 2 << "Usage: qvpack list [options] PACKAGE";
    QTest::newRow("extra argument") << QStringList{"list", "a.qvpack", "b.qvpack"} << 2 << "unexpected argument";
    QTest::newRow("unknown option") << QStringList{"verify", "--bogus", "a.qvpack"} << 2 << "Unknown option 'bogus'";
    QTest::newRow("option without value") << QStringList{"extract", "a.qvpack", "--only"} << 2 << "Missing value";
    // An explicitly empty --root value is a usage error, not a fallback to the stored root.
    QTest::newRow("empty root") << QStringList{"--root", "", "packages"} << 2 << "--root needs a folder";
    QTest::newRow("create without output") << QStringList{"create", "t.qvtrack"} << 2 << "-o OUT is required";
    QTest::newRow("global help") << QStringList{"--help"} << 0 << "make-demo";
    QTest::newRow("command help") << QStringList{"extract", "--help"} << 0 << "--skip-existing";
    QTest::newRow("help before command") << QStringList{"--json", "--help", "install"} << 0 << "--yes";
    // The version string is the literal "qvpack " joined with the build's QV_VERSION macro and a
    // newline.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "qvpack " QV_VERSION "\n";
}

void TestQvpack::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);

    const Run run = qvpack(arguments, QString());
    QCOMPARE(run.exitCode, exitCode);
    const QString shown = QString::fromLocal8Bit(exitCode == 0 ? run.out : run.err);
    QVERIFY2(shown.contains(expected), qPrintable(shown));
    // Every usage error, whatever its kind, must also print the usage text.
    if (exitCode == 2)
        QVERIFY2(shown.contains(QStringLiteral("Usage:")), qPrintable(shown));
    // None of these invocations may store settings in the resource folder.
    QVERIFY(!QFileInfo::exists(m_env->resources() + QStringLiteral("/Settings.xml")));
}

void TestQvpack::helpNamesTheResourceFolder_data()
{
    QTest::addColumn<bool>("given");
    QTest::newRow("--resources") << true;
    QTest::newRow("per-user data folder") << false;
}

void TestQvpack::helpNamesTheResourceFolder()
{
    QFETCH(bool, given);
    // Runs the process directly rather than through qvpack(), because the second row must omit
    // --resources entirely.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QVPACKAGER_RESOURCES"));
    // With XDG_DATA_HOME removed and HOME set to the work folder, the per-user data folder is
    // expected under work/.local/share.
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.insert(QStringLiteral("HOME"), m_work->path());
    process.setProcessEnvironment(environment);
    QStringList arguments{QStringLiteral("--help")};
    if (given)
        arguments << QStringLiteral("--resources") << m_env->resources();
    process.start(QStringLiteral(QV_BIN_DIR "/qvpack"), arguments);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    const QString shown = QString::fromLocal8Bit(process.readAllStandardOutput());

    // The expected folder is the one given with --resources, or else the per-user folder derived
    // from the HOME set above.
    const QString folder = given ? m_env->resources()
                                 : m_work->path() + QStringLiteral("/.local/share/Quarvelo Track Packager");
    QVERIFY2(shown.contains(QStringLiteral("Resource folder: ") + folder), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("OwnPackages/")), qPrintable(shown));
    // Naming the folder does not create it.
    QCOMPARE(shown.contains(QStringLiteral("(not created yet)")), !given);
    // Printing the per-user folder must not create any part of it.
    QVERIFY(!QFileInfo::exists(m_work->path() + QStringLiteral("/.local")));
}

void TestQvpack::makeDemoWritesASimulatorFolder()
{
    const QString root = m_work->path() + QStringLiteral("/demo/");
    // Passing QString() drops --root. The target folder is make-demo's own argument and is created
    // by it.
    const Run run = qvpack({QStringLiteral("--json"), QStringLiteral("make-demo"), root}, QString());
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.err.isEmpty());
    // root already ends in "/", so the reported track path is root followed directly by
    // "tracks/DemoLoop.qvtrack".
    QCOMPARE(run.json()[QStringLiteral("track")].toString(), root + QStringLiteral("tracks/DemoLoop.qvtrack"));

    // Each demo entry, with backslashes turned into slashes, must exist as a regular file below
    // root.
    for (const QString &entry : demoEntries)
        QVERIFY2(QFileInfo(root + QString(entry).replace(QLatin1Char('\\'), QLatin1Char('/'))).isFile(),
                 qPrintable(entry));
    QVERIFY(readAll(root + QStringLiteral("environments/sunny.env")).contains(".path=environments\\sunny\\sky.bmp"));
    const QByteArray oak = readAll(root + QStringLiteral("objects/trees/oak.3ds"));
    // The length 15 is given explicitly because the bytes contain zeros: 6 leading bytes, the 8
    // characters of "bark.bmp" and a closing zero. It checks that the oak mesh names its texture.
    QVERIFY(oak.contains(QByteArray("\x00\xa3\x0f\x00\x00\x00" "bark.bmp\0", 15)));
    QVERIFY(readAll(root + QStringLiteral("objects/trees/bark.bmp")).startsWith("BM"));

    // The demo folder contains a program named QuarveloSimulator.app. Run with -s and a track, it
    // must exit 0 and echo those arguments on stdout.
    QProcess simulator;
    simulator.start(root + QStringLiteral("QuarveloSimulator.app"),
                    {QStringLiteral("-s"), root + QStringLiteral("tracks/DemoLoop.qvtrack")});
    QVERIFY(simulator.waitForFinished(10000));
    QCOMPARE(simulator.exitCode(), 0);
    QVERIFY(simulator.readAllStandardOutput().contains("-s " + QFile::encodeName(root) + "tracks/DemoLoop.qvtrack"));
}

void TestQvpack::makeDemoRefusesAFolderInUse()
{
    const QString root = m_work->path() + QStringLiteral("/sim/");
    QVERIFY(QDir().mkpath(root));
    QFile mine(root + QStringLiteral("mine.txt"));
    QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("keep me") == 7);
    mine.close();

    // make-demo on a folder that already holds a file fails with exit 1 and exactly one error line
    // naming the folder. The folder's listing stays just mine.txt.
    const Run run = qvpack({QStringLiteral("make-demo"), root}, QString());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY(run.errLines().first().contains(root));
    QVERIFY(run.errLines().first().contains(QStringLiteral("not empty")));
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"mine.txt"});

    // Aiming make-demo at an existing file also fails, and the file's content is left as it was.
    const Run onFile = qvpack({QStringLiteral("make-demo"), root + QStringLiteral("mine.txt")}, QString());
    QCOMPARE(onFile.exitCode, 1);
    QCOMPARE(readAll(root + QStringLiteral("mine.txt")), QByteArray("keep me"));
}

void TestQvpack::scanListsWhatTheTrackNeeds()
{
    const QString root = m_env->root();
    makeDemo(root);
    // Removing one needed file makes scan report it as missing while still listing it.
    QVERIFY(QFile::remove(root + QStringLiteral("objects/station.bmp")));

    const Run run = qvpack({QStringLiteral("--json"), QStringLiteral("scan"), root + QStringLiteral("tracks/DemoLoop.qvtrack")});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    const QJsonObject scan = run.json();
    QCOMPARE(scan[QStringLiteral("trackFile")].toString(), QStringLiteral("DemoLoop.qvtrack"));
    QCOMPARE(scan[QStringLiteral("title")].toString(), QStringLiteral("DemoLoop"));
    QVERIFY(scan[QStringLiteral("comment")].toString().startsWith(QStringLiteral("A short demo coaster")));
    const QJsonArray entries = scan[QStringLiteral("entries")].toArray();
    // The scan lists every needed file, the removed one included, in the scanner's order.
    QCOMPARE(entryNames(entries), demoEntries);
    // Exactly the removed station.bmp has exists false; every other entry has exists true.
    for (const QJsonValue &entry : entries) {
        const bool isRemoved = entry[QStringLiteral("fileName")].toString() == QStringLiteral("station.bmp");
        QCOMPARE(entry[QStringLiteral("exists")].toBool(), !isRemoved);
    }

    const Run text = qvpack({QStringLiteral("scan"), root + QStringLiteral("tracks/DemoLoop.qvtrack")});
    QCOMPARE(text.exitCode, 0);
    // The text form marks the missing file with "MISSING" followed by two spaces.
    QVERIFY(text.out.contains("MISSING  objects\\station.bmp"));
}

void TestQvpack::scanErrors()
{
    // The relative name resolves against the work folder, where no such track exists. The single
    // error line has the form "qvpack: <name>: <reason>", and stdout stays empty.
    const Run missing = qvpack({QStringLiteral("scan"), QStringLiteral("nowhere.qvtrack")});
    QCOMPARE(missing.exitCode, 1);
    QCOMPARE(missing.errLines(), QStringList{"qvpack: nowhere.qvtrack: no such file"});
    QVERIFY(missing.out.isEmpty());

    // Scanning a folder instead of a track file fails, and even with --json nothing goes to
    // stdout.
    const Run folder = qvpack({QStringLiteral("--json"), QStringLiteral("scan"), m_work->path()});
    QCOMPARE(folder.exitCode, 1);
    QVERIFY(folder.out.isEmpty());
}

void TestQvpack::configShowsAndStoresPreferences()
{
    const Run fresh = qvpack({QStringLiteral("--json"), QStringLiteral("config")}, QString());
    QCOMPARE(fresh.exitCode, 0);
    // These are the defaults before anything is stored. rootMissing depends on whether the default
    // root exists on the machine running the test.
    QCOMPARE(fresh.json(), (QJsonObject{{"root", "/Applications/Quarvelo/"}, {"author", "Unknown"},
                                        {"firstRun", true}, {"rootMissing", !QFileInfo::exists("/Applications/Quarvelo")}}));

    const QString root = m_work->path() + QStringLiteral("/sim");
    makeDemo(root);
    // An author a package cannot hold is refused, with a spelling that it can; nothing is stored.
    const Run refused = qvpack({QStringLiteral("config"), QStringLiteral("--set-root"), root,
                                QStringLiteral("--set-author"), QString::fromUtf8("Zo\xc3\xab \xe2\x82\xac")},
                               QString());
    QCOMPARE(refused.exitCode, 1);
    // The refusal names the author, the characters that cannot be stored, and a spelling that can
    // be, on one line.
    QCOMPARE(QString::fromLocal8Bit(refused.err),
             QString::fromUtf8("qvpack: --set-author: the author \"Zo\xc3\xab \xe2\x82\xac\" holds characters that "
                               "cannot be stored: \"\xe2\x82\xac\"; it could be written \"Zo\xc3\xab EUR\"\n"));
    // After the refusal the config is unchanged, root included, even though --set-root came in the
    // same call.
    QCOMPARE(qvpack({QStringLiteral("--json"), QStringLiteral("config")}, QString()).json(), fresh.json());

    const Run set = qvpack({QStringLiteral("--json"), QStringLiteral("config"), QStringLiteral("--set-root"), root,
                            QStringLiteral("--set-author"), QString::fromUtf8("Zo\xc3\xab EUR")},
                           QString());
    QCOMPARE(set.exitCode, 0);
    QVERIFY2(set.err.isEmpty(), set.err.constData());
    // The root is stored with a trailing "/" added, and storing clears firstRun.
    const QJsonObject stored{{"root", root + "/"}, {"author", QString::fromUtf8("Zo\xc3\xab EUR")},
                             {"firstRun", false}, {"rootMissing", false}};
    QCOMPARE(set.json(), stored);

    // Stored; choosing a folder records nothing of it (the first install there does).
    QCOMPARE(qvpack({QStringLiteral("--json"), QStringLiteral("config")}, QString()).json(), stored);
    // The lookup key is lowercased and uses backslashes: "Objects/Fence.3DS" becomes
    // "objects\\fence.3ds". With nothing installed, it has no owners.
    const Run owners = qvpack({QStringLiteral("--json"), QStringLiteral("owners"), QStringLiteral("Objects/Fence.3DS")},
                              QString());
    QCOMPARE(owners.exitCode, 0);
    QCOMPARE(owners.json(), (QJsonObject{{"fileKey", "objects\\fence.3ds"}, {"owners", QJsonArray{}}}));

    // An empty --set-root value is a usage error with exit 2.
    const Run empty = qvpack({QStringLiteral("config"), QStringLiteral("--set-root"), QString()}, QString());
    QCOMPARE(empty.exitCode, 2);

    // A folder named relative to where qvpack runs, with "." and "..", is
    // stored as the one folder it named, as the options panel stores it.
    const Run relative = qvpack({QStringLiteral("--json"), QStringLiteral("config"), QStringLiteral("--set-root"),
                                 QStringLiteral("sim/objects/..//./")},
                                QString());
    QCOMPARE(relative.exitCode, 0);
    // "sim/objects/..//./" run from the work folder collapses to work/sim, stored as root + "/".
    QCOMPARE(relative.json()[QStringLiteral("root")].toString(), root + "/");
}

// A simulator folder is stored as named, whatever its script: its path is
// never stored inside a package. The next install goes into it.
void TestQvpack::configStoresAFolderNamedInAnyScript_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("japanese") << QStringLiteral("東京");
    QTest::newRow("cyrillic") << QStringLiteral("Кострома");
    QTest::newRow("greek") << QStringLiteral("Αθήνα");
}

void TestQvpack::configStoresAFolderNamedInAnyScript()
{
    QFETCH(QString, name);
    // Builds the package from a separate demo folder, so the root chosen below starts empty.
    const QString source = m_work->path() + QStringLiteral("/friend");
    makeDemo(source);
    const QString package = m_work->path() + QStringLiteral("/Demo.qvpack");
    // Here --root is part of the arguments, so it follows --resources just as the helper's own
    // --root would.
    QCOMPARE(qvpack({QStringLiteral("--root"), source, QStringLiteral("create"), source + "/tracks/DemoLoop.qvtrack",
                     QStringLiteral("-o"), package}, QString()).exitCode, 0);

    // The new root is a directory under the work folder named in the row's script.
    const QString root = m_work->path() + QLatin1Char('/') + name;
    QVERIFY(QDir().mkpath(root));
    const Run set = qvpack({QStringLiteral("--json"), QStringLiteral("config"), QStringLiteral("--set-root"), root},
                           QString());
    // The folder is stored as named, with "/" appended, and counts as existing because it was
    // created above.
    QCOMPARE(set.exitCode, 0);
    QCOMPARE(set.json()[QStringLiteral("root")].toString(), root + "/");
    QCOMPARE(set.json()[QStringLiteral("rootMissing")].toBool(), false);
    // An empty folder is taken, but not without a word.
    QVERIFY2(QString::fromLocal8Bit(set.err).contains(QStringLiteral("QuarveloSimulator.app is not in this folder")),
             set.err.constData());

    // No --root is passed, so the install goes to the stored root. --yes is passed as well.
    const Run installed = qvpack({QStringLiteral("install"), QStringLiteral("--yes"), package}, QString());
    QVERIFY2(installed.exitCode == 0, installed.err.constData());
    QVERIFY(QFileInfo::exists(root + "/tracks/DemoLoop.qvtrack"));
}

void TestQvpack::createListVerify()
{
    const QString root = m_env->root();
    makeDemo(root);
    // The stored author is used when create is not given --author, as the list check below shows.
    QCOMPARE(qvpack({QStringLiteral("config"), QStringLiteral("--set-author"), QStringLiteral("Zoe")}).exitCode, 0);
    const QString package = m_work->path() + QStringLiteral("/out/Loop.qvpack");
    QVERIFY(QDir().mkpath(m_work->path() + QStringLiteral("/out")));

    // station.bmp is excluded, yet the entry count still equals all demo entries: an excluded file
    // stays listed.
    const Run create = qvpack({QStringLiteral("--json"), QStringLiteral("create"),
                               root + QStringLiteral("tracks/DemoLoop.qvtrack"), QStringLiteral("-o"), package,
                               QStringLiteral("--exclude"), QStringLiteral("objects\\station.bmp")});
    QCOMPARE(create.exitCode, 0);
    QVERIFY2(create.err.isEmpty(), create.err.constData());
    QCOMPARE(create.json()[QStringLiteral("entries")].toArray().size(), demoEntries.size());

    const Run list = qvpack({QStringLiteral("--json"), QStringLiteral("list"), package});
    QCOMPARE(list.exitCode, 0);
    const QJsonObject metadata = list.json();
    QCOMPARE(metadata[QStringLiteral("title")].toString(), QStringLiteral("DemoLoop"));
    QCOMPARE(metadata[QStringLiteral("author")].toString(), QStringLiteral("Zoe"));
    QVERIFY(metadata[QStringLiteral("comment")].toString().startsWith(QStringLiteral("A short demo coaster")));
    QCOMPARE(metadata[QStringLiteral("trackFile")].toString(), QStringLiteral("DemoLoop.qvtrack"));
    QCOMPARE(metadata[QStringLiteral("infoBytes")].toArray(), (QJsonArray{1, 5, 1, 1}));
    const QJsonArray entries = metadata[QStringLiteral("entries")].toArray();
    QCOMPARE(entryNames(entries), demoEntries);
    for (const QJsonValue &entry : entries) {
        const bool excluded = entry[QStringLiteral("fileName")].toString() == QStringLiteral("station.bmp");
        // An entry has a compressed size of 0 exactly when it is the excluded station.bmp.
        QCOMPARE(entry[QStringLiteral("compressedSize")].toInt() == 0, excluded);
        if (!excluded) {
            // A copy is made because replace changes the string in place. Each included entry's
            // recorded size must equal the size of its source file.
            QString relative = entry[QStringLiteral("directory")].toString() + entry[QStringLiteral("fileName")].toString();
            const QString onDisk = root + relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
            QCOMPARE(entry[QStringLiteral("size")].toInt(), int(QFileInfo(onDisk).size()));
        }
    }

    // The fresh package verifies with exit 0, and every entry is reported.
    const Run verify = qvpack({QStringLiteral("--json"), QStringLiteral("verify"), package});
    QCOMPARE(verify.exitCode, 0);
    QVERIFY(verify.json()[QStringLiteral("ok")].toBool());
    QCOMPARE(verify.json()[QStringLiteral("entries")].toArray().size(), demoEntries.size());

    // Title, author and comment given; creating does not register the package.
    const Run named = qvpack({QStringLiteral("create"), root + QStringLiteral("tracks/DemoLoop.qvtrack"),
                              QStringLiteral("-o"), package, QStringLiteral("--title"), QStringLiteral("Woods"),
                              QStringLiteral("--author"), QStringLiteral("Ann"), QStringLiteral("--comment"),
                              QStringLiteral("Two\nlines")});
    QCOMPARE(named.exitCode, 0);
    const QJsonObject renamed = qvpack({QStringLiteral("--json"), QStringLiteral("list"), package}).json();
    QCOMPARE(renamed[QStringLiteral("title")].toString(), QStringLiteral("Woods"));
    QCOMPARE(renamed[QStringLiteral("author")].toString(), QStringLiteral("Ann"));
    QCOMPARE(renamed[QStringLiteral("comment")].toString(), QStringLiteral("Two\nlines"));
    // After two creates, the registry of installed packages is still empty.
    QCOMPARE(qvpack({QStringLiteral("--json"), QStringLiteral("packages")}).json(),
             (QJsonObject{{"packages", QJsonArray()}}));
}

void TestQvpack::createErrors()
{
    const QString root = m_env->root();
    makeDemo(root);
    const QString track = root + QStringLiteral("tracks/DemoLoop.qvtrack");

    const Run missing = qvpack({QStringLiteral("create"), root + QStringLiteral("tracks/None.qvtrack"),
                                QStringLiteral("-o"), m_work->path() + QStringLiteral("/x.qvpack")});
    QCOMPARE(missing.exitCode, 1);
    QVERIFY(missing.err.contains("None.qvtrack: no such file"));

    // An output path whose folders do not exist fails, names the file, and leaves no file behind.
    const QString unwritable = m_work->path() + QStringLiteral("/no/such/folder/x.qvpack");
    const Run noFolder = qvpack({QStringLiteral("create"), track, QStringLiteral("-o"), unwritable});
    QCOMPARE(noFolder.exitCode, 1);
    QVERIFY(noFolder.err.contains("x.qvpack"));
    QVERIFY(!QFileInfo::exists(unwritable));

    // Excluding a file the track does not use is an error naming that file, and no package is
    // written.
    const Run unknown = qvpack({QStringLiteral("create"), track, QStringLiteral("-o"),
                                m_work->path() + QStringLiteral("/y.qvpack"), QStringLiteral("--exclude"),
                                QStringLiteral("objects\\nothing.3ds")});
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY(unknown.err.contains("objects\\nothing.3ds"));
    QVERIFY(!QFileInfo::exists(m_work->path() + QStringLiteral("/y.qvpack")));

    // Texts a package cannot hold are refused before anything is compressed,
    // each named with its characters and a spelling it can hold.
    const QString lodz = m_work->path() + QStringLiteral("/lodz.qvpack");
    const Run latin1 = qvpack({QStringLiteral("create"), track, QStringLiteral("-o"), lodz, QStringLiteral("--title"),
                               QStringLiteral("Łódź Loop"), QStringLiteral("--author"), QStringLiteral("Łukasz Żółw"),
                               QStringLiteral("--comment"), QStringLiteral("→ fast")});
    QCOMPARE(latin1.exitCode, 1);
    QVERIFY(latin1.out.isEmpty());
    // One line per field, in the order title, author, comment. Title and author come with a
    // storable spelling; the comment does not.
    QCOMPARE(latin1.errLines(),
             (QStringList{QStringLiteral("qvpack: The title \"Łódź Loop\" holds characters that cannot be stored: "
                                         "\"Ł\", \"ź\"; it could be written \"Lódz Loop\"."),
                          QStringLiteral("qvpack: The author \"Łukasz Żółw\" holds characters that cannot be stored: "
                                         "\"Ł\", \"Ż\", \"ł\"; it could be written \"Lukasz Zólw\"."),
                          QStringLiteral("qvpack: The comment holds characters that cannot be stored: \"→\".")}));
    // The refusal comes before writing, so no package file exists.
    QVERIFY(!QFileInfo::exists(lodz));
}

void TestQvpack::packageErrors_data()
{
    QTest::addColumn<QString>("command");
    // An empty file name makes the path the work folder itself.
    QTest::addColumn<QString>("file");     // below the work folder; "" for the folder itself
    // A null QByteArray means no file is created at all. The row's text is written as the file's
    // content otherwise.
    QTest::addColumn<QByteArray>("contents"); // null: do not create
    QTest::addColumn<QString>("reason");

    // Gives 12 rows: each of four commands against a missing file, a non-package file and a
    // folder.
    const QStringList commands = {"list", "verify", "extract", "install"};
    for (const QString &command : commands) {
        QTest::addRow("%s missing", qPrintable(command)) << command << "gone.qvpack" << QByteArray() << "no such file";
        QTest::addRow("%s not a package", qPrintable(command))
            << command << "notes.qvpack" << QByteArray("just some text, long enough to have a trailer") << "not a package";
        QTest::addRow("%s folder", qPrintable(command)) << command << "" << QByteArray() << "is a folder";
    }
}

void TestQvpack::packageErrors()
{
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QByteArray, contents);
    QFETCH(QString, reason);

    const QString path = file.isEmpty() ? m_work->path() : m_work->path() + QLatin1Char('/') + file;
    // Only the "not a package" rows write a file. Missing rows point at a name that does not
    // exist, and folder rows use the existing work folder.
    if (!contents.isNull()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(contents) == contents.size());
    }
    // Even with --json, a failure must leave stdout empty and print one stderr line naming the
    // path and the reason.
    const Run run = qvpack({QStringLiteral("--json"), command, path});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY2(run.errLines().first().contains(path) && run.errLines().first().contains(reason), run.err.constData());
    // extract and install must write nothing into the simulator folder when the package cannot be
    // read.
    QVERIFY(QDir(m_env->root()).isEmpty());
}

void TestQvpack::verifyFindsDamagedAndUnsafeEntries_data()
{
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<bool>("damaged");

    // "damaged" corrupts a valid entry's bytes. "unsafe" climbs out with "..\\..\\". "absolute"
    // starts with a backslash.
    QTest::newRow("damaged") << QByteArray("objects\\") << QByteArray("rock.3ds") << true;
    QTest::newRow("unsafe") << QByteArray("..\\..\\") << QByteArray("evil.txt") << false;
    QTest::newRow("absolute") << QByteArray("\\tmp\\") << QByteArray("evil.txt") << false;
}

void TestQvpack::verifyFindsDamagedAndUnsafeEntries()
{
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, fileName);
    QFETCH(bool, damaged);
    // Entry names are compared as Latin-1 text, the way they appear in verify's output.
    const QString badEntry = QString::fromLatin1(directory + fileName);
    const QString package = m_work->path() + QStringLiteral("/bad.qvpack");
    QVERIFY(writeBadPackage(package, directory, fileName, damaged));

    const Run run = qvpack({QStringLiteral("--json"), QStringLiteral("verify"), package});
    QCOMPARE(run.exitCode, 1);
    const QJsonObject result = run.json();
    QCOMPARE(result[QStringLiteral("ok")].toBool(), false);
    const QJsonArray entries = result[QStringLiteral("entries")].toArray();
    // Both entries are reported. The track entry comes first, is sound, and has an empty error;
    // only the second fails.
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].toObject(), (QJsonObject{{"entry", "tracks\\loop.qvtrack"}, {"ok", true}, {"error", ""}}));
    QCOMPARE(entries[1][QStringLiteral("entry")].toString(), badEntry);
    QCOMPARE(entries[1][QStringLiteral("ok")].toBool(), false);
    QVERIFY(!entries[1][QStringLiteral("error")].toString().isEmpty());
    // Standard error gets exactly one line naming both the package and the bad entry.
    QCOMPARE(run.errLines().size(), 1);
    QVERIFY(run.errLines().first().contains(package) && run.errLines().first().contains(badEntry));
}

void TestQvpack::verifyNamesDefectsOfTheFile_data()
{
    QTest::addColumn<QByteArray>("package");
    // A row's reason is matched against the joined problem lines, verify's stderr and, where
    // install fails, its stderr.
    QTest::addColumn<QString>("reason");      // part of the defect's line; empty for a sound package
    QTest::addColumn<bool>("installable");    // the entry table was found whole

    PackageWriter writer;
    writer.title = "Loop";
    writer.trackFile = "loop.qvtrack";
    writer.addFile("tracks\\", "loop.qvtrack", QByteArray(3000, 't'));
    writer.addFile("objects\\trees\\", "oak.3ds", QByteArray(2000, 'o'));
    // The layout receives offsets within the written bytes. Its infoAt is used for the patched row
    // below.
    PackageWriter::Layout layout;
    const QByteArray sound = writer.bytes(&layout);
    // The last 8 bytes are the trailer; trailerAt is its first byte.
    const int trailerAt = int(sound.size()) - 8;
    // Returns a copy of the sound bytes with one 32-bit value overwritten at the given offset,
    // leaving the original untouched for other rows.
    auto patched = [&sound](int at, qint32 value) {
        QByteArray bytes = sound;
        PackageWriter::putInteger(bytes, at, value);
        return bytes;
    };
    // A copy of the writer that claims 3 entries while holding 2, so the entry table comes out
    // short.
    PackageWriter cut = writer;
    cut.count = 3;

    QTest::newRow("sound") << sound << QString() << true;
    // Overwrites the second half of the trailer with -1.
    QTest::newRow("trailer before the start") << patched(trailerAt + 4, -1) << "before the start" << true;
    // Both 4-byte halves of the trailer become zero: the first through patched, the second through
    // replace.
    QTest::newRow("trailer of zeros") << patched(trailerAt, 0).replace(trailerAt + 4, 4, QByteArray(4, '\0'))
                                      << "zeros" << true;
    // The truncation rows cut 1, 4, 5, 7, 8 and 9 bytes. Each names a different defect, and all
    // but the 9-byte cut still count as installable.
    QTest::newRow("last byte missing") << sound.left(sound.size() - 1) << "the last byte is missing" << true;
    QTest::newRow("last 4 bytes missing") << sound.left(sound.size() - 4) << "middle of its trailer" << true;
    // The bytes left at the end are table bytes, read as a trailer that points nowhere.
    QTest::newRow("last 5 bytes missing") << sound.left(sound.size() - 5) << "the last 5 bytes are missing" << true;
    QTest::newRow("last 7 bytes missing") << sound.left(sound.size() - 7) << "the last 7 bytes are missing" << true;
    QTest::newRow("last 8 bytes missing") << sound.left(sound.size() - 8) << "without its trailer" << true;
    // The length is set to 0x7fffffff, which the expected message shows as 2147483647 bytes.
    QTest::newRow("track file length claims 2 GiB") << patched(layout.infoAt + 11, 0x7fffffff)
                                                    << "track file name is 2147483647 bytes" << true;
    // In the two rows marked not installable, the entry table cannot be read in full.
    QTest::newRow("entry table cut short") << cut.bytes() << "cut short: 2 of 3" << false;
    QTest::newRow("last 9 bytes missing") << sound.left(sound.size() - 9) << "cut short: 1 of 2" << false;
}

void TestQvpack::verifyNamesDefectsOfTheFile()
{
    QFETCH(QByteArray, package);
    QFETCH(QString, reason);
    QFETCH(bool, installable);
    const QString path = m_work->path() + QStringLiteral("/defect.qvpack");
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(package) == package.size());
    out.close();

    const Run verify = qvpack({QStringLiteral("--json"), QStringLiteral("verify"), path});
    const QJsonObject verified = verify.json();
    // problems is read through QVariant so that an absent key gives an empty list.
    const QStringList problems = verified[QStringLiteral("problems")].toVariant().toStringList();
    // A sound package verifies with exit 0, ok true and no problems.
    if (reason.isEmpty()) {
        QCOMPARE(verify.exitCode, 0);
        QVERIFY(verified[QStringLiteral("ok")].toBool());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('|')));
    } else {
        QCOMPARE(verify.exitCode, 1);
        QVERIFY(!verified[QStringLiteral("ok")].toBool());
        QVERIFY2(problems.join('|').contains(reason), qPrintable(problems.join('|')));
        // The reason must also appear on stderr, together with the package path.
        QVERIFY2(verify.err.contains(reason.toLatin1()) && verify.err.contains(path.toLocal8Bit()), verify.err.constData());
        // Every entry was found and is sound: the fault lies in the file.
        for (const QJsonValue &entry : verified[QStringLiteral("entries")].toArray())
            QVERIFY(entry[QStringLiteral("ok")].toBool());
    }
    // list still succeeds on every row and must report the very same problems verify found.
    const Run list = qvpack({QStringLiteral("--json"), QStringLiteral("list"), path});
    QCOMPARE(list.exitCode, 0);
    QCOMPARE(list.json()[QStringLiteral("problems")].toVariant().toStringList(), problems);

    // Installs without --yes into the test root.
    const Run install = qvpack({QStringLiteral("install"), path});
    // When the table is incomplete, install fails with one error line. The root stays empty and no
    // package is registered.
    if (!installable) {
        QCOMPARE(install.exitCode, 1);
        QCOMPARE(install.errLines().size(), 1);
        QVERIFY2(install.err.contains(reason.toLatin1()), install.err.constData());
        QVERIFY(QDir(m_env->root()).isEmpty());
        QCOMPARE(qvpack({QStringLiteral("--json"), QStringLiteral("packages")}).json(),
                 (QJsonObject{{"packages", QJsonArray()}}));
        return;
    }
    // It may go on, saying once what is wrong with the file.
    QCOMPARE(install.exitCode, 0);
    // Installable rows succeed, printing no warning for the sound package and one line beginning
    // "qvpack: warning: " otherwise.
    QCOMPARE(install.errLines().size(), reason.isEmpty() ? 0 : 1);
    if (!reason.isEmpty())
        QVERIFY2(install.err.startsWith("qvpack: warning: ") && install.err.contains(reason.toLatin1()), install.err.constData());
    // Both entries land below the root with their original bytes: 3000 't' and 2000 'o'.
    QCOMPARE(readAll(m_env->root() + QStringLiteral("tracks/loop.qvtrack")), QByteArray(3000, 't'));
    QCOMPARE(readAll(m_env->root() + QStringLiteral("objects/trees/oak.3ds")), QByteArray(2000, 'o'));
}

void TestQvpack::packageInAFolderNamedInAnotherScript_data()
{
    QTest::addColumn<QString>("command");
    for (const char *command : {"list", "verify", "extract", "install"})
        QTest::newRow(command) << QString::fromLatin1(command);
}

// The package's folder does not fit the 8-bit names packages and settings keep
// (its file name must, to be recorded).
void TestQvpack::packageInAFolderNamedInAnotherScript()
{
    QFETCH(QString, command);
    // The folder name is given as UTF-8 bytes of a non-Latin script, while the file name inside it
    // stays plain ASCII.
    const QString folder = m_work->path() + QString::fromUtf8("/\xe3\x83\x88\xe3\x83\xa9\xe3\x83\x83\xe3\x82\xaf");
    QVERIFY(QDir().mkpath(folder));
    const QString package = folder + QStringLiteral("/Far.qvpack");
    // Writes a package holding one track entry, titled Far.
    QVERIFY(writePackageOf(package, {{"tracks\\", "loop.qvtrack", "track"}}, "Far"));

    const Run run = qvpack({QStringLiteral("--json"), command, package});
    // Each command must succeed with nothing on stderr.
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), run.err.constData());
    if (command == QLatin1String("list"))
        QCOMPARE(run.json()[QStringLiteral("title")].toString(), QStringLiteral("Far"));
    else if (command == QLatin1String("verify"))
        QVERIFY(run.json()[QStringLiteral("ok")].toBool());
    else
        QCOMPARE(readAll(m_env->root() + QStringLiteral("tracks/loop.qvtrack")), QByteArray("track"));
}

void TestQvpack::extractWritesBelowTheRoot()
{
    const QString package = demoPackage();
    const QString root = m_env->root();
    const QString source = m_work->path() + QStringLiteral("/source/");
    // The root already holds its own station.3ds with the content "mine".
    QDir().mkpath(root + QStringLiteral("objects"));
    QFile mine(root + QStringLiteral("objects/station.3ds"));
    QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4);
    mine.close();

    // Two --only options plus --skip-existing: oak.3ds is written, the existing station.3ds is
    // kept, and nothing else is written, so tracks does not appear.
    const Run only = qvpack({QStringLiteral("extract"), package, QStringLiteral("--only"),
                             QStringLiteral("objects\\trees\\oak.3ds"), QStringLiteral("--only"),
                             QStringLiteral("objects\\station.3ds"), QStringLiteral("--skip-existing")});
    QCOMPARE(only.exitCode, 0);
    QVERIFY2(only.err.isEmpty(), only.err.constData());
    QCOMPARE(readAll(root + QStringLiteral("objects/trees/oak.3ds")), readAll(source + QStringLiteral("objects/trees/oak.3ds")));
    QCOMPARE(readAll(root + QStringLiteral("objects/station.3ds")), QByteArray("mine"));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("tracks")));

    // A full extract without --skip-existing reports every entry as written. The loop below also
    // compares station.3ds, so the earlier "mine" must have been overwritten.
    const Run all = qvpack({QStringLiteral("--json"), QStringLiteral("extract"), package});
    QCOMPARE(all.exitCode, 0);
    QCOMPARE(all.json()[QStringLiteral("written")].toArray().size(), demoEntries.size());
    for (QString entry : demoEntries) {
        entry.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QCOMPARE(readAll(root + entry), readAll(source + entry));
    }
    // Extracting leaves the registry alone.
    QCOMPARE(qvpack({QStringLiteral("--json"), QStringLiteral("packages")}).json(),
             (QJsonObject{{"packages", QJsonArray()}}));

    // An --only name that matches no entry fails with exit 1.
    const Run unknown = qvpack({QStringLiteral("extract"), package, QStringLiteral("--only"), QStringLiteral("nothing.bmp")});
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY(unknown.err.contains("nothing.bmp: no such entry"));
}

void TestQvpack::extractRefusesBadEntries()
{
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, fileName);
    QFETCH(bool, damaged);
    const QString package = m_work->path() + QStringLiteral("/bad.qvpack");
    QVERIFY(writeBadPackage(package, directory, fileName, damaged));
    // The root is two levels deep, so "..\\..\\evil.txt" would resolve to the work folder rather
    // than somewhere outside it.
    const QString root = m_work->path() + QStringLiteral("/a/b/");
    QVERIFY(QDir().mkpath(root));
    // Where the entry would land if its path were followed.
    const QString stored = QString::fromLatin1(directory + fileName).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // An absolute stored path is checked as it stands. A relative one resolves from root: "a/b/"
    // with "../../evil.txt" gives work/evil.txt.
    const QString escaped = stored.startsWith(QLatin1Char('/')) ? stored : QDir::cleanPath(root + stored);
    // Comparing against the state before means a file that already existed at an absolute path
    // cannot fail or pass the check by itself.
    const bool existedBefore = QFileInfo::exists(escaped);

    // All or nothing: the sound track entry is not written either.
    for (const QString &command : {QStringLiteral("extract"), QStringLiteral("install")}) {
        // The same package is refused by both extract and install, with one error line naming the
        // bad entry.
        const Run run = qvpack({command, package}, root);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.errLines().size(), 1);
        QVERIFY2(run.err.contains(directory + fileName), run.err.constData());
        QVERIFY(QDir(root).isEmpty());
        // The refused run must not have created the file its path would have led to.
        QCOMPARE(QFileInfo::exists(escaped), existedBefore);
    }
    QCOMPARE(qvpack({QStringLiteral("--json"), QStringLiteral("packages")}).json(),
             (QJsonObject{{"packages", QJsonArray()}}));
}

void TestQvpack::missingRootIsRefused()
{
    const QString package = m_work->path() + QStringLiteral("/good.qvpack");
    PackageWriter writer;
    writer.addFile("tracks\\", "loop.qvtrack", "track");
    QVERIFY(writer.write(package));
    // The folder given with --root is never created.
    const QString root = m_work->path() + QStringLiteral("/gone/");

    for (const QString &command : {QStringLiteral("extract"), QStringLiteral("install")}) {
        const Run run = qvpack({command, package}, root);
        QCOMPARE(run.exitCode, 1);
        // Both commands fail with this exact line and leave the folder uncreated, and nothing is
        // registered.
        QCOMPARE(run.errLines(), QStringList{"qvpack: " + root + ": the simulator folder does not exist"});
        QVERIFY(!QFileInfo::exists(root));
    }
    QCOMPARE(qvpack({QStringLiteral("--json"), QStringLiteral("packages")}).json(),
             (QJsonObject{{"packages", QJsonArray()}}));
}

void TestQvpack::installOwnersUninstall()
{
    const QString package = demoPackage();
    const QString root = m_env->root();
    // The simulator already has the station; it stays when the package goes.
    QDir().mkpath(root + QStringLiteral("objects"));
    QVERIFY(QFile::copy(m_work->path() + QStringLiteral("/source/objects/station.3ds"), root + QStringLiteral("objects/station.3ds")));
    // Storing the root lets the install and uninstall below run without --root.
    QCOMPARE(qvpack({QStringLiteral("config"), QStringLiteral("--set-root"), root}, QString()).exitCode, 0);

    const Run install = qvpack({QStringLiteral("--json"), QStringLiteral("install"), package}, QString());
    QCOMPARE(install.exitCode, 0);
    QVERIFY2(install.err.isEmpty(), install.err.constData());
    // The station there holds the package's bytes already: left as it was, and said so.
    QCOMPARE(install.json()[QStringLiteral("written")].toArray().size(), demoEntries.size() - 1);
    QCOMPARE(install.json()[QStringLiteral("unchanged")].toArray(), (QJsonArray{root + QStringLiteral("objects/station.3ds")}));
    QVERIFY(QFileInfo::exists(root + QStringLiteral("environments/sunny/sky.bmp")));
    // Install keeps a copy of the package under the resource folder's Packages folder.
    QVERIFY(QFileInfo::exists(m_env->resources() + QStringLiteral("/Packages/DemoLoop.qvpack")));
    QCOMPARE(qvpack({QStringLiteral("--json"), QStringLiteral("packages")}, QString()).json(),
             (QJsonObject{{"packages", QJsonArray{QJsonObject{{"filename", "DemoLoop.qvpack"},
                                                                {"title", "DemoLoop"}, {"own", false},
                                                                {"root", root}, {"storedCopyMissing", false}}}}}));

    const Run owners = qvpack({QStringLiteral("--json"), QStringLiteral("owners"), QStringLiteral("objects\\station.3ds")},
                              QString());
    // The station already present is owned by "-Initial-" ahead of the package that shares it.
    QCOMPARE(owners.json()[QStringLiteral("owners")].toArray(), (QJsonArray{"-Initial-", "DemoLoop.qvpack"}));

    const Run uninstall = qvpack({QStringLiteral("--json"), QStringLiteral("uninstall"), QStringLiteral("DemoLoop.qvpack")},
                                 QString());
    QCOMPARE(uninstall.exitCode, 0);
    QVERIFY2(uninstall.err.isEmpty(), uninstall.err.constData());
    const QJsonObject result = uninstall.json();
    // Uninstall deletes the 13 files it wrote and keeps the station, which another owner holds.
    QCOMPARE(result[QStringLiteral("deleted")].toArray().size(), demoEntries.size() - 1);
    QCOMPARE(result[QStringLiteral("kept")].toArray().size(), 1);
    QCOMPARE(result[QStringLiteral("kept")][0][QStringLiteral("entry")].toString(), QStringLiteral("objects\\station.3ds"));
    // The folders the install made go with it; the simulator's stay.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
             (QStringList{"objects"}));
    QCOMPARE(QDir(root + QStringLiteral("objects")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"station.3ds"});
    QCOMPARE(qvpack({QStringLiteral("--json"), QStringLiteral("packages")}, QString()).json(),
             (QJsonObject{{"packages", QJsonArray()}}));

    // A second uninstall finds no installed package and fails with exit 1.
    const Run again = qvpack({QStringLiteral("uninstall"), QStringLiteral("DemoLoop.qvpack")}, QString());
    QCOMPARE(again.exitCode, 1);
    QVERIFY(again.err.contains("DemoLoop.qvpack: no installed package"));
}

void TestQvpack::installRefusesTwiceWithoutYes()
{
    const QString package = demoPackage();
    const QString root = m_env->root();
    // The first install goes to the test root. Then one installed file is deleted and another
    // changed.
    QCOMPARE(qvpack({QStringLiteral("install"), package}).exitCode, 0);
    QVERIFY(QFile::remove(root + QStringLiteral("objects/station.bmp")));
    QFile changed(root + QStringLiteral("objects/station.3ds"));
    QVERIFY(changed.open(QIODevice::WriteOnly) && changed.write("mine") == 4);
    changed.close();

    // A second install without --yes fails with one line saying the package is already installed,
    // and writes nothing, so station.bmp stays missing.
    const Run refused = qvpack({QStringLiteral("install"), package});
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.errLines().size(), 1);
    QVERIFY(refused.errLines().first().contains(package) && refused.errLines().first().contains("already installed"));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("objects/station.bmp")));

    // With --yes and --skip-existing, the missing file is restored and the changed station.3ds is
    // kept, reported in the text output as "kept" followed by five spaces.
    const Run again = qvpack({QStringLiteral("install"), package, QStringLiteral("--yes"), QStringLiteral("--skip-existing")});
    QCOMPARE(again.exitCode, 0);
    QVERIFY(QFileInfo::exists(root + QStringLiteral("objects/station.bmp")));
    QCOMPARE(readAll(root + QStringLiteral("objects/station.3ds")), QByteArray("mine"));
    QVERIFY(again.out.contains("kept     objects\\station.3ds"));
}

void TestQvpack::rootOptionIsNotStored()
{
    const QString stored = m_work->path() + QStringLiteral("/stored");
    QVERIFY(QDir().mkpath(stored));
    QCOMPARE(qvpack({QStringLiteral("config"), QStringLiteral("--set-root"), stored}, QString()).exitCode, 0);

    const QString package = demoPackage();
    const QString other = m_env->root().chopped(1); // "/" is added
    // Installs into the folder given with --root for this one run. The stored root receives
    // nothing and stays stored as before, with "/" appended.
    const Run install = qvpack({QStringLiteral("install"), package}, other);
    QCOMPARE(install.exitCode, 0);
    QVERIFY(QFileInfo::exists(other + QStringLiteral("/tracks/DemoLoop.qvtrack")));
    QVERIFY(!QFileInfo::exists(stored + QStringLiteral("/tracks")));
    QCOMPARE(qvpack({QStringLiteral("--json"), QStringLiteral("config")}, QString()).json()[QStringLiteral("root")].toString(),
             stored + QLatin1Char('/'));
}

// Provides main for a test that needs no GUI and runs every private slot of TestQvpack.
QTEST_GUILESS_MAIN(TestQvpack)
#include "tst_qvpack.moc"
