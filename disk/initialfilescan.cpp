#include "initialfilescan.h"

#include "common.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QStack>

namespace {

// How many files between two progress reports.
constexpr qint64 kProgressStep = 512;

// The key prefix ("objects\cars\") of a folder, relative to the root when it
// lies below it; a folder elsewhere is its own root.
QString keyPrefixFor(const QString &root, const QString &directory)
{
    if (root.isEmpty() || directory == root)
        return QString();
    const QString rootWithSlash = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!directory.startsWith(rootWithSlash))
        return QString();
    return fileKey(directory.mid(rootWithSlash.size())) + QLatin1Char('\\');
}

struct Folder
{
    QString path;      // on disk, "/" separated
    QString keyPrefix; // "\" separated, ends in "\" unless empty
};

} // namespace

bool scanInitialFiles(const QString &root, const QString &directory,
                      QMap<QString, bool> &keys, const ProgressFn &progress)
{
    const QString start = Common::absoluteCleanPath(directory);
    const QString rootPath = Common::absoluteCleanPath(root);

    // Canonical paths of the folders entered so far: a link back up the tree
    // (or two links to one folder) must not make the walk go round forever.
    QSet<QString> entered;
    QStack<Folder> pending;
    pending.push({start, keyPrefixFor(rootPath, start)});
    qint64 found = 0;

    while (!pending.isEmpty()) {
        const Folder folder = pending.pop();
        const QString canonical = QFileInfo(folder.path).canonicalFilePath();
        if (canonical.isEmpty() || entered.contains(canonical))
            continue;
        entered.insert(canonical);

        // No QDir::Hidden: hidden files and folders are not the simulator's.
        QDirIterator it(folder.path, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
        while (it.hasNext()) {
            const QFileInfo info = it.nextFileInfo();
            const QString name = info.fileName();
            if (info.isDir()) {
                pending.push({folder.path + QLatin1Char('/') + name,
                              folder.keyPrefix + name.toLower() + QLatin1Char('\\')});
            } else if (info.isFile()) {
                keys.insert(folder.keyPrefix + fileKey(name), true);
                if (++found % kProgressStep == 0 && !reportProgress(progress, found, 0))
                    return false;
            }
        }
    }
    return reportProgress(progress, found, 0);
}

InitialFiles scanInitialFilesOf(const QString &root, const ProgressFn &progress)
{
    InitialFiles found;
    found.complete = scanInitialFiles(root, root, found.keys, progress);
    return found;
}
