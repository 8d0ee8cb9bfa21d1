#ifndef TRACKWRITER_H
#define TRACKWRITER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Builds simulator track files for tests and benchmarks: integers and string
// lengths big-endian, each chunk a tag followed by the fields the track scanner
// reads; the bytes it skips are written as zeros. Chunks appear in the order
// they are added, e.g.
//
//   TrackWriter().info("Night ride").sceneryObjects({"trees\\oak.3ds"}).environment("day.env").save(path);
class TrackWriter
{
public:
    // "TRCK": one record per string; a string may list several car textures
    // separated by ";". declaredCount overrides the record count written.
    TrackWriter &carTextures(const QList<QByteArray> &records, std::optional<qint32> declaredCount = {});
    // "INFO": the track's comment.
    TrackWriter &info(const QByteArray &comment);
    // "SCOB": one record per object file, named relative to "objects/".
    TrackWriter &sceneryObjects(const QList<QByteArray> &objectFiles, std::optional<qint32> declaredCount = {});
    // "TERA": three texture paths relative to the simulator root.
    TrackWriter &terrain(const QByteArray &first, const QByteArray &second, const QByteArray &third);
    // "ENVC": the environment file, named relative to "environments/".
    TrackWriter &environment(const QByteArray &name);
    // Any other bytes: filler, damaged or hostile data.
    TrackWriter &raw(const QByteArray &bytes);

    const QByteArray &bytes() const { return m_bytes; }
    // Writes the track to path, creating its folders; false on failure.
    bool save(const QString &path) const;

    static QByteArray integer(qint32 value);           // 4 bytes, big-endian
    static QByteArray string(const QByteArray &text);  // big-endian length, then the bytes

private:
    QByteArray m_bytes;
};

// 3D Studio mesh files (little-endian chunks: 2-byte identifier, 4-byte length
// including the 6-byte header).
namespace ThreeDs {

QByteArray chunk(quint16 id, const QByteArray &body);
// The texture-map file-name chunk (0xA300) with a NUL-terminated name; its
// length field is 6 + name + 1 unless declaredLength says otherwise.
QByteArray textureNameChunk(const QByteArray &name, std::optional<quint32> declaredLength = {});
// A mesh file with one material per texture name, each mapping that texture.
QByteArray meshWithTextures(const QList<QByteArray> &textureNames);

} // namespace ThreeDs

#endif
