#include "removalactions.h"

#include "changejournal.h"
#include "simulatorroot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void declareRemovals(ChangeJournal *journal, const QVector<RemovalAction> &actions)
{
    // A restore where the file is gone creates it: undoing removes it again.
    // Declared before the journal opens its folders: what stands there is
    // looked at by name, and only decides whether undoing removes a file.
    for (const RemovalAction &action : actions) {
        struct stat status;
        const bool there = ::lstat(QFile::encodeName(action.path).constData(), &status) == 0;
        journal->addTarget(action.path, there, QStringLiteral("qvdel"));
    }
}

OperationResult performRemovals(const ChangeJournal &journal, const QVector<RemovalAction> &actions,
                                QStringList *restored, const ProgressFn &progress)
{
    OperationResult result;
    qint64 totalBytes = 0;
    for (const RemovalAction &action : actions)
        totalBytes += action.bytes;
    qint64 doneBytes = 0;
    const QString id = journal.id();
    for (int k = 0; k < actions.size(); ++k) {
        const RemovalAction &action = actions.at(k);
        if (k == 1)
            ChangeJournal::crashPoint("acting");
        if (!reportProgress(progress, doneBytes, totalBytes)) {
            result.cancel();
            return result;
        }
        ChangeJournal::crashPoint("op");
        QString name, error;
        const DiskArea::Folder folder = journal.folderOf(action.path, &name, nullptr, &error);
        if (!folder.isValid()) {
            result.fail(action.path, error);
            return result;
        }
        const QString aside = QStringLiteral(".%1.qvdel-%2").arg(name, id);
        struct stat status;
        const bool there = folder.status(name, &status) == 0;
        if (there && S_ISDIR(status.st_mode)) {
            result.fail(action.path, QObject::tr("A folder stands where the file was."));
            return result;
        }
        if (action.restoreFrom.isEmpty()) {
            if (const int failed = there ? folder.rename(name, aside) : 0) {
                result.fail(action.path, systemErrorText(failed));
                return result;
            }
        } else {
            QString copyName;
            const DiskArea::Folder copyFolder = journal.folderOf(action.restoreFrom, &copyName, nullptr, &error);
            int source = -1;
            int target = -1;
            int failed = copyFolder.isValid() ? copyFolder.openFile(copyName, &source) : EINVAL;
            if (failed != 0) {
                result.fail(action.path, QObject::tr("The copy of the earlier file, %1, cannot be read: %2")
                                             .arg(QDir::toNativeSeparators(action.restoreFrom),
                                                  copyFolder.isValid() ? systemErrorText(failed) : error));
                return result;
            }
            const QString staged = QStringLiteral(".%1.qvpart-%2").arg(name, id);
            folder.removeFile(staged);
            failed = folder.createFile(staged, &target);
            qint64 copiedBytes = 0;
            if (failed == 0) {
                failed = copyFileContents(source, target, [&](qint64 count) {
                    copiedBytes = qMin(copiedBytes + count, action.bytes);
                    return reportProgress(progress, doneBytes + copiedBytes, totalBytes);
                });
                ::close(target);
            }
            ::close(source);
            if (failed == 0 && there)
                failed = folder.rename(name, aside);
            if (failed == 0)
                failed = folder.rename(staged, name);
            if (failed != 0) {
                folder.removeFile(staged);
                if (failed == ECANCELED)
                    result.cancel();
                else
                    result.fail(action.path, QObject::tr("The earlier file could not be put back: %1")
                                                 .arg(systemErrorText(failed)));
                return result;
            }
            if (restored)
                *restored << action.text;
        }
        doneBytes += action.bytes;
    }
    reportProgress(progress, totalBytes, totalBytes);
    return result;
}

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

bool emptiedFolderGone(const QvPack::SimulatorRoot &root, const QString &folderKey, Problem *problem)
{
    const QString path = folderPathOf(root, folderKey);
    if (path.isEmpty())
        return true; // not there
    const QFileInfo info(path);
    if (!info.isDir() || info.isSymLink())
        return true;
    const QDir folder(path);
    if (!folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        return true; // files still in it keep it
    const bool holdsHidden = !folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
    *problem = { path, holdsHidden ? QObject::tr("The folder could not be removed: it holds hidden files.")
                                   : QObject::tr("The folder could not be removed.") };
    return false;
}
