#include "packageuninstaller.h"

#include "archive.h"
#include "common.h"
#include "entrypath.h"
#include "packagestore.h"
#include "settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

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

bool sameContents(const QString &path, const QByteArray &expected)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == expected;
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
    if (m_package->Path && *m_package->Path)
        return QString::fromLatin1(m_package->Path);
    // Not filled in: where the store keeps a package of this name.
    return PackageStore::storedPath(QString::fromLatin1(m_package->Filename ? m_package->Filename : ""),
                                    m_package->OwnPackage);
}

QString PackageUninstaller::packageFileName() const
{
    return QFileInfo(storedPath()).fileName();
}

void PackageUninstaller::open()
{
    if (!storedCopyMissing())
        m_archive->Open();
}

bool PackageUninstaller::storedCopyMissing() const
{
    return !QFileInfo(storedPath()).isFile();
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
    const QByteArray packed = m_archive->ReadContents(index, &error);
    if (!error.isEmpty()) {
        *reason = error;
        return RowState::NotCarried;
    }
    return sameContents(path, packed) ? RowState::Removable : RowState::Changed;
}

// One component of a path as the folder actually names it, letter case
// aside; empty when nothing or more than one entry matches.
static QString nameInFolder(const QString &folder, const QString &name)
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

QString PackageUninstaller::validatedKeyPath(const QString &key, QString *reason) const
{
    const int split = key.lastIndexOf(QLatin1Char('\\')) + 1;
    const QByteArray directory = key.left(split).toLatin1();
    const QByteArray fileName = key.mid(split).toLatin1();
    const QString unsafe = QvPack::unsafeEntryPathReason(directory, fileName);
    if (!unsafe.isEmpty()) {
        *reason = unsafe;
        return {};
    }
    const QString root = canonicalRoot();
    if (root.isEmpty()) {
        *reason = QObject::tr("The simulator folder does not exist.");
        return {};
    }
    QString path = root;
    const QStringList parts = (QvPack::relativeDirectoryOnDisk(directory) + QString::fromLatin1(fileName))
                                  .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QString actual = nameInFolder(path, part);
        if (actual.isEmpty())
            return root + QLatin1Char('/') + parts.join(QLatin1Char('/')); // not there: nothing to delete
        path += QLatin1Char('/') + actual;
    }
    const QFileInfo info(path);
    if (!isInside(info.canonicalFilePath(), root)) {
        *reason = QObject::tr("It lies outside the simulator folder.");
        return {};
    }
    return path;
}

void PackageUninstaller::findRowsFromRegistry()
{
    const QString ownKey = packageFileName().toLower();
    const auto &owners = m_settings->AllExisitingFiles;
    QStringList keys;
    for (auto owner = owners.cbegin(); owner != owners.cend(); ++owner) {
        if (owner.key().toLower() != ownKey)
            continue;
        for (auto file = owner.value().cbegin(); file != owner.value().cend(); ++file) {
            if (file.value() && !keys.contains(file.key()))
                keys << file.key();
        }
    }
    for (const QString &key : std::as_const(keys)) {
        Row row;
        row.text = key;
        row.key = key;
        for (auto owner = owners.cbegin(); owner != owners.cend(); ++owner) {
            if (owner.key().toLower() != ownKey && owner.value().value(key, false))
                row.otherOwners << owner.key();
        }
        const QString path = validatedKeyPath(key, &row.reason);
        if (path.isEmpty()) {
            row.state = RowState::Unsafe;
        } else if (!row.otherOwners.isEmpty()) {
            row.state = RowState::Shared;
        } else if (!QFileInfo(path).exists()) {
            row.state = RowState::Absent;
        } else {
            row.state = RowState::NotCarried;
            row.reason = QObject::tr("The stored copy of the package is missing, so this file cannot be "
                                     "compared with what the package brought.");
        }
        m_rows.append(row);
    }
}

void PackageUninstaller::findRows()
{
    const QString ownKey = packageFileName().toLower();
    const auto &owners = m_settings->AllExisitingFiles;

    m_rows.clear();
    m_rowsFromRegistry = storedCopyMissing();
    if (m_rowsFromRegistry) {
        findRowsFromRegistry();
        return;
    }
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
    const int total = m_rowsFromRegistry ? m_rows.size() : m_archive->count();
    for (int i = 0; i < total; ++i) {
        if (!reportProgress(progress, i, total)) {
            result.cancelled = true;
            return result;
        }
        if (i >= ticks.size() || !ticks.at(i))
            continue;

        QString reason;
        const QString path = m_rowsFromRegistry ? validatedKeyPath(m_rows.at(i).key, &reason)
                                                : validatedDeletePath(i, &reason);
        if (path.isEmpty()) {
            result.notDeleted << QObject::tr("%1: %2").arg(
                m_rowsFromRegistry ? m_rows.at(i).text : m_archive->GetFile(i)->entryName(), reason);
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
