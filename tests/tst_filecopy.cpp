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
    void copyToNewNamesTheFileAndTheReason_data();
    void copyToNewNamesTheFileAndTheReason();
    void makeFoldersNamesTheFolderAndTheReason();
};

void TestFileCopy::replacesTheDestination_data()
{
    QTest::addColumn<QByteArray>("old"); // null: no file there yet
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("new file") << QByteArray() << QByteArray("package");
    QTest::newRow("over a longer file") << QByteArray(5000, 'o') << QByteArray("package");
    QTest::newRow("over a shorter file, several blocks") << QByteArray("old") << QByteArray(200 * 1024, 'p');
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
    if (!old.isNull())
        QVERIFY(writeAll(destination, old));

    const OperationResult copied = FileCopy::copyReplacing(source, destination);
    QVERIFY2(copied.ok, qPrintable(copied.text()));
    QVERIFY(copied.problems.isEmpty());
    QCOMPARE(readAll(destination), contents);
    QCOMPARE(readAll(source), contents);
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
    if (fault != QLatin1String("missing"))
        QVERIFY(writeAll(source, QByteArray(fault.contains("large") ? 300 * 1024 : 1000, 'n')));
    if (fault == QLatin1String("folder")) {
        destination = dir.filePath("folder.qvpack");
        QVERIFY(QDir().mkpath(destination + "/inside"));
    }

    OperationResult copied;
    if (fault.startsWith(QLatin1String("full"))) {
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
    QVERIFY2(error.section(QStringLiteral(": "), 1).trimmed().size() > 0, qPrintable(error));
    if (fault == QLatin1String("folder"))
        QVERIFY(QFileInfo(destination + "/inside").isDir());
    QCOMPARE(readAll(dir.filePath("copy.qvpack")), old);
    // Nothing half-written is left beside it.
    QStringList expected{"copy.qvpack"};
    if (fault != QLatin1String("missing"))
        expected << "source.qvpack";
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), expected);
}

void TestFileCopy::copyToNewNamesTheFileAndTheReason_data()
{
    QTest::addColumn<QString>("fault"); // empty: none
    QTest::addColumn<QString>("named"); // source or destination
    QTest::addColumn<QString>("reason");
    QTest::newRow("copied") << "" << "" << "";
    QTest::newRow("source missing") << "missing" << "source" << "No such file or directory";
    QTest::newRow("destination there") << "exists" << "destination" << "File exists";
    QTest::newRow("destination a link") << "link" << "destination" << "File exists";
    QTest::newRow("no such folder") << "no folder" << "destination" << "No such file or directory";
    QTest::newRow("file too large") << "limit" << "destination" << "File too large";
}

void TestFileCopy::copyToNewNamesTheFileAndTheReason()
{
    QFETCH(QString, fault);
    QFETCH(QString, named);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString source = dir.filePath("kept/oak.3ds");
    QString destination = dir.filePath("copy.3ds");
    const QByteArray contents(300 * 1024, 'k');
    if (fault != QLatin1String("missing"))
        QVERIFY(writeAll(source, contents));
    QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (fault == QLatin1String("exists"))
        QVERIFY(writeAll(destination, "mine"));
    if (fault == QLatin1String("link"))
        QVERIFY(QFile::link(dir.filePath("outside.3ds"), destination));
    if (fault == QLatin1String("no folder"))
        destination = dir.filePath("none/copy.3ds");

    OperationResult copied;
    if (fault == QLatin1String("limit")) {
        FileSizeLimit limit(100 * 1024);
        copied = FileCopy::copyToNew(source, destination);
    } else {
        copied = FileCopy::copyToNew(source, destination);
    }
    if (fault.isEmpty()) {
        QVERIFY2(copied.ok, qPrintable(copied.text()));
        QCOMPARE(readAll(destination), contents);
        QCOMPARE(QFileInfo(destination).permissions() & 0x7000, QFileInfo(source).permissions() & 0x7000);
        return;
    }
    QVERIFY(!copied.ok);
    const QString file = named == QLatin1String("source") ? source : destination;
    const QString what = named == QLatin1String("source") ? QStringLiteral(" could not be read: ") : QStringLiteral(" could not be written: ");
    QCOMPARE(copied.text(), file + what + reason);
    // Nothing of the copy is left, and nothing the way was blocked with changed.
    QCOMPARE(readAll(dir.filePath("copy.3ds")), fault == QLatin1String("exists") ? QByteArray("mine") : QByteArray());
    QVERIFY(!QFileInfo::exists(dir.filePath("outside.3ds")));
    if (fault == QLatin1String("limit"))
        QVERIFY(!QFileInfo::exists(destination));
}

void TestFileCopy::makeFoldersNamesTheFolderAndTheReason()
{
    QTemporaryDir dir;
    QVERIFY(FileCopy::makeFolders(dir.filePath("Backups/1/objects/trees")).ok);
    QVERIFY(QFileInfo(dir.filePath("Backups/1/objects/trees")).isDir());
    QVERIFY(FileCopy::makeFolders(dir.filePath("Backups/1/objects")).ok); // there already

    QVERIFY(writeAll(dir.filePath("Packages"), "a file in the way"));
    const OperationResult made = FileCopy::makeFolders(dir.filePath("Packages/sub"));
    QVERIFY(!made.ok);
    QCOMPARE(made.text(), QStringLiteral("The folder %1 could not be made: File exists").arg(dir.filePath("Packages")));
    QCOMPARE(readAll(dir.filePath("Packages")), QByteArray("a file in the way"));
}

QTEST_GUILESS_MAIN(TestFileCopy)
#include "tst_filecopy.moc"
