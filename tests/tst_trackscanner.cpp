/*
 * Checks the track scanner and the archive building that rests on it. scanTrack reads tracks built
 * with TrackWriter, object meshes from ThreeDs and plain environment files written below a TestEnv
 * root. Its reference list is compared both with fixed expectations and with PerOffsetSearch, a
 * slow reading of the same format that seeks to every byte offset. Further tests cover the
 * comment, unreadable or refused files, path validation, oversized counts and lengths, progress,
 * cancelling and the per-reference callback. The create tests then fill an Archive through
 * addTrack and check its entry names, numbering, states, title and comment.
 */
#include "archive.h"
#include "entrypath.h"
#include "files.h"
#include "referencepath.h"
#include "simulatorroot.h"
#include "testenv.h"
#include "trackscanner.h"
#include "trackwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using QvPack::Archive;
using QvPack::EntryState;
using QvPack::scanTrack;
using QvPack::TrackScan;
using Files = QMap<QString, QByteArray>; // path below the root -> contents

namespace {

// The scanner's results as the plain per-offset search gives them: a seek and
// a small read at every byte offset of the track and of each object file.
// Slow and obviously literal; the scanner must agree with it byte for byte.
class PerOffsetSearch
{
public:
    // The root is kept as given and its text is cut from found paths. It must therefore be the
    // same prefix the scanned paths begin with, as env.root() is for both callers here.
    explicit PerOffsetSearch(const QString &root) : m_root(root) {}

    // Builds the reference list in file order: the track's own path first, then, for each of the
    // five tags, the first place it occurs at any offset, read as its chunk layout says. Reads
    // past the end return nothing and leave the zero-filled buffers as they were, so a cut-off
    // chunk yields empty names or zero counts instead of an error.
    TrackScan run(const QString &trackPath)
    {
        TrackScan result;
        // A folder or FIFO fails isFile and is not opened at all, so a pipe cannot hold the scan
        // up. The result then stays unreadable with no references, not even the track's own.
        FILE *file = QFileInfo(trackPath).isFile() ? std::fopen(QFile::encodeName(trackPath).constData(), "rb")
                                                   : nullptr;
        if (!file)
            return result;
        m_file = file;
        result.readable = true;
        // The track's path minus the root text: root + "tracks/test.qvtrack" gives
        // "tracks/test.qvtrack", which withTrack puts first in the expected lists.
        result.references << QString(trackPath).remove(m_root);
        // The index into tags picks the case in the switch below, and seen limits each tag to its
        // first occurrence. That is why a second SCOB or INFO later in the file is ignored.
        static const char *const tags[] = {"TRCK", "INFO", "SCOB", "TERA", "ENVC"};
        bool seen[5] = {false, false, false, false, false};
        // Every offset is tried, including offsets inside chunks already read. A tag lying within
        // another chunk's data therefore counts if it comes first. The offset equal to the length
        // reads nothing and matches nothing.
        for (long offset = 0; offset <= length(); ++offset) {
            std::fseek(m_file, offset, SEEK_SET);
            // The fifth byte stays NUL so strcmp sees a terminated string. When fewer than four
            // bytes are read, or a NUL falls among them, the shorter text matches no tag.
            char tag[5] = {0, 0, 0, 0, 0};
            if (std::fread(tag, 1, 4, m_file)) {}
            int key = 0;
            while (key < 5 && std::strcmp(tag, tags[key]) != 0)
                ++key;
            if (key == 5 || seen[key])
                continue;
            seen[key] = true;
            switch (key) {
            // TRCK: 8 bytes skipped, a record count, 4 more bytes skipped, then per record 8
            // bytes, a string of ';'-separated car texture names and 16 bytes. Each name is
            // trimmed and empty ones are dropped, so "a.bmp; b.bmp;;" gives cartextures/a.bmp and
            // cartextures/b.bmp.
            case 0: {
                skip(8);
                const qint32 count = integer();
                skip(4);
                for (qint32 i = 0; i < recordsToRead(count); ++i) {
                    skip(8);
                    const QStringList items = string().split(';');
                    skip(16);
                    for (const QString &item : items) {
                        if (!item.trimmed().isEmpty())
                            result.references << "cartextures/" + item.trimmed();
                    }
                }
                break;
            }
            // INFO: after 20 bytes comes one string. hasComment turns true even when that string
            // is empty or cut off.
            case 1:
                skip(20);
                result.comment = string();
                result.hasComment = true;
                break;
            // SCOB: after 20 bytes comes a record count, then per record an unused string, the
            // object name and 80 bytes. The reference keeps the name as written, while the file
            // opened for textures has backslashes made slashes. For example, "trees\\oak.3ds"
            // lists objects/trees\\oak.3ds and opens root + objects/trees/oak.3ds.
            case 2: {
                skip(20);
                const qint32 count = integer();
                for (qint32 i = 0; i < recordsToRead(count); ++i) {
                    string();
                    const QString object = string();
                    skip(80);
                    if (!object.isEmpty()) {
                        result.references << "objects/" + object;
                        searchObject(QString(m_root + "objects/" + object).replace('\\', '/'), result.references);
                    }
                }
                break;
            }
            // TERA: three strings, preceded by 20, 4 and 9 skipped bytes respectively. Each
            // nonempty one is listed unchanged, with no folder added and no trimming, so
            // "teratextures\\rock.bmp " keeps its backslash and trailing space.
            case 3: {
                skip(20);
                const QString first = string();
                skip(4);
                const QString second = string();
                skip(9);
                const QString third = string();
                for (const QString &texture : {first, second, third}) {
                    if (!texture.isEmpty())
                        result.references << texture;
                }
                break;
            }
            // ENVC: after 20 bytes comes the environment file name. It is listed under
            // environments/ and then opened, with backslashes made slashes, to add the paths it
            // names.
            case 4: {
                skip(20);
                const QString environment = string();
                if (!environment.isEmpty()) {
                    result.references << "environments/" + environment;
                    searchEnvironment(QString(m_root + "environments/" + environment).replace('\\', '/'),
                                      result.references);
                }
                break;
            }
            }
        }
        // Closing happens only here; the early return above is taken before any file was opened.
        std::fclose(m_file);
        return result;
    }

private:
    // The size of the open track from fstat, or 0 when fstat fails. It is asked again on each call
    // and never cached.
    long length() const
    {
        struct stat info;
        return fstat(fileno(m_file), &info) == 0 ? long(info.st_size) : 0;
    }
    // Every record takes at least a byte, so after this many all that is left
    // are records past the end, which read as empty; no need to loop billions of times.
    qint32 recordsToRead(qint32 count) const { return qint32(qMin<long>(count, length() + 1)); }
    // fseek may go past the end; the reads that follow get nothing. This is how a chunk cut off
    // after its tag ends up with a zero count and empty strings.
    void skip(long count) { std::fseek(m_file, count, SEEK_CUR); }
    // A big-endian 32-bit integer: bytes 00 00 00 28 give 40, and FF FF FF FB gives -5. A short
    // read leaves the missing low bytes at zero.
    qint32 integer()
    {
        unsigned char b[4] = {0, 0, 0, 0};
        if (std::fread(b, 1, 4, m_file)) {}
        return qint32(quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3]);
    }
    // The length is bounded by what is left of the file; that is all.
    QString string()
    {
        // A zero or negative length, INT_MIN included, gives an empty string without reading
        // further. The file position then stays right after the length field.
        const qint32 length = integer();
        if (length <= 0)
            return QString();
        // The copy is limited to the bytes left: a declared length of 40 with only "abc" after it
        // yields a 3-byte buffer. A length of INT_MAX never allocates more than the file holds.
        const long left = qMax(0L, this->length() - std::ftell(m_file));
        QByteArray buffer(int(qMin<long>(length, left)), '\0');
        if (std::fread(buffer.data(), 1, size_t(buffer.size()), m_file)) {}
        // QByteArray keeps a terminating NUL, so the conversion ends at the first NUL inside the
        // buffer or at its end; "a.bmp\0b.bmp" gives "a.bmp".
        return QString::fromLatin1(buffer.constData()); // up to the first NUL
    }

    // An object or environment file is opened only if the scanner's own path check accepts it and
    // it is, after following links, a plain file. A FIFO, a folder or a refused path is still
    // listed by the caller but is not read here.
    bool mayRead(const QString &path) const
    {
        return !QvPack::validatedReferencePath(m_root, path).isEmpty() && QFileInfo(path).isFile();
    }

    // Finds texture names in an object file by trying a header at every offset: a two-byte id read
    // in the machine's byte order, then a four-byte length. Only id 0xA300 with a length of at
    // most 99 is taken, and the name runs to the next NUL or the end of the file. On a
    // little-endian machine, "\x00\xA3\x10\x00\x00\x00tail.bmp" gives id 0xA300, length 16 and the
    // name tail.bmp.
    void searchObject(const QString &path, QStringList &references) const
    {
        FILE *object = mayRead(path) ? std::fopen(QFile::encodeName(path).constData(), "rb") : nullptr;
        if (!object)
            return;
        // Names are placed in the object's own folder below the root. For root +
        // "objects/trees/oak.3ds" this is "objects/trees", so bark.bmp is listed as
        // objects/trees/bark.bmp.
        const QString directory = QFileInfo(path).absolutePath().remove(m_root);
        struct stat info;
        fstat(fileno(object), &info);
        for (long offset = 0; offset <= long(info.st_size); ++offset) {
            std::fseek(object, offset, SEEK_SET);
            quint16 id = 0;
            quint32 length = 0;
            // Both targets start at zero and the read counts are ignored, so a header cut off by
            // the end keeps zeros in the bytes not read. On a little-endian machine the four bytes
            // "\x00\xA3\x10\x00" still pass the check, then find no name and add nothing.
            if (std::fread(&id, 1, 2, object) + std::fread(&length, 1, 4, object)) {}
            // A length of 100, of 0xFFFFFFFF or of anything else above 99 skips the header, as the
            // row on chunk lengths 99 and 100 expects.
            if (id != 0xA300 || length > 99)
                continue;
            QByteArray name;
            int c;
            while ((c = std::fgetc(object)) != EOF && c != 0)
                name += char(c);
            // An empty name, such as a NUL right after the header, adds nothing.
            if (!name.isEmpty())
                references << directory + "/" + QString::fromLatin1(name);
        }
        std::fclose(object);
    }

    // Reads the environment file line by line and lists the text after the first ".path=" of each
    // line, with CR and LF dropped and backslashes made slashes; no folder is added. The match is
    // case-sensitive and stops at a NUL. So "fog.path=x" followed by a NUL and ".path=hidden"
    // yields only x, "sun.path=a.path=b" yields a.path=b, and "empty.path=" adds nothing.
    void searchEnvironment(const QString &path, QStringList &references) const
    {
        FILE *environment = mayRead(path) ? std::fopen(QFile::encodeName(path).constData(), "rb") : nullptr;
        if (!environment)
            return;
        // getline allocates and grows the buffer itself, so it starts as nullptr with capacity 0
        // and is freed once after the loop.
        char *line = nullptr;
        size_t capacity = 0;
        while (getline(&line, &capacity, environment) != -1) {
            const char *at = std::strstr(line, ".path=");
            if (!at)
                continue;
            QByteArray value(at + 6);
            value.replace('\r', QByteArray()).replace('\n', QByteArray()).replace('\\', '/');
            if (!value.isEmpty())
                references << QString::fromLatin1(value);
        }
        std::free(line);
        std::fclose(environment);
    }

    // The root prefix from the constructor: cut from found paths and handed to the path check.
    QString m_root;
    // The track being scanned. It is set by run and read by length, skip, integer and string, so
    // those helpers work only during run.
    FILE *m_file = nullptr;
};

// Writes each path with its contents below the root; an empty map writes nothing.
void writeFiles(const TestEnv &env, const Files &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        env.writeFile(it.key(), it.value());
}

// The default name is the one withTrack puts first, so rows that keep it compare directly with
// withTrack lists.
QString writeTrack(const TestEnv &env, const QByteArray &track, const QString &name = "tracks/test.qvtrack")
{
    return env.writeFile(name, track);
}

// The entries of an archive as stored: "objects\\trees\\oak.3ds".
QStringList entryNames(Archive &archive)
{
    QStringList names;
    for (int i = 0; i < archive.count(); ++i)
        names << archive.entryAt(i)->entryName();
    return names;
}

// Keys first through first + count - 1, each mapped to 0, for comparison with what addTrack
// returns. consecutive(1, 3) is {1: 0, 2: 0, 3: 0}, and consecutive(0, 0) is empty.
std::map<int, int> consecutive(int first, int count)
{
    std::map<int, int> result;
    for (int n = first; n < first + count; ++n)
        result[n] = 0;
    return result;
}

// A new archive rooted at env, filled from the track at trackPath.
std::map<int, int> createFrom(Archive &archive, const TestEnv &env, const QString &trackPath,
                              const ProgressFn &progress = {})
{
    // Every create test goes through here, so the archive's root is env's root before addTrack
    // runs.
    archive.setRootPath(env.root());
    return archive.addTrack(trackPath, progress);
}

// Prepends the track's own path, which both scanners list ahead of every reference.
QStringList withTrack(const QStringList &references, const QString &track = "tracks/test.qvtrack")
{
    return QStringList{track} + references;
}

} // namespace

// Each _data slot feeds the test slot of the same name. Every test makes its own TestEnv, so no
// files carry over between rows or tests.
class TestTrackScanner : public QObject
{
    Q_OBJECT

private slots:
    void workedExample();
    void references_data();
    void references();
    void comment_data();
    void comment();
    void unreadableTrack_data();
    void unreadableTrack();
    void refusedFilesAreNotSearched_data();
    void refusedFilesAreNotSearched();
    void validatedReferencePath_data();
    void validatedReferencePath();
    void hostileCountsAndLengths_data();
    void hostileCountsAndLengths();
    void realThreeDsFiles_data();
    void realThreeDsFiles();
    void matchesPerOffsetSearch();
    void progressAndCancel();
    void referencesAreHandedOnAsFound();

    // The tests from here on go through Archive::addTrack instead of scanTrack and check the
    // archive it leaves.
    void createWorkedExample();
    void createDropsDuplicates_data();
    void createDropsDuplicates();
    void createSetsTitleAndComment_data();
    void createSetsTitleAndComment();
    void createFromUnreadableTrack();
    void createFromTrackOutsideRoot();
    void createExcludesReferencesOutsideRoot_data();
    void createExcludesReferencesOutsideRoot();
    void createNumbersFromExistingEntries();
    void createCancelledLeavesArchiveAlone();
};

void TestTrackScanner::workedExample()
{
    TestEnv env;
    env.writeFile("objects/trees/oak.3ds", ThreeDs::meshWithTextures({"bark.bmp"}));
    env.writeFile("environments/day.env", "sky.path=environments\\day\\sky.bmp\n");
    const QString track = env.writeFile("tracks/loop.qvtrack",
        TrackWriter().sceneryObjects({"trees\\oak.3ds"}).environment("day.env").bytes());

    const TrackScan scan = scanTrack(track, env.root());
    QVERIFY(scan.readable);
    QVERIFY(!scan.cancelled);
    QCOMPARE(scan.references, QStringList({"tracks/loop.qvtrack", "objects/trees\\oak.3ds",
                                           "objects/trees/bark.bmp", "environments/day.env",
                                           "environments/day/sky.bmp"}));
}

void TestTrackScanner::references_data()
{
    // Each row gives the track bytes, the files written below the root before scanning, and the
    // full expected list.
    QTest::addColumn<QByteArray>("track");
    QTest::addColumn<Files>("files");
    QTest::addColumn<QStringList>("expected");

    const QByteArray mesh = ThreeDs::meshWithTextures({"bark.bmp", "leaf.bmp"});

    // The second SCOB is a tag already seen, so b.3ds is not listed.
    QTest::newRow("only the first SCOB counts")
        << TrackWriter().sceneryObjects({"a.3ds"}).sceneryObjects({"b.3ds"}).bytes() << Files()
        << withTrack({"objects/a.3ds"});
    QTest::newRow("car textures split at ; and trimmed")
        << TrackWriter().carTextures({"a.bmp; b.bmp;;"}).bytes() << Files()
        << withTrack({"cartextures/a.bmp", "cartextures/b.bmp"});
    QTest::newRow("every car texture record")
        << TrackWriter().carTextures({"x.bmp", " ", "y.bmp;\tz.bmp "}).bytes() << Files()
        << withTrack({"cartextures/x.bmp", "cartextures/y.bmp", "cartextures/z.bmp"});
    QTest::newRow("terrain names unchanged, empty ones skipped")
        << TrackWriter().terrain("teratextures/grass.bmp", "", "teratextures\\rock.bmp ").bytes() << Files()
        << withTrack({"teratextures/grass.bmp", "teratextures\\rock.bmp "});
    // Results follow where each chunk sits in the file, not a fixed tag order, and the two empty
    // terrain names are skipped.
    QTest::newRow("chunks in file order")
        << TrackWriter().environment("e.env").terrain("t.bmp", "", "").carTextures({"c.bmp"}).bytes() << Files()
        << withTrack({"environments/e.env", "t.bmp", "cartextures/c.bmp"});
    // The inner SCOB sits inside the INFO data ahead of the real SCOB. It is therefore the first
    // SCOB met, and outer.3ds is ignored.
    QTest::newRow("a tag inside another chunk counts")
        << TrackWriter()
               .info("SCOB" + QByteArray(20, '\0') + TrackWriter::integer(1) + TrackWriter::string("name")
                     + TrackWriter::string("inner.3ds") + QByteArray(80, '\0'))
               .sceneryObjects({"outer.3ds"})
               .bytes()
        << Files() << withTrack({"objects/inner.3ds"});
    QTest::newRow("lower-case tag is no tag")
        << TrackWriter().raw("envc" + QByteArray(20, '\0') + TrackWriter::string("e.env")).bytes() << Files()
        << withTrack({});
    QTest::newRow("no tags") << QByteArray("just some bytes") << Files() << withTrack({});
    QTest::newRow("empty track") << QByteArray() << Files() << withTrack({});
    // The last reads give "xENV" and then "ENV", so no ENVC is matched.
    QTest::newRow("tag cut off at the end") << TrackWriter().raw("xxENV").bytes() << Files() << withTrack({});
    // Seven bytes after the tag are fewer than the 20 skipped, so the length reads as zero and
    // nothing is listed.
    QTest::newRow("chunk cut off after its tag") << TrackWriter().raw("ENVC" + QByteArray(7, '\0')).bytes()
                                                 << Files() << withTrack({});
    // The declared length is 40 but only three bytes remain, so the name is cut to abc.
    QTest::newRow("name cut off by the end of the file")
        << TrackWriter().raw("ENVC" + QByteArray(20, '\0') + TrackWriter::integer(40) + "abc").bytes() << Files()
        << withTrack({"environments/abc"});
    QTest::newRow("name ends at its first NUL")
        << TrackWriter().carTextures({QByteArray("a.bmp\0b.bmp", 11)}).bytes() << Files()
        << withTrack({"cartextures/a.bmp"});
    // Only one record exists. The remaining reads, bounded by the file length, run past the end
    // and give empty strings, which are dropped.
    QTest::newRow("record count beyond the end of the file")
        << TrackWriter().carTextures({"a.bmp"}, 1000).bytes() << Files() << withTrack({"cartextures/a.bmp"});
    // A count of -1 runs no record, so the a.3ds written into the chunk is not listed.
    QTest::newRow("negative record count") << TrackWriter().sceneryObjects({"a.3ds"}, -1).bytes() << Files()
                                           << withTrack({});
    QTest::newRow("textures of an object, in its folder")
        << TrackWriter().sceneryObjects({"trees\\oak.3ds"}).bytes() << Files{{"objects/trees/oak.3ds", mesh}}
        << withTrack({"objects/trees\\oak.3ds", "objects/trees/bark.bmp", "objects/trees/leaf.bmp"});
    // Scanning does not drop duplicates: each mention lists the object and searches its file
    // again.
    QTest::newRow("object named twice is searched twice")
        << TrackWriter().sceneryObjects({"oak.3ds", "oak.3ds"}).bytes() << Files{{"objects/oak.3ds", mesh}}
        << withTrack({"objects/oak.3ds", "objects/bark.bmp", "objects/leaf.bmp", "objects/oak.3ds",
                      "objects/bark.bmp", "objects/leaf.bmp"});
    // The missing object is listed but has no file to search, and the empty second name adds
    // nothing.
    QTest::newRow("missing object adds only itself")
        << TrackWriter().sceneryObjects({"gone.3ds", ""}).bytes() << Files() << withTrack({"objects/gone.3ds"});
    // Four headers, with lengths 99, 100 and 0xFFFFFFFF and an empty name of length 7; only the
    // first adds a texture.
    QTest::newRow("texture chunk length 99 taken, 100 and more not")
        << TrackWriter().sceneryObjects({"o.3ds"}).bytes()
        << Files{{"objects/o.3ds", ThreeDs::textureNameChunk("ok.bmp", 99) + ThreeDs::textureNameChunk("no.bmp", 100)
                                       + ThreeDs::textureNameChunk("huge.bmp", 0xFFFFFFFFu)
                                       + ThreeDs::textureNameChunk("", 7)}}
        << withTrack({"objects/o.3ds", "objects/ok.bmp"});
    QTest::newRow("texture name running to the end of the file")
        << TrackWriter().sceneryObjects({"o.3ds"}).bytes()
        << Files{{"objects/o.3ds", QByteArray("\x00\xA3\x10\x00\x00\x00tail.bmp", 14)}}
        << withTrack({"objects/o.3ds", "objects/tail.bmp"});
    QTest::newRow("texture header cut off by the end of the file")
        << TrackWriter().sceneryObjects({"o.3ds"}).bytes() << Files{{"objects/o.3ds", QByteArray("\x00\xA3\x10\x00", 4)}}
        << withTrack({"objects/o.3ds"});
    QTest::newRow("empty ENVC") << TrackWriter().environment("").bytes() << Files()
                                << withTrack({});
    // These lines are traced in the comment on searchEnvironment: the NUL hides ".path=hidden",
    // and the upper-case SUN.PATH is not matched.
    QTest::newRow("environment lines")
        << TrackWriter().environment("day.env").bytes()
        << Files{{"environments/day.env",
                  QByteArray("sky.path=environments\\day\\sky.bmp\r\n"
                             "nothing here\n"
                             "empty.path=\r\n"
                             "sun.path=a.path=b\n"
                             "fog.path=x")
                      + '\0'
                      + QByteArray(".path=hidden\n"
                                   "SUN.PATH=upper.bmp\n"
                                   "last.path=last.bmp")}}
        << withTrack({"environments/day.env", "environments/day/sky.bmp", "a.path=b", "x", "last.bmp"});
    // The reference keeps night\\night.env, while the file read is environments/night/night.env.
    QTest::newRow("environment named with a backslash")
        << TrackWriter().environment("night\\night.env").bytes()
        << Files{{"environments/night/night.env", "moon.path=environments\\night\\moon.bmp\n"}}
        << withTrack({"environments/night\\night.env", "environments/night/moon.bmp"});
}

// Both the scanner and PerOffsetSearch must give the row's list. Each row thus also pins the
// reading that matchesPerOffsetSearch compares against.
void TestTrackScanner::references()
{
    QFETCH(QByteArray, track);
    QFETCH(Files, files);
    QFETCH(QStringList, expected);
    TestEnv env;
    writeFiles(env, files);
    const QString trackPath = writeTrack(env, track);

    const TrackScan scan = scanTrack(trackPath, env.root());
    QVERIFY(scan.readable);
    QCOMPARE(scan.references, expected);
    QCOMPARE(PerOffsetSearch(env.root()).run(trackPath).references, expected);
}

void TestTrackScanner::comment_data()
{
    QTest::addColumn<QByteArray>("track");
    QTest::addColumn<bool>("hasComment");
    QTest::addColumn<QString>("comment");

    QTest::newRow("comment") << TrackWriter().carTextures({"a.bmp"}).info("Night ride").bytes() << true
                             << "Night ride";
    QTest::newRow("no INFO") << TrackWriter().carTextures({"a.bmp"}).bytes() << false << QString();
    // An INFO with an empty string still counts as a comment.
    QTest::newRow("empty comment") << TrackWriter().info("").bytes() << true << QString();
    // The bytes are taken as Latin-1, not UTF-8.
    QTest::newRow("Latin-1") << TrackWriter().info("Caf\xe9").bytes() << true << QString::fromLatin1("Caf\xe9");
    QTest::newRow("ends at NUL") << TrackWriter().info(QByteArray("first\0second", 12)).bytes() << true << "first";
    // Only the first INFO is read, since each tag counts once.
    QTest::newRow("first INFO counts") << TrackWriter().info("one").info("two").bytes() << true << "one";
    // The declared length of 500 is cut to the five bytes left.
    QTest::newRow("cut short") << TrackWriter().raw("INFO" + QByteArray(20, '\0') + TrackWriter::integer(500) + "short")
                                      .bytes()
                               << true << "short";
}

void TestTrackScanner::comment()
{
    QFETCH(QByteArray, track);
    QFETCH(bool, hasComment);
    QFETCH(QString, comment);
    TestEnv env;
    const TrackScan scan = scanTrack(writeTrack(env, track), env.root());
    QCOMPARE(scan.hasComment, hasComment);
    QCOMPARE(scan.comment, comment);
}

void TestTrackScanner::unreadableTrack_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("pipe") << "pipe";
    QTest::newRow("no permission") << "no permission";
}

// For every kind, readable is false, nothing is listed (not even the track's own path), and there
// is no comment.
void TestTrackScanner::unreadableTrack()
{
    QFETCH(QString, kind);
    TestEnv env;
    const QString path = env.root() + "tracks/t.qvtrack";
    // The tracks folder is made first so that the folder, FIFO or file can be created in it. For
    // "missing" it is all that exists.
    QDir().mkpath(env.root() + "tracks");
    if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    if (kind == "pipe")
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == "no permission") {
        writeTrack(env, TrackWriter().info("secret").bytes(), "tracks/t.qvtrack");
        // Only the owner's write bit is left. A process that can still open the file for reading
        // skips the row, since the case cannot be shown.
        QFile(path).setPermissions(QFileDevice::WriteOwner);
        if (QFile(path).open(QIODevice::ReadOnly))
            QSKIP("running with rights that ignore file permissions");
    }

    const TrackScan scan = scanTrack(path, env.root());
    QVERIFY(!scan.readable);
    QVERIFY(scan.references.isEmpty());
    QVERIFY(!scan.hasComment);
}

namespace {

// What stands at a path below the root instead of a plain file: a FIFO, a
// folder, or a file nobody may read. False when it cannot be made here.
bool makeSpecial(const QString &kind, const QString &path)
{
    if (kind == "pipe")
        return mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (kind == "folder")
        return QDir().mkpath(path);
    if (kind == "unreadable") {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(ThreeDs::meshWithTextures({"private.bmp"})) <= 0)
            return false;
        file.close();
        return QFile::setPermissions(path, QFileDevice::WriteOwner);
    }
    return false;
}

} // namespace

// Each case appears once for each way in TestEnv::Resolving::kBothWays. searched tells whether the
// texture private.bmp named by the object's mesh must be listed.
void TestTrackScanner::refusedFilesAreNotSearched_data()
{
    QTest::addColumn<bool>("beneath");       // resolved below the root handle, or the portable way
    QTest::addColumn<QString>("objectName"); // %OUT% stands for the outside folder, relative to objects/
    QTest::addColumn<QString>("link");       // a link below the root, or what stands there
    QTest::addColumn<QString>("linkTarget"); // "outside" or "inside"; or "pipe", "folder", "unreadable"
    QTest::addColumn<bool>("searched");

    for (bool beneath : TestEnv::Resolving::kBothWays) {
        // Once %OUT% is replaced, the object name climbs from objects/ to the outside folder.
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "..").constData())
            << beneath << "%OUT%/evil.3ds" << "" << "" << false;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "link to a file outside").constData())
            << beneath << "link.3ds" << "objects/link.3ds" << "outside" << false;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "link to a folder outside").constData())
            << beneath << "linked/evil.3ds" << "objects/linked" << "outside" << false;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "link to a file inside").constData())
            << beneath << "alias.3ds" << "objects/alias.3ds" << "inside" << true;
        // The trailing separator makes real.3ds a folder name, so the existing file is not
        // searched.
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "name ending in a separator").constData())
            << beneath << "real.3ds/" << "" << "" << false;
        // The FIFO is refused before it is opened, so the scan does not wait on it.
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "pipe, never waited on").constData())
            << beneath << "pipe.3ds" << "objects/pipe.3ds" << "pipe" << false;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "folder").constData())
            << beneath << "folder.3ds" << "objects/folder.3ds" << "folder" << false;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "unreadable").constData())
            << beneath << "locked.3ds" << "objects/locked.3ds" << "unreadable" << false;
        // The leased file is an ordinary mesh below the root; only the lease held during the scan
        // keeps it from being searched.
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "leased by another program").constData())
            << beneath << "leased.3ds" << "objects/leased.3ds" << "leased" << false;
    }
}

void TestTrackScanner::refusedFilesAreNotSearched()
{
    QFETCH(bool, beneath);
    QFETCH(QString, objectName);
    QFETCH(QString, link);
    QFETCH(QString, linkTarget);
    QFETCH(bool, searched);
    QV_RESOLVE_PATHS(beneath);
    TestEnv env;
    QTemporaryDir outside;
    const QByteArray mesh = ThreeDs::meshWithTextures({"private.bmp"});
    // Both outside files name private.bmp. A search that reached either would show as an extra
    // objects/private.bmp or private.bmp reference.
    for (const QString &name : {QString("evil.3ds"), QString("evil.env")}) {
        QFile file(outside.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(name.endsWith(".3ds") ? mesh : QByteArray("secret.path=private.bmp\n"));
    }
    env.writeFile("objects/real.3ds", mesh);
    QDir().mkpath(env.root() + "environments");
    if (linkTarget == "inside" || linkTarget == "outside") {
        // For "inside", the link leads to real.3ds. For a link name ending in .3ds, it leads to
        // the outside evil.3ds. Otherwise (objects/linked) it leads to the outside folder itself,
        // so linked/evil.3ds reaches evil.3ds through it.
        const QString target = linkTarget == "inside" ? env.root() + "objects/real.3ds"
                               : link.endsWith(".3ds")  ? outside.filePath("evil.3ds")
                                                        : outside.path();
        QVERIFY(QFile::link(target, env.root() + link));
    } else if (linkTarget == "leased") {
        env.writeFile(link, mesh);
    } else if (!link.isEmpty()) {
        QVERIFY(makeSpecial(linkTarget, env.root() + link));
        if (linkTarget == "unreadable" && QFile(env.root() + link).open(QIODevice::ReadOnly))
            QSKIP("running with rights that ignore file permissions");
    }
    // The lease lives until the test returns, so the file stays leased while scanTrack runs.
    std::unique_ptr<Lease> lease;
    if (linkTarget == "leased") {
        lease = std::make_unique<Lease>(env.root() + link);
        if (!lease->isHeld())
            QSKIP("This system cannot lease files.");
    }
    // Every row also names environments/evil.env, a link to the outside environment file. The
    // expected list has only that reference itself, so the file must not be read.
    QVERIFY(QFile::link(outside.filePath("evil.env"), env.root() + "environments/evil.env"));
    // %OUT% becomes the outside folder relative to objects/, so the reference climbs out with ..
    // segments.
    objectName.replace("%OUT%", QDir(env.root() + "objects").relativeFilePath(outside.path()));

    const QString track = writeTrack(env, TrackWriter().sceneryObjects({objectName.toLatin1()}).environment("evil.env").bytes());
    const TrackScan scan = scanTrack(track, env.root());

    // A refused object is still listed as the track names it; only its textures are left out. For
    // the inside link, the texture is listed in the link's folder, objects/.
    QStringList expected = withTrack({"objects/" + objectName});
    if (searched)
        expected << "objects/private.bmp";
    expected << "environments/evil.env";
    QCOMPARE(scan.references, expected);
}

void TestTrackScanner::validatedReferencePath_data()
{
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("plain") << "objects/trees/oak.3ds" << true;
    QTest::newRow("missing file") << "objects/none/x.3ds" << true;
    QTest::newRow("dot") << "objects/./oak.3ds" << true;
    QTest::newRow("dots in a name") << "objects/..oak..3ds" << true;
    QTest::newRow("double slash") << "objects//oak.3ds" << true;
    QTest::newRow("..") << "objects/../../etc/passwd" << false;
    QTest::newRow(".. staying inside") << "objects/../tracks/t.qvtrack" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("link out") << "objects/out/passwd" << false;
    QTest::newRow("dangling link") << "objects/dangling.3ds" << true;
}

// An allowed reference comes back unchanged with no reason, and a refused one comes back empty
// with a reason. Any .. is refused, even when it stays inside. A missing file or a dangling link
// is allowed, so the check does not need the target to exist.
void TestTrackScanner::validatedReferencePath()
{
    QFETCH(QString, reference);
    QFETCH(bool, allowed);
    TestEnv env;
    QTemporaryDir outside;
    env.writeFile("objects/trees/oak.3ds", "mesh");
    // objects/out leads to the outside folder, and objects/dangling.3ds points at a file that is
    // never made.
    QVERIFY(QFile::link(outside.path(), env.root() + "objects/out"));
    QVERIFY(QFile::link(outside.filePath("gone"), env.root() + "objects/dangling.3ds"));

    QString reason;
    const QString path = env.root() + reference;
    const QString validated = QvPack::validatedReferencePath(env.root(), path, &reason);
    QCOMPARE(validated, allowed ? path : QString());
    QCOMPARE(reason.isEmpty(), allowed);
}

void TestTrackScanner::hostileCountsAndLengths_data()
{
    QTest::addColumn<QByteArray>("track");
    QTest::addColumn<QStringList>("expected");

    const QByteArray skipped(20, '\0');
    QTest::newRow("huge car texture count") << TrackWriter().carTextures({"a.bmp"}, INT_MAX).bytes()
                                            << withTrack({"cartextures/a.bmp"});
    QTest::newRow("huge object count") << TrackWriter().sceneryObjects({"a.3ds"}, INT_MAX).bytes()
                                       << withTrack({"objects/a.3ds"});
    // Four MiB of zeros follow a count of INT_MAX. Each record reads as empty, and the loop is
    // bounded by the file size rather than by INT_MAX.
    QTest::newRow("huge count over a long file")
        << TrackWriter().sceneryObjects({}, INT_MAX).raw(QByteArray(4 << 20, '\0')).bytes() << withTrack({});
    QTest::newRow("huge string length")
        << TrackWriter().raw("TERA" + skipped + TrackWriter::integer(INT_MAX) + "abc").bytes() << withTrack({"abc"});
    // After the tag come 8 skipped bytes and the count 2. The 12 zero bytes cover the 4 after the
    // count and the 8 before the first record's string, whose length INT_MAX is cut to the 11
    // bytes left, a.bmp;b.bmp. The second record reads past the end and adds nothing.
    QTest::newRow("huge length inside a record")
        << TrackWriter().raw("TRCK" + QByteArray(8, '\0') + TrackWriter::integer(2) + QByteArray(12, '\0')
                             + TrackWriter::integer(INT_MAX) + "a.bmp;b.bmp")
               .bytes()
        << withTrack({"cartextures/a.bmp", "cartextures/b.bmp"});
    // -5 and INT_MIN are both lengths below 1, so they read as empty strings and add nothing.
    QTest::newRow("negative lengths") << TrackWriter().raw("ENVC" + skipped + TrackWriter::integer(-5) + "x").bytes()
                                      << withTrack({});
    QTest::newRow("length of INT_MIN") << TrackWriter().raw("INFO" + skipped + TrackWriter::integer(INT_MIN)).bytes()
                                       << withTrack({});
}

// Each of these would allocate gigabytes or loop two billion times if counts
// and lengths were trusted.
void TestTrackScanner::hostileCountsAndLengths()
{
    // Only scanTrack runs here; it must finish and give the list the bounded reading gives.
    QFETCH(QByteArray, track);
    QFETCH(QStringList, expected);
    TestEnv env;
    const TrackScan scan = scanTrack(writeTrack(env, track), env.root());
    QVERIFY(scan.readable);
    QCOMPARE(scan.references, expected);
}

void TestTrackScanner::realThreeDsFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("textures");

    QTest::newRow("cube") << "cube_with_diffuse_texture.3DS" << QStringList{"TEST.PNG"};
    QTest::newRow("alpha") << "cubes_with_alpha.3DS" << QStringList{"BERETTA_.JPG"};
    QTest::newRow("test1") << "test1.3ds" << QStringList{"IMAGE1.JPG", "CWALL02.JPG", "IMAGE2.JPG"};
    QTest::newRow("no textures") << "RotatingCube.3DS" << QStringList();
}

// The fixture files come from the test data folder. The expected textures lie in objects/models
// with their names as stored in the mesh, while the object reference keeps the track's backslash.
void TestTrackScanner::realThreeDsFiles()
{
    QFETCH(QString, file);
    QFETCH(QStringList, textures);
    TestEnv env;
    const QString fixture = QStringLiteral(QV_TEST_DATA "/3ds/") + file;
    const QByteArray mesh = readAll(fixture);
    QVERIFY2(!mesh.isEmpty(), qPrintable(fixture));
    env.writeFile("objects/models/" + file, mesh);
    const QString track = writeTrack(env, TrackWriter().sceneryObjects({"models\\" + file.toLatin1()}).bytes());

    QStringList expected = withTrack({"objects/models\\" + file});
    for (const QString &texture : textures)
        expected << "objects/models/" + texture;
    QCOMPARE(scanTrack(track, env.root()).references, expected);
}

// Random tracks, objects and environments: damaged chunks, tags inside other
// chunks, cut-off files. The scanner must find exactly what the per-offset
// search finds.
void TestTrackScanner::matchesPerOffsetSearch()
{
    // The fixed seed makes every run build the same 300 rounds, so a failing round can be
    // repeated.
    QRandomGenerator random(20261212);
    auto pick = [&random](const QList<QByteArray> &from) { return from.at(random.bounded(int(from.size()))); };
    auto bytes = [&random](int count, const QByteArray &alphabet) {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += alphabet.at(random.bounded(int(alphabet.size())));
        return out;
    };
    // The names include an empty one, one with a NUL inside, both separators, ';' lists and a tag
    // inside a name, so every reading rule gets exercised.
    const QList<QByteArray> names = {"o1.3ds", "sub\\o2.3ds", "sub/o2.3ds", "missing.3ds", "", " a.bmp ; b.bmp;",
                                     "c\\d.bmp", QByteArray("x\0y", 3), "e1.env", "d\\e2.env", "tag TRCK inside"};
    // Whole and partial tags, a lower-case tag and the first two bytes of a texture header,
    // written raw to make damaged or embedded chunks.
    const QList<QByteArray> tagBits = {"TRCK", "INFO", "SCOB", "TERA", "ENVC", "TRC", "SCO", "\x00\xA3", "trck"};
    const QByteArray noise("\x00\x00\x00\x01\x02\xA3\x63\x64\xFF;\\/.TRCKINFOSCOBTERAENVabc \r\n", 38);

    TestEnv env; // every round rewrites all of its files
    for (int round = 0; round < 300; ++round) {
        // Each object file has up to five pieces, each either a texture header with a random name
        // or random noise. Half the time the header length is random below 120, landing on both
        // sides of 99; otherwise the helper chooses it.
        for (const QString &object : {QString("objects/o1.3ds"), QString("objects/sub/o2.3ds")}) {
            QByteArray contents;
            for (int piece = random.bounded(6); piece > 0; --piece) {
                if (random.bounded(2))
                    contents += ThreeDs::textureNameChunk(pick(names), random.bounded(2) ? quint32(random.bounded(120))
                                                                                         : std::optional<quint32>());
                else
                    contents += bytes(random.bounded(12), noise);
            }
            env.writeFile(object, contents);
        }
        // Environment lines use ".path=" two times in three and the non-matching ".pat" otherwise.
        // Their endings are drawn from CR, LF, NUL, backslash and x.
        for (const QString &environment : {QString("environments/e1.env"), QString("environments/d/e2.env")}) {
            QByteArray contents;
            for (int line = random.bounded(5); line > 0; --line)
                contents += bytes(random.bounded(6), noise) + (random.bounded(3) ? ".path=" : ".pat") + pick(names)
                            + bytes(random.bounded(3), QByteArray("\r\n\0\\x", 5));
            env.writeFile(environment, contents);
        }

        TrackWriter writer;
        for (int piece = 1 + random.bounded(8); piece > 0; --piece) {
            // Three times in four a chunk keeps the count the writer derives. Otherwise the count
            // lies between -3 and 39 and may disagree with the names given.
            const auto count = random.bounded(4) ? std::optional<qint32>() : qint32(random.bounded(-3, 40));
            switch (random.bounded(7)) {
            case 0: writer.carTextures({pick(names), pick(names)}, count); break;
            case 1: writer.info(pick(names)); break;
            case 2: writer.sceneryObjects({pick(names), pick(names), pick(names)}, count); break;
            case 3: writer.terrain(pick(names), pick(names), pick(names)); break;
            case 4: writer.environment(pick(names)); break;
            case 5: writer.raw(pick(tagBits)); break;
            default: writer.raw(bytes(random.bounded(30), noise)); break;
            }
        }
        QByteArray track = writer.bytes();
        // One track in three is cut to a random length from 0 up to its full size.
        if (random.bounded(3) == 0)
            track.truncate(random.bounded(int(track.size()) + 1));
        const QString trackPath = writeTrack(env, track);

        const TrackScan expected = PerOffsetSearch(env.root()).run(trackPath);
        const TrackScan scan = scanTrack(trackPath, env.root());
        QVERIFY2(scan.references == expected.references,
                 qPrintable(QString("round %1: %2 != %3").arg(round).arg(scan.references.join('|'),
                                                                         expected.references.join('|'))));
        QCOMPARE(scan.hasComment, expected.hasComment);
        QCOMPARE(scan.comment, expected.comment);
    }
}

void TestTrackScanner::progressAndCancel()
{
    TestEnv env;
    env.writeFile("objects/a.3ds", ThreeDs::meshWithTextures({"a.bmp"}));
    env.writeFile("objects/b.3ds", ThreeDs::meshWithTextures({"b.bmp"}));
    const QString track = writeTrack(env, TrackWriter().sceneryObjects({"a.3ds", "b.3ds"}).bytes());

    QList<QPair<qint64, qint64>> reports;
    // The callback receives bytes done and the total; returning true lets the scan go on.
    const TrackScan full = scanTrack(track, env.root(), [&reports](qint64 done, qint64 total) {
        reports << qMakePair(done, total);
        return true;
    });
    QVERIFY(!full.cancelled);
    QVERIFY(!reports.isEmpty());
    // The total counts the track and both object files searched, so the last report must be the
    // full byte count of all three.
    const qint64 allBytes = QFileInfo(track).size() + QFileInfo(env.root() + "objects/a.3ds").size()
                            + QFileInfo(env.root() + "objects/b.3ds").size();
    QCOMPARE(reports.last(), qMakePair(allBytes, allBytes));
    for (const auto &report : reports)
        QVERIFY(report.first <= report.second);

    // Refusing at the first report stops the scan with cancelled set and the list as far as it
    // got: the track, a.3ds and its texture. b.3ds is not reached.
    const TrackScan stopped = scanTrack(track, env.root(), [](qint64, qint64) { return false; });
    QVERIFY(stopped.cancelled);
    QCOMPARE(stopped.references, withTrack({"objects/a.3ds", "objects/a.bmp"}));
}

// Whoever compresses while the scan goes on hears each reference as it is
// met, in the order of the list, with the bytes of each file the scan read
// whole (the track, objects, environments), so that none is read twice; and
// saying no stops the scan at once.
void TestTrackScanner::referencesAreHandedOnAsFound()
{
    TestEnv env;
    const QByteArray oak = ThreeDs::meshWithTextures({"bark.bmp", "leaf.bmp", "bark.bmp"});
    const QByteArray day = "sky.path=environments\\day\\sky.bmp\n";
    env.writeFile("objects/trees/oak.3ds", oak);
    env.writeFile("environments/day.env", day);
    // Ten references in order: the track, red.bmp, oak.3ds, bark.bmp, leaf.bmp, bark.bmp again,
    // gone.3ds, grass.bmp, day.env and sky.bmp.
    const QByteArray trackBytes = TrackWriter().carTextures({"red.bmp"}).sceneryObjects({"trees\\oak.3ds", "gone.3ds"})
                                      .terrain("teratextures/grass.bmp", "", "").environment("day.env").bytes();
    const QString track = writeTrack(env, trackBytes);
    const QvPack::SimulatorRoot root(env.root());

    QStringList heard;
    QMap<QString, QByteArray> bytes;
    qint64 trackDone = 0;
    // The callback checks that each reference is already the last entry of the list so far, and
    // that the track position neither goes back nor passes the track size. Any breach is written
    // into heard, so the comparisons below fail.
    const TrackScan scan = scanTrack(track, root, env.root(), {}, [&](const QvPack::FoundReference &found, TrackScan &soFar) {
        heard << found.reference;
        // value with index -1 on an empty list gives an empty string, so the first call needs no
        // separate check.
        if (soFar.references.value(soFar.references.size() - 1) != found.reference)
            heard << "(not yet listed)";
        // Bytes come only for files read whole; missing gone.3ds and the texture names bring none.
        if (!found.bytes.isNull())
            bytes.insert(found.reference, found.bytes);
        if (found.trackDone < trackDone || found.trackDone > found.trackSize)
            heard << "(track position out of order)";
        trackDone = found.trackDone;
        return true;
    });
    QVERIFY(!scan.cancelled);
    QCOMPARE(heard, scanTrack(track, env.root()).references);
    QCOMPARE(heard, scan.references);
    QCOMPARE(heard.size(), 10); // bark.bmp comes twice, as the object names it
    QCOMPARE(bytes, (QMap<QString, QByteArray>{{"tracks/test.qvtrack", trackBytes},
                                                {"objects/trees\\oak.3ds", oak},
                                                {"environments/day.env", day}}));

    // Refusing at the n-th call must leave exactly n calls, a cancelled scan and the first n
    // references.
    for (int stopAt = 1; stopAt <= heard.size(); ++stopAt) {
        int calls = 0;
        const TrackScan stopped = scanTrack(track, root, env.root(), {}, [&](const QvPack::FoundReference &, TrackScan &) {
            return ++calls < stopAt;
        });
        QVERIFY(stopped.cancelled);
        QCOMPARE(calls, stopAt);
        QCOMPARE(stopped.references, heard.mid(0, stopAt));
    }
}

void TestTrackScanner::createWorkedExample()
{
    TestEnv env;
    env.writeFile("objects/trees/oak.3ds", ThreeDs::meshWithTextures({"bark.bmp"}));
    env.writeFile("objects/trees/bark.bmp", "bark");
    env.writeFile("environments/day.env", "sky.path=environments\\day\\sky.bmp\n");
    const QString track = env.writeFile("tracks/loop.qvtrack",
        TrackWriter().sceneryObjects({"trees\\oak.3ds"}).environment("day.env").bytes());

    Archive archive;
    // Five entries numbered 0 to 4: the track, oak.3ds, bark.bmp, day.env and sky.bmp, with
    // slashes made backslashes.
    QCOMPARE(createFrom(archive, env, track), consecutive(0, 5));
    QCOMPARE(entryNames(archive), QStringList({"tracks\\loop.qvtrack", "objects\\trees\\oak.3ds",
                                               "objects\\trees\\bark.bmp", "environments\\day.env",
                                               "environments\\day\\sky.bmp"}));
    QCOMPARE(archive.entryAt(2)->data.readAll(), QByteArray("bark"));
    // The first four files exist and carry data. sky.bmp is never written, so entry 4 is Missing
    // without data.
    for (int i = 0; i < 4; ++i)
        QVERIFY(archive.entryAt(i)->includeData);
    QCOMPARE(archive.entryAt(4)->state, EntryState::Missing);
    QVERIFY(!archive.entryAt(4)->includeData);
    // The title is the track's file name up to its first dot, and the track file is its file name.
    // With no INFO in the track, the comment stays empty.
    QCOMPARE(QByteArray(archive.title()), QByteArray("loop"));
    QCOMPARE(QByteArray(archive.trackFile()), QByteArray("loop.qvtrack"));
    QCOMPARE(QByteArray(archive.comment()), QByteArray());
}

void TestTrackScanner::createDropsDuplicates_data()
{
    QTest::addColumn<QByteArray>("track");
    QTest::addColumn<QStringList>("entries");

    // Each row lists the entries after the track's own. Names match after slashes become
    // backslashes, trailing white space is trimmed, and "." segments, empty segments and a
    // trailing separator are dropped. Letter case still keeps names apart.
    QTest::newRow("object named twice")
        << TrackWriter().sceneryObjects({"oak.3ds", "oak.3ds"}).bytes()
        << QStringList{"objects\\oak.3ds", "objects\\bark.bmp"};
    QTest::newRow("texture shared by two objects")
        << TrackWriter().sceneryObjects({"oak.3ds", "elm.3ds"}).bytes()
        << QStringList{"objects\\oak.3ds", "objects\\bark.bmp", "objects\\elm.3ds"};
    // The terrain names the scenery object again in both separator styles. No fir.3ds file exists,
    // so no textures follow it.
    QTest::newRow("backslash and slash")
        << TrackWriter().sceneryObjects({"trees\\fir.3ds"}).terrain("objects/trees/fir.3ds", "objects\\trees\\fir.3ds", "").bytes()
        << QStringList{"objects\\trees\\fir.3ds"};
    QTest::newRow("letter case counts")
        << TrackWriter().carTextures({"Red.bmp;red.bmp;Red.bmp"}).bytes()
        << QStringList{"cartextures\\Red.bmp", "cartextures\\red.bmp"};
    QTest::newRow("trailing white space trimmed")
        << TrackWriter().terrain("teratextures/g.bmp ", "teratextures/g.bmp", "teratextures/g.bmp\t").bytes()
        << QStringList{"teratextures\\g.bmp"};
    QTest::newRow("redundant separators and dots")
        << TrackWriter().sceneryObjects({"\\trees\\fir.3ds"}).terrain("objects/./trees//fir.3ds", "objects/trees/fir.3ds/", "").bytes()
        << QStringList{"objects\\trees\\fir.3ds"};
    // A terrain name equal to the track's own path adds no second entry.
    QTest::newRow("the track named again")
        << TrackWriter().terrain("tracks/test.qvtrack", "", "").bytes() << QStringList();
}

void TestTrackScanner::createDropsDuplicates()
{
    QFETCH(QByteArray, track);
    QFETCH(QStringList, entries);
    TestEnv env;
    env.writeFile("objects/oak.3ds", ThreeDs::meshWithTextures({"bark.bmp"}));
    env.writeFile("objects/elm.3ds", ThreeDs::meshWithTextures({"bark.bmp"}));
    Archive archive;
    const std::map<int, int> result = createFrom(archive, env, writeTrack(env, track));
    QCOMPARE(entryNames(archive), QStringList{"tracks\\test.qvtrack"} + entries);
    // Numbers run from 0 up to the number of entries, one per entry with the track included.
    QCOMPARE(result, consecutive(0, int(entries.size()) + 1));
    for (int i = 0; i < archive.count(); ++i) { // every entry can be installed again
        const QvPack::FileInformation *entry = archive.entryAt(i);
        QCOMPARE(QvPack::unsafeEntryPathReason(entry->directory, entry->fileName), QString());
    }
}

void TestTrackScanner::createSetsTitleAndComment_data()
{
    QTest::addColumn<QString>("trackName");
    QTest::addColumn<QByteArray>("track");
    QTest::addColumn<QByteArray>("title");
    QTest::addColumn<QByteArray>("comment"); // "-" when the comment stays as it was

    QTest::newRow("plain") << "tracks/loop.qvtrack" << TrackWriter().info("Fast").bytes() << QByteArray("loop")
                           << QByteArray("Fast");
    // Without INFO the earlier comment stays, and my.loop.qvtrack gives the title my.
    QTest::newRow("title up to the first dot") << "tracks/my.loop.qvtrack" << QByteArray() << QByteArray("my")
                                                << QByteArray("-");
    QTest::newRow("Latin-1 comment") << "tracks/t.qvtrack" << TrackWriter().info("Caf\xe9").bytes()
                                     << QByteArray("t") << QByteArray("Caf\xe9");
    // An empty INFO replaces "before" with an empty comment.
    QTest::newRow("empty INFO clears the comment") << "tracks/t.qvtrack" << TrackWriter().info("").bytes()
                                                   << QByteArray("t") << QByteArray("");
}

void TestTrackScanner::createSetsTitleAndComment()
{
    QFETCH(QString, trackName);
    QFETCH(QByteArray, track);
    QFETCH(QByteArray, title);
    QFETCH(QByteArray, comment);
    TestEnv env;
    Archive archive;
    // A comment set beforehand shows whether addTrack changed it.
    archive.setComment("before");
    createFrom(archive, env, env.writeFile(trackName, track));
    QCOMPARE(QByteArray(archive.title()), title);
    QCOMPARE(QByteArray(archive.trackFile()), QFileInfo(trackName).fileName().toLatin1());
    QCOMPARE(QByteArray(archive.comment()), comment == "-" ? QByteArray("before") : comment);
}

void TestTrackScanner::createFromUnreadableTrack()
{
    TestEnv env;
    Archive archive;
    archive.setTitle("kept");
    // An unreadable track gives the map {-1: -1}, adds no entry, and leaves the title and track
    // file as they were.
    QCOMPARE(createFrom(archive, env, env.root() + "tracks/none.qvtrack"), (std::map<int, int>{{-1, -1}}));
    QCOMPARE(archive.count(), 0);
    QCOMPARE(QByteArray(archive.title()), QByteArray("kept"));
    QCOMPARE(QByteArray(archive.trackFile()), QByteArray());
}

// A track kept outside the root becomes a missing entry below the root; even
// when a link inside the root leads to it, it is not read from there.
void TestTrackScanner::createFromTrackOutsideRoot()
{
    TestEnv env;
    QTemporaryDir outside;
    const QString trackPath = outside.filePath("far.qvtrack");
    QVERIFY(TrackWriter().carTextures({"c.bmp"}).save(trackPath));
    env.writeFile("cartextures/c.bmp", "car");

    Archive plain;
    // Two entries: the track, Missing and stored under its file name only, and the car texture it
    // names, found below the root.
    QCOMPARE(createFrom(plain, env, trackPath), consecutive(0, 2));
    QCOMPARE(plain.entryAt(0)->state, EntryState::Missing);
    QVERIFY(!plain.entryAt(0)->includeData);
    QCOMPARE(QByteArray(plain.entryAt(0)->fileName), QByteArray("far.qvtrack"));
    QCOMPARE(plain.entryAt(1)->entryName(), QString("cartextures\\c.bmp"));
    QCOMPARE(QByteArray(plain.title()), QByteArray("far"));

    // For a track path like /tmp/x/far.qvtrack this is tmp. A link of that name in the root
    // pointing at /tmp makes the outside track reachable through the root, and the entry becomes
    // OutsideRoot instead of Missing.
    const QString firstComponent = trackPath.section('/', 1, 1);
    QVERIFY(QFile::link("/" + firstComponent, env.root() + firstComponent));
    Archive linked;
    QCOMPARE(createFrom(linked, env, trackPath), consecutive(0, 2));
    QCOMPARE(linked.entryAt(0)->state, EntryState::OutsideRoot);
    QVERIFY(!linked.entryAt(0)->hasData);
    QVERIFY(!linked.entryAt(0)->includeData);
}

void TestTrackScanner::createExcludesReferencesOutsideRoot_data()
{
    QTest::addColumn<bool>("beneath");      // resolved below the root handle, or the portable way
    QTest::addColumn<QString>("reference"); // %OUT% stands for the outside folder
    QTest::addColumn<EntryState>("state");
    QTest::addColumn<QString>("problem");   // the start of the entry's problem

    const QString climbs = "The path climbs out of its folder";
    const QString absolute = "The track names an absolute path";
    const QString linkOut = "The path leads through a link to a place outside";
    for (bool beneath : TestEnv::Resolving::kBothWays) {
        // %REL% becomes the outside folder relative to the root without its leading "../", so the
        // reference's own objects/../../ does the climbing.
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "..").constData())
            << beneath << "objects/../../%REL%/private.bmp" << EntryState::OutsideRoot << climbs;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "absolute").constData())
            << beneath << "%OUT%/private.bmp" << EntryState::OutsideRoot << absolute;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "link to a file outside").constData())
            << beneath << "objects/private.bmp" << EntryState::OutsideRoot << linkOut;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "link to a folder outside").constData())
            << beneath << "objects/out/private.bmp" << EntryState::OutsideRoot << linkOut;
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "link inside the root").constData())
            << beneath << "objects/alias.bmp" << EntryState::Sound << QString();
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "absolute link inside the root").constData())
            << beneath << "objects/absolute.bmp" << EntryState::Sound << QString();
        // A FIFO counts as a file that does not exist, while an unreadable or leased file counts
        // as one that cannot be read.
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "pipe").constData())
            << beneath << "objects/pipe.bmp" << EntryState::Missing << "The file does not exist.";
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "unreadable").constData())
            << beneath << "objects/unreadable.bmp" << EntryState::Missing << "The file cannot be read: ";
        QTest::newRow(TestEnv::Resolving::rowName(beneath, "leased by another program").constData())
            << beneath << "objects/leased.bmp" << EntryState::Missing << "The file cannot be read: ";
    }
}

void TestTrackScanner::createExcludesReferencesOutsideRoot()
{
    QFETCH(bool, beneath);
    QFETCH(QString, reference);
    QFETCH(EntryState, state);
    QFETCH(QString, problem);
    QV_RESOLVE_PATHS(beneath);
    TestEnv env;
    QTemporaryDir outside;
    {
        QFile secret(outside.filePath("private.bmp"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("private");
    }
    // Every row builds the same set of files, links and special files; only the reference written
    // into the track changes.
    env.writeFile("objects/real.bmp", "real");
    QVERIFY(QFile::link(outside.filePath("private.bmp"), env.root() + "objects/private.bmp"));
    QVERIFY(QFile::link(outside.path(), env.root() + "objects/out"));
    QVERIFY(QFile::link(env.root() + "objects/real.bmp", env.root() + "objects/alias.bmp"));
    QVERIFY(QFile::link(env.root() + "objects/real.bmp", env.root() + "objects/absolute.bmp"));
    QVERIFY(makeSpecial("pipe", env.root() + "objects/pipe.bmp"));
    QVERIFY(makeSpecial("unreadable", env.root() + "objects/unreadable.bmp"));
    if (reference.endsWith("unreadable.bmp") && QFile(env.root() + reference).open(QIODevice::ReadOnly))
        QSKIP("running with rights that ignore file permissions");
    env.writeFile("objects/leased.bmp", "leased");
    // The lease is taken for every row and held until the test returns.
    const Lease lease(env.root() + "objects/leased.bmp");
    if (reference.endsWith("leased.bmp") && !lease.isHeld())
        QSKIP("This system cannot lease files.");
    reference.replace("%OUT%", outside.path());
    reference.replace("%REL%", QDir(env.root()).relativeFilePath(outside.path()).mid(3));

    Archive archive;
    const QString track = writeTrack(env, TrackWriter().terrain(reference.toLatin1(), "", "").bytes());
    // Two entries: the track and the single terrain reference.
    QCOMPARE(createFrom(archive, env, track), consecutive(0, 2));
    const QvPack::FileInformation *entry = archive.entryAt(1);
    QCOMPARE(entry->state, state);
    // Only a Sound entry has data, includes it and carries no problem text.
    QCOMPARE(entry->hasData, state == EntryState::Sound);
    QCOMPARE(entry->includeData, state == EntryState::Sound);
    QCOMPARE(entry->problem.isEmpty(), state == EntryState::Sound);
    if (!problem.isEmpty())
        QVERIFY2(entry->problem.startsWith(problem), qPrintable(entry->problem));
    if (state == EntryState::Sound)
        QCOMPARE(entry->data.readAll(), QByteArray("real"));
    // For no state may the entry's data hold the outside file's bytes.
    QVERIFY(!entry->data.readAll().contains("private"));
}

void TestTrackScanner::createNumbersFromExistingEntries()
{
    TestEnv env;
    Archive archive;
    archive.setRootPath(env.root());
    archive.addFile(env.writeFile("objects/first.3ds", "first"));
    const QString track = writeTrack(env, TrackWriter().carTextures({"a.bmp;b.bmp"}).bytes());
    // With one entry already present, the track and its two textures are numbered 1 to 3 and
    // appended after it.
    QCOMPARE(archive.addTrack(track), consecutive(1, 3));
    QCOMPARE(entryNames(archive), QStringList({"objects\\first.3ds", "tracks\\test.qvtrack",
                                               "cartextures\\a.bmp", "cartextures\\b.bmp"}));
}

void TestTrackScanner::createCancelledLeavesArchiveAlone()
{
    TestEnv env;
    const QString track = writeTrack(env, TrackWriter().info("note").carTextures({"a.bmp;b.bmp"}).bytes());
    // Refusing at call 1, 2 or 3 must return an empty map, unlike the {-1: -1} of an unreadable
    // track. The archive must keep no entries, no title and no comment, although the track has an
    // INFO, so nothing is applied before the end.
    for (int stopAt = 1; stopAt <= 3; ++stopAt) { // while scanning, then while adding
        Archive archive;
        int calls = 0;
        const std::map<int, int> result =
            createFrom(archive, env, track, [&calls, stopAt](qint64, qint64) { return ++calls < stopAt; });
        QCOMPARE(calls, stopAt);
        QVERIFY(result.empty());
        QCOMPARE(archive.count(), 0);
        QCOMPARE(QByteArray(archive.title()), QByteArray());
        QCOMPARE(QByteArray(archive.comment()), QByteArray());
    }
}

QTEST_GUILESS_MAIN(TestTrackScanner)
#include "tst_trackscanner.moc"
