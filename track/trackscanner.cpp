/*
 * Finding the files a track needs.
 *
 * The track format is not parsed as a whole. The scanner looks for five chunk
 * tags at every byte offset of the track and reads, behind the first occurrence
 * of each, only the fields that lead to file names, skipping the rest by fixed
 * byte counts. Reading behind a tag never changes where the next tag is looked
 * for (the next offset is always one further), so the first occurrence of each
 * tag can be located on its own with memmem over the mapped file and the five
 * chunks then read in file order: the same references as trying every offset,
 * without a seek and a read per byte. Tags inside the bytes of other chunks
 * count, exactly as they would for the per-offset search.
 *
 * Object files are searched for 3D Studio texture-map name chunks the same way:
 * a memchr for the 0xA3 byte of the identifier, then a look at its neighbours.
 *
 * Counts and lengths come from untrusted bytes. Reading past the end behaves
 * like a stream at its end (missing integer bytes read as zero, strings are cut
 * short), and a record loop stops once the file is used up, since every record
 * behind the end could only hold empty strings. Nothing is allocated beyond
 * what the files hold.
 */

#include "trackscanner.h"

#include "common.h"
#include "fileoperations.h"
#include "mappedfile.h"
#include "referencepath.h"
#include "simulatorroot.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace QvPack {

namespace {

// Big-endian fields of a track held in memory.
class TrackReader
{
public:
    TrackReader(const uchar *data, qint64 size, qint64 position)
        : m_data(data), m_size(size), m_position(qMin(position, size)) {}

    bool atEnd() const { return m_position >= m_size; }
    qint64 position() const { return m_position; }

    void skip(qint64 count) { m_position = qMin(m_size, m_position + count); }

    qint32 readInteger()
    {
        uchar bytes[4] = {0, 0, 0, 0};
        const qint64 available = qMin<qint64>(4, m_size - m_position);
        std::memcpy(bytes, m_data + m_position, size_t(available));
        m_position += available;
        return qint32(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3]);
    }

    // A length-prefixed string. Its first NUL ends it for every later use.
    QString readString()
    {
        const qint32 length = readInteger();
        if (length <= 0)
            return QString();
        const qint64 available = qMin<qint64>(length, m_size - m_position);
        const char *text = reinterpret_cast<const char *>(m_data + m_position);
        m_position += available;
        return Common::latin1Text(QByteArrayView(text, qsizetype(strnlen(text, size_t(available)))));
    }

private:
    const uchar *m_data;
    qint64 m_size;
    qint64 m_position;
};

class Scanner
{
public:
    Scanner(const SimulatorRoot &root, const QString &rootPath, const ProgressFn &progress, const ReferenceFn &found,
            TrackScan &result)
        : m_root(rootPath), m_simulatorRoot(root), m_progress(progress), m_found(found), m_result(result),
          m_references(result.references) {}

    void scanTrack(const MappedFile &track);
    // Lists a reference and hands it on; checkedPath and bytes as in FoundReference.
    void found(const QString &reference, const QString &checkedPath = QString(), const QByteArray &bytes = QByteArray());

private:
    void readCarTextures(TrackReader &reader);
    void readInfo(TrackReader &reader);
    void readSceneryObjects(TrackReader &reader);
    void readTerrain(TrackReader &reader);
    void readEnvironment(TrackReader &reader);

    // Each searches the file it names when it may be read, and lists the
    // reference and what the file names in turn.
    void searchObjectFile(const QString &objectName);
    void searchEnvironmentFile(const QString &environmentName);
    // Maps path when it may be read; counts its bytes for the progress.
    bool openInsideRoot(const QString &path, MappedFile &file);
    // The bytes of a file searched, for whoever hears of references.
    QByteArray handedOn(const MappedFile &file) const { return m_found ? file.readBytes() : QByteArray(); }
    bool searched(qint64 bytes);

    const QString m_root;
    const SimulatorRoot m_simulatorRoot;
    const ProgressFn &m_progress;
    const ReferenceFn &m_found;
    TrackScan &m_result;
    QStringList &m_references;
    const TrackReader *m_reader = nullptr; // the chunk being read
    qint64 m_trackSize = 0;
    qint64 m_done = 0;
    qint64 m_total = 0;
};

struct TagPosition
{
    qint64 offset;
    FileOperations::Key key;
};

std::vector<TagPosition> firstTagsInFileOrder(const uchar *data, qint64 size)
{
    static const struct { const char *text; FileOperations::Key key; } tags[] = {
        {"TRCK", FileOperations::TRCK}, {"INFO", FileOperations::INFO}, {"SCOB", FileOperations::SCOB},
        {"TERA", FileOperations::TERA}, {"ENVC", FileOperations::ENVC},
    };
    std::vector<TagPosition> found;
    for (const auto &tag : tags) {
        const void *at = memmem(data, size_t(size), tag.text, 4);
        if (at)
            found.push_back({static_cast<const uchar *>(at) - data, tag.key});
    }
    std::sort(found.begin(), found.end(),
              [](const TagPosition &a, const TagPosition &b) { return a.offset < b.offset; });
    return found;
}

// A texture-map file-name chunk of a 3D Studio file: identifier 0xA300 and a
// chunk length of at most 99 (both little-endian), then the NUL-terminated name
// (up to the end of the file when no NUL follows). A header cut off by the end
// of the file could only be followed by an empty name.
void collectTextureNames(const uchar *data, qint64 size, const QString &prefix, QStringList &names)
{
    const uchar *const end = data + size;
    const uchar *hit = size > 1 ? static_cast<const uchar *>(std::memchr(data + 1, 0xA3, size_t(size - 1))) : nullptr;
    while (hit) {
        const uchar *chunk = hit - 1;
        if (end - chunk < 6)
            break;
        if (chunk[0] == 0x00 && chunk[2] <= 99 && chunk[3] == 0 && chunk[4] == 0 && chunk[5] == 0) {
            const uchar *name = chunk + 6;
            const uchar *nul = static_cast<const uchar *>(std::memchr(name, 0, size_t(end - name)));
            const qint64 length = (nul ? nul : end) - name;
            if (length > 0)
                names << prefix + Common::latin1Text(QByteArrayView(name, qsizetype(length)));
        }
        hit = static_cast<const uchar *>(std::memchr(hit + 1, 0xA3, size_t(end - hit - 1)));
    }
}

// Lines are split at line feeds and end at their first NUL. In a line holding
// ".path=", the value is what follows the first one, without CR and LF and
// with "/" for "\".
void collectEnvironmentPaths(const uchar *data, qint64 size, QStringList &paths)
{
    static const char key[] = ".path=";
    const qint64 keyLength = sizeof key - 1;
    const char *line = reinterpret_cast<const char *>(data);
    const char *const end = line + size;
    while (line < end) {
        const char *newline = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
        const char *lineEnd = newline ? newline : end;
        if (const char *nul = static_cast<const char *>(std::memchr(line, 0, size_t(lineEnd - line))))
            lineEnd = nul;
        if (const char *at = static_cast<const char *>(memmem(line, size_t(lineEnd - line), key, keyLength))) {
            QByteArray value(at + keyLength, lineEnd - at - keyLength);
            value.replace('\r', QByteArray()).replace('\\', '/');
            if (!value.isEmpty())
                paths << Common::latin1Text(value);
        }
        line = newline ? newline + 1 : end;
    }
}

void Scanner::scanTrack(const MappedFile &track)
{
    m_total = track.size();
    m_trackSize = track.size();
    for (const TagPosition &tag : firstTagsInFileOrder(track.data(), track.size())) {
        TrackReader reader(track.data(), track.size(), tag.offset + 4);
        m_reader = &reader;
        switch (tag.key) {
        case FileOperations::TRCK: readCarTextures(reader); break;
        case FileOperations::INFO: readInfo(reader); break;
        case FileOperations::SCOB: readSceneryObjects(reader); break;
        case FileOperations::TERA: readTerrain(reader); break;
        case FileOperations::ENVC: readEnvironment(reader); break;
        default: break;
        }
        m_reader = nullptr;
        if (m_result.cancelled)
            return;
    }
    searched(track.size());
}

void Scanner::found(const QString &reference, const QString &checkedPath, const QByteArray &bytes)
{
    // A cancelled scan is thrown away: nothing more needs listing.
    if (m_result.cancelled)
        return;
    m_references << reference;
    if (!m_found)
        return;
    FoundReference found;
    found.reference = reference;
    found.checkedPath = checkedPath;
    found.bytes = bytes;
    found.trackDone = m_reader ? m_reader->position() : m_trackSize;
    found.trackSize = m_trackSize;
    if (!m_found(found, m_result))
        m_result.cancelled = true;
}

void Scanner::readCarTextures(TrackReader &reader)
{
    reader.skip(8);
    const qint32 count = reader.readInteger();
    reader.skip(4);
    for (qint32 i = 0; i < count && !reader.atEnd(); ++i) {
        reader.skip(8);
        const QStringList items = reader.readString().split(QLatin1Char(';'));
        reader.skip(16);
        for (const QString &item : items) {
            const QString name = item.trimmed();
            if (!name.isEmpty())
                found(QStringLiteral("cartextures/") + name);
        }
    }
}

void Scanner::readInfo(TrackReader &reader)
{
    reader.skip(20);
    m_result.comment = reader.readString();
    m_result.hasComment = true;
}

void Scanner::readSceneryObjects(TrackReader &reader)
{
    reader.skip(20);
    const qint32 count = reader.readInteger();
    for (qint32 i = 0; i < count && !reader.atEnd() && !m_result.cancelled; ++i) {
        reader.readString(); // the object's name in the editor
        const QString objectName = reader.readString();
        reader.skip(80);
        if (objectName.isEmpty())
            continue;
        searchObjectFile(objectName);
    }
}

void Scanner::readTerrain(TrackReader &reader)
{
    reader.skip(20);
    const QString first = reader.readString();
    reader.skip(4);
    const QString second = reader.readString();
    reader.skip(9);
    const QString third = reader.readString();
    for (const QString &texture : {first, second, third}) {
        if (!texture.isEmpty())
            found(texture);
    }
}

void Scanner::readEnvironment(TrackReader &reader)
{
    reader.skip(20);
    const QString environmentName = reader.readString();
    if (environmentName.isEmpty())
        return;
    searchEnvironmentFile(environmentName);
}

void Scanner::searchObjectFile(const QString &objectName)
{
    const QString reference = QStringLiteral("objects/") + objectName;
    const QString path = QString(m_root + reference).replace(QLatin1Char('\\'), QLatin1Char('/'));
    MappedFile object;
    if (!openInsideRoot(path, object)) {
        found(reference);
        return;
    }
    found(reference, path, handedOn(object));
    QString directory = QFileInfo(path).absolutePath();
    if (!m_root.isEmpty())
        directory.remove(m_root);
    QStringList textures;
    collectTextureNames(object.data(), object.size(), directory + QLatin1Char('/'), textures);
    for (const QString &texture : std::as_const(textures))
        found(texture);
    searched(object.size());
}

void Scanner::searchEnvironmentFile(const QString &environmentName)
{
    // Separators are unified here as for objects: a name written with "\"
    // must find the same file that ends up in the package.
    const QString reference = QStringLiteral("environments/") + environmentName;
    const QString path = QString(m_root + reference).replace(QLatin1Char('\\'), QLatin1Char('/'));
    MappedFile environment;
    if (!openInsideRoot(path, environment)) {
        found(reference);
        return;
    }
    found(reference, path, handedOn(environment));
    QStringList paths;
    collectEnvironmentPaths(environment.data(), environment.size(), paths);
    for (const QString &named : std::as_const(paths))
        found(named);
    searched(environment.size());
}

bool Scanner::openInsideRoot(const QString &path, MappedFile &file)
{
    // A name ending in "/" or "/." can only name a folder, which is never searched.
    if (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1String("/.")))
        return false;
    CheckedReference check = checkReference(m_simulatorRoot, m_root, path, true);
    const int handle = check.file.handle;
    check.file.handle = -1;
    m_result.checked.insert(path, check);
    if (handle < 0 || !file.adopt(handle, check.file.size))
        return false;
    m_total += file.size();
    return true;
}

bool Scanner::searched(qint64 bytes)
{
    m_done += bytes;
    if (!reportProgress(m_progress, m_done, m_total))
        m_result.cancelled = true;
    return !m_result.cancelled;
}

} // namespace

TrackScan scanTrack(const QString &trackPath, const QString &rootPath, const ProgressFn &progress)
{
    return scanTrack(trackPath, SimulatorRoot(rootPath), rootPath, progress);
}

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TrackScanner", text);
}

// Maps the track, beneath the root's handle when it is named below the root
// (the check is the open that is read), else where it is named. False, with
// the reason in scan, when it cannot be read.
bool openTrack(const QString &trackPath, const SimulatorRoot &root, MappedFile &track, TrackScan &scan)
{
    const QString relative = root.exists() ? root.relativeOf(trackPath) : QString();
    if (relative.isNull()) {
        if (track.open(trackPath))
            return true;
        scan.unreadableReason = QFileInfo::exists(trackPath) ? tr("It is no file that can be read")
                                                             : tr("It does not exist");
        return false;
    }
    CheckedReference check = checkBelowRoot(root, relative, true);
    const int handle = check.file.handle;
    check.file.handle = -1;
    scan.checked.insert(trackPath, check);
    using Found = SimulatorRoot::ReadableFile::Found;
    if (check.file.found == Found::File && track.adopt(handle, check.file.size))
        return true;
    if (check.file.found == Found::Outside)
        scan.unreadableReason = tr("It leads through a link to a place outside the simulator folder");
    else if (check.file.found == Found::Unreadable)
        scan.unreadableReason = QString::fromLocal8Bit(std::strerror(check.file.error));
    else if (check.file.found == Found::File)
        scan.unreadableReason = QString::fromLocal8Bit(std::strerror(errno));
    else
        scan.unreadableReason = tr("It does not exist, or is no file");
    return false;
}

} // namespace

TrackScan scanTrack(const QString &trackPath, const SimulatorRoot &root, const QString &rootPath,
                            const ProgressFn &progress, const ReferenceFn &found)
{
    TrackScan result;
    MappedFile track;
    if (!openTrack(trackPath, root, track, result))
        return result;
    result.readable = true;
    QString trackReference = trackPath;
    if (!rootPath.isEmpty())
        trackReference.remove(rootPath);
    Scanner scanner(root, rootPath, progress, found, result);
    scanner.found(trackReference, trackPath, found ? track.readBytes() : QByteArray());
    if (!result.cancelled)
        scanner.scanTrack(track);
    return result;
}

} // namespace QvPack
