/*
 * Test helpers that assemble simulator track files and 3D Studio mesh files byte by byte.
 * TrackWriter collects chunks in m_bytes in call order: each chunk method appends a tag, zero
 * padding and big-endian length-prefixed fields, and returns the writer so calls chain up to
 * save(). The ThreeDs functions build little-endian chunks whose length field counts the 6-byte
 * header, nesting them into a mesh file with one material per texture name.
 */
#include "trackwriter.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

namespace {

QByteArray zeros(int count)
{
    return QByteArray(count, '\0');
}

// Writes the lowest `bytes` bytes of value, least significant first. For example, 0x4D4D with 2
// bytes gives 4D 4D, and 14 with 4 bytes gives 0E 00 00 00.
QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
    return out;
}

} // namespace

// Takes the shifts 24, 16, 8 and 0, so the most significant byte comes first. For example, 258
// gives 00 00 01 02, and -1 gives FF FF FF FF through the unsigned cast.
QByteArray TrackWriter::integer(qint32 value)
{
    const quint32 v = quint32(value);
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((v >> shift) & 0xFF));
    return out;
}

// The length is the byte count of text, so "day.env" is written as 00 00 00 07 followed by its
// seven bytes. An empty text gives four zero bytes.
QByteArray TrackWriter::string(const QByteArray &text)
{
    return integer(qint32(text.size())) + text;
}

// The count written comes from declaredCount when it is set, otherwise from the number of records.
// This lets a test declare more or fewer records than follow.
TrackWriter &TrackWriter::carTextures(const QList<QByteArray> &records, std::optional<qint32> declaredCount)
{
    m_bytes += "TRCK" + zeros(8) + integer(declaredCount.value_or(qint32(records.size()))) + zeros(4);
    for (const QByteArray &record : records)
        m_bytes += zeros(8) + string(record) + zeros(16);
    return *this;
}

TrackWriter &TrackWriter::info(const QByteArray &comment)
{
    m_bytes += "INFO" + zeros(20) + string(comment);
    return *this;
}

// Each object record carries a generated name "Object 1", "Object 2" and so on, numbered from 1 in
// list order, before the file name.
TrackWriter &TrackWriter::sceneryObjects(const QList<QByteArray> &objectFiles, std::optional<qint32> declaredCount)
{
    m_bytes += "SCOB" + zeros(20) + integer(declaredCount.value_or(qint32(objectFiles.size())));
    int number = 0;
    for (const QByteArray &file : objectFiles)
        m_bytes += string("Object " + QByteArray::number(++number)) + string(file) + zeros(80);
    return *this;
}

TrackWriter &TrackWriter::terrain(const QByteArray &first, const QByteArray &second, const QByteArray &third)
{
    m_bytes += "TERA" + zeros(20) + string(first) + zeros(4) + string(second) + zeros(9) + string(third);
    return *this;
}

TrackWriter &TrackWriter::environment(const QByteArray &name)
{
    m_bytes += "ENVC" + zeros(20) + string(name);
    return *this;
}

TrackWriter &TrackWriter::raw(const QByteArray &bytes)
{
    m_bytes += bytes;
    return *this;
}

bool TrackWriter::save(const QString &path) const
{
    // Creates the parent folder first, so a path below folders that do not exist yet can still be
    // saved.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Reports success only when the file opens and every byte is written; a short write also
    // counts as failure.
    return file.open(QIODevice::WriteOnly) && file.write(m_bytes) == m_bytes.size();
}

namespace ThreeDs {

QByteArray chunk(quint16 id, const QByteArray &body)
{
    // The length field counts the 2-byte id and the 4-byte length as well. A 4-byte body therefore
    // gets a length of 10.
    return littleEndian(id, 2) + littleEndian(quint32(6 + body.size()), 4) + body;
}

QByteArray textureNameChunk(const QByteArray &name, std::optional<quint32> declaredLength)
{
    const QByteArray body = name + '\0';
    // With the name "a.bmp", the body is 6 bytes with its NUL, so the default length is 12. A
    // declaredLength can write any other value while the body stays the same.
    return littleEndian(0xA300, 2) + littleEndian(declaredLength.value_or(quint32(6 + body.size())), 4) + body;
}

// The result nests a main chunk 0x4D4D holding a version chunk and a 0x3D3D chunk. The 0x3D3D
// chunk holds one 0xAFFF chunk per name, made of a material-name chunk and a 0xA200 texture map.
// That map wraps a 0xA030 chunk and the texture-name chunk.
QByteArray meshWithTextures(const QList<QByteArray> &textureNames)
{
    QByteArray materials;
    int number = 0;
    for (const QByteArray &name : textureNames) {
        const QByteArray materialName = chunk(0xA000, "Material " + QByteArray::number(++number) + '\0');
        const QByteArray textureMap = chunk(0xA200, chunk(0xA030, littleEndian(100, 2)) + textureNameChunk(name));
        materials += chunk(0xAFFF, materialName + textureMap);
    }
    const QByteArray version = chunk(0x0002, littleEndian(3, 4));
    return chunk(0x4D4D, version + chunk(0x3D3D, materials));
}

} // namespace ThreeDs
