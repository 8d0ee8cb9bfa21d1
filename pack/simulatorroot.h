#ifndef SIMULATORROOT_H
#define SIMULATORROOT_H

#include <QByteArray>
#include <QString>

namespace QvPack {

// The simulator folder: the one place that knows where a package entry lives
// on disk and whether a path is inside the folder. Install, uninstall, the
// details dialog and qvpack all ask here, so they can never disagree.
//
// "Inside" is judged on canonical paths: a link is followed to where it leads,
// so a link below the root that points elsewhere leads outside.
class SimulatorRoot
{
public:
    explicit SimulatorRoot(const QString &root);

    // Absolute and clean, ending in "/"; empty when no root is set.
    QString path() const { return m_path; }
    // With every link resolved and no final "/"; empty when the folder does not exist.
    QString canonicalPath() const { return m_canonical; }
    bool exists() const { return !m_canonical.isEmpty(); }

    // Whether a canonical path lies strictly below the root.
    bool containsCanonical(const QString &canonicalPath) const;
    // Whether what exists of path (following links) stays inside the root.
    bool leadsInside(const QString &path) const;

    // An entry's path below the root with "/" separators: its directory, with
    // or without a final separator, and its file name ("objects/trees/oak.3ds").
    static QString relativePathOf(const QByteArray &directory, const QByteArray &fileName);

    // Where an entry lives: the root followed by relativePathOf(). Empty, with
    // a reason, when the entry's path is unsafe or the folders that already
    // exist on the way lead outside the root.
    QString validatedEntryPath(const QByteArray &directory, const QByteArray &fileName, QString *error) const;

private:
    QString m_path;
    QString m_canonical;
};

} // namespace QvPack

#endif
