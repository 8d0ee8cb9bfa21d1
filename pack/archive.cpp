/*
 * Holds a package archive as a header of C strings and a list of heap-allocated FileInformation
 * entries, all owned by the Archive and freed in its destructor. Attributes are set and read by
 * enum, and any attribute a setter or getter does not handle is ignored or gives a default.
 * AddFile and AddExcludedFile append entries named relative to rootPath, which must be set first
 * because it shapes the entry names. Readable files get Sound entries whose contents Save reads
 * later. GetFileList hands the caller new[]-allocated names to free.
 */
#include "archive.h"

#include "common.h"
#include "entrypath.h"
#include "ownedstring.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <climits>
#include <cstdlib>

namespace QvPack {

// A null directory or name counts as empty; the two are joined as they are stored, with no
// separator added.
QString FileInformation::entryName() const
{
    const QLatin1String folder(directory ? directory : "");
    const QLatin1String name(fileName ? fileName : "");
    QString entry;
    entry.reserve(folder.size() + name.size());
    return entry.append(folder).append(name);
}

// Starts every string attribute as an empty string so that the string getters never return null
// for them.
Archive::Archive()
    : header(new ArchiveHeader)
{
    header->title = copyString("");
    header->author = copyString("");
    header->comment = copyString("");
    header->trackFile = copyString("");
    rootPath = copyString("");
}

Archive::Archive(const char *path)
    : Archive()
{
    this->path = copyString(path);
}

// Strings are released with std::free and entries with delete. The stream is deleted and an open
// file is closed.
Archive::~Archive()
{
    for (FileInformation *entry : std::as_const(header->files)) {
        if (!entry)
            continue;
        std::free(entry->directory);
        std::free(entry->fileName);
        delete entry;
    }
    std::free(header->title);
    std::free(header->author);
    std::free(header->comment);
    std::free(header->trackFile);
    delete header;
    std::free(path);
    std::free(rootPath);
    delete stream;
    if (file)
        fclose(file);
}

void Archive::SetAttribute(Attribute attribute, const char *value)
{
    switch (attribute) {
    case Title:
        replaceString(&header->title, copyString(value));
        break;
    case Author:
        replaceString(&header->author, copyString(value));
        break;
    case Comment:
        replaceString(&header->comment, copyString(value));
        break;
    case TrackFile:
        replaceString(&header->trackFile, copyString(value));
        break;
    case RootPath: {
        // Paths are joined to the root by plain concatenation, so it must end in "/".
        QByteArray root(value ? value : "");
        if (!root.isEmpty() && !root.endsWith('/'))
            root.append('/');
        replaceString(&rootPath, copyString(root));
        break;
    }
    default:
        break;
    }
}

void Archive::SetAttribute(Attribute attribute, bool value)
{
    if (attribute == SkipContents)
        skipContents = value;
}

void Archive::SetAttribute(Attribute attribute, int value)
{
    switch (attribute) {
    case InfoByte1:
        header->infoByte1 = value;
        break;
    case InfoByte2:
        header->infoByte2 = value;
        break;
    case InfoByte3:
        header->infoByte3 = value;
        break;
    case InfoByte4:
        header->infoByte4 = value;
        break;
    default:
        break;
    }
}

// Returns the stored pointer itself, not a copy, or nullptr for an attribute that is not a string.
template <>
char *Archive::GetAttribute<char *>(Attribute attribute) const
{
    switch (attribute) {
    case Title:
        return header->title;
    case Author:
        return header->author;
    case Comment:
        return header->comment;
    case TrackFile:
        return header->trackFile;
    case RootPath:
        return rootPath;
    default:
        return nullptr;
    }
}

template <>
int Archive::GetAttribute<int>(Attribute attribute) const
{
    switch (attribute) {
    case InfoByte1:
        return header->infoByte1;
    case InfoByte2:
        return header->infoByte2;
    case InfoByte3:
        return header->infoByte3;
    case InfoByte4:
        return header->infoByte4;
    default:
        return 0;
    }
}

// True only when asked for SkipContents and that flag is set.
template <>
bool Archive::GetAttribute<bool>(Attribute attribute) const
{
    return attribute == SkipContents && skipContents;
}

FileInformation *Archive::GetFile(int index)
{
    // An index out of range gives nullptr rather than failing.
    return index >= 0 && index < header->files.size() ? header->files.at(index) : nullptr;
}

// An index out of range is ignored.
void Archive::ReplaceFile(int index, FileInformation *entry)
{
    // Callers hand back the pointer GetFile gave them; the previous one is not destroyed.
    if (index >= 0 && index < header->files.size())
        header->files[index] = entry;
}

// Each name is directory plus file name with "\" turned into "/". For example, "Scenery\" and
// "a.bgl" give "Scenery/a.bgl". The caller owns each array and frees it with delete[].
QVector<char *> Archive::GetFileList() const
{
    QVector<char *> list;
    list.reserve(header->files.size());
    for (const FileInformation *entry : std::as_const(header->files)) {
        QByteArray name = QByteArray(entry->directory ? entry->directory : "")
            + QByteArray(entry->fileName ? entry->fileName : "");
        name.replace('\\', '/');
        char *copy = new char[name.size() + 1];
        std::memcpy(copy, name.constData(), size_t(name.size()) + 1);
        list.append(copy);
    }
    return list;
}

// Missing entries are not counted as problems; only Damaged, Unsafe and NotIncluded are.
QVector<int> Archive::problemEntries() const
{
    QVector<int> problems;
    for (int i = 0; i < header->files.size(); ++i) {
        const EntryState state = header->files.at(i)->state;
        if (state == EntryState::Damaged || state == EntryState::Unsafe || state == EntryState::NotIncluded)
            problems.append(i);
    }
    return problems;
}

// A new entry named after path: the file name, and the directory relative to the
// root with "\" separators and a final "\" (or "" for a file directly in the root).
static FileInformation *entryNamedAfter(const QString &path, const char *rootPath)
{
    // The folder and name as QFileInfo(path).dir().path() and fileName() give them.
    QString directory = Common::parentPath(path);
    // Drops a trailing "/" but keeps a lone "/".
    if (directory.size() > 1 && directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    const QStringView fileName = QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString root = QString::fromLatin1(rootPath);
    // With a root of "C:/Sim/", the path "C:/Sim/a.bgl" has directory "C:/Sim", which plus "/"
    // equals the root, so the directory is cleared. The path "C:/Sim/Scenery/a.bgl" loses the root
    // text and becomes "Scenery\".
    if (!root.isEmpty() && (directory == root || directory + QLatin1Char('/') == root)) {
        directory.clear();
    } else {
        if (!root.isEmpty())
            directory.remove(root);
        directory.append(QLatin1Char('\\'));
        directory.replace(QLatin1Char('/'), QLatin1Char('\\'));
    }

    auto *entry = new FileInformation;
    entry->directory = copyString(normaliseCategories(directory.toLatin1()));
    entry->fileName = copyString(fileName.toLatin1());
    return entry;
}

// A path that is not a regular file reaches addFoundFile with file as constructed. If the
// canonical path is empty, the absolute path is used instead, so the contents always name a path.
void Archive::AddFile(const char *path)
{
    const QString filePath = QString::fromLatin1(path ? path : "");
    const QFileInfo info(filePath);
    SimulatorRoot::ReadableFile file;
    if (info.isFile()) {
        QFile source(filePath);
        file.size = info.size();
        // Only opened to know it can be read: Save reads it when its turn comes.
        if (source.open(QIODevice::ReadOnly)) {
            file.found = SimulatorRoot::ReadableFile::Found::File;
            file.canonicalPath = info.canonicalFilePath();
            if (file.canonicalPath.isEmpty())
                file.canonicalPath = info.absoluteFilePath();
        } else {
            file.found = SimulatorRoot::ReadableFile::Found::Unreadable;
            addFoundFile(filePath, file, EntryContents(), source.errorString());
            return;
        }
    }
    addFoundFile(filePath, file, EntryContents::wholeFile(file.canonicalPath, file.size));
}

// Each entry starts Missing with no data and becomes Sound only when found, readable and at most
// INT_MAX bytes, because size is kept as an int. Size is tested before readability, so an
// unreadable file that is too large is reported as too large. An empty readError falls back to the
// message for file.error.
void Archive::addFoundFile(const QString &filePath, const SimulatorRoot::ReadableFile &file,
                           const EntryContents &contents, const QString &readError)
{
    using Found = SimulatorRoot::ReadableFile::Found;
    FileInformation *entry = entryNamedAfter(filePath, rootPath);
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
        // Save reads it when its turn comes.
        entry->includeData = true;
        entry->state = EntryState::Sound;
        entry->size = int(file.size);
        entry->data = contents;
        entry->hasData = true;
    }
    header->files.append(entry);
}

// Records an entry that carries no data, with the state and reason the caller gives.
void Archive::AddExcludedFile(const char *path, EntryState state, const QString &reason)
{
    FileInformation *entry = entryNamedAfter(QString::fromLatin1(path ? path : ""), rootPath);
    entry->includeData = false;
    entry->state = state;
    entry->problem = reason;
    header->files.append(entry);
}

} // namespace QvPack
