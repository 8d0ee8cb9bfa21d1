/*
 * Builds sample file contents in memory: a 2×2 24-bit bitmap, a mesh of nested chunks holding one
 * triangle and one material per texture, and a track written through FileOperations. Mesh chunks
 * each start with a 16-bit id and a 32-bit length that counts the 6-byte header too. The track is
 * written to a POSIX memory stream, so the same writer that handles files produces the bytes. All
 * integers are little-endian.
 */
#include "demofiles.h"

#include "common.h"
#include "fileoperations.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <QtEndian>
#include <cstdio>
#include <cstring>

namespace DemoFiles {

// Appends the value in little-endian order whatever the host's byte order. For example, 0x1234
// becomes the bytes 34 12.
static void appendLE16(QByteArray &bytes, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

static void appendLE32(QByteArray &bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

QByteArray bitmap(quint8 red, quint8 green, quint8 blue)
{
    // Each row holds 6 pixel bytes and 2 bytes of padding.
    const int rowBytes = 8; // 2 pixels of 3 bytes, padded to 4
    QByteArray bytes("BM");
    // The file size is 54 header bytes plus two 8-byte rows, 70 in all. The header is 14 bytes (2
    // + 4 + 4 + 4) plus the 40-byte info header.
    appendLE32(bytes, 54 + 2 * rowBytes);
    appendLE32(bytes, 0);
    appendLE32(bytes, 54);
    appendLE32(bytes, 40);          // BITMAPINFOHEADER
    appendLE32(bytes, 2);           // width
    appendLE32(bytes, 2);           // height
    appendLE16(bytes, 1);           // planes
    appendLE16(bytes, 24);          // bits per pixel
    appendLE32(bytes, 0);           // no compression
    appendLE32(bytes, 2 * rowBytes);
    appendLE32(bytes, 2835);        // 72 dpi
    appendLE32(bytes, 2835);
    appendLE32(bytes, 0);
    appendLE32(bytes, 0);
    // Pixels are written in blue, green, red order; every row ends with two zero bytes of padding.
    for (int row = 0; row < 2; ++row) {
        for (int pixel = 0; pixel < 2; ++pixel)
            bytes.append(char(blue)).append(char(green)).append(char(red));
        bytes.append(2, '\0');
    }
    return bytes;
}

// The length counts the 6-byte header. For example, a 10-byte payload gets the length 16.
static QByteArray chunk(quint16 id, const QByteArray &payload)
{
    QByteArray bytes;
    appendLE16(bytes, id);
    appendLE32(bytes, quint32(6 + payload.size()));
    return bytes + payload;
}

static QByteArray zeroTerminated(const QString &text)
{
    return Common::latin1Bytes(text) + QByteArray(1, '\0');
}

// The material name is the texture name up to its first dot. For example, "oak.bmp" gives "oak".
QByteArray mesh(const QString &objectName, const QStringList &textures)
{
    QByteArray materials;
    for (const QString &texture : textures) {
        const QString material = texture.section(QLatin1Char('.'), 0, 0);
        materials += chunk(0xAFFF, chunk(0xA000, zeroTerminated(material))
                                       + chunk(0xA200, chunk(0xA300, zeroTerminated(texture))));
    }

    QByteArray vertices;
    appendLE16(vertices, 3);
    const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    for (float value : corners) {
        quint32 raw;
        // memcpy copies the float's bits into an integer without a cast, so appendLE32 can write
        // them in little-endian order.
        memcpy(&raw, &value, 4);
        appendLE32(vertices, raw);
    }
    QByteArray faces;
    appendLE16(faces, 1);
    // The face count of 1 is followed by three vertex indices and a fourth 16-bit value of 0.
    for (quint16 index : {0, 1, 2, 0})
        appendLE16(faces, index);
    const QByteArray triangles = chunk(0x4100, chunk(0x4110, vertices) + chunk(0x4120, faces));

    QByteArray version;
    // The same 4-byte value 3 goes into two chunks below.
    appendLE32(version, 3);
    const QByteArray editor = chunk(0x3D3E, version) + materials
                              + chunk(0x4000, zeroTerminated(objectName) + triangles);
    return chunk(0x4D4D, chunk(0x0002, version) + chunk(0x3D3D, editor));
}

namespace {
// A track keeps Latin-1 strings.
struct Writer
{
    // Only a reference is held, so the FileOperations object must outlive the Writer.
    FileOperations &out;
    void string(const QString &text) { out.writeString(Common::latin1Bytes(text)); }
};
}

QByteArray trackBytes(const Track &track)
{
    // Written through the same stream the scanner reads with, into memory.
    char *buffer = nullptr;
    size_t size = 0;
    // The stream writes into a buffer that it grows as needed. buffer and size are only reliable
    // after a flush or close.
    FILE *file = ::open_memstream(&buffer, &size);
    // If the stream cannot be opened, the result is empty bytes, the same as when a write fails.
    if (!file)
        return QByteArray();
    FileOperations out(file, true);
    Writer write{out};

    out.writeKey(FileOperations::TRCK);
    out.writeNull(8);
    out.writeInteger(1);
    out.writeNull(4);
    out.writeNull(8);
    write.string(track.carTextures.join(QStringLiteral("; ")));
    out.writeNull(16);

    out.writeKey(FileOperations::INFO);
    out.writeNull(20);
    write.string(track.comment);

    out.writeKey(FileOperations::SCOB);
    out.writeNull(20);
    out.writeInteger(track.objects.size());
    for (const auto &object : track.objects) {
        write.string(object.first);
        write.string(object.second);
        out.writeNull(80);
    }

    out.writeKey(FileOperations::TERA);
    out.writeNull(20);
    write.string(track.terrain[0]);
    out.writeNull(4);
    write.string(track.terrain[1]);
    out.writeNull(9);
    write.string(track.terrain[2]);

    out.writeKey(FileOperations::ENVC);
    out.writeNull(20);
    write.string(track.environment);

    // The error flag is read before fclose, because the stream cannot be used after it is closed.
    const bool written = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    // The bytes are copied only once writing and closing have both succeeded. Otherwise the result
    // is empty.
    const QByteArray bytes = written && closed ? QByteArray(buffer, qsizetype(size)) : QByteArray();
    // The stream allocated the buffer with malloc, so it is released with free after the copy, on
    // every path that opened the stream.
    std::free(buffer);
    return bytes;
}

} // namespace DemoFiles
