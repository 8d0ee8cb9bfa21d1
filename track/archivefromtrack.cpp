#include "archive.h"

#include "common.h"
#include "rootreader.h"
#include "trackscanner.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace QvPack {

namespace {

// The track's own reference is its path with the root removed; a track kept
// elsewhere leaves an absolute path, which joined to the root names a file
// below it (normally missing). So for the track only ".." and links can lead
// out, and it is checked as the path it forms below the root.
QString pathToCheck(const QString &rootPath, const QString &fullPath, bool isTrack)
{
    if (!isTrack || !fullPath.startsWith(rootPath))
        return fullPath;
    QString behindRoot = fullPath.mid(rootPath.size());
    while (behindRoot.startsWith(QLatin1Char('/')))
        behindRoot.remove(0, 1);
    return rootPath + behindRoot;
}

// Whether a path behind the root has no empty or "." component, nor a final
// "/", so that cleaning it changes nothing.
bool hasNoRedundantComponents(QStringView path)
{
    return !path.startsWith(QLatin1String("./")) && !path.startsWith(QLatin1Char('/'))
           && !path.endsWith(QLatin1Char('/')) && !path.endsWith(QLatin1String("/.")) && path != QLatin1String(".")
           && !path.contains(QLatin1String("//")) && !path.contains(QLatin1String("/./"));
}

// "objects//trees/oak.3ds" and "objects/./oak.3ds" name the same files as
// without the extra "/" and ".", but as entries they would hold an empty or
// "." folder name, which no installer accepts. Only for paths without "..".
QString withoutRedundantComponents(const QString &rootPath, const QString &fullPath)
{
    if (!fullPath.startsWith(rootPath) || fullPath.size() == rootPath.size())
        return fullPath;
    const QStringView behindRoot = QStringView(fullPath).mid(rootPath.size());
    if (hasNoRedundantComponents(behindRoot))
        return fullPath; // most paths: cleaning would only cost
    return rootPath + QDir::cleanPath(behindRoot.toString());
}

} // namespace

std::map<int, int> Archive::addTrack(const QString &track, const ProgressFn &progress)
{
    const QString root = m_rootPath;

    // Scanning reports the bytes searched, adding the entries added. What it
    // found of the files it opened is taken as it stands; the other files are
    // looked at once each here.
    const SimulatorRoot simulatorRoot(root);
    TrackScan scan = scanTrack(track, simulatorRoot, root, progress);
    m_trackError = scan.unreadableReason;
    if (!scan.readable)
        return {{-1, -1}};
    if (scan.cancelled)
        return {};

    // Entries are gathered apart and moved in at the end, so that a cancelled
    // call leaves this archive as it was.
    Archive found;
    found.setRootPath(m_rootPath);
    // save() opens every file anew beneath the root's handle, never by its name.
    const auto rootFiles = std::make_shared<const RootReader>(simulatorRoot);
    std::map<int, int> result;
    QSet<QString> added;
    // An object names its textures once per material, so most references
    // come again: a reference met before (the track's own aside, which is
    // checked its own way) can only lead to the entry it led to then.
    QSet<QString> met;
    for (int i = 0; i < scan.references.size(); ++i) {
        const QString &reference = scan.references.at(i);
        const qsizetype metBefore = met.size();
        if (i > 0 && (met.insert(reference), met.size() == metBefore)) {
            if (!reportProgress(progress, i + 1, scan.references.size()))
                return {};
            continue;
        }
        const QString fullPath = QString(root + reference).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString checkedPath = pathToCheck(root, fullPath, i == 0);
        auto check = scan.checked.constFind(checkedPath);
        if (check == scan.checked.constEnd())
            check = scan.checked.insert(checkedPath, checkReference(simulatorRoot, root, checkedPath, false));
        const bool insideRoot = check->refusal.isEmpty();
        const QString entryPath = insideRoot ? withoutRedundantComponents(root, fullPath) : fullPath;
        const qsizetype entriesBefore = added.size();
        added.insert(entryPath);
        if (added.size() != entriesBefore) {
            result[count() + found.count()] = 0;
            // References come from Latin-1 bytes, and the root is Latin-1 as well.
            if (insideRoot)
                found.addFoundFile(entryPath, check->file,
                                   EntryContents::belowRoot(rootFiles, check->relativePath, check->file.size));
            else
                found.addExcludedFile(entryPath, EntryState::OutsideRoot, check->refusal);
        }
        if (!reportProgress(progress, i + 1, scan.references.size()))
            return {};
    }

    const QFileInfo trackInfo(track);
    setTrackFile(Common::latin1Bytes(trackInfo.fileName()));
    setTitle(Common::latin1Bytes(trackInfo.baseName()));
    if (scan.hasComment)
        setComment(Common::latin1Bytes(scan.comment));
    for (FileInformation *entry : found.header->files)
        header->files.append(entry);
    found.header->files.clear();
    return result;
}

} // namespace QvPack
