/*
 * Gathers helpers for text and paths: Latin-1 conversion and checks, path normalization, and
 * locating the resource directory. That directory comes from an environment variable, else from a
 * Resources folder beside the executable's folder, else from the per-user data folder.
 * ApplicationSettings is a global pointer that starts out null.
 */
#include "common.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstring>

namespace Common {

Settings *ApplicationSettings = nullptr;

// The caller owns the returned array and frees it with delete[]; characters outside Latin-1 become
// '?'.
char *ToChar(const QString &text)
{
    const QByteArray latin1 = text.toLatin1();
    char *copy = new char[latin1.size() + 1];
    std::memcpy(copy, latin1.constData(), latin1.size());
    copy[latin1.size()] = '\0';
    return copy;
}

QString charactersOutsideLatin1(const QString &text)
{
    QString found;
    // Code points, so a character beyond 16 bits is named whole.
    for (const char32_t c : text.toUcs4()) {
        // Each character is listed once, in order of first appearance; for example "aé€€" gives
        // "€".
        if (c <= 0xff)
            continue;
        const QString character = QString::fromUcs4(&c, 1);
        if (!found.contains(character))
            found += character;
    }
    return found;
}

bool fitsLatin1(const QString &text)
{
    // Characters outside Latin-1 become '?' in the round trip, so any of them makes the comparison
    // fail.
    return QString::fromLatin1(text.toLatin1()) == text;
}

QString throughLatin1(const QString &text)
{
    return QString::fromLatin1(text.toLatin1());
}

QString absoluteCleanPath(const QString &path)
{
    if (path.isEmpty())
        return QString();
    // A relative path is resolved against the process's current folder; an empty path stays empty
    // rather than becoming that folder.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString parentPath(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // For example "a/b" gives "a", "/a" gives "/", and "a" gives ".".
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString folderPath(const QString &path)
{
    QString folder = absoluteCleanPath(path);
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString resourceDirectoryFor(const QString &executableDir)
{
    const QString fromEnvironment = qEnvironmentVariable("QVPACKAGER_RESOURCES");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(QDir(fromEnvironment).absolutePath());

    // For example, an executable in X/MacOS gives X/Resources.
    const QString bundled = QDir::cleanPath(QDir(executableDir + QStringLiteral("/../Resources")).absolutePath());
    if (QFileInfo(bundled).isDir())
        return bundled;

    // An installed program must never write next to its executable in a system folder.
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString resourceDirectory()
{
    const QString dir = resourceDirectoryFor(QCoreApplication::applicationDirPath());
    // Created on every call; mkpath also succeeds when the folder already exists.
    QDir().mkpath(dir);
    return dir;
}

char *getResource(const char *name, bool absolute)
{
    QString dir = resourceDirectory();
    // Every occurrence of the current folder followed by a slash is removed, so a resource
    // directory below it becomes relative.
    if (!absolute)
        dir.remove(QDir::currentPath() + QLatin1Char('/'));
    return ToChar(dir + QLatin1Char('/') + QString::fromLatin1(name));
}

} // namespace Common
