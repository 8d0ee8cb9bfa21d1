/*
 * Builds the PackageDescription that callers show, either from an Archive opened here or from one
 * the caller already holds. describePackage opens the archive through openPackageArchive and fails
 * when it is not a package. Otherwise it hands the archive to describe, which takes the file-level
 * fields from describeFile and adds one EntryDescription per table entry and one sentence per file
 * named twice. stateText words each entry's state, and soundness later folds the defects, the
 * files named twice and the faulty entries into one OperationResult.
 */
#include "packagedescription.h"

#include "common.h"

#include <QCoreApplication>

namespace QvPack {

static QString tr(const char *text)
{
    return QCoreApplication::translate("PackageDescription", text);
}

// The reason opening gave, or a word for the state when it gave none.
static QString stateText(const FileInformation &entry)
{
    // A reason given by opening wins over the generic word, so a Damaged entry with its own
    // problem text shows that text; a Sound entry without one gives an empty string.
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
    // Reached for a state the switch does not name, which then carries no words.
    return QString();
}

OperationResult PackageDescription::soundness() const
{
    OperationResult result;
    // Defects of the file and the files named twice come first, each as its own failure without a
    // subject.
    for (const QString &defect : defects + namedTwice)
        result.fail(defect);
    for (const EntryDescription &entry : entries) {
        // Only Damaged and Unsafe entries fail the package; Missing, OutsideRoot and NotIncluded
        // entries are still described but leave it sound.
        if (entry.isFault())
            result.fail(entry.name, entry.problem);
    }
    return result;
}

std::unique_ptr<Archive> openPackageArchive(const QString &packagePath, const QString &rootPath, Inspection inspection)
{
    auto archive = std::make_unique<Archive>(packagePath);
    archive->setRootPath(rootPath);
    // Table skips inflating entry data, while Contents reads and checks it.
    archive->setSkipContents(inspection == Inspection::Table);
    archive->open();
    return archive;
}

PackageDescription describeFile(const Archive &archive)
{
    PackageDescription description;
    description.title = Common::latin1Text(archive.title());
    description.author = Common::latin1Text(archive.author());
    description.comment = Common::latin1Text(archive.comment());
    description.trackFile = Common::latin1Text(archive.trackFile());
    // Info bytes are numbered from 1, so infoBytes[0] holds infoByte(1) and infoBytes[3] holds
    // infoByte(4).
    for (int number = 1; number <= 4; ++number)
        description.infoBytes << archive.infoByte(number);
    description.defects = archive.problems();
    return description;
}

PackageDescription describe(const Archive &archive)
{
    PackageDescription description = describeFile(archive);
    // Entries keep the table's order, with offset and sizes copied as the archive holds them.
    description.entries.reserve(archive.header->files.size());
    for (const FileInformation *entry : archive.header->files) {
        EntryDescription described;
        described.directory = Common::latin1Text(entry->directory);
        described.fileName = Common::latin1Text(entry->fileName);
        described.name = entry->entryName();
        described.offset = entry->offset;
        described.size = entry->size;
        described.compressedSize = entry->compressedSize;
        described.state = entry->state;
        described.problem = stateText(*entry);
        description.entries << described;
    }
    for (const Problem &twice : archive.filesNamedTwice().problems)
        description.namedTwice << twice.text();
    return description;
}

OperationResult describePackage(const QString &packagePath, const QString &rootPath, Inspection inspection,
                                PackageDescription *description)
{
    const std::unique_ptr<Archive> archive = openPackageArchive(packagePath, rootPath, inspection);
    if (!archive->isPackage()) {
        const QString reason = archive->openError();
        // An empty openError still yields a reason, so the failure names one.
        return OperationResult::failure(packagePath, reason.isEmpty() ? tr("not a package") : reason);
    }
    *description = describe(*archive);
    return OperationResult();
}

} // namespace QvPack
