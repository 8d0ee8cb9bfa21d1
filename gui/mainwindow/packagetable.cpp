#include "packagetable.h"

#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>

PackageTable::PackageTable(QWidget *parent)
    : QTreeView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true); // lets the view skip measuring thousands of rows
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setSortingEnabled(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    header()->setSectionsMovable(true);
    // The title column takes the room (fitColumns), not the last one.
    header()->setStretchLastSection(false);
    header()->setSortIndicatorShown(true);
    // A width the user sets is the user's: nothing of it is taken back.
    connect(header(), &QHeaderView::sectionResized, this, [this](int column) {
        if (!m_fitting && column == m_fillColumn)
            m_given = 0;
    });
}

void PackageTable::setEmptyText(const QString &text)
{
    m_emptyText = text;
    viewport()->update();
}

void PackageTable::paintEvent(QPaintEvent *event)
{
    QTreeView::paintEvent(event);
    if (!model() || model()->rowCount() > 0 || m_emptyText.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, m_emptyText);
}

bool PackageTable::restoreColumns(const QByteArray &state)
{
    // The widths kept are the user's: nothing of them is taken back.
    const bool restored = header()->restoreState(state);
    m_given = 0;
    if (isVisible())
        fitColumns();
    return restored;
}

void PackageTable::showEvent(QShowEvent *event)
{
    QTreeView::showEvent(event);
    fitColumns();
}

void PackageTable::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    // Once the viewport and the scroll bars have their new sizes.
    if (isVisible())
        QMetaObject::invokeMethod(this, &PackageTable::fitColumns, Qt::QueuedConnection);
}

void PackageTable::fitColumns()
{
    QHeaderView *columns = header();
    const int width = viewport()->width();
    if (isColumnHidden(m_fillColumn) || width <= 0)
        return;
    const int free = width - columns->length();
    int change = 0;
    if (free > 0)
        change = free;
    else if (free < 0)
        change = -qMin(-free, m_given);
    if (change == 0)
        return;
    m_given += change;
    m_fitting = true;
    columns->resizeSection(m_fillColumn, columns->sectionSize(m_fillColumn) + change);
    m_fitting = false;
}
