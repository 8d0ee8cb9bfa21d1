#ifndef PACKAGETABLE_H
#define PACKAGETABLE_H

#include <QByteArray>
#include <QString>
#include <QTreeView>

// One of the main window's package tables: whole rows selected, any number
// at once (Shift, Ctrl, Ctrl+A), sorted by a click on a column's header.
// With no row to show it says what to do instead. Room the table gains goes
// to one column (the title's) rather than to the last; what it loses is taken
// back from that column, never more than it was given, so the widths a user
// chose stay.
class PackageTable : public QTreeView
{
    Q_OBJECT

public:
    explicit PackageTable(QWidget *parent = nullptr);

    // Shown while the table has no row.
    void setEmptyText(const QString &text);
    QString emptyText() const { return m_emptyText; }
    // The header's widths, order and sort, the fill column as the user left
    // it (without what fitColumns() gave it for this window's width)...
    QByteArray saveColumns();
    // ...and back, the room the table has now given to the fill column again.
    bool restoreColumns(const QByteArray &state);
    // The column that takes the room the table gains (the first, by default).
    void setFillColumn(int column) { m_fillColumn = column; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Gives the fill column the room the columns leave free, or takes back
    // what it was given where they no longer fit.
    void fitColumns();

    QString m_emptyText;
    int m_fillColumn = 0;
    int m_given = 0;       // what fitColumns() added to the fill column
    bool m_fitting = false;
    // A state kept by an earlier version, whose last column took all the room
    // left: once shown, that column gives back what no longer fits.
    bool m_restored = false;
};

#endif
