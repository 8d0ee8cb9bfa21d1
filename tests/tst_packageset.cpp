// Sets: the installed packages of one resource folder written as one file
// (qvpack export-set) and installed into another (qvpack import-set), pinned
// by the SHA-256 of each package file.

#include "files.h"
#include "packageset.h"
#include "packagewriter.h"
#include "qvpackrunner.h"
#include "registrydatabase.h"

#include <QFileInfo>
#include <QProcess>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using Run = QvpackRunner::Run;

// A resource folder with its simulator folder, and qvpack on them.
struct Side
{
    // The resource folder, holding Registry.sqlite and the Packages/ folder that the tests read.
    // It is declared before qvpack, so it is built first and its path is ready when the
    // constructor hands it to the runner.
    QTemporaryDir resources;
    // The simulator folder that qvpack is pointed at with config --set-root. The tests compare its
    // contents between the two sides.
    QTemporaryDir root;
    // Built in the constructor from this side's resource folder and the shared work folder that
    // both sides receive.
    std::unique_ptr<QvpackRunner> qvpack;

    // Both sides get the same work path, so a package or set written there by one side can be read
    // by the other.
    explicit Side(const QString &work)
        : qvpack(std::make_unique<QvpackRunner>(resources.path(), work))
    {
    }
    // The trailing slash lets callers append relative names directly, as in sim() +
    // "objects/own.bmp".
    QString sim() const { return root.path() + QLatin1Char('/'); }
    // Exit code, standard output and standard error come back together in the Run, so callers can
    // put err into the failure message.
    Run run(const QStringList &arguments) const { return qvpack->run(arguments); }
};

// Lowercase hex text of the digest, the same form the set pins. The tests look for it inside error
// reasons and swap it out to make a bad pin.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// One package's records as text, key by key: kind, before and hash.
QStringList recordsOf(const QString &resources, const QString &fileName)
{
    // Receives the failure text when the database cannot be opened.
    OperationResult opened;
    const std::unique_ptr<Registry::RegistryDatabase> db =
        Registry::RegistryDatabase::open(resources + QStringLiteral("/Registry.sqlite"), &opened);
    // A failure becomes a one-line list rather than an abort, so a comparison between sides fails
    // and shows the reason.
    if (!db)
        return {QStringLiteral("no registry: ") + opened.text()};
    const std::optional<Registry::PackageRecord> package = db->package(fileName, false);
    // A package that is not in the registry also yields a single line. Callers therefore see a
    // non-empty list either way.
    if (!package)
        return {QStringLiteral("not installed")};
    QStringList lines;
    // One line per keyed record. Enum and flag fields are printed as integers so the lines compare
    // as plain text.
    for (const Registry::KeyedRecord &file : db->recordsOf(package->id)) {
        lines << QStringLiteral("%1 kind %2 before %3 hash %4 size %5")
                     .arg(file.key)
                     .arg(int(file.record.kind))
                     .arg(int(file.record.before))
                     .arg(QString::fromLatin1(file.record.hash.toHex()))
                     .arg(file.record.size);
    }
    // Sorted so that comparing two registries does not depend on the order the database returns
    // records in.
    lines.sort();
    return lines;
}

// A tar archive written byte by byte, so that hostile ones can be made.
class TarWriter
{
public:
    // An entry of type (a regular file '0', a link '2', a folder '5') whose
    // header declares size; data (padded) follows when given.
    void add(const QByteArray &name, qint64 size, const QByteArray &data = QByteArray(), char type = '0')
    {
        // One 512-byte ustar header block, zero-filled so that every field not set below is empty.
        QByteArray header(512, '\0');
        // The name field holds 100 bytes, so longer names are cut. All names used here are
        // shorter.
        header.replace(0, qMin(name.size(), 100), name.left(100));
        // Mode, uid and gid are fixed octal text with a NUL terminator.
        header.replace(100, 8, QByteArray("0000644").append('\0'));
        header.replace(108, 8, QByteArray("0000000").append('\0'));
        header.replace(116, 8, QByteArray("0000000").append('\0'));
        // Size is 11 octal digits plus NUL. For example, 5 << 30 = 5368709120 is octal
        // 50000000000, which fills all 11 digits, and 17 << 20 gives 00104000000.
        header.replace(124, 12, QByteArray::number(size, 8).rightJustified(11, '0').append('\0'));
        // Fixed modification time, so two archives built from the same entries have identical
        // bytes.
        header.replace(136, 12, QByteArray("14000000000").append('\0'));
        header[156] = type;
        // Links get a target two folders up, so a link entry always points outside the extraction
        // folder.
        if (type == '2')
            header.replace(157, 6, QByteArray("../../x"));
        // The ustar magic and version mark the header as ustar format for readers.
        header.replace(257, 6, QByteArray("ustar").append('\0'));
        header.replace(263, 2, QByteArray("00"));
        // The checksum is summed with its own field taken as eight spaces, as the tar format
        // requires; that is why the field is blanked before the loop.
        header.replace(148, 8, QByteArray(8, ' '));
        unsigned sum = 0;
        for (const char c : header)
            sum += quint8(c);
        // Written as six octal digits, NUL, then a space. The checksum has to go in last, because
        // any later change to the header would make it wrong.
        header.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0').append('\0').append(' '));
        m_bytes += header;
        // With no data, only the header is written. An entry can then declare a size, say 5 GiB,
        // with no bytes behind it; the huge-size cases rely on this.
        if (!data.isEmpty()) {
            m_bytes += data;
            // Pads the data to a 512-byte boundary. A 4-byte "tree" gets 508 NULs; data of exactly
            // 512 bytes gets (512 - 0) % 512 = 0.
            m_bytes += QByteArray((512 - data.size() % 512) % 512, '\0');
        }
    }
    void addFile(const QByteArray &name, const QByteArray &data) { add(name, data.size(), data); }
    // Appends the two zero blocks that end an archive on every call, leaving m_bytes unchanged, so
    // more entries can still be added afterwards.
    QByteArray bytes() const { return m_bytes + QByteArray(1024, '\0'); }

private:
    // Headers and padded data in the order added. This is the byte order a reader meets.
    QByteArray m_bytes;
};

} // namespace

class TestPackageSet : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so no test sees another's folders,
    // registry or packages.
    void init();
    void cleanup();

    // The shown test data functions each give two rows, so the same scenario is checked with a set
    // document and with an archive, or with and without a flag.
    void importGivesTheExportingSidesFilesAndRecords_data();
    void importGivesTheExportingSidesFilesAndRecords();
    void anImportRemovesWhatAKilledImportLeft();
    void importNamesEveryPackageNotInstalled_data();
    void importNamesEveryPackageNotInstalled();
    void otherContentIsUpgradedUnlessExact_data();
    void otherContentIsUpgradedUnlessExact();
    void hostileSetIsRefusedAndChangesNothing_data();
    void hostileSetIsRefusedAndChangesNothing();
    void dryRunInstallsNothing();
    void packagesPlainNamesTitleAuthorFileAndSize();

private:
    // Paths may contain subfolders, such as "found/x"; writeAll is relied on to create them.
    QString work(const QString &name) const { return m_work->path() + QLatin1Char('/') + name; }
    // A package of files at work(fileName) with title and author; its bytes.
    QByteArray makePackage(const QString &fileName, const QByteArray &title, const QByteArray &author,
                           const QList<PackageWriter::File> &files);
    // Both simulator folders start with the same file of their own.
    void setRoots();
    // The exporting side: three packages, one of them installed keeping the
    // files that were there (only its new file ticked).
    void installOnA();

    // Holds packages, sets and the found/ folders. It is shared by both sides and must outlive
    // them.
    std::unique_ptr<QTemporaryDir> m_work;
    // The exporting side in most tests; otherContentIsUpgradedUnlessExact installs on both sides.
    std::unique_ptr<Side> m_a;
    std::unique_ptr<Side> m_b;
    // Keyed by the name given to makePackage, which can include a subfolder, as in
    // "other/Cars.qvpack". The import test loops over these keys, so it must run before any such
    // extra package is made.
    QMap<QString, QByteArray> m_packages; // file name -> bytes
};

// The work folder is made first because both sides take its path.
void TestPackageSet::init()
{
    m_work = std::make_unique<QTemporaryDir>();
    m_a = std::make_unique<Side>(m_work->path());
    m_b = std::make_unique<Side>(m_work->path());
    m_packages.clear();
}

// The sides are released before the work folder, undoing init in reverse. Each QTemporaryDir
// removes its folder when destroyed.
void TestPackageSet::cleanup()
{
    m_a.reset();
    m_b.reset();
    m_work.reset();
}

// The same bytes are written to the work folder and kept in m_packages. Tests can then compare
// installed copies byte for byte, and compute pins, without reading the file back.
QByteArray TestPackageSet::makePackage(const QString &fileName, const QByteArray &title, const QByteArray &author,
                                       const QList<PackageWriter::File> &files)
{
    PackageWriter writer;
    writer.title = title;
    writer.author = author;
    writer.trackFile = "loop.qvtrack";
    writer.addFiles(files);
    const QByteArray bytes = writer.bytes();
    writeAll(work(fileName), bytes);
    m_packages.insert(fileName, bytes);
    return bytes;
}

// A failing QVERIFY here returns only from this helper, but QtTest still records the failure for
// the test that called it.
void TestPackageSet::setRoots()
{
    for (Side *side : {m_a.get(), m_b.get()}) {
        // Gives each simulator folder a file that a package also carries. installOnA's Scenery
        // then overwrites it, which tests how files already there are handled.
        QVERIFY(writeAll(side->sim() + QStringLiteral("objects/own.bmp"), "the simulator's own"));
        // Points this side's qvpack at its own simulator folder. Without this, install and import
        // would have no simulator folder to write to.
        const Run set = side->run({QStringLiteral("config"), QStringLiteral("--set-root"), side->sim()});
        QVERIFY2(set.exitCode == 0, set.err.constData());
    }
}

void TestPackageSet::installOnA()
{
    // Scenery overwrites own.bmp and brings grass.bmp. Station also carries a grass.bmp, so the
    // second install collides with it.
    makePackage(QStringLiteral("Scenery.qvpack"), "Scenery", "Ann",
                {{"objects\\", "tree.3ds", "tree"}, {"objects\\", "own.bmp", "replaced by the scenery"},
                 {"textures\\", "grass.bmp", "grass"}});
    makePackage(QStringLiteral("Station.qvpack"), "Station", "Bo",
                {{"objects\\", "station.3ds", "station"}, {"textures\\", "grass.bmp", "other grass"}});
    makePackage(QStringLiteral("Cars.qvpack"), "Cars", "Cy", {{"cars\\", "red.bmp", "red"}});
    // Each row is a package name followed by its extra flags. Only Station gets --skip-existing,
    // so Scenery's grass.bmp stays.
    for (const QStringList &install : {QStringList{QStringLiteral("Scenery.qvpack")},
                                       QStringList{QStringLiteral("Station.qvpack"), QStringLiteral("--skip-existing")},
                                       QStringList{QStringLiteral("Cars.qvpack")}}) {
        // Builds "install <path> <flags...>" from the row: the first item is made into a work path
        // and the rest are passed as given.
        const Run run = m_a->run(QStringList{QStringLiteral("install"), work(install.first())} + install.mid(1));
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
}

void TestPackageSet::importGivesTheExportingSidesFilesAndRecords_data()
{
    QTest::addColumn<bool>("withPackages");
    // Document-only set: the packages must be found elsewhere, through --from.
    QTest::newRow("document, packages from a folder") << false;
    // The set carries the package files itself.
    QTest::newRow("archive with the packages") << true;
}

void TestPackageSet::importGivesTheExportingSidesFilesAndRecords()
{
    QFETCH(bool, withPackages);
    setRoots();
    installOnA();
    const QString set = work(QStringLiteral("all.qvset"));
    QStringList exportArguments{QStringLiteral("export-set"), set};
    if (withPackages)
        exportArguments << QStringLiteral("--with-packages");
    const Run exported = m_a->run(exportArguments);
    QVERIFY2(exported.exitCode == 0, exported.err.constData());
    // A document-only set is JSON text and starts with '{'. The --with-packages form does not.
    QCOMPARE(readAll(set).startsWith('{'), !withPackages);
    if (!withPackages) // the program that made the set names its version
        QCOMPARE(QJsonDocument::fromJson(readAll(set))[QStringLiteral("program")].toString(), QStringLiteral(QV_VERSION));

    // The packages are found by content: the folder holds them under other names.
    QStringList importArguments{QStringLiteral("--json"), QStringLiteral("import-set"), set};
    // Copies each package under a "copy-of-" name, so the import can only match them by their
    // pinned content.
    if (!withPackages) {
        for (auto it = m_packages.cbegin(); it != m_packages.cend(); ++it)
            QVERIFY(writeAll(work(QStringLiteral("found/copy-of-") + it.key()), it.value()));
        importArguments << QStringLiteral("--from") << work(QStringLiteral("found"));
    }
    const Run imported = m_b->run(importArguments);
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    // All three packages of installOnA must be installed, with an empty notInstalled list.
    QCOMPARE(imported.json()[QStringLiteral("installed")].toArray().size(), 3);
    QCOMPARE(imported.json()[QStringLiteral("notInstalled")].toArray(), QJsonArray());

    // The whole simulator folder must match A's, including own.bmp as overwritten by Scenery and
    // the grass.bmp that Station's install kept.
    QCOMPARE(snapshot(m_b->sim()), snapshot(m_a->sim()));
    for (const QString &name : m_packages.keys()) {
        // The stored package carries the set's file name, not the "copy-of-" name it was found
        // under.
        QCOMPARE(readAll(m_b->resources.path() + QStringLiteral("/Packages/") + name), m_packages.value(name));
        const QStringList records = recordsOf(m_b->resources.path(), name);
        // Rules out two sides both lacking records and so comparing equal; recordsOf otherwise
        // returns a single error line.
        QVERIFY(!records.isEmpty());
        QCOMPARE(records, recordsOf(m_a->resources.path(), name));
    }
    const Run check = m_b->run({QStringLiteral("check")});
    // Requires both exit code 0 and an empty standard error. A check that only printed warnings
    // fails here.
    QVERIFY2(check.exitCode == 0 && check.err.isEmpty(), check.err.constData());
    // Nothing of the import is left in the resource folder.
    QVERIFY(!QFileInfo::exists(m_b->resources.path() + QStringLiteral("/Importing")));

    // Importing again finds everything installed and changes nothing.
    const QMap<QString, QByteArray> before = snapshot(m_b->sim());
    // Uses the same arguments, so in the folder form the copies in found/ are offered again. Every
    // plan row must then say "installed" and the folder must stay byte-identical.
    const Run again = m_b->run(importArguments);
    QVERIFY2(again.exitCode == 0, again.err.constData());
    for (const QJsonValue &row : again.json()[QStringLiteral("plan")].toArray())
        QCOMPARE(row[QStringLiteral("state")].toString(), QStringLiteral("installed"));
    QCOMPARE(snapshot(m_b->sim()), before);
}

void TestPackageSet::importNamesEveryPackageNotInstalled_data()
{
    QTest::addColumn<bool>("inArchive");
    QTest::newRow("packages from a folder") << false;
    QTest::newRow("packages in the set's archive") << true;
}

void TestPackageSet::importNamesEveryPackageNotInstalled()
{
    QFETCH(bool, inArchive);
    setRoots();
    installOnA();
    const QString document = work(QStringLiteral("all.qvset"));
    // A document-only export: the packages can then come from a hand-built archive or from a
    // folder, depending on the row.
    const Run exported = m_a->run({QStringLiteral("export-set"), document});
    QVERIFY2(exported.exitCode == 0, exported.err.constData());

    // Station is nowhere; Cars only with other content under its own name.
    const QByteArray otherCars = makePackage(QStringLiteral("other/Cars.qvpack"), "Cars", "Cy", {{"cars\\", "red.bmp", "blue"}});
    QString set = document;
    QStringList arguments{QStringLiteral("--json"), QStringLiteral("import-set")};
    if (inArchive) {
        // A hand-built archive: set.json first, then Scenery as pinned and the wrong Cars. Station
        // is left out.
        TarWriter tar;
        tar.addFile("set.json", readAll(document));
        tar.addFile("packages/Scenery.qvpack", m_packages.value(QStringLiteral("Scenery.qvpack")));
        tar.addFile("packages/Cars.qvpack", otherCars);
        set = work(QStringLiteral("archive.qvset"));
        QVERIFY(writeAll(set, tar.bytes()));
        arguments << set;
    } else {
        // Scenery is offered under another name and the wrong Cars under its own name, so neither
        // a name match nor a name mismatch decides the result.
        QVERIFY(writeAll(work(QStringLiteral("found/scenery-1.0.qvpack")), m_packages.value(QStringLiteral("Scenery.qvpack"))));
        QVERIFY(writeAll(work(QStringLiteral("found/Cars.qvpack")), otherCars));
        arguments << set << QStringLiteral("--from") << work(QStringLiteral("found"));
    }
    const Run imported = m_b->run(arguments);
    // Exit code 1 while Scenery is still installed: one package not installed fails the run, but
    // does not stop the rest.
    QCOMPARE(imported.exitCode, 1);
    QCOMPARE(imported.json()[QStringLiteral("installed")].toArray(), (QJsonArray{"Scenery.qvpack"}));
    const QJsonArray notInstalled = imported.json()[QStringLiteral("notInstalled")].toArray();
    QCOMPARE(notInstalled.size(), 2);
    // The test expects Station listed before Cars.
    QCOMPARE(notInstalled[0][QStringLiteral("filename")].toString(), QStringLiteral("Station.qvpack"));
    // The reason for a package found nowhere must say "missing" and name its title and author from
    // the set.
    const QString missing = notInstalled[0][QStringLiteral("reason")].toString();
    QVERIFY2(missing.contains(QStringLiteral("missing")) && missing.contains(QStringLiteral("Station"))
                 && missing.contains(QStringLiteral("Bo")),
             qPrintable(missing));
    QCOMPARE(notInstalled[1][QStringLiteral("filename")].toString(), QStringLiteral("Cars.qvpack"));
    const QString mismatch = notInstalled[1][QStringLiteral("reason")].toString();
    // The reason for a content mismatch must contain both digests: the one found and the one
    // pinned.
    QVERIFY2(mismatch.contains(QString::fromLatin1(sha256(otherCars)))
                 && mismatch.contains(QString::fromLatin1(sha256(m_packages.value(QStringLiteral("Cars.qvpack"))))),
             qPrintable(mismatch));
    // The summary on standard error names exactly those two.
    QVERIFY(imported.err.contains("2 package(s) of the set not installed"));
    QVERIFY(imported.err.contains("Station.qvpack: missing"));
    QVERIFY(imported.err.contains("Cars.qvpack: "));
    QVERIFY(!imported.err.contains("Scenery.qvpack"));

    // Only Scenery reaches the registry and the simulator folder. Cars' file is absent rather than
    // replaced by the wrong content.
    QCOMPARE(m_b->qvpack->registered(), QStringList{QStringLiteral("Scenery.qvpack")});
    QCOMPARE(readAll(m_b->sim() + QStringLiteral("objects/tree.3ds")), QByteArray("tree"));
    QVERIFY(!QFileInfo::exists(m_b->sim() + QStringLiteral("cars/red.bmp")));
}

void TestPackageSet::otherContentIsUpgradedUnlessExact_data()
{
    QTest::addColumn<bool>("exact");
    QTest::newRow("upgraded") << false;
    QTest::newRow("refused with --exact") << true;
}

void TestPackageSet::otherContentIsUpgradedUnlessExact()
{
    QFETCH(bool, exact);
    setRoots();
    // B holds an older Cars with the same name, title and author as the one A will pin.
    const QByteArray old = makePackage(QStringLiteral("old/Cars.qvpack"), "Cars", "Cy", {{"cars\\", "red.bmp", "old red"}});
    const Run installed = m_b->run({QStringLiteral("install"), work(QStringLiteral("old/Cars.qvpack"))});
    QVERIFY2(installed.exitCode == 0, installed.err.constData());
    const QByteArray pinned = makePackage(QStringLiteral("Cars.qvpack"), "Cars", "Cy", {{"cars\\", "red.bmp", "new red"}});
    QVERIFY2(m_a->run({QStringLiteral("install"), work(QStringLiteral("Cars.qvpack"))}).exitCode == 0, "install on A");
    const QString set = work(QStringLiteral("cars.qvset"));
    // --with-packages puts the pinned Cars inside the set, so B can find it without --from.
    QCOMPARE(m_a->run({QStringLiteral("export-set"), set, QStringLiteral("--with-packages")}).exitCode, 0);

    QStringList arguments{QStringLiteral("--json"), QStringLiteral("import-set"), set};
    if (exact)
        arguments << QStringLiteral("--exact");
    const Run imported = m_b->run(arguments);
    // There is one plan row either way: Cars, whose installed content differs from the pin.
    const QJsonArray plan = imported.json()[QStringLiteral("plan")].toArray();
    QCOMPARE(plan.size(), 1);
    // Without --exact, the differing content is replaced. Both the simulator file and the stored
    // package become the pinned ones, and check still passes.
    if (!exact) {
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
        QCOMPARE(plan[0][QStringLiteral("state")].toString(), QStringLiteral("upgrade"));
        QCOMPARE(readAll(m_b->sim() + QStringLiteral("cars/red.bmp")), QByteArray("new red"));
        QCOMPARE(readAll(m_b->resources.path() + QStringLiteral("/Packages/Cars.qvpack")), pinned);
        QCOMPARE(m_b->run({QStringLiteral("check")}).exitCode, 0);
    } else {
        // With --exact, Cars is refused as "other content" and the old file and stored package
        // stay as they were.
        QCOMPARE(imported.exitCode, 1);
        QCOMPARE(plan[0][QStringLiteral("state")].toString(), QStringLiteral("other-content"));
        const QJsonArray notInstalled = imported.json()[QStringLiteral("notInstalled")].toArray();
        QCOMPARE(notInstalled.size(), 1);
        QCOMPARE(notInstalled[0][QStringLiteral("filename")].toString(), QStringLiteral("Cars.qvpack"));
        QVERIFY(notInstalled[0][QStringLiteral("reason")].toString().contains(QStringLiteral("other content")));
        QCOMPARE(readAll(m_b->sim() + QStringLiteral("cars/red.bmp")), QByteArray("old red"));
        QCOMPARE(readAll(m_b->resources.path() + QStringLiteral("/Packages/Cars.qvpack")), old);
    }
}

void TestPackageSet::hostileSetIsRefusedAndChangesNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    // One valid package. Every row pins it by its real size and SHA-256, so each row is hostile in
    // just one way.
    const QByteArray package = [] {
        PackageWriter writer;
        writer.title = "Cars";
        writer.trackFile = "loop.qvtrack";
        writer.addFile("cars\\", "red.bmp", "red");
        return writer.bytes();
    }();
    // A one-package set document for that package. A negative size, the default, takes the
    // package's real byte count, and a given size overrides it.
    const auto document = [&](const QString &fileName, qint64 size = -1) {
        QvPack::PackageSet set;
        QvPack::SetPackage entry;
        entry.fileName = fileName;
        entry.title = QStringLiteral("Cars");
        entry.size = size < 0 ? package.size() : size;
        entry.sha256 = sha256(package);
        entry.entries = QStringList{QStringLiteral("cars\\red.bmp")};
        set.packages.append(entry);
        return QvPack::setDocument(set);
    };
    const QByteArray good = document(QStringLiteral("Cars.qvpack"));
    // A valid archive, set.json then the package, with more adding the hostile entries after them.
    const auto archive = [&](const std::function<void(TarWriter &)> &more) {
        TarWriter tar;
        tar.addFile("set.json", good);
        tar.addFile("packages/Cars.qvpack", package);
        more(tar);
        return tar.bytes();
    };

    // Half of a valid document, so the JSON breaks off partway.
    QTest::newRow("bad JSON") << good.left(good.size() / 2) << QStringLiteral("not valid JSON");
    QTest::newRow("another format") << QByteArray("{\"format\": \"something-else\", \"version\": 1, \"packages\": []}")
                                    << QStringLiteral("not a set of packages");
    // Replaces the version text in the document to declare version 2.
    QTest::newRow("a newer version") << QByteArray(good).replace("\"version\": 1", "\"version\": 2")
                                     << QStringLiteral("version 2");
    QTest::newRow("a path as a package's name") << document(QStringLiteral("../../Cars.qvpack"))
                                                << QStringLiteral("not a plain file name");
    QTest::newRow("a folder in a package's name") << document(QStringLiteral("cars/Cars.qvpack"))
                                                  << QStringLiteral("not a plain file name");
    // Swaps the 64-digit pin for three hex digits.
    QTest::newRow("a pin that is no SHA-256") << QByteArray(good).replace(sha256(package), "abc")
                                              << QStringLiteral("SHA-256");
    // Declares 5 << 30 = 5368709120 bytes for a package whose real size is far smaller.
    QTest::newRow("a huge size in the document") << document(QStringLiteral("Cars.qvpack"), qint64(5) << 30)
                                                 << QStringLiteral("size");
    // Bytes that are neither JSON nor a tar archive.
    QTest::newRow("not a set at all") << QByteArray("PK\x03\x04 something else") << QStringLiteral("not a set of packages");
    QTest::newRow("archive entry leading outside")
        << archive([&](TarWriter &tar) { tar.addFile("packages/../../evil.qvpack", package); })
        << QStringLiteral("packages/../../evil.qvpack");
    QTest::newRow("archive entry outside packages")
        << archive([&](TarWriter &tar) { tar.addFile("../evil.qvpack", package); }) << QStringLiteral("../evil.qvpack");
    QTest::newRow("archive entry in a folder below packages")
        << archive([&](TarWriter &tar) { tar.addFile("packages/more/Cars.qvpack", package); })
        << QStringLiteral("packages/more/Cars.qvpack");
    // A link entry of size 0. add gives it a target outside the folder.
    QTest::newRow("archive entry that is a link")
        << archive([&](TarWriter &tar) { tar.add("packages/Link.qvpack", 0, QByteArray(), '2'); })
        << QStringLiteral("packages/Link.qvpack");
    // The header declares 5368709120 bytes and no data follows. The error must quote that number.
    QTest::newRow("archive entry with a huge declared size")
        << archive([&](TarWriter &tar) { tar.add("packages/Huge.qvpack", qint64(5) << 30); })
        << QStringLiteral("declares 5368709120 bytes");
    // Only a set.json header declaring 17 << 20 = 17825792 bytes, with no document data after it.
    QTest::newRow("archive whose document declares a huge size") << [] {
        TarWriter tar;
        tar.add("set.json", qint64(17) << 20);
        return tar.bytes();
    }() << QStringLiteral("declares 17825792 bytes");
    // A valid document that comes second, after a package entry.
    QTest::newRow("archive without its document first") << [&] {
        TarWriter tar;
        tar.addFile("packages/Cars.qvpack", package);
        tar.addFile("set.json", good);
        return tar.bytes();
    }() << QStringLiteral("first entry");
    // The first 20 bytes of the document, stored as a complete entry of that size.
    QTest::newRow("archive with a damaged document") << [&] {
        TarWriter tar;
        tar.addFile("set.json", good.left(20));
        tar.addFile("packages/Cars.qvpack", package);
        return tar.bytes();
    }() << QStringLiteral("not valid JSON");
    // 700 bytes leave set.json's 512-byte header and only 188 of its data bytes, cutting the
    // document short.
    QTest::newRow("archive cut short") << archive([](TarWriter &) {}).left(700) << QStringLiteral("set.json");
}

void TestPackageSet::hostileSetIsRefusedAndChangesNothing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    setRoots();
    // Something installed already, which must stay as it is.
    makePackage(QStringLiteral("Scenery.qvpack"), "Scenery", "Ann", {{"objects\\", "tree.3ds", "tree"}});
    // B already has Scenery installed, and it must still be there after the refused import.
    QCOMPARE(m_b->run({QStringLiteral("install"), work(QStringLiteral("Scenery.qvpack"))}).exitCode, 0);
    const QMap<QString, QByteArray> root = snapshot(m_b->sim());
    const QMap<QString, QByteArray> resources = snapshot(m_b->resources.path());

    const QString set = work(QStringLiteral("hostile.qvset"));
    QVERIFY(writeAll(set, bytes));
    const Run imported = m_b->run({QStringLiteral("import-set"), set});
    QCOMPARE(imported.exitCode, 1);
    // The error must name the set's path and the row's reason.
    QVERIFY2(imported.err.contains(set.toUtf8()) && imported.err.contains(reason.toUtf8()), imported.err.constData());
    QCOMPARE(snapshot(m_b->sim()), root);
    // The resource folder is compared by its list of names only, while the simulator folder is
    // compared by contents.
    QCOMPARE(snapshot(m_b->resources.path()).keys(), resources.keys());
    QCOMPARE(m_b->qvpack->registered(), QStringList{QStringLiteral("Scenery.qvpack")});
}

void TestPackageSet::dryRunInstallsNothing()
{
    setRoots();
    installOnA();
    const QString set = work(QStringLiteral("all.qvset"));
    QCOMPARE(m_a->run({QStringLiteral("export-set"), set, QStringLiteral("--with-packages")}).exitCode, 0);
    // Taken after the export, so only the dry run itself could change B's folder.
    const QMap<QString, QByteArray> root = snapshot(m_b->sim());
    const Run planned = m_b->run({QStringLiteral("--json"), QStringLiteral("import-set"), set, QStringLiteral("--dry-run")});
    QVERIFY2(planned.exitCode == 0, planned.err.constData());
    const QJsonArray plan = planned.json()[QStringLiteral("plan")].toArray();
    // Each of the three packages is planned as "install", but no file is written and nothing is
    // registered.
    QCOMPARE(plan.size(), 3);
    for (const QJsonValue &row : plan)
        QCOMPARE(row[QStringLiteral("state")].toString(), QStringLiteral("install"));
    QCOMPARE(snapshot(m_b->sim()), root);
    QCOMPARE(m_b->qvpack->registered(), QStringList());
}

// A kill during an import leaves its staged copy in its process's folder
// below Importing/; the next import removes what processes that are gone
// left, and leaves alone what one running now stages.
void TestPackageSet::anImportRemovesWhatAKilledImportLeft()
{
    setRoots();
    installOnA();
    const QString set = work(QStringLiteral("all.qvset"));
    QCOMPARE(m_a->run({QStringLiteral("export-set"), set, QStringLiteral("--with-packages")}).exitCode, 0);
    // Runs true, which exits at once, to get the id of a process that is no longer running.
    QProcess gone; // a process that has ended, as a killed import has
    gone.start(QStringLiteral("true"), QStringList());
    QVERIFY(gone.waitForStarted());
    const qint64 goneId = gone.processId();
    QVERIFY(gone.waitForFinished());
    // Staging folders are named after the id of the process that made them.
    const QString staging = m_b->resources.path() + QStringLiteral("/Importing/");
    const QString killed = staging + QString::number(goneId);
    // The test's own id belongs to a live process, so the import must treat this folder as in use.
    const QString running = staging + QString::number(QCoreApplication::applicationPid());
    // A half-written package and a partial copy, as a kill would leave them.
    QVERIFY(writeAll(killed + QStringLiteral("/Scenery.qvpack"), "half a package"));
    QVERIFY(writeAll(killed + QStringLiteral("/.Scenery.qvpack.part"), "half a copy"));
    QVERIFY(writeAll(running + QStringLiteral("/Station.qvpack"), "being checked"));

    const Run imported = m_b->run({QStringLiteral("import-set"), set});
    QVERIFY2(imported.exitCode == 0, imported.err.constData());
    // The ended process's whole folder is gone after a successful import.
    QVERIFY(!QFileInfo::exists(killed));
    QCOMPARE(readAll(running + QStringLiteral("/Station.qvpack")), QByteArray("being checked"));
    // Removes the folder left under the test's own id.
    QVERIFY(QDir(running).removeRecursively());
}

void TestPackageSet::packagesPlainNamesTitleAuthorFileAndSize()
{
    setRoots();
    installOnA();
    // --plain prints one line per installed package. The three from installOnA give three lines.
    const Run plain = m_a->run({QStringLiteral("packages"), QStringLiteral("--plain")});
    QCOMPARE(plain.exitCode, 0);
    const QStringList lines = QString::fromUtf8(plain.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    // The format is title, en dash, author, then file name and byte count in parentheses. The
    // count comes from the bytes makePackage kept.
    QCOMPARE(lines.first(), QStringLiteral("Scenery \u2013 Ann (Scenery.qvpack, %1 bytes)")
                                .arg(m_packages.value(QStringLiteral("Scenery.qvpack")).size()));
}

// Runs the tests with a QCoreApplication and no GUI, which applicationPid above relies on.
QTEST_GUILESS_MAIN(TestPackageSet)
#include "tst_packageset.moc"
