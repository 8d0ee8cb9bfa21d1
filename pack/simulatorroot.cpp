/*
 * Holds the simulator folder in two forms: the absolute cleaned path ending in "/", and its
 * canonical form with links resolved, which is empty when the folder does not exist. Every
 * containment test compares canonical paths, so a path counts as inside only where it really
 * resolves. validatedEntryPath() turns an archive entry's folder and name into a write target
 * below the root, refusing unsafe names, a missing root, and folders that lead out through links.
 */
#include "simulatorroot.h"

#include "entrypath.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QRegularExpression>
#include <QStringList>

namespace QvPack {

SimulatorRoot::SimulatorRoot(const QString &root)
{
    // An empty root leaves both forms empty, so containsCanonical() is false for every path.
    if (root.isEmpty())
        return;
    m_path = QDir::cleanPath(QDir(root).absolutePath());
    // cleanPath() drops a trailing "/" except on "/" itself, so it is added back here.
    if (!m_path.endsWith(QLatin1Char('/')))
        m_path += QLatin1Char('/');
    m_canonical = QFileInfo(m_path).canonicalFilePath();
}

bool SimulatorRoot::containsCanonical(const QString &canonicalPath) const
{
    if (m_canonical.isEmpty() || canonicalPath.isEmpty())
        return false;
    // With the root at "/", every absolute path but "/" itself is inside.
    if (m_canonical == QLatin1String("/"))
        return canonicalPath.size() > 1 && canonicalPath.startsWith(QLatin1Char('/'));
    // The appended "/" stops root "/sim" from matching "/sim2/x"; the root itself is not
    // contained.
    return canonicalPath.startsWith(m_canonical + QLatin1Char('/'));
}

bool SimulatorRoot::leadsInside(const QString &path) const
{
    QString existing = QDir::cleanPath(path);
    // Climbs to the nearest part that exists or is a link: for "/sim/new/dir" with only "/sim"
    // present, "/sim" decides. A path with no existing ancestor is refused.
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            return false;
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    // Unlike containsCanonical(), this counts the root itself as inside.
    return canonical == m_canonical || containsCanonical(canonical);
}

QString SimulatorRoot::relativePathOf(const QByteArray &directory, const QByteArray &fileName)
{
    QStringList parts;
    const QString folder = QString::fromLatin1(directory);
    // Splits on either slash and drops empty and "." parts, while ".." is kept: "\Scenery\.\Tex"
    // with "a.bmp" gives "Scenery/Tex/a.bmp".
    for (const QString &part : folder.split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts)) {
        if (part != QLatin1String("."))
            parts << part;
    }
    parts << QString::fromLatin1(fileName);
    return parts.join(QLatin1Char('/'));
}

QString SimulatorRoot::validatedEntryPath(const QByteArray &directory, const QByteArray &fileName,
                                          QString *error) const
{
    auto refuse = [error](const QString &reason) {
        if (error)
            *error = reason;
        return QString();
    };
    const QString unsafe = unsafeEntryPathReason(directory, fileName);
    if (!unsafe.isEmpty())
        return refuse(unsafe);
    if (m_path.isEmpty())
        return refuse(QObject::tr("No simulator folder is set."));
    if (!exists())
        return refuse(QObject::tr("The simulator folder %1 does not exist.").arg(m_path));

    const QString target = m_path + relativePathOf(directory, fileName);
    // The folders that exist already decide where the write lands once links are followed.
    if (!leadsInside(QFileInfo(target).path()))
        return refuse(QObject::tr("Its folder leads outside the simulator folder."));
    return target;
}

} // namespace QvPack
