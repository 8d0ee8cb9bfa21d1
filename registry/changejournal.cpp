/*
 * Writes an install's or uninstall's plan into the registry database as one compact JSON row, and
 * later carries it forward or back. The caller declares targets and paths first; write() stores
 * the row in its own transaction, markCommitted() flips its state inside the caller's transaction,
 * and finish() or undo() run apply(). apply() clears staged files, settles each target's aside
 * copy, works through the remaining lists and deletes the row last. recover() and recoverFile()
 * rebuild a journal from a stored row or the older JSON file and apply it with the committed flag
 * they read.
 */
#include "changejournal.h"

#include "registrydatabase.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSet>
#include <QDebug>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Messages use the "Settings" translation context, so they share translations with the strings of
// that context.
static QString tr(const char *text)
{
    return QCoreApplication::translate("Settings", text);
}

namespace {

// A dangling link reports exists() as false, so isSymLink() is checked too; otherwise a broken
// link would count as absent and never be removed or renamed.
bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A link to a folder is removed as a file, so the folder it points to is never emptied.
void removeAny(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else if (exists(path))
        QFile::remove(path);
}

QJsonArray toJson(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

QStringList stringList(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &item : value.toArray())
        list << item.toString();
    return list;
}

} // namespace

// The id is the current milliseconds followed by a random 32-bit number, both in base 36. It names
// every aside and staged file of this change, so two changes started in the same millisecond still
// get different names.
ChangeJournal::ChangeJournal(const QString &resourceDirectory, Registry::RegistryDatabase *database)
    : m_resources(resourceDirectory)
    , m_db(database)
    , m_id(QStringLiteral("%1%2").arg(QDateTime::currentMSecsSinceEpoch(), 0, 36)
               .arg(QRandomGenerator::global()->generate(), 0, 36))
{
}

QString ChangeJournal::legacyPath(const QString &resourceDirectory)
{
    return resourceDirectory + QStringLiteral("/Journal.json");
}

// For example, target "/r/objects/oak.3ds", kind "qvdel" and id "abc" give
// "/r/objects/.oak.3ds.qvdel-abc". The copy is hidden in the target's own folder, so renaming it
// back never crosses a file system.
QString ChangeJournal::asideOf(const QString &target, const QString &kind, const QString &id)
{
    const QFileInfo info(target);
    return QStringLiteral("%1/.%2.%3-%4").arg(info.path(), info.fileName(), kind, id);
}

// Gives ".oak.3ds.qvpart-abc" for the target above; apply() matches it with "*.qvpart-abc*",
// whatever suffix the stager adds.
QString ChangeJournal::stagedPrefixOf(const QString &target, const QString &id)
{
    return asideOf(target, QStringLiteral("qvpart"), id);
}

void ChangeJournal::addTarget(const QString &path, bool existed, const QString &asideKind)
{
    m_targets.append({ path, existed, asideKind });
}

// Keeps the first-seen order and drops duplicates. Undo removes the folders in reverse order, so a
// folder added after its parent is tried before it.
void ChangeJournal::addCreatedFolders(const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (!m_createdFolderSet.contains(folder)) {
            m_createdFolderSet.insert(folder);
            m_createdFolders << folder;
        }
    }
}

void ChangeJournal::addUndoRename(const QString &from, const QString &to)
{
    m_undoRenames.append({ from, to });
}

void ChangeJournal::addUndoRemove(const QString &path)
{
    m_undoRemoves << path;
}

void ChangeJournal::addFinishRemove(const QString &path)
{
    m_finishRemoves << path;
}

void ChangeJournal::addFinishRemoveFolder(const QString &folder)
{
    m_finishRemoveFolders << folder;
}

// m_row is set only when the row was added and committed. markCommitted() and forget() treat a
// zero row as never written.
bool ChangeJournal::write(QString *error)
{
    QJsonArray targets;
    for (const Target &target : std::as_const(m_targets))
        targets.append(QJsonObject{{QStringLiteral("path"), target.path}, {QStringLiteral("existed"), target.existed},
                                   {QStringLiteral("aside"), target.asideKind}});
    QJsonArray renames;
    for (const auto &rename : std::as_const(m_undoRenames))
        renames.append(QJsonArray{rename.first, rename.second});
    const QJsonObject json{{QStringLiteral("id"), m_id},
                           {QStringLiteral("targets"), targets},
                           {QStringLiteral("createdFolders"), toJson(m_createdFolders)},
                           {QStringLiteral("undoRenames"), renames},
                           {QStringLiteral("undoRemoves"), toJson(m_undoRemoves)},
                           {QStringLiteral("finishRemoves"), toJson(m_finishRemoves)},
                           {QStringLiteral("finishRemoveFolders"), toJson(m_finishRemoveFolders)}};

    const QByteArray bytes = QJsonDocument(json).toJson(QJsonDocument::Compact);
    // A crash here leaves no row, so recovery has nothing to do and nothing has been touched yet.
    crashPoint("op");
    Registry::ChangeRecord change;
    change.plan = bytes;
    // Without a database, the failure skips both the insert and the rollback.
    OperationResult written = m_db ? m_db->begin() : OperationResult::failure(tr("The registry is not open."));
    if (written.ok)
        written = m_db->addChange(&change);
    if (written.ok)
        written = m_db->commit(true);
    else if (m_db)
        m_db->rollback();
    if (!written.ok) {
        if (error)
            *error = tr("The change could not be written down: %1").arg(written.text());
        return false;
    }
    m_row = change.id;
    return true;
}

OperationResult ChangeJournal::markCommitted()
{
    crashPoint("op");
    if (!m_db || m_row == 0)
        return OperationResult::failure(tr("The change was never written down."));
    return m_db->setChangeState(m_row, Registry::ChangeRecord::State::Committed);
}

// When removing the row fails, m_row is kept and the row stays in the database, so the next
// recover() applies the journal again.
void ChangeJournal::forget()
{
    if (!m_db || m_row == 0)
        return;
    crashPoint("op");
    if (m_db->begin().ok && m_db->removeChange(m_row).ok && m_db->commit(false).ok)
        m_row = 0;
    else
        m_db->rollback();
}

void ChangeJournal::apply(bool committed)
{
    // Staged contents never outlive the change. Their names carry its id, so
    // each folder a target lies in is looked through once, however many
    // targets it holds.
    const QStringList staged { QStringLiteral("*.qvpart-") + m_id + QLatin1Char('*') };
    QSet<QString> looked;
    for (const Target &target : std::as_const(m_targets)) {
        const QString folder = QFileInfo(target.path).path();
        if (looked.contains(folder))
            continue;
        looked.insert(folder);
        for (const QString &name : QDir(folder).entryList(staged, QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(folder + QLatin1Char('/') + name);
    }
    // Committed: the aside copy goes. Undone: the aside copy is renamed back over the target, or a
    // target that did not exist before and is now a plain file or link is removed.
    for (const Target &target : std::as_const(m_targets)) {
        const QString aside = asideOf(target.path, target.asideKind, m_id);
        if (committed) {
            // Only ever a file (or a link) was set aside: never take a folder with it.
            const QByteArray encoded = QFile::encodeName(aside);
            struct stat status;
            // lstat() examines a link itself rather than what it points to, and unlink() removes
            // only the link.
            if (::lstat(encoded.constData(), &status) == 0 && !S_ISDIR(status.st_mode))
                ::unlink(encoded.constData());
        } else if (exists(aside)) {
            renameOver(aside, target.path);
        } else if (!target.existed && exists(target.path) && !QFileInfo(target.path).isDir()) {
            QFile::remove(target.path);
        }
    }
    if (committed) {
        // A backup that was given back leaves no empty folders behind it.
        const QString backups = m_resources + QStringLiteral("/Backups/");
        for (const QString &path : std::as_const(m_finishRemoves)) {
            removeAny(path);
            // For resources "/res", removing "/res/Backups/a/b/f" then tries to rmdir
            // "/res/Backups/a/b" and "/res/Backups/a". It stops at "/res/Backups", which lacks the
            // trailing "/", or at the first folder that is not empty.
            for (QString folder = QFileInfo(path).path(); folder.startsWith(backups) && QDir().rmdir(folder);)
                folder = QFileInfo(folder).path();
        }
        // Only ever an empty folder, and never one a link stands for.
        for (const QString &folder : std::as_const(m_finishRemoveFolders)) {
            if (!QFileInfo(folder).isSymLink())
                QDir().rmdir(folder);
        }
    } else {
        // Later renames are reversed first, so when two renames involve the same path they unwind
        // in the opposite order. The existence check lets a repeated recovery skip those already
        // reversed.
        for (auto it = m_undoRenames.crbegin(); it != m_undoRenames.crend(); ++it) {
            if (exists(it->first))
                renameOver(it->first, it->second);
        }
        for (const QString &path : std::as_const(m_undoRemoves))
            removeAny(path);
        // rmdir() fails on a folder that is not empty, so folders that now hold other files are
        // kept.
        for (auto it = m_createdFolders.crbegin(); it != m_createdFolders.crend(); ++it)
            QDir().rmdir(*it);
    }
    // The row goes last: a crash anywhere above leaves it in place, and the next start runs
    // apply() again with the same flag.
    forget();
}

void ChangeJournal::finish()
{
    apply(true);
}

void ChangeJournal::undo()
{
    apply(false);
}

// Missing keys give empty strings and lists. The database pointer stays null until recover() sets
// it. The set is rebuilt so that addCreatedFolders() keeps ignoring duplicates.
ChangeJournal ChangeJournal::fromJson(const QString &resourceDirectory, const QJsonObject &json)
{
    ChangeJournal journal(resourceDirectory, nullptr);
    journal.m_id = json.value(QStringLiteral("id")).toString();
    for (const QJsonValue &value : json.value(QStringLiteral("targets")).toArray())
        journal.addTarget(value[QStringLiteral("path")].toString(), value[QStringLiteral("existed")].toBool(),
                          value[QStringLiteral("aside")].toString());
    journal.m_createdFolders = stringList(json.value(QStringLiteral("createdFolders")));
    journal.m_createdFolderSet = QSet<QString>(journal.m_createdFolders.cbegin(), journal.m_createdFolders.cend());
    for (const QJsonValue &value : json.value(QStringLiteral("undoRenames")).toArray())
        journal.addUndoRename(value[0].toString(), value[1].toString());
    journal.m_undoRemoves = stringList(json.value(QStringLiteral("undoRemoves")));
    journal.m_finishRemoves = stringList(json.value(QStringLiteral("finishRemoves")));
    journal.m_finishRemoveFolders = stringList(json.value(QStringLiteral("finishRemoveFolders")));
    return journal;
}

bool ChangeJournal::recover(const QString &resourceDirectory, Registry::RegistryDatabase *database)
{
    const std::optional<Registry::ChangeRecord> change = database ? database->change() : std::nullopt;
    if (!change)
        return false;
    const QJsonObject json = QJsonDocument::fromJson(change->plan).object();
    // Any state other than Committed is undone.
    const bool committed = change->state == Registry::ChangeRecord::State::Committed;
    ChangeJournal journal = fromJson(resourceDirectory, json);
    journal.m_db = database;
    journal.m_row = change->id;
    journal.apply(committed);
    return true;
}

// The file is removed whether or not its plan was carried out, and true is returned whenever the
// file could be read.
bool ChangeJournal::recoverFile(const QString &resourceDirectory, const QString &committedId, const QString &root)
{
    QFile file(legacyPath(resourceDirectory));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString id = json.value(QStringLiteral("id")).toString();
    ChangeJournal journal = fromJson(resourceDirectory, json);
    // A journal cut short was written before the change touched anything (it
    // was replaced in one rename); one naming anything outside the simulator
    // folder and the resource folder is not ours to carry out.
    const auto below = [](const QString &path, const QString &folder) {
        const QString clean = QDir::cleanPath(path);
        return !folder.isEmpty() && QDir::isAbsolutePath(clean) && clean.startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
    };
    // The id goes into aside names and the staged pattern, so an empty id or one with "/" would
    // point them at other names or folders.
    bool inside = !id.isEmpty() && !id.contains(QLatin1Char('/'));
    QStringList paths = journal.m_createdFolders + journal.m_undoRemoves + journal.m_finishRemoves
                        + journal.m_finishRemoveFolders;
    for (const Target &target : std::as_const(journal.m_targets))
        paths << target.path;
    for (const auto &rename : std::as_const(journal.m_undoRenames))
        paths << rename.first << rename.second;
    for (const QString &path : std::as_const(paths))
        inside = inside && (below(path, root) || below(path, resourceDirectory));
    // Committed only when the recorded id is non-empty and equal to this journal's id; otherwise
    // the plan is undone.
    if (inside)
        journal.apply(!committedId.isEmpty() && committedId == id);
    else
        qWarning().noquote() << tr("The interrupted change %1 names files outside the simulator folder; it was not carried out.")
                                    .arg(QDir::toNativeSeparators(file.fileName()));
    QFile::remove(file.fileName());
    return true;
}

bool ChangeJournal::renameOver(const QString &from, const QString &to)
{
    // rename(2) replaces an existing destination in one step, but fails when the two paths lie on
    // different file systems.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool ChangeJournal::syncFile(const QString &path)
{
    // A read-only descriptor is enough for fsync() on Linux, and it also opens folders, which is
    // why syncFolder() reuses this.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool ChangeJournal::syncFolder(const QString &folder)
{
    return syncFile(folder);
}

void ChangeJournal::syncFileSystemOf(const QString &path)
{
#ifdef Q_OS_LINUX
    // syncfs() flushes only the file system that holds path; if the path cannot be opened, or on
    // other systems, sync() flushes them all.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
        return;
    }
#endif
    Q_UNUSED(path);
    ::sync();
}

void ChangeJournal::crashPoint(const char *point)
{
    // Read once per process; an unset variable makes every crash point return at once.
    static const QByteArray wanted = qgetenv("QVPACKAGER_CRASH_AT");
    if (wanted.isEmpty())
        return;
    if (wanted == point)
        ::raise(SIGKILL);
    // "op:N": the N-th file operation or registry write of this process.
    static std::atomic<int> operations{0};
    // The counter advances only while the variable starts with "op:". So "op:3" kills at the third
    // "op" point, while plain "op" already matched above at the first.
    if (qstrcmp(point, "op") == 0 && wanted.startsWith("op:") && ++operations == wanted.mid(3).toInt())
        ::raise(SIGKILL);
}
