// The one placement sequence of the program and its undo (docs/design-engine.md).
//
// A change is planned whole before anything is touched: every step names a
// place below the simulator folder or the resource folder. The plan is
// written to the store (the registry) and synced; then a new file where
// nothing stood is written in place (created exclusively, so a kill leaves at
// most a file the plan names), every other one is staged under a hidden name
// of the change's own beside its target, the plan is marked "placing" with
// the folders the change made, and each staged file is renamed over its
// target, a file that stood there set aside first. Once
// the store has recorded the change (in the transaction that marks the plan
// committed), what was set aside is deleted.
//
// Undoing and finishing read the same plan: in this process the steps know
// what they did; after a kill, lookAtSteps() reads it back from the folders
// (a staged file still there was not placed; one set aside was). Every
// folder is reached through the areas' handles, and a folder once seen must
// stay the folder it was, so nothing can lead a step outside either folder.

#include "diskchange.h"

#include "common.h"
#include "crashpoint.h"
#include "freespace.h"
#include "hiddennames.h"
#include "memoryjournal.h"

#include "resourcefiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("DiskChange", text);
}

std::function<void()> s_beforePlacing;
std::function<bool()> s_afterPlacing;

// The plan's own format; version 2 was written by the journal before this engine.
constexpr int kPlanVersion = 3;

const QString kRootArea = QStringLiteral("root");
const QString kResourceArea = QStringLiteral("resources");

QString parentOf(const QString &relative)
{
    const int slash = relative.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString(QLatin1String("")) : relative.left(slash);
}

QString nameOf(const QString &relative)
{
    return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
}

// The only places a plan may name below the resource folder: what lies in
// our own folders there, never the folders themselves.
bool isOwnResourcePath(const QString &relative)
{
    if (!relative.contains(QLatin1Char('/')))
        return false;
    const QString first = relative.section(QLatin1Char('/'), 0, 0);
    return first == QLatin1String("Backups") || first == QLatin1String("Packages")
           || first == QLatin1String("OwnPackages");
}

// The folders a plan may make or remove below the resource folder: our own
// folders there, and any below them.
bool isOwnResourceFolder(const QString &relative)
{
    const QString first = relative.section(QLatin1Char('/'), 0, 0);
    return first == QLatin1String("Backups") || first == QLatin1String("Packages")
           || first == QLatin1String("OwnPackages");
}

int depthOf(const QString &relative)
{
    return int(relative.count(QLatin1Char('/')));
}

// Copies from into to without syncing: the change syncs each volume once.
int copyContents(int from, int to, const std::function<bool(qint64)> &copied)
{
    QByteArray piece(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const ssize_t count = ::read(from, piece.data(), size_t(piece.size()));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (count == 0)
            break;
        if (const int failed = writeFully(to, piece.constData(), count))
            return failed;
        if (copied && !copied(count))
            return ECANCELED;
    }
    struct stat source;
    if (::fstat(from, &source) == 0)
        ::fchmod(to, source.st_mode & 0777);
    return 0;
}

void syncVolumeOf(const DiskArea &area)
{
    const DiskArea::Folder top = area.folder(QStringLiteral(""), nullptr, nullptr);
#if defined(Q_OS_LINUX) && !defined(QV_POSIX_ONLY)
    if (top.isValid() && ::syncfs(top.handle()) == 0)
        return;
#endif
    Q_UNUSED(top);
    ::sync();
}

} // namespace

uint qHash(const DiskChange::Place &place, uint seed)
{
    return qHash(place.relative, seed) ^ uint(place.area);
}

DiskChange::DiskChange(JournalStore *store, const QString &resources, const Root &root)
    : m_store(store)
    , m_resourcesPath(Common::absoluteCleanPath(resources))
    , m_rootRecord(root)
    , m_id(HiddenNames::newChangeId())
{
    m_rootRecord.path = Common::absoluteCleanPath(root.path);
}

DiskChange::DiskChange(JournalStore *store, const QString &resources)
    : DiskChange(store, resources, Root())
{
}

DiskChange::~DiskChange()
{
    if (m_row != 0 && !m_committed && !m_done)
        undo();
}

QString DiskChange::notTheRecordedFolder(const QString &path, const QString &now)
{
    return tr("%1 is not the simulator folder the registry knows by that name: it is now %2, another folder. "
              "If you moved the simulator folder, follow it with \"qvpack relocate %1 NEW\"; if it is the same "
              "folder (its device numbers changed), \"qvpack relocate %1 %1\" records it again once its files "
              "check out.")
        .arg(QDir::toNativeSeparators(path), now.isEmpty() ? tr("not there") : QDir::toNativeSeparators(now));
}

OperationResult DiskChange::open()
{
    QString error;
    // A change no registry records (an extract of its own) has no resource folder.
    if (!m_resources.isValid() && !m_resourcesPath.isEmpty()) {
        m_resources = DiskArea::open(m_resourcesPath, DiskArea::Links::Refused, &error);
        if (!m_resources.isValid())
            return OperationResult::failure(error);
    }
    if (m_rootRecord.path.isEmpty() || m_root.isValid())
        return OperationResult();
    m_root = DiskArea::open(m_rootRecord.path, DiskArea::Links::StayInside, &error);
    if (!m_root.isValid())
        return OperationResult::failure(error);
    const bool recorded = m_rootRecord.device != 0 || m_rootRecord.inode != 0;
    if (recorded && (m_root.device() != m_rootRecord.device || m_root.inode() != m_rootRecord.inode)) {
        m_root = DiskArea();
        return OperationResult::failure(
            notTheRecordedFolder(m_rootRecord.path, QFileInfo(m_rootRecord.path).canonicalFilePath()));
    }
    return OperationResult();
}

int DiskChange::write(const Place &target, qint64 size, bool replacing)
{
    Step step;
    step.target = target;
    step.size = size;
    step.replacing = replacing;
    step.inPlace = !replacing;
    m_steps.append(step);
    return int(m_steps.size() - 1);
}

int DiskChange::copy(const Place &target, const Place &from, qint64 size, bool replacing)
{
    const int index = write(target, size, replacing);
    m_steps[index].source = Source::Copy;
    m_steps[index].from = from;
    return index;
}

int DiskChange::copyIn(const Place &target, const QString &outsidePath, qint64 size, bool replacing)
{
    const int index = write(target, size, replacing);
    m_steps[index].source = Source::Outside;
    m_steps[index].outsidePath = outsidePath;
    return index;
}

int DiskChange::remove(const Place &target, qint64 size)
{
    Step step;
    step.kind = Kind::Remove;
    step.aside = HiddenNames::Kind::Deleted;
    step.target = target;
    step.size = size;
    m_steps.append(step);
    return int(m_steps.size() - 1);
}

void DiskChange::removeAtFinish(const Place &file)
{
    m_finishRemoves.append(file);
}

void DiskChange::removeFolderAtFinish(const Place &folder)
{
    m_finishFolders.append(folder);
}

bool DiskChange::replaced(int step) const
{
    return step >= 0 && step < m_steps.size() && m_steps.at(step).asideMade;
}

QStringList DiskChange::madeFolders(Area area) const
{
    QStringList folders;
    for (const Place &place : m_made) {
        if (place.area == area)
            folders << place.relative;
    }
    return folders;
}

// --- The plan as JSON ------------------------------------------------------

namespace {

QJsonArray placeJson(const DiskChange::Place &place)
{
    return QJsonArray{ place.area == DiskChange::Area::Root ? kRootArea : kResourceArea, place.relative };
}

QJsonArray placesJson(const QVector<DiskChange::Place> &places)
{
    QJsonArray list;
    for (const DiskChange::Place &place : places)
        list.append(placeJson(place));
    return list;
}

QJsonObject areaJson(const DiskArea &area)
{
    return QJsonObject{{QStringLiteral("path"), area.path()},
                       {QStringLiteral("device"), QString::number(area.device())},
                       {QStringLiteral("inode"), QString::number(area.inode())}};
}

} // namespace

namespace {

// A JSON string of text, as QJsonDocument writes one.
void appendJsonString(QByteArray *out, const QString &text)
{
    out->append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const uchar u = uchar(c);
        if (c == '"' || c == '\\') {
            out->append('\\');
            out->append(c);
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out->append(escaped);
        } else {
            out->append(c);
        }
    }
    out->append('"');
}

} // namespace

QByteArray DiskChange::planText() const
{
    // The steps are written by hand, once: a change of many thousand files
    // writes its plan twice, and building it as JSON objects would cost more
    // than writing the files' names.
    if (m_stepsText.isEmpty()) {
        QByteArray &text = m_stepsText;
        text.reserve(m_steps.size() * 96);
        text.append('[');
        for (int k = 0; k < m_steps.size(); ++k) {
            const Step &step = m_steps.at(k);
            text.append(k ? ",{\"place\":[\"" : "{\"place\":[\"");
            text.append(step.target.area == Area::Root ? "root" : "resources");
            text.append("\",");
            appendJsonString(&text, step.target.relative);
            text.append("],\"existed\":");
            text.append(step.replacing ? "true" : "false");
            text.append(",\"aside\":\"");
            text.append(HiddenNames::word(step.aside).toLatin1());
            text.append("\",\"remove\":");
            text.append(step.kind == Kind::Remove ? "true" : "false");
            text.append(step.inPlace ? ",\"inPlace\":true}" : "}");
        }
        text.append(']');
    }
    QByteArray plan = QJsonDocument(planJson()).toJson(QJsonDocument::Compact);
    plan.chop(1); // the closing brace
    plan.append(",\"steps\":");
    plan.append(m_stepsText);
    plan.append('}');
    return plan;
}

QJsonObject DiskChange::planJson() const
{
    QJsonObject areas{{kResourceArea, areaJson(m_resources)}};
    if (m_root.isValid())
        areas.insert(kRootArea, areaJson(m_root));
    QJsonObject folders;
    for (auto it = m_folderIds.cbegin(); it != m_folderIds.cend(); ++it)
        folders.insert(it.key(), QJsonArray{ QString::number(it->first), QString::number(it->second) });
    QVector<Place> made = m_expectedFolders;
    const QSet<Place> expected(m_expectedFolders.cbegin(), m_expectedFolders.cend());
    for (const Place &place : m_made) {
        if (!expected.contains(place))
            made.append(place);
    }
    return QJsonObject{{QStringLiteral("version"), kPlanVersion},
                       {QStringLiteral("id"), m_id},
                       {QStringLiteral("areas"), areas},
                       {QStringLiteral("folders"), folders},
                       {QStringLiteral("placing"), m_placing},
                       {QStringLiteral("madeFolders"), placesJson(made)},
                       {QStringLiteral("finishRemoves"), placesJson(m_finishRemoves)},
                       {QStringLiteral("finishRemoveFolders"), placesJson(m_finishFolders)},
                       {QStringLiteral("undoRenames"), m_undoRenames},
                       {QStringLiteral("undoRemoves"), placesJson(m_undoRemoves)},
                       {QStringLiteral("told"), m_told}};
}

DiskChange::Place DiskChange::placeOf(const QJsonValue &value, bool *ok, bool folder) const
{
    const QJsonArray pair = value.toArray();
    Place place;
    const QString area = pair.at(0).toString();
    place.relative = pair.at(1).toString();
    place.area = area == kRootArea ? Area::Root : Area::Resources;
    const bool known = (area == kRootArea && !m_rootRecord.path.isEmpty())
                       || (area == kResourceArea
                           && (folder ? isOwnResourceFolder(place.relative) : isOwnResourcePath(place.relative)));
    *ok = *ok && pair.size() == 2 && known && DiskArea::isPlainRelative(place.relative);
    return place;
}

// --- Beginning -------------------------------------------------------------

OperationResult DiskChange::begin(qint64 registryBytes)
{
    const OperationResult opened = open();
    if (!opened.ok)
        return opened;
    if (!m_store)
        return OperationResult::failure(tr("The registry is not open."));
    QSet<Place> targets;
    QHash<Place, Place> folders; // each folder, with a target in it for messages
    for (const Step &step : std::as_const(m_steps)) {
        if (targets.contains(step.target))
            return OperationResult::failure(area(step.target.area).path() + QLatin1Char('/') + step.target.relative,
                                            tr("The change names this file twice."));
        if (!area(step.target.area).isValid())
            return OperationResult::failure(tr("No folder is open for %1.").arg(step.target.relative));
        targets.insert(step.target);
        folders.insert({ step.target.area, parentOf(step.target.relative) }, step.target);
    }
    // Each folder a target lies in is opened once now: its identity goes
    // into the plan, and a missing one (with the folders above it that are
    // missing too) is one the change makes.
    QSet<Place> expected;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        QString error;
        int reason = 0;
        for (Place up = it.key();; up.relative = parentOf(up.relative)) {
            const DiskArea::Folder found = area(up.area).folder(up.relative, nullptr, &error, &reason);
            if (found.isValid()) {
                if (up.area == Area::Root)
                    m_folderIds.insert(up.relative, { found.device(), found.inode() });
                break;
            }
            if (reason != ENOENT || up.relative.isEmpty())
                return OperationResult::failure(
                    QDir::toNativeSeparators(area(it->area).path() + QLatin1Char('/') + it->relative), error);
            expected.insert(up);
        }
    }
    m_expectedFolders = QVector<Place>(expected.cbegin(), expected.cend());
    std::sort(m_expectedFolders.begin(), m_expectedFolders.end(),
              [](const Place &a, const Place &b) { return depthOf(a.relative) < depthOf(b.relative); });
    const OperationResult room = checkRoom(registryBytes);
    if (!room.ok)
        return room;

    JournalStore::Folder toRecord;
    if (m_root.isValid() && m_rootRecord.device == 0 && m_rootRecord.inode == 0)
        toRecord = { m_root.path(), m_root.device(), m_root.inode() };
    const QByteArray plan = planText();
    qint64 row = 0;
    const OperationResult written = m_store->writeChange(plan, toRecord, &row);
    if (!written.ok)
        return OperationResult::failure(tr("The registry could not be changed: %1").arg(written.text()));
    m_row = row;
    crashPoint("journal-written");
    return OperationResult();
}

OperationResult DiskChange::checkRoom(qint64 registryBytes)
{
    // A staged file stands beside what it replaces until the change ends.
    QVector<QvPack::FreeSpace::Need> needs;
    for (const Area which : { Area::Root, Area::Resources }) {
        if (!area(which).isValid())
            continue;
        QvPack::FreeSpace::Need need { area(which).path(), {}, 0 };
        for (const Step &step : std::as_const(m_steps)) {
            if (step.kind == Kind::Write && step.target.area == which)
                need.fileSizes.append(step.size);
        }
        for (const Place &folder : std::as_const(m_expectedFolders))
            need.newFolders += folder.area == which ? 1 : 0;
        if (which == Area::Resources && registryBytes > 0)
            need.fileSizes.append(registryBytes);
        if (!need.fileSizes.isEmpty() || need.newFolders > 0)
            needs.append(need);
    }
    return needs.isEmpty() ? OperationResult() : QvPack::FreeSpace::check(needs);
}

// --- Staging ---------------------------------------------------------------

int DiskChange::openStaged(int index, QString *error)
{
    if (m_row == 0 || index < 0 || index >= m_steps.size() || m_steps.at(index).kind != Kind::Write) {
        fail(error, tr("The change did not begin."));
        return -1;
    }
    Step &step = m_steps[index];
    const DiskArea &where = area(step.target.area);
    QString name;
    QStringList made;
    const DiskArea::Folder folder = where.folderOf(step.target.relative, &name, &made, error);
    for (const QString &relative : std::as_const(made))
        m_made.append({ step.target.area, relative });
    if (!folder.isValid())
        return -1;
    int fd = -1;
    const QString shown = QDir::toNativeSeparators(where.path() + QLatin1Char('/') + step.target.relative);
    const int failed = folder.createFile(step.inPlace ? name : HiddenNames::of(name, HiddenNames::Kind::Staged, m_id), &fd);
    if (failed == EEXIST && step.inPlace) {
        fail(error, tr("%1: a file appeared there while the change ran.").arg(shown));
        return -1;
    }
    if (failed != 0) {
        fail(error, tr("%1 cannot be written: %2").arg(shown, systemErrorText(failed)));
        return -1;
    }
    (step.inPlace ? step.placed : step.staged) = true;
    return fd;
}

OperationResult DiskChange::stage(const ProgressFn &progress)
{
    qint64 total = 0;
    for (const Step &step : std::as_const(m_steps))
        total += step.kind == Kind::Write && step.source != Source::Caller ? step.size : 0;
    qint64 done = 0;
    for (Step &step : m_steps) {
        if (step.kind != Kind::Write)
            continue;
        if (step.source == Source::Caller) {
            if (!step.staged && !step.placed)
                return OperationResult::failure(step.target.relative, tr("Its contents were never written."));
            continue;
        }
        if (!reportProgress(progress, done, total)) {
            OperationResult stopped;
            stopped.cancel();
            return stopped;
        }
        // Each piece copied is told, so that a large copy can be stopped in the middle.
        qint64 copied = 0;
        const OperationResult staged = copyStep(step, [&](qint64 bytes) {
            copied = qMin(copied + bytes, step.size);
            return reportProgress(progress, done + copied, total);
        });
        if (!staged.ok)
            return staged;
        done += step.size;
    }
    reportProgress(progress, total, total);
    return OperationResult();
}

OperationResult DiskChange::copyStep(Step &step, const std::function<bool(qint64)> &copied)
{
    const QString shown = QDir::toNativeSeparators(area(step.target.area).path() + QLatin1Char('/') + step.target.relative);
    int in = -1;
    QString error;
    if (step.source == Source::Copy) {
        QString name;
        const DiskArea::Folder folder = area(step.from.area).folderOf(step.from.relative, &name, nullptr, &error);
        const int failed = folder.isValid() ? folder.openFile(name, &in) : EINVAL;
        if (failed != 0)
            return OperationResult::failure(shown, tr("%1 cannot be read: %2")
                .arg(QDir::toNativeSeparators(area(step.from.area).path() + QLatin1Char('/') + step.from.relative),
                     folder.isValid() ? systemErrorText(failed) : error));
    } else {
        in = ::open(QFile::encodeName(step.outsidePath).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (in < 0)
            return OperationResult::failure(shown, tr("%1 cannot be read: %2")
                                                       .arg(QDir::toNativeSeparators(step.outsidePath),
                                                            systemErrorText(errno)));
    }
    const int out = openStaged(int(&step - m_steps.data()), &error);
    if (out < 0) {
        ::close(in);
        return OperationResult::failure(shown, error);
    }
    const int failed = copyContents(in, out, copied);
    ::close(in);
    ::close(out);
    if (failed == ECANCELED) {
        OperationResult stopped;
        stopped.cancel();
        return stopped;
    }
    if (failed != 0)
        return OperationResult::failure(shown, tr("It could not be written: %1").arg(systemErrorText(failed)));
    return OperationResult();
}

// --- Placing ---------------------------------------------------------------

bool DiskChange::recordFolders()
{
    // The folders made while staging, and their identities, before any target changes.
    for (const Place &made : std::as_const(m_made)) {
        if (made.area != Area::Root)
            continue;
        const DiskArea::Folder folder = m_root.folder(made.relative, nullptr, nullptr);
        if (folder.isValid())
            m_folderIds.insert(made.relative, { folder.device(), folder.inode() });
    }
    m_placing = true;
    return m_store->rewriteChange(m_row, planText()).ok;
}

OperationResult DiskChange::place(const ProgressFn &progress)
{
    if (m_row == 0)
        return OperationResult::failure(tr("The change did not begin."));
    if (!recordFolders())
        return OperationResult::failure(tr("The change could not be written down."));
    crashPoint("placing");
    if (s_beforePlacing)
        s_beforePlacing();
    // Each folder is looked up again from the top, once: one moved away or
    // swapped for a link since its files were staged fails the change, which
    // then removes them through the handle they were written with.
    QSet<Place> folders;
    for (const Step &step : std::as_const(m_steps))
        folders.insert({ step.target.area, parentOf(step.target.relative) });
    for (const Place &folder : std::as_const(folders)) {
        QString error;
        if (!area(folder.area).lookAgain(folder.relative, &error).isValid())
            return OperationResult::failure(error);
    }
    for (int k = 0; k < m_steps.size(); ++k) {
        if (!reportProgress(progress, k, m_steps.size())) {
            OperationResult stopped;
            stopped.cancel();
            return stopped;
        }
        const OperationResult placed = placeStep(m_steps[k]);
        if (!placed.ok)
            return placed;
        if (k == 0)
            crashPoint("acting");
    }
    reportProgress(progress, m_steps.size(), m_steps.size());
    if (s_afterPlacing && !s_afterPlacing())
        return OperationResult::failure(tr("The change was stopped once its files were in place."));
    return OperationResult();
}

OperationResult DiskChange::placeStep(Step &step)
{
    const DiskArea &where = area(step.target.area);
    const QString shown = QDir::toNativeSeparators(where.path() + QLatin1Char('/') + step.target.relative);
    QString name, error;
    const DiskArea::Folder folder = where.folderOf(step.target.relative, &name, nullptr, &error);
    if (!folder.isValid())
        return OperationResult::failure(shown, error);
    const QString aside = HiddenNames::of(name, step.aside, m_id);
    if (step.kind == Kind::Remove) {
        const int failed = folder.rename(name, aside);
        if (failed == ENOENT)
            return OperationResult(); // gone already
        if (failed != 0)
            return OperationResult::failure(shown, tr("It cannot be deleted: %1").arg(systemErrorText(failed)));
        step.asideMade = true;
        return OperationResult();
    }
    if (step.inPlace)
        return OperationResult(); // written where it belongs
    if (step.replacing) {
        const int failed = folder.rename(name, aside);
        if (failed == ENOENT)
            return OperationResult::failure(shown, tr("It vanished while the change ran."));
        if (failed != 0)
            return OperationResult::failure(shown, tr("It cannot be replaced: %1").arg(systemErrorText(failed)));
        step.asideMade = true;
    }
    const int failed = folder.renameNoReplace(HiddenNames::of(name, HiddenNames::Kind::Staged, m_id), folder, name);
    if (failed == EEXIST)
        return OperationResult::failure(shown, tr("A file appeared there while the change ran."));
    if (failed != 0)
        return OperationResult::failure(shown, tr("It cannot be written: %1").arg(systemErrorText(failed)));
    step.placed = true;
    step.staged = false; // the staged name is gone with the rename
    return OperationResult();
}

// --- Committing, finishing, undoing ----------------------------------------

void DiskChange::setBeforePlacingHook(const std::function<void()> &hook)
{
    s_beforePlacing = hook;
}

void DiskChange::setAfterPlacingHook(const std::function<bool()> &hook)
{
    s_afterPlacing = hook;
}

OperationResult DiskChange::commit(const std::function<OperationResult()> &records)
{
    if (m_row == 0)
        return OperationResult::failure(tr("The change did not begin."));
    crashPoint("before-commit");
    // What the change wrote reaches the disk before the registry says it
    // happened, and before what it replaced is deleted. A change that records
    // nothing and replaces nothing (an extract into new files) is not synced:
    // as with any unpacking tool, a power cut may then leave its new files short.
    const bool replacesSomething = std::any_of(m_steps.cbegin(), m_steps.cend(), [](const Step &step) {
        return step.asideMade || step.target.area == Area::Resources;
    });
    if (records || replacesSomething || !m_finishRemoves.isEmpty()) {
        bool rootWritten = false;
        bool resourcesWritten = false;
        for (const Step &step : std::as_const(m_steps))
            (step.target.area == Area::Root ? rootWritten : resourcesWritten) = true;
        if (rootWritten)
            syncVolumeOf(m_root);
        if (resourcesWritten && (!rootWritten || m_resources.device() != m_root.device()))
            syncVolumeOf(m_resources);
    }
    const OperationResult committed = m_store->commitChange(m_row, records);
    if (!committed.ok) {
        undo();
        return committed;
    }
    m_committed = true;
    crashPoint("committed");
    return OperationResult();
}

OperationResult DiskChange::finish()
{
    OperationResult result;
    if (m_row == 0 || !m_committed || m_done)
        return result;
    settle(true);
    dropOrKeepRemainder(true, &result);
    return result;
}

void DiskChange::undo()
{
    if (m_row == 0 || m_committed || m_done)
        return;
    OperationResult result;
    settle(false);
    dropOrKeepRemainder(false, &result);
    for (const QString &line : result.lines())
        qWarning().noquote() << line;
}

bool DiskChange::settle(bool committed)
{
    m_left.clear();
    QSet<Place> made(m_made.cbegin(), m_made.cend());
    for (const Place &place : std::as_const(m_expectedFolders))
        made.insert(place);
    // A place in a folder the change made that is gone needs nothing more;
    // after the commit, neither does one whose folder is gone at all. Any
    // other place that cannot be reached stays for a later try.
    const auto reach = [&](const Place &place, QString *name) {
        int reason = 0;
        const DiskArea::Folder folder = area(place.area).folderOf(place.relative, name, nullptr, nullptr, &reason);
        if (!folder.isValid()) {
            // ENOTDIR is no folder but a file, or a link refused on the way: not gone.
            const bool gone = reason == ENOENT;
            if (!(gone && (committed || made.contains({ place.area, parentOf(place.relative) }))))
                m_left.append(place);
        }
        return folder;
    };
    const auto keepTrying = [&](int failed, const Place &place) {
        if (failed != 0 && failed != ENOENT)
            m_left.append(place);
    };
    for (const Step &step : std::as_const(m_steps)) {
        if (step.elsewhere) {
            m_left.append(step.target);
            continue;
        }
        // A new file in its place: nothing to finish; undone, it goes.
        if (!step.staged && !step.asideMade && (committed || !step.placed))
            continue;
        QString name;
        const DiskArea::Folder folder = reach(step.target, &name);
        if (!folder.isValid())
            continue;
        const QString aside = HiddenNames::of(name, step.aside, m_id);
        const QString staged = HiddenNames::of(name, HiddenNames::Kind::Staged, m_id);
        if (step.staged)
            keepTrying(folder.removeFile(staged), step.target);
        if (committed) {
            if (step.asideMade)
                keepTrying(folder.removeFile(aside), step.target);
        } else if (step.asideMade) {
            keepTrying(folder.rename(aside, name), step.target); // over what the change placed there
        } else if (step.placed) {
            keepTrying(folder.removeFile(name), step.target);
        }
    }
    if (committed) {
        for (const Place &file : std::as_const(m_finishRemoves)) {
            QString name;
            const DiskArea::Folder folder = reach(file, &name);
            if (folder.isValid())
                keepTrying(folder.removeFile(name), file);
        }
        // Copies in Backups/ that went leave no emptied folders behind them.
        QSet<Place> emptied;
        for (const Step &step : std::as_const(m_steps)) {
            if (step.target.area == Area::Resources)
                emptied.insert({ Area::Resources, parentOf(step.target.relative) });
        }
        for (const Place &file : std::as_const(m_finishRemoves)) {
            if (file.area == Area::Resources)
                emptied.insert({ Area::Resources, parentOf(file.relative) });
        }
        QVector<Place> folders = m_finishFolders;
        for (const Place &folder : std::as_const(emptied)) {
            for (QString up = folder.relative; up.contains(QLatin1Char('/')); up = parentOf(up))
                folders.append({ Area::Resources, up });
        }
        std::sort(folders.begin(), folders.end(),
                  [](const Place &a, const Place &b) { return depthOf(a.relative) > depthOf(b.relative); });
        for (const Place &folder : std::as_const(folders)) {
            QString name;
            int reason = 0;
            const DiskArea::Folder parent = area(folder.area).folderOf(folder.relative, &name, nullptr, nullptr, &reason);
            if (parent.isValid())
                parent.removeFolder(name); // only ever an empty one
        }
    } else {
        for (const QJsonValue &pair : std::as_const(m_undoRenames)) {
            bool ok = true;
            const Place from = placeOf(pair.toArray().at(0), &ok);
            const Place to = placeOf(pair.toArray().at(1), &ok);
            QString fromName, toName;
            const DiskArea::Folder fromFolder = ok ? reach(from, &fromName) : DiskArea::Folder();
            const DiskArea::Folder toFolder = fromFolder.isValid() ? reach(to, &toName) : DiskArea::Folder();
            struct stat status;
            if (toFolder.isValid() && fromFolder.status(fromName, &status) == 0)
                keepTrying(fromFolder.renameTo(fromName, toFolder, toName), from);
        }
        for (const Place &file : std::as_const(m_undoRemoves)) {
            QString name;
            const DiskArea::Folder folder = reach(file, &name);
            if (folder.isValid())
                keepTrying(folder.removeAny(name), file);
        }
        QVector<Place> folders(made.cbegin(), made.cend());
        std::sort(folders.begin(), folders.end(),
                  [](const Place &a, const Place &b) { return depthOf(a.relative) > depthOf(b.relative); });
        for (const Place &folder : std::as_const(folders)) {
            QString name;
            const DiskArea::Folder parent = area(folder.area).folderOf(folder.relative, &name, nullptr, nullptr);
            if (parent.isValid())
                parent.removeFolder(name); // only ever an empty one
        }
    }
    m_root.forgetFolders();
    m_resources.forgetFolders();
    return m_left.isEmpty();
}

void DiskChange::dropOrKeepRemainder(bool committed, OperationResult *result)
{
    if (m_left.isEmpty()) {
        if (m_store->dropChange(m_row).ok) {
            m_row = 0;
            m_done = true;
        }
        return;
    }
    // Only what could not be reached stays, for the next change to finish.
    const QSet<Place> left(m_left.cbegin(), m_left.cend());
    QVector<Step> steps;
    for (const Step &step : std::as_const(m_steps)) {
        if (left.contains(step.target))
            steps.append(step);
    }
    m_steps = steps;
    m_stepsText.clear();
    const auto keepLeft = [&](QVector<Place> *places) {
        QVector<Place> kept;
        for (const Place &place : std::as_const(*places)) {
            if (left.contains(place))
                kept.append(place);
        }
        *places = kept;
    };
    keepLeft(&m_finishRemoves);
    keepLeft(&m_undoRemoves);
    m_finishFolders.clear();
    QStringList shown;
    for (const Place &place : std::as_const(m_left))
        shown << QDir::toNativeSeparators(area(place.area).path() + QLatin1Char('/') + place.relative);
    if (!m_told) {
        result->note(QString(), (committed ? tr("The change %1 was recorded, but these files could not be reached or "
                                                "removed to finish it; they stay where they are, and the next change "
                                                "of the folder tries again: %2")
                                           : tr("The change %1 could not be undone for these files, which could not "
                                                "be reached; they are put back when they can be reached again: %2"))
                                    .arg(m_id, shown.join(QStringLiteral(", "))));
    }
    m_told = true;
    m_store->rewriteChange(m_row, planText());
    m_done = true;
}

// --- Recovery --------------------------------------------------------------

namespace {

// Keeps a plan that is not carried out, for the user to look at, as a file
// in the resource folder; empty when it cannot be written.
QString keepRefusedPlan(const DiskArea &resources, qint64 row, const QByteArray &plan)
{
    const QString base = QStringLiteral("Refused change %1 %2")
                             .arg(QString::number(row),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh.mm.ss")));
    const DiskArea::Folder top = resources.folder(QStringLiteral(""), nullptr, nullptr);
    int fd = -1;
    QString name = base + QStringLiteral(".json");
    for (int n = 2; top.isValid() && top.createFile(name, &fd, 0644) == EEXIST && n < 100; ++n)
        name = QStringLiteral("%1 (%2).json").arg(base).arg(n);
    if (fd < 0)
        return QString();
    const bool written = writeFully(fd, plan.constData(), plan.size()) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return written ? resources.path() + QLatin1Char('/') + name : QString();
}

} // namespace

bool DiskChange::readPlan(const QJsonObject &json, JournalStore *store, QString *reason)
{
    const int version = json.value(QStringLiteral("version")).toInt();
    if (version != kPlanVersion && version != 2)
        return fail(reason, tr("it is not of a format this version writes"));
    m_id = json.value(QStringLiteral("id")).toString();
    if (!HiddenNames::isChangeId(m_id))
        return fail(reason, tr("its name is not one this program gives"));
    const QJsonObject areas = json.value(QStringLiteral("areas")).toObject();
    const auto identity = [&](const QString &name) {
        const QJsonObject recorded = areas.value(name).toObject();
        return qMakePair(recorded.value(QStringLiteral("device")).toString().toULongLong(),
                         recorded.value(QStringLiteral("inode")).toString().toULongLong());
    };
    const auto resources = identity(kResourceArea);
    QString error;
    m_resources = DiskArea::open(m_resourcesPath, DiskArea::Links::Refused, &error, resources.first, resources.second);
    if ((resources.first == 0 && resources.second == 0) || !m_resources.isValid())
        return fail(reason, tr("it names the resource folder %1, which is not this one").arg(m_resourcesPath));
    if (areas.contains(kRootArea)) {
        // Only a simulator folder the registry knows, with the identity it
        // recorded: no field of a plan can widen that.
        const QString path = areas.value(kRootArea).toObject().value(QStringLiteral("path")).toString();
        const auto recorded = identity(kRootArea);
        const std::optional<JournalStore::Folder> known = store->knownFolder({ path, recorded.first, recorded.second });
        // A folder recorded before identities were (0 and 0) takes the plan's.
        const bool sameFolder = known && ((known->device == recorded.first && known->inode == recorded.second)
                                          || (known->device == 0 && known->inode == 0));
        if (!sameFolder)
            return fail(reason, tr("the registry knows no simulator folder %1").arg(path));
        m_rootRecord = { known->path, recorded.first, recorded.second };
        m_root = DiskArea::open(known->path, DiskArea::Links::StayInside, &error, recorded.first, recorded.second);
        // A folder that is not reachable now leaves every place in it for later.
    }
    bool ok = true;
    const auto places = [&](const char *key, bool folders) {
        QVector<Place> list;
        for (const QJsonValue &value : json.value(QLatin1String(key)).toArray())
            list.append(placeOf(value, &ok, folders));
        return list;
    };
    const QJsonObject folders = json.value(QStringLiteral("folders")).toObject();
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        ok = ok && (it.key().isEmpty() || DiskArea::isPlainRelative(it.key()));
        m_folderIds.insert(it.key(), { it.value().toArray().at(0).toString().toULongLong(),
                                       it.value().toArray().at(1).toString().toULongLong() });
    }
    m_placing = json.value(QStringLiteral("placing")).toBool(version == 2);
    m_told = json.value(QStringLiteral("told")).toBool();
    const QJsonArray steps = json.value(version == 2 ? QStringLiteral("targets") : QStringLiteral("steps")).toArray();
    for (const QJsonValue &value : steps) {
        const QJsonObject object = value.toObject();
        Step step;
        step.target = placeOf(object.value(QStringLiteral("place")), &ok);
        step.replacing = object.value(QStringLiteral("existed")).toBool();
        step.kind = object.value(QStringLiteral("remove")).toBool() ? Kind::Remove : Kind::Write;
        step.inPlace = object.value(QStringLiteral("inPlace")).toBool() && step.kind == Kind::Write && !step.replacing;
        if (!HiddenNames::asideKindOf(object.value(QStringLiteral("aside")).toString(), &step.aside))
            return fail(reason, tr("it sets files aside as %1").arg(object.value(QStringLiteral("aside")).toString()));
        m_steps.append(step);
    }
    m_expectedFolders = places(version == 2 ? "createdFolders" : "madeFolders", true);
    m_finishRemoves = places("finishRemoves", false);
    m_finishFolders = places("finishRemoveFolders", true);
    m_undoRemoves = places("undoRemoves", false);
    m_undoRenames = json.value(QStringLiteral("undoRenames")).toArray();
    for (const QJsonValue &pair : std::as_const(m_undoRenames)) {
        placeOf(pair.toArray().at(0), &ok);
        placeOf(pair.toArray().at(1), &ok);
    }
    if (!ok)
        return fail(reason, tr("it names a place outside the simulator folder and the resource folder"));
    return true;
}

void DiskChange::lookAtSteps()
{
    // Each folder is listed once, however many steps lie in it.
    struct Listing
    {
        DiskArea::Folder folder;
        QSet<QString> names;
        bool recorded = true;  // a target is acted on only in a folder the plan recorded
        bool madeHere = false;  // not recorded, but one the change was to make
        bool elsewhere = false; // the folder at that path is not the recorded one
    };
    QHash<Place, Listing> listings;
    for (Step &step : m_steps) {
        const Place folderPlace { step.target.area, parentOf(step.target.relative) };
        auto listing = listings.find(folderPlace);
        if (listing == listings.end()) {
            Listing found;
            int reason = 0;
            found.folder = area(folderPlace.area).folder(folderPlace.relative, nullptr, nullptr, &reason);
            // A folder that cannot be reached now (swapped for a link, say) is
            // not looked into: what lies there waits for a later try.
            found.elsewhere = !found.folder.isValid() && reason != ENOENT;
            const QStringList names = found.folder.names();
            found.names = QSet<QString>(names.cbegin(), names.cend());
            if (folderPlace.area == Area::Root) {
                const auto recorded = m_folderIds.constFind(folderPlace.relative);
                found.recorded = recorded != m_folderIds.constEnd();
                found.elsewhere = found.elsewhere
                                  || (found.recorded && found.folder.isValid()
                                      && *recorded != qMakePair(found.folder.device(), found.folder.inode()));
                // A folder the change was to make holds its files written in
                // place before the folder could be recorded: they are acted
                // on when no link leads there.
                if (!found.recorded && found.folder.isValid() && m_expectedFolders.contains(folderPlace)) {
                    found.madeHere = true;
                    found.elsewhere = !reachedWithoutLinks(folderPlace);
                }
            }
            listing = listings.insert(folderPlace, found);
        }
        const QString name = nameOf(step.target.relative);
        const QString staged = HiddenNames::of(name, HiddenNames::Kind::Staged, m_id);
        step.elsewhere = listing->elsewhere;
        if (step.inPlace) {
            // Created exclusively where nothing stood: the change's while it is there.
            step.staged = false;
            step.asideMade = false;
            step.placed = (listing->recorded || listing->madeHere) && listing->names.contains(name);
            continue;
        }
        step.staged = listing->names.contains(staged);
        // In a folder not recorded yet, nothing but staged files was written.
        step.asideMade = listing->recorded && listing->names.contains(HiddenNames::of(name, step.aside, m_id));
        if (step.kind == Kind::Remove || !m_placing || !listing->recorded) {
            step.placed = false;
            continue;
        }
        // Staged and not there any more: renamed into place. A file that was
        // to be replaced is the change's only once it was set aside.
        step.placed = !step.staged && (step.asideMade || !step.replacing);
        struct stat stagedStatus, placedStatus;
        if (step.staged && listing->names.contains(name)
            && listing->folder.status(staged, &stagedStatus) == 0 && listing->folder.status(name, &placedStatus) == 0
            && stagedStatus.st_ino == placedStatus.st_ino && stagedStatus.st_dev == placedStatus.st_dev)
            step.placed = true; // linked into place, not yet unlinked (the portable rename): one file, both names
    }
}

bool DiskChange::reachedWithoutLinks(const Place &folder) const
{
    // From the deepest recorded folder above it, each folder on the way is
    // looked at without following it.
    QStringList below;
    QString up = folder.relative;
    while (!up.isEmpty() && !m_folderIds.contains(up)) {
        below.prepend(nameOf(up));
        up = parentOf(up);
    }
    QString path = up;
    for (const QString &name : std::as_const(below)) {
        const DiskArea::Folder parent = area(folder.area).folder(path, nullptr, nullptr);
        struct stat status;
        if (!parent.isValid() || parent.status(name, &status) != 0 || !S_ISDIR(status.st_mode))
            return false;
        path = path.isEmpty() ? name : path + QLatin1Char('/') + name;
    }
    return true;
}

OperationResult DiskChange::recover(JournalStore *store, const QString &resources)
{
    OperationResult result;
    if (!store)
        return result;
    for (const JournalStore::StoredChange &stored : store->pendingChanges()) {
        DiskChange change(store, resources);
        change.m_row = stored.id;
        const QJsonObject json = QJsonDocument::fromJson(stored.plan).object();
        QString reason;
        if (!change.readPlan(json, store, &reason)) {
            // Everything the plan names is checked before anything is done.
            const QString keptAs = change.m_resources.isValid() ? keepRefusedPlan(change.m_resources, stored.id, stored.plan)
                                                                : QString();
            result.note(QString(), tr("An interrupted change was not carried out, since %1; it was kept as %2.")
                                       .arg(reason, keptAs.isEmpty() ? tr("(it could not be kept)")
                                                                     : QDir::toNativeSeparators(keptAs)));
            if (!keptAs.isEmpty())
                store->dropChange(stored.id);
            change.m_row = 0;
            continue;
        }
        const bool committed = stored.state == JournalStore::StoredChange::State::Committed;
        change.m_committed = committed;
        change.lookAtSteps();
        change.settle(committed);
        change.dropOrKeepRemainder(committed, &result);
    }
    return result;
}

QString DiskChange::journalFilePath(const QString &resources)
{
    return resources + QStringLiteral("/Journal.json");
}

bool DiskChange::recoverJournalFile(const QString &resources, const QString &committedId, const QString &root)
{
    QFile file(journalFilePath(resources));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    MemoryJournal store;
    DiskChange change(&store, resources, { root, 0, 0 });
    change.m_id = json.value(QStringLiteral("id")).toString();
    // Every path is placed below one of the two folders, or the journal is
    // not carried out at all.
    bool ok = HiddenNames::isChangeId(change.m_id) && change.open().ok;
    const QString rootPath = change.m_root.path() + QLatin1Char('/');
    const QString resourcesPath = change.m_resources.path() + QLatin1Char('/');
    const auto placed = [&](const QJsonValue &value, bool folder) {
        const QString path = QDir::cleanPath(value.toString());
        Place place;
        if (!change.m_root.path().isEmpty() && path.startsWith(rootPath)) {
            place = { Area::Root, path.mid(rootPath.size()) };
            ok = ok && DiskArea::isPlainRelative(place.relative);
        } else if (path.startsWith(resourcesPath)) {
            place = { Area::Resources, path.mid(resourcesPath.size()) };
            ok = ok && DiskArea::isPlainRelative(place.relative)
                 && (folder ? isOwnResourceFolder(place.relative) : isOwnResourcePath(place.relative));
        } else {
            ok = false;
        }
        return place;
    };
    const auto places = [&](const char *key, bool folder) {
        QVector<Place> list;
        for (const QJsonValue &value : json.value(QLatin1String(key)).toArray())
            list.append(placed(value, folder));
        return list;
    };
    for (const QJsonValue &value : json.value(QStringLiteral("targets")).toArray()) {
        Step step;
        step.target = placed(value[QStringLiteral("path")], false);
        step.replacing = value[QStringLiteral("existed")].toBool();
        ok = ok && HiddenNames::asideKindOf(value[QStringLiteral("aside")].toString(), &step.aside);
        change.m_steps.append(step);
    }
    change.m_expectedFolders = places("createdFolders", true);
    change.m_undoRemoves = places("undoRemoves", false);
    change.m_finishRemoves = places("finishRemoves", false);
    change.m_finishFolders = places("finishRemoveFolders", true);
    for (const QJsonValue &pair : json.value(QStringLiteral("undoRenames")).toArray()) {
        const QJsonArray both{ placeJson(placed(pair.toArray().at(0), false)), placeJson(placed(pair.toArray().at(1), false)) };
        change.m_undoRenames.append(both);
    }
    if (ok) {
        // A journal of that kind was written whole before anything changed.
        const bool committed = !committedId.isEmpty() && committedId == change.m_id;
        change.m_placing = true;
        change.m_committed = committed;
        change.lookAtSteps();
        change.settle(committed);
    } else {
        qWarning().noquote() << tr("The interrupted change %1 names files outside the simulator folder; it was not "
                                   "carried out.").arg(QDir::toNativeSeparators(file.fileName()));
    }
    change.m_done = true;
    ResourceFiles::remove(resources, QStringLiteral("Journal.json"));
    return true;
}
