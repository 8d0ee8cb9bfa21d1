/*
 * Opens packages and turns an archive into a PackageDescription of its header and, when asked, its
 * entries. openPackageArchive gives Archive, which takes 8-bit paths, a Latin-1 path to the
 * package, through a link when needed. describeFile reads the header, describe adds one row per
 * entry with a reason for any faulty state, and describePackage joins opening and describing.
 * soundness gathers the defects and faulty entries into one result.
 */
#include "packagedescription.h"

#include "common.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace QvPack {

static QString tr(const char *text)
{
    return QCoreApplication::translate("PackageDescription", text);
}

// The reason opening gave, or a word for the state when it gave none.
static QString stateText(const FileInformation &entry)
{
    // A problem text set when the archive was opened wins over the state's word; a sound entry
    // without one gives an empty string.
    if (!entry.problem.isEmpty())
        return entry.problem;
    switch (entry.state) {
    case EntryState::Sound:
        return QString();
    case EntryState::Missing:
        return tr("missing");
    case EntryState::OutsideRoot:
        return tr("outside the simulator root");
    case EntryState::NotIncluded:
        return tr("not stored in the package");
    case EntryState::Damaged:
        return tr("damaged");
    case EntryState::Unsafe:
        return tr("unsafe path");
    }
    return QString();
}

OperationResult PackageDescription::soundness() const
{
    OperationResult result;
    // Each archive defect and each faulty entry adds a failure, so the result fails when any is
    // present.
    for (const QString &defect : defects)
        result.fail(defect);
    for (const EntryDescription &entry : entries) {
        if (entry.isFault())
            result.fail(entry.name, entry.problem);
    }
    return result;
}

std::unique_ptr<Archive> openPackageArchive(const QString &packagePath, const QString &rootPath,
                                            Inspection inspection, std::unique_ptr<QTemporaryDir> *alias)
{
    QString openable = packagePath;
    // A path Latin-1 cannot hold is reached through a link named package.qvpack in a temporary
    // folder, so alias must not be null then, and the caller keeps it alive while the archive
    // reads, since deleting the folder removes the link. When the link fails, the original path is
    // converted to Latin-1 as it is.
    if (!Common::fitsLatin1(packagePath)) {
        alias->reset(new QTemporaryDir);
        const QString link = (*alias)->path() + QStringLiteral("/package.qvpack");
        if ((*alias)->isValid() && QFile::link(QFileInfo(packagePath).absoluteFilePath(), link))
            openable = link;
    }
    auto archive = std::make_unique<Archive>(openable.toLatin1().constData());
    // The archive reads its root as Latin-1, like every 8-bit path of the settings.
    archive->SetAttribute(Archive::RootPath, rootPath.toLatin1().constData());
    // Table skips the stored contents; Contents reads them too.
    archive->SetAttribute(Archive::SkipContents, inspection == Inspection::Table);
    archive->Open();
    return archive;
}

PackageDescription describeFile(const Archive &archive)
{
    const auto text = [&archive](Archive::Attribute attribute) {
        return QString::fromLatin1(archive.GetAttribute<char *>(attribute));
    };
    PackageDescription description;
    description.title = text(Archive::Title);
    description.author = text(Archive::Author);
    description.comment = text(Archive::Comment);
    description.trackFile = text(Archive::TrackFile);
    for (Archive::Attribute info : {Archive::InfoByte1, Archive::InfoByte2, Archive::InfoByte3, Archive::InfoByte4})
        description.infoBytes << archive.GetAttribute<int>(info);
    description.defects = archive.problems();
    return description;
}

PackageDescription describe(const Archive &archive)
{
    PackageDescription description = describeFile(archive);
    description.entries.reserve(archive.header->files.size());
    for (const FileInformation *entry : archive.header->files) {
        EntryDescription described;
        described.directory = QString::fromLatin1(entry->directory);
        described.fileName = QString::fromLatin1(entry->fileName);
        described.name = entry->entryName();
        described.offset = entry->offset;
        described.size = entry->size;
        described.compressedSize = entry->compressedSize;
        described.state = entry->state;
        described.problem = stateText(*entry);
        description.entries << described;
    }
    return description;
}

OperationResult describePackage(const QString &packagePath, const QString &rootPath, Inspection inspection,
                                PackageDescription *description)
{
    std::unique_ptr<QTemporaryDir> alias;
    const std::unique_ptr<Archive> archive = openPackageArchive(packagePath, rootPath, inspection, &alias);
    // An opening failure without a reason is reported as not a package, and description is left
    // untouched.
    if (!archive->isPackage()) {
        const QString reason = archive->openError();
        return OperationResult::failure(packagePath, reason.isEmpty() ? tr("not a package") : reason);
    }
    *description = describe(*archive);
    return OperationResult();
}

} // namespace QvPack
