#include "archive.h"
#include "common.h"
#include "files.h"
#include "installerpackages.h"
#include "launch.h"
#include "registryview.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

class TestLaunch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void ridesTheFirstEntryNamedLikeTheTrack_data();
    void ridesTheFirstEntryNamedLikeTheTrack();
    void everyRideIsANewProcess();
    void chattySimulatorDoesNotBlock();
    void noMatchingEntryStartsNothing();
    void simulatorThatCannotStartIsReported_data();
    void simulatorThatCannotStartIsReported();
    void rideSaysNothingUnlessAsked_data();
    void rideSaysNothingUnlessAsked();
    void aPackageOfAnotherFolderIsRiddenByThatFoldersSimulator();

private:
    // A package whose track is "Loop.qvtrack", holding entries (paths below
    // the root), opened for the root.
    std::unique_ptr<QvPack::Archive> openRide(const QStringList &entries = {QStringLiteral("tracks/Loop.qvtrack")});

    // The simulator folder. Its root() is handed to openPackage and simulatorPath, and tests may
    // replace or delete the simulator in it, so it is rebuilt for every test.
    std::unique_ptr<TestEnv> env;
    // Holds the records folder and the package file, so both vanish when it is reset.
    std::unique_ptr<QTemporaryDir> scratch;
    QString records;
};

void TestLaunch::init()
{
    env.reset(new TestEnv);
    scratch.reset(new QTemporaryDir);
    records = scratch->path() + QStringLiteral("/rides");
    QVERIFY(QDir().mkpath(records));
    // This must run after the records folder exists; the tests that replace or remove the
    // simulator rely on it already being in place.
    writeStandInSimulator(env->root(), records);
}

void TestLaunch::cleanup()
{
    // Torn down in the reverse of the order init builds them.
    scratch.reset();
    env.reset();
}

std::unique_ptr<QvPack::Archive> TestLaunch::openRide(const QStringList &entries)
{
    TestPackage recipe;
    recipe.trackFile = QStringLiteral("Loop.qvtrack");
    for (const QString &entry : entries)
        recipe.files << PackageFile{entry, "data"};
    // Every call writes to this same name, so a second openRide in one test writes over the
    // earlier package file.
    const QString path = scratch->path() + QStringLiteral("/Ride.qvpack");
    // A QVERIFY cannot be used here, because its bare return does not fit a function that returns
    // a value.
    if (!writeTestPackage(path, recipe))
        qFatal("cannot write test package");
    return openPackage(path, env->root(), true);
}

void TestLaunch::ridesTheFirstEntryNamedLikeTheTrack_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("expectedTrack");
    // The expected track is the first entry, in package order, whose file name is exactly
    // Loop.qvtrack. For example, "elements/loop.qvtrack" is skipped for its case, and
    // "elements/Loop.qvtrack" beats a later "tracks/Loop.qvtrack".
    QTest::newRow("track in tracks") << QStringList{QStringLiteral("objects/tree.3ds"), QStringLiteral("tracks/Loop.qvtrack")}
                                     << QStringLiteral("tracks/Loop.qvtrack");
    QTest::newRow("earlier entry elsewhere wins")
        << QStringList{QStringLiteral("elements/Loop.qvtrack"), QStringLiteral("tracks/Loop.qvtrack")}
        << QStringLiteral("elements/Loop.qvtrack");
    QTest::newRow("name compared with case")
        << QStringList{QStringLiteral("elements/loop.qvtrack"), QStringLiteral("tracks/Loop.qvtrack")}
        << QStringLiteral("tracks/Loop.qvtrack");
    QTest::newRow("space in the path") << QStringList{QStringLiteral("tracks/my rides/Loop.qvtrack")}
                                       << QStringLiteral("tracks/my rides/Loop.qvtrack");
}

void TestLaunch::ridesTheFirstEntryNamedLikeTheTrack()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, expectedTrack);
    auto archive = openRide(entries);

    // This also shows that root() ends with a separator, which the plain concatenation of expected
    // paths below depends on.
    QCOMPARE(Common::simulatorPath(env->root()), env->root() + QStringLiteral("QuarveloSimulator.app"));
    const OperationResult ride = Common::ridePackageTrack(archive.get());
    QVERIFY2(ride.ok, qPrintable(ride.text()));
    // The ride reports ok before the process has run, so the check polls until the record appears.
    QTRY_COMPARE(recordedRides(records).size(), 1);
    // The path with a space must reach the simulator as one argument after "-s".
    QCOMPARE(recordedRides(records).at(0), (QStringList{QStringLiteral("-s"), env->root() + expectedTrack}));
}

void TestLaunch::everyRideIsANewProcess()
{
    auto archive = openRide();
    QVERIFY(Common::ridePackageTrack(archive.get()).ok);
    QVERIFY(Common::ridePackageTrack(archive.get()).ok);
    // The same archive ridden twice gives two recorded runs, so the second ride starts a process
    // of its own.
    QTRY_COMPARE(recordedRides(records).size(), 2);
}

void TestLaunch::chattySimulatorDoesNotBlock()
{
    // Far more output than a pipe holds, before the simulator gets to its work.
    const QString path = env->root() + QStringLiteral("QuarveloSimulator.app");
    // The script writes a megabyte to each of stdout and stderr before it leaves its record. If
    // the launcher held that output unread, the script would stall and "done" would never be
    // written.
    QVERIFY(writeAll(path, "#!/bin/sh\n"
                           "head -c 1000000 /dev/zero\n"
                           "head -c 1000000 /dev/zero >&2\n"
                           "echo done > '" + QFile::encodeName(records) + "/chatty.args'\n"));
    // Without the owner's execute bit, the ride would fail as in
    // simulatorThatCannotStartIsReported.
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner));

    auto archive = openRide();
    QVERIFY(Common::ridePackageTrack(archive.get()).ok);
    QTRY_COMPARE(recordedRides(records), (QList<QStringList>{{QStringLiteral("done")}}));
}

void TestLaunch::noMatchingEntryStartsNothing()
{
    auto withoutTrack = openRide({QStringLiteral("tracks/Other.qvtrack")});
    const OperationResult refused = Common::ridePackageTrack(withoutTrack.get());
    QVERIFY(!refused.ok);
    // The failure names the track that was looked for.
    QVERIFY2(refused.text().contains(QStringLiteral("Loop.qvtrack")), qPrintable(refused.text()));

    // A ride that does start shows that the first one left no trace.
    auto withTrack = openRide({QStringLiteral("tracks/Other.qvtrack"), QStringLiteral("tracks/Loop.qvtrack")});
    QVERIFY(Common::ridePackageTrack(withTrack.get()).ok);
    // Exactly one run, from the second package, so the refused ride started no process.
    QTRY_COMPARE(recordedRides(records).size(), 1);
    // Index 1 is the path that follows "-s".
    QCOMPARE(recordedRides(records).at(0).at(1), env->root() + QStringLiteral("tracks/Loop.qvtrack"));
}

void TestLaunch::simulatorThatCannotStartIsReported_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("not executable") << QStringLiteral("plain file");
    // Three ways for the simulator path to be unusable: nothing there, a file without an execute
    // bit, and a directory.
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void TestLaunch::simulatorThatCannotStartIsReported()
{
    QFETCH(QString, kind);
    const QString simulator = Common::simulatorPath(env->root());
    QVERIFY(QFile::remove(simulator));
    if (kind == QLatin1String("plain file"))
        env->writeFile(QStringLiteral("QuarveloSimulator.app"), "#!/bin/sh\n");
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(simulator));

    auto archive = openRide();
    const OperationResult ride = Common::ridePackageTrack(archive.get());
    QVERIFY(!ride.ok);
    // The error text must name the simulator path that could not be started.
    QVERIFY2(ride.text().contains(simulator), qPrintable(ride.text()));
}

namespace {
// This lives at file scope because the message handler is a plain function and cannot capture test
// state.
QStringList caught;
void catchMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    caught << message;
}
} // namespace

// A ride writes nothing on standard error in normal use; the diagnostics
// rules a developer sets show which track it started.
void TestLaunch::rideSaysNothingUnlessAsked_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<int>("messages");
    QTest::newRow("normal use") << QString() << 0;
    QTest::newRow("diagnostics asked for") << QStringLiteral("quarvelo.diagnostics.debug=true") << 1;
}

void TestLaunch::rideSaysNothingUnlessAsked()
{
    QFETCH(QString, rules);
    QFETCH(int, messages);
    auto archive = openRide();
    QLoggingCategory::setFilterRules(rules);
    caught.clear();
    // The handler is swapped only around the ride and restored before any QVERIFY. An early return
    // from a failed check would otherwise leave it capturing every later message.
    const QtMessageHandler previous = qInstallMessageHandler(catchMessage);
    const OperationResult ride = Common::ridePackageTrack(archive.get());
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    QVERIFY2(ride.ok, qPrintable(ride.text()));
    // No messages under the default rules, and exactly one when the quarvelo.diagnostics debug
    // category is on.
    QCOMPARE(caught.size(), messages);
    if (messages)
        QVERIFY2(caught.first().contains(QStringLiteral("Loop.qvtrack")), qPrintable(caught.first()));
    QTRY_COMPARE(recordedRides(records).size(), 1);
}

// A package installed into another folder than the current one lies there:
// that folder's simulator rides it, on the track there, from that folder.
void TestLaunch::aPackageOfAnotherFolderIsRiddenByThatFoldersSimulator()
{
    // This folder is separate from env and is removed when the test returns.
    QTemporaryDir other;
    const QString otherRecords = scratch->path() + QStringLiteral("/other-rides");
    QVERIFY(QDir().mkpath(otherRecords));
    // A trailing '/' is added to match the form of env->root().
    writeStandInSimulator(other.path() + QLatin1Char('/'), otherRecords);
    TestPackage recipe;
    recipe.trackFile = QStringLiteral("Loop.qvtrack");
    recipe.files << PackageFile{QStringLiteral("tracks/Loop.qvtrack"), "data"};
    const QString path = scratch->path() + QStringLiteral("/Ride.qvpack");
    QVERIFY(writeTestPackage(path, recipe));
    const auto archive = openPackage(path, other.path() + QLatin1Char('/'), true);

    const OperationResult ride = Common::ridePackageTrack(archive.get());
    QVERIFY2(ride.ok, qPrintable(ride.text()));
    QTRY_COMPARE(recordedRides(otherRecords).size(), 1);
    QCOMPARE(recordedRides(otherRecords).at(0),
             (QStringList{QStringLiteral("-s"), other.path() + QStringLiteral("/tracks/Loop.qvtrack")}));
    // An absence cannot be polled for, so a short fixed wait gives a stray run in the default
    // folder time to show up.
    QTest::qWait(100);
    QCOMPARE(recordedRides(records).size(), 0);
}

QTEST_GUILESS_MAIN(TestLaunch)
#include "tst_launch.moc"
