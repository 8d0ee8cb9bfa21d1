#ifndef FREESPACE_H
#define FREESPACE_H

#include "operationresult.h"

#include <QString>
#include <QStringList>
#include <QVector>

// Room on the disk for a change, checked before any of it is written, so that
// a full disk refuses an install or an extract with a clear message instead of
// failing halfway through it. The reckoning is a pure function of what each
// folder receives and what the system says of the volumes, so that it can be
// tested without a disk; check() asks the system.
namespace QvPack::FreeSpace {

// What a change writes into one folder.
struct Need
{
    QString folder;            // the folder named in a refusal; need not exist yet
    QVector<qint64> fileSizes; // one per file the change creates there
    int newFolders = 0;        // folders it makes there
};

// What the system says of the volume a folder lies on.
struct Volume
{
    quint64 device = 0;     // folders of the same device share the room
    qint64 blockSize = 0;   // what the free blocks are counted in
    qint64 freeBlocks = 0;  // those a program without privileges may take
    qint64 freeInodes = -1; // files and folders that may still be made; -1: no fixed number
};

// The bytes need takes with this block size: every file rounded up to whole
// blocks, and one block per new folder.
qint64 bytesNeeded(const Need &need, qint64 blockSize);
// The files and folders need makes.
qint64 inodesNeeded(const Need &need);

// Whether every need fits on its volume (volumes[i] is that of needs[i]); the
// needs of folders on one volume add up. Exactly as much room as needed is
// enough. A refusal names the folders, the room needed and the room free.
OperationResult verdict(const QVector<Need> &needs, const QVector<Volume> &volumes);

// The volume of folder, or of the nearest folder above it that exists.
bool volumeOf(const QString &folder, Volume *volume, QString *error);

// verdict() on the volumes as the system reports them now.
OperationResult check(const QVector<Need> &needs);

// The folders below (not counting) base that creating these files makes:
// those missing now, each counted once.
int missingFolders(const QString &base, const QStringList &files);

// A size as a person reads it ("48.00 KiB").
QString sizeText(qint64 bytes);

} // namespace QvPack::FreeSpace

#endif
