#ifndef FILEOPERATIONS_H
#define FILEOPERATIONS_H

#include <QByteArray>
#include <cstdio>

// Reader and writer of the primitive items of both binary formats over a stdio
// stream that the caller opens, positions and closes. With reverse set, 4-byte
// values are byte-reversed (big-endian on our little-endian hosts).
class FileOperations
{
public:
    enum Key { QVTI = 0, QVSE = 1, TRCK = 2, INFO = 3, SCOB = 4, TERA = 5, ENVC = 6, NoKey = -1 };

    FileOperations(FILE *file, bool reverse);

    void writeInteger(int value);
    void writeFloat(float value);
    void writeByte(char value);
    void writeBytes(const char *data, unsigned long count);
    void writeString(const char *text);
    // Up to a NUL inside it, as the C string it always was.
    void writeString(const QByteArray &text);
    void writeNull(unsigned long count);
    void writeKey(Key key);

    int readInteger();
    float readFloat();
    char readByte();
    bool readBool();
    // malloc'ed, owned by the caller; count is bounded by what the file still holds:
    // nullptr when count is negative or more than the bytes that remain.
    char *readBytes(int count, bool terminate);
    // A length-prefixed string, up to a NUL inside it (as the C string it was
    // written from). A length beyond the end of the file is cut to the bytes
    // that remain; a length <= 0 is an empty string.
    QByteArray readString();
    // The same with every byte read, a NUL inside included.
    QByteArray readRawString();
    Key readKey();
    void readNull(int count);
    long fileLength();

    static void swapBytes(char *a, char *b);
    static void reverseBytes(int *value);
    static void reverseBytes(float *value);

private:
    long remaining();

    bool reverse;
    FILE *file;
    long memoryLength = -1; // a memory stream's length, once measured
};

#endif
