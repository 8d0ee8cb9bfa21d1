#include "referencepath.h"

#include <QCoreApplication>

namespace QvPack {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("TrackScanner", text);
}

bool hasDotDotComponent(QStringView path)
{
    for (qsizetype start = 0; start <= path.size();) {
        qsizetype end = path.indexOf(QLatin1Char('/'), start);
        if (end < 0)
            end = path.size();
        if (end - start == 2 && path.at(start) == QLatin1Char('.') && path.at(start + 1) == QLatin1Char('.'))
            return true;
        start = end + 1;
    }
    return false;
}

// The checks made on the name alone; relative is set to the path below the
// root when they pass.
QString refusalByName(const SimulatorRoot &root, const QString &rootPath, const QString &path, QString *relative)
{
    const QStringView behindRoot =
        path.startsWith(rootPath) ? QStringView(path).mid(rootPath.size()) : QStringView(path);
    if (behindRoot.startsWith(QLatin1Char('/')))
        return tr("The track names an absolute path; only files inside the simulator folder are packed.");
    if (hasDotDotComponent(behindRoot))
        return tr("The path climbs out of its folder with \"..\"; only files inside the simulator folder are packed.");
    *relative = root.relativeOf(path);
    if (relative->isNull())
        return tr("The path lies outside the simulator folder.");
    return QString();
}

QString leadsOutsideText()
{
    return tr("The path leads through a link to a place outside the simulator folder.");
}

} // namespace

QString validatedReferencePath(const QString &rootPath, const QString &path, QString *reason)
{
    return validatedReferencePath(SimulatorRoot(rootPath), rootPath, path, reason);
}

QString validatedReferencePath(const SimulatorRoot &root, const QString &rootPath, const QString &path,
                               QString *reason)
{
    QString relative;
    QString why = refusalByName(root, rootPath, path, &relative);
    // Whatever part of it exists decides where reading it would lead; when not
    // even the root exists, nothing can be read.
    if (why.isEmpty() && root.exists() && !relative.isEmpty() && !root.relativeLeadsInside(relative))
        why = leadsOutsideText();
    if (why.isEmpty())
        return path;
    if (reason)
        *reason = why;
    return QString();
}

CheckedReference checkReference(const SimulatorRoot &root, const QString &rootPath, const QString &path,
                                bool keepOpen)
{
    CheckedReference check;
    QString relative;
    check.refusal = refusalByName(root, rootPath, path, &relative);
    // The root itself is no file, and below a root that does not exist there is none.
    if (!check.refusal.isEmpty() || relative.isEmpty() || !root.exists())
        return check;
    return checkBelowRoot(root, relative, keepOpen);
}

CheckedReference checkBelowRoot(const SimulatorRoot &root, const QString &relativePath, bool keepOpen)
{
    CheckedReference check;
    check.file = root.openForReading(relativePath, keepOpen);
    if (check.file.found == SimulatorRoot::ReadableFile::Found::Outside)
        check.refusal = leadsOutsideText();
    else
        check.relativePath = relativePath;
    return check;
}

} // namespace QvPack
