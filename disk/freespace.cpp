/*
 * Decides whether planned files and folders fit on the volumes they go to. check() finds the
 * Volume of each Need's folder with volumeOf, using stat for the device and statvfs for the room.
 * verdict() then groups the needs by device and compares the summed bytes and entries with what is
 * free, adding one failure for each volume that is short. bytesNeeded rounds every file up to
 * whole blocks and takes one block per new folder. missingFolders counts the folders between a
 * base and some files that do not exist yet, and sizeText formats sizes in the user's locale.
 */
#include "freespace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace QvPack::FreeSpace {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FreeSpace", text);
}

// "A", "A and B", "A, B and C".
QString folderList(const QStringList &folders)
{
    QStringList shown;
    for (const QString &folder : folders)
        shown << QDir::toNativeSeparators(folder);
    // With no folders this gives an empty string; with one, that folder's name.
    if (shown.size() < 2)
        return shown.join(QString());
    const QString last = shown.takeLast();
    // A, B, C becomes "A, B" and "C", giving "A, B and C".
    return tr("%1 and %2").arg(shown.join(QStringLiteral(", ")), last);
}

} // namespace

qint64 bytesNeeded(const Need &need, qint64 blockSize)
{
    // A reported block size of 0 counts as 1, so the division below never divides by zero.
    const qint64 block = qMax<qint64>(blockSize, 1);
    qint64 blocks = need.newFolders;
    for (const qint64 size : need.fileSizes)
        blocks += (qMax<qint64>(size, 0) + block - 1) / block;
    return blocks * block;
}

qint64 inodesNeeded(const Need &need)
{
    // Each file and each new folder needs one entry, including an empty file.
    return qint64(need.fileSizes.size()) + need.newFolders;
}

OperationResult verdict(const QVector<Need> &needs, const QVector<Volume> &volumes)
{
    // The needs of each volume, in the order the folders were given.
    QVector<int> firstOfVolume;
    // firstOfVolume keeps the index of the first need on each device. Needs without a matching
    // volume, past the shorter vector, are ignored.
    for (int i = 0; i < needs.size() && i < volumes.size(); ++i) {
        bool seen = false;
        for (const int first : std::as_const(firstOfVolume))
            seen = seen || volumes.at(first).device == volumes.at(i).device;
        if (!seen)
            firstOfVolume << i;
    }
    OperationResult result;
    for (const int first : std::as_const(firstOfVolume)) {
        const Volume &volume = volumes.at(first);
        QStringList folders;
        qint64 bytes = 0;
        qint64 inodes = 0;
        // The scan can start at first, because no earlier index shares this device.
        for (int i = first; i < needs.size() && i < volumes.size(); ++i) {
            if (volumes.at(i).device != volume.device)
                continue;
            const Need &need = needs.at(i);
            if (inodesNeeded(need) == 0)
                continue; // nothing goes there: not named
            if (!folders.contains(need.folder))
                folders << need.folder;
            bytes += bytesNeeded(need, volume.blockSize);
            inodes += inodesNeeded(need);
        }
        // The whole device is judged by the Volume recorded for its first need.
        const qint64 free = volume.freeBlocks * qMax<qint64>(volume.blockSize, 1);
        // Bytes are checked first. The entry count is checked only when the bytes fit, so each
        // volume gives at most one message.
        if (bytes > free) {
            QString needed = sizeText(bytes);
            QString left = sizeText(free);
            if (needed == left) {
                // One block short of a large volume reads the same rounded.
                needed += tr(" (%1 bytes)").arg(bytes);
                left += tr(" (%1 bytes)").arg(free);
            }
            result.fail(tr("There is not enough room in %1: %2 are needed and %3 are free.")
                            .arg(folderList(folders), needed, left));
        } else if (volume.freeInodes >= 0 && inodes > volume.freeInodes) {
            result.fail(tr("There is not enough room in %1: %2 new files and folders are needed and only %3 "
                           "more can be made there.")
                            .arg(folderList(folders))
                            .arg(inodes)
                            .arg(volume.freeInodes));
        }
    }
    return result;
}

bool volumeOf(const QString &folder, Volume *volume, QString *error)
{
    // The folder may not be made yet: the room is that of the folder it goes in.
    QString existing = QDir::cleanPath(folder);
    // The walk climbs to the nearest existing folder. For example, /d/sim/new/deep with only
    // /d/sim present gives /d/sim.
    while (!QFileInfo(existing).isDir() && QFileInfo(existing).path() != existing)
        existing = QFileInfo(existing).path();
    const QByteArray path = QFile::encodeName(existing);
    struct stat status;
    struct statvfs room;
    // errno is that of whichever call failed.
    if (::stat(path.constData(), &status) != 0 || ::statvfs(path.constData(), &room) != 0) {
        return fail(error, tr("The free space in %1 could not be found out: %2")
                               .arg(QDir::toNativeSeparators(existing), systemReason(errno)));
    }
    volume->device = quint64(status.st_dev);
    // f_bavail is counted in f_frsize units; f_bsize is used only when f_frsize is 0.
    volume->blockSize = qint64(room.f_frsize ? room.f_frsize : room.f_bsize);
    // f_bavail counts the blocks free to an unprivileged process, not every free block.
    volume->freeBlocks = qint64(room.f_bavail);
    // A volume that makes its files' records as it needs them reports none.
    volume->freeInodes = room.f_files == 0 ? -1 : qint64(room.f_favail);
    return true;
}

OperationResult check(const QVector<Need> &needs)
{
    QVector<Volume> volumes;
    for (const Need &need : needs) {
        Volume volume;
        QString error;
        if (!volumeOf(need.folder, &volume, &error))
            return OperationResult::failure(error);
        volumes << volume;
    }
    return verdict(needs, volumes);
}

int missingFolders(const QString &base, const QStringList &files)
{
    const QString top = QDir::cleanPath(base);
    QSet<QString> missing;
    QSet<QString> present;
    for (const QString &file : files) {
        // The walk goes up from each file's folder while the folder is strictly longer than top
        // and starts with it. It stops at a folder already known. For example, with base /r, files
        // /r/a/b/x and /r/a/c/y, and only /r present, the count is 3: /r/a/b, /r/a and /r/a/c.
        for (QString folder = QFileInfo(QDir::cleanPath(file)).path();
             folder.size() > top.size() && folder.startsWith(top) && !missing.contains(folder)
             && !present.contains(folder);
             folder = QFileInfo(folder).path()) {
            // An existing folder implies those above it exist, so nothing higher is looked at.
            if (QFileInfo(folder).isDir()) {
                present.insert(folder);
                break;
            }
            missing.insert(folder);
        }
    }
    return int(missing.size());
}

QString sizeText(qint64 bytes)
{
    // The default QLocale is used, so the text follows the user's locale.
    return QLocale().formattedDataSize(bytes);
}

} // namespace QvPack::FreeSpace
