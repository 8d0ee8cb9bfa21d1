/*
 * Tests the helpers that judge files a user picks or drops: why a package cannot be opened,
 * whether a track lies outside the simulator folder, how a typed save name gets the package
 * suffix, whether two paths name one file, and how a dropped list is sorted into packages, tracks
 * and refusals. Each test makes its files below the TestEnv root or in a temporary folder
 * elsewhere, then compares the helper's answer with the table row. Where a helper refuses, the
 * test also checks that its text names the path in native separators.
 */
#include "chosenfiles.h"
#include "files.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using QvPack::DroppedFile;

Q_DECLARE_METATYPE(DroppedFile::Kind)

namespace {

// Writes "x" to the path and returns the path, so a file can be made and named in one expression;
// a failed write stops the whole run, so no later comparison fails for the wrong reason.
QString touch(const QString &path)
{
    if (!writeAll(path, "x"))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

class TestChosenFiles : public QObject
{
    Q_OBJECT

private slots:
    void unopenableFileReason_data();
    void unopenableFileReason();
    void trackOutsideRoot_data();
    void trackOutsideRoot();
    void withPackageSuffix_data();
    void withPackageSuffix();
    void sameFile();
    void droppedFilesSorted_data();
    void droppedFilesSorted();

private:
    TestEnv env;
    // A folder outside the simulator root, for files the helpers must treat as lying elsewhere.
    QTemporaryDir elsewhere;
};

void TestChosenFiles::unopenableFileReason_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // empty: readable
    QTest::newRow("a readable file") << "file" << "";
    QTest::newRow("missing") << "missing" << "it does not exist";
    QTest::newRow("a folder") << "folder" << "it is a folder";
}

void TestChosenFiles::unopenableFileReason()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    // The readable file's name is the default; the folder branch replaces it, and the missing case
    // picks a name that is never created.
    QString path = elsewhere.path() + "/Some Loop.qvpack";
    if (kind == "file")
        touch(path);
    else if (kind == "folder")
        QVERIFY(QDir().mkpath(path = elsewhere.path() + "/A Folder.qvpack"));
    else
        path = elsewhere.path() + "/Gone.qvpack";
    const QString said = QvPack::unopenableFileReason(path);
    // An empty expected reason means the file is readable, so the helper must say nothing at all.
    if (reason.isEmpty()) {
        QVERIFY2(said.isEmpty(), qPrintable(said));
        return;
    }
    QVERIFY2(said.contains(reason), qPrintable(said));
    QVERIFY(said.contains(QDir::toNativeSeparators(path)));
}

void TestChosenFiles::trackOutsideRoot_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("outside");
    QTest::newRow("inside") << "inside" << false;
    QTest::newRow("inside, named through ..") << "dotdot" << false;
    QTest::newRow("elsewhere") << "elsewhere" << true;
    // For example, a root of "/t/sim/" gives "/t/sim-copy/tracks/Loop.qvtrack", whose text starts
    // with "/t/sim" but is not below that folder.
    QTest::newRow("beside the root, sharing its name as a prefix") << "prefix" << true;
    QTest::newRow("a link inside leading out") << "link" << true;
    // A missing track is not refused here; reading it later reports the problem.
    QTest::newRow("missing: reading it says so") << "missing" << false;
}

void TestChosenFiles::trackOutsideRoot()
{
    QFETCH(QString, where);
    QFETCH(bool, outside);
    const QString root = env.root();
    QString track;
    if (where == "inside")
        track = touch(root + "tracks/Loop.qvtrack");
    else if (where == "dotdot")
        track = touch(root + "tracks/Loop.qvtrack").replace("tracks/", "objects/../tracks/");
    else if (where == "elsewhere")
        track = touch(elsewhere.path() + "/Loop.qvtrack");
    else if (where == "prefix")
        track = touch(QDir::cleanPath(root) + "-copy/tracks/Loop.qvtrack");
    else if (where == "link") {
        track = root + "tracks/Linked.qvtrack";
        QDir().mkpath(root + "tracks");
        QVERIFY(QFile::link(touch(elsewhere.path() + "/Real.qvtrack"), track));
    } else
        track = root + "tracks/Gone.qvtrack";
    QDir().mkpath(root + "objects");

    const QString said = QvPack::trackOutsideRootReason(track, root);
    QCOMPARE(!said.isEmpty(), outside);
    if (outside) {
        // The text names the root in its cleaned form, without the trailing separator, and the
        // track exactly as it was given.
        QVERIFY(said.contains(QDir::toNativeSeparators(QDir::cleanPath(root))));
        QVERIFY(said.contains(QDir::toNativeSeparators(track)));
    }
    // The copy lies beside the root rather than below it, so it is removed here.
    if (where == "prefix")
        QDir(QDir::cleanPath(root) + "-copy").removeRecursively();
}

void TestChosenFiles::withPackageSuffix_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no extension") << "/a/Loop" << "/a/Loop.qvpack";
    QTest::newRow("the extension") << "/a/Loop.qvpack" << "/a/Loop.qvpack";
    QTest::newRow("another extension") << "/a/Loop.zip" << "/a/Loop.zip";
    // Only the file name's own extension counts, so a dot in a folder name still gets the suffix
    // added.
    QTest::newRow("a dot in a folder name only") << "/a.b/Loop" << "/a.b/Loop.qvpack";
    // A cancelled dialog yields an empty name, which must stay empty rather than become ".qvpack".
    QTest::newRow("cancelled") << "" << "";
}

void TestChosenFiles::withPackageSuffix()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QCOMPARE(QvPack::withPackageSuffix(typed), saved);
}

void TestChosenFiles::sameFile()
{
    const QString file = touch(elsewhere.path() + "/Loop.qvpack");
    // The sub folder does not exist, yet the two paths are equal once cleaned.
    QVERIFY(QvPack::isSameFile(file, elsewhere.path() + "/./sub/../Loop.qvpack"));
    QVERIFY(QFile::link(file, elsewhere.path() + "/Link.qvpack"));
    QVERIFY(QvPack::isSameFile(file, elsewhere.path() + "/Link.qvpack"));
    QVERIFY(!QvPack::isSameFile(file, touch(elsewhere.path() + "/Other.qvpack")));
    // Neither path exists, so the helper falls back to comparing cleaned paths.
    QVERIFY(QvPack::isSameFile(elsewhere.path() + "/Gone.qvpack", elsewhere.path() + "/x/../Gone.qvpack"));
}

void TestChosenFiles::droppedFilesSorted_data()
{
    // A prefix chooses the setup: "dir:" makes a folder elsewhere, "gone:" leaves the name
    // uncreated, and a plain name is a file elsewhere.
    QTest::addColumn<QString>("name"); // below "in:" the root, else elsewhere
    QTest::addColumn<DroppedFile::Kind>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a package from anywhere") << "Loop.qvpack" << DroppedFile::Kind::Package << "";
    QTest::newRow("a package, extension in capitals") << "LOOP.QVPACK" << DroppedFile::Kind::Package << "";
    QTest::newRow("a track inside") << "in:tracks/Loop.qvtrack" << DroppedFile::Kind::Track << "";
    QTest::newRow("a track elsewhere") << "Loop.qvtrack" << DroppedFile::Kind::Refused
                                       << "outside the simulator folder";
    QTest::newRow("something else") << "notes.txt" << DroppedFile::Kind::Refused << "neither";
    QTest::newRow("a folder") << "dir:Rides.qvpack" << DroppedFile::Kind::Refused << "it is a folder";
    QTest::newRow("gone") << "gone:Gone.qvpack" << DroppedFile::Kind::Refused << "does not exist";
}

void TestChosenFiles::droppedFilesSorted()
{
    QFETCH(QString, name);
    QFETCH(DroppedFile::Kind, kind);
    QFETCH(QString, reason);
    QString path;
    if (name.startsWith("in:"))
        path = touch(env.root() + name.mid(3));
    else if (name.startsWith("dir:"))
        QVERIFY(QDir().mkpath(path = elsewhere.path() + "/" + name.mid(4)));
    else if (name.startsWith("gone:"))
        path = elsewhere.path() + "/" + name.mid(5);
    else
        path = touch(elsewhere.path() + "/" + name);
    // A known package is placed first so the test can check that the order is kept and that the
    // first entry's kind is unaffected by the second.
    const QString first = touch(elsewhere.path() + "/First.qvpack");

    const QVector<DroppedFile> sorted = QvPack::sortDroppedFiles({first, path}, env.root());
    QCOMPARE(sorted.size(), 2);
    QCOMPARE(sorted.at(0).path, first); // the order is kept
    QCOMPARE(sorted.at(0).kind, DroppedFile::Kind::Package);
    QCOMPARE(sorted.at(1).path, path);
    QCOMPARE(sorted.at(1).kind, kind);
    // contains("") is always true, so rows with no reason depend on the isEmpty check below.
    QVERIFY2(sorted.at(1).reason.contains(reason), qPrintable(sorted.at(1).reason));
    if (kind == DroppedFile::Kind::Refused)
        QVERIFY(sorted.at(1).reason.contains(QDir::toNativeSeparators(path)));
    else
        QVERIFY(sorted.at(1).reason.isEmpty());
}

QTEST_GUILESS_MAIN(TestChosenFiles)
#include "tst_chosenfiles.moc"
