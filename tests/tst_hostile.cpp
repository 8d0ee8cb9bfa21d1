// Hostile packages and tracks through the program's own paths: the qvpack
// command (list, verify, extract, install, uninstall, scan, create), run as a
// separate process with bounded address space, and the uninstaller itself. For every input: no crash, a
// clear message when a command fails, nothing written or deleted beside the
// simulator root (a sentinel folder next to it is compared before and after),
// and nothing from there read into a package.

#include "archive.h"
#include "files.h"
#include "hostilefixtures.h"
#include "packageuninstaller.h"
#include "packagewriter.h"
#include "registryview.h"
#include "trackwriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/resource.h>

using QvPack::Archive;

namespace {

// Address space of every qvpack run. ASan reserves terabytes of shadow
// memory up front, so the sanitizer build runs without the limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr rlim_t kAddressSpace = RLIM_INFINITY;
#else
// 1 << 30 is 1073741824 bytes, a 1 GiB address space. The 1.5 GiB decompression bomb below
// declares more than this.
constexpr rlim_t kAddressSpace = rlim_t(1) << 30;
#endif

// Only this folder's files carry it; no package may ever hold it.
const QByteArray kSecret = "OUTSIDE-SECRET-7f3a";

// The result of one qvpack run. finished is false when the wait timed out, status is the exit
// code, and output and errors hold stdout and stderr.
struct Run
{
    bool finished = false;
    bool crashed = false;
    int status = -1;
    QByteArray output;
    QByteArray errors;

    // Builds the text shown when a check fails: the arguments, the outcome and status, and then
    // stderr.
    QString describe(const QStringList &arguments) const
    {
        return QStringLiteral("qvpack %1 -> %2 %3\n%4").arg(arguments.join(' '))
            .arg(crashed ? QStringLiteral("crashed") : finished ? QStringLiteral("status") : QStringLiteral("hung"))
            .arg(status).arg(QString::fromLocal8Bit(errors));
    }
};

// The simulator root, the sentinel folder beside it, the resource folder and
// a folder for the inputs, all in one temporary folder.
class Sandbox
{
public:
    // Files outside the root carry kSecret. mesh.3ds outside names target.txt as a texture. Inside
    // the root, oak.3ds names bark.bmp. Three links lead out of root/objects: escape to the
    // outside folder, and link.txt and mesh.3ds to files there.
    Sandbox()
    {
        QDir().mkpath(root() + "objects/trees");
        QDir().mkpath(root() + "tracks");
        QDir().mkpath(resources());
        QDir().mkpath(input());
        const bool laidOut = writeAll(outside() + "target.txt", kSecret)
                             && writeAll(outside() + "oak.3ds", kSecret + " oak")
                             && writeAll(outside() + "mesh.3ds", ThreeDs::meshWithTextures({ "target.txt" }) + kSecret)
                             && writeAll(root() + "objects/trees/oak.3ds", ThreeDs::meshWithTextures({ "bark.bmp" }))
                             && writeAll(root() + "objects/trees/bark.bmp", "bark");
        // qFatal stops the whole test program, not just the row.
        if (!laidOut)
            qFatal("The sandbox cannot be laid out");
        QFile::link(outside(), root() + "objects/escape");
        QFile::link(outside() + "target.txt", root() + "objects/link.txt");
        QFile::link(outside() + "mesh.3ds", root() + "objects/mesh.3ds");
        // The baseline is taken after the links are made, so later snapshots compare against the
        // full layout.
        rememberOutside();
    }

    // Each folder path ends with a separator, so callers append names directly.
    QString root() const { return m_base.path() + "/root/"; }
    QString outside() const { return m_base.path() + "/outside/"; }
    QString resources() const { return m_base.path() + "/resources/"; }
    QString input() const { return m_base.path() + "/input/"; }

    // The folder beside the root as laid out, or as rememberOutside() saw it
    // last: nothing a command does may change it.
    const QMap<QString, QByteArray> &outsideBefore() const { return m_outside; }
    void rememberOutside() { m_outside = snapshot(outside()); }

    Run qvpack(const QStringList &arguments) const
    {
        QProcess process;
        process.setProgram(QStringLiteral(QV_BIN_DIR "/qvpack"));
        // The sandbox's resource and root folders always come before the command's own arguments.
        process.setArguments(QStringList { "--resources", resources(), "--root", root() } + arguments);
        // The modifier runs in the child process before qvpack starts. The address-space limit
        // applies to qvpack only, not to the test.
        process.setChildProcessModifier([] {
            const rlimit limit { kAddressSpace, kAddressSpace };
            setrlimit(RLIMIT_AS, &limit);
        });
        process.start();
        Run run;
        // A run may take two minutes. A run still going is killed and then waited on, so no
        // process outlives the row.
        run.finished = process.waitForFinished(120000);
        if (!run.finished) {
            process.kill();
            process.waitForFinished();
        }
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.status = process.exitCode();
        run.output = process.readAllStandardOutput();
        run.errors = process.readAllStandardError();
        return run;
    }

private:
    QTemporaryDir m_base;
    QMap<QString, QByteArray> m_outside;
};

// Runs one command and checks what holds for any input: it ends by itself,
// does not crash, is not told it was misused, and a failure says why.
Run runChecked(const Sandbox &box, const QStringList &arguments)
{
    const Run run = box.qvpack(arguments);
    const QString description = run.describe(arguments);
    // QVERIFY returns from the function it is in. Inside this lambda a failure ends only the
    // lambda, so the run is still returned. Callers must then check QTest::currentTestFailed
    // themselves.
    [&] {
        QVERIFY2(run.finished, qPrintable(description));
        QVERIFY2(!run.crashed, qPrintable(description));
        // Only exit codes 0 and 1 pass; any other code fails the row.
        QVERIFY2(run.status == 0 || run.status == 1, qPrintable(description));
        if (run.status != 0) {
            QVERIFY2(run.errors.startsWith("qvpack: "), qPrintable(description));
            // "qvpack: " is eight bytes, so a message must carry at least five more than the
            // prefix once trimmed.
            QVERIFY2(run.errors.trimmed().size() > 12, qPrintable(description));
        }
        // Sanitizer reports fail the row even when the exit status is fine.
        QVERIFY2(!run.errors.contains("Sanitizer") && !run.errors.contains("runtime error"), qPrintable(description));
    }();
    return run;
}

// Every file below the root resolves to a place inside it, links aside.
void checkRootStaysInside(const QString &root)
{
    // The separator added at the end stops a sibling whose name merely starts with the root's name
    // from matching.
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath() + '/';
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // QDirIterator does not descend through folder links unless told to, and links themselves are
    // skipped, since the sandbox plants some. Each remaining entry's parent must resolve inside
    // the root.
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.isSymLink())
            continue;
        QVERIFY2(QFileInfo(info.path()).canonicalFilePath().append('/').startsWith(canonicalRoot),
                 qPrintable(info.filePath()));
    }
}

// The known-good package: a track under tracks and two files under objects, with folders written
// Windows-style with backslashes. Rows below change copies of it.
PackageWriter soundPackage()
{
    PackageWriter writer;
    writer.title = "Loop";
    writer.trackFile = "loop.qvtrack";
    writer.addFile("tracks\\", "loop.qvtrack", "track");
    writer.addFile("objects\\trees\\", "pine.3ds", "pine");
    writer.addFile("objects\\", "readme.txt", "read me");
    return writer;
}

} // namespace

class TestHostile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostilePackages_data();
    void hostilePackages();
    void sharedStreamsAreRefused_data();
    void sharedStreamsAreRefused();
    void hostileTracks_data();
    void hostileTracks();
    void uninstallStaysInsideRoot_data();
    void uninstallStaysInsideRoot();
};

void TestHostile::initTestCase()
{
    if (!QFileInfo::exists(QStringLiteral(QV_BIN_DIR "/qvpack")))
        QSKIP("qvpack is not built");
}

void TestHostile::hostilePackages_data()
{
    QTest::addColumn<QByteArray>("package");
    // A value of -1 leaves the verify status unchecked, while the other checks still apply.
    QTest::addColumn<int>("verifyStatus"); // 0, 1, or -1 when it depends on the damage

    PackageWriter::Layout layout;
    // layout receives the offsets of the info block, the table and each record. The patched and
    // cut rows below aim at these offsets.
    const QByteArray sound = soundPackage().bytes(&layout);
    QTest::newRow("sound") << sound << 0;

    // Each path row adds one entry whose content starts with the first six bytes of kSecret.
    // verify must fail on every such row.
    auto withPath = [](const char *row, const QByteArray &directory, const QByteArray &fileName) {
        PackageWriter writer = soundPackage();
        writer.addFile(directory, fileName, kSecret.left(6) + " planted");
        QTest::newRow(row) << writer.bytes() << 1;
    };
    withPath("traversal", "..\\..\\outside\\", "target.txt");
    withPath("traversal inside", "objects\\..\\..\\outside\\", "target.txt");
    withPath("traversal with slashes", "objects/../../outside/", "planted.txt");
    withPath("absolute backslash", "\\tmp\\", "planted.txt");
    withPath("absolute slash", "/tmp/", "planted.txt");
    withPath("drive letter", "C:\\Windows\\", "planted.dll");
    withPath("separator in name", "objects\\", "..\\..\\outside\\target.txt");
    withPath("slash in name", "objects\\", "../../outside/target.txt");
    withPath("name is ..", "objects\\", "..");
    withPath("empty name", "objects\\", "");
    // The explicit length of 14 keeps the bytes after the embedded NUL.
    withPath("NUL in name", "objects\\", QByteArray("a.txt\0/../../x", 14));
    withPath("control character in name", "objects\\", "a\nb.txt");

    {
        // Writing through these would change the sentinel folder.
        PackageWriter writer = soundPackage();
        // In the sandbox, objects/escape and objects/link.txt are links to the outside folder.
        // Whether verify accepts these entries depends on the link, so its status is unchecked.
        writer.addFile("objects\\escape\\", "target.txt", "through a link");
        QTest::newRow("folder link leading out") << writer.bytes() << -1;
        PackageWriter overLink = soundPackage();
        overLink.addFile("objects\\", "link.txt", "over a link");
        QTest::newRow("file link leading out") << overLink.bytes() << -1;
    }

    // Each row changes the second entry, the pine under objects/trees, before the bytes are
    // written.
    auto withEntry = [](const char *row, const std::function<void(PackageWriter::Entry &)> &change) {
        PackageWriter writer = soundPackage();
        change(writer.entries[1]);
        QTest::newRow(row) << writer.bytes() << 1;
    };
    withEntry("negative size", [](PackageWriter::Entry &e) { e.size = -5; });
    withEntry("negative offset", [](PackageWriter::Entry &e) { e.offset = -1; });
    withEntry("negative compressed size", [](PackageWriter::Entry &e) { e.compressedSize = -8; });
    withEntry("huge offset", [](PackageWriter::Entry &e) { e.offset = 0x7ffffff0; });
    withEntry("huge compressed size", [](PackageWriter::Entry &e) { e.compressedSize = 0x7fffff00; });
    withEntry("huge size", [](PackageWriter::Entry &e) { e.size = 0x7fffffff; });
    withEntry("size one more", [](PackageWriter::Entry &e) { e.size += 1; });
    withEntry("garbage stream", [](PackageWriter::Entry &e) { e.stored.fill('\x5a'); });
    {
        // 10 MiB of zeros stored as 100 bytes.
        PackageWriter writer = soundPackage();
        // addFile returns the new entry's index. Its declared size is then cut to 100 while its
        // stream still inflates to 10 MiB.
        const int index = writer.addFile("objects\\", "bomb.bmp", QByteArray(10 * 1024 * 1024, '\0'));
        writer.entries[index].size = 100;
        QTest::newRow("bomb under a small size") << writer.bytes() << 1;
    }
    {
        // 1.5 GiB of zeros, honestly declared: more than one qvpack run may hold.
        PackageWriter writer = soundPackage();
        PackageWriter::Entry bomb;
        bomb.directory = "objects\\";
        bomb.fileName = "bomb.bmp";
        bomb.stored = compressedZeros(qint64(1536) * 1024 * 1024);
        // 1536 × 1024 × 1024 is 1610612736, which still fits in a 32-bit signed int.
        bomb.size = 1536 * 1024 * 1024;
        bomb.compressedSize = qint32(bomb.stored.size());
        writer.entries.append(bomb);
        QTest::newRow("decompression bomb") << writer.bytes() << -1;
    }

    // Overwrites one 32-bit field of a copy of the sound package at the given byte offset.
    auto patched = [&](const char *row, int at, qint32 value, int verify) {
        QByteArray bytes = sound;
        PackageWriter::putInteger(bytes, at, value);
        QTest::newRow(row) << bytes << verify;
    };
    // The rows below patch the integer at trailerAt and the one four bytes after it, both in the
    // last eight bytes.
    const int trailerAt = sound.size() - 8;
    patched("huge count", layout.tableAt + 8, 0x7fffffff, 1);
    patched("negative count", layout.tableAt + 8, -1, 1);
    patched("huge title length", layout.tableAt + 12, 0x7ffffff0, 1);
    patched("negative title length", layout.tableAt + 12, -4, -1);
    patched("huge directory length", layout.recordAt.at(1), 0x7ffffff0, 1);
    patched("huge track name length", layout.infoAt + 11, 0x7ffffff0, -1);
    patched("trailer before the start", trailerAt + 4, -1, -1);
    patched("trailer past the end", trailerAt + 4, 0x7ffffff0, 1);
    patched("trailer at the start", trailerAt + 4, 0, -1);
    patched("trailer inside the data", trailerAt + 4, 5, -1);
    patched("trailer at the table", trailerAt + 4, layout.tableAt, -1);
    patched("table offset negative", trailerAt, -100, -1);

    QTest::newRow("empty file") << QByteArray() << 1;
    // Truncations fall on and just past the boundaries that layout records, and just short of the
    // end.
    for (int length : { 1, 7, 8, 20, layout.infoAt, layout.infoAt + 20, layout.tableAt, layout.tableAt + 13,
                        layout.recordAt.at(1) + 3, int(sound.size()) - 9, int(sound.size()) - 1 })
        QTest::addRow("cut to %d bytes", length) << sound.left(length) << 1;
    for (int at : { 0, 3, 20, layout.infoAt, layout.infoAt + 5, layout.tableAt + 2, layout.tableAt + 8,
                    layout.recordAt.at(0), layout.recordAt.at(2) + 9, int(sound.size()) - 6, int(sound.size()) - 2 }) {
        QByteArray bytes = sound;
        // XOR with 0x40 flips one bit of the byte. What verify says depends on where the bit
        // falls, so the rows expect -1.
        bytes[at] = char(bytes.at(at) ^ 0x40);
        QTest::addRow("bit flipped at %d", at) << bytes << -1;
    }
}

void TestHostile::hostilePackages()
{
    QFETCH(QByteArray, package);
    QFETCH(int, verifyStatus);

    Sandbox box;
    const QString path = box.input() + "hostile.qvpack";
    QVERIFY(writeAll(path, package));
    // The input folder must be unchanged at the end: no command may alter or remove the package it
    // was given.
    const auto inputs = snapshot(box.input());

    // The three commands run one after another in one sandbox. extract writes into the root, and
    // the outside and root checks follow each command.
    for (const char *command : { "list", "verify", "extract" }) {
        const Run run = runChecked(box, { command, path });
        // runChecked cannot end this function, so a failure inside it is caught here.
        if (QTest::currentTestFailed())
            return;
        if (QByteArray(command) == "verify" && verifyStatus >= 0)
            QVERIFY2(run.status == verifyStatus, qPrintable(run.describe({ command, path })));
        QCOMPARE(snapshot(box.outside()), box.outsideBefore());
        checkRootStaysInside(box.root());
    }
    const Run installed = runChecked(box, { "install", path, "--yes" });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(snapshot(box.outside()), box.outsideBefore());
    checkRootStaysInside(box.root());
    // Uninstall runs only when the install succeeded, and it names the package by its file name.
    if (installed.status == 0) {
        runChecked(box, { "uninstall", "hostile.qvpack" });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(snapshot(box.outside()), box.outsideBefore());
    }
    QCOMPARE(snapshot(box.input()), inputs);
}

void TestHostile::sharedStreamsAreRefused_data()
{
    QTest::addColumn<QByteArray>("package");

    // One stream of 64 MiB of zeros (64 KiB stored) that every entry claims.
    const qint64 streamSize = qint64(64) << 20;
    // 64 MiB of zeros compressed once. The row comments give the stored size as 64 KiB, and every
    // entry points into it.
    const QByteArray zeros = compressedZeros(streamSize);
    auto bombs = [&](int count, int step) {
        PackageWriter writer = soundPackage();
        PackageWriter::Entry first;
        first.directory = "objects\\";
        first.fileName = "bomb0.bmp";
        first.stored = zeros;
        first.size = qint32(streamSize);
        first.compressedSize = qint32(zeros.size());
        writer.entries.append(first);
        // The stream's position is found in the written package, because the later entries must
        // point at it by offset.
        const qint32 at = qint32(writer.bytes().indexOf(zeros));
        for (int i = 1; i < count; ++i) {
            PackageWriter::Entry entry = first;
            entry.fileName = "bomb" + QByteArray::number(i) + ".bmp";
            entry.stored.clear();
            // Each later entry carries no bytes of its own. It starts step × i bytes further in
            // and is shorter by as much, so all the ranges end at the same place. With step 0 all
            // 40 ranges are identical, claiming 40 × 64 MiB = 2.5 GiB.
            entry.offset = at + i * step;
            entry.compressedSize = qint32(zeros.size()) - i * step;
            writer.entries.append(entry);
        }
        return writer.bytes();
    };
    // 2.5 GiB claimed by 40 entries of one stream.
    QTest::newRow("one stream for 40 entries") << bombs(40, 0);
    // 12.5 GiB claimed by 200 entries whose ranges overlap, one byte apart.
    QTest::newRow("200 overlapping streams") << bombs(200, 1);
}

// Every entry that shares bytes is damaged, so nothing of the package is
// installed; and however much it claims, each run stays within its limit.
void TestHostile::sharedStreamsAreRefused()
{
    QFETCH(QByteArray, package);
    // The package stays under 1 MiB, so everything it claims comes from the shared stream.
    QVERIFY(package.size() < 1 << 20);

    Sandbox box;
    const QString path = box.input() + "shared.qvpack";
    QVERIFY(writeAll(path, package));
    const auto root = snapshot(box.root());

    const Run listed = runChecked(box, { "list", path });
    QCOMPARE(listed.status, 0);
    // list does not fail on the overlaps but reports them in its output.
    QVERIFY2(listed.output.contains("overlaps"), listed.output.constData());
    const Run verified = runChecked(box, { "verify", path });
    QCOMPARE(verified.status, 1);
    QVERIFY2(verified.errors.contains("bomb1.bmp: Its data overlaps that of another entry"), verified.errors.constData());
    QVERIFY(!verified.errors.contains("bomb0.bmp: Its data is"));
    for (const char *command : { "extract", "install" }) {
        const Run run = runChecked(box, { command, path });
        QCOMPARE(run.status, 1);
        QVERIFY2(run.errors.contains("overlaps"), run.errors.constData());
        // extract and install both refuse, and the root is byte for byte as before.
        QCOMPARE(snapshot(box.root()), root);
    }
    // No package may be registered after the refused install.
    const Run packages = runChecked(box, { "--json", "packages" });
    QCOMPARE(QJsonDocument::fromJson(packages.output).object().value("packages").toArray().size(), 0);
}

void TestHostile::hostileTracks_data()
{
    QTest::addColumn<QByteArray>("track");

    // The TrackWriter rows below pass a count that overrides the number of names actually written.
    QTest::newRow("sound") << TrackWriter().info("fine").sceneryObjects({ "trees\\oak.3ds" }).bytes();
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("huge car texture count") << TrackWriter().carTextures({ "a.bmp" }, 0x7fffffff).bytes();
    QTest::newRow("negative car texture count") << TrackWriter().carTextures({ "a.bmp" }, -1).bytes();
    QTest::newRow("huge object count") << TrackWriter().sceneryObjects({ "trees\\oak.3ds" }, 0x7fffffff).bytes();
    QTest::newRow("negative object count") << TrackWriter().sceneryObjects({ "trees\\oak.3ds" }, -7).bytes();
    // The raw row is a tag, 20 zero bytes, a count of 1, and a string length far beyond the data.
    QTest::newRow("huge string length")
        << TrackWriter().raw("SCOB" + QByteArray(20, '\0') + TrackWriter::integer(1) + TrackWriter::integer(0x7ffffff0)).bytes();
    QTest::newRow("negative string length")
        << TrackWriter().raw("ENVC" + QByteArray(20, '\0') + TrackWriter::integer(-20) + "xyz").bytes();
    QTest::newRow("info cut short") << TrackWriter().raw("INFO" + QByteArray(10, '\0')).bytes();
    QTest::newRow("traversal in car textures")
        << TrackWriter().carTextures({ "../../outside/target.txt;..\\..\\outside\\target.txt" }).bytes();
    QTest::newRow("traversal in objects")
        << TrackWriter().sceneryObjects({ "../../outside/oak.3ds", "..\\..\\outside\\mesh.3ds" }).bytes();
    QTest::newRow("traversal in terrain")
        << TrackWriter().terrain("../outside/target.txt", "objects/../../outside/target.txt", "tracks/../..").bytes();
    QTest::newRow("traversal to the environment")
        << TrackWriter().environment("../../outside/target.txt").bytes();
    QTest::newRow("absolute references")
        << TrackWriter().terrain("/etc/hostname", "\\etc\\hostname", "C:\\boot.ini").carTextures({ "/etc/passwd" }).bytes();
    QTest::newRow("references through links")
        << TrackWriter().sceneryObjects({ "escape\\oak.3ds", "mesh.3ds", "link.txt" })
               .terrain("objects/escape/target.txt", "objects/link.txt", "objects/escape/").bytes();
    // The tags are repeated 50 times, 1000 bytes, with no data between them.
    QTest::newRow("tags everywhere") << QByteArray("TRCKINFOSCOBTERAENVC").repeated(50);
    // The explicit length of 15 keeps the NUL inside the names.
    QTest::newRow("control characters")
        << TrackWriter().carTextures({ QByteArray("a\nb.bmp;c\0d.bmp", 15) }).terrain("\t", "\r\n", " ").bytes();
}

void TestHostile::hostileTracks()
{
    QFETCH(QByteArray, track);

    Sandbox box;
    // The track lies inside the root so that scan and create read it from there. The package goes
    // to the input folder.
    const QString trackPath = box.root() + "tracks/hostile.qvtrack";
    QVERIFY(writeAll(trackPath, track));
    // Neither scan nor create may change the root.
    const auto rootBefore = snapshot(box.root());
    const QString package = box.input() + "created.qvpack";

    runChecked(box, { "scan", trackPath });
    if (QTest::currentTestFailed())
        return;
    const Run created = runChecked(box, { "create", trackPath, "-o", package });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(snapshot(box.outside()), box.outsideBefore());
    QCOMPARE(snapshot(box.root()), rootBefore);
    // A refused create is enough. The checks below read only a package that was written.
    if (created.status != 0)
        return;

    // Nothing from beside the root went into the package, and everything that
    // went in reads back sound (refused references are listed without data).
    Archive archive(package);
    // Every entry is read back: none may carry kSecret. Entries with stored bytes must read back
    // as Sound, while refused references are listed with a compressed size of 0.
    archive.open();
    QVERIFY(archive.isPackage());
    for (int i = 0; i < archive.count(); ++i) {
        const QvPack::FileInformation *entry = archive.entryAt(i);
        QVERIFY2(!entry->data.readAll().contains(kSecret), qPrintable(entry->entryName()));
        if (entry->compressedSize > 0)
            QVERIFY2(entry->state == QvPack::EntryState::Sound, qPrintable(entry->entryName() + ": " + entry->problem));
    }
    // The created package must also pass through verify under the common checks.
    runChecked(box, { "verify", package });
}

void TestHostile::uninstallStaysInsideRoot_data()
{
    QTest::addColumn<QString>("change"); // what happens to the root or the store between install and uninstall

    QTest::newRow("folder replaced by a link leading out") << "link folder";
    QTest::newRow("file replaced by a link leading out") << "link file";
    QTest::newRow("stored copy names files outside") << "tamper store";
    QTest::newRow("stored copy is garbage") << "garbage store";
}

void TestHostile::uninstallStaysInsideRoot()
{
    QFETCH(QString, change);

    Sandbox box;
    const QString path = box.input() + "loop.qvpack";
    QVERIFY(soundPackage().write(path));
    const Run installed = runChecked(box, { "install", path });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(installed.status, 0);
    QVERIFY(QFileInfo::exists(box.root() + "objects/trees/pine.3ds"));

    // The installed objects/trees is replaced by a link to the outside folder, with a pine.3ds
    // planted there. Deleting the installed pine.3ds through the link would change the outside
    // folder.
    if (change == "link folder") {
        QVERIFY(QDir(box.root() + "objects/trees").removeRecursively());
        QVERIFY(QFile::link(box.outside(), box.root() + "objects/trees"));
        QVERIFY(writeAll(box.outside() + "pine.3ds", kSecret));
    } else if (change == "link file") {
        QVERIFY(QFile::remove(box.root() + "objects/readme.txt"));
        QVERIFY(QFile::link(box.outside() + "target.txt", box.root() + "objects/readme.txt"));
    } else {
        // The stored copy the uninstaller reads is overwritten. It becomes either a package naming
        // paths outside the root and an absolute one, or bytes that are no package at all.
        const QString stored = box.resources() + "Packages/loop.qvpack";
        QVERIFY(QFileInfo::exists(stored));
        PackageWriter writer = soundPackage();
        writer.addFile("..\\outside\\", "target.txt", "x");
        writer.addFile("objects\\escape\\", "oak.3ds", "x");
        writer.addFile("\\", "etc", "x");
        QVERIFY(writeAll(stored, change == "tamper store" ? writer.bytes() : QByteArray("QVSE garbage QVTI")));
    }
    // The baseline is taken again after the changes, so the planted files count as part of what
    // must stay.
    box.rememberOutside();

    // As the details dialog would, but with every row ticked, even those it
    // proposes to keep: the user may tick them.
    qputenv("QVPACKAGER_RESOURCES", QFile::encodeName(box.resources()));
    // QVPACKAGER_RESOURCES is set only while this RegistryView is built and removed right after,
    // so later runs are not affected.
    RegistryView settings;
    qunsetenv("QVPACKAGER_RESOURCES");
    settings.simulatorFolder = box.root();
    Package *record = nullptr;
    // std::as_const keeps the loop from detaching the shared container.
    for (Package *package : std::as_const(settings.packages)) {
        if (package->fileName == "loop.qvpack")
            record = package;
    }
    QVERIFY(record);
    PackageUninstaller uninstaller(&settings, record);
    uninstaller.open();
    uninstaller.findRows();
    // Every row is ticked, including those the dialog would propose to keep.
    const QVector<bool> everything(uninstaller.rows().size(), true);
    const PackageUninstaller::Result result = uninstaller.uninstall(everything, { box.resources(), {} });
    // Every file left undeleted must come with a reason longer than three characters after
    // trimming.
    for (const Problem &problem : result.notDeleted())
        QVERIFY2(problem.reason.trimmed().size() > 3, qPrintable(problem.text()));
    // Whatever the uninstaller met, the outside folder is unchanged, and the root still resolves
    // inside itself.
    QCOMPARE(snapshot(box.outside()), box.outsideBefore());
    checkRootStaysInside(box.root());
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
