/*
 * Tests the package format through Archive, PackageStream and SimulatorRoot. Packages are built
 * with PackageWriter as a byte-exact reference, or saved through Archive and compared against it.
 * They are then opened with openPackage, with or without loading contents, and each entry's state
 * is checked through one-letter codes. Extraction runs into a Sandbox or TestEnv root, and
 * snapshots of the folders before and after show that a failed, cancelled or rolled-back extract
 * leaves everything as it was. Data-driven cases cover info bytes, path rules, hostile or
 * truncated packages, parallel workers, resource limits, and both ways of resolving paths below
 * the root.
 */
#include "diskchange.h"
#include "archive.h"
#include "entrypath.h"
#include "files.h"
#include "hostilefixtures.h"
#include "installerpackages.h"
#include "simulatorroot.h"
#include "packagestream.h"
#include "packagewriter.h"
#include "testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using QvPack::Archive;
using QvPack::EntryState;
using QvPack::FileInformation;
using QvPack::PackageStream;

namespace {

// Fills ceil(count / 4) 32-bit words from a generator seeded with seed, then keeps the first count
// bytes. A count of 10 draws 3 words and drops 2 bytes, and the same seed always yields the same
// bytes, so tests can rebuild expected contents.
QByteArray randomBytes(int count, quint32 seed)
{
    QRandomGenerator generator(seed);
    QVector<quint32> words((count + 3) / 4);
    generator.fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), count);
}

// The final return is reached only for a value outside the six listed states.
char stateLetter(EntryState state)
{
    switch (state) {
    case EntryState::Sound: return 'S';
    case EntryState::Missing: return 'M';
    case EntryState::OutsideRoot: return 'O';
    case EntryState::NotIncluded: return 'N';
    case EntryState::Damaged: return 'D';
    case EntryState::Unsafe: return 'U';
    }
    return '?';
}

// One letter per entry in index order; a package with two left-out entries among six reads, for
// example, "SSNSSN".
QString states(Archive &archive)
{
    QString letters;
    for (int i = 0; i < archive.count(); ++i)
        letters += QLatin1Char(stateLetter(archive.entryAt(i)->state));
    return letters;
}

// The 130 bytes of a package without entries and with every string empty.
QByteArray emptyPackageBytes()
{
    // The sizes add up to 130 bytes: 1 leading byte, 4 + 4 + 89 for the info chunk, 4 + 20 for the
    // table, and 8 for the trailer. The first trailer byte, 0x62, is 98, the offset where "QVSE"
    // begins.
    QByteArray bytes(1, '\0');
    bytes += "QVTI" + QByteArray::fromHex("01050101") + QByteArray(3 + 4 + 82, '\0');
    bytes += "QVSE" + QByteArray(4 + 4 + 12, '\0');
    bytes += QByteArray::fromHex("6200000001000000");
    return bytes;
}

// A simulator root beside a folder that must never be touched, with links
// inside the root that lead to it.
struct Sandbox
{
    // Everything the sandbox makes lives under this one temporary folder, so the folder's removal
    // cleans up both the root and the outside folder.
    QTemporaryDir base;
    QString root() const { return base.path() + "/root/"; }
    QString outside() const { return base.path() + "/outside/"; }
    QString package() const { return base.path() + "/package.qvpack"; }

    // Writes a package of files as package() and opens it for the root; null
    // when it cannot be written.
    std::unique_ptr<Archive> open(const QList<PackageWriter::File> &files, bool skipContents = false) const
    {
        PackageWriter writer;
        writer.addFiles(files);
        // Returns null when writing fails, so callers check the pointer with QVERIFY before they
        // use it.
        return writer.write(package()) ? openPackage(package(), root(), skipContents) : nullptr;
    }

    Sandbox()
    {
        QDir().mkpath(root() + "objects");
        QDir().mkpath(root() + "tracks");
        QDir().mkpath(outside());
        // The outside file and the old track must exist before any test runs, because snapshots
        // and later checks read them.
        if (!writeAll(outside() + "target.txt", "outside") || !writeAll(root() + "tracks/loop.qvtrack", "old track"))
            qFatal("The sandbox cannot be laid out");
        // Both links use absolute targets, so "objects/escape" leads to the outside folder and
        // "objects/link.txt" to the outside file, whichever way paths are resolved.
        QFile::link(outside(), root() + "objects/escape");
        QFile::link(outside() + "target.txt", root() + "objects/link.txt");
    }
};


// Many small entries in folders of ten, every tenth one replacing a file of
// the user's, and those in large of several pieces each: enough that files
// are filled by the workers while the next ones are being created.
constexpr int kManyEntries = 240;

// Large entries are 1 MiB of bytes seeded by their index. A small entry is "entry i " followed by
// 500 + i copies of one letter, so for i = 27 it is 527 copies of 'b'; every entry differs in size
// and text, and a misplaced file is caught.
QByteArray manyContents(int i, bool large)
{
    if (large)
        return randomBytes(1024 * 1024, quint32(i));
    return "entry " + QByteArray::number(i) + ' ' + QByteArray(500 + i, char('a' + i % 26));
}

QString manyTarget(int i)
{
    // Ten entries share a folder: i = 123 goes to "objects/set12/f123.bmp".
    return "objects/set" + QString::number(i / 10) + "/f" + QString::number(i) + ".bmp";
}

bool writeManyEntries(PackageWriter &writer, const QString &root, const QList<int> &large)
{
    for (int i = 0; i < kManyEntries; ++i) {
        // Entries 3, 13, 23 and so on get an existing file of the user's before the package is
        // written. Extraction then replaces real files, and the snapshots taken before extracting
        // include them.
        if (i % 10 == 3 && !writeAll(root + manyTarget(i), "the user's " + QByteArray::number(i)))
            return false;
        // The stored folder uses backslashes and the same numbering as manyTarget, so the entry at
        // index i lands on manyTarget(i).
        writer.addFile("objects\\set" + QByteArray::number(i / 10) + "\\", "f" + QByteArray::number(i) + ".bmp",
                       manyContents(i, large.contains(i)));
    }
    return true;
}

// The files this process holds open below folder, or -1 when they cannot be listed.
int filesOpenBelow(const QString &folder)
{
    // /proc/self/fd exists only where the system provides it; the -1 lets callers skip instead of
    // failing.
    if (!QFileInfo::exists("/proc/self/fd"))
        return -1;
    int open = 0;
    for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        open += fd.symLinkTarget().startsWith(folder);
    return open;
}

} // namespace

class TestArchive : public QObject
{
    Q_OBJECT

private slots:
    void emptyArchiveSavesAs130Bytes();
    void infoBytesKeepTheirLowBits_data();
    void infoBytesKeepTheirLowBits();
    void savedBytesEqualSingleThreadedCompression();
    void setAsideStreamsKeepTheirOrder_data();
    void setAsideStreamsKeepTheirOrder();
    void streamWritesEntriesAsTheyCome();
    void streamNamesTheFileItCannotRead();
    void roundTripKeepsEntriesAndAttributes();
    void referencesOutsideRootAreNotListed();
    void categoriesReadBackInLowerCase_data();
    void categoriesReadBackInLowerCase();
    void addFileMakesDirectoryRelativeToRoot_data();
    void addFileMakesDirectoryRelativeToRoot();
    void addFileReadsContentsOrMarksMissing();
    void rootPathGetsFinalSlash();
    void fileListUsesSlashes();
    void failedSaveKeepsExistingFile_data();
    void failedSaveKeepsExistingFile();
    void unreadableFilesAreNotPackages_data();
    void unreadableFilesAreNotPackages();
    void targetPathStaysInsideRoot_data();
    void targetPathStaysInsideRoot();
    void extractWritesChosenEntries();
    void extractIsAllOrNothing();
    void undoneExtractLeavesFolderAsBefore_data();
    void undoneExtractLeavesFolderAsBefore();
    void failureWhileWorkersRunAhead_data();
    void failureWhileWorkersRunAhead();
    void cancelWhileWorkersRunAhead_data();
    void cancelWhileWorkersRunAhead();
    void fileListedTwiceWithOtherBytesIsRefused_data();
    void fileListedTwiceWithOtherBytesIsRefused();
    void folderSwappedForLinkBeforePlacing_data();
    void folderSwappedForLinkBeforePlacing();
    void bothWaysOfResolvingAgree_data();
    void extractIntoMoreFoldersThanOpenFiles();
    void bothWaysOfResolvingAgree();
    void hostilePackages_data();
    void hostilePackages();
    void unsafePathGivesItsFirstReason_data();
    void unsafePathGivesItsFirstReason();
    void largeEntryStreamsWithinMemoryLimit();
};

// Checks that a default Archive and a default PackageWriter both produce exactly the 130 reference
// bytes, and that the empty result opens again with no entries and no text.
void TestArchive::emptyArchiveSavesAs130Bytes()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/empty.qvpack";
    Archive archive;
    QString error;
    QVERIFY2(archive.save(path, &error), qPrintable(error));
    // Comparing hex rather than raw bytes makes a failure print the two byte strings in readable
    // form.
    QCOMPARE(readAll(path).toHex(), emptyPackageBytes().toHex());
    QCOMPARE(PackageWriter().bytes().toHex(), emptyPackageBytes().toHex());

    auto opened = openPackage(path, dir.path(), false);
    QVERIFY(opened->isPackage());
    QCOMPARE(opened->count(), 0);
    for (const QByteArray &text : { opened->title(), opened->author(), opened->comment(), opened->trackFile() })
        QCOMPARE(QByteArray(text), QByteArray(""));
    // The defaults read back are 1, 5, 1 and 1, the four bytes written right after "QVTI" in the
    // reference package.
    QCOMPARE(opened->infoByte(1), 1);
    QCOMPARE(opened->infoByte(2), 5);
    QCOMPARE(opened->infoByte(3), 1);
    QCOMPARE(opened->infoByte(4), 1);
}

void TestArchive::infoBytesKeepTheirLowBits_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("readBack");
    // The value stored is value & 0xFF, read back as a signed byte. For example, 300 is stored as
    // 0x2c and read as 44, 255 is read as -1, and 128 as -128.
    QTest::newRow("300") << 300 << 0x2c << 44;
    QTest::newRow("255") << 255 << 0xff << -1;
    QTest::newRow("-1") << -1 << 0xff << -1;
    QTest::newRow("128") << 128 << 0x80 << -128;
    QTest::newRow("7") << 7 << 0x07 << 7;
}

void TestArchive::infoBytesKeepTheirLowBits()
{
    QFETCH(int, value);
    QFETCH(int, stored);
    QFETCH(int, readBack);
    QTemporaryDir dir;
    const QString path = dir.path() + "/info.qvpack";
    Archive archive;
    archive.setInfoByte(1, value);
    archive.setInfoByte(4, value);
    QVERIFY(archive.save(path));

    const QByteArray bytes = readAll(path);
    QCOMPARE(bytes.mid(1, 4), QByteArray("QVTI"));
    // Bytes 5 to 8 follow the leading byte and "QVTI". Info bytes 1 and 4 carry the value, while 2
    // and 3 keep their defaults 5 and 1.
    QCOMPARE(bytes.mid(5, 4).toHex(), (QByteArray(1, char(stored)) + "\x05\x01" + QByteArray(1, char(stored))).toHex());
    // Contents are skipped; the info bytes come from the package's info chunk alone.
    auto opened = openPackage(path, dir.path(), true);
    QCOMPARE(opened->infoByte(1), readBack);
    QCOMPARE(opened->infoByte(2), 5);
    QCOMPARE(opened->infoByte(4), readBack);
}

void TestArchive::savedBytesEqualSingleThreadedCompression()
{
    TestEnv env;
    struct File { QString path; QByteArray directory, name, contents; };
    QByteArray texture;
    // About 40000 short numbers repeating every 97, so this entry compresses well, unlike the
    // random ones beside it.
    for (int i = 0; i < 40000; ++i)
        texture += QByteArray::number(i % 97) + ' ';
    // The first field is the path as written on disk, the next two the directory and name expected
    // in the package. "Cartextures" on disk is expected as "cartextures\\", and a file in the root
    // has an empty directory.
    QVector<File> files = {
        { "tracks/loop.qvtrack", "tracks\\", "loop.qvtrack", "track" },
        { "objects/trees/empty.3ds", "objects\\trees\\", "empty.3ds", "" },
        { "Cartextures/car.bmp", "cartextures\\", "car.bmp", texture },
        { "objects/noise.bmp", "objects\\", "noise.bmp", randomBytes(300000, 7) },
        { "readme.txt", "", "readme.txt", "hello" },
    };
    // Small files enough for several batches, shared out between the threads.
    for (int i = 0; i < 600; ++i) {
        // Sizes are 100 + (i * 7 % 3000), repeated 1 to 3 times. For example, i = 5 gives 135
        // random bytes taken three times, 405 bytes, with the repeat giving deflate something to
        // find.
        const QByteArray name = "small" + QByteArray::number(i) + ".bmp";
        files.append({ "objects/many/" + QString::fromLatin1(name), "objects\\many\\", name,
                       randomBytes(100 + i * 7 % 3000, quint32(i)).repeated(1 + i % 3) });
    }
    Archive archive;
    archive.setRootPath(env.root());
    PackageWriter expected;
    for (const File &file : files) {
        archive.addFile(env.writeFile(file.path, file.contents));
        expected.addFile(file.directory, file.name, file.contents);
    }
    // The missing file is added last and expected as an excluded entry. Its index is therefore
    // files.size(), the count of files before it.
    archive.addFile((env.root() + "objects/missing.3ds"));
    expected.addExcluded("objects\\", "missing.3ds");
    const int missingIndex = files.size();
    archive.setTitle("Loop");
    archive.setTrackFile("loop.qvtrack");
    expected.title = "Loop";
    expected.trackFile = "loop.qvtrack";

    const QString path = env.resources() + "/loop.qvpack";
    QVector<qint64> progress;
    QString error;
    // The progress callback returns true to let the save go on, and keeps each done value so the
    // test can check that they never decrease.
    QVERIFY2(archive.save(path, &error, [&](qint64 done, qint64) {
        progress.append(done);
        return true;
    }), qPrintable(error));
    const QByteArray saved = readAll(path);
    QCOMPARE(saved.size(), expected.bytes().size());
    QVERIFY(saved == expected.bytes());
    QVERIFY(!progress.isEmpty());
    QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));

    // Every stream starts with the level-8 header; an empty file is the 8-byte stream.
    QCOMPARE(archive.entryAt(1)->compressedData.readAll().toHex(), QByteArray("78da030000000001"));
    QCOMPARE(archive.entryAt(1)->compressedSize, 8);
    for (int i = 0; i < files.size(); ++i)
        QCOMPARE(saved.mid(archive.entryAt(i)->offset, 2).toHex(), QByteArray("78da"));
    const FileInformation *missing = archive.entryAt(missingIndex);
    // A missing entry has no stream, so its offset and compressed size both stay 0.
    QCOMPARE(missing->offset, 0);
    QCOMPARE(missing->compressedSize, 0);
}

// The largest entry is deflated first, while the entry before it has not
// been written: its stream waits, in memory or, beyond what the streams
// waiting together may hold in memory (32 MiB), partly in a hidden scratch
// file beside the package. Either way the package holds the bytes of one
// thread working in entry order, and nothing is left beside it.
void TestArchive::setAsideStreamsKeepTheirOrder_data()
{
    QTest::addColumn<int>("largeBytes");
    QTest::addColumn<bool>("scratch");
    // 3 MiB stays below the 32 MiB that waiting streams may hold in memory; 40 MiB exceeds it and
    // forces a scratch file.
    QTest::newRow("in memory") << (3 << 20) << false;
    QTest::newRow("beyond the memory, through a scratch file") << (40 << 20) << true;
}

void TestArchive::setAsideStreamsKeepTheirOrder()
{
    QFETCH(int, largeBytes);
    QFETCH(bool, scratch);
    TestEnv env;
    const QByteArray first = randomBytes(300000, 1);
    const QByteArray large = randomBytes(largeBytes, 2);
    Archive archive;
    archive.setRootPath(env.root());
    archive.addFile(env.writeFile("objects/first.bmp", first));
    archive.addFile(env.writeFile("objects/large.bmp", large));
    archive.addFile(env.writeFile("objects/last.txt", "last"));
    PackageWriter expected;
    expected.addFile("objects\\", "first.bmp", first);
    expected.addFile("objects\\", "large.bmp", large);
    expected.addFile("objects\\", "last.txt", "last");

    // A subfolder of its own, so that only the package and a scratch file can match the descriptor
    // prefix folder + '/'.
    const QString folder = env.resources() + "/out";
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/set-aside.qvpack";
    // The package being written is one file open in the folder, a scratch file
    // (unnamed, where the system allows) another. Only the calling thread
    // reports progress, the last time before the scratch file is closed.
    if (!QFileInfo::exists("/proc/self/fd"))
        QSKIP("The files this process holds open cannot be listed here.");
    // The highest count of open files seen across all progress reports, checked after the save.
    int mostOpen = 0;
    QString error;
    QVERIFY2(archive.save(path, &error, [&](qint64, qint64) {
        int open = 0;
        for (const QFileInfo &fd : QDir("/proc/self/fd").entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            open += fd.symLinkTarget().startsWith(folder + '/');
        mostOpen = std::max(mostOpen, open);
        return true;
    }), qPrintable(error));
    // One open file for the package alone, and a second when part of the waiting stream goes to a
    // scratch file.
    QCOMPARE(mostOpen, scratch ? 2 : 1);
    QVERIFY(readAll(path) == expected.bytes());
    // Hidden files are listed too, so a scratch file left behind would show up here.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({ "set-aside.qvpack" }));
}

// Entries handed to a stream while its threads already work, as a scan finds
// them: some as bytes in memory, some as files held open, some read anew
// through the entry; small ones in batches, large ones alone. The package
// holds the bytes of one thread working in entry order, the entries describe
// it as after save(), and no more files wait open than the stream allows.
void TestArchive::streamWritesEntriesAsTheyCome()
{
    TestEnv env;
    // The open-file count is the point of the test, so it is skipped where descriptors cannot be
    // listed.
    if (filesOpenBelow(env.root()) < 0)
        QSKIP("The files this process holds open cannot be listed here.");
    Archive archive;
    archive.setRootPath(env.root());
    PackageWriter expected;
    QVector<QByteArray> contents;
    for (int i = 0; i < 600; ++i) {
        const QByteArray name = "f" + QByteArray::number(i) + ".bmp";
        // Seven entries, those with i % 97 == 5 (5, 102, 199 and so on), are over 300000 bytes and
        // are written alone. The rest are 40 + (i * 37 % 4000) bytes; for example, i = 1 asks for
        // 77.
        const int size = i % 97 == 5 ? 300000 + i : 40 + i * 37 % 4000;
        // Half the size in random bytes, taken twice, so an odd size rounds down: 77 becomes 38
        // bytes repeated, 76 in all. Later checks compare against contents.at(i), not against
        // size.
        contents.append(randomBytes(size / 2, quint32(i)).repeated(2));
        archive.addFile(env.writeFile("objects/many/" + QString::fromLatin1(name), contents.last()));
        expected.addFile("objects\\many\\", name, contents.last());
    }
    archive.addFile(env.root() + "objects/missing.bmp");
    expected.addExcluded("objects\\", "missing.bmp");
    archive.setTitle("Loop");
    expected.title = "Loop";

    QTemporaryDir out;
    const QString path = out.filePath("loop.qvpack");
    int mostOpen = 0;
    // The stream is used in the order constructor, open, start, add for each entry, then finish.
    // Progress reports sample how many files below the root are open at that moment.
    PackageStream stream(archive, path, [&](qint64, qint64) {
        mostOpen = std::max(mostOpen, filesOpenBelow(env.root()));
        return true;
    });
    QString error;
    QVERIFY2(stream.open(&error), qPrintable(error));
    stream.start();
    for (int i = 0; i < contents.size(); ++i) {
        const QString file = env.root() + "objects/many/f" + QString::number(i) + ".bmp";
        // Entries cycle through the three ways of handing over contents: bytes in memory, a
        // descriptor opened here, or nothing, letting the stream read the entry's file itself.
        switch (i % 3) {
        case 0: QVERIFY(stream.add(i, QvPack::EntryContents(contents.at(i)))); break;
        case 1: {
            // Opened close-on-exec and handed to openFile with its expected size. After finish,
            // the test expects no descriptor below the root to remain open.
            const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
            QVERIFY(fd >= 0);
            QVERIFY(stream.add(i, QvPack::EntryContents::openFile(file, fd, contents.at(i).size())));
            break;
        }
        default: QVERIFY(stream.add(i)); break;
        }
    }
    // The missing entry, index 600, is never passed to add, yet finish must still complete the
    // package with it excluded.
    QVERIFY2(stream.finish(&error), qPrintable(error));

    const QByteArray saved = readAll(path);
    QCOMPARE(saved.size(), expected.bytes().size());
    QVERIFY(saved == expected.bytes());
    for (int i = 0; i < contents.size(); ++i) {
        const FileInformation *entry = archive.entryAt(i);
        QCOMPARE(entry->size, contents.at(i).size());
        // After finish, each entry's compressedData must equal the bytes at its offset and length
        // in the written file, as after save().
        QVERIFY(entry->compressedData.readAll() == saved.mid(entry->offset, entry->compressedSize));
    }
    // Those waiting, and those two threads read anew at the time.
    QVERIFY2(mostOpen > 0 && mostOpen <= PackageStream::kWaitingFiles + 2, qPrintable(QString::number(mostOpen)));
    QCOMPARE(filesOpenBelow(env.root()), 0);
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({ "loop.qvpack" }));
}

// A file gone before its turn fails the package: the error names the entry,
// the file and the reason, and once the stream is gone nothing is left of
// it, neither file nor handle.
void TestArchive::streamNamesTheFileItCannotRead()
{
    TestEnv env;
    Archive archive;
    archive.setRootPath(env.root());
    // 300 small random files, enough that the stream is still busy when it reaches the missing
    // one.
    for (int i = 0; i < 300; ++i)
        archive.addFile(env.writeFile("objects/f" + QString::number(i) + ".bmp", randomBytes(2000, quint32(i))));
    // The file is removed after addFile recorded it, so entry 7 is only found missing when the
    // stream comes to read it.
    QVERIFY(QFile::remove(env.root() + "objects/f7.bmp"));

    QTemporaryDir out;
    const QString path = out.filePath("loop.qvpack");
    // A baseline rather than zero; where /proc is missing, both counts are -1 and the later
    // comparison holds trivially.
    const int openBefore = filesOpenBelow(env.root());
    QString error;
    {
        PackageStream stream(archive, path);
        QVERIFY2(stream.open(&error), qPrintable(error));
        stream.start();
        int added = 0;
        // add returns false once the stream has failed, which ends the loop early.
        while (added < archive.count() && stream.add(added))
            ++added;
        QVERIFY(!stream.finish(&error));
        QVERIFY(!stream.cancelled());
        QCOMPARE(stream.error(), error);
    }
    // The message starts with the entry's name in backslash form, then holds the full path on disk
    // and the system's text for a missing file.
    QVERIFY2(error.startsWith("objects\\f7.bmp cannot be stored: ") && error.contains(env.root() + "objects/f7.bmp")
                 && error.contains("No such file or directory"),
             qPrintable(error));
    QCOMPARE(filesOpenBelow(env.root()), openBefore);
    QVERIFY(QDir(out.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void TestArchive::roundTripKeepsEntriesAndAttributes()
{
    TestEnv env;
    Archive archive;
    archive.setRootPath(env.root());
    const QStringList paths = { "tracks/loop.qvtrack", "objects/trees/oak.3ds", "objects/trees/bark.bmp",
                                "environments/day.env", "readme.txt" };
    for (int i = 0; i < paths.size(); ++i)
        archive.addFile(env.writeFile(paths.at(i), randomBytes(1000 * i, quint32(i))));
    // A file that was never written becomes entry 5. Together with entry 2, unticked below, it
    // gives the two "N" states expected on reading back.
    archive.addFile((env.root() + "objects/gone.3ds"));
    archive.entryAt(2)->includeData = false; // left out by the user
    archive.setTitle("Loop");
    archive.setAuthor("Ada");
    archive.setComment("Two\nlines");
    archive.setTrackFile("loop.qvtrack");
    // A file name outside ASCII must still be found again.
    const QString path = env.resources() + QString::fromLatin1("/L\xf6\xf6p.qvpack");
    QVERIFY(archive.save(path));
    QVERIFY(QFileInfo::exists(path));

    // With contents skipped, entries have no data, and saving again must fail with an error
    // instead of writing a package without streams.
    for (bool skip : { false, true }) {
        auto opened = openPackage(path, env.root(), skip);
        QVERIFY(opened->isPackage());
        QCOMPARE(QByteArray(opened->title()), QByteArray("Loop"));
        QCOMPARE(QByteArray(opened->author()), QByteArray("Ada"));
        QCOMPARE(QByteArray(opened->comment()), QByteArray("Two\nlines"));
        QCOMPARE(QByteArray(opened->trackFile()), QByteArray("loop.qvtrack"));
        // The header counts all six entries, the two left out included.
        QCOMPARE(opened->header->fileCount, 6);
        QCOMPARE(opened->count(), 6);
        QCOMPARE(states(*opened), QStringLiteral("SSNSSN"));
        QCOMPARE(opened->problemEntries(), QVector<int>({ 2, 5 }));
        for (int i = 0; i < opened->count(); ++i) {
            const FileInformation *original = archive.entryAt(i);
            const FileInformation *entry = opened->entryAt(i);
            QCOMPARE(entry->entryName(), original->entryName());
            QCOMPARE(entry->offset, original->offset);
            QCOMPARE(entry->compressedSize, original->compressedSize);
            if (!original->includeData) {
                QCOMPARE(entry->size, 0);
                QVERIFY(!entry->problem.isEmpty());
                QVERIFY(!entry->isWritable());
            } else {
                QCOMPARE(entry->size, original->size);
                QCOMPARE(entry->hasData, !skip);
                QCOMPARE(entry->data.readAll(), skip ? QByteArray() : original->data.readAll());
            }
        }
        // Saved again, an opened package comes out byte for byte the same.
        const QString again = env.resources() + "/again.qvpack";
        QString error;
        // Saving succeeds only when contents were loaded. An opened package saved again must match
        // the first save byte for byte.
        QCOMPARE(opened->save(again, &error), !skip);
        if (!skip)
            QCOMPARE(readAll(again), readAll(path));
        else
            QVERIFY(!error.isEmpty());
    }
}

void TestArchive::categoriesReadBackInLowerCase_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("expected");
    // Each category spelled with one leading capital reads back in lower case. A category in all
    // capitals is kept as it is.
    QTest::newRow("Objects") << QByteArray("Objects\\trees\\") << QByteArray("objects\\trees\\");
    QTest::newRow("further down") << QByteArray("objects\\MyObjects\\") << QByteArray("objects\\Myobjects\\");
    QTest::newRow("Cartextures") << QByteArray("Cartextures\\") << QByteArray("cartextures\\");
    QTest::newRow("Elements") << QByteArray("Elements\\") << QByteArray("elements\\");
    QTest::newRow("Environments") << QByteArray("Environments\\day\\") << QByteArray("environments\\day\\");
    QTest::newRow("Tracks") << QByteArray("Tracks\\") << QByteArray("tracks\\");
    QTest::newRow("Teratextures") << QByteArray("Teratextures\\") << QByteArray("teratextures\\");
    QTest::newRow("other case untouched") << QByteArray("OBJECTS\\") << QByteArray("OBJECTS\\");
}

void TestArchive::categoriesReadBackInLowerCase()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    PackageWriter writer;
    writer.addFile(stored, "a.bmp", "a");
    QVERIFY(writer.write(dir.path() + "/p.qvpack"));
    auto opened = openPackage(dir.path() + "/p.qvpack", dir.path(), false);
    QCOMPARE(opened->count(), 1);
    QCOMPARE(QByteArray(opened->entryAt(0)->directory), expected);
    QCOMPARE(opened->entryAt(0)->data.readAll(), QByteArray("a"));
}

void TestArchive::addFileMakesDirectoryRelativeToRoot_data()
{
    // Rows starting with "/" are used as they stand; the others are prefixed with the root.
    QTest::addColumn<QString>("path"); // relative to the root, or absolute
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("fileName");
    QTest::newRow("category in capitals") << "Objects/trees/oak.3ds" << QByteArray("objects\\trees\\") << QByteArray("oak.3ds");
    QTest::newRow("directly in a category") << "objects/oak.3ds" << QByteArray("objects\\") << QByteArray("oak.3ds");
    QTest::newRow("directly in the root") << "readme.txt" << QByteArray("") << QByteArray("readme.txt");
    // A file outside the root keeps its whole absolute folder, with slashes turned to backslashes
    // and a leading backslash.
    QTest::newRow("outside the root") << "/Users/someone/models/x.3ds" << QByteArray("\\Users\\someone\\models\\")
                                      << QByteArray("x.3ds");
}

void TestArchive::addFileMakesDirectoryRelativeToRoot()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, fileName);
    TestEnv env;
    Archive archive;
    archive.setRootPath(env.root());
    const QString full = path.startsWith('/') ? path : env.root() + path;
    // The files are never written: addFile only derives the directory and name from the path.
    archive.addFile(full);
    QCOMPARE(archive.count(), 1);
    QCOMPARE(QByteArray(archive.entryAt(0)->directory), directory);
    QCOMPARE(QByteArray(archive.entryAt(0)->fileName), fileName);
}

void TestArchive::addFileReadsContentsOrMarksMissing()
{
    TestEnv env;
    Archive archive;
    archive.setRootPath(env.root());
    archive.addFile(env.writeFile("objects/oak.3ds", "oak!"));
    archive.addFile((env.root() + "objects/gone.3ds"));
    // An excluded file keeps the state and problem text it was given. Its directory is still
    // derived relative to the root.
    archive.addExcludedFile((env.root() + "objects/far.3ds"), EntryState::OutsideRoot, "far away");

    const FileInformation *present = archive.entryAt(0);
    QVERIFY(present->hasData && present->includeData);
    QCOMPARE(present->size, 4);
    QCOMPARE(present->data.readAll(), QByteArray("oak!"));
    QCOMPARE(present->state, EntryState::Sound);

    const FileInformation *missing = archive.entryAt(1);
    QVERIFY(!missing->includeData && !missing->hasData);
    QCOMPARE(missing->state, EntryState::Missing);
    QVERIFY(!missing->problem.isEmpty());

    const FileInformation *excluded = archive.entryAt(2);
    QCOMPARE(QByteArray(excluded->directory), QByteArray("objects\\"));
    QVERIFY(!excluded->includeData);
    QCOMPARE(excluded->state, EntryState::OutsideRoot);
    QCOMPARE(excluded->problem, QStringLiteral("far away"));
}

void TestArchive::referencesOutsideRootAreNotListed()
{
    TestEnv env;
    QTemporaryDir out;
    Archive archive;
    archive.setRootPath(env.root());
    archive.addFile(env.writeFile("objects/oak.3ds", "oak!"));
    // An entry outside the root must not reach the package at all, not even its name, while the
    // missing entry is still listed.
    archive.addExcludedFile("/home/someone/private/secret.bmp", EntryState::OutsideRoot, "outside");
    archive.addFile((env.root() + "objects/gone.3ds"));
    const QString path = out.path() + "/p.qvpack";
    QVERIFY(archive.save(path));

    QVERIFY(!readAll(path).contains("private"));
    // Opened through the Archive constructor and open(), rather than through openPackage.
    Archive opened(path);
    opened.open();
    QCOMPARE(opened.count(), 2);
    QCOMPARE(QByteArray(opened.entryAt(0)->fileName), QByteArray("oak.3ds"));
    QCOMPARE(QByteArray(opened.entryAt(1)->fileName), QByteArray("gone.3ds"));
}

void TestArchive::rootPathGetsFinalSlash()
{
    Archive archive;
    // An empty root stays empty; no lone "/" is made of it.
    QCOMPARE(archive.rootPath(), QString(""));
    archive.setRootPath("/sim");
    QCOMPARE(archive.rootPath(), QString("/sim/"));
    archive.setRootPath("/sim/");
    QCOMPARE(archive.rootPath(), QString("/sim/"));
    archive.setRootPath("");
    QCOMPARE(archive.rootPath(), QString(""));

    // Strings are copied.
    char title[] = "Loop";
    archive.setTitle(title);
    title[0] = 'X';
    QCOMPARE(QByteArray(archive.title()), QByteArray("Loop"));
}

void TestArchive::fileListUsesSlashes()
{
    QTemporaryDir dir;
    PackageWriter writer;
    writer.addFile("objects\\trees\\", "oak.3ds", "oak");
    writer.addFile("", "readme.txt", "hi");
    QVERIFY(writer.write(dir.path() + "/p.qvpack"));
    auto opened = openPackage(dir.path() + "/p.qvpack", dir.path(), true);
    const QByteArrayList list = opened->fileList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(QByteArray(list.at(0)), QByteArray("objects/trees/oak.3ds"));
    QCOMPARE(QByteArray(list.at(1)), QByteArray("readme.txt"));
}

void TestArchive::failedSaveKeepsExistingFile_data()
{
    QTest::addColumn<QString>("why");
    // The four ways a save must fail: contents were skipped, progress returns false, the target's
    // folder does not exist, or a missing file is ticked.
    QTest::newRow("contents not loaded") << "skip";
    QTest::newRow("cancelled") << "cancel";
    QTest::newRow("folder missing") << "folder";
    QTest::newRow("missing file ticked") << "missing";
}

void TestArchive::failedSaveKeepsExistingFile()
{
    QFETCH(QString, why);
    TestEnv env;
    const QString existing = env.resources() + "/loop.qvpack";
    QVERIFY(writeAll(existing, "the old package"));
    PackageWriter writer;
    writer.addFile("tracks\\", "loop.qvtrack", "track");
    writer.addFile("objects\\", "oak.3ds", "oak");
    QVERIFY(writer.write(env.resources() + "/source.qvpack"));
    auto archive = openPackage(env.resources() + "/source.qvpack", env.root(), why == "skip");
    if (why == "missing") {
        archive->addFile((env.root() + "objects/gone.3ds"));
        // addFile leaves a missing file unticked, so it is ticked by hand to force the save to
        // look for it.
        archive->entryAt(2)->includeData = true;
    }

    QString target = existing;
    ProgressFn progress;
    if (why == "cancel")
        progress = [](qint64, qint64) { return false; };
    if (why == "folder")
        target = env.resources() + "/no/such/folder/loop.qvpack";
    // The listing taken before includes the old package and the source, so any temporary file left
    // behind changes it.
    const QStringList before = QDir(env.resources()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    QString error;
    QVERIFY(!archive->save(target, &error, progress));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readAll(existing), QByteArray("the old package"));
    QCOMPARE(QDir(env.resources()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

void TestArchive::unreadableFilesAreNotPackages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("exists");
    QTest::newRow("no such file") << QByteArray() << false;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("text") << QByteArray("Just some notes, nothing packed here.\n") << true;
    QTest::newRow("short") << QByteArray("QVSE") << true;
    PackageWriter writer;
    writer.addFile("tracks\\", "loop.qvtrack", "track");
    PackageWriter::Layout layout;
    const QByteArray package = writer.bytes(&layout);
    // layout.tableAt and layout.infoAt are the offsets PackageWriter reports for the table and the
    // info chunk. The first row ends right where the table would start, the second 20 bytes into
    // the info chunk.
    QTest::newRow("cut after its info chunk") << package.left(layout.tableAt) << true;
    QTest::newRow("cut inside its info chunk") << package.left(layout.infoAt + 20) << true;
}

void TestArchive::unreadableFilesAreNotPackages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, exists);
    QTemporaryDir dir;
    const QString path = dir.path() + "/p.qvpack";
    if (exists)
        QVERIFY(writeAll(path, bytes));
    Archive archive(path);
    // The title is set before opening; a failed open must leave it, and must give zero entries and
    // a non-empty error.
    archive.setTitle("kept");
    QCOMPARE(archive.open(), 0);
    QVERIFY(!archive.isPackage());
    QVERIFY(!archive.openError().isEmpty());
    QCOMPARE(archive.count(), 0);
    QCOMPARE(QByteArray(archive.title()), QByteArray("kept"));
}

void TestArchive::targetPathStaysInsideRoot_data()
{
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("fileName");
    // An empty expected path means the target is refused, and then the error must be set.
    QTest::addColumn<QString>("expected"); // relative to the root; empty when refused
    QTest::newRow("new folders") << QByteArray("objects\\trees\\") << QByteArray("oak.3ds") << "objects/trees/oak.3ds";
    QTest::newRow("root itself") << QByteArray("") << QByteArray("readme.txt") << "readme.txt";
    QTest::newRow("link leading out") << QByteArray("objects\\escape\\") << QByteArray("a.txt") << QString();
    QTest::newRow("below a link leading out") << QByteArray("objects\\escape\\new\\") << QByteArray("a.txt") << QString();
    QTest::newRow("traversal") << QByteArray("objects\\..\\..\\") << QByteArray("a.txt") << QString();
    QTest::newRow("absolute") << QByteArray("/tmp/") << QByteArray("a.txt") << QString();
}

void TestArchive::targetPathStaysInsideRoot()
{
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, fileName);
    QFETCH(QString, expected);
    Sandbox box;
    // Only the entry table is needed to validate targets, so contents are skipped.
    auto archive = box.open({{directory, fileName, "x"}}, true);
    QVERIFY(archive);

    QString error;
    const QString target = archive->validatedTargetPath(0, &error);
    QCOMPARE(target, expected.isEmpty() ? QString() : box.root() + expected);
    QCOMPARE(error.isEmpty(), !expected.isEmpty());
    // Index 1 lies past the single entry and must also give an empty path.
    QVERIFY(archive->validatedTargetPath(1, &error).isEmpty());
}

void TestArchive::extractWritesChosenEntries()
{
    Sandbox box;
    auto archive = box.open({{"tracks\\", "loop.qvtrack", "new track"}, {"objects\\trees\\deep\\", "oak.3ds", "oak"},
                             {"", "readme.txt", "read me"}, {"elements\\", "skipped.bmp", "not chosen"}});
    QVERIFY(archive);
    // Entry 3 is unticked: it must be neither written nor listed, and its folder must not be made.
    archive->entryAt(3)->extract = false;

    QvPack::ExtractedFiles placed;
    const OperationResult result = archive->extract({}, &placed);
    QVERIFY(result.ok);
    QVERIFY(result.problems.isEmpty());
    // written() lists the placed files in entry order.
    QCOMPARE(placed.written(), QStringList({ box.root() + "tracks/loop.qvtrack", box.root() + "objects/trees/deep/oak.3ds",
                                             box.root() + "readme.txt" }));
    QCOMPARE(readAll(box.root() + "tracks/loop.qvtrack"), QByteArray("new track"));
    QCOMPARE(readAll(box.root() + "objects/trees/deep/oak.3ds"), QByteArray("oak"));
    QCOMPARE(readAll(box.root() + "readme.txt"), QByteArray("read me"));
    QVERIFY(!QFileInfo::exists(box.root() + "elements"));

    // Commit makes the extract final; afterwards the tracks folder holds only the new track.
    placed.commit();
    const QStringList tracks = QDir(box.root() + "tracks").entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(tracks, QStringList({ "loop.qvtrack" })); // no kept copy, no temporary left

    for (int i = 0; i < archive->count(); ++i)
        archive->entryAt(i)->extract = false;
    // With nothing ticked, an extract must succeed and change nothing under the base folder.
    const auto before = snapshot(box.base.path());
    QVERIFY(archive->extract().ok);
    QCOMPARE(snapshot(box.base.path()), before);
}

void TestArchive::extractIsAllOrNothing()
{
    Sandbox box;
    // A folder named like the file entry 2 would create, so entry 2 cannot be placed.
    QVERIFY(QDir().mkpath(box.root() + "objects/taken.3ds")); // a folder where a file should go
    auto archive = box.open({{"tracks\\", "loop.qvtrack", "new track"}, {"objects\\new\\", "oak.3ds", "oak"},
                             {"objects\\", "taken.3ds", "blocked"}, {"objects\\later\\", "bark.bmp", "bark"}});
    QVERIFY(archive);

    const auto before = snapshot(box.base.path());
    QvPack::ExtractedFiles placed;
    const OperationResult result = archive->extract({}, &placed);
    QVERIFY(!result.ok);
    QVERIFY(!result.cancelled);
    QCOMPARE(result.problems.size(), 1);
    QCOMPARE(result.problems.at(0).subject, QStringLiteral("objects\\taken.3ds"));
    QVERIFY(!result.problems.at(0).reason.isEmpty());
    QVERIFY(placed.written().isEmpty());
    // Entries 0, 1 and 3 could have been placed, yet the snapshot must match: the old track is
    // kept, and no new folder is left.
    QCOMPARE(snapshot(box.base.path()), before);
}

void TestArchive::undoneExtractLeavesFolderAsBefore_data()
{
    QTest::addColumn<QByteArray>("folder"); // where the object goes, made by the extract
    QTest::addColumn<bool>("cancel");
    QTest::newRow("rolled back by the caller") << QByteArray("objects\\new\\deeper\\") << false;
    QTest::newRow("cancelled once bytes were written") << QByteArray("objects\\new\\") << true;
}

void TestArchive::undoneExtractLeavesFolderAsBefore()
{
    QFETCH(QByteArray, folder);
    QFETCH(bool, cancel);
    Sandbox box;
    auto archive = box.open({{"tracks\\", "loop.qvtrack", "new track"}, {folder, "oak.3ds", "oak"}});
    QVERIFY(archive);

    const auto before = snapshot(box.base.path());
    if (cancel) {
        // The callback returns true only while done is 0, so the first report with written bytes
        // cancels.
        const OperationResult result = archive->extract([](qint64 done, qint64) { return done == 0; });
        QVERIFY(!result.ok);
        QVERIFY(result.cancelled);
    } else {
        QvPack::ExtractedFiles placed;
        QVERIFY(archive->extract({}, &placed).ok);
        // The new track is in place before the rollback, so the snapshot compared afterwards
        // proves the rollback undid it.
        QCOMPARE(readAll(box.root() + "tracks/loop.qvtrack"), QByteArray("new track"));
        // The caller's next step failed: everything goes back.
        placed.rollback();
    }
    QCOMPARE(snapshot(box.base.path()), before);
}

void TestArchive::failureWhileWorkersRunAhead_data()
{
    QTest::addColumn<QList<int>>("damaged");   // entries that inflate to less than they declare
    QTest::addColumn<QList<int>>("large");     // entries of several pieces
    QTest::addColumn<bool>("diskLimit");       // no file may grow beyond 100 KiB: every large one fails
    QTest::addColumn<int>("blocked");          // an entry whose target is a folder, or -1
    QTest::addColumn<int>("unmakeable");       // an entry whose folder is a file, or -1
    QTest::addColumn<QList<int>>("reported");
    const QList<int> none;
    // A lone damaged entry is reported wherever it sits: first, in the middle or last of the 240.
    QTest::newRow("damaged, first") << QList<int>{ 0 } << none << false << -1 << -1 << QList<int>{ 0 };
    QTest::newRow("damaged, in the middle") << QList<int>{ 120 } << none << false << -1 << -1 << QList<int>{ 120 };
    QTest::newRow("damaged, last") << QList<int>{ 239 } << none << false << -1 << -1 << QList<int>{ 239 };
    // With two damaged entries, only the lower index is reported.
    QTest::newRow("two damaged side by side: the first")
        << QList<int>{ 50, 51 } << none << false << -1 << -1 << QList<int>{ 50 };
    QTest::newRow("two damaged far apart: the first")
        << QList<int>{ 50, 180 } << none << false << -1 << -1 << QList<int>{ 50 };
    // The entry is large, so its pieces are written before inflating finds it short.
    QTest::newRow("damaged large entry, found after its pieces were written")
        << QList<int>{ 120 } << QList<int>{ 120 } << false << -1 << -1 << QList<int>{ 120 };
    QTest::newRow("write fails, in the middle")
        << none << QList<int>{ 120 } << true << -1 << -1 << QList<int>{ 120 };
    QTest::newRow("write fails, last") << none << QList<int>{ 239 } << true << -1 << -1 << QList<int>{ 239 };
    // Every target is checked before anything is written: a folder in the
    // way is named and nothing is inflated, so a damaged stream is not met.
    QTest::newRow("damaged, then a folder in the way: only the folder")
        << QList<int>{ 100 } << QList<int>{ 100 } << false << 101 << -1 << QList<int>{ 101 };
    QTest::newRow("damaged, a folder in the way far behind: only the folder")
        << QList<int>{ 100 } << none << false << 200 << -1 << QList<int>{ 200 };
    QTest::newRow("a folder in the way, then damaged: only the folder")
        << QList<int>{ 100 } << none << false << 20 << -1 << QList<int>{ 20 };
    QTest::newRow("damaged, then a folder that cannot be made: only the folder")
        << QList<int>{ 100 } << QList<int>{ 100 } << false << -1 << 101 << QList<int>{ 101 };
    QTest::newRow("write fails, then a folder that cannot be made: only the folder")
        << none << QList<int>{ 100 } << true << -1 << 101 << QList<int>{ 101 };
}

// An entry fails while the files after it are already created and being
// filled: the failure named is the first one a single thread would meet,
// the entries after it are only checked, and the folder is left exactly as
// it was, the user's replaced files included.
void TestArchive::failureWhileWorkersRunAhead()
{
    QFETCH(QList<int>, damaged);
    QFETCH(QList<int>, large);
    QFETCH(bool, diskLimit);
    QFETCH(int, blocked);
    QFETCH(int, unmakeable);
    QFETCH(QList<int>, reported);

    Sandbox box;
    PackageWriter writer;
    QVERIFY(writeManyEntries(writer, box.root(), large));
    // One more byte declared than the stream holds, so each listed entry inflates to less than it
    // says.
    for (int i : damaged)
        writer.entries[i].size += 1;
    if (blocked >= 0)
        QVERIFY(QDir().mkpath(box.root() + manyTarget(blocked)));
    if (unmakeable >= 0) {
        QVERIFY(writeAll(box.root() + "objects/plain.txt", "a file"));
        // Its folder would lie below a plain file, so the folder cannot be made.
        writer.entries[unmakeable].directory = "objects\\plain.txt\\";
    }
    QVERIFY(writer.write(box.package()));
    // Streams are checked as they are inflated, as the installer opens packages.
    auto archive = openPackage(box.package(), box.root(), true);
    QCOMPARE(archive->count(), kManyEntries);

    const auto before = snapshot(box.base.path());
    QvPack::ExtractedFiles placed;
    OperationResult result;
    {
        // The limit exists only while extract runs, so the checks after it run without it.
        std::unique_ptr<FileSizeLimit> limit;
        if (diskLimit)
            limit = std::make_unique<FileSizeLimit>(100 * 1024);
        result = archive->extract({}, &placed);
    }
    QVERIFY(!result.ok);
    QVERIFY(!result.cancelled);
    QStringList subjects;
    for (const Problem &problem : std::as_const(result.problems))
        subjects.append(problem.subject);
    QStringList expectedSubjects;
    for (int i : reported)
        expectedSubjects.append(archive->entryAt(i)->entryName());
    // The names reported, in order, must be those of the listed entries, and no others.
    QCOMPARE(subjects, expectedSubjects);
    for (int k = 0; k < reported.size(); ++k) {
        const int index = reported.at(k);
        const QString &reason = result.problems.at(k).reason;
        QString expected;
        if (damaged.contains(index)) {
            // A damaged entry's reason must equal what verifying its contents reports.
            QVERIFY(!archive->contents(index).verify(&expected));
            QCOMPARE(reason, expected);
        } else if (diskLimit && large.contains(index)) {
            // A write stopped by the size limit names the target file at the start of its reason.
            QVERIFY2(reason.startsWith(box.root() + manyTarget(index)), qPrintable(reason));
        } else {
            QVERIFY(!reason.isEmpty());
        }
    }
    // Nothing counts as written, and the snapshot shows every replaced file of the user's back as
    // before.
    QVERIFY(placed.written().isEmpty());
    QCOMPARE(snapshot(box.base.path()), before);
}

void TestArchive::cancelWhileWorkersRunAhead_data()
{
    // 0.05 and 0.5 cancel partway; 1.0 cancels at the report where done equals total; 2.0 never
    // cancels.
    QTest::addColumn<double>("stopAt"); // the share of the bytes at which the user cancels
    QTest::newRow("early") << 0.05;
    QTest::newRow("halfway") << 0.5;
    QTest::newRow("at the last report") << 1.0;
    QTest::newRow("never") << 2.0;
}

// Cancelling while the workers fill files ahead leaves the folder as it was.
// Progress is reported only on the calling thread, never goes back, and
// reaches the whole when nothing stops it; then every file holds its own
// entry's bytes.
void TestArchive::cancelWhileWorkersRunAhead()
{
    QFETCH(double, stopAt);
    // Two neighbouring large entries and one far behind them, each of several pieces.
    const QList<int> large { 60, 61, 180 };
    Sandbox box;
    PackageWriter writer;
    QVERIFY(writeManyEntries(writer, box.root(), large));
    QVERIFY(writer.write(box.package()));
    auto archive = openPackage(box.package(), box.root(), true);
    // The expected total is the sum of all uncompressed contents.
    qint64 size = 0;
    for (int i = 0; i < kManyEntries; ++i)
        size += manyContents(i, large.contains(i)).size();

    const auto before = snapshot(box.base.path());
    // The thread that calls extract; progress from any other thread is recorded as an error.
    QThread *const caller = QThread::currentThread();
    bool elsewhere = false;
    qint64 last = 0;
    bool backwards = false;
    bool wrongTotal = false;
    QvPack::ExtractedFiles placed;
    const OperationResult result = archive->extract([&](qint64 done, qint64 total) {
        elsewhere = elsewhere || QThread::currentThread() != caller;
        backwards = backwards || done < last;
        wrongTotal = wrongTotal || total != size;
        last = done;
        // Returns false at the first report with done of at least stopAt * total. For example, at
        // 0.5 with a total of 3 MiB, the first report of 1.5 MiB or more cancels. Since done <
        // total is false at the end, 1.0 cancels at the final report.
        return done == 0 || done < stopAt * double(total);
    }, &placed);
    QVERIFY(!elsewhere);
    QVERIFY(!backwards);
    QVERIFY(!wrongTotal);
    QVERIFY(result.problems.isEmpty());
    if (stopAt <= 1.0) {
        QVERIFY(result.cancelled);
        QVERIFY(!result.ok);
        QCOMPARE(snapshot(box.base.path()), before);
        return;
    }
    QVERIFY(result.ok);
    // The last report must equal the whole total.
    QCOMPARE(last, size);
    const QStringList written = placed.written();
    QCOMPARE(written.size(), kManyEntries);
    for (int i = 0; i < kManyEntries; ++i) {
        QCOMPARE(written.at(i), box.root() + manyTarget(i));
        QVERIFY2(readAll(box.root() + manyTarget(i)) == manyContents(i, large.contains(i)), qPrintable(manyTarget(i)));
    }
    // Rolling back a successful extract must restore the user's replaced files as well, which the
    // snapshot then shows.
    placed.rollback();
    QCOMPARE(snapshot(box.base.path()), before);
}

void TestArchive::fileListedTwiceWithOtherBytesIsRefused_data()
{
    QTest::addColumn<bool>("existed");
    QTest::addColumn<QByteArray>("second"); // what the second entry holds
    QTest::addColumn<bool>("refused");
    QTest::newRow("other bytes, new file") << false << QByteArray("second") << true;
    QTest::newRow("other bytes, existing file") << true << QByteArray("second") << true;
    QTest::newRow("the same bytes, new file") << false << QByteArray("the first") << false;
    QTest::newRow("the same bytes, existing file") << true << QByteArray("the first") << false;
}

// A package that lists one file twice (in one spelling or two) cannot say
// which bytes it means when the two differ: it is refused, naming both
// entries, and nothing is written. The same bytes twice are written once.
void TestArchive::fileListedTwiceWithOtherBytesIsRefused()
{
    QFETCH(bool, existed);
    QFETCH(QByteArray, second);
    QFETCH(bool, refused);
    Sandbox box;
    if (existed)
        QVERIFY(writeAll(box.root() + "objects/twice.txt", "the user's"));
    // The second entry spells the same file as "Objects\\TWICE.txt". The test expects it to be
    // taken as the first entry's file, so only the bytes decide whether it is refused.
    auto archive = box.open({{"objects\\", "twice.txt", "the first"}, {"Objects\\", "TWICE.txt", second}});
    QVERIFY(archive);

    const auto before = snapshot(box.base.path());
    QvPack::ExtractedFiles placed;
    const OperationResult result = archive->extract({}, &placed);
    if (refused) {
        QVERIFY(!result.ok);
        QCOMPARE(result.problems.size(), 1);
        QCOMPARE(result.problems.at(0).subject, archive->entryAt(1)->entryName());
        // The problem is reported on the second entry, and its reason names the first one.
        QVERIFY2(result.problems.at(0).reason.contains("objects\\twice.txt"), qPrintable(result.text()));
        QCOMPARE(snapshot(box.base.path()), before);
        return;
    }
    QVERIFY2(result.ok, qPrintable(result.text()));
    // Identical bytes are written once, so only one path is listed.
    QCOMPARE(placed.written(), QStringList({ box.root() + "objects/twice.txt" }));
    QCOMPARE(readAll(box.root() + "objects/twice.txt"), QByteArray("the first"));
    placed.rollback();
    QCOMPARE(snapshot(box.base.path()), before);
}

// Restores the default way of resolving paths and removes the test hook.
struct ResolvingScope
{
    // Switches the way of resolving paths for this scope. The destructor turns resolving beneath
    // back on and clears the before-placing hook, so a failing test leaves neither behind.
    explicit ResolvingScope(bool beneath) { QvPack::SimulatorRoot::setResolveBeneathAllowed(beneath); }
    ~ResolvingScope()
    {
        QvPack::SimulatorRoot::setResolveBeneathAllowed(true);
        DiskChange::setBeforePlacingHook({});
    }
};

void TestArchive::folderSwappedForLinkBeforePlacing_data()
{
    QTest::addColumn<bool>("beneath");      // resolved by the kernel below the root handle
    QTest::addColumn<QString>("movedTo");    // where the real folder goes, relative to the base
    QTest::addColumn<QString>("linkTarget"); // what the link put in its place leads to
    // Three swaps, each tested both ways, for six rows in all.
    for (bool beneath : { true, false }) {
        const char *way = beneath ? "beneath" : "canonical";
        QTest::newRow(qPrintable(QStringLiteral("%1, folder kept inside, link out").arg(way)))
            << beneath << "root/objects/moved" << "outside";
        QTest::newRow(qPrintable(QStringLiteral("%1, folder moved out, link out").arg(way)))
            << beneath << "outside/moved" << "outside";
        QTest::newRow(qPrintable(QStringLiteral("%1, link to another folder inside").arg(way)))
            << beneath << "root/objects/moved" << "root/objects/other";
    }
}

// Between staging the files and renaming them into place, a folder they go
// to is replaced by a link leading outside. Nothing may land outside the
// root, nor may a file outside be renamed aside; the extract is refused and
// undone.
void TestArchive::folderSwappedForLinkBeforePlacing()
{
    QFETCH(bool, beneath);
    QFETCH(QString, movedTo);
    QFETCH(QString, linkTarget);
    // The kernel way cannot be tested where it is unavailable.
    if (beneath && !QvPack::SimulatorRoot::resolvesBeneath())
        QSKIP("This system cannot resolve paths below a folder handle.");
    ResolvingScope scope(beneath);

    Sandbox box;
    const QString base = box.base.path() + '/';
    QVERIFY(QDir().mkpath(box.root() + "objects/trees"));
    QVERIFY(QDir().mkpath(box.root() + "objects/other"));
    QVERIFY(writeAll(box.root() + "objects/trees/oak.3ds", "old oak"));
    QVERIFY(writeAll(box.outside() + "oak.3ds", "outside oak"));
    auto archive = box.open({{"tracks\\", "loop.qvtrack", "new track"}, {"objects\\trees\\", "oak.3ds", "new oak"},
                             {"objects\\trees\\", "bark.bmp", "bark"}});
    QVERIFY(archive);

    const auto outsideBefore = snapshot(box.outside());
    const auto treesBefore = snapshot(box.root() + "objects/trees/");
    const auto otherBefore = snapshot(box.root() + "objects/other/");
    bool swapped = false;
    // The hook runs between staging and placing. It moves the trees folder to movedTo and puts a
    // link to linkTarget in its place.
    DiskChange::setBeforePlacingHook([&] {
        // swapped is true only when both the rename and the link succeed; the QVERIFY after
        // extract confirms that the hook ran.
        swapped = QDir().rename(box.root() + "objects/trees", base + movedTo)
                  && QFile::link(base + linkTarget, box.root() + "objects/trees");
    });
    QvPack::ExtractedFiles placed;
    const OperationResult result = archive->extract({}, &placed);
    QVERIFY(swapped);
    QVERIFY(!result.ok);
    QCOMPARE(result.problems.size(), 1);
    QVERIFY(!result.problems.at(0).reason.isEmpty());
    QVERIFY(placed.written().isEmpty());
    // Committing a refused extract must leave nothing new, which the snapshots below confirm.
    placed.commit();

    // The moved folder holds what it held; outside, nothing else is new.
    QCOMPARE(snapshot(base + movedTo + '/'), treesBefore);
    auto outsideAfter = snapshot(box.outside());
    // Snapshot keys are paths relative to the folder. The entries of a folder moved to
    // "outside/moved" are removed before comparing with the earlier outside snapshot.
    outsideAfter.removeIf([](const auto &item) { return item.key() == "moved" || item.key().startsWith("moved/"); });
    QCOMPARE(outsideAfter, outsideBefore);
    QCOMPARE(snapshot(box.root() + "objects/other/"), otherBefore);
    // The track, in a folder untouched by the swap, must be restored too, since the whole extract
    // is undone.
    QCOMPARE(readAll(box.root() + "tracks/loop.qvtrack"), QByteArray("old track"));
}

void TestArchive::bothWaysOfResolvingAgree_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<bool>("inside");
    QTest::newRow("root") << "" << true;
    QTest::newRow("folder") << "objects" << true;
    QTest::newRow("file") << "tracks/loop.qvtrack" << true;
    QTest::newRow("missing below a folder") << "objects/new/deeper/oak.3ds" << true;
    // Below a file still counts as inside; it is simply not a folder that can be opened.
    QTest::newRow("below a file") << "tracks/loop.qvtrack/x" << true;
    QTest::newRow("link to a folder outside") << "objects/escape" << false;
    QTest::newRow("below a link to outside") << "objects/escape/target.txt" << false;
    QTest::newRow("missing below a link to outside") << "objects/escape/new/a.txt" << false;
    QTest::newRow("link to a file outside") << "objects/link.txt" << false;
    QTest::newRow("link inside") << "objects/inner/loop.qvtrack" << true;
    QTest::newRow("absolute link inside") << "objects/absolute" << true;
    // The link's target "gone" would lie inside objects, so even a dangling link counts as inside.
    QTest::newRow("dangling link") << "objects/dangling/a.txt" << true;
    // "up" leads from objects two levels up to the base folder, so "up/outside" is the outside
    // folder.
    QTest::newRow("relative link out") << "objects/up/outside" << false;
}

void TestArchive::bothWaysOfResolvingAgree()
{
    QFETCH(QString, relative);
    QFETCH(bool, inside);
    Sandbox box;
    // "inner" is relative and stays inside; "up" leads out; "absolute" gives the root's tracks
    // folder by its full path; "dangling" points at nothing.
    QVERIFY(QFile::link("../tracks", box.root() + "objects/inner"));
    QVERIFY(QFile::link("../..", box.root() + "objects/up"));
    QVERIFY(QFile::link(box.root() + "tracks", box.root() + "objects/absolute"));
    QVERIFY(QFile::link("gone", box.root() + "objects/dangling"));
    // Both ways must give the same answers; the kernel way is left out where the system cannot
    // resolve beneath a handle.
    for (bool beneath : { true, false }) {
        if (beneath && !QvPack::SimulatorRoot::resolvesBeneath())
            continue;
        ResolvingScope scope(beneath);
        const QvPack::SimulatorRoot root(box.root());
        QCOMPARE(root.relativeLeadsInside(relative), inside);
        QCOMPARE(root.leadsInside(box.root() + relative), inside);
        QString error;
        const QvPack::SimulatorRoot::Folder folder = root.openFolder(relative, nullptr, &error);
        const bool isFolder = QFileInfo(box.root() + relative).isDir();
        // A folder opens only when the path leads inside and is a folder on disk. Otherwise the
        // handle is invalid and an error is set.
        QCOMPARE(folder.isValid(), inside && isFolder);
        QCOMPARE(error.isEmpty(), folder.isValid());
    }
}

// Folders are reached through handles; a package with more folders than the
// process may hold open files is extracted all the same.
void TestArchive::extractIntoMoreFoldersThanOpenFiles()
{
    Sandbox box;
    PackageWriter writer;
    // 400 folders, each with one file, against at most 128 open files.
    const int folders = 400;
    for (int i = 0; i < folders; ++i)
        writer.addFile("objects\\set" + QByteArray::number(i) + "\\", "f.bmp", QByteArray::number(i));
    QVERIFY(writer.write(box.package()));
    auto archive = openPackage(box.package(), box.root(), false);

    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // Lowers only the soft limit, and only when it was above 128.
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 128);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
    QvPack::ExtractedFiles placed;
    const OperationResult result = archive->extract({}, &placed);
    // The old limit is restored before any check, so a failing QVERIFY does not leave the process
    // short of descriptors.
    setrlimit(RLIMIT_NOFILE, &saved);

    QVERIFY2(result.ok, qPrintable(result.text()));
    QCOMPARE(placed.written().size(), folders);
    QCOMPARE(readAll(box.root() + "objects/set399/f.bmp"), QByteArray("399"));
    placed.rollback();
    // The rollback also removes the folders the extract made.
    QVERIFY(!QFileInfo::exists(box.root() + "objects/set0"));
}

// Each reason, and which one a path with several faults is given: the
// order in which they are looked for is part of what the user reads.
void TestArchive::unsafePathGivesItsFirstReason_data()
{
    QTest::addColumn<QByteArray>("directory");
    QTest::addColumn<QByteArray>("fileName");
    QTest::addColumn<QString>("reason");
    const QString control = QStringLiteral("Its path holds a control character.");
    const QString absolute = QStringLiteral("Its path is absolute.");
    const QString emptyName = QStringLiteral("Its file name is empty.");
    const QString separator = QStringLiteral("Its file name holds a path separator.");
    const QString dot = QStringLiteral("Its path holds a \".\" or \"..\" component.");
    const QString emptyFolder = QStringLiteral("Its path holds an empty folder name.");
    QTest::newRow("sound") << QByteArray("objects\\trees\\") << QByteArray("oak.3ds") << QString();
    // Forward slashes and a folder without a final separator are accepted.
    QTest::newRow("sound without a final separator") << QByteArray("objects/trees") << QByteArray("oak.3ds") << QString();
    QTest::newRow("sound in the root") << QByteArray() << QByteArray("readme.txt") << QString();
    // Dots inside names, and a name of three dots, are not "." or ".." components.
    QTest::newRow("dots inside names") << QByteArray("a..b\\.c\\") << QByteArray("...") << QString();
    QTest::newRow("control in folder") << QByteArray("obj\x7f\\") << QByteArray("a") << control;
    // The explicit length keeps the NUL inside the name.
    QTest::newRow("NUL in name") << QByteArray("objects\\") << QByteArray("a\0b", 3) << control;
    QTest::newRow("absolute") << QByteArray("/etc/") << QByteArray("passwd") << absolute;
    // A name starting with a drive letter counts as absolute.
    QTest::newRow("drive letter name") << QByteArray() << QByteArray("C:x") << absolute;
    QTest::newRow("empty name") << QByteArray("objects\\") << QByteArray() << emptyName;
    QTest::newRow("separator in name") << QByteArray() << QByteArray("a/b") << separator;
    QTest::newRow("name is dot") << QByteArray("objects\\") << QByteArray(".") << dot;
    QTest::newRow("dot folder") << QByteArray("objects\\..\\") << QByteArray("a") << dot;
    QTest::newRow("last folder is dot") << QByteArray("objects\\..") << QByteArray("a") << dot;
    QTest::newRow("empty folder") << QByteArray("objects\\\\a\\") << QByteArray("b") << emptyFolder;
    // The rows below fix the order of checks: control characters, absolute paths, empty names,
    // separators in names, dot components, then empty folder names.
    QTest::newRow("control before absolute") << QByteArray("\\x\\") << QByteArray("a\tb") << control;
    QTest::newRow("absolute before empty name") << QByteArray("\\etc\\") << QByteArray() << absolute;
    QTest::newRow("separator before dot folder") << QByteArray("..\\") << QByteArray("a\\b") << separator;
    QTest::newRow("dot name before empty folder") << QByteArray("a\\\\b\\") << QByteArray("..") << dot;
    // Folder components are checked from left to right and the first fault wins: here the empty
    // name comes before "..", and in the next row ".." comes before the empty name.
    QTest::newRow("empty folder before dot folder") << QByteArray("a\\\\..\\") << QByteArray("b") << emptyFolder;
    QTest::newRow("dot folder before empty folder") << QByteArray("..\\a\\\\") << QByteArray("b") << dot;
}

void TestArchive::unsafePathGivesItsFirstReason()
{
    QFETCH(QByteArray, directory);
    QFETCH(QByteArray, fileName);
    QFETCH(QString, reason);
    QCOMPARE(QvPack::unsafeEntryPathReason(directory, fileName), reason);
}

void TestArchive::hostilePackages_data()
{
    QTest::addColumn<QByteArray>("package");
    // With -1, whether the file opens as a package is not checked.
    QTest::addColumn<int>("isPackage");    // 1, 0, or -1 when it depends on chance
    // One letter per entry (see stateLetter), or "*"; after a "|", the states of
    // a listing without contents, which must come from the entry table alone.
    QTest::addColumn<QString>("states");
    QTest::addColumn<QStringList>("names"); // entry names to expect, when given

    // A sound package to start from.
    auto base = [] {
        PackageWriter writer;
        writer.title = "Loop";
        writer.trackFile = "loop.qvtrack";
        writer.addFile("tracks\\", "loop.qvtrack", "new track");
        writer.addFile("objects\\trees\\", "oak.3ds", "oak");
        writer.addFile("", "readme.txt", "read me");
        return writer;
    };
    PackageWriter::Layout layout;
    const QByteArray sound = base().bytes(&layout);
    QTest::newRow("sound") << sound << 1 << "SSS" << QStringList();

    auto withPath = [&](const char *row, const QByteArray &directory, const QByteArray &fileName, const char *expected) {
        PackageWriter writer = base();
        writer.addFile(directory, fileName, "payload");
        // The expected letters are appended to "SSS" for the three base entries. A "|" part, as in
        // "U|SSSU", also checks the listing made without contents.
        QTest::newRow(row) << writer.bytes() << 1 << QString("SSS") + expected << QStringList();
    };
    withPath("traversal", "..\\..\\", "evil.txt", "U|SSSU");
    withPath("traversal inside", "objects\\..\\..\\", "evil.txt", "U");
    withPath("traversal with slashes", "objects/../../", "evil.txt", "U");
    withPath("dot component", "objects\\.\\", "a.txt", "U");
    withPath("absolute backslash", "\\etc\\", "passwd", "U");
    withPath("absolute slash", "/etc/", "passwd", "U");
    withPath("drive letter", "C:\\Windows\\", "evil.dll", "U");
    withPath("drive letter in name", "", "C:evil.dll", "U");
    withPath("separator in name", "objects\\", "..\\evil.txt", "U");
    withPath("slash in name", "objects\\", "../evil.txt", "U");
    withPath("name is ..", "objects\\", "..", "U");
    withPath("empty name", "objects\\", "", "U");
    withPath("empty middle component", "objects\\\\trees\\", "a.txt", "U");
    withPath("NUL in name", "objects\\", QByteArray("a.txt\0.exe", 10), "U");
    withPath("control character", "objects\\", "a\nb.txt", "U");
    // A link leading out is sound when the package is read; only extraction may refuse it, and the
    // test checks that nothing then lands outside.
    withPath("link leading out", "objects\\escape\\", "pwn.txt", "S");
    withPath("link to a file outside", "objects\\", "link.txt", "S");
    // Tag bytes inside names must not disturb reading the table, as the next row checks through
    // the names read back.
    withPath("tag in a file name", "objects\\", "QVSE", "S");

    {
        PackageWriter writer = base();
        writer.addFile("objects\\QVTI\\", "xQVSEx.txt", "payload");
        writer.addFile("QVSE\\", "QVTI", "more");
        QTest::newRow("tags spelled in names") << writer.bytes() << 1 << "SSSSS"
                                               << QStringList({ "tracks\\loop.qvtrack", "objects\\trees\\oak.3ds", "readme.txt",
                                                                "objects\\QVTI\\xQVSEx.txt", "QVSE\\QVTI" });
    }

    auto withEntry = [&](const char *row, const std::function<void(PackageWriter::Entry &)> &change, const char *expected) {
        PackageWriter writer = base();
        change(writer.entries[1]);
        QTest::newRow(row) << writer.bytes() << 1 << QString(expected) << QStringList();
    };
    // Each change applies to entry 1, oak.3ds. Letters after "|" are what the table alone shows: a
    // wrong size or a garbage stream only shows up when contents are read, so the listing still
    // says "S" there.
    withEntry("negative size", [](PackageWriter::Entry &e) { e.size = -5; }, "SDS|SDS");
    withEntry("negative offset", [](PackageWriter::Entry &e) { e.offset = -1; }, "SDS|SDS");
    withEntry("negative compressed size", [](PackageWriter::Entry &e) { e.compressedSize = -8; }, "SDS|SDS");
    withEntry("offset past the data", [](PackageWriter::Entry &e) { e.offset = 0x7ffffff0; }, "SDS|SDS");
    withEntry("offset into the table", [](PackageWriter::Entry &e) { e.offset = 60; }, "SDS|SDS");
    withEntry("compressed size past the data", [](PackageWriter::Entry &e) { e.compressedSize = 0x7fffff00; }, "SDS|SDS");
    withEntry("size larger than the data", [](PackageWriter::Entry &e) { e.size += 1; }, "SDS|SSS");
    withEntry("size smaller than the data", [](PackageWriter::Entry &e) { e.size -= 1; }, "SDS|SSS");
    withEntry("declared bomb", [](PackageWriter::Entry &e) { e.size = 0x7fffffff; }, "SDS|SDS");
    withEntry("garbage stream", [](PackageWriter::Entry &e) { e.stored = randomBytes(e.stored.size(), 3); }, "SDS|SSS");
    // No stream and a compressed size of 0 make the entry "not included" both ways.
    withEntry("not included", [](PackageWriter::Entry &e) { e.stored.clear(); e.size = 3; e.compressedSize = 0; }, "SNS|SNS");
    {
        PackageWriter writer = base();
        // 10 MiB of zeros declared as 100 bytes: only inflating finds the entry damaged.
        const QByteArray zeros(10 * 1024 * 1024, '\0');
        const int index = writer.addFile("objects\\", "bomb.bmp", zeros);
        writer.entries[index].size = 100; // inflates to far more than it says
        QTest::newRow("bomb") << writer.bytes() << 1 << "SSSD" << QStringList();
    }
    {
        // Entries that point at one stream, or into one another's, are all damaged.
        PackageWriter shared = base();
        const int first = shared.addFile("objects\\", "a.bmp", QByteArray(4096, 'a'));
        shared.addExcluded("objects\\", "b.bmp");
        // Offset 0 is where the track's stream starts, so the excluded b.bmp now claims entry 0's
        // stream, and both are damaged.
        shared.entries[first + 1].offset = 0; // the track's stream
        shared.entries[first + 1].size = shared.entries[0].size;
        shared.entries[first + 1].compressedSize = shared.entries[0].compressedSize;
        QTest::newRow("shared stream") << shared.bytes() << 1 << "DSSSD|DSSSD" << QStringList();
        PackageWriter overlapping = base();
        // Entry 1 starts on the last byte of entry 0's stream, so the two overlap and both are
        // damaged.
        overlapping.entries[1].offset = overlapping.entries[0].compressedSize - 1; // one byte into the track's
        QTest::newRow("overlapping streams") << overlapping.bytes() << 1 << "DDS|DDS" << QStringList();
    }
    {
        PackageWriter writer = base();
        writer.addFile("objects\\", "twice.txt", "first");
        writer.addFile("objects\\", "twice.txt", "second");
        // The same path twice is still read as five sound entries; refusal comes only at
        // extraction.
        QTest::newRow("same path twice") << writer.bytes() << 1 << "SSSSS" << QStringList();
    }

    auto patched = [&](const char *row, int at, qint32 value, int isPackage, const char *expected) {
        QByteArray bytes = sound;
        PackageWriter::putInteger(bytes, at, value);
        QTest::newRow(row) << bytes << isPackage << QString(expected) << QStringList();
    };
    // The count follows the table's tag and one more 4-byte field; the title's length follows the
    // count.
    const int countAt = layout.tableAt + 8;
    const int titleAt = layout.tableAt + 12;
    // The trailer's first integer is checked here as the table offset, the second sits 4 bytes
    // later.
    const int trailerAt = sound.size() - 8;
    patched("huge count", countAt, 0x7fffffff, 1, "SSS");
    // A negative count gives no entries at all, yet the file still opens as a package.
    patched("negative count", countAt, -1, 1, "");
    patched("huge title", titleAt, 0x7ffffff0, 1, "");
    // "*" leaves the states unchecked; only the common checks apply.
    patched("negative title length", titleAt, -4, 1, "*");
    patched("huge directory", layout.recordAt.at(1), 0x7ffffff0, 1, "S");
    patched("huge track name", layout.infoAt + 11, 0x7ffffff0, 1, "SSS");
    patched("trailer before the start", trailerAt + 4, -1, 1, "SSS");
    // As a file cut short in its trailer looks: the entries are found all the same.
    patched("trailer past the end", trailerAt + 4, 0x7ffffff0, 1, "SSS");
    patched("trailer at the start", trailerAt + 4, 0, 1, "SSS");
    patched("trailer at the table", trailerAt + 4, layout.tableAt, 1, "SSS");
    patched("table offset wrong", trailerAt, layout.tableAt + 1, 1, "SSS");
    patched("table offset negative", trailerAt, -100, 1, "SSS");

    // Every prefix of the sound package, from empty up to one byte short: whether it opens is left
    // to chance, but the common checks must hold.
    for (int length = 0; length < sound.size(); ++length)
        QTest::addRow("cut to %d bytes", length) << sound.left(length) << -1 << "*" << QStringList();
    for (int at = 0; at < sound.size(); ++at) {
        QByteArray bytes = sound;
        // Flips bit at % 8 of byte at: byte 10, for example, is XORed with 0x04, so each bit
        // position is tried across the package.
        bytes[at] = char(bytes.at(at) ^ (1 << (at % 8)));
        QTest::addRow("bit flipped at %d", at) << bytes << -1 << "*" << QStringList();
    }
}

void TestArchive::hostilePackages()
{
    QFETCH(QByteArray, package);
    QFETCH(int, isPackage);
    QFETCH(QString, states);
    QFETCH(QStringList, names);

    Sandbox box;
    QVERIFY(writeAll(box.package(), package));
    auto archive = openPackage(box.package(), box.root(), false);
    if (isPackage >= 0)
        QCOMPARE(archive->isPackage(), isPackage == 1);
    // The part before "|" holds the states from a full open, the part after from a listing; with
    // no "|", the second part is empty and left unchecked.
    const QString expectedStates = states.section('|', 0, 0);
    const QString expectedListed = states.section('|', 1, 1);
    if (expectedStates != "*")
        QCOMPARE(::states(*archive), expectedStates);
    if (!names.isEmpty()) {
        QStringList read;
        for (int i = 0; i < archive->count(); ++i)
            read.append(archive->entryAt(i)->entryName());
        QCOMPARE(read, names);
    }

    // Every refused entry says why; a sound one carries exactly what it declares.
    for (int i = 0; i < archive->count(); ++i) {
        const FileInformation *entry = archive->entryAt(i);
        // problemEntries must hold exactly the entries that are not sound.
        QCOMPARE(entry->state != EntryState::Sound, archive->problemEntries().contains(i));
        if (entry->state == EntryState::Sound) {
            QVERIFY(entry->hasData);
            // Both the reported size and the bytes actually read must match the declared size.
            QCOMPARE(entry->data.size(), qint64(entry->size));
            QCOMPARE(entry->data.readAll().size(), qsizetype(entry->size));
        } else {
            QVERIFY(!entry->problem.isEmpty());
            QVERIFY(!entry->hasData);
        }
    }
    // Listing without contents agrees on what the table alone can tell.
    auto listed = openPackage(box.package(), box.root(), true);
    QCOMPARE(listed->count(), archive->count());
    if (!expectedListed.isEmpty())
        QCOMPARE(::states(*listed), expectedListed);
    for (int i = 0; i < listed->count(); ++i) {
        if (listed->entryAt(i)->state != EntryState::Sound)
            QCOMPARE(archive->entryAt(i)->state, listed->entryAt(i)->state);
    }

    // Entries that must not be written start unticked.
    for (int i = 0; i < archive->count(); ++i)
        QCOMPARE(archive->entryAt(i)->extract, archive->entryAt(i)->isWritable());

    // Extracting everything, even what is refused: each entry is written or
    // reported, and nothing leaves the root.
    for (int i = 0; i < archive->count(); ++i)
        archive->entryAt(i)->extract = true;
    const auto before = snapshot(box.base.path());
    const auto outsideBefore = snapshot(box.outside());
    QvPack::ExtractedFiles allPlaced;
    const OperationResult all = archive->extract({}, &allPlaced);
    // Every refused entry is named, once for each time the package lists it.
    QHash<QString, int> reported;
    for (const Problem &problem : std::as_const(all.problems)) {
        QVERIFY(!problem.reason.isEmpty());
        // Reports are counted per entry name. Each unwritable entry uses up one report, so a name
        // listed twice must be reported twice.
        ++reported[problem.subject];
    }
    for (int i = 0; i < archive->count(); ++i) {
        if (!archive->entryAt(i)->isWritable())
            QVERIFY2(reported[archive->entryAt(i)->entryName()]-- > 0, qPrintable(archive->entryAt(i)->entryName()));
    }
    // The extract succeeds exactly when nothing is reported, and on failure the base folder is
    // unchanged.
    QCOMPARE(all.ok, all.problems.isEmpty());
    if (!all.ok)
        QCOMPARE(snapshot(box.base.path()), before);
    allPlaced.commit();
    QCOMPARE(snapshot(box.outside()), outsideBefore);

    // Extracting only what may be written: whatever lands, lands inside the root.
    for (int i = 0; i < archive->count(); ++i)
        archive->entryAt(i)->extract = archive->entryAt(i)->isWritable();
    QvPack::ExtractedFiles writablePlaced;
    const OperationResult writable = archive->extract({}, &writablePlaced);
    // Both sides are canonical paths, so links are resolved. Each written file's folder must lie
    // at or below the root.
    const QString canonicalRoot = QFileInfo(box.root()).canonicalFilePath() + '/';
    for (const QString &written : writablePlaced.written())
        QVERIFY2(QFileInfo(QFileInfo(written).path()).canonicalFilePath().append('/').startsWith(canonicalRoot),
                 qPrintable(written));
    for (const Problem &problem : std::as_const(writable.problems))
        QVERIFY(!problem.reason.isEmpty());
    writablePlaced.commit();
    QCOMPARE(snapshot(box.outside()), outsideBefore);
    // The outside file, reachable through "objects/link.txt", still holds its own text.
    QCOMPARE(readAll(box.outside() + "target.txt"), QByteArray("outside"));
}

void TestArchive::largeEntryStreamsWithinMemoryLimit()
{
    // An honest entry of 512 MiB (zeros, stored small), more than this process
    // may hold: it is checked and extracted a piece at a time.
    Sandbox box;
    PackageWriter writer;
    writer.addFile("tracks\\", "loop.qvtrack", "track");
    PackageWriter::Entry large;
    large.directory = "objects\\";
    large.fileName = "large.bmp";
    // compressedZeros gives the stream for 512 MiB of zeros, small enough to keep in memory here.
    large.stored = compressedZeros(qint64(512) << 20);
    large.size = 512 << 20;
    large.compressedSize = qint32(large.stored.size());
    writer.entries.append(large);
    QVERIFY(writer.write(box.package()));

    std::unique_ptr<Archive> archive;
    OperationResult result;
    {
        // The limit covers both the open, which loads and checks contents, and the extract; it
        // ends with the scope, before the checks.
        AddressSpaceLimit limit(qint64(256) << 20);
        if (!limit.active())
            QSKIP("The address space cannot be limited here (AddressSanitizer).");
        archive = openPackage(box.package(), box.root(), false);
        result = archive->extract();
    }
    QVERIFY(archive->isPackage());
    QCOMPARE(::states(*archive), QString("SS"));
    // A sound large entry starts ticked like any other.
    QVERIFY(archive->entryAt(1)->extract);
    QVERIFY(result.ok);
    QCOMPARE(archive->entryAt(0)->data.readAll(), QByteArray("track"));
    const QString extracted = box.root() + "objects/large.bmp";
    QCOMPARE(QFileInfo(extracted).size(), qint64(512) << 20);
    QFile file(extracted);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Reads the last 4096 bytes: the file must be zeros through to its end, not only the right
    // size.
    QVERIFY(file.seek((qint64(512) << 20) - 4096));
    QCOMPARE(file.read(4096), QByteArray(4096, '\0'));
}

QTEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
