#ifndef PACKAGEFILTER_H
#define PACKAGEFILTER_H

#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

// One table's view of the PackageTableModel: the installed or the created
// packages, sorted by any column, and narrowed by the search field to those
// whose title, author or file name contains the text, or that hold a file
// whose key contains it (the packages the key search found for that text,
// which arrive later from another thread).
class PackageFilter : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    PackageFilter(bool own, QObject *parent = nullptr);

    bool own() const { return m_own; }
    // Narrows to what matches text as typed; the packages found by key for
    // an earlier text no longer count.
    void setSearchText(const QString &text);
    QString searchText() const { return m_text; }
    // The packages holding a file whose key contains text; ignored unless
    // text is still the one searched for.
    void setKeyMatches(const QString &text, const QSet<qint64> &packages);

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    bool m_own;
    QString m_text;
    QSet<qint64> m_keyMatches;
};

#endif
