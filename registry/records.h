#ifndef RECORDS_H
#define RECORDS_H

#include <QByteArray>
#include <QString>
#include <QVector>

// The registry's records as values: what the database stores and what the
// rules of layerstack.h work on. docs/registry.md describes the model.
namespace Registry {

// What an install did to one file.
enum class Kind {
    Wrote,   // wrote the recorded bytes
    Kept,    // the file was there and was left as it was
    Listed,  // the package lists the file without writing it
    User,    // a layer whose package went while the file held something else: the user's
    Unknown  // imported from a registry that did not record it; treated as Wrote
};

// What was there before a Wrote layer.
enum class Before {
    Nothing, // no file
    Backup,  // the content kept in Backups/<backup>
    Below    // exactly these bytes, written by the package of the layer below
};

// One record of the stack of a file: one package's part in it.
struct FileRecord
{
    qint64 id = 0;       // 0 until stored
    qint64 package = 0;  // 0 for a User layer
    qint64 position = 0; // order in the stack, bottom first
    Kind kind = Kind::Listed;
    Before before = Before::Nothing;
    QString backup;         // below Backups/, when before is Backup
    QByteArray beforeHash;  // of the backup's content
    QByteArray hash;        // of what the layer wrote
    qint64 size = -1;
    qint64 mtimeNs = 0;
    qint64 inode = 0;

    bool isContent() const { return kind == Kind::Wrote || kind == Kind::Unknown || kind == Kind::User; }
    bool isNeed() const { return kind == Kind::Kept || kind == Kind::Listed; }
    bool operator==(const FileRecord &other) const;
};

// The records of one file key in one simulator folder, ordered by position.
using Stack = QVector<FileRecord>;

// What a file holds now, as far as the rules need to know.
struct FileState
{
    bool exists = false;
    QByteArray hash; // of its content, when it exists

    static FileState absent() { return {}; }
    static FileState holding(const QByteArray &hash) { return { true, hash }; }
    bool operator==(const FileState &other) const { return exists == other.exists && (!exists || hash == other.hash); }
};

// What the file at path holds, for the rules of its stack: absent, or there
// with the hash of its content. A link, a folder or an unreadable file is
// there with no hash, which no record's hash ever equals.
FileState fileStateOf(const QString &path);

} // namespace Registry

#endif
