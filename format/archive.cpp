/*
 * Builds and inspects the in-memory list of a package's entries, which the Archive owns together
 * with its header and frees on destruction. New entries are named from a file path relative to the
 * root given to setRootPath(), in the backslash form the package stores. addFile() only checks
 * that a file opens and records a whole-file EntryContents for save() to read later.
 * addFoundFile() and addExcludedFile() turn what was found into an entry state and a reason.
 */
#include "archive.h"

#include "common.h"
#include "entrypath.h"
#include "filekey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <climits>

namespace QvPack {

QString FileInformation::entryName() const
{
    return Common::latin1Text(directory + fileName);
}

QString FileInformation::fileKey() const
{
    return ::fileKey(Common::latin1Text(directory), Common::latin1Text(fileName));
}

Archive::Archive()
    : header(new ArchiveHeader)
{
}

Archive::Archive(const QString &path)
    : Archive()
{
    m_path = path;
}

Archive::~Archive()
{
    // The entries are raw pointers owned here; they are freed before the header that lists them.
    qDeleteAll(header->files);
    delete header;
}

int Archive::infoByte(int number) const
{
    const int *bytes[] = { &header->infoByte1, &header->infoByte2, &header->infoByte3, &header->infoByte4 };
    // Numbers 1 to 4 select infoByte1 to infoByte4; any other number reads 0, and setInfoByte
    // ignores it.
    return number >= 1 && number <= 4 ? *bytes[number - 1] : 0;
}

void Archive::setInfoByte(int number, int value)
{
    int *bytes[] = { &header->infoByte1, &header->infoByte2, &header->infoByte3, &header->infoByte4 };
    if (number >= 1 && number <= 4)
        *bytes[number - 1] = value;
}

void Archive::setRootPath(const QString &rootPath)
{
    // Paths are joined to the root by plain concatenation, so it must end in "/".
    m_rootPath = rootPath;
    if (!m_rootPath.isEmpty() && !m_rootPath.endsWith(QLatin1Char('/')))
        m_rootPath.append(QLatin1Char('/'));
}

FileInformation *Archive::entryAt(int index)
{
    return index >= 0 && index < header->files.size() ? header->files.at(index) : nullptr;
}

QByteArrayList Archive::fileList() const
{
    QByteArrayList list;
    list.reserve(header->files.size());
    for (const FileInformation *entry : std::as_const(header->files))
        list.append(QByteArray(entry->directory + entry->fileName).replace('\\', '/'));
    return list;
}

QVector<int> Archive::problemEntries() const
{
    QVector<int> problems;
    for (int i = 0; i < header->files.size(); ++i) {
        const EntryState state = header->files.at(i)->state;
        // Missing and OutsideRoot entries are not counted as problems here.
        if (state == EntryState::Damaged || state == EntryState::Unsafe || state == EntryState::NotIncluded)
            problems.append(i);
    }
    return problems;
}

// A new entry named after path: the file name, and the directory relative to the
// root with "\" separators and a final "\" (or "" for a file directly in the root).
static FileInformation *entryNamedAfter(const QString &path, const QString &root)
{
    // The folder and name as QFileInfo(path).dir().path() and fileName() give them.
    QString directory = Common::parentPath(path);
    if (directory.size() > 1 && directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    const QStringView fileName = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // With root "/sim/": "/sim/oak.3ds" has folder "/sim", which plus "/" is the root, so its
    // directory is empty; "/sim/objects/trees/oak.3ds" loses "/sim/" and becomes objects\trees\.
    if (!root.isEmpty() && (directory == root || directory + QLatin1Char('/') == root)) {
        directory.clear();
    } else {
        if (!root.isEmpty())
            directory.remove(root);
        // With an empty root the absolute folder is kept, with its separators turned.
        directory.append(QLatin1Char('\\'));
        directory.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }

    auto *entry = new FileInformation;
    entry->directory = normaliseCategories(Common::latin1Bytes(directory));
    entry->fileName = Common::latin1Bytes(fileName.toString());
    return entry;
}

void Archive::addFile(const QString &filePath)
{
    const QFileInfo info(filePath);
    SimulatorRoot::ReadableFile file;
    if (info.isFile()) {
        QFile source(filePath);
        // The size is taken before opening, so an unreadable file over INT_MAX still gets the size
        // reason.
        file.size = info.size();
        // Only opened to know it can be read: save() reads it when its turn comes.
        if (source.open(QIODevice::ReadOnly)) {
            file.found = SimulatorRoot::ReadableFile::Found::File;
            file.canonicalPath = info.canonicalFilePath();
            // When no canonical path can be given, the absolute one is used instead.
            if (file.canonicalPath.isEmpty())
                file.canonicalPath = info.absoluteFilePath();
        } else {
            file.found = SimulatorRoot::ReadableFile::Found::Unreadable;
            addFoundFile(filePath, file, EntryContents(), source.errorString());
            return;
        }
    }
    // For a path that is not a file, found stays Missing, and addFoundFile never stores these
    // contents.
    addFoundFile(filePath, file, EntryContents::wholeFile(file.canonicalPath, file.size));
}

void Archive::addFoundFile(const QString &filePath, const SimulatorRoot::ReadableFile &file,
                           const EntryContents &contents, const QString &readError)
{
    using Found = SimulatorRoot::ReadableFile::Found;
    // Every entry starts unstored and Missing; only the last branch makes it Sound and carrying
    // data.
    FileInformation *entry = entryNamedAfter(filePath, m_rootPath);
    entry->includeData = false;
    entry->state = EntryState::Missing;
    if (file.found != Found::File && file.found != Found::Unreadable) {
        entry->problem = QObject::tr("The file does not exist.");
    } else if (file.size > INT_MAX) {
        entry->problem = QObject::tr("The file is larger than a package can hold (2 GiB).");
    } else if (file.found == Found::Unreadable) {
        entry->problem = QObject::tr("The file cannot be read: %1")
                             .arg(readError.isEmpty() ? qt_error_string(file.error) : readError);
    } else {
        // save() reads it when its turn comes.
        entry->includeData = true;
        entry->state = EntryState::Sound;
        entry->size = int(file.size);
        entry->data = contents;
        entry->hasData = true;
    }
    header->files.append(entry);
}

void Archive::addExcludedFile(const QString &path, EntryState state, const QString &reason)
{
    FileInformation *entry = entryNamedAfter(path, m_rootPath);
    // The caller chooses the state; such an entry never carries data.
    entry->includeData = false;
    entry->state = state;
    entry->problem = reason;
    header->files.append(entry);
}

} // namespace QvPack
