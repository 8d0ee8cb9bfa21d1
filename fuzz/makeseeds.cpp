// Writes the fuzzers' seed corpus with the writers the tests use:
//   makeseeds DIR   ->  DIR/package/*.qvpack, DIR/track/*.qvtrack
// The output is the same on every run, so the committed seeds only change
// when this file does.

#include "packagewriter.h"
#include "trackwriter.h"

#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

// Creates the folder on each call and writes the whole seed; false when the file cannot be opened
// or is written short.
bool writeSeed(const QString &dir, const QString &name, const QByteArray &bytes)
{
    QDir().mkpath(dir);
    QFile file(dir + QLatin1Char('/') + name);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

PackageWriter soundPackage()
{
    // Three entries, one of them at the root with an empty directory, which the other package
    // seeds extend.
    PackageWriter writer;
    writer.title = "Loop";
    writer.author = "Someone";
    writer.comment = "Two lines\nof comment";
    writer.trackFile = "loop.qvtrack";
    writer.addFile("tracks\\", "loop.qvtrack", "TRCK track bytes");
    writer.addFile("objects\\trees\\", "oak.3ds", QByteArray(300, 'o'));
    writer.addFile("", "readme.txt", "read me");
    return writer;
}

bool packageSeeds(const QString &dir)
{
    // ok is combined after each call, so every seed is still attempted when an earlier one fails.
    bool ok = writeSeed(dir, "empty.qvpack", PackageWriter().bytes());
    ok = writeSeed(dir, "sound.qvpack", soundPackage().bytes()) && ok;

    PackageWriter excluded = soundPackage();
    excluded.addExcluded("objects\\", "missing.3ds");
    ok = writeSeed(dir, "excluded.qvpack", excluded.bytes()) && ok;

    // Paths that climb out with "..", pass through the sandbox's objects\escape link, or land on
    // its objects\link.txt link; the package fuzzer's extraction must keep every one of them
    // inside the root.
    PackageWriter hostile = soundPackage();
    hostile.addFile("..\\..\\", "up.txt", "up");
    hostile.addFile("objects\\escape\\", "through-link.txt", "link");
    hostile.addFile("objects\\", "link.txt", "over a link");
    ok = writeSeed(dir, "hostile-paths.qvpack", hostile.bytes()) && ok;

    PackageWriter nested = soundPackage();
    // A deep folder chain, plus an entry whose name is the same text as one of the chunk keys.
    nested.addFile("objects\\a\\b\\c\\", "deep.bmp", QByteArray(1000, '\0'));
    nested.addFile("objects\\a\\", "QVSE", "tag as a name");
    ok = writeSeed(dir, "nested.qvpack", nested.bytes()) && ok;
    return ok;
}

bool trackSeeds(const QString &dir)
{
    // A track with no bytes at all.
    bool ok = writeSeed(dir, "empty.qvtrack", QByteArray());
    // Names in several forms: a texture list with separators and empty items, one object written
    // with both kinds of separator, and terrain given twice, once with each separator, around an
    // empty name.
    ok = writeSeed(dir, "full.qvtrack",
                   TrackWriter()
                       .carTextures({ "a.bmp; b.bmp;;", "c.bmp" })
                       .info("A comment")
                       .sceneryObjects({ "trees\\oak.3ds", "trees/oak.3ds", "rock.3ds" })
                       .terrain("teratextures/t1.bmp", "", "teratextures\\t1.bmp")
                       .environment("day.env")
                       .bytes()) && ok;
    // Every name here points outside the root: climbing with "..", as absolute paths, through the
    // sandbox's links, or to a drive letter.
    ok = writeSeed(dir, "hostile.qvtrack",
                   TrackWriter()
                       .carTextures({ "../../outside/target.txt;/etc/passwd" })
                       .sceneryObjects({ "escape/target.txt", "..\\..\\outside\\target.txt", "link.txt" })
                       .terrain("/etc/hostname", "objects/escape/target.txt", "C:\\evil.bmp")
                       .environment("../../outside/target.txt")
                       .bytes()) && ok;
    // Seven zero bytes ahead of the chunks, and 0x7fffffff and -1 passed beside one-name lists.
    ok = writeSeed(dir, "counts.qvtrack",
                   TrackWriter()
                       .raw(QByteArray(7, '\0'))
                       .carTextures({ "a.bmp" }, 0x7fffffff)
                       .sceneryObjects({ "trees\\oak.3ds" }, -1)
                       .environment("night.env")
                       .bytes()) && ok;
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // Exit 2 for a wrong call, 1 when any seed could not be written, and 0 otherwise.
    if (argc != 2) {
        std::fprintf(stderr, "usage: makeseeds DIR\n");
        return 2;
    }
    // decodeName turns the local 8-bit argument into a QString, so a folder name outside ASCII
    // still works.
    const QString dir = QFile::decodeName(argv[1]);
    bool ok = packageSeeds(dir + QStringLiteral("/package"));
    ok = trackSeeds(dir + QStringLiteral("/track")) && ok;
    if (!ok)
        std::fprintf(stderr, "makeseeds: cannot write below %s\n", argv[1]);
    return ok ? 0 : 1;
}
