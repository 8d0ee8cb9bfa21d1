#include "startup.h"

#include "archive.h"
#include "common.h"
#include "filekey.h"
#include "settings.h"


namespace {

// The entries of the package at path, as file keys. Only the entry table is
// read. A file that is not a readable package gives an empty set.
QMap<QString, bool> fileKeysOfPackage(const QString &path)
{
    QMap<QString, bool> keys;
    if (path.isEmpty())
        return keys;

    QvPack::Archive archive(path.toLatin1().constData());
    archive.SetAttribute(QvPack::Archive::SkipContents, true);
    archive.Open();
    if (!archive.isPackage())
        return keys;

    for (int i = 0; i < archive.count(); ++i) {
        const QvPack::FileInformation *entry = archive.GetFile(i);
        keys.insert(FileKey(QString::fromLatin1(entry->directory), QString::fromLatin1(entry->fileName)), true);
    }
    return keys;
}

} // namespace

namespace Common {

void UseStoredPackages()
{
    Settings::setPackageReader(fileKeysOfPackage);
}

void Init()
{
    // The per-package file sets are not stored; they are read from the
    // package store, at start-up and whenever a stored copy changes.
    UseStoredPackages();
    ApplicationSettings = new Settings();
    ApplicationSettings->RecoverInterruptedChange();
}

} // namespace Common
