/*
 * Carries out the file changes of an uninstall under a change journal. declareRemovals() tells the
 * journal each target, and whether it existed, before performRemovals() acts. performRemovals()
 * never deletes outright: a removed file is renamed aside under the change id, and a restore is
 * copied to a staged file that is renamed into place. The folder helpers resolve backslash folder
 * keys against the folders' actual letter case, and remove a folder only when it is empty, real
 * and inside the canonical root.
 */
#include "removalactions.h"

#include "changejournal.h"
#include "entrycontents.h"
#include "simulatorroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <cerrno>
#include <cstring>

namespace {

// A dangling link counts too, since QFileInfo::exists() follows links and would call it absent.
bool existsOrIsLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Copies from to a new file to in pieces, telling copied the size of each;
// stops (and says so in stopped) when copied returns false. A failure names
// the file and the system's reason in *reason (unbuffered, so that it is the
// write's own).
bool copyInPieces(const QString &from, const QString &to, const std::function<bool(qint64)> &copied, bool *stopped,
                  QString *reason)
{
    QFile source(from);
    QFile target(to);
    auto failed = [&](const QString &path, const QFile &file) {
        *reason = QObject::tr("%1 could not be copied: %2").arg(path, file.errorString());
        return false;
    };
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failed(from, source);
    // NewOnly fails when the target already exists, so the caller removes any stale staged file
    // first.
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return failed(to, target);
    QByteArray piece(int(QvPack::EntryContents::kChunk), Qt::Uninitialized);
    for (;;) {
        const qint64 count = source.read(piece.data(), piece.size());
        if (count < 0)
            return failed(from, source);
        if (count == 0)
            break;
        if (target.write(piece.constData(), count) != count)
            return failed(to, target);
        // The target keeps what was written so far; the caller removes it.
        if (!copied(count)) {
            *stopped = true;
            return false;
        }
    }
    target.setPermissions(source.permissions());
    return target.flush();
}

} // namespace

void declareRemovals(ChangeJournal *journal, const QVector<RemovalAction> &actions)
{
    // A restore where the file is gone creates it: undoing removes it again.
    for (const RemovalAction &action : actions)
        journal->addTarget(action.path, existsOrIsLink(action.path), QStringLiteral("qvdel"));
}

OperationResult performRemovals(const QString &changeId, const QVector<RemovalAction> &actions,
                                QStringList *restored, const ProgressFn &progress)
{
    OperationResult result;
    qint64 totalBytes = 0;
    for (const RemovalAction &action : actions)
        totalBytes += action.bytes;
    qint64 doneBytes = 0;
    for (int k = 0; k < actions.size(); ++k) {
        const RemovalAction &action = actions.at(k);
        // The "acting" crash point is reached once, after the first action is done; "op" is
        // reached before every action.
        if (k == 1)
            ChangeJournal::crashPoint("acting");
        // A cancel returns at once, and the actions already done stay as they are here.
        if (!reportProgress(progress, doneBytes, totalBytes)) {
            result.cancel();
            return result;
        }
        ChangeJournal::crashPoint("op");
        const QString aside = ChangeJournal::asideOf(action.path, QStringLiteral("qvdel"), changeId);
        // An empty restoreFrom means a plain removal; a target that is already gone is not an
        // error.
        if (action.restoreFrom.isEmpty()) {
            if (existsOrIsLink(action.path) && !ChangeJournal::renameOver(action.path, aside)) {
                result.fail(action.path, QString::fromLocal8Bit(std::strerror(errno)));
                return result;
            }
        } else {
            // The copy goes to a staged path first, so the target is not touched until the whole
            // earlier file exists.
            const QString staged = ChangeJournal::stagedPrefixOf(action.path, changeId);
            QFile::remove(staged);
            bool stopped = false;
            qint64 copiedBytes = 0;
            QString reason;
            bool copied = copyInPieces(action.restoreFrom, staged, [&](qint64 count) {
                // Capped at the declared size, so a file that grew keeps progress within the
                // total: with bytes 100 and pieces of 64, progress goes 64, then 100.
                copiedBytes = qMin(copiedBytes + count, action.bytes);
                return reportProgress(progress, doneBytes + copiedBytes, totalBytes);
            }, &stopped, &reason);
            if (stopped) {
                QFile::remove(staged);
                result.cancel();
                return result;
            }
            // The current file is moved aside first, then the staged copy is renamed over the
            // path; either rename failing ends with errno as the reason.
            if (copied && ((existsOrIsLink(action.path) && !ChangeJournal::renameOver(action.path, aside))
                           || !ChangeJournal::renameOver(staged, action.path))) {
                reason = QString::fromLocal8Bit(std::strerror(errno));
                copied = false;
            }
            if (!copied) {
                QFile::remove(staged);
                result.fail(action.path, QObject::tr("The earlier file could not be put back: %1").arg(reason));
                return result;
            }
            if (restored)
                *restored << action.text;
        }
        // Progress advances by the declared size, not by what was copied.
        doneBytes += action.bytes;
    }
    reportProgress(progress, totalBytes, totalBytes);
    return result;
}

// Gives the exact name when it exists, otherwise the one entry that matches it case-insensitively.
// When none match, or several do ("Foo" and "FOO" for "foo"), it gives an empty string.
QString nameInFolder(const QString &folder, const QString &name)
{
    if (QFileInfo::exists(folder + QLatin1Char('/') + name))
        return name;
    QString found;
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                       | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!found.isEmpty())
            return QString();
        found = entry;
    }
    return found;
}

// Walks the key part by part from the root, without its trailing "/": with root "/sim/",
// "Scenery\Tex" gives "/sim/Scenery/Tex" in the folders' real case. It gives an empty string when
// any part is missing or ambiguous.
QString folderPathOf(const QvPack::SimulatorRoot &root, const QString &folderKey)
{
    QString path = root.path();
    path.chop(1);
    for (const QString &part : folderKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        const QString actual = nameInFolder(path, part);
        if (actual.isEmpty())
            return QString();
        path += QLatin1Char('/') + actual;
    }
    return path;
}

// Returns true when there is nothing to do or the folder went. It returns false, with *problem
// set, only when a folder with no visible entries stays.
bool removeEmptiedFolder(const QvPack::SimulatorRoot &root, const QString &folderKey, Problem *problem)
{
    const QString path = folderPathOf(root, folderKey);
    if (path.isEmpty())
        return true; // not there
    const QFileInfo info(path);
    // A folder that is not a real folder, is a link, or resolves outside the root is left alone
    // and not reported.
    if (!info.isDir() || info.isSymLink() || !root.containsCanonical(info.canonicalFilePath()))
        return true;
    const QDir folder(path);
    if (!folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        return true; // files still in it keep it
    // The first listing skips hidden and system entries; if only those remain, the folder is kept
    // and reported.
    const bool holdsHidden = !folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
    if (!holdsHidden && root.removeFolder(path))
        return true;
    const QString reason = holdsHidden ? QObject::tr("it holds hidden files") : systemReason(errno);
    *problem = { path, QObject::tr("The folder could not be removed: %1.").arg(reason) };
    return false;
}
