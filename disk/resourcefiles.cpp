/*
 * Carries out the file and folder changes declared in the header. rename, remove,
 * removeEmptyFolder and syncFolder each open their folder afresh through folderAt and pass the
 * single step to the DiskArea::Folder they get back, so no folder handle outlives a call.
 * makeFolder works through QDir instead. PrivateCopy owns a QTemporaryDir, and the copy lives
 * inside it.
 */
#include "resourcefiles.h"

#include "crashpoint.h"
#include "diskarea.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace ResourceFiles {

namespace {

DiskArea::Folder folderAt(const QString &folder)
{
    // The folder is made absolute and clean first, so a relative folder is taken against the
    // current directory. The empty name then asks for the area's own top folder.
    const DiskArea area = DiskArea::open(QDir::cleanPath(QDir(folder).absolutePath()), DiskArea::Links::Refused, nullptr);
    return area.folder(QStringLiteral(""), nullptr, nullptr);
}

} // namespace

bool makeFolder(const QString &path, QString *error)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    crashPoint();
    if (QDir().mkpath(clean))
        return true;
    if (error)
        *error = QCoreApplication::translate("ResourceFiles", "The folder %1 cannot be made.")
                     .arg(QDir::toNativeSeparators(clean));
    return false;
}

int rename(const QString &folder, const QString &name, const QString &newName, bool replace)
{
    const DiskArea::Folder at = folderAt(folder);
    // A folder that cannot be opened reports ENOENT, the same as a missing file.
    if (!at.isValid())
        return ENOENT;
    // The target folder passed is the same handle, so the file stays in its folder.
    return replace ? at.rename(name, newName) : at.renameNoReplace(name, at, newName);
}

int remove(const QString &folder, const QString &name)
{
    return folderAt(folder).removeFile(name);
}

int removeEmptyFolder(const QString &folder, const QString &name)
{
    return folderAt(folder).removeFolder(name);
}

void syncFolder(const QString &folder)
{
    folderAt(folder).sync();
}

PrivateCopy::PrivateCopy(const QString &file)
    : m_folder(std::make_unique<QTemporaryDir>())
{
    const QString copy = m_folder->filePath(QFileInfo(file).fileName());
    // m_path stays empty when the temporary folder or the copy fails, and path() reports that. The
    // folder is removed along with m_folder.
    if (m_folder->isValid() && QFile::copy(file, copy))
        m_path = copy;
}

PrivateCopy::~PrivateCopy() = default;

} // namespace ResourceFiles
