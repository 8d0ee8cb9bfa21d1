/*
 * Tests the text and path helpers of Common: which characters fit Latin-1, how text outside it is
 * reported, respelt, proposed and turned into bytes, how folder and parent paths are normalised,
 * and where the resources folder is found. Most tests are Qt data-driven pairs, where each `_data`
 * slot fills columns and the matching slot fetches one row at a time. The resource-folder tests
 * change the process environment (`QVPACKAGER_RESOURCES`, `XDG_DATA_HOME`) or rely on TestEnv, so
 * each one sets up the variables it depends on before calling `Common::resourceDirectoryFor`.
 */
#include "common.h"
#include "registryview.h"
#include "files.h"
#include "testenv.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestCommon : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs private slots in the order they are declared, and each `_data` slot supplies the
    // rows for the slot with the same name without the suffix.
    void latin1BytesHaveQuestionMarks_data();
    void latin1BytesHaveQuestionMarks();
    void resourceFolderNextToBundleExecutable();
    void resourceFolderFallsBackToAppData();
    void resourceFolderFromEnvironment();
    void resourceDirectoryIsMadeWhenMissing();
    void charactersOutsideLatin1_data();
    void charactersOutsideLatin1();
    void latin1SpellingKeepsWhatItCan_data();
    void latin1SpellingKeepsWhatItCan();
    void latin1ProblemNamesCharactersAndSpelling();
    void latin1ProposalLeavesNoStraySpaces_data();
    void latin1ProposalLeavesNoStraySpaces();
    void folderPath_data();
    void folderPath();
    void parentPathAgreesWithFileInfo_data();
    void parentPathAgreesWithFileInfo();
};

void TestCommon::charactersOutsideLatin1_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("found");
    QTest::newRow("latin-1 only") << QString::fromUtf8("Zo\xc3\xab M\xc3\xbcller") << QString();
    QTest::newRow("each once, in order")
        << QString::fromUtf8("\xc5\x81uk\xe2\x82\xac\xc5\x81") << QString::fromUtf8("\xc5\x81\xe2\x82\xac");
    // A character beyond 16 bits is stored as two UTF-16 units, but it must be reported once and
    // whole, not as two halves.
    QTest::newRow("beyond 16 bits, whole") << QString::fromUtf8("Ride \xf0\x9f\x8e\xa2")
                                           << QString::fromUtf8("\xf0\x9f\x8e\xa2");
    // A null string finds nothing, fits Latin-1 and gives no bytes.
    QTest::newRow("empty") << QString() << QString();
}

void TestCommon::charactersOutsideLatin1()
{
    QFETCH(QString, text);
    QFETCH(QString, found);
    QCOMPARE(Common::charactersOutsideLatin1(text), found);
    // `fitsLatin1` must agree with `charactersOutsideLatin1`: the text fits exactly when nothing
    // was found.
    QCOMPARE(Common::fitsLatin1(text), found.isEmpty());
    // Exactly what latin1Bytes turns into "?".
    const QByteArray bytes = Common::latin1Bytes(text);
    QCOMPARE(bytes.count('?') > text.count(QLatin1Char('?')), !found.isEmpty());
}

void TestCommon::latin1SpellingKeepsWhatItCan_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spelt");
    // Letters that Latin-1 already holds pass through unchanged, even accented ones.
    QTest::newRow("latin-1 kept as it is") << QStringLiteral("Zoë Müller, Øre, Straße") << QStringLiteral("Zoë Müller, Øre, Straße");
    QTest::newRow("city") << QStringLiteral("Łódź Loop") << QStringLiteral("Lódz Loop");
    QTest::newRow("name") << QStringLiteral("Łukasz Żółw") << QStringLiteral("Lukasz Zólw");
    // Some letters come from a replacement table rather than from stripping a mark, and one letter
    // may become two, as "Œ" becomes "OE".
    QTest::newRow("letters of the table") << QStringLiteral("Đakovo ħ ı Œuvre") << QStringLiteral("Dakovo h i OEuvre");
    QTest::newRow("marks removed") << QStringLiteral("Čeština ăș ő") << QStringLiteral("Cestina as o");
    // Typographic quotes, dashes and the ellipsis are mapped to their plain ASCII forms, and the
    // ellipsis becomes three characters.
    QTest::newRow("quotes and dashes") << QStringLiteral("“Fast” – Joe’s…") << QStringLiteral("\"Fast\" - Joe's...");
    // A character with no spelling is dropped but the space after it stays, so a leading space
    // remains here; `latin1Proposal` is the function that tidies such spaces.
    QTest::newRow("another script left out") << QStringLiteral("東京 Ride") << QStringLiteral(" Ride");
    QTest::newRow("beyond 16 bits left out") << QStringLiteral("Ride 🎢") << QStringLiteral("Ride ");
}

void TestCommon::latin1SpellingKeepsWhatItCan()
{
    QFETCH(QString, text);
    QFETCH(QString, spelt);
    QCOMPARE(Common::latin1Spelling(text), spelt);
    // Whatever the spelling produces must itself be storable.
    QVERIFY(Common::fitsLatin1(Common::latin1Spelling(text)));
}

void TestCommon::latin1ProposalLeavesNoStraySpaces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("another script at the end") << QStringLiteral("Demo Loop 東京") << QStringLiteral("Demo Loop");
    QTest::newRow("another script at the start") << QStringLiteral("東京 Ride") << QStringLiteral("Ride");
    QTest::newRow("another script between words") << QStringLiteral("Big 東京 Loop") << QStringLiteral("Big Loop");
    QTest::newRow("beyond 16 bits") << QStringLiteral("Ride 🎢 Fast") << QStringLiteral("Ride Fast");
    QTest::newRow("accents only") << QStringLiteral("Łódź Loop") << QStringLiteral("Lódz Loop");
    // When nothing storable remains, the proposal is a null string.
    QTest::newRow("nothing left") << QStringLiteral("東京") << QString();
    // Spaces are tidied line by line, so the line break survives and each line loses only the
    // spaces next to the removed characters.
    QTest::newRow("lines of a comment") << QStringLiteral("Fast 東京\n東京 wide") << QStringLiteral("Fast\nwide");
    // What Latin-1 holds is the user's own: their spaces stay.
    QTest::newRow("latin-1 as typed") << QStringLiteral("  Two  spaces ") << QStringLiteral("  Two  spaces ");
}

void TestCommon::latin1ProposalLeavesNoStraySpaces()
{
    QFETCH(QString, text);
    QFETCH(QString, proposed);
    QCOMPARE(Common::latin1Proposal(text), proposed);
    QVERIFY(Common::fitsLatin1(Common::latin1Proposal(text)));
}

void TestCommon::latin1ProblemNamesCharactersAndSpelling()
{
    QCOMPARE(Common::latin1Problem(QStringLiteral("Zoë")), QString());
    // The message quotes each unstorable character, then adds the proposal after a semicolon, but
    // only when the proposal is not empty.
    QCOMPARE(Common::latin1Problem(QStringLiteral("Łódź Loop")),
             QStringLiteral("holds characters that cannot be stored: \"Ł\", \"ź\"; it could be written \"Lódz Loop\""));
    // Nothing to propose when nothing is left.
    QCOMPARE(Common::latin1Problem(QStringLiteral("東京")),
             QStringLiteral("holds characters that cannot be stored: \"東\", \"京\""));
}

void TestCommon::folderPath_data()
{
    QTest::addColumn<QString>("path"); // <cwd>: the current folder, without a final "/"
    QTest::addColumn<QString>("folder");
    QTest::newRow("absolute") << "/opt/sim" << "/opt/sim/";
    QTest::newRow("already a folder path") << "/opt/sim/" << "/opt/sim/";
    QTest::newRow("the top folder") << "/" << "/";
    QTest::newRow("doubled, dot, dot-dot") << "/opt//sim/./x/../" << "/opt/sim/";
    // A relative path is resolved against the current folder, and ".." is applied before the final
    // "/" is added.
    QTest::newRow("relative") << "sim/../tracks" << "<cwd>/tracks/";
    // An empty path is not taken to mean the current folder.
    QTest::newRow("empty is no folder") << "" << "";
}

void TestCommon::folderPath()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QTemporaryDir dir;
    // Making the temporary folder current gives the `<cwd>` placeholder a known value for this
    // row.
    const CurrentFolder here(dir.path());
    QVERIFY(here.isSet());
    QCOMPARE(Common::folderPath(path), folder.replace("<cwd>", QDir::currentPath()));
}

void TestCommon::parentPathAgreesWithFileInfo_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("deep") << "/opt/sim/objects/oak.3ds";
    QTest::newRow("just below the top") << "/oak.3ds";
    QTest::newRow("bare name") << "oak.3ds";
    QTest::newRow("relative") << "objects/oak.3ds";
}

// Said without touching the disk, the same as QFileInfo says it.
void TestCommon::parentPathAgreesWithFileInfo()
{
    QFETCH(QString, path);
    // For a bare name `QFileInfo` gives ".", so `parentPath` must also give "." rather than an
    // empty string.
    QCOMPARE(Common::parentPath(path), QFileInfo(path).path());
}

void TestCommon::latin1BytesHaveQuestionMarks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("ascii") << QStringLiteral("Loop") << QByteArray("Loop");
    QTest::newRow("latin1") << QString::fromLatin1("K\xf6nig") << QByteArray("K\xf6nig");
    // One character outside Latin-1 becomes a single '?'.
    QTest::newRow("outside latin1") << QString::fromUtf8("a\xe2\x82\xac" "b") << QByteArray("a?b");
    QTest::newRow("empty") << QString() << QByteArray("");
}

void TestCommon::latin1BytesHaveQuestionMarks()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    const QByteArray bytes = Common::latin1Bytes(text);
    QCOMPARE(bytes, expected);
    // The return trip through `latin1Text` is lossy: the euro row comes back as "a?b".
    QCOMPARE(Common::latin1Text(bytes), QString::fromLatin1(expected));
}

void TestCommon::resourceFolderNextToBundleExecutable()
{
    // The variable is unset because, when present, it decides the folder, as
    // `resourceFolderFromEnvironment` relies on.
    qunsetenv("QVPACKAGER_RESOURCES");
    QTemporaryDir top;
    // This builds an app-bundle layout; a Resources folder beside the executable's MacOS folder is
    // the one that must be chosen.
    QVERIFY(QDir().mkpath(top.path() + "/Apps/Tool.app/Contents/MacOS"));
    QVERIFY(QDir().mkpath(top.path() + "/Apps/Tool.app/Contents/Resources"));
    QCOMPARE(Common::resourceDirectoryFor(top.path() + "/Apps/Tool.app/Contents/MacOS") + "/Settings.xml",
             top.path() + "/Apps/Tool.app/Contents/Resources/Settings.xml");
}

void TestCommon::resourceFolderFallsBackToAppData()
{
    // An installed program: no Resources folder beside it, and its own folder
    // is not the user's to write in. The settings go to the user's data folder.
    qunsetenv("QVPACKAGER_RESOURCES");
    QTemporaryDir top, userData;
    QVERIFY(QDir().mkpath(top.path() + "/usr/bin"));
    // The old value is recorded, including whether it existed at all, so the exact earlier state
    // can be restored.
    const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", userData.path().toLocal8Bit());
    const QString folder = Common::resourceDirectoryFor(top.path() + "/usr/bin");
    // The environment is restored before any check, because a failing `QVERIFY2` returns at once
    // and would leave `XDG_DATA_HOME` pointing at a deleted folder.
    if (hadDataHome)
        qputenv("XDG_DATA_HOME", previous);
    else
        qunsetenv("XDG_DATA_HOME");
    QVERIFY2(folder.startsWith(userData.path() + "/"), qPrintable(folder));
    // The result must be a subfolder of the data folder, not the data folder itself.
    QVERIFY2(folder.size() > userData.path().size() + 1, qPrintable(folder));
}

void TestCommon::resourceFolderFromEnvironment()
{
    TestEnv env;
    // "/nowhere" has no Resources folder beside it, so the answer must be the folder the test
    // environment names.
    QCOMPARE(Common::resourceDirectoryFor(QStringLiteral("/nowhere")), env.resources());
}

void TestCommon::resourceDirectoryIsMadeWhenMissing()
{
    TestEnv env;
    QVERIFY(QDir(env.resources()).removeRecursively());
    QCOMPARE(Common::resourceDirectory(), env.resources());
    // Naming it makes nothing; the first start of the registry makes it.
    QVERIFY(!QFileInfo::exists(env.resources()));
    // The registry view is constructed only for its side effect of creating the folder and the
    // database.
    const RegistryView first;
    QVERIFY(QFileInfo(env.resources()).isDir());
    QVERIFY(QFileInfo::exists(env.resources() + QStringLiteral("/Registry.sqlite")));
}

// `QTEST_GUILESS_MAIN` runs the tests under a `QCoreApplication`, with no GUI.
QTEST_GUILESS_MAIN(TestCommon)
#include "tst_common.moc"
