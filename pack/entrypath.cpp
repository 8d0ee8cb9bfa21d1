#include "entrypath.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

namespace QvPack {

namespace {

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool isControl(unsigned char c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool startsAbsolute(const QByteArray &path)
{
    if (path.isEmpty())
        return false;
    if (isSeparator(path.at(0)))
        return true;
    const char first = path.at(0);
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    return letter && path.size() >= 2 && path.at(1) == ':';
}

bool hasControl(const QByteArray &text)
{
    for (char c : text) {
        if (isControl(static_cast<unsigned char>(c)))
            return true;
    }
    return false;
}

bool isDotComponent(const QByteArray &component)
{
    return component == "." || component == "..";
}

bool isInside(const QString &canonicalPath, const QString &canonicalRoot)
{
    if (canonicalRoot == QLatin1String("/"))
        return canonicalPath.startsWith(QLatin1Char('/'));
    return canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + QLatin1Char('/'));
}

} // namespace

QByteArray normaliseCategories(QByteArray directory)
{
    static const char *const categories[][2] = {
        { "Objects", "objects" },   { "Cartextures", "cartextures" },
        { "Elements", "elements" }, { "Environments", "environments" },
        { "Tracks", "tracks" },     { "Teratextures", "teratextures" },
    };
    for (const auto &category : categories)
        directory.replace(category[0], category[1]);
    return directory;
}

QString unsafeEntryPathReason(const QByteArray &directory, const QByteArray &fileName)
{
    if (hasControl(directory) || hasControl(fileName))
        return QObject::tr("Its path holds a control character.");
    if (startsAbsolute(directory) || startsAbsolute(fileName))
        return QObject::tr("Its path is absolute.");
    if (fileName.isEmpty())
        return QObject::tr("Its file name is empty.");
    for (char c : fileName) {
        if (isSeparator(c))
            return QObject::tr("Its file name holds a path separator.");
    }
    if (isDotComponent(fileName))
        return QObject::tr("Its path holds a \".\" or \"..\" component.");

    // Components between separators; only the one after the final separator may be empty.
    int start = 0;
    for (int i = 0; i <= directory.size(); ++i) {
        if (i < directory.size() && !isSeparator(directory.at(i)))
            continue;
        const QByteArray component = directory.mid(start, i - start);
        if (isDotComponent(component))
            return QObject::tr("Its path holds a \".\" or \"..\" component.");
        if (component.isEmpty() && i < directory.size())
            return QObject::tr("Its path holds an empty folder name.");
        start = i + 1;
    }
    return QString();
}

QString relativeDirectoryOnDisk(const QByteArray &directory)
{
    QString relative = QString::fromLatin1(directory);
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return relative;
}

QString validatedPathBelowRoot(const QString &root, const QString &relativeDirectory,
                               const QString &fileName, QString *error)
{
    auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        return QString();
    };
    if (root.isEmpty())
        return refuse(QObject::tr("No simulator folder is set."));
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return refuse(QObject::tr("The simulator folder %1 does not exist.").arg(root));

    const QString folder = QDir::cleanPath(QDir(root).absolutePath() + QLatin1Char('/') + relativeDirectory);
    // The folders that exist already decide where the write lands once links are followed.
    QString existing = folder;
    while (!QFileInfo(existing).exists())
        existing = QFileInfo(existing).path();
    if (!isInside(QFileInfo(existing).canonicalFilePath(), canonicalRoot))
        return refuse(QObject::tr("Its folder leads outside the simulator folder."));
    return folder + QLatin1Char('/') + fileName;
}

} // namespace QvPack
