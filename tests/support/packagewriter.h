#ifndef PACKAGEWRITER_H
#define PACKAGEWRITER_H

#include <QByteArray>
#include <QString>
#include <QList>
#include <QVector>
#include <optional>

// Writes package files byte by byte, apart from QvPack::Archive, so that tests
// can build well-formed packages to compare against and hostile ones to feed
// the reader. Every field can be overridden; nothing is checked.
class PackageWriter
{
public:
    // A file of a package: its folder as stored ("objects\\trees\\"), its name and contents.
    struct File
    {
        QByteArray directory;
        QByteArray fileName;
        QByteArray contents;
    };

    struct Entry
    {
        QByteArray directory;
        QByteArray fileName;
        QByteArray stored;              // bytes placed in the data area
        qint32 size = 0;                // as written to the table
        qint32 compressedSize = 0;
        std::optional<qint32> offset;   // default: where stored lands (0 when nothing is stored)
    };

    // Where the parts of the last bytes() went.
    struct Layout
    {
        qint32 infoAt = 0;
        qint32 tableAt = 0;
        QVector<qint32> recordAt;       // start of each entry's record
    };

    QByteArray title;
    QByteArray author;
    QByteArray comment;
    QByteArray trackFile;
    quint8 infoBytes[4] = { 1, 5, 1, 1 };
    QVector<Entry> entries;
    std::optional<qint32> count;        // default: entries.size()
    std::optional<qint32> trailerTable; // default: the true SE
    std::optional<qint32> trailerInfo;  // default: the true TI

    // An entry carrying contents, compressed as save() stores them; returns its index.
    int addFile(const QByteArray &directory, const QByteArray &fileName, const QByteArray &contents);
    // An entry for each of files, in order, as addFile() makes them.
    void addFiles(const QList<File> &files);
    // An entry listed without data: offset, size and compressed size 0.
    int addExcluded(const QByteArray &directory, const QByteArray &fileName);

    QByteArray bytes(Layout *layout = nullptr) const;
    // Writes bytes() to path; false when it cannot.
    bool write(const QString &path) const;

    static QByteArray compress(const QByteArray &data, int level = 8);
    static QByteArray integer(qint32 value);   // 4 bytes, little-endian
    static void putInteger(QByteArray &bytes, int at, qint32 value);
};

// A sound package of these files (track file "loop.qvtrack"), folders made as needed.
bool writePackageOf(const QString &path, const QList<PackageWriter::File> &files, const QByteArray &title = "Ride");

#endif