#include "filecopy.h"

#include <QFile>
#include <QObject>
#include <QSaveFile>

namespace FileCopy {

OperationResult copyReplacing(const QString &source, const QString &destination)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return OperationResult::failure(QObject::tr("%1 could not be read: %2").arg(source, in.errorString()));

    // Unbuffered, so that every short write shows in write()'s count: QSaveFile
    // does not notice a failure of the flush inside commit() and would put a
    // cut-off copy in place of the old file.
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(destination, out.errorString()));

    char buffer[64 * 1024];
    for (;;) {
        const qint64 got = in.read(buffer, sizeof buffer);
        if (got < 0)
            return OperationResult::failure(QObject::tr("%1 could not be read: %2").arg(source, in.errorString()));
        if (got == 0)
            break;
        if (out.write(buffer, got) != got)
            return OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(destination, out.errorString()));
    }
    if (!out.commit())
        return OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(destination, out.errorString()));
    return OperationResult();
}

} // namespace FileCopy
