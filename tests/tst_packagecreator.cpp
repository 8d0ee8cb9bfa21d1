/*
 * Tests PackageCreator: scanning a track below the simulator root into numbered rows with states,
 * creating a package from ticked rows, the streaming createWhileScanning path, and recording
 * created packages in the own-packages store. Each case builds its own root through
 * CreatorFixture, writes the track and files it names, then most cases call scan before create on
 * one creator, or createWhileScanning alone. They check the outcome, the error text, the rows, and
 * the package read back through packageContents. On failure or cancel they check that the folder
 * is left as it was. Several cases swap folders or files for links to a folder outside the root,
 * one from a second thread, to check that nothing outside is read, stored or changed.
 */
#include "common.h"
#include "packagecreator.h"
#include "packagecreatorfixture.h"
#include "packagestore.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "trackwriter.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

using QvPack::EntryState;
using QvPack::PackageCreator;

// What an operation came to, for comparing; error (when given) gets its problems.
enum class Outcome { Done, Cancelled, Failed };

static Outcome outcomeOf(const OperationResult &result, QString *error = nullptr)
{
    if (error)
        *error = result.text();
    // Cancelled is tested before ok, so a result that is both cancelled and not ok counts as
    // Cancelled and not Failed. The text is copied out whatever the outcome, so a Done result
    // hands back its text as well.
    return result.cancelled ? Outcome::Cancelled : result.ok ? Outcome::Done : Outcome::Failed;
}
using Contents = QList<QPair<QString, QByteArray>>;

// Registers Outcome with Qt's meta-type system so it can be held in a QVariant and used as a QTest
// data column.
Q_DECLARE_METATYPE(Outcome)

// Bytes that compress somewhat, as textures do.
static QByteArray textureBytes(int size, quint32 seed)
{
    // A fixed seed gives the same bytes on every run, and 'a' plus a value below 8 leaves only
    // eight distinct letters, about three bits per byte, so the data compresses but not to
    // nothing.
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char('a' + generator.bounded(8));
    return bytes;
}

// Writes into fx's root a track of one of the shapes the streaming cases use,
// and the files it names; returns the track's path.
static QString writeShapedTrack(CreatorFixture &fx, const QString &shape)
{
    // root() is used as a prefix with no separator added, so the fixture's root ends with one.
    const QString track = fx.env.root() + "tracks/loop.qvtrack";
    TrackWriter writer;
    if (shape == "textures") {
        // Only 3000 bytes of this texture exist, while the track also names gone.bmp, which is
        // never written, so the scan meets a missing entry.
        fx.env.writeFile("cartextures/red.bmp", textureBytes(3000, 1));
        // An empty file, which the streaming test later reads back as no bytes at all.
        fx.env.writeFile("cartextures/blue.bmp", "");
        fx.env.writeFile("teratextures/grass.bmp", textureBytes(5000, 2));
        // "red.bmp;gone.bmp" is one car texture entry holding two names split by a semicolon. The
        // info text holds a newline, and the terrain is given with two empty texture names.
        writer.carTextures({"red.bmp;gone.bmp", "blue.bmp"}).info("Fast and\nsteep").terrain("teratextures/grass.bmp", "", "");
    } else if (shape == "objects") {
        // oak.3ds names bark.bmp twice; needle.bmp, named by pine.3ds, is never written, so
        // repeated and missing names both reach the scan.
        fx.env.writeFile("objects/trees/oak.3ds", ThreeDs::meshWithTextures({"bark.bmp", "leaf.bmp", "bark.bmp"}));
        fx.env.writeFile("objects/trees/pine.3ds", ThreeDs::meshWithTextures({"bark.bmp", "needle.bmp"}));
        for (const char *name : {"objects/trees/bark.bmp", "objects/trees/leaf.bmp", "environments/day/sky.bmp"})
            fx.env.writeFile(name, textureBytes(2000, quint32(qHash(QByteArray(name)))));
        // The environment file names its textures with backslashes; sun.bmp is never written.
        fx.env.writeFile("environments/day.env", "sky.path=environments\\day\\sky.bmp\nsun.path=environments\\day\\sun.bmp\n");
        // oak.3ds is named twice and ash.3ds does not exist; the terrain path climbs out of the
        // root with "../..".
        writer.sceneryObjects({"trees\\oak.3ds", "trees\\pine.3ds", "trees\\oak.3ds", "trees\\ash.3ds"})
            .terrain("../../etc/passwd", "objects/trees/bark.bmp", "")
            .environment("day.env");
    } else if (shape == "many") {
        // More files than may wait open at once, one large texture, and one
        // object too large to be read whole by the scan.
        QList<QByteArray> objects;
        // Each of the 300 objects names its own texture tN.bmp. Texture sizes are 200 plus (i*37
        // mod 3000): for i = 100, 3700 mod 3000 = 700, so 900 bytes, keeping sizes between 200 and
        // 3199.
        for (int i = 0; i < 300; ++i) {
            const QByteArray number = QByteArray::number(i);
            QByteArray object = ThreeDs::meshWithTextures({"t" + number + ".bmp"});
            if (i == 9)
                object += QByteArray(300000, 'p');
            fx.env.writeFile("objects/o" + number + ".3ds", object);
            // Texture 5 alone is 1 MiB (1 << 20 = 1,048,576 bytes), the one large file of this
            // shape.
            fx.env.writeFile("objects/t" + number + ".bmp", textureBytes(i == 5 ? 1 << 20 : 200 + i * 37 % 3000, quint32(i)));
            objects << "o" + number + ".3ds";
        }
        writer.sceneryObjects(objects);
    } else if (shape == "unreadable") {
        fx.env.writeFile("cartextures/red.bmp", "red");
        fx.env.writeFile("cartextures/leased.bmp", "leased");
        // leased.bmp is written here but only becomes unreadable once the test takes a Lease on
        // it.
        writer.carTextures({"red.bmp;leased.bmp"});
    }
    // Any other shape leaves the writer empty and saves a track naming nothing. A track that
    // cannot be saved ends the whole test run through qFatal, since no case can go on without it.
    if (!writer.save(track))
        qFatal("cannot write the track %s", qPrintable(track));
    return track;
}

// Qt Test runs each private slot as one case, and a slot ending in _data fills the rows of the
// case of the same name. The slots fall into groups: scanning, links swapped in around the root,
// create from ticked rows, the streaming createWhileScanning, and recording created packages.
class TestPackageCreator : public QObject
{
    Q_OBJECT

private slots:
    void scanListsEntriesInOrder();
    void filesOverTheLimitAreToldBeforeCompressing();
    void unreadableTrackFails();
    void cancelledScanKeepsNothing();
    void referenceOutsideRootIsExcluded();
    void linkSwappedInAfterScanIsNotRead_data();
    void linkSwappedInAfterScanIsNotRead();
    void trackOutsideRootIsRefused();
    void trackNamedThroughLinkToRoot();
    void folderSwappedForLinkDuringCreate_data();
    void folderSwappedForLinkDuringCreate();

    void createStoresTickedFiles_data();
    void createStoresTickedFiles();
    void createReplacesExistingPackage();
    void failedCreateLeavesNothing_data();
    void failedCreateLeavesNothing();
    void cancelledCreateLeavesNothing_data();
    void cancelledCreateLeavesNothing();

    void createWhileScanningWritesWhatCreateWrites_data();
    void createWhileScanningWritesWhatCreateWrites();
    void cancelledCreateWhileScanningLeavesNothing_data();
    void cancelledCreateWhileScanningLeavesNothing();
    void failedCreateWhileScanningSaysWhy_data();
    void failedCreateWhileScanningSaysWhy();
    void createWhileScanningWarnsOfTooMuch();

    void registerCreated_data();
    void registerCreated();
    void sameFileNameAgainReplacesRecord();
};

// A track naming two sparse files of 1,100 MB each (more than a package
// can hold, though they take no room on the disk) and a small one; empty
// when they cannot be made.
QString writeTooLargeTrack(CreatorFixture &fx)
{
    // The rows this track yields are the track itself, big1.bmp, big2.bmp and red.bmp, four in
    // all.
    const QString track = fx.writeTrack("Loop.qvtrack", {"big1.bmp", "big2.bmp", "red.bmp"});
    for (const char *name : {"cartextures/big1.bmp", "cartextures/big2.bmp"}) {
        QFile big(fx.env.writeFile(name, "x"));
        // 1100 << 20 is 1,153,433,600 bytes. Two such files make 2200 MiB, 2,306,867,200 bytes,
        // about 2.3 GB, above the 2,147,483,648 bytes of 2 GiB. A failed resize returns the empty
        // string, which callers check before going on.
        if (!big.resize(qint64(1100) << 20))
            return QString();
    }
    // The small file adds three bytes, the "3" added in filesOverTheLimitAreToldBeforeCompressing.
    fx.env.writeFile("cartextures/red.bmp", "red");
    return track;
}

void TestPackageCreator::trackOutsideRootIsRefused()
{
    CreatorFixture fx;
    fx.env.writeFile("cartextures/red.bmp", "red");
    const QString inside = fx.writeTrack("Loop.qvtrack", {"red.bmp"});
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.path() + "/Loop.qvtrack";
    // The copy has the same contents as the track inside, so only its place outside the root can
    // make the scan fail.
    QVERIFY(QFile::copy(inside, outside));

    PackageCreator creator(fx.env.root());
    QString error;
    QCOMPARE(outcomeOf(creator.scan(outside), &error), Outcome::Failed);
    QVERIFY2(error.contains("outside the simulator folder"), qPrintable(error));
    // The error names the root as a cleaned path with native separators, not as it was passed in.
    QVERIFY(error.contains(QDir::toNativeSeparators(QDir::cleanPath(fx.env.root()))));
    QVERIFY(creator.rows().isEmpty());
    // After the refused scan the creator holds no rows, so a create on it fails too and no file
    // appears at the destination.
    QCOMPARE(outcomeOf(creator.create(elsewhere.path() + "/Loop.qvpack", "Loop", "Ann", "", {}), &error),
             Outcome::Failed);
    QVERIFY(!QFileInfo::exists(elsewhere.path() + "/Loop.qvpack"));

    // The same creator still scans the track inside afterwards, giving two rows: the track and
    // red.bmp.
    QCOMPARE(outcomeOf(creator.scan(inside), &error), Outcome::Done);
    QCOMPARE(creator.rows().size(), 2);
}

// A track inside the root named through a link to the root from elsewhere
// is packed as the track below the root that it is.
void TestPackageCreator::trackNamedThroughLinkToRoot()
{
    CreatorFixture fx;
    fx.env.writeFile("cartextures/red.bmp", "red");
    const QByteArray track = readAll(fx.writeTrack("Loop.qvtrack", {"red.bmp"}));
    QTemporaryDir elsewhere;
    // elsewhere/sim becomes a link to the root, so the track is named by a path that does not
    // start with the root.
    QVERIFY(QFile::link(fx.env.root(), elsewhere.filePath("sim")));

    PackageCreator creator(fx.env.root());
    QString error;
    QCOMPARE(outcomeOf(creator.scan(elsewhere.filePath("sim/tracks/Loop.qvtrack")), &error), Outcome::Done);
    QCOMPARE(creator.rows().size(), 2);
    // The row name is relative to the root and uses backslashes, not the linked path it was
    // scanned through.
    QCOMPARE(creator.rows()[0].name, QStringLiteral("tracks\\Loop.qvtrack"));
    QCOMPARE(creator.rows()[0].state, EntryState::Sound);
    const QString destination = elsewhere.filePath("Loop.qvpack");
    QCOMPARE(outcomeOf(creator.create(destination, "Loop", "Ada", "", {true, true}), &error), Outcome::Done);
    QCOMPARE(packageContents(destination), (Contents{{"tracks\\Loop.qvtrack", track}, {"cartextures\\red.bmp", "red"}}));
}

void TestPackageCreator::scanListsEntriesInOrder()
{
    CreatorFixture fx;
    fx.env.writeFile("cartextures/red.bmp", "red");
    fx.env.writeFile("cartextures/blue.bmp", "blue");
    // The name holds two dots, "Loop.v2", and the test expects the title to be "Loop" alone.
    const QString track = fx.writeTrack("Loop.v2.qvtrack", {"red.bmp", "gone.bmp", "blue.bmp"}, {},
                                        "Fast and\nsteep");

    PackageCreator creator(fx.env.root());
    QString error;
    QCOMPARE(outcomeOf(creator.scan(track), &error), Outcome::Done);

    QStringList names;
    QList<EntryState> states;
    for (const auto &row : creator.rows()) {
        // Each row's entry number equals its place in rows(), counting from zero with the track
        // first.
        QCOMPARE(row.entry, names.size());
        names << row.name;
        states << row.state;
        // A reason is given exactly when the state is not Sound, such as the Missing gone.bmp.
        QCOMPARE(row.reason.isEmpty(), row.state == EntryState::Sound);
    }
    QCOMPARE(names, QStringList({"tracks\\Loop.v2.qvtrack", "cartextures\\red.bmp", "cartextures\\gone.bmp",
                                 "cartextures\\blue.bmp"}));
    QCOMPARE(states, QList<EntryState>({EntryState::Sound, EntryState::Sound, EntryState::Missing,
                                        EntryState::Sound}));
    QVERIFY(creator.hasProblems());
    QCOMPARE(creator.title(), QStringLiteral("Loop"));
    QCOMPARE(creator.comment(), QStringLiteral("Fast and\nsteep"));
}

void TestPackageCreator::unreadableTrackFails()
{
    CreatorFixture fx;
    PackageCreator creator(fx.env.root());
    QString error;
    const QString track = fx.env.root() + "tracks/none.qvtrack";
    QCOMPARE(outcomeOf(creator.scan(track), &error), Outcome::Failed);
    QVERIFY(creator.rows().isEmpty());
    // The error names the track path that could not be read.
    QVERIFY(error.contains(track));

    // Nothing to pack, so nothing is written.
    const QString destination = fx.env.root() + "out.qvpack";
    // An empty tick list is passed; with no rows nothing is written, whatever the ticks.
    QCOMPARE(outcomeOf(creator.create(destination, "t", "a", "c", {}), &error), Outcome::Failed);
    QVERIFY(!QFile::exists(destination));
}

void TestPackageCreator::cancelledScanKeepsNothing()
{
    CreatorFixture fx;
    fx.env.writeFile("cartextures/red.bmp", "red");
    const QString track = fx.writeTrack("loop.qvtrack", {"red.bmp"});

    PackageCreator creator(fx.env.root());
    int calls = 0;
    // The progress callback refuses at its first call; calls above zero shows the scan asked at
    // least once before giving up.
    const auto stop = [&](qint64, qint64) { ++calls; return false; };
    QCOMPARE(outcomeOf(creator.scan(track, stop)), Outcome::Cancelled);
    QVERIFY(calls > 0);
    QVERIFY(creator.rows().isEmpty());
    // Besides the rows, the archive the creator builds holds no entries after the cancel.
    QCOMPARE(creator.archive()->count(), 0);
}

void TestPackageCreator::referenceOutsideRootIsExcluded()
{
    CreatorFixture fx;
    fx.env.writeFile("teratextures/grass.bmp", "grass");
    // The terrain names one texture inside the root and one path climbing above it, giving three
    // rows: track, grass.bmp, and the outside path.
    const QString track = fx.writeTrack("loop.qvtrack", {}, {"teratextures/grass.bmp", "../../etc/passwd"});

    PackageCreator creator(fx.env.root());
    QCOMPARE(outcomeOf(creator.scan(track)), Outcome::Done);
    const auto &rows = creator.rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1].state, EntryState::Sound);
    QCOMPARE(rows[2].state, EntryState::OutsideRoot);
    QVERIFY(!rows[2].reason.isEmpty());
    // canInclude is false for the outside row, which is why ticking it at create changes nothing.
    QVERIFY(!rows[2].canInclude());

    // Even when asked to, the file outside the root is never stored, nor is
    // its path listed in the package.
    const QString destination = fx.env.root() + "out.qvpack";
    // All three rows are ticked, yet only two entries come back: unlike a Missing file, which is
    // listed with no bytes, the outside row is not listed at all.
    QCOMPARE(outcomeOf(creator.create(destination, "t", "a", "c", {true, true, true})), Outcome::Done);
    const Contents contents = packageContents(destination);
    QCOMPARE(contents.size(), 2);
    QCOMPARE(contents[1].second, QByteArray("grass"));
    // The raw package bytes are searched too, so the outside path does not appear even in the
    // entry names or header.
    QVERIFY(!readAll(destination).contains("passwd"));
}

void TestPackageCreator::linkSwappedInAfterScanIsNotRead_data()
{
    QTest::addColumn<bool>("beneath"); // paths resolved below the root handle, or the portable way
    QTest::addColumn<QString>("swap"); // what changes between the scan and the create
    for (bool beneath : TestEnv::Resolving::kBothWays) {
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "nothing").constData()) << beneath << "nothing";
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "folder replaced by a link to outside").constData())
            << beneath << "folder";
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "file replaced by a link to outside").constData())
            << beneath << "file";
    }
}

// The scan found the file inside the root; if a link leading outside takes
// the place of its folder or of the file itself before the package is
// written, nothing is read through it: the create fails and leaves nothing.
void TestPackageCreator::linkSwappedInAfterScanIsNotRead()
{
    QFETCH(bool, beneath);
    QFETCH(QString, swap);
    // The macro takes the beneath flag from the row, so each swap is tried under both ways of
    // resolving paths.
    QV_RESOLVE_PATHS(beneath);
    CreatorFixture fx;
    QTemporaryDir outside;
    QVERIFY(writeAll(outside.filePath("grass.bmp"), "secret"));
    fx.env.writeFile("teratextures/fields/grass.bmp", "grass");
    // The texture sits in a subfolder so that the folder, not only the file, can be replaced by a
    // link.
    const QString track = fx.writeTrack("loop.qvtrack", {}, {"teratextures/fields/grass.bmp"});
    PackageCreator creator(fx.env.root());
    QCOMPARE(outcomeOf(creator.scan(track)), Outcome::Done);
    QCOMPARE(creator.rows().size(), 2);
    QCOMPARE(creator.rows()[1].state, EntryState::Sound);

    const QString folder = fx.env.root() + "teratextures/fields";
    if (swap == "folder") {
        // The folder with the real grass.bmp is moved out of the root, and a link named as the
        // folder leads to the outside folder whose grass.bmp holds "secret".
        QVERIFY(QDir().rename(folder, outside.filePath("moved")));
        QVERIFY(QFile::link(outside.path(), folder));
    } else if (swap == "file") {
        QVERIFY(QFile::remove(folder + "/grass.bmp"));
        // The file itself becomes a link to the outside grass.bmp, while its folder stays a real
        // folder.
        QVERIFY(QFile::link(outside.filePath("grass.bmp"), folder + "/grass.bmp"));
    }
    const QString destination = fx.env.root() + "loop.qvpack";
    // The listing is taken after the swap, so the comparison below checks only what create itself
    // adds or removes, the package among them.
    const QStringList before = filesBelow(fx.env.root());
    QString error;
    const Outcome outcome = outcomeOf(creator.create(destination, "t", "a", "", {true, true}), &error);
    if (swap == "nothing") {
        QCOMPARE(outcome, Outcome::Done);
        // With nothing swapped, the texture's real bytes are stored, showing the row was packable
        // and that the failures below come from the swap.
        QCOMPARE(packageContents(destination).at(1).second, QByteArray("grass"));
        return;
    }
    QCOMPARE(outcome, Outcome::Failed);
    // The error says the path now leads outside through a link, rather than reporting a missing
    // file.
    QVERIFY2(error.contains("now leads through a link to a place outside the simulator folder"), qPrintable(error));
    QVERIFY(!QFileInfo::exists(destination));
    QCOMPARE(filesBelow(fx.env.root()), before);
}

namespace {

// While it lives, a second thread swaps the folder at path again and again
// for a link to target and back: renamed aside, the link put in its place,
// the link removed, the folder renamed back. Each state lasts a varying
// while, so that the runs meet every one at every step. It always stops with
// the folder back in place.
class FolderSwapper
{
public:
    // m_thread is declared last, and members are built in declaration order, so the paths, flags
    // and generator exist before the thread starts calling run().
    FolderSwapper(const QString &path, const QString &target)
        : m_folder(QFile::encodeName(path)), m_aside(QFile::encodeName(path + ".real")),
          m_target(QFile::encodeName(target)), m_thread([this] { run(); })
    {
    }
    // Setting m_stop only ends the loop at its next check; run() finishes the cycle it is in
    // first, and join waits for that.
    ~FolderSwapper()
    {
        m_stop = true;
        m_thread.join();
    }
    FolderSwapper(const FolderSwapper &) = delete;
    FolderSwapper &operator=(const FolderSwapper &) = delete;

    int swaps() const { return m_swaps; }
    // Returns once the folder was swapped again.
    void waitForSwap() const
    {
        // The count is read once into seen; the loop spins until it moves on, or until a failure
        // is set, so a swapper that stopped early does not leave the caller waiting forever.
        for (const int seen = m_swaps; m_swaps == seen && !m_failure;)
            std::this_thread::yield();
    }
    // Why swapping stopped early; 0 while it did not.
    int failure() const { return m_failure; }

private:
    void run()
    {
        while (!m_stop) {
            // Moves the real folder aside to the ".real" name, then makes a link named as the
            // folder that points at target.
            if (std::rename(m_folder.constData(), m_aside.constData()) != 0
                || ::symlink(m_target.constData(), m_folder.constData()) != 0) {
                // errno is read right after the failing call, before anything else can change it.
                m_failure = errno;
                return;
            }
            pause();
            // Removes the link and renames the real folder back, so each cycle ends with the
            // folder where it began.
            if (::unlink(m_folder.constData()) != 0 || std::rename(m_aside.constData(), m_folder.constData()) != 0) {
                m_failure = errno;
                return;
            }
            // Counted only after the folder is back, so waitForSwap sees one whole cycle done.
            ++m_swaps;
            pause();
        }
    }

    void pause()
    {
        // Between 0 and 31 yields, so how long the link or the folder stands varies from one cycle
        // to the next.
        for (int i = int(m_random.bounded(32)); i > 0; --i)
            std::this_thread::yield();
    }

    const QByteArray m_folder;
    const QByteArray m_aside;
    const QByteArray m_target;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_swaps { 0 };
    std::atomic<int> m_failure { 0 };
    // A fixed seed makes the run of pause lengths the same each time the test runs.
    QRandomGenerator m_random { 27 };
    std::thread m_thread;
};

} // namespace

void TestPackageCreator::folderSwappedForLinkDuringCreate_data()
{
    QTest::addColumn<bool>("beneath"); // paths resolved below the root handle, or the portable way
    // "tracks" puts the track itself in the swapped folder; "objects/trees" puts the object and
    // its texture there.
    QTest::addColumn<QString>("folder"); // the folder swapped for a link, below the root
    for (bool beneath : TestEnv::Resolving::kBothWays) {
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "tracks").constData()) << beneath << "tracks";
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "objects/trees").constData()) << beneath << "objects/trees";
    }
}

// While the track is scanned and the package written, a folder on the way is
// swapped again and again for a link to an outside folder that holds files of
// the same names. Each run either fails and says why, or writes a package
// made of the files inside alone: nothing the outside files hold or name.
void TestPackageCreator::folderSwappedForLinkDuringCreate()
{
    QFETCH(bool, beneath);
    QFETCH(QString, folder);
    QV_RESOLVE_PATHS(beneath);

    CreatorFixture fx;
    // Marker bytes written only to outside files, so finding them in the comment or package shows
    // an outside file was read.
    const QByteArray secret = "OUTSIDE-SECRET-5c1e";
    const QByteArray track = TrackWriter().info("inside").carTextures({ "red.bmp" })
                                 .sceneryObjects({ "trees\\oak.3ds" }).bytes();
    const QByteArray oak = ThreeDs::meshWithTextures({ "bark.bmp" });
    // The exact entries a package may hold, keyed by the backslash names rows use; any other name,
    // or other bytes, fails the run.
    const QMap<QString, QByteArray> inside {
        { "tracks\\loop.qvtrack", track }, { "cartextures\\red.bmp", "red" },
        { "objects\\trees\\oak.3ds", oak }, { "objects\\trees\\bark.bmp", "bark" },
    };
    for (auto it = inside.cbegin(); it != inside.cend(); ++it)
        QVERIFY(writeAll(fx.env.root() + QString(it.key()).replace('\\', '/'), it.value()));
    // Inside too, but named only by the outside track and object.
    QVERIFY(writeAll(fx.env.root() + "cartextures/blue.bmp", "blue"));
    QVERIFY(writeAll(fx.env.root() + "objects/trees/moss.bmp", "moss"));

    QTemporaryDir outside;
    const QByteArray outsideTrack = TrackWriter().info(secret).carTextures({ "blue.bmp" })
                                        .sceneryObjects({ "trees\\oak.3ds" }).bytes() + secret;
    QVERIFY(writeAll(outside.filePath("loop.qvtrack"), outsideTrack));
    // The outside oak.3ds names moss.bmp, which also exists inside; if the outside object were
    // read, moss.bmp would appear in the package and not be found in inside.
    QVERIFY(writeAll(outside.filePath("oak.3ds"), ThreeDs::meshWithTextures({ "moss.bmp" }) + secret));
    // The outside bark.bmp holds the marker, so reading it would store bytes unequal to "bark".
    QVERIFY(writeAll(outside.filePath("bark.bmp"), secret));
    // Taken before the swapper starts, to check after all runs that nothing in the outside folder
    // was written or removed.
    const auto outsideBefore = snapshot(outside.path());

    QTemporaryDir output;
    // The package goes to a folder of its own, away from both the root and the outside folder.
    const QString destination = output.filePath("loop.qvpack");
    const QString trackPath = fx.env.root() + "tracks/loop.qvtrack";
    // A failure names the file below the root and what it met there.
    auto checkFailure = [&](const OperationResult &result) {
        const QString text = result.text();
        QVERIFY2(!result.ok && !result.cancelled, qPrintable(text));
        // The failure must name the track path, or a path under the swapped folder with its
        // trailing slash.
        QVERIFY2(text.contains(fx.env.root() + "tracks/loop.qvtrack") || text.contains(fx.env.root() + folder + "/"),
                 qPrintable(text));
        // Any one of three messages is accepted: the run may meet the link, find the folder gone
        // while the link is being made, or find the path is not a file.
        const bool said = text.contains("outside the simulator folder") || text.contains("does not exist")
                          || text.contains("no longer there as a file");
        QVERIFY2(said, qPrintable(text));
        QVERIFY(!QFileInfo::exists(destination));
    };

    int written = 0;
    // Declared after outside and output, so it is destroyed first: the thread is joined and the
    // folder put back before those folders are removed.
    FolderSwapper swapper(fx.env.root() + folder, outside.path());
    for (int run = 0; run < 200; ++run) {
        // Each run starts only after at least one more swap, so the 200 runs spread over the
        // swapping rather than all falling into one state.
        swapper.waitForSwap();
        PackageCreator creator(fx.env.root());
        const OperationResult scanned = creator.scan(trackPath);
        if (!scanned.ok) {
            checkFailure(scanned);
            // QVERIFY2 inside the lambda returns only from the lambda, so the test checks here
            // whether it failed and stops.
            if (QTest::currentTestFailed())
                return;
            continue;
        }
        // The comment comes from the track scanned; holding the marker would show the outside
        // track was read.
        QVERIFY2(!creator.comment().contains(secret), qPrintable(creator.comment()));
        QVector<bool> ticks;
        // chooseUnattended with nothing excluded fills ticks for the rows, as the unattended path
        // would choose them.
        QVERIFY(creator.chooseUnattended({}, &ticks).ok);
        const OperationResult created = creator.create(destination, creator.title(), "Ada", creator.comment(), ticks);
        if (!created.ok) {
            checkFailure(created);
            if (QTest::currentTestFailed())
                return;
            continue;
        }
        QString comment;
        for (const auto &[name, bytes] : packageContents(destination, nullptr, nullptr, &comment)) {
            QVERIFY2(inside.contains(name), qPrintable(name));
            // An entry may be listed with no bytes, as for an unstored row, but any bytes stored
            // must be the inside file's.
            QVERIFY2(bytes.isNull() || bytes == inside.value(name), qPrintable(name));
        }
        QCOMPARE(comment, QStringLiteral("inside"));
        // Removed so the next run writes to a destination that does not exist yet.
        QVERIFY(QFile::remove(destination));
        ++written;
    }
    const int swaps = swapper.swaps();
    // A non-zero failure means the swapper stopped early and the runs no longer raced with it;
    // strerror names the cause.
    QVERIFY2(swapper.failure() == 0, std::strerror(swapper.failure()));
    qInfo("%d of 200 runs wrote a package while the folder was swapped %d times", written, swaps);
    QCOMPARE(snapshot(outside.path()), outsideBefore);
}

void TestPackageCreator::createStoresTickedFiles_data()
{
    QTest::addColumn<QVector<bool>>("ticks");
    QTest::addColumn<QVector<bool>>("stored");
    // Rows: the track, red.bmp, gone.bmp (missing), blue.bmp.
    QTest::newRow("all ticked") << QVector<bool>{true, true, true, true} << QVector<bool>{true, true, false, true};
    QTest::newRow("existing file unticked")
        << QVector<bool>{true, false, false, true} << QVector<bool>{true, false, false, true};
    QTest::newRow("track itself unticked")
        << QVector<bool>{false, true, false, true} << QVector<bool>{false, true, false, true};
    // With nothing ticked the package is still written and lists all four names, each with no
    // bytes.
    QTest::newRow("nothing ticked")
        << QVector<bool>{false, false, false, false} << QVector<bool>{false, false, false, false};
}

void TestPackageCreator::createStoresTickedFiles()
{
    QFETCH(QVector<bool>, ticks);
    QFETCH(QVector<bool>, stored);

    CreatorFixture fx;
    fx.env.writeFile("cartextures/red.bmp", "red");
    fx.env.writeFile("cartextures/blue.bmp", "blue");
    const QString track = fx.writeTrack("loop.qvtrack", {"red.bmp", "gone.bmp", "blue.bmp"});
    const QByteArray trackBytes = readAll(track);

    PackageCreator creator(fx.env.root());
    QCOMPARE(outcomeOf(creator.scan(track)), Outcome::Done);
    const QString destination = fx.env.root() + "tracks/My Loop.qvpack";
    QString error;
    // The title holds a Latin-1 character, checked below to come back unchanged.
    QCOMPARE(outcomeOf(creator.create(destination, QString::fromLatin1("K\xf6nig"), "Ada", "line 1\nline 2", ticks), &error),
             Outcome::Done);
    QVERIFY(error.isEmpty());

    QString title, author, comment;
    const Contents contents = packageContents(destination, &title, &author, &comment);
    QCOMPARE(title, QString::fromLatin1("K\xf6nig"));
    QCOMPARE(author, QStringLiteral("Ada"));
    QCOMPARE(comment, QStringLiteral("line 1\nline 2"));
    // The third entry is expected as a null QByteArray, for the missing gone.bmp.
    const QList<QByteArray> expected{trackBytes, "red", QByteArray(), "blue"};
    QCOMPARE(contents.size(), 4);
    for (int i = 0; i < contents.size(); ++i) {
        // Entry names come back in the order of the creator's rows.
        QCOMPARE(contents[i].first, creator.rows()[i].name);
        QCOMPARE(contents[i].second, stored[i] ? expected[i] : QByteArray());
    }
    // The package is written where the user chose and nowhere else.
    QCOMPARE(filesBelow(fx.env.root()), QStringList({"cartextures/blue.bmp", "cartextures/red.bmp",
                                                     "tracks/My Loop.qvpack", "tracks/loop.qvtrack"}));
}

void TestPackageCreator::createReplacesExistingPackage()
{
    CreatorFixture fx;
    fx.env.writeFile("cartextures/red.bmp", "red");
    const QString track = fx.writeTrack("loop.qvtrack", {"red.bmp"});
    // writeFile returns the full path, so the destination is an existing non-package file create
    // must replace.
    const QString destination = fx.env.writeFile("tracks/loop.qvpack", "an older package");

    PackageCreator creator(fx.env.root());
    QCOMPARE(outcomeOf(creator.scan(track)), Outcome::Done);
    QCOMPARE(outcomeOf(creator.create(destination, "Loop", "Ada", "", {true, true})), Outcome::Done);
    const Contents contents = packageContents(destination);
    QCOMPARE(contents.size(), 2);
    QCOMPARE(contents[1].second, QByteArray("red"));
    // Only the new package and the track are in the folder: no temporary or backup file is left
    // beside it.
    QCOMPARE(filesBelow(fx.env.root() + "tracks"), QStringList({"loop.qvpack", "loop.qvtrack"}));
}

void TestPackageCreator::failedCreateLeavesNothing_data()
{
    QTest::addColumn<QString>("destination"); // relative to the root
    QTest::addColumn<bool>("oldPackage");     // a package file is already there
    QTest::addColumn<int>("fileSizeLimit");   // 0: none
    // "blocker" is written as a plain file, so no folder can be made under it.
    QTest::newRow("folder is a file") << "blocker/loop.qvpack" << false << 0;
    // Here an old package is already at the destination, and a size limit of 64 is set while
    // create runs.
    QTest::newRow("disk refuses the write, old package kept") << "tracks/loop.qvpack" << true << 64;
    // A file name with the euro sign, which has no Latin-1 form; the case expects create to fail
    // on it.
    QTest::newRow("name outside Latin-1") << QString::fromUtf8("tracks/\xe2\x82\xac.qvpack") << false << 0;
}

void TestPackageCreator::failedCreateLeavesNothing()
{
    QFETCH(QString, destination);
    QFETCH(bool, oldPackage);
    QFETCH(int, fileSizeLimit);

    CreatorFixture fx;
    fx.env.writeFile("cartextures/red.bmp", QByteArray(4096, 'r'));
    fx.env.writeFile("blocker", "a plain file");
    const QString track = fx.writeTrack("loop.qvtrack", {"red.bmp"});
    const QByteArray old("the old package, kept as it was");
    if (oldPackage)
        fx.env.writeFile(destination, old);
    const QStringList before = filesBelow(fx.env.root());

    PackageCreator creator(fx.env.root());
    QCOMPARE(outcomeOf(creator.scan(track)), Outcome::Done);
    QString error;
    Outcome outcome;
    {
        // The limit object lives only inside the braces, so it is gone before the folder is listed
        // and the old package read back.
        std::unique_ptr<FileSizeLimit> limit;
        if (fileSizeLimit)
            limit = std::make_unique<FileSizeLimit>(fileSizeLimit);
        outcome = outcomeOf(creator.create(fx.env.root() + destination, "Loop", "Ada", "", {true, true}), &error);
    }
    QCOMPARE(outcome, Outcome::Failed);
    // The error names the full destination path.
    QVERIFY2(error.contains(fx.env.root() + destination), qPrintable(error));
    QCOMPARE(filesBelow(fx.env.root()), before);
    if (oldPackage)
        QCOMPARE(readAll(fx.env.root() + destination), old);
}

void TestPackageCreator::cancelledCreateLeavesNothing_data()
{
    QTest::addColumn<bool>("oldPackage");
    QTest::addColumn<int>("stopAtCall"); // the progress call that asks to stop
    // stopAtCall 1 refuses at the first progress call; 2 lets one call through and refuses the
    // second.
    QTest::newRow("new file, stop at once") << false << 1;
    QTest::newRow("new file, stop midway") << false << 2;
    QTest::newRow("old package, stop at once") << true << 1;
    QTest::newRow("old package, stop midway") << true << 2;
}

void TestPackageCreator::cancelledCreateLeavesNothing()
{
    QFETCH(bool, oldPackage);
    QFETCH(int, stopAtCall);

    CreatorFixture fx;
    // Two files of 100,000 bytes each, so the work makes more than one progress call and "midway"
    // can be reached.
    fx.env.writeFile("cartextures/red.bmp", QByteArray(100000, 'r'));
    fx.env.writeFile("cartextures/blue.bmp", QByteArray(100000, 'b'));
    const QString track = fx.writeTrack("loop.qvtrack", {"red.bmp", "blue.bmp"});
    const QString destination = fx.env.root() + "tracks/loop.qvpack";
    const QByteArray old("the old package, kept as it was");
    if (oldPackage)
        fx.env.writeFile("tracks/loop.qvpack", old);
    const QStringList before = filesBelow(fx.env.root());

    PackageCreator creator(fx.env.root());
    QCOMPARE(outcomeOf(creator.scan(track)), Outcome::Done);
    int calls = 0;
    // ++calls < stopAtCall: with stopAtCall 2 the first call gives 1 < 2, go on; the second gives
    // 2 < 2, stop.
    const auto stop = [&](qint64, qint64) { return ++calls < stopAtCall; };
    QString error;
    QCOMPARE(outcomeOf(creator.create(destination, "Loop", "Ada", "", {true, true, true}, stop), &error), Outcome::Cancelled);
    // calls equal to stopAtCall shows no progress call came after the one that refused.
    QCOMPARE(calls, stopAtCall);
    QCOMPARE(filesBelow(fx.env.root()), before);
    if (oldPackage)
        QCOMPARE(readAll(destination), old);

    // The same creator can still write the package afterwards.
    QCOMPARE(outcomeOf(creator.create(destination, "Loop", "Ada", "", {true, true, true})), Outcome::Done);
    // Three entries: the track and the two textures, so the cancelled attempt left the creator's
    // rows intact.
    QCOMPARE(packageContents(destination).size(), 3);
}

void TestPackageCreator::createWhileScanningWritesWhatCreateWrites_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<bool>("textsGiven"); // or the track's own
    QTest::newRow("textures, one missing, one empty") << "textures" << QStringList() << false;
    // textsGiven supplies a title and comment instead of taking them from the track.
    QTest::newRow("objects and environment, names repeated, one outside the root")
        << "objects" << QStringList() << true;
    QTest::newRow("many files, small and large") << "many" << QStringList() << false;
    QTest::newRow("many files, some left out, the track too")
        << "many" << QStringList({"objects\\o17.3ds", "objects\\t5.bmp", "tracks\\loop.qvtrack"}) << true;
    QTest::newRow("a file that cannot be read") << "unreadable" << QStringList() << false;
}

// Compressing while scanning writes, byte for byte, the package that a scan
// followed by a create writes, and stores each file the track needs that can
// be stored and is not left out, as it is on disk.
void TestPackageCreator::createWhileScanningWritesWhatCreateWrites()
{
    QFETCH(QString, shape);
    QFETCH(QStringList, excluded);
    QFETCH(bool, textsGiven);

    CreatorFixture fx;
    const QString track = writeShapedTrack(fx, shape);
    // The lease is held until the test ends, so both the streaming and the stepwise creator meet
    // the unreadable file.
    std::unique_ptr<Lease> lease;
    if (shape == "unreadable") {
        lease = std::make_unique<Lease>(fx.env.root() + "cartextures/leased.bmp");
        if (!lease->isHeld())
            QSKIP("This system cannot lease files.");
    }
    PackageCreator::Unattended choices;
    choices.author = "Ada";
    choices.excluded = excluded;
    if (textsGiven) {
        choices.title = QString::fromLatin1("K\xf6nig");
        choices.comment = "line 1\nline 2";
    }
    QTemporaryDir out;
    const QString streamedPath = out.filePath("streamed.qvpack");
    PackageCreator streaming(fx.env.root());
    QString error;
    QCOMPARE(outcomeOf(streaming.createWhileScanning(track, streamedPath, choices), &error), Outcome::Done);

    PackageCreator stepwise(fx.env.root());
    QVERIFY(stepwise.scan(track).ok);
    QVector<bool> ticks;
    QVERIFY(stepwise.chooseUnattended(excluded, &ticks).ok);
    // With no title or comment given, value_or takes the ones the stepwise scan read from the
    // track, the same choice createWhileScanning must make.
    const QString title = choices.title.value_or(stepwise.title());
    const QString comment = choices.comment.value_or(stepwise.comment());
    QCOMPARE(outcomeOf(stepwise.create(out.filePath("stepwise.qvpack"), title, "Ada", comment, ticks), &error),
             Outcome::Done);

    QCOMPARE(streaming.rows().size(), stepwise.rows().size());
    for (int i = 0; i < stepwise.rows().size(); ++i) {
        QCOMPARE(streaming.rows()[i].name, stepwise.rows()[i].name);
        QCOMPARE(streaming.rows()[i].state, stepwise.rows()[i].state);
        QCOMPARE(streaming.rows()[i].reason, stepwise.rows()[i].reason);
    }
    const QByteArray streamed = readAll(streamedPath);
    // Sizes are compared first so that a mismatch reports two numbers; QVERIFY on the whole arrays
    // then checks every byte without printing megabytes.
    QCOMPARE(streamed.size(), readAll(out.filePath("stepwise.qvpack")).size());
    QVERIFY(streamed == readAll(out.filePath("stepwise.qvpack")));

    QString storedTitle, storedComment;
    const Contents contents = packageContents(streamedPath, &storedTitle, nullptr, &storedComment);
    QCOMPARE(storedTitle, title);
    QCOMPARE(storedComment, comment);
    int storedFiles = 0;
    for (const auto &[name, bytes] : contents) {
        const auto row = std::find_if(stepwise.rows().cbegin(), stepwise.rows().cend(),
                                      [&name = name](const QvPack::PackageRow &r) { return r.name == name; });
        // Each entry must match a row of the stepwise scan, and never an OutsideRoot row.
        QVERIFY2(row != stepwise.rows().cend() && row->state != EntryState::OutsideRoot, qPrintable(name));
        // A row is stored when it can be included and is not named in excluded; every other row
        // must come back as null bytes.
        const bool stored = row->canInclude() && !excluded.contains(name);
        // An empty file reads back as no bytes at all.
        if (stored)
            QVERIFY2(bytes == readAll(fx.env.root() + QString(name).replace('\\', '/')), qPrintable(name));
        else
            QVERIFY2(bytes.isNull(), qPrintable(name));
        storedFiles += stored;
    }
    // At least one stored file shows the byte checks above were not all skipped.
    QVERIFY(storedFiles > 0);
}

void TestPackageCreator::cancelledCreateWhileScanningLeavesNothing_data()
{
    // Negative values are markers resolved at run time: -1 becomes half the report count of a full
    // run, -2 stops at the first report where done reaches total.
    QTest::addColumn<int>("stopAt"); // the progress call that asks to stop; -1 midway, -2 once all is compressed
    QTest::newRow("at the first report") << 1;
    QTest::newRow("midway") << -1;
    QTest::newRow("once all is compressed") << -2;
}

// A cancel at any time leaves the folder as it was, the old package kept,
// no file held open, and no rows.
void TestPackageCreator::cancelledCreateWhileScanningLeavesNothing()
{
    QFETCH(int, stopAt);
    // Open files are counted through /proc/self/fd, so systems without it skip the case.
    if (!QFileInfo::exists("/proc/self/fd"))
        QSKIP("The files this process holds open cannot be listed here.");
    CreatorFixture fx;
    const QString track = writeShapedTrack(fx, "many");
    PackageCreator::Unattended choices;
    choices.author = "Ada";
    int reports = 0;
    {
        QTemporaryDir trial;
        PackageCreator counting(fx.env.root());
        // A full run into a throwaway folder; its callback always returns true and only counts the
        // reports, so midway can be set from the count.
        QVERIFY(counting.createWhileScanning(track, trial.filePath("loop.qvpack"), choices,
                                             [&](qint64, qint64) { return ++reports > 0; }).ok);
    }
    // More than four reports keep the midway stop, reports/2, apart from the first report.
    QVERIFY(reports > 4);
    const bool whenAllIsDone = stopAt == -2;
    if (stopAt == -1)
        stopAt = reports / 2;

    // The old package lies below the root, so its open handle is counted by openFiles and the
    // snapshot checks it is kept.
    const QString destination = fx.env.writeFile("tracks/loop.qvpack", "the old package, kept as it was");
    const auto before = snapshot(fx.env.root());
    // Files of the root the work held open, the package's among them.
    const auto openFiles = [&] {
        int open = 0;
        for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            open += fd.symLinkTarget().startsWith(fx.env.root());
        return open;
    };
    int mostOpen = 0;
    PackageCreator creator(fx.env.root());
    int calls = 0;
    QCOMPARE(outcomeOf(creator.createWhileScanning(track, destination, choices,
                                                   [&](qint64 done, qint64 total) {
                                                       mostOpen = std::max(mostOpen, openFiles());
                                                       ++calls;
                                                       // With -2 the callback goes on while done < total,
                                                       // stopping at the report where everything is
                                                       // compressed; otherwise it stops when calls reaches
                                                       // stopAt.
                                                       return whenAllIsDone ? done < total : calls < stopAt;
                                                   })),
             Outcome::Cancelled);
    if (!whenAllIsDone)
        QCOMPARE(calls, stopAt);
    QCOMPARE(snapshot(fx.env.root()), before);
    // A non-zero peak shows the count did see open files during the work, so the zero after is
    // meaningful.
    QVERIFY(mostOpen > 0);
    QCOMPARE(openFiles(), 0);
    // A cancelled streaming create leaves no rows, unlike a cancelled create after a scan.
    QVERIFY(creator.rows().isEmpty());
}

void TestPackageCreator::failedCreateWhileScanningSaysWhy_data()
{
    QTest::addColumn<QString>("trackName");   // below "tracks/"
    QTest::addColumn<QString>("destination"); // relative to the root
    QTest::addColumn<QStringList>("excluded");
    QTest::addColumn<int>("fileSizeLimit");   // 0: none
    QTest::addColumn<QStringList>("said");    // what the error holds; %ROOT% stands for the root
    QTest::newRow("a name left out that the track does not need")
        << "loop.qvtrack" << "tracks/loop.qvpack" << QStringList({"objects\\t5.bmp", "objects\\elm.3ds"}) << 0
        << QStringList({"objects\\elm.3ds", "not among the files the track needs"});
    QTest::newRow("the track does not exist")
        << "none.qvtrack" << "tracks/loop.qvpack" << QStringList() << 0
        << QStringList({"%ROOT%tracks/none.qvtrack", "could not be read"});
    QTest::newRow("the package's folder is a file")
        << "loop.qvtrack" << "blocker/loop.qvpack" << QStringList() << 0
        << QStringList({"%ROOT%blocker/loop.qvpack", "could not be saved"});
    QTest::newRow("the disk refuses the write")
        << "loop.qvtrack" << "tracks/loop.qvpack" << QStringList() << 64 * 1024
        << QStringList({"%ROOT%tracks/loop.qvpack", "File too large"});
}

// A create that cannot be done says which file and why, and leaves the
// folder as it was.
void TestPackageCreator::failedCreateWhileScanningSaysWhy()
{
    QFETCH(QString, trackName);
    QFETCH(QString, destination);
    QFETCH(QStringList, excluded);
    QFETCH(int, fileSizeLimit);
    QFETCH(QStringList, said);

    CreatorFixture fx;
    writeShapedTrack(fx, "many");
    fx.env.writeFile("blocker", "a plain file");
    const auto before = snapshot(fx.env.root());
    PackageCreator::Unattended choices;
    choices.author = "Ada";
    choices.excluded = excluded;
    PackageCreator creator(fx.env.root());
    OperationResult result;
    {
        // As in failedCreateLeavesNothing, the limit ends with the braces, before the snapshot is
        // taken again.
        std::unique_ptr<FileSizeLimit> limit;
        if (fileSizeLimit)
            limit = std::make_unique<FileSizeLimit>(fileSizeLimit);
        result = creator.createWhileScanning(fx.env.root() + "tracks/" + trackName, fx.env.root() + destination,
                                             choices);
    }
    QString error;
    QCOMPARE(outcomeOf(result, &error), Outcome::Failed);
    // part is taken by value, so replace changes the copy and leaves said as it is.
    for (QString part : said)
        QVERIFY2(error.contains(part.replace("%ROOT%", fx.env.root())), qPrintable(error));
    QCOMPARE(snapshot(fx.env.root()), before);
    // A failed streaming create leaves no rows either.
    QVERIFY(creator.rows().isEmpty());
}

// Files adding up to more than a package can hold are said while the scan
// goes on, once, before the work is done.
void TestPackageCreator::createWhileScanningWarnsOfTooMuch()
{
    CreatorFixture fx;
    const QString track = writeTooLargeTrack(fx);
    QVERIFY(!track.isEmpty());
    const QStringList before = filesBelow(fx.env.root());
    PackageCreator::Unattended choices;
    choices.author = "Ada";
    QStringList warnings;
    PackageCreator creator(fx.env.root());
    // Told, the user gives up at once rather than wait for 2 GiB to compress.
    const OperationResult result = creator.createWhileScanning(
        track, fx.env.root() + "tracks/loop.qvpack", choices, [&](qint64, qint64) { return warnings.isEmpty(); },
        [&](const QString &warning) { warnings << warning; });
    QCOMPARE(outcomeOf(result), Outcome::Cancelled);
    // One warning, though progress was reported more than once.
    QCOMPARE(warnings.size(), 1);
    // The numbers follow the track built by writeTooLargeTrack: 2200 MiB of sparse files is about
    // 2.3 GB.
    QVERIFY2(warnings[0].startsWith("The files add up to 2.3 GB, more than the 2 GiB a package can hold."),
             qPrintable(warnings[0]));
    // The cancel leaves no package or partial file below the root.
    QCOMPARE(filesBelow(fx.env.root()), before);
}

void TestPackageCreator::registerCreated_data()
{
    QTest::addColumn<bool>("storeBlocked"); // a plain file where the own-packages folder belongs
    QTest::newRow("kept and recorded") << false;
    QTest::newRow("store blocked: nothing recorded") << true;
}

void TestPackageCreator::registerCreated()
{
    QFETCH(bool, storeBlocked);
    CreatorFixture fx;
    fx.env.writeFile("cartextures/red.bmp", "red");
    const QString track = fx.writeTrack("loop.qvtrack", {"red.bmp"});
    const QString destination = fx.env.root() + "tracks/loop.qvpack";
    PackageCreator creator(fx.env.root());
    QCOMPARE(outcomeOf(creator.scan(track)), Outcome::Done);
    QCOMPARE(outcomeOf(creator.create(destination, "My Loop", "Ada", "", {true, true})), Outcome::Done);
    if (storeBlocked)
        QVERIFY(writeAll(PackageStore::directory(true), QByteArray()));

    QString error;
    const Outcome outcome =
        outcomeOf(PackageCreator::registerCreated({ Common::resourceDirectory(), {} }, destination, "My Loop"), &error);
    // Settings are reloaded so the records checked below are those saved, not the ones held in
    // memory.
    fx.settings->reload();
    if (storeBlocked) {
        QCOMPARE(outcome, Outcome::Failed);
        QVERIFY(!error.isEmpty());
        QVERIFY(fx.ownRecords().isEmpty());
        // recordedPackages also shows nothing, so no record reached any place that is read back.
        QVERIFY(recordedPackages().isEmpty());
        return;
    }
    QVERIFY2(outcome == Outcome::Done, qPrintable(error));
    // The store holds a copy with the same bytes as the package written to the destination.
    QCOMPARE(readAll(PackageStore::storedPath("loop.qvpack", true)), readAll(destination));
    QCOMPARE(fx.ownRecords(), (QList<QPair<QString, QString>>{{"loop.qvpack", "My Loop"}}));
    // The record survives a restart.
    QCOMPARE(recordedPackages(), QStringList({"loop.qvpack: My Loop (own)"}));
}

// A second package saved under an earlier one's file name (elsewhere) takes
// the earlier one's place: one record of the name, with the newer title, and
// the newer copy in the store, so that Save As gives what the list shows.
void TestPackageCreator::sameFileNameAgainReplacesRecord()
{
    CreatorFixture fx;
    fx.env.writeFile("cartextures/red.bmp", "red");
    const QString track = fx.writeTrack("loop.qvtrack", {"red.bmp"});
    PackageCreator creator(fx.env.root());
    QCOMPARE(outcomeOf(creator.scan(track)), Outcome::Done);

    const QString first = fx.env.root() + "tracks/loop.qvpack";
    // The first package stores both rows.
    QCOMPARE(outcomeOf(creator.create(first, "First", "Ada", "", {true, true})), Outcome::Done);
    QVERIFY(PackageCreator::registerCreated({ Common::resourceDirectory(), {} }, first, "First").ok);
    QVERIFY(QDir().mkpath(fx.env.root() + "elsewhere"));
    const QString second = fx.env.root() + "elsewhere/loop.qvpack";
    // The second leaves red.bmp unticked, so its bytes differ from the first and the comparison
    // below tells the two copies apart.
    QCOMPARE(outcomeOf(creator.create(second, "Second", "Ada", "", {true, false})), Outcome::Done);
    // Both packages have the file name loop.qvpack though their folders differ; the store keys
    // them by that name.
    QVERIFY(PackageCreator::registerCreated({ Common::resourceDirectory(), {} }, second, "Second").ok);
    fx.settings->reload();

    // One record under the shared file name, with the second title only.
    QCOMPARE(fx.ownRecords(), (QList<QPair<QString, QString>>{{"loop.qvpack", "Second"}}));
    QCOMPARE(readAll(PackageStore::storedPath("loop.qvpack", true)), readAll(second));
}

// Files that add up to more than a package can hold are told before
// anything is compressed. Sparse files: they take no room on the disk.
void TestPackageCreator::filesOverTheLimitAreToldBeforeCompressing()
{
    CreatorFixture fx;
    const QString track = writeTooLargeTrack(fx);
    QVERIFY(!track.isEmpty());
    PackageCreator creator(fx.env.root());
    QVERIFY(creator.scan(track).ok);
    // Four rows: the track, the two sparse files and red.bmp.
    QCOMPARE(creator.rows().size(), 4);
    const QVector<bool> all{true, true, true, true};
    // 2200 << 20 is 2,306,867,200 bytes for the two sparse files, plus the track's own size, plus
    // 3 for "red".
    QCOMPARE(creator.bytesToStore(all), (qint64(2200) << 20) + qint64(QFileInfo(track).size()) + 3);
    // The warning is computed from sizes alone, before anything is compressed, so it comes quickly
    // even for 2.3 GB.
    QVERIFY2(creator.sizeWarning(all).startsWith(QStringLiteral("The files add up to 2.3 GB, more than the 2 GiB a package can hold.")),
             qPrintable(creator.sizeWarning(all)));
    // One of them left out: they fit, nothing to say.
    QCOMPARE(creator.sizeWarning({true, false, true, true}), QString());
}

// Runs the cases without a GUI application; the moc output included after it supplies the slot
// table Qt Test uses.
QTEST_GUILESS_MAIN(TestPackageCreator)
#include "tst_packagecreator.moc"
