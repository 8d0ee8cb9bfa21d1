#include "packageuninstaller.h"

#include "archive.h"
#include "common.h"
#include "entrypath.h"
#include "settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <cstring>

using QvPack::Archive;
using QvPack::EntryState;
using QvPack::FileInformation;

namespace {

QString withSlash(QString folder)
{
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

bool isInside(const QString &canonicalPath, const QString &canonicalRoot)
{
    return !canonicalRoot.isEmpty() && canonicalPath.startsWith(canonicalRoot + QLatin1Char('/'));
}

QString parentOf(const QString &canonicalPath)
{
    return canonicalPath.left(canonicalPath.lastIndexOf(QLatin1Char('/')));
}

// Compares the file at path with contents piece by piece, holding neither
// whole. False when they differ; error is set when the package's side cannot
// be read (and then nothing can be said about the file).
bool sameContents(const QString &path, const QvPack::EntryContents &contents, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray disk;
    const bool same = contents.stream([&](const char *bytes, qint64 count) {
        disk.resize(count);
        return file.read(disk.data(), count) == count && std::memcmp(disk.constData(), bytes, size_t(count)) == 0;
    }, error);
    return same && file.atEnd();
}

} // namespace

QString PackageUninstaller::initialOwner()
{
    return QStringLiteral("-Initial-");
}

PackageUninstaller::PackageUninstaller(Settings *settings, Package *package)
    : m_settings(settings)
    , m_package(package)
    , m_root(withSlash(settings->QuarveloDir))
{
    const QByteArray path = QByteArray(package->Path ? package->Path : "");
    m_archive = std::make_unique<Archive>(path.constData());
    m_archive->SetAttribute(Archive::RootPath, m_root.toLatin1().constData());
    m_archive->SetAttribute(Archive::SkipContents, true);
}

PackageUninstaller::~PackageUninstaller() = default;

QString PackageUninstaller::storedPath() const
{
    return QString::fromLatin1(m_package->Path ? m_package->Path : "");
}

QString PackageUninstaller::packageFileName() const
{
    return QFileInfo(storedPath()).fileName();
}

void PackageUninstaller::open()
{
    m_archive->Open();
}

QString PackageUninstaller::canonicalRoot() const
{
    return QFileInfo(m_root).canonicalFilePath();
}

QString PackageUninstaller::validatedDeletePath(int index, QString *reason) const
{
    const FileInformation *entry = m_archive->GetFile(index);
    // Open marks unsafe entries; asking again keeps an entry changed since from slipping through.
    const QString unsafe = entry->state == EntryState::Unsafe
                               ? entry->problem
                               : QvPack::unsafeEntryPathReason(entry->directory, entry->fileName);
    if (entry->state == EntryState::Unsafe || !unsafe.isEmpty()) {
        *reason = unsafe.isEmpty() ? QObject::tr("Its path is not safe.") : unsafe;
        return {};
    }
    const QString relative = QvPack::relativeDirectoryOnDisk(entry->directory)
                             + QString::fromLatin1(entry->fileName);

    const QString root = canonicalRoot();
    if (root.isEmpty()) {
        *reason = QObject::tr("The simulator folder does not exist.");
        return {};
    }
    const QString path = m_root + relative;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return path; // nothing there, nothing to delete

    // Links are judged by where they lead; one that leads nowhere is left alone.
    if (!isInside(info.canonicalFilePath(), root)) {
        *reason = QObject::tr("It lies outside the simulator folder.");
        return {};
    }
    return path;
}

PackageUninstaller::RowState PackageUninstaller::compareWithDisk(int index, const QString &path,
                                                                 QString *reason) const
{
    const FileInformation *entry = m_archive->GetFile(index);
    const QFileInfo info(path);
    if (!info.exists())
        return RowState::Absent;
    if (entry->state != EntryState::Sound || entry->compressedSize <= 0) {
        *reason = entry->state == EntryState::Sound || entry->problem.isEmpty()
                      ? QObject::tr("The package lists this file without carrying it.")
                      : entry->problem;
        return RowState::NotCarried;
    }
    if (!info.isFile() || info.size() != entry->size)
        return RowState::Changed;

    QString error;
    const QvPack::EntryContents packed = m_archive->Contents(index, &error);
    if (packed.isEmpty()) {
        *reason = error;
        return RowState::NotCarried;
    }
    const bool same = sameContents(path, packed, &error);
    if (!error.isEmpty()) {
        *reason = error;
        return RowState::NotCarried;
    }
    return same ? RowState::Removable : RowState::Changed;
}

void PackageUninstaller::findRows()
{
    const QString ownKey = packageFileName().toLower();
    const auto &owners = m_settings->AllExisitingFiles;

    m_rows.clear();
    for (int i = 0; i < m_archive->count(); ++i) {
        Row row;
        row.text = m_archive->GetFile(i)->entryName();
        row.key = row.text.toLower();

        for (auto owner = owners.cbegin(); owner != owners.cend(); ++owner) {
            if (owner.key().toLower() == ownKey)
                continue;
            if (owner.value().value(row.key, false))
                row.otherOwners << owner.key();
        }

        const QString path = validatedDeletePath(i, &row.reason);
        if (path.isEmpty())
            row.state = RowState::Unsafe;
        else if (!row.otherOwners.isEmpty())
            row.state = RowState::Shared;
        else
            row.state = compareWithDisk(i, path, &row.reason);
        row.defaultTick = row.state == RowState::Removable;
        m_rows.append(row);
    }
}

QVector<bool> PackageUninstaller::defaultTicks() const
{
    QVector<bool> ticks;
    for (const Row &row : m_rows)
        ticks.append(row.defaultTick);
    return ticks;
}

bool PackageUninstaller::removeFolderIfEmptied(const QString &filePath, QString *problem) const
{
    const QString root = canonicalRoot();
    const QString folder = QFileInfo(QFileInfo(filePath).absolutePath()).canonicalFilePath();
    // Never the root, nothing outside it, and nothing directly below it: the
    // category folders belong to the simulator.
    if (!isInside(folder, root) || parentOf(folder) == root)
        return true;
    // The default listing leaves hidden files out; such a folder is not empty
    // to rmdir, stays, and is reported.
    if (!QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        return true;
    if (QDir().rmdir(folder))
        return true;
    *problem = QObject::tr("%1: The folder could not be removed.").arg(folder);
    return false;
}

PackageUninstaller::Result PackageUninstaller::uninstall(const QVector<bool> &ticks,
                                                         const ProgressFn &progress)
{
    Result result;
    const int total = m_archive->count();
    for (int i = 0; i < total; ++i) {
        if (!reportProgress(progress, i, total)) {
            result.cancelled = true;
            return result;
        }
        if (i >= ticks.size() || !ticks.at(i))
            continue;

        QString reason;
        const QString path = validatedDeletePath(i, &reason);
        if (path.isEmpty()) {
            result.notDeleted << QObject::tr("%1: %2").arg(m_archive->GetFile(i)->entryName(), reason);
            continue;
        }
        QFile file(path);
        if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
            continue;
        if (!file.remove()) {
            result.notDeleted << QObject::tr("%1: %2").arg(path, file.errorString());
            continue;
        }
        QString problem;
        if (!removeFolderIfEmptied(path, &problem))
            result.notDeleted << problem;
    }
    reportProgress(progress, total, total);

    // The store copy goes last so that a cancelled run can be repeated.
    QFile stored(storedPath());
    if (stored.exists() && !stored.remove())
        result.notDeleted << QObject::tr("%1: %2").arg(stored.fileName(), stored.errorString());

    // The check after the save drops the record; it is not touched again.
    const QString name = packageFileName();
    m_package->Removed = true;
    if (!m_settings->SaveSettings())
        result.saveError = m_settings->lastError();
    qDebug() << "Uninstalled" << name << "kept:" << result.notDeleted;
    return result;
}
