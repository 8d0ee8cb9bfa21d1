/*
 * Filters and sorts one table's rows of the PackageTableModel, its own flag choosing the created
 * or the installed packages. A search text, trimmed, matches title, author or file name
 * case-insensitively, then the key search's result set that setKeyMatches brings later for that
 * same text, then, from three characters, the keys a row carries. Sorting reads SortRole and
 * compares two strings with compareNaturally, leaving other values to the base class.
 */
#include "packagefilter.h"

#include "keysearch.h"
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
    // Trimming means an added trailing space neither refilters nor drops the key matches already
    // found.
    const QString trimmed = text.trimmed();
    if (trimmed == m_text)
        return;
    m_text = trimmed;
    // Kept in the form KeySearch::asKeyPart gives, which is the form each row key is searched in,
    // case-sensitively.
    m_keyPart = KeySearch::asKeyPart(trimmed);
    m_keyMatches.clear();
    invalidateRowsFilter();
}

void PackageFilter::setKeyMatches(const QString &text, const QSet<qint64> &packages)
{
    // A result for an earlier text, arriving after the user typed on, is dropped; an identical set
    // skips refiltering.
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
    if (row.title.contains(m_text, Qt::CaseInsensitive) || row.author.contains(m_text, Qt::CaseInsensitive)
        || row.fileName.contains(m_text, Qt::CaseInsensitive) || m_keyMatches.contains(row.id))
        return true;
    // As the key search does for installed packages: from three characters on.
    if (m_keyPart.size() < 3)
        return false;
    for (const QString &key : row.keys) {
        if (key.contains(m_keyPart))
            return true;
    }
    return false;
}

bool PackageFilter::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const QVariant a = left.data(sortRole());
    const QVariant b = right.data(sortRole());
    // Dates, counts and sizes come as numbers and go to the base comparison.
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString)
        return compareNaturally(a.toString(), b.toString()) < 0;
    return QSortFilterProxyModel::lessThan(left, right);
}

int PackageFilter::compareNaturally(const QString &a, const QString &b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    // Walks both strings in runs of digits or of non-digits, comparing run against run.
    while (i < a.size() && j < b.size()) {
        const bool digitA = a.at(i).isDigit();
        const bool digitB = b.at(j).isDigit();
        qsizetype endA = i;
        while (endA < a.size() && a.at(endA).isDigit() == digitA)
            ++endA;
        qsizetype endB = j;
        while (endB < b.size() && b.at(endB).isDigit() == digitB)
            ++endB;
        const QStringView partA = QStringView(a).mid(i, endA - i);
        const QStringView partB = QStringView(b).mid(j, endB - j);
        int order = 0;
        if (digitA && digitB) {
            // By value, whatever their length: leading zeros skipped, then the longer is larger.
            qsizetype zerosA = 0;
            // Stops one short of the end, so a run of zeros keeps one: "000" becomes "0".
            while (zerosA + 1 < partA.size() && partA.at(zerosA) == QLatin1Char('0'))
                ++zerosA;
            qsizetype zerosB = 0;
            while (zerosB + 1 < partB.size() && partB.at(zerosB) == QLatin1Char('0'))
                ++zerosB;
            const QStringView valueA = partA.mid(zerosA);
            const QStringView valueB = partB.mid(zerosB);
            // A longer value is larger: "007" against "10" compares "7" with "10", length 1
            // against 2, so -1. Equal lengths compare digit by digit; "07" and "7" come out equal.
            order = valueA.size() != valueB.size() ? (valueA.size() < valueB.size() ? -1 : 1)
                                                   : valueA.compare(valueB);
        } else {
            // Lower-cased before the locale comparison, so case does not decide order; the
            // case-insensitive comparison only settles runs the locale calls equal.
            order = QString::localeAwareCompare(partA.toString().toLower(), partB.toString().toLower());
            if (order == 0)
                order = partA.compare(partB, Qt::CaseInsensitive);
        }
        if (order != 0)
            return order < 0 ? -1 : 1;
        i = endA;
        j = endB;
    }
    // When every run matched, the longer string comes after: "Track" before "Track 2".
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}
