#ifndef FILELIST_H
#define FILELIST_H

#include <QVector>
#include <Qt>

class QColor;
class QListWidget;
class QListWidgetItem;
class QString;

// The file lists of the installer, the package assistant and the details
// dialog: one checkable row per entry, in the entries' order, so that the
// tick of row i is the choice for entry i.
namespace FileList {

// How a row answers a click on its box.
enum class Tick {
    Free,       // the user ticks and unticks it
    Locked,     // it keeps its tick, and can still be selected
    Unusable,   // it keeps its tick and cannot even be selected
};

// Appends a row showing text, ticked or not.
QListWidgetItem *addRow(QListWidget *list, const QString &text, bool ticked, Tick tick = Tick::Free);

// Gives a row a background tint and says why on its tool tip.
void mark(QListWidgetItem *row, const QColor &tint, const QString &why);

// Whether each row is ticked, in order.
QVector<bool> ticks(const QListWidget *list);

// Ticks every row the user may tick; unticking reaches locked rows as well.
void tickAll(QListWidget *list, bool ticked);

// The item data role under which a row keeps its file's size in bytes.
constexpr int SizeRole = Qt::UserRole + 1;
// Shows bytes at the right end of the row (the rows of a list that has sizes
// are drawn by a delegate that adds them).
void setSize(QListWidgetItem *row, qint64 bytes);
// "3 of 14 files ticked: 1.2 MB of 300.0 MB", from the rows' ticks and sizes.
QString tickedTotal(const QListWidget *list);

} // namespace FileList

#endif
