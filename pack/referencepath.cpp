/*
 * Checks that a path a track names stays inside the simulator folder; it returns the path
 * unchanged, or an empty string with the reason. The checks run in order (absolute past the root,
 * a ".." part, outside the root as SimulatorRoot sees it, then a link leading out), and the first
 * that fits gives the reason.
 */
#include "referencepath.h"

#include "simulatorroot.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace QvPack {

namespace {

// Messages are translated under the "TrackScanner" context.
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
    // Strips the root only when it is a textual prefix: with root "/sim/", "/sim/a/b" gives "a/b",
    // while "/other/x" stays whole and so gets the absolute-path reason.
    const QString behindRoot = path.startsWith(rootPath) ? path.mid(rootPath.size()) : path;
    QString why;
    const QString relative = root.relativeOf(path);
    if (behindRoot.startsWith(QLatin1Char('/')))
        why = tr("The track names an absolute path; only files inside the simulator folder are packed.");
    else if (behindRoot.split(QLatin1Char('/')).contains(QLatin1String("..")))
        why = tr("The path climbs out of its folder with \"..\"; only files inside the simulator folder are packed.");
    else if (relative.isNull())
        why = tr("The path lies outside the simulator folder.");
    // Whatever part of it exists decides where reading it would lead; when not
    // even the root exists, nothing can be read.
    else if (root.exists() && !relative.isEmpty() && !root.relativeLeadsInside(relative))
        why = tr("The path leads through a link to a place outside the simulator folder.");
    if (why.isEmpty())
        return path;
    // On success *reason is left untouched.
    if (reason)
        *reason = why;
    return QString();
}

} // namespace QvPack
