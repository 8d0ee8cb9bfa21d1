#ifndef PACKAGEFILTER_H
#define PACKAGEFILTER_H

#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

// One table's view of the PackageTableModel: the installed or the created
// packages, sorted by any column, and narrowed by the search field to those
// whose title, author or file name contains the text, or that hold a file
// whose key contains it (the packages the key search found for that text,
// which arrive later from another thread; a created package, which the
// registry holds no file records of, by the keys its stored copy lists).
// Texts sort as a person reads them: "Package 2" before "Package 10", any
// letter case.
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

    // Compares texts as a person reads them: runs of digits by their value
    // ("2" before "10"), the rest by the locale, in any letter case.
    static int compareNaturally(const QString &a, const QString &b);

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    bool m_own;
    QString m_keyPart; // m_text as a part of a file key
    QString m_text;
    QSet<qint64> m_keyMatches;
};

#endif
