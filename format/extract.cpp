#include "archive.h"

#include "changejournal.h"
#include "common.h"
#include "diskarea.h"
#include "contentwriters.h"
#include "simulatorroot.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QRandomGenerator>
#include <QThread>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Extracting is all or nothing. First every chosen entry is inflated, a piece
// at a time, creating missing folders on the way: this thread makes the
// folders and creates each file, in entry order, and worker threads inflate
// the entries into the files it hands them (see ContentWriters), so that
// inflating and writing one entry overlap with creating the next. A target that does not
// exist yet is written under its own name, created exclusively: nothing of
// the user's can be lost there, and undoing removes it (a journalled change
// removes it as well after a crash, since the journal says nothing was
// there). A target that exists is written to a temporary file beside it, so a
// failure never leaves a truncated file where a user's file was. Only when
// all of them were written are the temporary files renamed into place; a file
// that is replaced is first renamed aside and kept until the caller commits.
// If any step fails, what was done is undone in reverse order before extract()
// returns.
//
// Every folder is reached through the SimulatorRoot: opened below the root
// handle (the kernel refusing any way out through "..", or a link), once per
// folder, and every file is written, renamed and removed relative to that
// folder's handle. Before placing, each folder is looked up again from the
// root and must still be the very folder the files were written in: a folder
// swapped for a link to outside in between is refused, what was written in it
// is removed through the handle it was written with, and nothing that is
// renamed can land anywhere but in the folder that was checked.
// Entries listed twice are found by their target in a hash, so the cost per
// entry stays flat however many there are.

namespace QvPack {

// What an extract placed (absolute paths below rootPath), so that it can be
// committed or undone.
struct ExtractRecord
{
    QString rootPath;
    QStringList createdFiles;
    QStringList createdDirs;
    QVector<QPair<QString, QString>> replaced; // target, kept copy
    QStringList written;  // absolute target paths written, in entry order
    QHash<QString, QPair<quint64, quint64>> folders; // each folder written in, relative to the root: its identity

    void commit();
    void rollback();
};

namespace {

std::function<void()> s_beforePlacing;
// How many folders a staged extract keeps open: a quarter of what the process
// may open, at most 256.
int heldFolderLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 256;
    return int(std::min<rlim_t>(256, limit.rlim_cur / 4));
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool existsIn(int folder, const QByteArray &name, struct stat *status)
{
    return ::fstatat(folder, name.constData(), status, AT_SYMLINK_NOFOLLOW) == 0;
}

QByteArray randomHiddenName(const char *kind)
{
    char name[40];
    std::snprintf(name, sizeof name, ".%s-%016llx", kind,
                  static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
    return QByteArray(name);
}

// A name in folder for a target's new contents ("qvpart") or for the file it
// replaces ("qvkeep"). In a journalled change the names carry the target's
// name and the change's id, so that recovery after a crash finds them.
QByteArray hiddenNameIn(int folder, const char *kind, const QByteArray &target = QByteArray(),
                        const QString &changeId = QString())
{
    if (!changeId.isEmpty()) {
        const QByteArray base = "." + target + "." + kind + "-" + QFile::encodeName(changeId);
        QByteArray name = base;
        struct stat status;
        for (int n = 1; existsIn(folder, name, &status); ++n)
            name = base + "-" + QByteArray::number(n);
        return name;
    }
    for (;;) {
        const QByteArray name = randomHiddenName(kind);
        struct stat status;
        if (!existsIn(folder, name, &status))
            return name;
    }
}

QString pathIn(const QString &folder, const QByteArray &name)
{
    return folder + QFile::decodeName(name);
}

// A staged file names its folder, not its folder's handle: a package may
// have more folders than a process may hold open. The handles are kept by
// the root (a bounded number) and looked up again, by path from the root
// handle, and compared by identity with the folder the file was written in.
struct Staged
{
    int index;
    QString target;           // absolute, for messages and the caller
    QString folderRelative;   // shared with the folder's handle: one copy per folder
    quint64 device = 0;
    quint64 inode = 0;
    QByteArray name;
    QByteArray temporary;     // the file beside the target; empty when written under its own name
    QString changeId;         // the journalled change this belongs to, if any
    // The first few hundred folders stay open, so that a staged file can be
    // removed even from a folder someone moved away meanwhile.
    SimulatorRoot::Folder held;

    bool writtenInPlace() const { return temporary.isEmpty(); }
    // The folder's absolute path, with a final "/".
    QString folderPath(const SimulatorRoot &root) const
    {
        return folderRelative.isEmpty() ? root.path() : root.path() + folderRelative + QLatin1Char('/');
    }
    // What this entry wrote in its folder.
    const QByteArray &written() const { return writtenInPlace() ? name : temporary; }

    // The folder the file was staged in, when the path still leads to it below the root.
    SimulatorRoot::Folder folder(const SimulatorRoot &root, QString *error = nullptr) const
    {
        const SimulatorRoot::Folder now = root.openFolder(folderRelative, nullptr, error);
        if (now.isValid() && now.device() == device && now.inode() == inode)
            return now;
        if (error && (now.isValid() || error->isEmpty()))
            *error = QObject::tr("The folder %1 was changed while the package was extracted.").arg(folderPath(root));
        return SimulatorRoot::Folder();
    }
};

// Creates the file an entry's contents go to in folder: under the target's
// own name when nothing is there (or only what an earlier entry of this
// extract made), else a new hidden file beside it (at.temporary). A folder in
// the way is refused (inTheWay). The open file, or -1 with error.
int createEntry(Staged &at, const SimulatorRoot::Folder &folder, bool madeEarlier, bool *inTheWay, QString *error)
{
    const int dir = folder.handle();
    at.temporary.clear();
    *inTheWay = false;
    // In a journalled change every file is written under a name of the
    // change's first: undoing it then never takes a file by a name that may
    // since stand for someone else's.
    int fd = -1;
    if (at.changeId.isEmpty())
        fd = ::openat(dir, at.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    else
        errno = EEXIST;
    if (fd < 0 && errno == EEXIST) {
        struct stat status;
        const bool there = existsIn(dir, at.name, &status);
        if (there && S_ISDIR(status.st_mode)) {
            *inTheWay = true;
            *error = QObject::tr("A folder is in the way of %1.").arg(at.target);
            return -1;
        }
        if (there && madeEarlier && S_ISREG(status.st_mode)) {
            fd = ::openat(dir, at.name.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
        } else {
            while (fd < 0) {
                // Outside a journalled change a random name will do: O_EXCL refuses one that is taken.
                at.temporary = at.changeId.isEmpty() ? randomHiddenName("qvpart")
                                                     : hiddenNameIn(dir, "qvpart", at.name, at.changeId);
                fd = ::openat(dir, at.temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              0666);
                if (fd < 0 && errno != EEXIST)
                    break;
            }
        }
    }
    if (fd < 0)
        *error = QObject::tr("%1 cannot be written: %2").arg(at.target, systemError());
    return fd;
}

// Creates the entry's file (see createEntry) and writes its contents on this
// thread. False, with error (empty when keepGoing stopped it), when it
// fails; then nothing it wrote is left.
bool writeEntry(Staged &at, const SimulatorRoot::Folder &folder, const EntryContents &contents,
                EntryContents::OpenFile *package, bool madeEarlier, const std::function<bool(qint64)> &keepGoing,
                bool *inTheWay, QString *error)
{
    const int fd = createEntry(at, folder, madeEarlier, inTheWay, error);
    if (fd < 0)
        return false;
    if (writeContents(fd, at.target, contents, package, keepGoing, error))
        return true;
    ::unlinkat(folder.handle(), at.written().constData(), 0);
    return false;
}

// Renames the staged file over its target, keeping a file that was there aside.
bool placeFile(const Staged &pending, const SimulatorRoot &root, ExtractRecord *result, QString *error)
{
    const SimulatorRoot::Folder staged = pending.folder(root, error);
    if (!staged.isValid())
        return false;
    const int folder = staged.handle();
    struct stat status;
    const bool replacing = existsIn(folder, pending.name, &status);
    if (replacing) {
        const QByteArray kept = hiddenNameIn(folder, "qvkeep", pending.name, pending.changeId);
        if (::renameat(folder, pending.name.constData(), folder, kept.constData()) != 0) {
            *error = QObject::tr("%1 cannot be replaced: %2").arg(pending.target, systemError());
            return false;
        }
        result->replaced.append({ pending.target, pathIn(pending.folderPath(root), kept) });
    }
    if (::renameat(folder, pending.temporary.constData(), folder, pending.name.constData()) != 0) {
        *error = QObject::tr("%1 cannot be written: %2").arg(pending.target, systemError());
        return false;
    }
    if (!replacing)
        result->createdFiles.append(pending.target);
    result->written.append(pending.target);
    return true;
}

// Removes what the entries wrote (the files beside their targets, and the
// targets written under their own names) from their folders, through the
// handle they were written with where it is kept, else where the folder is
// still found.
void removeStaged(const QVector<Staged> &staged, const SimulatorRoot &root, int from = 0)
{
    for (int k = from; k < staged.size(); ++k) {
        const SimulatorRoot::Folder folder = staged.at(k).held.isValid() ? staged.at(k).held : staged.at(k).folder(root);
        if (folder.isValid())
            ::unlinkat(folder.handle(), staged.at(k).written().constData(), 0);
    }
}

} // namespace

void Archive::setBeforePlacingHook(const std::function<void()> &hook)
{
    s_beforePlacing = hook;
}

namespace {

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

namespace {

// Why an entry was not written. Once an entry failed, a single thread would
// only check the rest; the workers may have come further, so at the end only
// the first failure is kept, and of the later ones those that checking finds
// as well.
struct Refusal
{
    int index;
    QString reason;
    bool alsoWhenChecking;
};

// One extract(), step by step: every ticked entry is staged (its file created
// here and written by the workers), the folders are checked again, and the
// staged files are placed. What was done is kept in files.
class Extraction
{
public:
    using BeforePlacing = Archive::BeforePlacing;

    Extraction(const Archive &archive, const QString &rootPath, const QString &changeId)
        : m_archive(archive)
        , m_entries(archive.header->files)
        , m_root(rootPath)
        , m_changeId(changeId)
    {
        files.rootPath = rootPath;
    }

    // Creates and writes every ticked entry; fails naming every refusal.
    OperationResult stage(const ProgressFn &progress);
    // Whether each folder is still the one its files were written in, inside the root.
    bool foldersUnchanged(OperationResult *result) const;
    // Tells record the folders written in and what stands at each target now.
    bool tellBeforePlacing(const BeforePlacing &record, OperationResult *result) const;
    // Renames the staged files into place; when one fails, undoes everything.
    bool place(OperationResult *result);
    // Removes the staged files from the one at from on, and undoes what was placed.
    void giveUp(int from = 0);

    ExtractRecord files;

private:
    // Stages entry i; false when nothing more is to be staged.
    bool stageEntry(int i, ContentWriters &writers, EntryContents::OpenFile *package);
    // Only checks entry i, once an earlier one failed, so that every refusal is reported.
    void checkEntry(const Staged &pending, const QString &folderRelative, ContentWriters &writers);
    void refuse(int i, const QString &reason, ContentWriters &writers, bool alsoWhenChecking = true)
    {
        m_refusals.append({ i, reason, alsoWhenChecking });
        writers.failAt(i);
    }
    QString entryName(int i) const { return m_entries.at(i)->entryName(); }

    const Archive &m_archive;
    const QVector<FileInformation *> &m_entries;
    const SimulatorRoot m_root;
    const QString m_changeId;
    const int m_heldFolderLimit = heldFolderLimit();
    QVector<Staged> m_staged;
    QHash<QString, int> m_stagedByTarget; // target -> its place in m_staged
    QSet<QString> m_heldFolders;
    QVector<Refusal> m_refusals;
};

OperationResult Extraction::stage(const ProgressFn &progress)
{
    qint64 total = 0;
    int toWrite = 0;
    for (const FileInformation *entry : m_entries) {
        if (entry->extract) {
            total += entry->size;
            toWrite += entry->isWritable() ? 1 : 0;
        }
    }
    m_staged.reserve(toWrite);
    m_stagedByTarget.reserve(toWrite);
    // Files are created here, in entry order, and filled by the workers.
    ContentWriters writers(toWrite > 1 ? std::min(QThread::idealThreadCount(), 2) : 0,
                           std::max(1, m_heldFolderLimit / 4),
                           [&](qint64 done) { return reportProgress(progress, std::min(done, total), total); });
    // The package stays open from one entry to the next (for an entry written on this thread).
    EntryContents::OpenFile package;
    for (int i = 0; i < m_entries.size() && !writers.cancelled(); ++i) {
        if (m_entries.at(i)->extract && !stageEntry(i, writers, &package))
            break;
    }
    writers.finish();

    OperationResult result;
    if (writers.cancelled())
        result.cancel();
    for (const ContentWriters::Failure &failure : writers.failures())
        m_refusals.append({ failure.index, failure.reason, false });
    std::stable_sort(m_refusals.begin(), m_refusals.end(),
                     [](const Refusal &a, const Refusal &b) { return a.index < b.index; });
    for (int k = 0; k < m_refusals.size(); ++k) {
        if (k == 0 || m_refusals.at(k).alsoWhenChecking)
            result.fail(entryName(m_refusals.at(k).index), m_refusals.at(k).reason);
    }
    return result;
}

bool Extraction::stageEntry(int i, ContentWriters &writers, EntryContents::OpenFile *package)
{
    const FileInformation *entry = m_entries.at(i);
    // After open() with skipsContents() the stream is checked as it is inflated.
    const EntryContents contents = entry->isWritable() ? m_archive.contents(i) : EntryContents();
    if (contents.isEmpty()) {
        refuse(i, entry->problem.isEmpty() ? QObject::tr("Its contents are not loaded.") : entry->problem, writers);
        return true;
    }
    QString reason;
    const QString target = validatedTargetPathBelow(m_root, entry, i, &reason);
    if (target.isEmpty()) {
        refuse(i, reason, writers);
        return true;
    }
    Staged pending;
    pending.changeId = m_changeId;
    pending.index = i;
    pending.target = target;
    const QStringView relative = QStringView(target).mid(m_root.path().size());
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString folderRelative = slash < 0 ? QString(QLatin1String("")) : relative.left(slash).toString();
    pending.name = QFile::encodeName(relative.mid(slash + 1).toString());

    // An entry listed twice is written again here, once the earlier one is complete.
    const auto earlier = m_stagedByTarget.constFind(target);
    if (earlier != m_stagedByTarget.constEnd()) {
        writers.finish();
        if (writers.cancelled())
            return false;
    }
    if (writers.failedAt() != INT_MAX) {
        checkEntry(pending, folderRelative, writers);
        return true;
    }
    const SimulatorRoot::Folder folder = m_root.openFolder(folderRelative, &files.createdDirs, &reason);
    if (!folder.isValid()) {
        refuse(i, reason, writers, false);
        return true;
    }
    pending.folderRelative = folder.relativePath();
    pending.device = folder.device();
    pending.inode = folder.inode();
    if (m_heldFolders.contains(folderRelative) || m_heldFolders.size() < m_heldFolderLimit) {
        m_heldFolders.insert(folderRelative);
        pending.held = folder;
    }
    bool inTheWay = false;
    if (earlier == m_stagedByTarget.constEnd()) {
        const int fd = createEntry(pending, folder, false, &inTheWay, &reason);
        if (fd < 0) {
            refuse(i, reason, writers, inTheWay);
            return true;
        }
        // Staged before it is written: undoing removes it whatever became of it.
        m_stagedByTarget.insert(target, m_staged.size());
        m_staged.append(pending);
        writers.add(i, fd, target, contents);
        writers.report();
        return true;
    }
    // The later one wins.
    Staged &replacedStage = m_staged[earlier.value()];
    const bool madeEarlier = replacedStage.writtenInPlace();
    const bool written = writeEntry(pending, folder, contents, package, madeEarlier,
                                    [&](qint64 count) { return writers.written(count); }, &inTheWay, &reason);
    if (!written) {
        if (!writers.cancelled())
            refuse(i, reason, writers, inTheWay);
        // What the earlier entry made under the target's name went with it.
        if (madeEarlier)
            replacedStage.name.clear();
        return true;
    }
    if (!replacedStage.writtenInPlace())
        removeStaged({ replacedStage }, m_root);
    replacedStage = pending;
    writers.report();
    return true;
}

void Extraction::checkEntry(const Staged &pending, const QString &folderRelative, ContentWriters &writers)
{
    QString reason;
    const SimulatorRoot::Folder folder = m_root.openFolder(folderRelative, nullptr, &reason);
    struct stat status;
    if (folder.isValid() && existsIn(folder.handle(), pending.name, &status) && S_ISDIR(status.st_mode))
        refuse(pending.index, QObject::tr("A folder is in the way of %1.").arg(pending.target), writers);
}

bool Extraction::foldersUnchanged(OperationResult *result) const
{
    m_root.forgetFolders();
    QSet<QString> checkedFolders;
    for (const Staged &pending : m_staged) {
        if (checkedFolders.contains(pending.folderRelative))
            continue;
        QString reason;
        if (!pending.folder(m_root, &reason).isValid()) {
            result->fail(entryName(pending.index), reason);
            return false;
        }
        checkedFolders.insert(pending.folderRelative);
    }
    return true;
}

bool Extraction::tellBeforePlacing(const BeforePlacing &record, OperationResult *result) const
{
    Archive::FolderIds folders;
    Archive::Present present;
    for (const Staged &pending : m_staged) {
        folders.insert(pending.folderRelative, { pending.device, pending.inode });
        const SimulatorRoot::Folder folder = pending.held.isValid() ? pending.held : pending.folder(m_root);
        struct stat status;
        present.insert(pending.target, !folder.isValid() || existsIn(folder.handle(), pending.name, &status));
    }
    QString reason;
    if (record(folders, present, files.createdDirs, &reason))
        return true;
    result->fail(reason);
    return false;
}

bool Extraction::place(OperationResult *result)
{
    for (const Staged &pending : std::as_const(m_staged))
        files.folders.insert(pending.folderRelative, { pending.device, pending.inode });
    for (int k = 0; k < m_staged.size(); ++k) {
        const Staged &pending = m_staged.at(k);
        QString reason;
        if (k == 1)
            ChangeJournal::crashPoint("placing");
        ChangeJournal::crashPoint("op");
        if (pending.writtenInPlace()) {
            files.createdFiles.append(pending.target);
            files.written.append(pending.target);
        } else if (!placeFile(pending, m_root, &files, &reason)) {
            result->fail(entryName(pending.index), reason);
            giveUp(k);
            return false;
        }
    }
    return true;
}

void Extraction::giveUp(int from)
{
    removeStaged(m_staged, m_root, from);
    files.rollback();
}

} // namespace

OperationResult Archive::extract(const ProgressFn &progress, ExtractedFiles *placed)
{
    if (placed)
        placed->d.reset();
    Extraction extraction(*this, m_rootPath, m_changeId);
    OperationResult result = extraction.stage(progress);
    if (!result.ok) {
        extraction.giveUp();
        return result;
    }
    if (s_beforePlacing)
        s_beforePlacing();
    if (!extraction.foldersUnchanged(&result)
        || (m_beforePlacing && !extraction.tellBeforePlacing(m_beforePlacing, &result))) {
        extraction.giveUp();
        return result;
    }
    if (!extraction.place(&result))
        return result;
    if (placed)
        placed->d = std::make_unique<ExtractRecord>(std::move(extraction.files));
    else
        extraction.files.commit();
    return result;
}

// The undoing goes through folder handles below the root as well: a folder
// swapped for a link since the files were placed cannot make it delete or
// rename anything outside the root.
namespace {

struct RootFiles
{
    RootFiles(const QString &rootPath, const QHash<QString, QPair<quint64, quint64>> *writtenIn)
        : folders(writtenIn)
        , root(rootPath)
        , area(DiskArea::open(Common::absoluteCleanPath(rootPath), DiskArea::Links::StayInside, nullptr))
    {
    }
    // The folder of an absolute path below the root, and its name there,
    // when it is still the very folder the extract wrote in.
    DiskArea::Folder folderOf(const QString &path, QString *name) const
    {
        const QString relative = root.relativeOf(path);
        const DiskArea::Folder folder = relative.isEmpty() ? DiskArea::Folder() : area.folderOf(relative, name, nullptr, nullptr);
        if (!folder.isValid())
            return folder;
        const auto written = folders->constFind(folder.relativePath());
        if (written != folders->constEnd() && (written->first != folder.device() || written->second != folder.inode()))
            return DiskArea::Folder();
        return folder;
    }
    void removeFile(const QString &path) const
    {
        QString name;
        folderOf(path, &name).removeFile(name);
    }

    const QHash<QString, QPair<quint64, quint64>> *folders;
    SimulatorRoot root;
    DiskArea area;
};

} // namespace

void ExtractRecord::commit()
{
    const RootFiles files(rootPath, &folders);
    for (const auto &pair : std::as_const(replaced))
        files.removeFile(pair.second);
    createdFiles.clear();
    createdDirs.clear();
    replaced.clear();
}

void ExtractRecord::rollback()
{
    const RootFiles files(rootPath, &folders);
    for (auto it = createdFiles.crbegin(); it != createdFiles.crend(); ++it)
        files.removeFile(*it);
    for (auto it = replaced.crbegin(); it != replaced.crend(); ++it) {
        QString name, kept;
        const DiskArea::Folder folder = files.folderOf(it->first, &name);
        folder.removeFile(name);
        if (files.folderOf(it->second, &kept).isSameAs(folder))
            folder.rename(kept, name);
    }
    for (auto it = createdDirs.crbegin(); it != createdDirs.crend(); ++it) {
        QString name;
        files.folderOf(*it, &name).removeFolder(name);
    }
    createdFiles.clear();
    createdDirs.clear();
    replaced.clear();
    written.clear();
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
    if (d)
        d->commit();
}

void ExtractedFiles::rollback()
{
    if (d)
        d->rollback();
}

} // namespace QvPack
