/*
 * Builds the window that sums up a check of many installed packages: a bold count line over a
 * two-column tree, with one top row per package and one child row per file with a problem. The
 * constructor copies the lines and reorders them so that packages with a problem come first. Every
 * tree item stores the index of its line under LineRole, so lineOf() can take any row, package or
 * file, back to its Line. The current row decides whether Repair is enabled. Repair, or activating
 * a file row, emits repairRequested with the package's file name, and what happens next is up to
 * whoever listens.
 */
#include "checksummary.h"

#include "packagefilter.h"
#include "sheet.h"

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Set on a package row and on each of its file rows, so a click on either finds the same Line. It
// indexes m_lines as sorted in the constructor, not the order the caller passed.
const int LineRole = Qt::UserRole + 1; // the index of an item's Line

} // namespace

QString CheckSummary::Line::result() const
{
    // A gone folder was never read, so its counts say nothing and this sentence stands alone,
    // without them.
    if (folderGone)
        return CheckSummary::tr("not checked: its simulator folder %1 is not there").arg(folder);
    // The parts keep this order and are joined with commas: changed 1 and missing 2 give "1
    // changed, 2 missing".
    QStringList what;
    if (storedCopyMissing)
        what << CheckSummary::tr("stored copy missing");
    if (changed)
        what << CheckSummary::tr("%n changed", nullptr, changed);
    if (missing)
        what << CheckSummary::tr("%n missing", nullptr, missing);
    if (unreadable)
        what << CheckSummary::tr("%n unreadable", nullptr, unreadable);
    // Only when nothing at all was found does the number of compared files show.
    if (what.isEmpty())
        return CheckSummary::tr("no file changed or missing (%n checked)", nullptr, checked);
    return what.join(QStringLiteral(", "));
}

QString CheckSummary::headline(const QVector<Line> &lines)
{
    // Counts packages, not files: a package with 3 changed files adds 1 to changed. One package
    // can add to several counts at once, for example changed and missing.
    int changed = 0, missing = 0, unreadable = 0, gone = 0, copies = 0;
    for (const Line &line : lines) {
        gone += line.folderGone ? 1 : 0;
        copies += line.storedCopyMissing ? 1 : 0;
        changed += line.changed ? 1 : 0;
        missing += line.missing ? 1 : 0;
        unreadable += line.unreadable ? 1 : 0;
    }
    QStringList found;
    if (changed)
        found << tr("%1 with changed files").arg(changed);
    if (missing)
        found << tr("%1 with missing files").arg(missing);
    if (unreadable)
        found << tr("%1 with unreadable files").arg(unreadable);
    if (copies)
        found << tr("%1 without a stored copy").arg(copies);
    if (gone)
        found << tr("%1 in a folder that is not there").arg(gone);
    // With two lines, one of them changed: "2 checked: 1 with changed files". With no finding at
    // all: "2 checked: every file as installed".
    const QString all = tr("%1 checked").arg(lines.size());
    if (found.isEmpty())
        return tr("%1: every file as installed").arg(all);
    return all + QStringLiteral(": ") + found.join(QStringLiteral(", "));
}

CheckSummary::CheckSummary(const QVector<Line> &lines, QWidget *parent)
    : QDialog(parent)
    , m_lines(lines)
{
    setObjectName(QStringLiteral("CheckSummary"));
    setWindowTitle(tr("Check"));
    makeSheet(this);
    // The dialog deletes itself once closed, so the caller need not keep or free it.
    setAttribute(Qt::WA_DeleteOnClose);

    // The packages with a problem first, then by title as the tables sort it.
    std::stable_sort(m_lines.begin(), m_lines.end(), [](const Line &a, const Line &b) {
        if (a.hasProblem() != b.hasProblem())
            return a.hasProblem();
        return PackageFilter::compareNaturally(a.title, b.title) < 0;
    });

    auto *layout = new QVBoxLayout(this);
    // The counts do not depend on order, so taking them after the sort gives the same headline.
    m_headline = new QLabel(headline(m_lines), this);
    m_headline->setObjectName(QStringLiteral("headline"));
    QFont bold = m_headline->font();
    bold.setBold(true);
    m_headline->setFont(bold);
    m_headline->setWordWrap(true);
    layout->addWidget(m_headline);

    m_list = new QTreeWidget(this);
    // Must run after the sort, since the indices it stores are positions in the sorted m_lines.
    fillList();
    layout->addWidget(m_list, 1);

    auto *buttons = new QDialogButtonBox(this);
    m_repair = buttons->addButton(tr("&Repair\u2026"), QDialogButtonBox::ActionRole);
    m_repair->setObjectName(QStringLiteral("buttonRepair"));
    m_repair->setToolTip(tr("Opens the package's details, where its changed and missing files can be written again"));
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    close->setText(tr("&Close"));
    // Enter closes the dialog; Repair needs its own click or shortcut.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // The line is looked up again at the click, so a row whose package cannot be repaired emits
    // nothing even if the button were enabled.
    connect(m_repair, &QPushButton::clicked, this, [this] {
        if (const Line *line = lineOf(m_list->currentItem()); line && line->canRepair())
            emit repairRequested(line->fileName);
    });
    connect(m_list, &QTreeWidget::currentItemChanged, this, &CheckSummary::updateRepair);
    // Only a file row (one with a parent) asks for repair on activation; a package row's
    // activation is left to the tree.
    connect(m_list, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        if (const Line *line = lineOf(item); line && line->canRepair() && item->parent())
            emit repairRequested(line->fileName);
    });
    layout->addWidget(buttons);

    // The first row is made current so Repair reflects it at once. With no lines there is no
    // current item and Repair stays disabled.
    if (m_list->topLevelItemCount() > 0)
        m_list->setCurrentItem(m_list->topLevelItem(0));
    updateRepair();
    m_list->setFocus();

    // Placed last, once the widgets exist and the dialog has a size to centre.
    placeOver(parent);
}

void CheckSummary::fillList()
{
    m_list->setObjectName(QStringLiteral("checkedList"));
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({tr("Package"), tr("Found")});
    m_list->setRootIsDecorated(true);
    m_list->setUniformRowHeights(true);
    m_list->setAlternatingRowColors(true);
    m_list->header()->setStretchLastSection(true);
    int problems = 0;
    for (int i = 0; i < m_lines.size(); ++i) {
        const Line &line = m_lines.at(i);
        // A package without a title shows its file name instead. The file name is always its first
        // tooltip.
        auto *item = new QTreeWidgetItem(m_list, {line.title.isEmpty() ? line.fileName : line.title, line.result()});
        item->setData(0, LineRole, i);
        item->setToolTip(0, line.fileName);
        item->setToolTip(1, line.result());
        if (line.hasProblem()) {
            ++problems;
            // Only rows with a problem get the warning icon.
            item->setIcon(0, QIcon(QStringLiteral(":/images/images/warning.png")));
        }
        for (const QString &file : line.files) {
            // Each file string is split at its first ": ": "objects\a.3ds: changed" gives
            // "objects\a.3ds" and "changed". A string without the separator puts all of it in the
            // first column and leaves the second empty.
            auto *child = new QTreeWidgetItem(item, {file.section(QStringLiteral(": "), 0, 0),
                                                     file.section(QStringLiteral(": "), 1)});
            child->setData(0, LineRole, i);
            child->setToolTip(0, child->text(0));
            child->setToolTip(1, child->text(1));
        }
    }
    // A few packages with problems show their files at once; many, on a click.
    if (problems <= 5) {
        for (int i = 0; i < problems; ++i)
            m_list->topLevelItem(i)->setExpanded(true);
    }
    m_list->resizeColumnToContents(0);
    // The contents width plus 24 pixels, capped at 360: a title column that needs 400 pixels gets
    // 360.
    m_list->setColumnWidth(0, qMin(m_list->columnWidth(0) + 24, 360));
}

// Tall enough for a dozen rows, never taller or wider than the screen, over
// the middle of the window it belongs to.
void CheckSummary::placeOver(QWidget *parent)
{
    resize(620, 420);
    // The parent's screen, else the primary one. With no screen at all, the dialog keeps the size
    // set above and its default place.
    const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        setMaximumSize(area.size());
        if (parent && parent->isVisible()) {
            const QRect over = parent->frameGeometry();
            // The size is bounded by the available area and centred over the parent's frame, then
            // pushed back inside. With an area from 0 to 1079 and a height of 420, the top ends up
            // between 0 and 659.
            QRect placed(QPoint(), size().boundedTo(area.size()));
            placed.moveCenter(over.center());
            placed.moveTop(qMax(area.top(), qMin(placed.top(), area.bottom() - placed.height())));
            placed.moveLeft(qMax(area.left(), qMin(placed.left(), area.right() - placed.width())));
            setGeometry(placed);
        } else {
            // With no visible parent to centre on, placeOnScreen decides the place within the
            // area.
            placeOnScreen(this, area);
        }
    }
}

QString CheckSummary::headline() const
{
    // The text as shown, the same as the static headline() of the sorted lines.
    return m_headline->text();
}

QStringList CheckSummary::rows() const
{
    QStringList rows;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = m_list->topLevelItem(i);
        // Only the package rows; their file rows are left out.
        rows << QStringLiteral("%1: %2.").arg(item->text(0), item->text(1));
    }
    return rows;
}

const CheckSummary::Line *CheckSummary::lineOf(const QTreeWidgetItem *item) const
{
    if (!item)
        return nullptr;
    const int index = item->data(0, LineRole).toInt();
    // An index outside m_lines gives null rather than a line.
    return index >= 0 && index < m_lines.size() ? &m_lines.at(index) : nullptr;
}

void CheckSummary::updateRepair()
{
    const Line *line = lineOf(m_list->currentItem());
    // Repair is enabled only when the current row's package still has its folder and its stored
    // copy, and has something changed or missing.
    m_repair->setEnabled(line && line->canRepair());
}
