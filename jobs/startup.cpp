/*
 * Prepares the registry at start-up. readStoredPackage reads a package file for its title, author
 * and comment, and gives each entry's key, size and, where the bytes are sound and can be
 * streamed, a content hash. useStoredPackages installs that reader for RegistryView.
 * openRegistryView installs the reader before making the view, then recovers an interrupted
 * change.
 */
#include "startup.h"

#include "archive.h"
#include "contenthash.h"
#include "packagedescription.h"
#include "common.h"
#include "filekey.h"
#include "registryview.h"

#include <QFile>


namespace Common {

Registry::StoredPackage readStoredPackage(const QString &path)
{
    Registry::StoredPackage stored;
    QvPack::Archive archive(path);
    archive.setSkipContents(true);
    archive.open();
    if (!archive.isPackage()) {
        stored.problem = archive.openError();
        return stored;
    }
    stored.readable = true;
    const QvPack::PackageDescription description = QvPack::describeFile(archive);
    stored.title = description.title;
    stored.author = description.author;
    stored.comment = description.comment;
    for (int i = 0; i < archive.count(); ++i) {
        const QvPack::FileInformation *entry = archive.entryAt(i);
        Registry::StoredEntry file;
        file.key = entry->fileKey();
        file.size = entry->size;
        QString error;
        const QvPack::EntryContents contents = archive.contents(i, &error);
        Registry::ContentHasher hasher;
        // An entry counts as carried only if it is Sound, its contents are non-empty and the whole
        // stream succeeds; only then is the hash taken.
        file.carried = entry->state == QvPack::EntryState::Sound && !contents.isEmpty()
            && contents.stream([&](const char *bytes, qint64 count) {
                   hasher.update(bytes, size_t(count));
                   return true;
               }, &error);
        if (file.carried)
            file.hash = hasher.digest();
        stored.entries << file;
    }
    return stored;
}

void useStoredPackages()
{
    RegistryView::setPackageReader(readStoredPackage);
}

std::unique_ptr<RegistryView> openRegistryView()
{
    // An older registry is imported from the stored packages once.
    useStoredPackages();
    auto view = std::make_unique<RegistryView>();
    view->recoverInterruptedChange();
    return view;
}

} // namespace Common
