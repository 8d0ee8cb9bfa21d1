/*
 * Holds one Row per package that RegistryView lists and has not marked removed, rebuilt as a whole
 * by reload. Installed rows take file counts and stored sizes from the registry database when one
 * is open. Created rows take author, file count and keys from a summary of their stored copy,
 * cached in m_stored by file name. The check's problems arrive separately through setProblems and
 * show in the Status column. Besides display text, the model gives the PackageFilters OwnRole for
 * splitting the two tables and SortRole values for sorting.
 */
#include "packagetablemodel.h"

#include "common.h"
#include "packagestore.h"
#include "registrydatabase.h"
#include "registryview.h"
#include "storedsummary.h"

#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QIcon>
#include <QLocale>
#include <QSet>

// Local time from the seconds since the epoch.
QString PackageTableModel::dateText(qint64 secondsSinceEpoch)
{
    // The date as the user's locale writes it short, and the minute: seconds say nothing here.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(secondsSinceEpoch);
    return QLocale().toString(at.date(), QLocale::ShortFormat) + QLatin1Char(' ')
        + at.time().toString(QStringLiteral("HH:mm"));
}

QString PackageTableModel::sizeText(qint64 bytes)
{
    // One decimal, SI units: 1500000 bytes reads as "1.5 MB".
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

PackageTableModel::PackageTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

const PackageTableModel::Stored &PackageTableModel::storedOf(const Package &package, qint64 size)
{
    auto known = m_stored.find(package.fileName);
    // Reused only when both the size and the time are unchanged; otherwise the stored copy is read
    // again.
    if (known != m_stored.end() && known->size == size && known->at == package.at)
        return *known;
    Stored stored;
    stored.size = size;
    stored.at = package.at;
    const QvPack::StoredSummary summary = QvPack::summaryOfStoredPackage(PackageStore::storedPath(package.fileName, true));
    // An unreadable summary leaves the fields at Stored's defaults, and that entry is still cached
    // against this size and time.
    if (summary.read) {
        stored.author = summary.author;
        stored.files = summary.files;
        stored.keys = summary.keys;
    }
    return *m_stored.insert(package.fileName, stored);
}

void PackageTableModel::reload(const RegistryView &settings)
{
    beginResetModel();
    m_rows.clear();
    QHash<qint64, qint64> counts;
    QHash<qint64, qint64> sizes;
    // With no database, counts and sizes stay empty: installed rows show 0 files and no size.
    if (const Registry::RegistryDatabase *db = settings.database()) {
        counts = db->fileCounts();
        for (const Registry::PackageRecord &record : db->packages())
            sizes.insert(record.id, record.storedSize);
    }
    const QString current = Common::absoluteCleanPath(settings.simulatorFolder);
    m_rows.reserve(settings.packages.size());
    QSet<QString> created;
    for (Package *package : settings.packages) {
        if (package->removed)
            continue;
        Row row;
        row.package = package;
        row.title = package->title;
        row.author = package->author;
        row.fileName = package->fileName;
        row.own = package->own;
        row.id = package->id;
        row.at = package->at;
        // -1 keeps the Files cell blank; created rows replace it from their stored copy below.
        row.files = row.own ? -1 : counts.value(package->id, 0);
        // -1 leaves the Size cell blank, and it also sorts below every real size.
        row.size = sizes.value(package->id, -1);
        row.storedCopyMissing = package->storedCopyMissing;
        if (row.own) {
            // The registry records no files and no author of a package made here: its stored copy tells them.
            created.insert(row.fileName);
            const Stored &stored = storedOf(*package, row.size);
            if (row.author.isEmpty())
                row.author = stored.author;
            row.files = stored.files;
            row.keys = stored.keys;
        } else if (!package->rootPath.isEmpty()) {
            const QString folder = Common::absoluteCleanPath(package->rootPath);
            row.folder = QDir::toNativeSeparators(folder);
            // Compared as cleaned absolute paths, so separators or "." parts alone do not mark a
            // package as being in another folder.
            row.otherFolder = folder != current;
        }
        m_rows.append(row);
    }
    // Forgets the packages no longer listed.
    for (auto it = m_stored.begin(); it != m_stored.end();)
        it = created.contains(it.key()) ? std::next(it) : m_stored.erase(it);
    endResetModel();
}

bool PackageTableModel::anyInOtherFolder() const
{
    for (const Row &row : m_rows) {
        if (row.otherFolder)
            return true;
    }
    return false;
}

void PackageTableModel::setProblems(const QHash<QString, QString> &problems)
{
    m_problems = problems;
    // Problems are keyed by file name. With no rows, nothing is emitted, as index(-1, Status)
    // would be invalid.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0, Status), index(m_rows.size() - 1, Status));
}

QStringList PackageTableModel::folders() const
{
    QStringList folders;
    QSet<QString> seen;
    for (const Row &row : m_rows) {
        // In first-seen order, each folder once, natively spelt.
        if (!row.own && !row.folder.isEmpty() && !seen.contains(row.folder)) {
            seen.insert(row.folder);
            folders << row.folder;
        }
    }
    return folders;
}

QString PackageTableModel::statusOf(const Row &row) const
{
    QStringList texts;
    // Lines are joined by newlines: the cell shows the first and the tooltip shows them all.
    if (row.storedCopyMissing)
        texts << tr("Stored copy missing");
    // The check looks at installed packages only; a created one of the same name is another.
    const QString problem = row.own ? QString() : m_problems.value(row.fileName);
    if (!problem.isEmpty())
        texts << problem;
    return texts.join(QLatin1Char('\n'));
}

int PackageTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int PackageTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PackageTableModel::data(const QModelIndex &index, int role) const
{
    // A row beyond the rows now held gets nothing.
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    // These roles answer for any column.
    switch (role) {
    case OwnRole:
        return row.own;
    case IdRole:
        return row.id;
    case FileNameRole:
        return row.fileName;
    default:
        break;
    }
    const QString status = index.column() == Status ? statusOf(row) : QString();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case Title:
            return row.title;
        case Author:
            return row.author;
        case File:
            return row.fileName;
        case Installed:
            // A time of 0 or less leaves the cell blank.
            return row.at > 0 ? dateText(row.at) : QString();
        case Files:
            return row.files >= 0 ? QLocale().toString(row.files) : QString();
        case Size:
            return row.size >= 0 ? sizeText(row.size) : QString();
        case Folder:
            // Said where it matters: a package of another folder than the current one.
            return row.otherFolder ? row.folder : QString();
        case Status:
            return status.isEmpty() ? QString() : status.section(QLatin1Char('\n'), 0, 0);
        }
    }
    // Numbers sort by value, not by their locale text; Status puts rows with a problem apart from
    // those without.
    if (role == SortRole) {
        switch (index.column()) {
        case Installed:
            return row.at;
        case Files:
            return row.files;
        case Size:
            return row.size;
        case Status:
            return status.isEmpty() ? 0 : 1;
        default:
            // Compared by PackageFilter as a person reads it: numbers as numbers, any case.
            return data(index, Qt::DisplayRole).toString();
        }
    }
    if (role == Qt::ToolTipRole) {
        QStringList tip;
        if ((index.column() == Status || index.column() == Title) && !status.isEmpty())
            tip << status;
        if (row.otherFolder && (index.column() == Title || index.column() == Folder))
            tip << tr("Installed into %1, not into the current simulator folder.").arg(row.folder);
        if (!tip.isEmpty())
            return tip.join(QLatin1Char('\n'));
    }
    if (role == Qt::FontRole && index.column() == Folder && row.otherFolder) {
        QFont font;
        font.setBold(true);
        return font;
    }
    if (role == Qt::DecorationRole && index.column() == Status && !status.isEmpty())
        return QIcon(QStringLiteral(":/images/images/warning.png"));
    if (role == Qt::TextAlignmentRole && (index.column() == Files || index.column() == Size))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant PackageTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Other orientations and roles are answered by the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Title:
        return tr("Title");
    case Author:
        return tr("Author");
    case File:
        return tr("File");
    case Installed:
        return tr("Installed");
    case Files:
        return tr("Files");
    case Size:
        return tr("Size");
    case Folder:
        return tr("Simulator Folder");
    case Status:
        return tr("Status");
    }
    return {};
}
