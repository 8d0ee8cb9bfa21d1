/*
 * Tests FileCopy's two operations on real files inside a QTemporaryDir. The copyReplacing cases
 * are data-driven. On success the destination must equal the source, the source must be unchanged
 * and no extra file may be left in the folder. On failure the old destination must survive byte
 * for byte, and the error text must start with the path of the file that failed. The makeFolders
 * test covers nested creation, a repeat call, and a file standing in the path.
 */
#include "filecopy.h"
#include "packagecreatorfixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestFileCopy : public QObject
{
    Q_OBJECT

private slots:
    void replacesTheDestination_data();
    void replacesTheDestination();
    void failedCopyKeepsTheOldFile_data();
    void failedCopyKeepsTheOldFile();
    void makeFoldersNamesTheFolderAndTheReason();
};

void TestFileCopy::replacesTheDestination_data()
{
    QTest::addColumn<QByteArray>("old"); // null: no file there yet
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("new file") << QByteArray() << QByteArray("package");
    QTest::newRow("over a longer file") << QByteArray(5000, 'o') << QByteArray("package");
    QTest::newRow("over a shorter file, several blocks") << QByteArray("old") << QByteArray(200 * 1024, 'p');
    // The source here is empty while a file already exists at the destination, so the copy must
    // leave the destination with zero bytes.
    QTest::newRow("empty source") << QByteArray("old") << QByteArray("");
}

void TestFileCopy::replacesTheDestination()
{
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, contents);
    QTemporaryDir dir;
    const QString source = dir.filePath("source.qvpack");
    const QString destination = dir.filePath("copy.qvpack");
    QVERIFY(writeAll(source, contents));
    // Only the "new file" row has a null old; every other row puts a file at the destination
    // first, so the copy must replace it.
    if (!old.isNull())
        QVERIFY(writeAll(destination, old));

    const OperationResult copied = FileCopy::copyReplacing(source, destination);
    QVERIFY2(copied.ok, qPrintable(copied.text()));
    QVERIFY(copied.problems.isEmpty());
    QCOMPARE(readAll(destination), contents);
    QCOMPARE(readAll(source), contents);
    // QDir::Files lists regular files only, so a leftover temporary or partial file beside the
    // copy would make this list longer.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"copy.qvpack", "source.qvpack"}));
}

void TestFileCopy::failedCopyKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("named"); // the file the error must name: source or destination
    QTest::newRow("disk full") << "full" << "destination";
    QTest::newRow("disk full after several blocks") << "full, large" << "destination";
    QTest::newRow("folder in the way") << "folder" << "destination";
    QTest::newRow("source missing") << "missing" << "source";
}

void TestFileCopy::failedCopyKeepsTheOldFile()
{
    QFETCH(QString, fault);
    QFETCH(QString, named);
    QTemporaryDir dir;
    const QString source = dir.filePath("source.qvpack");
    QString destination = dir.filePath("copy.qvpack");
    const QByteArray old(100, 'o');
    QVERIFY(writeAll(destination, old));
    // With no source written, the "missing" row can only fail on the source, which is why its
    // error must name the source path.
    if (fault != QLatin1String("missing"))
        QVERIFY(writeAll(source, QByteArray(fault.contains("large") ? 300 * 1024 : 1000, 'n')));
    // This row points the destination at a new directory that holds a subfolder, and leaves
    // copy.qvpack untouched for the final check.
    if (fault == QLatin1String("folder")) {
        destination = dir.filePath("folder.qvpack");
        QVERIFY(QDir().mkpath(destination + "/inside"));
    }

    OperationResult copied;
    if (fault.startsWith(QLatin1String("full"))) {
        // The limit is built from old's 100 bytes and lives only until the end of this block. The
        // source is 1000 bytes, or 300 KiB in the large row, so this copy is expected to fail.
        FileSizeLimit limit(old.size());
        copied = FileCopy::copyReplacing(source, destination);
    } else {
        copied = FileCopy::copyReplacing(source, destination);
    }
    QVERIFY(!copied.ok);
    const QString error = copied.text();
    // The reason follows the name of the file that failed.
    const QString prefix = (named == QLatin1String("source") ? source : destination) + QStringLiteral(" could not be ");
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    // The text after the first ": " is the reason, and it must not be blank, so a message that
    // only names the file fails.
    QVERIFY2(error.section(QStringLiteral(": "), 1).trimmed().size() > 0, qPrintable(error));
    if (fault == QLatin1String("folder"))
        QVERIFY(QFileInfo(destination + "/inside").isDir());
    QCOMPARE(readAll(dir.filePath("copy.qvpack")), old);
    // Nothing half-written is left beside it.
    QStringList expected{"copy.qvpack"};
    if (fault != QLatin1String("missing"))
        expected << "source.qvpack";
    // The folder row's directory is not a regular file, so it never appears in this list.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), expected);
}

void TestFileCopy::makeFoldersNamesTheFolderAndTheReason()
{
    QTemporaryDir dir;
    QVERIFY(FileCopy::makeFolders(dir.filePath("Backups/1/objects/trees")).ok);
    QVERIFY(QFileInfo(dir.filePath("Backups/1/objects/trees")).isDir());
    // A second call on folders that already exist must also report success.
    QVERIFY(FileCopy::makeFolders(dir.filePath("Backups/1/objects")).ok); // there already

    QVERIFY(writeAll(dir.filePath("Packages"), "a file in the way"));
    const OperationResult made = FileCopy::makeFolders(dir.filePath("Packages/sub"));
    QVERIFY(!made.ok);
    // The message names Packages, the component that a file occupies, and not the requested
    // Packages/sub.
    QCOMPARE(made.text(), QStringLiteral("The folder %1 could not be made: File exists").arg(dir.filePath("Packages")));
    QCOMPARE(readAll(dir.filePath("Packages")), QByteArray("a file in the way"));
}

// QTEST_GUILESS_MAIN builds main without a GUI application, and the moc include supplies the
// Q_OBJECT code for a class defined in this .cpp.
QTEST_GUILESS_MAIN(TestFileCopy)
#include "tst_filecopy.moc"
