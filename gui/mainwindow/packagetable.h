#ifndef PACKAGETABLE_H
#define PACKAGETABLE_H

#include <QString>
#include <QTreeView>

// One of the main window's package tables: whole rows selected, any number
// at once (Shift, Ctrl, Ctrl+A), sorted by a click on a column's header.
// With no row to show it says what to do instead.
class PackageTable : public QTreeView
{
    Q_OBJECT

public:
    explicit PackageTable(QWidget *parent = nullptr);

    // Shown while the table has no row.
    void setEmptyText(const QString &text);
    QString emptyText() const { return m_emptyText; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_emptyText;
};

#endif
