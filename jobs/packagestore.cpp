#include "packagestore.h"

#include "changejournal.h"
#include "contenthash.h"
#include "common.h"
#include "filecopy.h"
#include "freespace.h"
#include "operationresult.h"
#include "settingstransaction.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>

namespace PackageStore {

QString directory(bool own)
{
    return Common::resourceDirectory() + (own ? QStringLiteral("/OwnPackages") : QStringLiteral("/Packages"));
}

QString storedPath(const QString &fileName, bool own)
{
    return directory(own) + QLatin1Char('/') + fileName;
}

Placement::~Placement()
{
    if (m_placed)
        undo();
}

QString Placement::stagedCopy(const QString &target, const QString &changeId)
{
    return ChangeJournal::stagedPrefixOf(target, changeId);
}

QString Placement::previousCopy(const QString &target, const QString &changeId)
{
    return ChangeJournal::asideOf(target, QStringLiteral("previous"), changeId);
}

OperationResult Placement::place(const QString &packageFile, bool own, const ChangeJournal &journal)
{
    m_target = storedPath(QFileInfo(packageFile).fileName(), own);
    QString error;
    QStringList made;
    m_folder = journal.folderOf(m_target, &m_name, &made, &error);
    if (!m_folder.isValid())
        return OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(m_target, error));
    const auto nameOf = [](const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); };
    const QString staged = nameOf(stagedCopy(m_target, journal.id()));

    // The new copy is written beside the old one first, under the change's
    // name for it: a copy cut short by a full disk never takes the place of a
    // sound one, and the change's journal removes it after a kill.
    QFile source(packageFile);
    if (!source.open(QIODevice::ReadOnly))
        return OperationResult::failure(QObject::tr("%1 could not be read: %2").arg(packageFile, source.errorString()));
    int fd = -1;
    ChangeJournal::crashPoint("op");
    if (const int failed = m_folder.createFile(staged, &fd))
        return OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(m_target, systemReason(failed)));
    // Through the descriptors, whose failures carry the system's reason
    // ("No space left on device"), which QFile's buffered writes may lose.
    const OperationResult copied = FileCopy::copyOpen(source.handle(), packageFile, fd, m_target);
    ::close(fd);
    if (!copied.ok) {
        m_folder.removeFile(staged);
        return copied;
    }

    struct stat there;
    if (m_folder.status(m_name, &there) == 0) {
        m_previous = nameOf(previousCopy(m_target, journal.id()));
        ChangeJournal::crashPoint("op");
        if (const int failed = m_folder.rename(m_name, m_previous)) {
            m_previous.clear();
            m_folder.removeFile(staged);
            return OperationResult::failure(QObject::tr("%1 could not be replaced: %2").arg(m_target, systemReason(failed)));
        }
    }
    ChangeJournal::crashPoint("op");
    if (const int failed = m_folder.rename(staged, m_name)) {
        m_folder.removeFile(staged);
        if (!m_previous.isEmpty())
            m_folder.rename(m_previous, m_name);
        m_previous.clear();
        return OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(m_target, systemReason(failed)));
    }
    m_placed = true;
    return OperationResult();
}

void Placement::keep()
{
    if (!m_previous.isEmpty())
        m_folder.removeFile(m_previous);
    m_previous.clear();
    m_placed = false;
}

void Placement::undo()
{
    if (!m_placed)
        return;
    m_folder.removeFile(m_name);
    if (!m_previous.isEmpty())
        m_folder.rename(m_previous, m_name);
    m_previous.clear();
    m_placed = false;
}

OperationResult registerPackage(Settings *settings, const QString &packageFile, const QString &title, bool own)
{
    // Journalled as an install's copy is, so that a kill leaves the store
    // with the earlier copy or the new one, and nothing beside it. The
    // transaction undoes the journal when it is not committed, so the journal
    // outlives it.
    std::optional<ChangeJournal> journal;
    SettingsTransaction change(settings);
    const OperationResult begun = change.begin();
    if (!begun.ok)
        return begun;
    const QString stored = storedPath(QFileInfo(packageFile).fileName(), own);
    const OperationResult room = QvPack::FreeSpace::check(
        { { directory(own), { QFileInfo(packageFile).size() },
            QvPack::FreeSpace::missingFolders(Common::resourceDirectory(), { stored }) } });
    if (!room.ok)
        return room;
    journal.emplace(Common::resourceDirectory(), settings->database());
    const QString id = journal->id();
    if (QFileInfo::exists(stored)) {
        journal->addUndoRename(Placement::previousCopy(stored, id), stored);
        journal->addFinishRemove(Placement::previousCopy(stored, id));
    } else {
        journal->addUndoRemove(stored);
    }
    journal->addUndoRemove(Placement::stagedCopy(stored, id));
    QString error;
    if (!journal->write(&error))
        return OperationResult::failure(QObject::tr("The registry could not be changed: %1").arg(error));
    change.setJournal(&*journal);
    Placement copy;
    const OperationResult placed = copy.place(packageFile, own, *journal);
    if (!placed.ok)
        return placed;
    copy.forget(); // from here on the journal finishes or undoes it
    Registry::PackageRecord record;
    if (const Package *earlier = settings->findPackage(QFileInfo(packageFile).fileName(), own))
        record = settings->database()->packageById(earlier->Id).value_or(record);
    record.fileName = QFileInfo(packageFile).fileName();
    record.own = own;
    record.title = title;
    record.at = QDateTime::currentSecsSinceEpoch();
    record.storedSize = QFileInfo(packageFile).size();
    record.storedHash = Registry::contentHashOfFile(AT_FDCWD, QFile::encodeName(packageFile).constData(), &error);
    change.stage([record](Registry::RegistryDatabase &db) mutable {
        return record.id ? db.updatePackage(record) : db.addPackage(&record);
    });
    const OperationResult committed = change.commit();
    if (!committed.ok)
        return OperationResult::failure(QObject::tr("The registry could not be changed: %1").arg(committed.text()));
    return OperationResult();
}

} // namespace PackageStore
