// The room an install or an extract needs, reckoned without a disk, and the
// check and its messages on small tmpfs volumes (see privatemounts.h).

#include "diskchange.h"
#include "registrydatabase.h"
#include "archive.h"
#include "filecopy.h"
#include "files.h"
#include "freespace.h"
#include "installerpackages.h"
#include "packageinstaller.h"
#include "packagestore.h"
#include "privatemounts.h"
#include "qvpackrunner.h"
#include "registryview.h"
#include "settingsfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QtTest>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace QvPack;
using FreeSpace::Need;
using FreeSpace::Volume;

// Registers the two vector types with Qt's meta-type system, which QTest::addColumn and QFETCH
// need to carry them in the verdict rows.
Q_DECLARE_METATYPE(QVector<Need>)
Q_DECLARE_METATYPE(QVector<Volume>)

namespace {

constexpr qint64 kKiB = 1024;

// Three files in four new folders: 2 + 3 + 1 blocks of 4 KiB for the files,
// one for each folder, and 7 inodes.
TestPackage smallPackage()
{
    TestPackage recipe;
    recipe.trackFile = QStringLiteral("Loop.qvtrack");
    recipe.files = { { QStringLiteral("tracks/Loop.qvtrack"), QByteArray(5000, 't') },
                     { QStringLiteral("objects/trees/oak.3ds"), QByteArray(9000, 'o') },
                     { QStringLiteral("cartextures/red.bmp"), QByteArray(100, 'r') } };
    return recipe;
}
// These two constants must match what smallPackage() yields: 5000, 9000 and 100 bytes round up to
// 2, 3 and 1 blocks of 4096, and tracks, objects, objects/trees and cartextures add one block
// each, for 10 in all. The seven inodes are the three files and the four folders.
// roomIsCheckedBeforeAnythingIsWritten sizes its tmpfs from them.
constexpr qint64 kSmallPackageBlocks = 10;
constexpr qint64 kSmallPackageInodes = 7;

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    // The fixed seed makes every call return the same bytes, so foldersOnOneVolumeAddUp can
    // compare the extracted file with a second call.
    QRandomGenerator generator(27);
    for (char &byte : bytes)
        byte = char(generator.bounded(256));
    return bytes;
}

// A track and 200,000 bytes that do not compress.
TestPackage packageWithABigFile()
{
    TestPackage recipe;
    recipe.trackFile = QStringLiteral("Loop.qvtrack");
    recipe.files = { { QStringLiteral("tracks/Loop.qvtrack"), "track" },
                     { QStringLiteral("objects/big.bin"), randomBytes(200000) } };
    return recipe;
}

// Integer ceiling to a whole number of blocks. For example, 200000 bytes with a block of 4096
// gives (200000 + 4095) / 4096 = 49 blocks, which is 200704 bytes. block must be positive.
qint64 roundedUp(qint64 bytes, qint64 block)
{
    return (bytes + block - 1) / block * block;
}

// Counts only the blocks free to an unprivileged writer (f_bavail), in fragment-size units.
// Returns -1 when statvfs fails.
qint64 freeBytes(const QString &folder)
{
    struct statvfs room;
    if (::statvfs(QFile::encodeName(folder).constData(), &room) != 0)
        return -1;
    return qint64(room.f_bavail) * qint64(room.f_frsize);
}

// Takes all that is free on the volume of folder with one file there.
bool fillVolume(const QString &folder, qint64 leaveFree = 0)
{
    const qint64 take = freeBytes(folder) - leaveFree;
    // O_EXCL makes the open fail if a filler already exists in the folder, so each folder can be
    // filled only once. The callback in fullDiskMetWhileWritingUndoesEverything stops calling this
    // function after its first success.
    const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // posix_fallocate reserves the blocks without writing them. It returns an error number rather
    // than setting errno, so only 0 counts as success. When take is zero or less, an empty filler
    // is enough.
    const bool filled = fd >= 0 && (take <= 0 || ::posix_fallocate(fd, 0, take) == 0);
    if (fd >= 0)
        ::close(fd);
    // Success is judged by the volume's free space afterwards, not by the allocation. It must be
    // exactly leaveFree, or 0 when leaveFree is negative. Any rounding by the file system makes
    // this return false.
    return filled && freeBytes(folder) == qMax<qint64>(leaveFree, 0);
}

// The files and folders of folder, hidden ones too.
QStringList entriesOf(const QString &folder)
{
    // Lets a refused command be shown to leave the folder empty, counting hidden and system
    // entries a half-done write could leave.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// InstallingFixture is inherited privately. Its helpers (env, downloads, settings, package(),
// installWith, snapshot, readAll, filesBelow) are used unqualified. init and cleanup set it up and
// tear it down around every test function.
class TestFreeSpace : public QObject, private InstallingFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void bytesNeededRoundsEveryFileUp_data();
    void bytesNeededRoundsEveryFileUp();
    void verdict_data();
    void verdict();
    void missingFoldersAreCountedOnce_data();
    void missingFoldersAreCountedOnce();

    void roomIsCheckedBeforeAnythingIsWritten_data();
    void roomIsCheckedBeforeAnythingIsWritten();
    void foldersOnOneVolumeAddUp();
    void registryGrowthIsCountedBeforeAnyWrite();
    void fullDiskMetWhileWritingUndoesEverything();
    void fullDiskIsNamedWithTheFile_data();
    void fullDiskIsNamedWithTheFile();
};

void TestFreeSpace::initTestCase()
{
    // Sizes in the messages as the C locale writes them.
    QLocale::setDefault(QLocale::c());
}

void TestFreeSpace::init()
{
    // If the fixture cannot be set up, the test function fails before it runs.
    QVERIFY(setUpInstalling());
}

void TestFreeSpace::cleanup()
{
    // Clears the before-placing hook so that a hook set during one test function cannot run in the
    // next.
    DiskChange::setBeforePlacingHook({});
    tearDownInstalling();
}

void TestFreeSpace::bytesNeededRoundsEveryFileUp_data()
{
    // sizes are file sizes in bytes, and folders is the number of new folders. bytes and inodes
    // are what FreeSpace should report for them at blockSize.
    QTest::addColumn<QVector<qint64>>("sizes");
    QTest::addColumn<int>("folders");
    QTest::addColumn<qint64>("blockSize");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("inodes");

    QTest::newRow("nothing") << QVector<qint64>{} << 0 << qint64(4096) << qint64(0) << qint64(0);
    QTest::newRow("an empty file takes no block") << QVector<qint64>{ 0 } << 0 << qint64(4096) << qint64(0) << qint64(1);
    QTest::newRow("one byte, one block") << QVector<qint64>{ 1 } << 0 << qint64(4096) << qint64(4096) << qint64(1);
    QTest::newRow("exactly a block") << QVector<qint64>{ 4096 } << 0 << qint64(4096) << qint64(4096) << qint64(1);
    // 4097 bytes spill one byte into a second block, so the row expects 8192.
    QTest::newRow("a byte over a block") << QVector<qint64>{ 4097 } << 0 << qint64(4096) << qint64(8192) << qint64(1);
    QTest::newRow("each file rounded, not their sum")
        << QVector<qint64>{ 100, 100, 100 } << 0 << qint64(4096) << qint64(3 * 4096) << qint64(3);
    // A 5000-byte file takes 2 blocks and each of the 4 folders takes one, giving 6 × 4096. The
    // inodes are 1 file plus 4 folders.
    QTest::newRow("a block per folder") << QVector<qint64>{ 5000 } << 4 << qint64(4096) << qint64(6 * 4096) << qint64(5);
    // With 1 KiB blocks, 1500 bytes take 2 blocks, 1024 bytes take 1, and the folder takes 1,
    // giving 4 KiB. The inodes are 2 + 1 = 3.
    QTest::newRow("small blocks") << QVector<qint64>{ 1500, 1024 } << 1 << qint64(1024) << qint64(4 * 1024) << qint64(3);
}

void TestFreeSpace::bytesNeededRoundsEveryFileUp()
{
    QFETCH(QVector<qint64>, sizes);
    QFETCH(int, folders);
    QFETCH(qint64, blockSize);
    QFETCH(qint64, bytes);
    QFETCH(qint64, inodes);
    // The path plays no part in either count; only the sizes and the folder count do.
    const Need need{ QStringLiteral("/sim"), sizes, folders };
    QCOMPARE(FreeSpace::bytesNeeded(need, blockSize), bytes);
    QCOMPARE(FreeSpace::inodesNeeded(need), inodes);
}

void TestFreeSpace::verdict_data()
{
    // needs and volumes are parallel: volumes[i] is the volume that holds needs[i].
    QTest::addColumn<QVector<Need>>("needs");
    QTest::addColumn<QVector<Volume>>("volumes");
    QTest::addColumn<QString>("refusal"); // empty: it fits

    const QString sim = QStringLiteral("/sim");
    const QString packages = QStringLiteral("/res/Packages");
    const QString backups = QStringLiteral("/res/Backups");
    // 10 blocks and 7 inodes, as the small package takes them.
    const Need small{ sim, { 5000, 9000, 100 }, 4 };
    // The first value tells volumes apart, so needs whose volumes share it are summed. The second
    // is the block size, and the last two are the free blocks and free inodes that the lambda
    // below overrides. A free-inode count of -1 means the volume has no fixed limit, as the "no
    // fixed number of inodes" row shows.
    const Volume disk{ 1, 4096, 10, 7 };
    auto with = [](Volume volume, qint64 blocks, qint64 inodes) {
        volume.freeBlocks = blocks;
        volume.freeInodes = inodes;
        return volume;
    };

    QTest::newRow("exactly as much as needed") << QVector<Need>{ small } << QVector<Volume>{ disk } << QString();
    // With 9 free blocks against 10 needed, the message gives 10 × 4 KiB = 40.00 KiB needed and 9
    // × 4 KiB = 36.00 KiB free.
    QTest::newRow("one block short")
        << QVector<Need>{ small } << QVector<Volume>{ with(disk, 9, 7) }
        << "There is not enough room in /sim: 40.00 KiB are needed and 36.00 KiB are free.";
    QTest::newRow("one inode short")
        << QVector<Need>{ small } << QVector<Volume>{ with(disk, 10, 6) }
        << "There is not enough room in /sim: 7 new files and folders are needed and only 6 more can be made there.";
    QTest::newRow("no fixed number of inodes") << QVector<Need>{ small } << QVector<Volume>{ with(disk, 10, -1) }
                                               << QString();
    // Zero free is written as "0 bytes", not in KiB.
    QTest::newRow("no room at all")
        << QVector<Need>{ small } << QVector<Volume>{ with(disk, 0, 100) }
        << "There is not enough room in /sim: 40.00 KiB are needed and 0 bytes are free.";
    // 1 GiB free, 4 KiB short: the rounded sizes alike, so the bytes are said.
    QTest::newRow("one block short of a large volume")
        << QVector<Need>{ Need{ sim, { 1024 * 1024 * kKiB }, 1 } } << QVector<Volume>{ with(disk, 262144, -1) }
        << "There is not enough room in /sim: 1.00 GiB (1073745920 bytes) are needed and 1.00 GiB (1073741824 bytes) "
           "are free.";

    // The simulator folder fits, the stored copy fits, not both on one volume.
    const Need copy{ packages, { 20000 }, 1 };
    // A second volume, told apart by its first value. The stored copy needs 20000 bytes, which is
    // 5 blocks, plus its folder, for 6 blocks: exactly what this volume has free.
    const Volume other{ 2, 4096, 6, 100 };
    QTest::newRow("two folders on two volumes") << QVector<Need>{ small, copy }
                                                << QVector<Volume>{ with(disk, 10, 100), other } << QString();
    // On one volume the needs add up: 10 + 6 = 16 blocks is 64.00 KiB, against 15 free blocks,
    // 60.00 KiB. Both folders are named, joined by "and".
    QTest::newRow("two folders on one volume add up")
        << QVector<Need>{ small, copy } << QVector<Volume>{ with(disk, 15, 100), with(disk, 15, 100) }
        << "There is not enough room in /sim and /res/Packages: 64.00 KiB are needed and 60.00 KiB are free.";
    // The backups need has no files and no folders. It adds nothing, and its folder is left out of
    // the message.
    QTest::newRow("a folder that receives nothing is not named")
        << QVector<Need>{ small, Need{ backups, {}, 0 }, copy }
        << QVector<Volume>{ with(disk, 15, 100), with(disk, 15, 100), with(disk, 15, 100) }
        << "There is not enough room in /sim and /res/Packages: 64.00 KiB are needed and 60.00 KiB are free.";
    QTest::newRow("two folders on one volume, exactly")
        << QVector<Need>{ small, copy } << QVector<Volume>{ with(disk, 16, 9), with(disk, 16, 9) } << QString();
    // The inodes add up in the same way: 7 for the small package plus 1 file and 1 folder for the
    // copy makes 9, against 8 free.
    QTest::newRow("their inodes add up too")
        << QVector<Need>{ small, copy } << QVector<Volume>{ with(disk, 16, 8), with(disk, 16, 8) }
        << "There is not enough room in /sim and /res/Packages: 9 new files and folders are needed and only 8 more "
           "can be made there.";
    // Backups on the simulator's volume, the store on a full one of its own.
    const Need kept{ backups, { 4096, 4096 }, 2 };
    // The kept backups take 1 block per file and 1 per folder, which is 4 blocks. With the small
    // package's 10 that makes 14, exactly the free count of the first volume. Only the second
    // volume, with 6 blocks needed and 5 free, is short and named.
    QTest::newRow("three folders, two volumes")
        << QVector<Need>{ small, kept, copy } << QVector<Volume>{ with(disk, 14, 100), with(disk, 14, 100), with(other, 5, 100) }
        << "There is not enough room in /res/Packages: 24.00 KiB are needed and 20.00 KiB are free.";
    // With 13 free blocks, both volumes fall short. Each gets its own sentence, and the sentences
    // are joined by a newline in the order of the volumes.
    QTest::newRow("three folders, two volumes, both short")
        << QVector<Need>{ small, kept, copy } << QVector<Volume>{ with(disk, 13, 100), with(disk, 13, 100), with(other, 5, 100) }
        << "There is not enough room in /sim and /res/Backups: 56.00 KiB are needed and 52.00 KiB are free.\n"
           "There is not enough room in /res/Packages: 24.00 KiB are needed and 20.00 KiB are free.";
}

void TestFreeSpace::verdict()
{
    QFETCH(QVector<Need>, needs);
    QFETCH(QVector<Volume>, volumes);
    QFETCH(QString, refusal);
    const OperationResult result = FreeSpace::verdict(needs, volumes);
    // ok must be false exactly when a refusal text is expected, and text() must match that text
    // word for word.
    QCOMPARE(result.ok, refusal.isEmpty());
    QCOMPARE(result.text(), refusal);
}

void TestFreeSpace::missingFoldersAreCountedOnce_data()
{
    QTest::addColumn<QStringList>("existing"); // folders below the base
    QTest::addColumn<QStringList>("files");    // below the base
    QTest::addColumn<int>("missing");

    QTest::newRow("files in the base itself") << QStringList{} << QStringList{ "a.bmp", "b.bmp" } << 0;
    QTest::newRow("existing folders") << QStringList{ "objects/trees" } << QStringList{ "objects/trees/oak.3ds", "objects/x" }
                                      << 0;
    // Only objects exists already. objects/trees, objects/trees/old and tracks are new;
    // objects/trees serves two files but counts once, giving 3.
    QTest::newRow("shared new folders once")
        << QStringList{ "objects" }
        << QStringList{ "objects/trees/oak.3ds", "objects/trees/bark.bmp", "objects/trees/old/pine.3ds", "tracks/Loop.qvtrack" }
        << 3;
    // a, a/b, a/b/c and a/b/c/d must all be made: 4 folders.
    QTest::newRow("deep") << QStringList{} << QStringList{ "a/b/c/d/e.bmp" } << 4;
}

void TestFreeSpace::missingFoldersAreCountedOnce()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, files);
    QFETCH(int, missing);
    // The base folder and everything made in it are removed when this object leaves scope.
    QTemporaryDir base;
    for (const QString &folder : existing)
        QVERIFY(QDir(base.path()).mkpath(folder));
    QStringList paths;
    for (const QString &file : files)
        paths << base.filePath(file);
    QCOMPARE(FreeSpace::missingFolders(base.path(), paths), missing);
    // Asking makes nothing.
    QCOMPARE(filesBelow(base.path()), QStringList());
}

void TestFreeSpace::roomIsCheckedBeforeAnythingIsWritten_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("blocksShort");
    QTest::addColumn<int>("inodesShort");
    QTest::addColumn<QString>("refusal"); // after the simulator folder's path; empty: it fits

    // Each command gets three rows, which fit exactly, are one block short and are one inode
    // short. Both commands must give the same refusal.
    for (const QString command : { QStringLiteral("install"), QStringLiteral("extract") }) {
        QTest::addRow("%s, exactly the room needed", qPrintable(command)) << command << 0 << 0 << QString();
        QTest::addRow("%s, a block short", qPrintable(command))
            << command << 1 << 0 << ": 40.00 KiB are needed and 36.00 KiB are free.";
        QTest::addRow("%s, an inode short", qPrintable(command))
            << command << 0 << 1 << ": 7 new files and folders are needed and only 6 more can be made there.";
    }
}

// The simulator folder is a tmpfs of its own; the resource folder has room.
void TestFreeSpace::roomIsCheckedBeforeAnythingIsWritten()
{
    QV_IN_PRIVATE_MOUNTS();
    QFETCH(QString, command);
    QFETCH(int, blocksShort);
    QFETCH(int, inodesShort);
    QFETCH(QString, refusal);
    // The tmpfs is sized in pages, and the expected texts assume 4096-byte blocks (10 × 4 KiB =
    // 40.00 KiB). The row stops here on any other page size.
    QCOMPARE(pageSize(), qint64(4096));
    // The tmpfs mounted on the root gets the package's blocks less blocksShort, and its inodes
    // less inodesShort, plus 1. For example, a row one block short gets 9 pages, 36 KiB, and 8
    // inodes, of which 7 are left once the top folder takes its own.
    const QString root = env->root();
    // The volume's top folder takes an inode of its own.
    const TmpfsMount volume(root, (kSmallPackageBlocks - blocksShort) * pageSize(), kSmallPackageInodes - inodesShort + 1);
    QVERIFY2(volume.error().isEmpty(), qPrintable(volume.error()));
    const QString package = this->package(QStringLiteral("Loop.qvpack"), smallPackage());

    const QvpackRunner qvpack(env->resources(), downloads->path());
    // qvpack runs as a separate process, with the root given on its command line. The resource
    // folder lies outside the tmpfs and has room.
    const QvpackRunner::Run run = qvpack.run({ QStringLiteral("--root"), root, command, package });

    if (refusal.isEmpty()) {
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(readAll(root + QStringLiteral("objects/trees/oak.3ds")), QByteArray(9000, 'o'));
        // Extract writes the files but registers nothing, while install also registers the
        // package.
        QCOMPARE(qvpack.registered(), command == QLatin1String("install") ? QStringList{ "Loop.qvpack" } : QStringList());
        return;
    }
    QCOMPARE(run.exitCode, 1);
    // The message names the folder in its cleaned form, while root is joined to file names
    // directly elsewhere in this test.
    const QString expected = QStringLiteral("There is not enough room in ") + QDir::cleanPath(root) + refusal;
    QVERIFY2(QString::fromLocal8Bit(run.err).contains(expected), qPrintable(QString::fromLocal8Bit(run.err) + "\nwanted: " + expected));
    // A refusal leaves no trace: the root is empty, nothing is registered, and no stored copy or
    // backup is made.
    QCOMPARE(entriesOf(root), QStringList());
    QCOMPARE(qvpack.registered(), QStringList());
    QCOMPARE(filesBelow(env->resources() + QStringLiteral("/Packages")), QStringList());
    QCOMPARE(filesBelow(RegistryView::backupDirectory()), QStringList());
}

// The simulator folder and the resource folder on one volume: there is room
// for the files, and for the stored copy, but not for both.
void TestFreeSpace::foldersOnOneVolumeAddUp()
{
    QV_IN_PRIVATE_MOUNTS();
    QTemporaryDir top;
    // A 4 MiB tmpfs with 1000 inodes holds both the simulator folder and the resource folder, so
    // their needs are summed on one volume.
    const TmpfsMount volume(top.path(), 4 * 1024 * kKiB, 1000);
    QVERIFY2(volume.error().isEmpty(), qPrintable(volume.error()));
    const QString root = top.filePath(QStringLiteral("sim"));
    const QString resources = top.filePath(QStringLiteral("res"));
    QVERIFY(QDir().mkpath(root) && QDir().mkpath(resources));
    const QString package = this->package(QStringLiteral("Loop.qvpack"), packageWithABigFile());
    const qint64 block = pageSize();
    // The five-byte track takes one block, big.bin takes 200704 bytes, and the folders tracks and
    // objects take one block each. That is 4096 + 200704 + 8192 = 212992 bytes.
    const qint64 files = block + roundedUp(200000, block) + 2 * block; // and the folders tracks and objects
    const qint64 copy = roundedUp(QFileInfo(package).size(), block) + block; // and Packages/
    // This check holds only if the random bytes were stored without shrinking. Half the copy is
    // then more than 20 blocks short, far more than the registry's own writes take.
    QVERIFY(copy > 40 * block);

    const QvpackRunner qvpack(resources, downloads->path());
    // The registry is made here, before the volume is filled, so that making it does not use the
    // room measured out below.
    QVERIFY(qvpack.registered().isEmpty()); // the registry is made
    // Free: the files and half the copy. The registry's writes before the
    // check take a few blocks of that.
    QVERIFY(fillVolume(top.path(), files + roundedUp(copy / 2, block)));
    const QvpackRunner::Run installed = qvpack.run({ QStringLiteral("--root"), root, QStringLiteral("install"), package });
    QCOMPARE(installed.exitCode, 1);
    // The registry's growth counts too: two records.
    const qint64 registry = roundedUp(Registry::RegistryDatabase::roomForChange(2), block);
    // The comparison stops after "are needed and" because the free amount depends on what the
    // registry wrote before the check.
    const QString expected = QStringLiteral("There is not enough room in %1 and %2: %3 are needed and ")
                                 .arg(root, resources, FreeSpace::sizeText(files + copy + registry));
    QVERIFY2(QString::fromLocal8Bit(installed.err).contains(expected),
             qPrintable(QString::fromLocal8Bit(installed.err) + "\nwanted: " + expected));
    QCOMPARE(entriesOf(root), QStringList());
    // The refused install did not even make the Packages folder.
    QVERIFY(!QFileInfo::exists(resources + QStringLiteral("/Packages")));
    QCOMPARE(qvpack.registered(), QStringList());

    // Without the copy the files fit.
    const QvpackRunner::Run extracted = qvpack.run({ QStringLiteral("--root"), root, QStringLiteral("extract"), package });
    // Extract writes no stored copy and no registry records. The 212992 bytes for its files fit in
    // the room the refused install left untouched.
    QVERIFY2(extracted.exitCode == 0, extracted.err.constData());
    QCOMPARE(readAll(root + QStringLiteral("/objects/big.bin")), randomBytes(200000));
}

// Something else fills the store's volume after the check: the copy fails on
// a full disk, and the install is undone, the files it replaced and their
// backups included; the message names the copy and the system's reason.
void TestFreeSpace::fullDiskMetWhileWritingUndoesEverything()
{
    QV_IN_PRIVATE_MOUNTS();
    // The tmpfs is mounted on the store folder alone: 256 KiB and 100 inodes. Only the stored
    // copy's volume can fill.
    const QString packages = PackageStore::directory(false);
    const TmpfsMount volume(packages, 256 * kKiB, 100);
    QVERIFY2(volume.error().isEmpty(), qPrintable(volume.error()));
    // The package replaces this file. After the install is undone it must be back with this
    // content, as the snapshot comparison below checks.
    env->writeFile(QStringLiteral("tracks/Loop.qvtrack"), "the user's track");
    const auto before = snapshot(env->root());
    // Filled while the entries are written, after the check and before the copy is made.
    bool filled = false;
    PackageInstaller installer(package(QStringLiteral("Loop.qvpack"), smallPackage()), env->root());
    // The progress callback runs while entries are written, which is after the room check. It
    // fills the store's volume once and returns true so that the install goes on to the copy.
    const OperationResult result = installWith(installer, installer.allTicks(), settings, [&](qint64, qint64) {
        filled = filled || fillVolume(packages);
        return true;
    });

    QVERIFY(filled);
    QVERIFY(!result.ok);
    const QString stored = PackageStore::storedPath(QStringLiteral("Loop.qvpack"), false);
    QCOMPARE(result.problems.size(), 1);
    // The only problem reported names the stored copy's path and carries the system's reason.
    QCOMPARE(result.problems.at(0).subject, stored);
    QCOMPARE(result.problems.at(0).reason, QStringLiteral("It could not be written: No space left on device"));
    // Undoing restores the root exactly, leaves no backups, and leaves only the filler in the
    // store. Nothing is recorded in the settings, in the recorded packages or in a new
    // RegistryView.
    QCOMPARE(snapshot(env->root()), before);
    QCOMPARE(filesBelow(RegistryView::backupDirectory()), QStringList());
    QCOMPARE(entriesOf(packages), QStringList{ "filler" });
    QVERIFY(settings->packages.isEmpty());
    QCOMPARE(recordedPackages(), QStringList());
    QCOMPARE(RegistryView().packages.size(), 0);
}

// The resource folder has room for the package's copy, but not for what
// the registry adds with it: the install is refused before it writes
// anything, saying how much room it needs, and never fails halfway with
// the registry's "database or disk is full".
void TestFreeSpace::registryGrowthIsCountedBeforeAnyWrite()
{
    QV_IN_PRIVATE_MOUNTS();
    QTemporaryDir top;
    const QString root = top.filePath(QStringLiteral("sim"));
    const QString resources = top.filePath(QStringLiteral("res"));
    QVERIFY(QDir().mkpath(root) && QDir().mkpath(resources));
    // Only the resource folder is a tmpfs, 2 MiB with 1000 inodes. The simulator folder stays on
    // the temporary folder's volume, so its files are not part of the resource folder's sum.
    const TmpfsMount volume(resources, 2 * 1024 * kKiB, 1000);
    QVERIFY2(volume.error().isEmpty(), qPrintable(volume.error()));
    const QString package = this->package(QStringLiteral("Loop.qvpack"), packageWithABigFile());
    const qint64 block = pageSize();
    const qint64 copy = roundedUp(QFileInfo(package).size(), block) + block; // and Packages/
    const qint64 registry = roundedUp(Registry::RegistryDatabase::roomForChange(2), block);

    const QvpackRunner qvpack(resources, downloads->path());
    // The root is stored in the configuration, so the install below runs without --root.
    QCOMPARE(qvpack.run({ QStringLiteral("config"), QStringLiteral("--set-root"), root }).exitCode, 0);
    // Free: the copy and half of what the registry may take.
    const qint64 leave = copy + roundedUp(registry / 2, block);
    // On failure, the message shows the free bytes measured against the amount that should have
    // been left.
    QVERIFY2(fillVolume(resources, leave), qPrintable(QStringLiteral("%1 free, %2 wanted").arg(freeBytes(resources)).arg(leave)));
    const QvpackRunner::Run installed = qvpack.run({ QStringLiteral("install"), package });
    QCOMPARE(installed.exitCode, 1);
    const QString said = QString::fromLocal8Bit(installed.err);
    QVERIFY2(said.contains(QStringLiteral("There is not enough room in %1").arg(resources)), qPrintable(said));
    // The amount needed is the copy plus the registry's growth. This proves the growth was counted
    // before anything was written.
    QVERIFY2(said.contains(FreeSpace::sizeText(copy + registry) + QStringLiteral(" are needed")), qPrintable(said));
    // No word "full" may appear, so the registry's own database error was never reached.
    QVERIFY2(!said.contains(QStringLiteral("full")), qPrintable(said));
    QCOMPARE(entriesOf(root), QStringList());
    QCOMPARE(filesBelow(resources + QStringLiteral("/Packages")), QStringList());
    QCOMPARE(qvpack.registered(), QStringList());
}

void TestFreeSpace::fullDiskIsNamedWithTheFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("a package created") << "create";
    QTest::newRow("a demo folder made") << "make-demo";
    QTest::newRow("a copy of a package saved") << "copy";
}

// Writes that no check guards, on a full volume: the message names the file
// and says "No space left on device", never "Unknown error".
void TestFreeSpace::fullDiskIsNamedWithTheFile()
{
    QV_IN_PRIVATE_MOUNTS();
    QFETCH(QString, what);
    QTemporaryDir top;
    // A 64 KiB tmpfs that each row fills completely before its write.
    const TmpfsMount volume(top.path(), 64 * kKiB, 100);
    QVERIFY2(volume.error().isEmpty(), qPrintable(volume.error()));
    const QvpackRunner qvpack(env->resources(), downloads->path());
    // The demo folder is made in the downloads folder, on another volume, before the fill. The
    // "create" row packs a track from it.
    const QvpackRunner::Run demo = qvpack.run({ QStringLiteral("make-demo"), downloads->filePath(QStringLiteral("demo")) });
    QVERIFY2(demo.exitCode == 0, demo.err.constData());
    const QString package = this->package(QStringLiteral("Loop.qvpack"), smallPackage());
    // The package for the "copy" row is built before the fill, and the fill leaves zero bytes
    // free.
    QVERIFY(fillVolume(top.path()));

    QString message;
    if (what == QLatin1String("create")) {
        const QString track = downloads->filePath(QStringLiteral("demo/tracks/DemoLoop.qvtrack"));
        const QvpackRunner::Run created = qvpack.run({ QStringLiteral("--root"), downloads->filePath(QStringLiteral("demo")),
                                                       QStringLiteral("create"), track, QStringLiteral("-o"),
                                                       top.filePath(QStringLiteral("Demo.qvpack")) });
        QCOMPARE(created.exitCode, 1);
        message = QString::fromLocal8Bit(created.err);
    } else if (what == QLatin1String("make-demo")) {
        const QvpackRunner::Run made = qvpack.run({ QStringLiteral("make-demo"), top.filePath(QStringLiteral("demo")) });
        QCOMPARE(made.exitCode, 1);
        message = QString::fromLocal8Bit(made.err);
    } else {
        // This is the library call that copies a file, not a qvpack process. The message comes
        // from OperationResult::text().
        const OperationResult copied = FileCopy::copyReplacing(package, top.filePath(QStringLiteral("Loop.qvpack")));
        QVERIFY(!copied.ok);
        message = copied.text();
    }
    QVERIFY2(message.contains(QStringLiteral("No space left on device")), qPrintable(message));
    // The path of the volume with a separator after it shows that the message names a file inside
    // the full volume.
    QVERIFY2(message.contains(top.path() + QLatin1Char('/')), qPrintable(message));
    QVERIFY2(!message.contains(QStringLiteral("Unknown error")), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestFreeSpace)
#include "tst_freespace.moc"
