#include "archive.h"

#include "entrypath.h"
#include "fileoperations.h"

#include <QFile>
#include <QObject>
#include <QtConcurrent>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <new>
#include <cstring>
#include <zlib.h>

// Reading a package, which may come from anyone.
//
// A package ends with an 8-byte trailer: the offset SE of the entry table
// ("QVSE") and the offset TI of the info chunk ("QVTI"). The trailer is trusted
// only when it is sound: both chunks inside the file, their tags where it says,
// and SE = TI + 97 + the length of the track-file string. Then the tail from TI
// on is read into memory in one go and parsed from there, so listing a package
// costs a handful of reads, and a file name that spells a tag cannot mislead us.
// Only when the trailer is not sound do we fall back to searching backwards for
// the two tags, the one nearest the end winning.
//
// Every number in the table is checked against the file before it is used.
// Entries that fail keep their place in the list but are marked Unsafe or
// Damaged with a reason, so callers can show them and never write them. Two
// entries whose streams share or overlap bytes are both damaged: save() never
// writes that, and it is how a small package could claim gigabytes.
// Defects of the file itself (a trailer that leads nowhere, a missing info
// chunk, a table cut short) are collected in problems(), so that verify can
// name them even when the tag search found everything it needs.
// Contents are never held: without skipsContents() every sound entry is
// inflated and counted in parallel, and an entry counts only when it
// inflates to exactly its declared size; afterwards its data reaches the
// stream in the package, for extract() to inflate again into its file.

namespace QvPack {

namespace {

constexpr long kTrailerSize = 8;
constexpr long kInfoChunkSize = 97;   // without the track-file string
constexpr long kTableMinimum = 24;    // tag, zero, count and three empty strings
constexpr long kRecordMinimum = 20;   // two empty strings and three integers
// Deflate cannot expand more than about 1032:1; the slack covers tiny streams.
constexpr qint64 kMaxInflateRatio = 1032;
constexpr qint64 kInflateSlack = 1024;

struct Trailer
{
    long tableAt = -1; // SE
    long infoAt = -1;  // TI
};

FileOperations::Key keyAt(FILE *file, FileOperations &reader, long offset)
{
    if (fseek(file, offset, SEEK_SET) != 0)
        return FileOperations::NoKey;
    return reader.readKey();
}

// True when the trailer's offsets lead to both chunks as save() writes them.
bool trailerIsSound(FILE *file, FileOperations &reader, long length, Trailer *trailer)
{
    if (fseek(file, length - kTrailerSize, SEEK_SET) != 0)
        return false;
    trailer->tableAt = reader.readInteger();
    trailer->infoAt = reader.readInteger();
    const long ti = trailer->infoAt;
    const long se = trailer->tableAt;
    if (ti < 0 || se < ti + kInfoChunkSize || se + kTableMinimum > length - kTrailerSize)
        return false;
    if (keyAt(file, reader, ti) != FileOperations::QVTI || keyAt(file, reader, se) != FileOperations::QVSE)
        return false;
    if (fseek(file, ti + 11, SEEK_SET) != 0)
        return false;
    const long trackLength = reader.readInteger();
    return trackLength >= 0 && ti + kInfoChunkSize + trackLength == se;
}

// The last start offset in [from, to] of each of the two tags, or -1. Reads the
// file backwards in blocks that overlap by three bytes, so no tag is missed.
void findTagsBackwards(FILE *file, long from, long to, long *tableAt, long *infoAt)
{
    constexpr long kBlock = 1 << 20;
    QByteArray block;
    long end = to + 4; // bytes [from, end) hold every candidate
    while (end - from >= 4 && (*tableAt < 0 || *infoAt < 0)) {
        const long begin = std::max(from, end - kBlock);
        block.resize(end - begin);
        if (fseek(file, begin, SEEK_SET) != 0 || fread(block.data(), 1, size_t(block.size()), file) != size_t(block.size()))
            return;
        for (long i = block.size() - 4; i >= 0; --i) {
            const char *at = block.constData() + i;
            if (*tableAt < 0 && std::memcmp(at, "QVSE", 4) == 0)
                *tableAt = begin + i;
            else if (*infoAt < 0 && std::memcmp(at, "QVTI", 4) == 0)
                *infoAt = begin + i;
        }
        if (begin == from)
            return;
        end = begin + 3;
    }
}

// An entry that must not be written starts unticked (a caller may still tick
// it, and extract() then reports it instead of writing it). It has no contents,
// so saving the archive again lists it without data.
void refuseEntry(FileInformation *entry, EntryState state, const QString &reason)
{
    entry->state = state;
    entry->problem = reason;
    entry->extract = false;
    entry->includeData = false;
}

// Marks an entry whose numbers cannot describe data inside [0, dataEnd).
void checkBounds(FileInformation *entry, long dataEnd)
{
    if (entry->state != EntryState::Sound)
        return;
    auto mark = [entry](EntryState state, const QString &reason) { refuseEntry(entry, state, reason); };
    if (entry->offset < 0 || entry->size < 0 || entry->compressedSize < 0)
        mark(EntryState::Damaged, QObject::tr("The entry table gives a negative position or size."));
    else if (entry->compressedSize == 0)
        mark(EntryState::NotIncluded, QObject::tr("The package lists this file without carrying it."));
    else if (qint64(entry->offset) + entry->compressedSize > dataEnd)
        mark(EntryState::Damaged, QObject::tr("Its data lies outside the package file."));
    else if (entry->size > qint64(entry->compressedSize) * kMaxInflateRatio + kInflateSlack)
        mark(EntryState::Damaged, QObject::tr("It claims more data than its compressed form can hold."));
}

void markDamaged(FileInformation *entry, const QString &reason)
{
    refuseEntry(entry, EntryState::Damaged, reason);
    entry->data.clear();
    entry->hasData = false;
}

// Entries whose streams share or overlap bytes are all damaged.
void markOverlaps(const QVector<FileInformation *> &entries)
{
    QVector<FileInformation *> stored;
    for (FileInformation *entry : entries) {
        if (entry->state == EntryState::Sound && entry->compressedSize > 0)
            stored.append(entry);
    }
    std::stable_sort(stored.begin(), stored.end(), [](const FileInformation *a, const FileInformation *b) {
        return a->offset < b->offset;
    });
    // Runs of entries that overlap one another, one after the other.
    int runStart = 0;
    qint64 runEnd = -1;
    auto closeRun = [&](int end) {
        if (end - runStart > 1) {
            for (int k = runStart; k < end; ++k)
                markDamaged(stored.at(k), QObject::tr("Its data overlaps that of another entry."));
        }
    };
    for (int k = 0; k < stored.size(); ++k) {
        const FileInformation *entry = stored.at(k);
        if (entry->offset >= runEnd) {
            closeRun(k);
            runStart = k;
            runEnd = qint64(entry->offset) + entry->compressedSize;
        } else {
            runEnd = std::max(runEnd, qint64(entry->offset) + entry->compressedSize);
        }
    }
    closeRun(stored.size());
}

// Inflates every sound entry, in parallel, counting and keeping nothing.
void checkContents(const QString &path, const QVector<FileInformation *> &entries)
{
    QVector<FileInformation *> sound;
    for (FileInformation *entry : entries) {
        if (entry->state == EntryState::Sound)
            sound.append(entry);
    }
    EntryContents::OpenFile file(path);
    QtConcurrent::blockingMap(sound, [&path, &file](FileInformation *entry) {
        const EntryContents contents = EntryContents::packed(path, entry->offset, entry->compressedSize, entry->size);
        QString reason;
        if (!contents.stream([](const char *, qint64) { return true; }, &reason, &file)) {
            markDamaged(entry, reason);
            return;
        }
        entry->data = contents;
        entry->hasData = true;
    });
}

} // namespace

int Archive::open()
{
    m_isPackage = false;
    m_tableCutShort = false;
    m_openError.clear();
    m_problems.clear();
    m_tableEnd = -1;
    if (m_path.isEmpty()) {
        m_openError = QObject::tr("No package file was given.");
        return 0;
    }
    FILE *packageFile = fopen(QFile::encodeName(m_path).constData(), "rb");
    if (!packageFile) {
        m_openError = QObject::tr("cannot be opened: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return 0;
    }
    FileOperations packageReader(packageFile, false);
    const long length = packageReader.fileLength();
    const int firstEntry = header->files.size();
    long dataEnd = 0;
    Trailer trailer;
    if (length > INT_MAX)
        m_openError = QObject::tr("too large to be a package");
    else if (length >= kTrailerSize && trailerIsSound(packageFile, packageReader, length, &trailer))
        dataEnd = readTail(packageFile, length, trailer.infoAt, trailer.tableAt);
    else if (length >= kTrailerSize)
        dataEnd = readBySearch(packageFile, &packageReader, length, trailer.infoAt, trailer.tableAt);
    if (!m_isPackage && m_openError.isEmpty())
        m_openError = QObject::tr("not a package");
    if (m_isPackage && m_openError.isEmpty() && !m_problems.isEmpty())
        m_openError = m_problems.first();
    fclose(packageFile);

    const QVector<FileInformation *> read = header->files.mid(firstEntry);
    for (FileInformation *entry : read)
        checkBounds(entry, dataEnd);
    markOverlaps(read);
    if (!m_skipContents)
        checkContents(m_path, read);
    return 0;
}

void Archive::readChunkAt(FILE *source, FileOperations *reader, long tagAt, void (Archive::*read)())
{
    file = source;
    stream = reader;
    fseek(source, tagAt + 4, SEEK_SET);
    (this->*read)();
    stream = nullptr;
    file = nullptr;
}

long Archive::readTail(FILE *package, long length, long infoAt, long tableAt)
{
    QByteArray tail(length - kTrailerSize - infoAt, Qt::Uninitialized);
    FILE *memory = nullptr;
    if (fseek(package, infoAt, SEEK_SET) == 0 && fread(tail.data(), 1, size_t(tail.size()), package) == size_t(tail.size()))
        memory = fmemopen(tail.data(), size_t(tail.size()), "rb");
    if (!memory) {
        m_openError = QObject::tr("cannot be read");
        return 0;
    }
    m_isPackage = true;
    FileOperations memoryReader(memory, false);
    readChunkAt(memory, &memoryReader, 0, &Archive::readInfoChunk);
    readChunkAt(memory, &memoryReader, tableAt - infoAt, &Archive::readEntryTable);
    fclose(memory);
    const long behindTable = tail.size() - m_tableEnd;
    if (!m_tableCutShort && m_tableEnd >= 0 && behindTable > 0)
        m_problems << QObject::tr("%n bytes lie between the entry table and the trailer.", nullptr, int(behindTable));
    return infoAt;
}

long Archive::readBySearch(FILE *package, FileOperations *reader, long length, long trailerInfoAt, long trailerTableAt)
{
    // Search for the tags between the trailer's TI and the end. A TI beyond
    // the end is no place at all (a file cut short ends in table bytes, read
    // as a trailer): search the whole file then.
    long tableAt = -1;
    long infoAt = -1;
    const long searchFrom = trailerInfoAt > length - 4 ? 0L : std::max(trailerInfoAt, 0L);
    findTagsBackwards(package, searchFrom, length - 4, &tableAt, &infoAt);
    // Every package has an entry table; an info chunk alone is what is left
    // of one cut short, and must not pass for a sound package without files.
    m_isPackage = tableAt >= 0;
    if (tableAt < 0 && infoAt >= 0)
        m_openError = QObject::tr("no entry table: it is cut short or damaged");
    if (tableAt >= 0)
        readChunkAt(package, reader, tableAt, &Archive::readEntryTable);
    if (m_isPackage) {
        noteUnsoundTrailer(length, trailerInfoAt, trailerTableAt);
        if (infoAt < 0)
            m_problems << QObject::tr("The package has no info chunk, so the name of its track is unknown.");
    }
    if (infoAt >= 0)
        readChunkAt(package, reader, infoAt, &Archive::readInfoChunk);
    return std::min(tableAt < 0 ? length : tableAt, infoAt < 0 ? length : infoAt);
}

void Archive::noteUnsoundTrailer(long length, long trailerInfoAt, long trailerTableAt)
{
    // The tags were found; say what was wrong with the way to them.
    if (!m_tableCutShort && m_tableEnd == length) {
        m_problems << QObject::tr("The file ends without its trailer: it is cut short.");
    } else if (!m_tableCutShort && m_tableEnd > length - kTrailerSize && m_tableEnd < length) {
        const long missing = kTrailerSize - (length - m_tableEnd);
        m_problems << (missing == 1 ? QObject::tr("The file ends in the middle of its trailer: it is cut "
                                                  "short, the last byte is missing.")
                                    : QObject::tr("The file ends in the middle of its trailer: it is cut "
                                                  "short, the last %1 bytes are missing.").arg(missing));
    } else if (trailerInfoAt < 0) {
        m_problems << QObject::tr("The trailer points before the start of the file.");
    } else if (trailerInfoAt == 0 && trailerTableAt == 0) {
        m_problems << QObject::tr("The trailer holds zeros instead of the places of the info chunk and the entry table.");
    } else {
        m_problems << QObject::tr("The trailer does not point to the info chunk and the entry table.");
    }
}

void Archive::readInfoChunk()
{
    header->infoByte1 = stream->readByte();
    header->infoByte2 = stream->readByte();
    header->infoByte3 = stream->readByte();
    header->infoByte4 = stream->readByte();
    stream->readNull(3);
    // The name and the 82 zero bytes behind it must fit in the file; a length
    // that claims more is a defect, and what would be read is not a name.
    const long at = ftell(file);
    const int claimed = stream->readInteger();
    if (claimed < 0 || qint64(claimed) > qint64(stream->fileLength()) - at - 4 - 82) {
        m_problems << QObject::tr("The info chunk says the track file name is %1 bytes long, more than the file holds.")
                          .arg(claimed);
        header->trackFile.clear();
        return;
    }
    fseek(file, at, SEEK_SET);
    header->trackFile = stream->readString();
}

void Archive::readEntryTable()
{
    stream->readNull(4);
    const int count = stream->readInteger();
    header->fileCount = count;
    header->title = stream->readString();
    header->author = stream->readString();
    header->comment = stream->readString();
    auto cutShort = [this](const QString &reason) {
        m_tableCutShort = true;
        m_openError = reason;
        m_problems << reason;
    };
    if (count < 0) {
        cutShort(QObject::tr("The entry table gives a negative number of entries."));
        return;
    }

    for (int i = 0; i < count; ++i) {
        if (stream->fileLength() - ftell(file) < kRecordMinimum) {
            cutShort(QObject::tr("The entry table is cut short: %1 of %2 entries could be read.").arg(i).arg(count));
            return;
        }
        // Every byte, so that a NUL inside a name makes it unsafe.
        QByteArray directory = stream->readRawString();
        const QByteArray fileName = stream->readRawString();
        auto *entry = new FileInformation;
        entry->offset = stream->readInteger();
        entry->size = stream->readInteger();
        entry->compressedSize = stream->readInteger();
        if (feof(file)) {
            delete entry;
            cutShort(QObject::tr("The entry table is cut short: %1 of %2 entries could be read.").arg(i).arg(count));
            return;
        }
        directory = normaliseCategories(directory);
        // The entry keeps the names as the C strings they always were.
        entry->directory = directory.left(qstrnlen(directory.constData(), size_t(directory.size())));
        entry->fileName = fileName.left(qstrnlen(fileName.constData(), size_t(fileName.size())));
        const QString unsafe = unsafeEntryPathReason(directory, fileName);
        if (!unsafe.isEmpty())
            refuseEntry(entry, EntryState::Unsafe, unsafe);
        header->files.append(entry);
    }
    m_tableEnd = ftell(file);
}

EntryContents Archive::contents(int index, QString *error) const
{
    auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return EntryContents();
    };
    if (index < 0 || index >= header->files.size())
        return fail(QObject::tr("There is no such entry."));
    const FileInformation *entry = header->files.at(index);
    if (entry->hasData)
        return entry->data;
    if (!entry->isWritable() || m_path.isEmpty())
        return fail(entry->problem.isEmpty() ? QObject::tr("The package lists this file without carrying it.")
                                             : entry->problem);
    return EntryContents::packed(m_path, entry->offset, entry->compressedSize, entry->size);
}

QByteArray Archive::readContents(int index, QString *error) const
{
    QString reason;
    const EntryContents contents = this->contents(index, &reason);
    const QByteArray bytes = contents.isEmpty() ? QByteArray() : contents.readAll(&reason);
    if (error)
        *error = reason;
    return bytes;
}

} // namespace QvPack
