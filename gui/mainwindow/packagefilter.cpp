#include "packagefilter.h"

#include "packagetablemodel.h"

PackageFilter::PackageFilter(bool own, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_own(own)
{
    setSortRole(PackageTableModel::SortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

void PackageFilter::setSearchText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == m_text)
        return;
    m_text = trimmed;
    m_keyMatches.clear();
    invalidateRowsFilter();
}

void PackageFilter::setKeyMatches(const QString &text, const QSet<qint64> &packages)
{
    if (text.trimmed() != m_text || packages == m_keyMatches)
        return;
    m_keyMatches = packages;
    invalidateRowsFilter();
}

QVariant PackageFilter::headerData(int section, Qt::Orientation orientation, int role) const
{
    // A created package was made here, not installed.
    if (m_own && orientation == Qt::Horizontal && role == Qt::DisplayRole && section == PackageTableModel::Installed)
        return tr("Created");
    return QSortFilterProxyModel::headerData(section, orientation, role);
}

bool PackageFilter::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    Q_UNUSED(sourceParent)
    const auto *packages = static_cast<const PackageTableModel *>(sourceModel());
    const PackageTableModel::Row &row = packages->row(sourceRow);
    if (row.own != m_own)
        return false;
    if (m_text.isEmpty())
        return true;
    return row.title.contains(m_text, Qt::CaseInsensitive) || row.author.contains(m_text, Qt::CaseInsensitive)
        || row.fileName.contains(m_text, Qt::CaseInsensitive) || m_keyMatches.contains(row.id);
}
