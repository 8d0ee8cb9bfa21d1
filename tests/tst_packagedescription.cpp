/*
 * Checks how a written package is described when it is read at two levels, only the table or also
 * each entry's contents. Each case uses PackageWriter to build a package in a fresh temporary
 * folder, then asks QvPack::describePackage for a PackageDescription. The tests then compare each
 * entry's state and problem, the package-level defects, soundness() and the stored info fields.
 * init gives each test and each data row its own folder, and describeWritten is the one path from
 * writer to description.
 */
#include "packagedescription.h"
#include "packagewriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using QvPack::EntryState;
using QvPack::Inspection;
using QvPack::PackageDescription;

// Registered so that QTest::addColumn and QFETCH can hold these enums as test data.
Q_DECLARE_METATYPE(QvPack::EntryState)
Q_DECLARE_METATYPE(QvPack::Inspection)

class TestPackageDescription : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void entryStateDependsOnHowCloselyItIsRead_data();
    void entryStateDependsOnHowCloselyItIsRead();
    void soundnessNamesDefectsThenFaultyEntries();
    void infoIsReadAsStored();

private:
    // The root lies below the temporary folder and the package file lies beside it, so an entry
    // that leaves the root is not caught by landing in the package's own folder.
    QString root() const { return m_dir->path() + QStringLiteral("/root/"); }
    QString packagePath() const { return m_dir->path() + QStringLiteral("/p.qvpack"); }
    // The package of writer, described below root() as closely as inspection asks.
    PackageDescription describeWritten(const PackageWriter &writer, Inspection inspection);

    // Replaced in init; the assignment drops the previous QTemporaryDir, and a QTemporaryDir
    // deletes its folder by default.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestPackageDescription::init()
{
    // init runs before every test function and before every data row, so no row sees files left by
    // another.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(root()));
}

PackageDescription TestPackageDescription::describeWritten(const PackageWriter &writer, Inspection inspection)
{
    // If writing fails, the default description is returned and the first comparison on the entry
    // count fails instead.
    PackageDescription description;
    if (!writer.write(packagePath()))
        return description;
    const OperationResult read = QvPack::describePackage(packagePath(), root(), inspection, &description);
    // A failed read only warns, so a test still sees whatever was filled in before the failure.
    if (!read.ok)
        qWarning("%s", qPrintable(read.text()));
    return description;
}

void TestPackageDescription::entryStateDependsOnHowCloselyItIsRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<Inspection>("inspection");
    QTest::addColumn<EntryState>("state");

    // A stream that inflates to other bytes looks sound from the table alone.
    const QList<QPair<QString, QPair<EntryState, EntryState>>> kinds = {
        {"sound", {EntryState::Sound, EntryState::Sound}},
        {"not carried", {EntryState::NotIncluded, EntryState::NotIncluded}},
        {"stream garbled", {EntryState::Sound, EntryState::Damaged}},
        {"data beyond the file", {EntryState::Damaged, EntryState::Damaged}},
        {"path leaves the root", {EntryState::Unsafe, EntryState::Unsafe}},
        {"absolute path", {EntryState::Unsafe, EntryState::Unsafe}},
    };
    // Each kind gives two rows, one per inspection level, for twelve rows in all; "stream garbled"
    // expects Sound under Table and Damaged under Contents.
    for (const auto &kind : kinds) {
        QTest::addRow("%s, table", qPrintable(kind.first)) << kind.first << Inspection::Table << kind.second.first;
        QTest::addRow("%s, contents", qPrintable(kind.first)) << kind.first << Inspection::Contents << kind.second.second;
    }
}

void TestPackageDescription::entryStateDependsOnHowCloselyItIsRead()
{
    QFETCH(QString, kind);
    QFETCH(Inspection, inspection);
    QFETCH(EntryState, state);

    PackageWriter writer;
    // The track entry comes first and stays sound, so index 1 is always the entry under test.
    writer.trackFile = "loop.qvtrack";
    writer.addFile("tracks\\", "loop.qvtrack", "track");
    // Stored directories use backslashes; "..\\..\\" climbs two levels above the root and
    // "\\tmp\\" starts at the top of the drive.
    QByteArray directory = "objects\\";
    if (kind == QLatin1String("path leaves the root"))
        directory = "..\\..\\";
    else if (kind == QLatin1String("absolute path"))
        directory = "\\tmp\\";
    // The returned index lets the two cases below alter that entry's record before it is written.
    const int entry = kind == QLatin1String("not carried") ? writer.addExcluded(directory, "rock.3ds")
                                                           : writer.addFile(directory, "rock.3ds", QByteArray(400, 'r'));
    if (kind == QLatin1String("stream garbled")) {
        QByteArray &stored = writer.entries[entry].stored;
        // XOR with 0x55 changes bits in the middle stored byte, so the table still agrees but the
        // stream no longer gives the written bytes.
        stored[stored.size() / 2] = char(stored[stored.size() / 2] ^ 0x55);
    } else if (kind == QLatin1String("data beyond the file")) {
        // An offset of 1 << 20, that is 1048576, lies past the end of this small file, so reading
        // the table alone finds it.
        writer.entries[entry].offset = 1 << 20;
    }

    const PackageDescription description = describeWritten(writer, inspection);
    QCOMPARE(description.entries.size(), 2);
    QCOMPARE(description.entries.at(0).state, EntryState::Sound);
    QVERIFY(description.entries.at(0).problem.isEmpty());
    const QvPack::EntryDescription &described = description.entries.at(1);
    // For the plain case the expected name is "objects\\rock.3ds", the stored directory and file
    // name joined.
    QCOMPARE(described.name, QString::fromLatin1(directory + "rock.3ds"));
    QCOMPARE(described.directory + described.fileName, described.name);
    QCOMPARE(described.state, state);
    // Every state but Sound says why, and only damage and unsafe paths are faults.
    QCOMPARE(described.problem.isEmpty(), state == EntryState::Sound);
    const bool fault = state == EntryState::Damaged || state == EntryState::Unsafe;
    QCOMPARE(described.isFault(), fault);
    const OperationResult soundness = description.soundness();
    QCOMPARE(soundness.ok, !fault);
    // A NotIncluded entry has a problem but is no fault, so soundness stays ok with no problems.
    const QVector<Problem> expected = fault ? QVector<Problem>{{described.name, described.problem}} : QVector<Problem>();
    QCOMPARE(soundness.problems, expected);
}

void TestPackageDescription::soundnessNamesDefectsThenFaultyEntries()
{
    PackageWriter writer;
    writer.trackFile = "loop.qvtrack";
    writer.addFile("tracks\\", "loop.qvtrack", "track");
    // The entries are a sound track, an unsafe "..\\" path, an excluded entry and an unsafe
    // absolute path, in that order.
    writer.addFile("..\\", "evil.txt", "evil");
    writer.addExcluded("objects\\", "gone.3ds");
    writer.addFile("\\tmp\\", "evil.txt", "evil");
    // Four bytes short: the trailer is cut, the entries are still found.
    writer.write(packagePath());
    QFile file(packagePath());
    QVERIFY(file.resize(file.size() - 4));

    PackageDescription description;
    // A cut trailer is a package defect and not a read failure, so describePackage still reports
    // ok.
    QVERIFY(QvPack::describePackage(packagePath(), root(), Inspection::Contents, &description).ok);
    QVERIFY2(description.defects.join(QLatin1Char('|')).contains(QLatin1String("trailer")),
             qPrintable(description.defects.join(QLatin1Char('|'))));

    const OperationResult soundness = description.soundness();
    QVERIFY(!soundness.ok);
    QVERIFY(!soundness.cancelled);
    // Soundness lists the defects first, with empty subjects, then the faulty entries in table
    // order: indexes 1 and 3, leaving out the excluded entry at index 2.
    QVector<Problem> expected;
    for (const QString &defect : description.defects)
        expected.append({QString(), defect});
    expected.append({QStringLiteral("..\\evil.txt"), description.entries.at(1).problem});
    expected.append({QStringLiteral("\\tmp\\evil.txt"), description.entries.at(3).problem});
    QCOMPARE(soundness.problems, expected);
}

void TestPackageDescription::infoIsReadAsStored()
{
    PackageWriter writer;
    // The non-ASCII bytes must come back as Latin-1 characters, as the comparison with fromLatin1
    // shows.
    writer.title = "Loop \xe9t\xe9";
    writer.author = "Zo\xeb";
    writer.comment = "Two\nlines";
    writer.trackFile = "loop.qvtrack";
    // The four info bytes are read back as ints in the same order.
    writer.infoBytes[0] = 2;
    writer.infoBytes[1] = 6;
    writer.infoBytes[2] = 3;
    writer.infoBytes[3] = 7;
    writer.addFile("tracks\\", "loop.qvtrack", "track");

    const PackageDescription description = describeWritten(writer, Inspection::Table);
    QCOMPARE(description.title, QString::fromLatin1("Loop \xe9t\xe9"));
    QCOMPARE(description.author, QString::fromLatin1("Zo\xeb"));
    QCOMPARE(description.comment, QStringLiteral("Two\nlines"));
    QCOMPARE(description.trackFile, QStringLiteral("loop.qvtrack"));
    QCOMPARE(description.infoBytes, (QVector<int>{2, 6, 3, 7}));
    QVERIFY(description.defects.isEmpty());
    QVERIFY(description.soundness().ok);
    QCOMPARE(description.entries.size(), 1);
    // 5 is the length of "track", the entry's unpacked size.
    QCOMPARE(description.entries.first().size, 5);
    QVERIFY(description.entries.first().compressedSize > 0);
}

QTEST_GUILESS_MAIN(TestPackageDescription)
#include "tst_packagedescription.moc"
