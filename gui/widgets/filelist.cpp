#include "filelist.h"

#include <QBrush>
#include <QColor>
#include <QListWidget>
#include <QListWidgetItem>

namespace FileList {

QListWidgetItem *addRow(QListWidget *list, const QString &text, bool ticked, Tick tick)
{
    auto *row = new QListWidgetItem(text);
    switch (tick) {
    case Tick::Free:
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        break;
    case Tick::Locked:
        row->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        break;
    case Tick::Unusable:
        row->setFlags(Qt::ItemIsEnabled);
        break;
    }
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
        if (!ticked || (row->flags() & Qt::ItemIsUserCheckable))
            row->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
}

} // namespace FileList
