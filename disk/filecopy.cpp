/*
 * Copies and writes files through raw descriptors, so that a failure carries the system's reason
 * from systemReason(errno). copyReplacing reads the source with QFile and writes through a
 * ReplacingFile, passing both descriptors to copyOpen. copyOpen reads 64 KiB pieces and hands each
 * to writeOpen, which loops over short writes. writeNewFile first makes the missing folders with
 * makeFolders, then creates the file exclusively and fills it through writeOpen. makeFolders works
 * upward by recursion and then makes each level from the top down.
 */
#include "filecopy.h"

#include "crashpoint.h"

#include "replacingfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileCopy {

OperationResult copyReplacing(const QString &source, const QString &destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return OperationResult::failure(QObject::tr("%1 could not be read: %2").arg(source, in.errorString()));

    ReplacingFile out(destination);
    if (!out.open())
        return OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(destination, out.errorString()));
    // Through the descriptors, for the system's reason of a failure.
    const OperationResult copied = copyOpen(in.handle(), source, out.handle(), destination);
    if (!copied.ok)
        return copied;
    // commit() is reached only after every byte was copied. Any earlier return leaves the
    // replacement uncommitted.
    if (!out.commit())
        return OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(destination, out.errorString()));
    return OperationResult();
}

OperationResult copyOpen(int in, const QString &inName, int out, const QString &outName)
{
    char buffer[64 * 1024];
    for (;;) {
        // A read interrupted by a signal is retried. A read of 0 bytes is the end of the file and
        // ends the copy successfully.
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return OperationResult::failure(QObject::tr("%1 could not be read: %2").arg(inName, systemReason(errno)));
        if (got == 0)
            return OperationResult();
        // got may be less than the buffer holds, so only those bytes are passed on.
        const OperationResult written = writeOpen(out, outName, buffer, got);
        if (!written.ok)
            return written;
    }
}

OperationResult writeOpen(int out, const QString &outName, const char *bytes, qint64 count)
{
    for (qint64 done = 0; done < count;) {
        // The system may take fewer bytes than asked. For example, with count 65536 and 40000
        // taken, the next call asks for 25536 bytes from bytes + 40000.
        const ssize_t written = ::write(out, bytes + done, size_t(count - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that takes nothing without a reason is a full disk.
            const int error = written < 0 ? errno : ENOSPC;
            return OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(outName, systemReason(error)));
        }
        done += written;
    }
    return OperationResult();
}

OperationResult writeNewFile(const QString &path, const QByteArray &bytes, int mode)
{
    const OperationResult folder = makeFolders(QFileInfo(path).absolutePath());
    if (!folder.ok)
        return folder;
    crashPoint();
    // O_EXCL fails when anything already has the name, and O_NOFOLLOW refuses a link as the last
    // name. The umask still narrows mode.
    const int out = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0)
        return OperationResult::failure(path, systemReason(errno));
    const OperationResult written = writeOpen(out, path, bytes.constData(), bytes.size());
    // A failure to close is reported only when the write succeeded, so the write's own reason is
    // kept.
    if (::close(out) != 0 && written.ok)
        return OperationResult::failure(path, systemReason(errno));
    return written;
}

OperationResult makeFolders(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    // An existing folder ends the recursion; this includes "/" and ".".
    if (QFileInfo(clean).isDir())
        return OperationResult();
    const QString above = QFileInfo(clean).path();
    // path() of "/" is "/" itself, so the recursion stops there. A bare relative name climbs only
    // to ".".
    if (above != clean) {
        const OperationResult made = makeFolders(above);
        if (!made.ok)
            return made;
    }
    // The umask narrows 0777.
    if (::mkdir(QFile::encodeName(clean).constData(), 0777) != 0) {
        const int error = errno;
        if (error != EEXIST || !QFileInfo(clean).isDir()) // another may have made it meanwhile
            return OperationResult::failure(QObject::tr("The folder %1 could not be made: %2")
                                                .arg(QDir::toNativeSeparators(clean), systemReason(error)));
    }
    return OperationResult();
}

} // namespace FileCopy
