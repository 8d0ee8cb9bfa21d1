#include "archive.h"
#include "common.h"
#include "settings.h"

namespace {

// The entries of the package at path, as file keys: directory and file name,
// lower-cased, "\" separators as stored. Only the entry table is read. A file
// that is not a readable package gives an empty set.
QMap<QString, bool> fileKeysOfPackage(const char *path, const char *root)
{
    QMap<QString, bool> keys;
    if (!path || !*path)
        return keys;

    QvPack::Archive archive(path);
    archive.SetAttribute(QvPack::Archive::RootPath, root);
    archive.SetAttribute(QvPack::Archive::SkipContents, true);
    archive.Open();
    if (!archive.isPackage())
        return keys;

    for (int i = 0; i < archive.count(); ++i) {
        const QvPack::FileInformation *entry = archive.GetFile(i);
        const QString key = QString::fromLatin1(entry->directory) + QString::fromLatin1(entry->fileName);
        keys.insert(key.toLower(), true);
    }
    return keys;
}

} // namespace

namespace Common {

void Init()
{
    ApplicationSettings = new Settings();

    // The per-package file sets are not stored; they are rebuilt from the
    // package store at every start. Own packages bring no files.
    char *root = GetQuarveloPath();
    for (const Package *package : std::as_const(ApplicationSettings->PackageList)) {
        if (package->OwnPackage)
            continue;
        ApplicationSettings->AllExisitingFiles.insert(QString::fromLatin1(package->Filename),
                                                      fileKeysOfPackage(package->Path, root));
    }
    delete[] root;
}

} // namespace Common
