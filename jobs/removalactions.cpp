/*
 * Checks whether folders an uninstall emptied are gone, finding each backslash-separated folder
 * key beneath the simulator root by matching every part's letter case on disk. nameInFolder and
 * folderPathOf give the on-disk path, or empty when a part is missing or matches several entries.
 * emptiedFolderGone reports a problem only for a real folder still present with no visible
 * entries.
 */
#include "removalactions.h"

#include "simulatorroot.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>

QString nameInFolder(const QString &folder, const QString &name)
{
    // The exact spelling wins, so a folder holding both "A" and "a" resolves to the one asked for
    // without a scan.
    if (QFileInfo::exists(folder + QLatin1Char('/') + name))
        return name;
    QString found;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // A second case-insensitive match makes the name ambiguous, so it is treated as absent.
        if (!found.isEmpty())
            return QString();
        found = entry;
    }
    return found;
}

QString folderPathOf(const QvPack::SimulatorRoot &root, const QString &folderKey)
{
    QString path = root.path();
    // The root path ends in "/", and each part below adds its own separator; an empty key yields
    // the root itself.
    path.chop(1);
    for (const QString &part : folderKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        const QString actual = nameInFolder(path, part);
        if (actual.isEmpty())
            return QString();
        path += QLatin1Char('/') + actual;
    }
    return path;
}

bool emptiedFolderGone(const QvPack::SimulatorRoot &root, const QString &folderKey, Problem *problem)
{
    const QString path = folderPathOf(root, folderKey);
    if (path.isEmpty())
        return true; // not there
    const QFileInfo info(path);
    // A link or a non-folder is never reported as a folder left behind.
    if (!info.isDir() || info.isSymLink())
        return true;
    const QDir folder(path);
    if (!folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        return true; // files still in it keep it
    // Hidden or system entries only choose the message's wording.
    const bool holdsHidden = !folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
    *problem = { path, holdsHidden ? QObject::tr("The folder could not be removed: it holds hidden files.")
                                   : QObject::tr("The folder could not be removed.") };
    return false;
}
