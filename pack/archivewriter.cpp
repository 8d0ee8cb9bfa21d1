#include "archive.h"

#include "fileoperations.h"

#include <QObject>
#include <QSaveFile>
#include <QtConcurrent>
#include <algorithm>
#include <climits>
#include <numeric>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

// Writing a package.
//
// Each stored entry becomes one zlib stream made by compress2 at level 8. The
// streams are made in parallel on all cores (QtConcurrent::mapped, largest
// entry first), but written strictly in entry order: the writer waits for the
// stream of entry k before it writes it, while the pool works on the others. Each stream is made
// from its own input alone, so the bytes equal those of a single-threaded run.
// Behind the streams come one zero byte, the info chunk, the entry table and the
// trailer, built in memory by the same FileOperations writer that has always
// written them. Everything goes to a QSaveFile, so the destination is replaced
// only once the whole package was written.

namespace QvPack {

namespace {

QByteArray compressLevel8(const QByteArray &data)
{
    uLongf length = compressBound(uLong(data.size()));
    QByteArray compressed(qsizetype(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(compressed.data()), &length,
                  reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()), 8) != Z_OK)
        return QByteArray(); // a zlib stream is never empty, so this marks the failure
    compressed.resize(qsizetype(length));
    if (compressed.capacity() > compressed.size() + compressed.size() / 4)
        compressed.squeeze();
    return compressed;
}

// An entry to be stored carries its contents: AddFile read them, Open loaded
// them, or the caller filled data and size. A missing file never counts, so
// ticking it cannot store an empty file in its place.
bool carriesContents(const FileInformation *entry)
{
    return entry->hasData
        || (entry->state == EntryState::Sound && entry->size > 0 && entry->data.size() == entry->size);
}

struct Placement
{
    int offset = 0;
    int size = 0;
    int compressedSize = 0;
    QByteArray compressed;
};

// Cancels the compression still running and waits for it, whatever way Save leaves.
struct CompressionGuard
{
    QFuture<QByteArray> &future;
    ~CompressionGuard()
    {
        future.cancel();
        future.waitForFinished();
    }
};

// The bytes behind the data area: zero byte, info chunk, entry table, trailer.
QByteArray writeTail(const ArchiveHeader &header, const QVector<Placement> &placements, long dataEnd)
{
    char *buffer = nullptr;
    size_t bufferSize = 0;
    FILE *memory = open_memstream(&buffer, &bufferSize);
    if (!memory)
        return QByteArray();
    FileOperations writer(memory, false);
    writer.WriteByte(0);

    const long infoAt = dataEnd + 1;
    writer.WriteKey(FileOperations::QVTI);
    writer.WriteByte(char(header.infoByte1 & 0xFF));
    writer.WriteByte(char(header.infoByte2 & 0xFF));
    writer.WriteByte(char(header.infoByte3 & 0xFF));
    writer.WriteByte(char(header.infoByte4 & 0xFF));
    writer.WriteNull(3);
    writer.WriteString(header.trackFile);
    writer.WriteNull(81);
    writer.WriteNull(1);

    const long tableAt = infoAt + 97 + long(header.trackFile ? std::strlen(header.trackFile) : 0);
    writer.WriteKey(FileOperations::QVSE);
    writer.WriteNull(4);
    // A reference the scanner refused for leading outside the simulator root
    // is not listed: its path would tell strangers about the creator's folders.
    QVector<int> listed;
    for (int i = 0; i < header.files.size(); ++i) {
        if (header.files.at(i)->state != EntryState::OutsideRoot)
            listed.append(i);
    }
    writer.WriteInteger(listed.size());
    writer.WriteString(header.title);
    writer.WriteString(header.author);
    writer.WriteString(header.comment);
    for (int i : std::as_const(listed)) {
        writer.WriteString(header.files.at(i)->directory);
        writer.WriteString(header.files.at(i)->fileName);
        writer.WriteInteger(placements.at(i).offset);
        writer.WriteInteger(placements.at(i).size);
        writer.WriteInteger(placements.at(i).compressedSize);
    }
    writer.WriteInteger(int(tableAt));
    writer.WriteInteger(int(infoAt));
    fclose(memory);

    QByteArray tail(buffer, qsizetype(bufferSize));
    std::free(buffer);
    return tail;
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool Archive::Save(const char *path, QString *error, const ProgressFn &progress)
{
    const QString target = QString::fromLatin1(path ? path : "");
    if (target.isEmpty())
        return fail(error, QObject::tr("No file name was given for the package."));

    const QVector<FileInformation *> &files = header->files;
    QVector<int> storedIndexes;
    QVector<QByteArray> inputs;
    qint64 total = 0;
    for (int i = 0; i < files.size(); ++i) {
        const FileInformation *entry = files.at(i);
        if (!entry->includeData)
            continue;
        if (!carriesContents(entry) && !entry->problem.isEmpty())
            return fail(error, QObject::tr("%1 cannot be stored: %2").arg(entry->entryName(), entry->problem));
        if (!carriesContents(entry))
            return fail(error, QObject::tr("The contents of %1 are not loaded, so it cannot be stored.").arg(entry->entryName()));
        if (entry->data.size() > INT_MAX)
            return fail(error, QObject::tr("%1 is larger than a package can hold (2 GiB).").arg(entry->entryName()));
        storedIndexes.append(i);
        inputs.append(entry->data);
        total += entry->data.size();
    }

    // Unbuffered, so that every short write shows in write()'s count: QSaveFile
    // does not notice a failure of the flush inside commit() and would put a
    // cut-off package in place of the old one.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(error, QObject::tr("%1 cannot be written: %2").arg(target, out.errorString()));

    // The largest entries are compressed first, so that no core sits idle at
    // the end while another still works through one big file alone.
    QVector<int> order(inputs.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&inputs](int a, int b) { return inputs.at(a).size() > inputs.at(b).size(); });
    QVector<int> resultSlot(inputs.size());
    for (int slot = 0; slot < order.size(); ++slot)
        resultSlot[order.at(slot)] = slot;
    QFuture<QByteArray> compressing = QtConcurrent::mapped(
        order, [&inputs](int k) { return compressLevel8(inputs.at(k)); });
    CompressionGuard guard{ compressing };

    QVector<Placement> placements(files.size());
    qint64 position = 0;
    qint64 done = 0;
    for (int k = 0; k < storedIndexes.size(); ++k) {
        const int index = storedIndexes.at(k);
        const FileInformation *entry = files.at(index);
        const QByteArray compressed = compressing.resultAt(resultSlot.at(k));
        if (compressed.isEmpty())
            return fail(error, QObject::tr("%1 could not be compressed.").arg(entry->entryName()));
        if (position + compressed.size() > INT_MAX)
            return fail(error, QObject::tr("The package would be larger than 2 GiB, which the package format cannot describe."));
        Placement &placement = placements[index];
        placement.offset = int(position);
        placement.size = int(entry->data.size());
        placement.compressedSize = int(compressed.size());
        placement.compressed = compressed;
        if (out.write(compressed) != compressed.size())
            return fail(error, QObject::tr("%1 cannot be written: %2").arg(target, out.errorString()));
        position += compressed.size();
        done += entry->data.size();
        if (!reportProgress(progress, done, total))
            return fail(error, QObject::tr("Saving was cancelled."));
    }

    const QByteArray tail = writeTail(*header, placements, long(position));
    if (tail.isEmpty())
        return fail(error, QObject::tr("There is not enough memory to write %1.").arg(target));
    if (position + tail.size() > INT_MAX)
        return fail(error, QObject::tr("The package would be larger than 2 GiB, which the package format cannot describe."));
    if (out.write(tail) != tail.size() || !out.commit())
        return fail(error, QObject::tr("%1 cannot be written: %2").arg(target, out.errorString()));

    // The entries now describe the file just written.
    for (int i = 0; i < files.size(); ++i) {
        FileInformation *entry = files.at(i);
        entry->offset = placements.at(i).offset;
        entry->compressedSize = placements.at(i).compressedSize;
        entry->compressedData = placements.at(i).compressed;
        if (entry->includeData)
            entry->size = placements.at(i).size;
    }
    return true;
}

} // namespace QvPack
