/*
 * Tests FileOperations, which writes and reads binary items on a C FILE. Its second constructor
 * argument is expected to turn little-endian integers, floats and string lengths into big-endian
 * ones. Each data row carries one write or read as a std::function lambda. The test runs that
 * lambda on a tmpfile and compares both the bytes or value and the final file position, so it
 * fixes how far each call advances as well as what it returns. Further tests cover fileLength,
 * including on a stream over memory, and the static byte-swapping helpers.
 */
#include "fileoperations.h"

#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

using WriteStep = std::function<void(FileOperations &)>;
using ReadStep = std::function<QVariant(FileOperations &)>;
// Declaring these std::function types as metatypes lets QTest store them in data columns and get
// them back with QFETCH.
Q_DECLARE_METATYPE(WriteStep)
Q_DECLARE_METATYPE(ReadStep)

namespace {

// A real file (with a descriptor) holding bytes, positioned at its start.
FILE *fileWith(const QByteArray &bytes)
{
    // tmpfile gives a real file with a descriptor; if it fails, qFatal ends the whole run, because
    // no row could proceed.
    FILE *file = tmpfile();
    if (!file)
        qFatal("tmpfile failed");
    fwrite(bytes.constData(), 1, size_t(bytes.size()), file);
    // Rewinding puts the stream at offset 0, so read rows start at the first byte and ftell counts
    // exactly what the step consumed.
    rewind(file);
    return file;
}

QByteArray contentsOf(FILE *file)
{
    // Flushing pushes the stream's buffered writes out before they are read back. The rewind then
    // moves the position to 0, which is why callers must check ftell before calling this.
    fflush(file);
    rewind(file);
    QByteArray bytes;
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, qsizetype(got));
    return bytes;
}

QVariant takeString(const QByteArray &text)
{
    return text;
}

QVariant takeBytes(char *bytes, int count)
{
    // A null buffer becomes the string "null", so rows can tell a failed read apart from an empty
    // result.
    if (!bytes)
        return QStringLiteral("null");
    const QByteArray value(bytes, count);
    // The buffer from readBytes is released with std::free after count bytes are copied from it;
    // count includes the terminator when one was requested.
    std::free(bytes);
    return value;
}

} // namespace

class TestFileOperations : public QObject
{
    Q_OBJECT

private slots:
    void writesItems_data();
    void writesItems();
    void readsItems_data();
    void readsItems();
    void fileLengthIgnoresPosition();
    void fileLengthOfStreamInMemory();
    void reverseSwapsFourBytes();
};

void TestFileOperations::writesItems_data()
{
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<WriteStep>("step");
    QTest::addColumn<QByteArray>("expected");

    // Without reverse, the rows expect little-endian bytes: 1 is 01 00 00 00 and -2 is fe ff ff
    // ff.
    QTest::newRow("integer 1, little-endian") << false << WriteStep([](FileOperations &s) { s.writeInteger(1); })
                                              << QByteArray::fromHex("01000000");
    QTest::newRow("integer 1, big-endian") << true << WriteStep([](FileOperations &s) { s.writeInteger(1); })
                                           << QByteArray::fromHex("00000001");
    QTest::newRow("integer -2") << false << WriteStep([](FileOperations &s) { s.writeInteger(-2); })
                                << QByteArray::fromHex("feffffff");
    QTest::newRow("float 1.0, little-endian") << false << WriteStep([](FileOperations &s) { s.writeFloat(1.0f); })
                                              << QByteArray::fromHex("0000803f");
    QTest::newRow("float 1.0, big-endian") << true << WriteStep([](FileOperations &s) { s.writeFloat(1.0f); })
                                           << QByteArray::fromHex("3f800000");
    // A string is written as a four-byte length in the stream's order, then its bytes with no
    // terminator: abc is 03000000 followed by 616263, seven bytes in all.
    QTest::newRow("empty string") << false << WriteStep([](FileOperations &s) { s.writeString(""); })
                                  << QByteArray::fromHex("00000000");
    QTest::newRow("abc, little-endian") << false << WriteStep([](FileOperations &s) { s.writeString("abc"); })
                                        << QByteArray::fromHex("03000000616263");
    QTest::newRow("abc, big-endian") << true << WriteStep([](FileOperations &s) { s.writeString("abc"); })
                                     << QByteArray::fromHex("00000003616263");
    QTest::newRow("byte") << true << WriteStep([](FileOperations &s) { s.writeByte(char(0x80)); })
                          << QByteArray::fromHex("80");
    // writeBytes copies raw bytes in their given order even on a reversed stream, and a count of 0
    // writes nothing.
    QTest::newRow("bytes are never reversed") << true << WriteStep([](FileOperations &s) { s.writeBytes("abcd", 4); })
                                              << QByteArray("abcd");
    QTest::newRow("no bytes") << false << WriteStep([](FileOperations &s) { s.writeBytes("abcd", 0); })
                              << QByteArray();
    QTest::newRow("null run of 0") << false << WriteStep([](FileOperations &s) { s.writeNull(0); }) << QByteArray();
    // writeNull(n) writes n zero bytes, and n of 0 leaves the file empty.
    QTest::newRow("null run of 300") << false << WriteStep([](FileOperations &s) { s.writeNull(300); })
                                     << QByteArray(300, '\0');
    // A tag is written as its four ASCII letters and is unaffected by reverse. A Key outside the
    // seven tags, such as 7, or NoKey writes nothing and leaves the position at 0.
    QTest::newRow("tag ENVC, big-endian stream") << true << WriteStep([](FileOperations &s) { s.writeKey(FileOperations::ENVC); })
                                                 << QByteArray("ENVC");
    QTest::newRow("tag QVTI") << false << WriteStep([](FileOperations &s) { s.writeKey(FileOperations::QVTI); })
                              << QByteArray("QVTI");
    QTest::newRow("key 7 writes nothing") << false << WriteStep([](FileOperations &s) { s.writeKey(FileOperations::Key(7)); })
                                          << QByteArray();
    QTest::newRow("no key writes nothing") << false << WriteStep([](FileOperations &s) { s.writeKey(FileOperations::NoKey); })
                                           << QByteArray();
}

void TestFileOperations::writesItems()
{
    QFETCH(bool, reverse);
    QFETCH(WriteStep, step);
    QFETCH(QByteArray, expected);

    FILE *file = fileWith(QByteArray());
    FileOperations stream(file, reverse);
    step(stream);
    // The position is checked first because contentsOf rewinds the file.
    QCOMPARE(ftell(file), long(expected.size()));
    QCOMPARE(contentsOf(file).toHex(), expected.toHex());
    fclose(file);
}

void TestFileOperations::readsItems_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<ReadStep>("step");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<int>("consumed");

    // Each ReadStep wraps its result in a QVariant so that rows of different types share one
    // expected column; byte and key results are widened to int.
    const ReadStep integer = [](FileOperations &s) { return QVariant(s.readInteger()); };
    const ReadStep real = [](FileOperations &s) { return QVariant(s.readFloat()); };
    const ReadStep string = [](FileOperations &s) { return takeString(s.readString()); };
    const ReadStep byte = [](FileOperations &s) { return QVariant(int(s.readByte())); };
    const ReadStep boolean = [](FileOperations &s) { return QVariant(s.readBool()); };
    const ReadStep key = [](FileOperations &s) { return QVariant(int(s.readKey())); };

    QTest::newRow("integer, little-endian") << QByteArray::fromHex("01000000") << false << integer << QVariant(1) << 4;
    QTest::newRow("integer, big-endian") << QByteArray::fromHex("00000001") << true << integer << QVariant(1) << 4;
    // Reading with too few bytes yields 0 instead of failing: two bytes left give integer 0 and
    // advance by 2, and no bytes left give float 0.0 with no advance.
    QTest::newRow("integer cut short reads 0") << QByteArray::fromHex("0102") << false << integer << QVariant(0) << 2;
    QTest::newRow("float, big-endian") << QByteArray::fromHex("3f800000") << true << real << QVariant(1.0f) << 4;
    QTest::newRow("float at the end reads 0") << QByteArray() << false << real << QVariant(0.0f) << 0;

    // Strings read back as QByteArray, with the length prefix in the stream's order; consumed
    // counts the 4-byte prefix plus the bytes taken.
    QTest::newRow("string abc") << QByteArray::fromHex("03000000616263") << false << string << QVariant(QByteArray("abc")) << 7;
    QTest::newRow("string abc, big-endian") << QByteArray::fromHex("00000003616263") << true << string
                                            << QVariant(QByteArray("abc")) << 7;
    QTest::newRow("empty string") << QByteArray::fromHex("00000000ff") << false << string << QVariant(QByteArray()) << 4;
    // A negative length gives an empty string, and only the prefix is consumed.
    QTest::newRow("length -1") << QByteArray::fromHex("ffffffff616263") << false << string << QVariant(QByteArray()) << 4;
    // A length past the end is cut to what remains: 0x10 asks for 16 bytes but only ab is left, so
    // 6 bytes are consumed. A length of 2^31-1 likewise yields just x.
    QTest::newRow("length beyond the end is cut") << QByteArray::fromHex("100000006162") << false << string
                                                  << QVariant(QByteArray("ab")) << 6;
    QTest::newRow("length 2^31-1") << QByteArray::fromHex("ffffff7f78") << false << string << QVariant(QByteArray("x")) << 5;
    QTest::newRow("string at the end") << QByteArray() << false << string << QVariant(QByteArray()) << 0;

    // The byte is read as signed, so 0x80 gives -128 and 0xff gives -1.
    QTest::newRow("byte 0x80") << QByteArray::fromHex("80") << false << byte << QVariant(-128) << 1;
    QTest::newRow("byte 0xff") << QByteArray::fromHex("ff") << false << byte << QVariant(-1) << 1;
    QTest::newRow("bool 0x01") << QByteArray::fromHex("01") << false << boolean << QVariant(false) << 1;
    QTest::newRow("bool 0xff") << QByteArray::fromHex("ff") << false << boolean << QVariant(true) << 1;

    // The order of this list gives each tag's Key value, 0 to 6, and each tag is read on a
    // reversed stream without its letters being swapped.
    const char *const tags[] = { "QVTI", "QVSE", "TRCK", "INFO", "SCOB", "TERA", "ENVC" };
    for (int i = 0; i < 7; ++i)
        QTest::newRow(tags[i]) << QByteArray(tags[i]) << true << key << QVariant(i) << 4;
    // Matching is case-sensitive and still consumes four bytes when no tag matches; with only
    // three bytes left it consumes those three.
    QTest::newRow("lower case") << QByteArray("envc") << false << key << QVariant(int(FileOperations::NoKey)) << 4;
    QTest::newRow("no tag") << QByteArray::fromHex("41424344") << false << key << QVariant(int(FileOperations::NoKey)) << 4;
    QTest::newRow("tag cut short") << QByteArray("QVT") << false << key << QVariant(int(FileOperations::NoKey)) << 3;

    // With the flag true, readBytes returns count bytes plus a trailing zero, so 3 gives abc and a
    // zero, and 0 gives a lone zero. The position moves only by count.
    QTest::newRow("3 bytes, terminated") << QByteArray("abc") << false
                                         << ReadStep([](FileOperations &s) { return takeBytes(s.readBytes(3, true), 4); })
                                         << QVariant(QByteArray("abc", 4)) << 3;
    QTest::newRow("3 bytes") << QByteArray("abcd") << false
                             << ReadStep([](FileOperations &s) { return takeBytes(s.readBytes(3, false), 3); })
                             << QVariant(QByteArray("abc")) << 3;
    QTest::newRow("0 bytes, terminated") << QByteArray("abc") << false
                                         << ReadStep([](FileOperations &s) { return takeBytes(s.readBytes(0, true), 1); })
                                         << QVariant(QByteArray("", 1)) << 0;
    // Asking for more than remains, for 2^31-1 bytes, or for a negative count returns null without
    // moving the position.
    QTest::newRow("more bytes than remain") << QByteArray("abc") << false
                                            << ReadStep([](FileOperations &s) { return takeBytes(s.readBytes(4, false), 4); })
                                            << QVariant(QStringLiteral("null")) << 0;
    QTest::newRow("2^31-1 bytes") << QByteArray("abc") << false
                                  << ReadStep([](FileOperations &s) { return takeBytes(s.readBytes(0x7fffffff, true), 0); })
                                  << QVariant(QStringLiteral("null")) << 0;
    QTest::newRow("negative count") << QByteArray("abc") << false
                                    << ReadStep([](FileOperations &s) { return takeBytes(s.readBytes(-1, false), 0); })
                                    << QVariant(QStringLiteral("null")) << 0;

    // readNull skips forward: 0 or a negative count does nothing, and a skip past the end stops at
    // the end, offset 3 here.
    QTest::newRow("skip 0") << QByteArray("abc") << false
                            << ReadStep([](FileOperations &s) { s.readNull(0); return QVariant(); }) << QVariant() << 0;
    QTest::newRow("skip -5") << QByteArray("abc") << false
                             << ReadStep([](FileOperations &s) { s.readNull(-5); return QVariant(); }) << QVariant() << 0;
    QTest::newRow("skip 2") << QByteArray("abc") << false
                            << ReadStep([](FileOperations &s) { s.readNull(2); return QVariant(); }) << QVariant() << 2;
    QTest::newRow("skip past the end") << QByteArray("abc") << false
                                       << ReadStep([](FileOperations &s) { s.readNull(300); return QVariant(); }) << QVariant() << 3;
}

void TestFileOperations::readsItems()
{
    QFETCH(QByteArray, input);
    QFETCH(bool, reverse);
    QFETCH(ReadStep, step);
    QFETCH(QVariant, expected);
    QFETCH(int, consumed);

    FILE *file = fileWith(input);
    FileOperations stream(file, reverse);
    QCOMPARE(step(stream), expected);
    QCOMPARE(ftell(file), long(consumed));
    fclose(file);
}

void TestFileOperations::fileLengthIgnoresPosition()
{
    FILE *file = fileWith(QByteArray(10, 'x'));
    FileOperations stream(file, false);
    // fileLength must report the whole size, 10, and then restore the position it found, 7.
    fseek(file, 7, SEEK_SET);
    QCOMPARE(stream.fileLength(), 10L);
    QCOMPARE(ftell(file), 7L);
    fclose(file);
}

void TestFileOperations::fileLengthOfStreamInMemory()
{
    // The package reader parses its tail from memory: lengths must be bounded there too.
    QByteArray bytes = QByteArray::fromHex("ffffff7f616263");
    // The buffer holds a length prefix of 2^31-1 followed by abc, 7 bytes in all, opened read-only
    // through POSIX fmemopen.
    FILE *memory = fmemopen(bytes.data(), size_t(bytes.size()), "rb");
    QVERIFY(memory);
    FileOperations stream(memory, false);
    fseek(memory, 2, SEEK_SET);
    QCOMPARE(stream.fileLength(), 7L);
    QCOMPARE(ftell(memory), 2L);
    rewind(memory);
    // The huge prefix is cut to the 3 bytes that remain, which leaves the stream at its end, so
    // the following one-byte readBytes must return null.
    QCOMPARE(takeString(stream.readString()), QVariant(QByteArray("abc")));
    QVERIFY(!stream.readBytes(1, false));
    fclose(memory);
}

void TestFileOperations::reverseSwapsFourBytes()
{
    // reverseBytes reverses a four-byte value in place: 0x01020304 becomes 0x04030201.
    int value = 0x01020304;
    FileOperations::reverseBytes(&value);
    QCOMPARE(value, 0x04030201);
    // 1.0f is 3f 80 00 00; reversed, its bytes read 00 00 80 3f.
    float real = 1.0f;
    FileOperations::reverseBytes(&real);
    quint32 bits = 0;
    std::memcpy(&bits, &real, sizeof bits);
    QCOMPARE(bits, quint32(0x0000803f));
    char a = 'a', b = 'b';
    // swapBytes exchanges the two chars it points at, turning a, b into b, a.
    FileOperations::swapBytes(&a, &b);
    QCOMPARE(QByteArray() + a + b, QByteArray("ba"));
}

QTEST_GUILESS_MAIN(TestFileOperations)
#include "tst_fileoperations.moc"
