/*
 * Builds and reads the checkable file rows of a QListWidget, one row per entry in entry order.
 * addRow sets each row's flags from its Tick kind, and ticks() and tickAll() read and write the
 * check states by row index. setSize stores a byte count under SizeRole and gives the list a
 * SizeDelegate the first time, which paints that count at the row's right end. tickedTotal adds
 * the stored sizes into a summary line.
 */
#include "filelist.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QListWidget>
#include <QListWidgetItem>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>

namespace FileList {

namespace {

QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Draws the row as usual, then its size right-aligned in the row's own colour.
class SizeDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
        const QVariant size = index.data(SizeRole);
        // Rows that never got a size carry no SizeRole data and keep only the default drawing.
        if (!size.isValid())
            return;
        painter->save();
        // The pen follows selection so the size stays readable on the highlight colour.
        painter->setPen(option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                                   : QPalette::Text));
        // The right edge is pulled in by one average character so the number does not touch the
        // row's border.
        painter->drawText(option.rect.adjusted(0, 0, -option.fontMetrics.averageCharWidth(), 0),
                          Qt::AlignRight | Qt::AlignVCenter, sizeText(size.toLongLong()));
        painter->restore();
    }
};

} // namespace

QListWidgetItem *addRow(QListWidget *list, const QString &text, bool ticked, Tick tick)
{
    auto *row = new QListWidgetItem(text);
    switch (tick) {
    case Tick::Free:
        // Only Free rows carry ItemIsUserCheckable, so only they react to clicks; Unusable rows
        // also lose ItemIsSelectable.
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        break;
    case Tick::Locked:
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        break;
    case Tick::Unusable:
        row->setFlags(Qt::ItemIsEnabled);
        break;
    }
    // Set for every kind, so a Locked or Unusable row still shows the tick it was given.
    row->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    list->addItem(row);
    return row;
}

void mark(QListWidgetItem *row, const QColor &tint, const QString &why)
{
    row->setBackground(tint);
    row->setToolTip(why);
}

QVector<bool> ticks(const QListWidget *list)
{
    QVector<bool> ticked;
    ticked.reserve(list->count());
    for (int i = 0; i < list->count(); ++i)
        ticked.append(list->item(i)->checkState() == Qt::Checked);
    return ticked;
}

void tickAll(QListWidget *list, bool ticked)
{
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem *row = list->item(i);
        // Ticking skips rows without ItemIsUserCheckable, so Locked and Unusable rows keep their
        // state; unticking clears every row.
        if (!ticked || (row->flags() & Qt::ItemIsUserCheckable))
            row->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
}

void setSize(QListWidgetItem *row, qint64 bytes)
{
    row->setData(SizeRole, bytes);
    QListWidget *list = row->listWidget();
    // The dynamic_cast keeps one SizeDelegate per list, owned by the list; a row not yet in a list
    // stores the size but installs nothing.
    if (list && !dynamic_cast<SizeDelegate *>(list->itemDelegate()))
        list->setItemDelegate(new SizeDelegate(list));
}

QString tickedTotal(const QListWidget *list)
{
    int ticked = 0;
    qint64 tickedBytes = 0;
    qint64 allBytes = 0;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem *row = list->item(i);
        // A row without a size reads as 0 and adds nothing to either sum.
        const qint64 bytes = row->data(SizeRole).toLongLong();
        allBytes += bytes;
        if (row->checkState() == Qt::Checked) {
            ++ticked;
            tickedBytes += bytes;
        }
    }
    // E.g. 3 of 14 rows ticked, ticked rows holding 1200000 bytes of 300000000, gives "3 of 14
    // files ticked: 1.2 MB of 300.0 MB".
    return QCoreApplication::translate("FileList", "%1 of %2 files ticked: %3 of %4")
        .arg(ticked)
        .arg(list->count())
        .arg(sizeText(tickedBytes), sizeText(allBytes));
}

} // namespace FileList
