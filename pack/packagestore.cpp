#include "packagestore.h"

#include "changejournal.h"
#include "contenthash.h"
#include "common.h"
#include "filecopy.h"
#include "freespace.h"
#include "operationresult.h"
#include "registrytransaction.h"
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

OperationResult Placement::place(const QString &packageFile, bool own, const QString &changeId)
{
    const QString folder = directory(own);
    const OperationResult made = FileCopy::makeFolders(folder);
    if (!made.ok)
        return made;
    m_target = storedPath(QFileInfo(packageFile).fileName(), own);

    // The new copy is written beside the old one first, under the change's
    // name for it: a copy cut short by a full disk never takes the place of a
    // sound one, and the change's journal removes it after a kill.
    QFile source(packageFile);
    QFile copy(stagedCopy(m_target, changeId));
    // The problem names the package or the copy, as the user knows it.
    auto copyFailed = [&](const OperationResult &failed) {
        if (copy.isOpen())
            copy.remove();
        return failed;
    };
    if (!source.open(QIODevice::ReadOnly))
        return copyFailed(OperationResult::failure(QObject::tr("%1 could not be read: %2").arg(packageFile, source.errorString())));
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return copyFailed(OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(m_target, copy.errorString())));
    // Through the descriptors, whose failures carry the system's reason
    // ("No space left on device"), which QFile's buffered writes may lose.
    const OperationResult copied = FileCopy::copyOpen(source.handle(), packageFile, copy.handle(), m_target);
    if (!copied.ok)
        return copyFailed(copied);

    if (QFileInfo::exists(m_target)) {
        m_previous = previousCopy(m_target, changeId);
        QFile::remove(m_previous);
        ChangeJournal::crashPoint("op");
        if (::rename(QFile::encodeName(m_target).constData(), QFile::encodeName(m_previous).constData()) != 0) {
            const QString reason = systemReason(errno);
            m_previous.clear();
            copy.remove();
            return OperationResult::failure(QObject::tr("%1 could not be replaced: %2").arg(m_target, reason));
        }
    }
    copy.close();
    ChangeJournal::crashPoint("op");
    if (::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(m_target).constData()) != 0) {
        const QString reason = systemReason(errno);
        copy.remove();
        if (!m_previous.isEmpty())
            QFile::rename(m_previous, m_target);
        m_previous.clear();
        return OperationResult::failure(QObject::tr("%1 could not be written: %2").arg(m_target, reason));
    }
    m_placed = true;
    return OperationResult();
}

void Placement::keep()
{
    if (!m_previous.isEmpty())
        QFile::remove(m_previous);
    m_previous.clear();
    m_placed = false;
}

void Placement::undo()
{
    if (!m_placed)
        return;
    QFile::remove(m_target);
    if (!m_previous.isEmpty())
        QFile::rename(m_previous, m_target);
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
    RegistryTransaction change(settings);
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
    const OperationResult placed = copy.place(packageFile, own, id);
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
