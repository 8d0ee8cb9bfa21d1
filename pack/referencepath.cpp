#include "referencepath.h"

#include "simulatorroot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace QvPack {

namespace {

QString absoluteClean(const QString &path)
{
    if (QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    return QDir::cleanPath(QDir::current().absoluteFilePath(path.isEmpty() ? QStringLiteral(".") : path));
}

bool isAtOrBelow(const QString &path, const QString &dir)
{
    if (dir == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    return path == dir || path.startsWith(dir + QLatin1Char('/'));
}

bool isInsideRootByName(const QString &rootPath, const QString &path)
{
    return isAtOrBelow(absoluteClean(path), absoluteClean(rootPath));
}

// Whatever part of path exists decides where reading it would lead: follow its
// links and see whether we are still inside the root. path is inside by name.
bool staysInsideRoot(const SimulatorRoot &simulatorRoot, const QString &rootPath, const QString &path)
{
    if (!simulatorRoot.exists())
        return true; // not even the root exists, so nothing can be read
    const QString root = absoluteClean(rootPath);
    const QString clean = absoluteClean(path);
    if (clean == root)
        return true;
    return simulatorRoot.relativeLeadsInside(clean.mid(root.endsWith(QLatin1Char('/')) ? root.size() : root.size() + 1));
}

QString tr(const char *text)
{
    return QCoreApplication::translate("TrackScanner", text);
}

} // namespace

QString validatedReferencePath(const QString &rootPath, const QString &path, QString *reason)
{
    return validatedReferencePath(SimulatorRoot(rootPath), rootPath, path, reason);
}

QString validatedReferencePath(const SimulatorRoot &root, const QString &rootPath, const QString &path,
                               QString *reason)
{
    const QString behindRoot = path.startsWith(rootPath) ? path.mid(rootPath.size()) : path;
    QString why;
    if (behindRoot.startsWith(QLatin1Char('/')))
        why = tr("The track names an absolute path; only files inside the simulator folder are packed.");
    else if (behindRoot.split(QLatin1Char('/')).contains(QLatin1String("..")))
        why = tr("The path climbs out of its folder with \"..\"; only files inside the simulator folder are packed.");
    else if (!isInsideRootByName(rootPath, path))
        why = tr("The path lies outside the simulator folder.");
    else if (!staysInsideRoot(root, rootPath, path))
        why = tr("The path leads through a link to a place outside the simulator folder.");
    if (why.isEmpty())
        return path;
    if (reason)
        *reason = why;
    return QString();
}

} // namespace QvPack
