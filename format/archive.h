#ifndef ARCHIVE_H
#define ARCHIVE_H

#include "entrycontents.h"
#include "operationresult.h"
#include "progress.h"
#include "simulatorroot.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <map>
#include <memory>

class DiskChange;
class FileOperations;

namespace QvPack {

class PackageStream;
class TrackEntries;
struct TrackScan;
struct WrittenFile;

// Why an entry may not be written (or, when creating, was not read).
enum class EntryState {
    Sound,       // data present (or, with skipsContents(), table entry looks sound)
    Missing,     // addFile(): the file does not exist; not stored
    OutsideRoot, // scanner: the reference leads outside the simulator root; not read, not stored
    NotIncluded, // open(): the package lists the entry without carrying its data (compressedSize 0)
    Damaged,     // open(): offset/size out of bounds, or inflating failed or gave the wrong size
    Unsafe       // open(): the path is absolute, has "." / ".." / empty components, control characters...
};

struct FileInformation
{
    QByteArray directory; // as stored: relative to the root, "\" separators, trailing "\" ("" for the root itself)
    QByteArray fileName;  // as stored
    int offset = 0;
    EntryContents data;        // how to reach the uncompressed contents; empty unless hasData
    int size = 0;
    EntryContents compressedData; // the stream save() wrote, in the file it wrote
    int compressedSize = 0;
    bool includeData = true;
    bool extract = true;

    bool hasData = false;      // data reaches the contents (read from disk, or checked in the package)
    EntryState state = EntryState::Sound;
    QString problem;           // short reason for any state but Sound

    // directory + fileName exactly as stored ("objects\trees\oak.3ds").
    QString entryName() const;
    // The registry's key of the file the entry is written to (see fileKey()).
    QString fileKey() const;
    // Only sound entries that carry their data may ever be written to disk.
    bool isWritable() const { return state == EntryState::Sound && compressedSize > 0; }
};

// What the info chunk and the head of the entry table keep, as stored.
struct ArchiveHeader
{
    int fileCount = 0;
    QByteArray title;
    QByteArray author;
    QByteArray comment;
    QByteArray trackFile;
    int infoByte1 = 1;
    int infoByte2 = 5;
    int infoByte3 = 1;
    int infoByte4 = 1;
    QVector<FileInformation *> files; // owned by the archive
};

struct ExtractRecord; // what an extract() of its own placed, until it is committed or undone

// What a plain extract() placed, held by the caller until it knows whether
// the change stays: commit() keeps it, rollback() puts everything back, and
// dropping it puts everything back too.
class ExtractedFiles
{
public:
    ExtractedFiles();
    ~ExtractedFiles();
    ExtractedFiles(ExtractedFiles &&other) noexcept;
    ExtractedFiles &operator=(ExtractedFiles &&other) noexcept;

    // Absolute target paths written, in entry order.
    QStringList written() const;
    void commit();   // drop the kept copies of replaced files
    void rollback(); // remove created files and folders, put replaced files back

private:
    friend class Archive;
    std::unique_ptr<ExtractRecord> d;
};

// Where an entry is written: its path below the root, spelt as on disk, and
// whether a file stands there now.
struct EntryTarget
{
    int index = 0;
    QString relative;
    bool present = false;
};

// An entry and the step of a change whose staged file receives it.
struct EntryStep
{
    int index = 0;
    int step = 0;
    QString relative; // its target below the root, for messages
};

class Archive
{
public:
    Archive();
    // The package file at path, for open().
    explicit Archive(const QString &path);
    ~Archive();
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;

    // The texts of the package, as stored (8-bit, Latin-1).
    QByteArray title() const { return header->title; }
    void setTitle(const QByteArray &title) { header->title = title; }
    QByteArray author() const { return header->author; }
    void setAuthor(const QByteArray &author) { header->author = author; }
    QByteArray comment() const { return header->comment; }
    void setComment(const QByteArray &comment) { header->comment = comment; }
    QByteArray trackFile() const { return header->trackFile; }
    void setTrackFile(const QByteArray &trackFile) { header->trackFile = trackFile; }
    // The four bytes of the info chunk, numbered 1 to 4.
    int infoByte(int number) const;
    void setInfoByte(int number, int value);
    // The simulator folder the entries' paths are relative to; a non-empty
    // one is kept with a final "/".
    QString rootPath() const { return m_rootPath; }
    void setRootPath(const QString &rootPath);
    // open() reads the entry table only, and checks no stream (see open()).
    bool skipsContents() const { return m_skipContents; }
    void setSkipContents(bool skip) { m_skipContents = skip; }

    int count() const { return header->files.size(); }
    // The entry at index, changed in place (its ticks); null when there is none.
    FileInformation *entryAt(int index);
    // directory + fileName of each entry, as stored but with "/" separators.
    QByteArrayList fileList() const;

    // Reads the package at path. Returns 0 in every case; isPackage(),
    // problems() and problemEntries() tell what was found. Without
    // skipsContents() every stored entry is inflated and counted (in parallel,
    // keeping nothing); an entry is Sound only when it gives exactly its size.
    int open();
    bool isPackage() const { return m_isPackage; }
    // Why the file is not a package (without naming the file: "not a package"),
    // or else its first defect.
    QString openError() const { return m_openError; }
    // Defects of the file itself, apart from its entries (trailer, info
    // chunk, entry table), one line each in the user's words.
    QStringList problems() const { return m_problems; }
    // The entry table holds fewer records than its count says (or a negative
    // count): nobody can tell what the package was meant to carry.
    bool tableCutShort() const { return m_tableCutShort; }
    // Entries that are Damaged, Unsafe or NotIncluded after open().
    QVector<int> problemEntries() const;
    // A way to the contents of entry index, also when the archive was opened
    // with skipsContents() (then unchecked: streaming it checks it). Empty, with
    // error set, when the entry carries no data.
    EntryContents contents(int index, QString *error = nullptr) const;
    // The whole contents of entry index: for small entries only.
    QByteArray readContents(int index, QString *error = nullptr) const;
    // The package names one file twice (its names differ at most in letter
    // case, as the simulator reads them), carrying other bytes for each: no
    // one can say which it means. A problem for each such second entry, that
    // names the first; the same bytes twice are no problem.
    OperationResult filesNamedTwice() const;

    // Writes atomically (temporary file, then rename): on failure an existing
    // file at path is untouched and error says why.
    bool save(const QString &path, QString *error = nullptr, const ProgressFn &progress = {});

    // The targets of the entries whose extract flag is set, each target once,
    // in entry order. Entries that may not be written (not carried, damaged,
    // unsafe, a folder in the way, a second entry for a file with other
    // bytes than the first) are the problems of the result, each named by
    // its entry as stored.
    OperationResult extractTargets(QVector<EntryTarget> *targets) const;
    // Inflates the entries into their steps' staged files in change, on
    // worker threads; written[k] (when given) receives what steps[k]'s file
    // was given. Fails at the first entry that cannot be written (a stream
    // that turns out damaged, a full disk); progress may cancel it.
    OperationResult writeEntries(DiskChange &change, const QVector<EntryStep> &steps, const ProgressFn &progress,
                                 QVector<WrittenFile> *written = nullptr) const;
    // Writes every entry whose extract flag is set below rootPath(), all or
    // nothing, as a change of its own that no registry records: for a
    // registry that cannot be read, the tests and the fuzzers. With placed,
    // what was written is handed there to be committed or rolled back.
    OperationResult extract(const ProgressFn &progress = {}, ExtractedFiles *placed = nullptr);
    // The absolute path below the root that entry index is written to, or an
    // empty string (and a reason) when the entry's path is unsafe or would
    // leave the root through a link.
    QString validatedTargetPath(int index, QString *error = nullptr) const;
    void addFile(const QString &path);
    // Appends an entry for path without reading it (includeData false), marked
    // with state and reason: a reference the scanner refused to read.
    void addExcludedFile(const QString &path, EntryState state, const QString &reason);

    // Scans a track file and adds the track and every file it needs
    // (see trackscanner.h). {(-1, -1)} when the track cannot be read.
    // References outside the root become OutsideRoot entries, unread.
    // progress runs over the bytes searched, then over the references added;
    // when it asks to stop, the result is empty and the archive unchanged.
    std::map<int, int> addTrack(const QString &trackPath, const ProgressFn &progress = {});
    // The same while the package is written: each new entry is handed to
    // stream as soon as the scan finds it, so that scanning and compressing
    // overlap, and the entries are appended to this archive as they come.
    // store hears of each new entry (its index) before anything of it is
    // read; false lists one that could be stored without its data. Progress
    // is the stream's. Returns as above; a cancelled or failed stream ends
    // the scan with an empty result. The stream is the caller's to finish.
    std::map<int, int> addTrack(const QString &trackPath, PackageStream &stream,
                                const std::function<bool(int index)> &store);
    // Why the last addTrack() could not read the track, in the
    // user's words ("It does not exist"); empty when it could.
    QString trackError() const { return m_trackError; }

    ArchiveHeader *header;

private:
    // open()'s steps. The readers of the two chunks read from stream, placed
    // just behind the chunk's tag by readChunkAt.
    void readInfoChunk();
    void readEntryTable();
    void readChunkAt(FILE *source, FileOperations *reader, long tagAt, void (Archive::*read)());
    // Reads both chunks from memory, where a sound trailer says they are;
    // returns where the entries' data ends.
    long readTail(FILE *package, long length, long infoAt, long tableAt);
    // Finds the chunks by their tags when the trailer is not sound; returns
    // where the entries' data ends.
    long readBySearch(FILE *package, FileOperations *reader, long length, long trailerInfoAt, long trailerTableAt);
    // Why the way to the chunks a search found was not sound, in problems().
    void noteUnsoundTrailer(long length, long trailerInfoAt, long trailerTableAt);
    // The entry for filePath, from what opening it found; when it was a file,
    // save() reads it from contents. readError, when given, says why an
    // unreadable file could not be opened.
    void addFoundFile(const QString &filePath, const SimulatorRoot::ReadableFile &file, const EntryContents &contents,
                      const QString &readError = QString());

    friend class TrackEntries;
    // The track's file name, its base name as the title, and its comment.
    void setTrackTexts(const QString &track, const TrackScan &scan);

    // Whether two entries hold the same bytes (both are inflated).
    bool sameContents(int first, int second) const;

    QString m_path;
    FileOperations *stream = nullptr; // the chunk readers' source, set by readChunkAt only
    FILE *file = nullptr;
    QString m_rootPath;
    bool m_skipContents = false;
    bool m_isPackage = false;
    bool m_tableCutShort = false;
    long m_tableEnd = -1; // where the last entry table read ended, in the stream it was read from
    QString m_openError;
    QString m_trackError;
    QStringList m_problems;
};

} // namespace QvPack

#endif
