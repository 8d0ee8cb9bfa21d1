#include "packagetable.h"

#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>
#include <utility>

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

QByteArray PackageTable::saveColumns()
{
    if (m_given == 0)
        return header()->saveState();
    const int size = header()->sectionSize(m_fillColumn);
    m_fitting = true;
    header()->resizeSection(m_fillColumn, size - m_given);
    const QByteArray state = header()->saveState();
    header()->resizeSection(m_fillColumn, size);
    m_fitting = false;
    return state;
}

bool PackageTable::restoreColumns(const QByteArray &state)
{
    // The widths kept are the user's: nothing of them is taken back.
    const bool restored = header()->restoreState(state);
    m_given = 0;
    m_restored = restored;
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
    if (std::exchange(m_restored, false) && columns->length() > width) {
        // The last column stretched to the window's width before: not wider than a column is made.
        int last = -1;
        for (int visual = columns->count() - 1; visual >= 0 && last < 0; --visual) {
            if (!columns->isSectionHidden(columns->logicalIndex(visual)))
                last = columns->logicalIndex(visual);
        }
        if (last >= 0 && last != m_fillColumn) {
            const int least = qMax(columns->defaultSectionSize(), 150);
            const int excess = qMin(columns->length() - width, columns->sectionSize(last) - least);
            if (excess > 0)
                columns->resizeSection(last, columns->sectionSize(last) - excess);
        }
    }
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
