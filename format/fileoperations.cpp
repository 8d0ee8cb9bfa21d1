#include "fileoperations.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// Both formats are read from files that strangers hand us, so every length
// taken from a file is bounded by the bytes that remain before anything is
// allocated. Reads past the end yield zeros, as they always did.

namespace {

const char *const kTags[] = { "QVTI", "QVSE", "TRCK", "INFO", "SCOB", "TERA", "ENVC" };
const int kTagCount = int(sizeof(kTags) / sizeof(kTags[0]));

// Integers and floats are four bytes in the file's byte order.
template <typename T>
void writeFourBytes(FILE *file, bool reverse, T value)
{
    static_assert(sizeof(T) == 4);
    if (reverse)
        FileOperations::reverseBytes(&value);
    fwrite(&value, 4, 1, file);
}

// Zero past the end of the file.
template <typename T>
T readFourBytes(FILE *file, bool reverse)
{
    static_assert(sizeof(T) == 4);
    T value {};
    if (fread(&value, 1, 4, file) != 4)
        return T {};
    if (reverse)
        FileOperations::reverseBytes(&value);
    return value;
}

} // namespace

FileOperations::FileOperations(FILE *file, bool reverse)
    : reverse(reverse)
    , file(file)
{
}

void FileOperations::writeInteger(int value)
{
    writeFourBytes(file, reverse, value);
}

void FileOperations::writeFloat(float value)
{
    writeFourBytes(file, reverse, value);
}

void FileOperations::writeByte(char value)
{
    fwrite(&value, 1, 1, file);
}

void FileOperations::writeBytes(const char *data, unsigned long count)
{
    if (count > 0)
        fwrite(data, 1, count, file);
}

void FileOperations::writeString(const char *text)
{
    const size_t length = text ? std::strlen(text) : 0;
    writeInteger(int(length));
    writeBytes(text, length);
}

void FileOperations::writeString(const QByteArray &text)
{
    writeString(text.constData());
}

void FileOperations::writeNull(unsigned long count)
{
    static const char zeros[256] = {};
    while (count > 0) {
        const unsigned long chunk = std::min<unsigned long>(count, sizeof(zeros));
        fwrite(zeros, 1, chunk, file);
        count -= chunk;
    }
}

void FileOperations::writeKey(Key key)
{
    if (key >= 0 && key < kTagCount)
        fwrite(kTags[key], 1, 4, file);
}

int FileOperations::readInteger()
{
    return readFourBytes<int>(file, reverse);
}

float FileOperations::readFloat()
{
    return readFourBytes<float>(file, reverse);
}

char FileOperations::readByte()
{
    const int c = fgetc(file);
    return c == EOF ? char(0) : char(c);
}

bool FileOperations::readBool()
{
    const int c = fgetc(file);
    return c == 0xFF;
}

char *FileOperations::readBytes(int count, bool terminate)
{
    if (count < 0 || count > remaining())
        return nullptr;
    char *buffer = static_cast<char *>(std::malloc(size_t(count) + 1));
    if (!buffer)
        return nullptr;
    const size_t got = fread(buffer, 1, size_t(count), file);
    std::memset(buffer + got, 0, size_t(count) - got + 1);
    (void)terminate; // the buffer always has room for the terminator
    return buffer;
}

QByteArray FileOperations::readString()
{
    const QByteArray text = readRawString();
    return text.left(qstrnlen(text.constData(), size_t(text.size())));
}

QByteArray FileOperations::readRawString()
{
    const int length = readInteger();
    if (length <= 0)
        return QByteArray();
    // A length beyond the end of the file is cut to what remains, so a hostile
    // length cannot make us allocate gigabytes; the caller sees the end of file.
    const long available = std::min<long>(length, remaining());
    QByteArray text(available, Qt::Uninitialized);
    text.resize(qsizetype(fread(text.data(), 1, size_t(available), file)));
    return text;
}

FileOperations::Key FileOperations::readKey()
{
    char tag[5] = {};
    if (fread(tag, 1, 4, file) != 4)
        return NoKey;
    for (int i = 0; i < kTagCount; ++i) {
        if (std::memcmp(tag, kTags[i], 4) == 0)
            return Key(i);
    }
    return NoKey;
}

void FileOperations::readNull(int count)
{
    char scratch[256];
    while (count > 0) {
        const int chunk = std::min<int>(count, int(sizeof(scratch)));
        if (fread(scratch, 1, size_t(chunk), file) != size_t(chunk))
            return;
        count -= chunk;
    }
}

long FileOperations::fileLength()
{
    const int descriptor = fileno(file);
    struct stat status;
    if (descriptor >= 0 && fstat(descriptor, &status) == 0)
        return long(status.st_size);

    // A stream without a descriptor (a buffer in memory) keeps its length:
    // measure it once, then go back.
    if (memoryLength >= 0)
        return memoryLength;
    const long position = ftell(file);
    if (position < 0 || fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long length = ftell(file);
    fseek(file, position, SEEK_SET);
    memoryLength = std::max(length, 0L);
    return memoryLength;
}

long FileOperations::remaining()
{
    const long position = ftell(file);
    if (position < 0)
        return 0;
    return std::max(fileLength() - position, 0L);
}

void FileOperations::swapBytes(char *a, char *b)
{
    const char t = *a;
    *a = *b;
    *b = t;
}

void FileOperations::reverseBytes(int *value)
{
    char *bytes = reinterpret_cast<char *>(value);
    swapBytes(bytes, bytes + 3);
    swapBytes(bytes + 1, bytes + 2);
}

void FileOperations::reverseBytes(float *value)
{
    char *bytes = reinterpret_cast<char *>(value);
    swapBytes(bytes, bytes + 3);
    swapBytes(bytes + 1, bytes + 2);
}
