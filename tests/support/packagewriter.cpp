/*
 * Serializes a package in memory, in this order: the data area of each entry's stored bytes, a
 * zero byte, the "QVTI" info block, the "QVSE" table with one record per entry, and a trailer of
 * two little-endian offsets pointing back at the table and the info block. Entries are collected
 * with addFile() or addExcluded(). Each optional field left empty takes the value worked out
 * during bytes(), so a test can override a single field to make a hostile package.
 */
#include "packagewriter.h"

#include <QDir>
#include <QFileInfo>

#include <QFile>
#include <zlib.h>

int PackageWriter::addFile(const QByteArray &directory, const QByteArray &fileName, const QByteArray &contents)
{
    Entry entry;
    entry.directory = directory;
    entry.fileName = fileName;
    entry.stored = compress(contents);
    entry.size = qint32(contents.size());
    entry.compressedSize = qint32(entry.stored.size());
    entries.append(entry);
    // The returned index lets a test change entries[i] afterwards, for example its offset or
    // sizes.
    return entries.size() - 1;
}

void PackageWriter::addFiles(const QList<File> &files)
{
    for (const File &file : files)
        addFile(file.directory, file.fileName, file.contents);
}

int PackageWriter::addExcluded(const QByteArray &directory, const QByteArray &fileName)
{
    Entry entry;
    entry.directory = directory;
    entry.fileName = fileName;
    // stored stays empty and both sizes stay 0, so bytes() writes offset 0 for this entry.
    entries.append(entry);
    return entries.size() - 1;
}

static QByteArray string(const QByteArray &text)
{
    // Length-prefixed: "abc" becomes 03 00 00 00 'a' 'b' 'c'.
    return PackageWriter::integer(qint32(text.size())) + text;
}

QByteArray PackageWriter::bytes(Layout *layout) const
{
    QByteArray out;
    QVector<qint32> offsets;
    for (const Entry &entry : entries) {
        // The offset is taken before the append. For example, stored sizes 10 and 7 give offsets 0
        // and 10, and an entry with nothing stored gets 0.
        offsets.append(entry.stored.isEmpty() ? 0 : qint32(out.size()));
        out.append(entry.stored);
    }
    out.append('\0');

    const qint32 infoAt = qint32(out.size());
    out.append("QVTI");
    for (quint8 b : infoBytes)
        out.append(char(b));
    out.append(QByteArray(3, '\0'));
    out.append(string(trackFile));
    out.append(QByteArray(82, '\0'));

    const qint32 tableAt = qint32(out.size());
    out.append("QVSE");
    out.append(QByteArray(4, '\0'));
    // Overriding count lets the table claim more or fewer records than are actually written.
    out.append(integer(count.value_or(qint32(entries.size()))));
    out.append(string(title));
    out.append(string(author));
    out.append(string(comment));
    QVector<qint32> recordAt;
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &entry = entries.at(i);
        recordAt.append(qint32(out.size()));
        out.append(string(entry.directory));
        out.append(string(entry.fileName));
        out.append(integer(entry.offset.value_or(offsets.at(i))));
        out.append(integer(entry.size));
        out.append(integer(entry.compressedSize));
    }
    // The last 8 bytes of the package: the table's offset, then the info block's, each either
    // overridden or the true one.
    out.append(integer(trailerTable.value_or(tableAt)));
    out.append(integer(trailerInfo.value_or(infoAt)));

    if (layout) {
        layout->infoAt = infoAt;
        layout->tableAt = tableAt;
        layout->recordAt = recordAt;
    }
    return out;
}

bool PackageWriter::write(const QString &path) const
{
    QFile file(path);
    const QByteArray data = bytes();
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QByteArray PackageWriter::compress(const QByteArray &data, int level)
{
    // compressBound gives the worst-case size, so a single compress2 call is enough; out is then
    // cut to the real length.
    uLongf length = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &length,
                  reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()), level) != Z_OK)
        qFatal("PackageWriter: compress2 failed");
    out.resize(qsizetype(length));
    return out;
}

QByteArray PackageWriter::integer(qint32 value)
{
    QByteArray out(4, '\0');
    putInteger(out, 0, value);
    return out;
}

void PackageWriter::putInteger(QByteArray &bytes, int at, qint32 value)
{
    const quint32 v = quint32(value);
    // Little-endian, low byte first: 0x01020304 is written as 04 03 02 01, and -1 becomes FF FF FF
    // FF through the unsigned cast.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((v >> (8 * i)) & 0xFF);
}

bool writePackageOf(const QString &path, const QList<PackageWriter::File> &files, const QByteArray &title)
{
    PackageWriter writer;
    writer.title = title;
    writer.trackFile = "loop.qvtrack";
    writer.addFiles(files);
    // The parent folders are made first; the write is skipped when they cannot be made.
    return QDir().mkpath(QFileInfo(path).absolutePath()) && writer.write(path);
}
