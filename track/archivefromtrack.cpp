#include "archive.h"

#include "common.h"
#include "packagestream.h"
#include "rootreader.h"
#include "trackscanner.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <unistd.h>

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

// Turns a scan's references into entries of an archive, each file once, as
// addTrack() has always made them: for a reference met before nothing (an
// object names its textures once per material, so most come again); else the
// file it leads to is looked at once (or taken as the scan found it) and,
// when no entry leads to the same path yet, becomes one.
class TrackEntries
{
public:
    // keepOpen: a file looked at here is kept open for reading.
    TrackEntries(Archive &into, const QString &root, const SimulatorRoot &simulatorRoot, bool keepOpen)
        : m_into(into), m_root(root), m_simulatorRoot(simulatorRoot), m_keepOpen(keepOpen),
          // Stored files are opened anew beneath the root's handle, never by their names.
          m_rootFiles(std::make_shared<const RootReader>(simulatorRoot))
    {
    }

    // The entry of into that the reference at position (0: the track) adds,
    // or -1 when it adds none. checkedPath gets the path looked at; handle the
    // file when it was opened here and the entry stores it (the caller's to
    // close), else -1.
    int add(int position, const QString &reference, TrackScan &scan, QString *checkedPath, int *handle)
    {
        *handle = -1;
        // The track's own reference is checked its own way.
        if (position > 0) {
            const qsizetype metBefore = m_met.size();
            m_met.insert(reference);
            if (m_met.size() == metBefore)
                return -1;
        }
        const QString fullPath = QString(m_root + reference).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
        *checkedPath = pathToCheck(m_root, fullPath, position == 0);
        auto check = scan.checked.constFind(*checkedPath);
        int opened = -1;
        if (check == scan.checked.constEnd()) {
            CheckedReference fresh = checkReference(m_simulatorRoot, m_root, *checkedPath, m_keepOpen);
            opened = fresh.file.handle;
            fresh.file.handle = -1;
            check = scan.checked.insert(*checkedPath, fresh);
        }
        const bool insideRoot = check->refusal.isEmpty();
        const QString entryPath = insideRoot ? withoutRedundantComponents(m_root, fullPath) : fullPath;
        const qsizetype entriesBefore = m_added.size();
        m_added.insert(entryPath);
        int index = -1;
        if (m_added.size() != entriesBefore) {
            index = m_into.count();
            // References come from Latin-1 bytes, and the root is Latin-1 as well.
            if (insideRoot)
                m_into.addFoundFile(entryPath, check->file,
                                    EntryContents::belowRoot(m_rootFiles, check->relativePath, check->file.size));
            else
                m_into.addExcludedFile(entryPath, EntryState::OutsideRoot, check->refusal);
        }
        if (opened >= 0 && index >= 0 && m_into.entryAt(index)->includeData)
            *handle = opened;
        else if (opened >= 0)
            ::close(opened);
        return index;
    }

    // What the stream reads the entry at index from: the file open in
    // handle, else the bytes the scan read when they are of the file the
    // entry was made of, else nothing (the entry's own contents, read anew
    // beneath the root when its turn comes).
    EntryContents contentsFor(int index, int handle, const QString &checkedPath, const FoundReference &found) const
    {
        const FileInformation *entry = m_into.entryAt(index);
        if (handle >= 0)
            return EntryContents::openFile(m_root + SimulatorRoot::relativePathOf(entry->directory, entry->fileName),
                                           handle, entry->data.size());
        if (checkedPath == found.checkedPath && !found.bytes.isNull() && found.bytes.size() == entry->data.size())
            return EntryContents(found.bytes);
        return EntryContents();
    }

private:
    Archive &m_into;
    const QString m_root;
    const SimulatorRoot &m_simulatorRoot;
    const bool m_keepOpen;
    const std::shared_ptr<const RootReader> m_rootFiles;
    QSet<QString> m_added; // entries' paths
    QSet<QString> m_met;   // references
};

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
    TrackEntries entries(found, root, simulatorRoot, false);
    std::map<int, int> result;
    for (int i = 0; i < scan.references.size(); ++i) {
        QString checkedPath;
        int handle = -1;
        const int index = entries.add(i, scan.references.at(i), scan, &checkedPath, &handle);
        if (index >= 0)
            result[count() + index] = 0;
        if (!reportProgress(progress, i + 1, scan.references.size()))
            return {};
    }
    setTrackTexts(track, scan);
    for (FileInformation *entry : found.header->files)
        header->files.append(entry);
    found.header->files.clear();
    return result;
}

// The texts a package of the track has before anyone changes them.
void Archive::setTrackTexts(const QString &track, const TrackScan &scan)
{
    const QFileInfo trackInfo(track);
    setTrackFile(Common::latin1Bytes(trackInfo.fileName()));
    setTitle(Common::latin1Bytes(trackInfo.baseName()));
    if (scan.hasComment)
        setComment(Common::latin1Bytes(scan.comment));
}

std::map<int, int> Archive::addTrack(const QString &track, PackageStream &stream,
                                     const std::function<bool(int index)> &store)
{
    const QString root = m_rootPath;
    const SimulatorRoot simulatorRoot(root);
    TrackEntries entries(*this, root, simulatorRoot, true);
    std::map<int, int> result;
    int position = 0;
    // Each new entry goes to the stream as soon as the scan finds it, so
    // that no file is opened or read twice when it can be helped.
    const ReferenceFn handOn = [&](const FoundReference &found, TrackScan &scan) {
        QString checkedPath;
        int handle = -1;
        const int index = entries.add(position++, found.reference, scan, &checkedPath, &handle);
        stream.setFound(found.trackDone, found.trackSize);
        if (index < 0)
            return true;
        result[index] = 0;
        FileInformation *entry = entryAt(index);
        // store() hears of every new entry, also of one that cannot be stored.
        entry->includeData = store(index) && entry->includeData;
        if (entry->includeData)
            return stream.add(index, entries.contentsFor(index, handle, checkedPath, found));
        if (handle >= 0)
            ::close(handle);
        return true;
    };
    const TrackScan scan = scanTrack(track, simulatorRoot, root, {}, handOn);
    m_trackError = scan.unreadableReason;
    if (!scan.readable)
        return {{-1, -1}};
    if (scan.cancelled)
        return {};
    stream.setFound(1, 1);
    setTrackTexts(track, scan);
    return result;
}

} // namespace QvPack
