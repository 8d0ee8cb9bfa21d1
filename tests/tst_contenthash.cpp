// The content hash the registry records: the same 16 bytes however the
// content arrives, in one piece, in pieces while it is written, or read back
// from the file.

#include "contenthash.h"
#include "files.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

using namespace Registry;

namespace {

QByteArray pseudoRandom(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(26);
    for (char &byte : bytes)
        byte = char(generator.generate());
    return bytes;
}

constexpr int chunk = 256 * 1024; // what contentHashOfFile reads at once

} // namespace

class TestContentHash : public QObject
{
    Q_OBJECT

private slots:
    void piecesHashAsTheWhole_data();
    void piecesHashAsTheWhole();
    void fileHashesAsItsContent_data();
    void fileHashesAsItsContent();
    void unreadableFileSaysWhy();
};

void TestContentHash::piecesHashAsTheWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("piece");
    // XXH3 changes its inner loop at 16, 128, 240 bytes and at its 1 KiB
    // stripe blocks: pieces that cross each of those.
    QTest::newRow("empty") << 0 << 1;
    QTest::newRow("bytewise, short") << 17 << 1;
    QTest::newRow("7s over 240") << 241 << 7;
    QTest::newRow("64s over a block") << 1025 << 64;
    QTest::newRow("odd pieces, long") << 3 * chunk + 5 << 4099;
    QTest::newRow("whole chunks plus one") << chunk + 1 << chunk;
}

void TestContentHash::piecesHashAsTheWhole()
{
    QFETCH(int, size);
    QFETCH(int, piece);
    const QByteArray content = pseudoRandom(size);
    const QByteArray whole = contentHash(content);
    QCOMPARE(whole.size(), 16);

    ContentHasher hasher;
    hasher.update("stale", 5);
    hasher.reset(); // what came before a reset is forgotten
    for (int at = 0; at < size; at += piece)
        hasher.update(content.constData() + at, size_t(qMin(piece, size - at)));
    QCOMPARE(hasher.digest(), whole);
    QCOMPARE(hasher.digest(), whole); // a digest does not end the hashing
    if (size > 0) {
        QVERIFY(contentHash(content.left(size - 1)) != whole);
        QByteArray changed = content;
        changed[size / 2] = char(changed[size / 2] ^ 1);
        QVERIFY(contentHash(changed) != whole);
    }
}

void TestContentHash::fileHashesAsItsContent_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one byte") << 1;
    QTest::newRow("one chunk") << chunk;
    QTest::newRow("a chunk and a byte") << chunk + 1;
    QTest::newRow("several chunks") << 3 * chunk - 17;
}

void TestContentHash::fileHashesAsItsContent()
{
    QFETCH(int, size);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray content = pseudoRandom(size);
    QVERIFY(writeAll(dir.filePath(QStringLiteral("file.bin")), content));

    const int dirfd = open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(dirfd >= 0);
    QString error;
    const QByteArray hash = contentHashOfFile(dirfd, "file.bin", &error);
    close(dirfd);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(hash, contentHash(content));

    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("file.bin")));
    QCOMPARE(contentHashOfFile(AT_FDCWD, path.constData(), &error), contentHash(content));
}

void TestContentHash::unreadableFileSaysWhy()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray missing = QFile::encodeName(dir.filePath(QStringLiteral("missing.bin")));
    QString error;
    QVERIFY(contentHashOfFile(AT_FDCWD, missing.constData(), &error).isEmpty());
    QVERIFY2(error.contains(QLatin1String("missing.bin")), qPrintable(error));
    // A folder opens, but cannot be read.
    error.clear();
    const QByteArray folder = QFile::encodeName(dir.path());
    QVERIFY(contentHashOfFile(AT_FDCWD, folder.constData(), &error).isEmpty());
    QVERIFY(!error.isEmpty());
}

QTEST_GUILESS_MAIN(TestContentHash)
#include "tst_contenthash.moc"
