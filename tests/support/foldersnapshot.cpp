/*
 * Walks folder recursively into a map sorted by path, from each relative path to its contents;
 * directories get a trailing "/" and an empty value, so empty folders also show up in a
 * comparison.
 */
#include "foldersnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

QMap<QString, QByteArray> snapshotFolder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    const QDir base(folder);
    // Hidden and System bring in dot-files and special entries; NoDotAndDotDot leaves out "." and
    // "..", which would otherwise name the folder itself and its parent.
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString relative = base.relativeFilePath(path);
        if (info.isDir()) {
            files.insert(relative + QLatin1Char('/'), QByteArray());
            continue;
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files.insert(relative, file.readAll());
    }
    return files;
}
