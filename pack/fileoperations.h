#ifndef FILEOPERATIONS_H
#define FILEOPERATIONS_H

#include <cstdio>

// Reader and writer of the primitive items of both binary formats over a stdio
// stream that the caller opens, positions and closes. With reverse set, 4-byte
// values are byte-reversed (big-endian on our little-endian hosts).
class FileOperations
{
public:
    enum Key { QVTI = 0, QVSE = 1, TRCK = 2, INFO = 3, SCOB = 4, TERA = 5, ENVC = 6, NoKey = -1 };

    FileOperations(FILE *file, bool reverse);

    void WriteInteger(int value);
    void WriteFloat(float value);
    void WriteByte(char value);
    void WriteBytes(const char *data, unsigned long count);
    void WriteString(const char *text);
    void WriteNull(unsigned long count);
    void WriteKey(Key key);

    int ReadInteger();
    float ReadFloat();
    char ReadByte();
    bool ReadBool();
    // malloc'ed, owned by the caller; count is bounded by what the file still holds:
    // nullptr when count is negative or more than the bytes that remain.
    char *ReadBytes(int count, bool terminate);
    // malloc'ed, owned by the caller, except the shared empty string for lengths <= 0.
    // A length beyond the end of the file is cut to the bytes that remain.
    char *ReadString();
    // The same, telling how many bytes of text were read: a NUL inside shows as a shorter strlen.
    char *ReadString(long *length);
    Key ReadKey();
    void ReadNull(int count);
    long FileLength();

    static void Swap(char *a, char *b);
    static void Reverse(int *value);
    static void Reverse(float *value);

    // The shared empty string that ReadString returns for lengths <= 0; never free it.
    static char *emptyString();

private:
    long remaining();

    bool reverse;
    FILE *file;
    long memoryLength = -1; // a memory stream's length, once measured
};

#endif
