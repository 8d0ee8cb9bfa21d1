// Extracting entries is writing them into a change of the disk engine
// (DiskChange): the engine writes a file where none stood in place, stages
// one that replaces a file under a hidden name beside its target, and renames
// it into place once every entry is written, so that an extract is all or
// nothing and a kill leaves it before or after. This file
// only finds the targets and fills the staged files: this thread asks the
// engine for each staged file, in entry order, and worker threads inflate the
// entries into them (see ContentWriters), so that inflating and writing one
// entry overlap with creating the next.

#include "archive.h"

#include "common.h"
#include "contenthash.h"
#include "contentwriters.h"
#include "diskchange.h"
#include "memoryjournal.h"
#include "simulatorroot.h"

#include <QObject>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <climits>

namespace QvPack {

namespace {

// So many staged files wait for a worker at most.
constexpr int kFilesAhead = 64;

QString validatedTargetPathBelow(const SimulatorRoot &root, const FileInformation *entry, int index, QString *error)
{
    if (!entry) {
        if (error)
            *error = QObject::tr("There is no entry %1.").arg(index);
        return QString();
    }
    if (entry->state == EntryState::Unsafe) {
        if (error)
            *error = entry->problem;
        return QString();
    }
    return root.validatedEntryPath(entry->directory, entry->fileName, error);
}

} // namespace

QString Archive::validatedTargetPath(int index, QString *error) const
{
    const FileInformation *entry = index >= 0 && index < header->files.size() ? header->files.at(index) : nullptr;
    return validatedTargetPathBelow(SimulatorRoot(m_rootPath), entry, index, error);
}

bool Archive::sameContents(int first, int second) const
{
    const FileInformation *a = header->files.at(first);
    const FileInformation *b = header->files.at(second);
    if (a->size != b->size)
        return false;
    const auto hashOf = [this](int index) {
        Registry::ContentHasher hasher;
        QString error;
        const EntryContents stream = contents(index, &error);
        const bool read = !stream.isEmpty() && stream.stream([&](const char *bytes, qint64 count) {
            hasher.update(bytes, size_t(count));
            return true;
        }, &error);
        return read ? hasher.digest() : QByteArray();
    };
    const QByteArray hash = hashOf(first);
    return !hash.isEmpty() && hash == hashOf(second);
}

OperationResult Archive::filesNamedTwice() const
{
    QHash<QString, int> first; // a file's key -> the first entry carrying it
    OperationResult result;
    for (int i = 0; i < header->files.size(); ++i) {
        const FileInformation *entry = header->files.at(i);
        if (!entry->isWritable())
            continue;
        const auto earlier = first.constFind(entry->fileKey());
        if (earlier == first.constEnd())
            first.insert(entry->fileKey(), i);
        else if (!sameContents(earlier.value(), i))
            result.fail(entry->entryName(), QObject::tr("It names the same file as %1, with other contents; "
                                                        "nobody can say which one the package means.")
                                                .arg(header->files.at(earlier.value())->entryName()));
    }
    return result;
}

OperationResult Archive::extractTargets(QVector<EntryTarget> *targets) const
{
    const SimulatorRoot root(m_rootPath);
    QHash<QString, int> seen; // target -> the first entry written there
    OperationResult result;
    for (int i = 0; i < header->files.size(); ++i) {
        const FileInformation *entry = header->files.at(i);
        if (!entry->extract)
            continue;
        if (!entry->isWritable()) {
            result.fail(entry->entryName(), entry->problem.isEmpty() ? QObject::tr("Its contents are not loaded.")
                                                                     : entry->problem);
            continue;
        }
        QString reason;
        const QString target = validatedTargetPathBelow(root, entry, i, &reason);
        if (target.isEmpty()) {
            result.fail(entry->entryName(), reason);
            continue;
        }
        // An entry listed twice is written once, and only when both hold the
        // same bytes: otherwise nobody can say which one the package means.
        const QString relative = target.mid(root.path().size());
        const auto first = seen.constFind(relative);
        if (first != seen.constEnd()) {
            if (!sameContents(first.value(), i))
                result.fail(entry->entryName(), QObject::tr("It names the same file as %1, with other contents; "
                                                            "nobody can say which one the package means.")
                                                    .arg(header->files.at(first.value())->entryName()));
            continue;
        }
        seen.insert(relative, i);
        const QString blocked = root.notAFolderOnTheWay(relative);
        if (!blocked.isEmpty()) {
            result.fail(entry->entryName(), QObject::tr("%1 is not a folder.").arg(root.path() + blocked));
            continue;
        }
        const SimulatorRoot::Found found = root.foundAt(relative);
        if (found == SimulatorRoot::Found::Folder) {
            result.fail(entry->entryName(), QObject::tr("A folder is in the way of %1.").arg(target));
            continue;
        }
        targets->append({ i, relative, found == SimulatorRoot::Found::File });
    }
    return result;
}

OperationResult Archive::writeEntries(DiskChange &change, const QVector<EntryStep> &steps, const ProgressFn &progress,
                                      QVector<WrittenFile> *written) const
{
    qint64 total = 0;
    for (const EntryStep &step : steps)
        total += header->files.at(step.index)->size;
    if (written)
        written->fill(WrittenFile(), steps.size());
    OperationResult result;
    QVector<ContentWriters::Failure> failures;
    {
        ContentWriters writers(steps.size() > 1 ? std::min(QThread::idealThreadCount(), 2) : 0, kFilesAhead,
                               [&](qint64 done) { return reportProgress(progress, std::min(done, total), total); });
        const QString rootPath = change.area(DiskChange::Area::Root).path() + QLatin1Char('/');
        for (int k = 0; k < steps.size() && !writers.cancelled() && writers.failedAt() == INT_MAX; ++k) {
            const EntryStep &step = steps.at(k);
            QString reason;
            const EntryContents stream = contents(step.index, &reason);
            const int fd = stream.isEmpty() ? -1 : change.openStaged(step.step, &reason);
            if (fd < 0) {
                failures.append({ step.index, reason });
                writers.failAt(step.index);
                break;
            }
            writers.add(step.index, fd, rootPath + step.relative, stream, written ? &(*written)[k] : nullptr);
            writers.report();
        }
        writers.finish();
        if (writers.cancelled())
            result.cancel();
        failures += writers.failures();
        if (failures.isEmpty() && !writers.cancelled())
            reportProgress(progress, total, total);
    }
    // The first failure in entry order is the one a single thread would have met.
    std::sort(failures.begin(), failures.end(),
              [](const ContentWriters::Failure &a, const ContentWriters::Failure &b) { return a.index < b.index; });
    if (!failures.isEmpty() && !result.cancelled)
        result.fail(header->files.at(failures.first().index)->entryName(), failures.first().reason);
    return result;
}

// What an extract() of its own placed, until it is committed or undone.
struct ExtractRecord
{
    MemoryJournal journal;
    std::unique_ptr<DiskChange> change;
    QStringList written;
};

OperationResult Archive::extract(const ProgressFn &progress, ExtractedFiles *placed)
{
    if (placed)
        placed->d.reset();
    QVector<EntryTarget> targets;
    OperationResult result = extractTargets(&targets);
    if (!result.ok)
        return result;
    auto record = std::make_unique<ExtractRecord>();
    record->change = std::make_unique<DiskChange>(&record->journal, QString(), DiskChange::Root{ m_rootPath, 0, 0 });
    DiskChange &change = *record->change;
    QVector<EntryStep> steps;
    const QString rootPath = Common::folderPath(m_rootPath);
    for (const EntryTarget &target : std::as_const(targets)) {
        steps.append({ target.index, change.write({ DiskChange::Area::Root, target.relative },
                                                  header->files.at(target.index)->size, target.present),
                       target.relative });
        record->written << rootPath + target.relative;
    }
    result = change.begin();
    if (result.ok)
        result = writeEntries(change, steps, progress);
    if (result.ok)
        result = change.stage();
    if (result.ok)
        result = change.place();
    if (!result.ok) {
        change.undo();
        return result;
    }
    if (placed) {
        placed->d = std::move(record);
        return result;
    }
    result = change.commit({});
    if (result.ok)
        change.finish();
    return result;
}

ExtractedFiles::ExtractedFiles() = default;
ExtractedFiles::~ExtractedFiles() = default;
ExtractedFiles::ExtractedFiles(ExtractedFiles &&other) noexcept = default;
ExtractedFiles &ExtractedFiles::operator=(ExtractedFiles &&other) noexcept = default;

QStringList ExtractedFiles::written() const
{
    return d ? d->written : QStringList();
}

void ExtractedFiles::commit()
{
    if (d && d->change->commit({}).ok)
        d->change->finish();
    d.reset();
}

void ExtractedFiles::rollback()
{
    if (d)
        d->change->undo();
    d.reset();
}

} // namespace QvPack
