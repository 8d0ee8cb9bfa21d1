#ifndef CHECKSUMMARY_H
#define CHECKSUMMARY_H

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVector>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// What Check found of many packages at once, in one window that fits the
// screen however many were checked: a line that counts them ("304 checked: 1
// with changed files") above a scrolling list, the packages with a problem
// first, each with the files it is about. Repair opens the details of the
// package chosen, where its files can be written again.
class CheckSummary : public QDialog
{
    Q_OBJECT

public:
    // One checked package.
    struct Line
    {
        QString fileName;
        QString title;
        QString folder;          // the simulator folder it went into
        bool folderGone = false; // that folder is not there: nothing was read
        bool storedCopyMissing = false;
        int checked = 0;         // files compared
        int changed = 0;
        int missing = 0;
        int unreadable = 0;
        QStringList files;       // "entry: what", for each file with a problem

        bool hasProblem() const { return folderGone || storedCopyMissing || changed || missing || unreadable; }
        // Repair writes changed and missing files again from the stored copy.
        bool canRepair() const { return !folderGone && !storedCopyMissing && (changed || missing); }
        // What was found, in a few words ("1 changed, 2 missing").
        QString result() const;
    };

    CheckSummary(const QVector<Line> &lines, QWidget *parent);

    // "304 checked: 1 with changed files".
    static QString headline(const QVector<Line> &lines);
    QString headline() const;
    // "title: result." for each row, top to bottom, as the list shows them.
    QStringList rows() const;

signals:
    // Repair was chosen for the installed package of this file name.
    void repairRequested(const QString &fileName);

private:
    // One row per package, its files below it.
    void fillList();
    void placeOver(QWidget *parent);
    void updateRepair();
    const Line *lineOf(const QTreeWidgetItem *item) const;

    QVector<Line> m_lines;
    QLabel *m_headline = nullptr;
    QTreeWidget *m_list = nullptr;
    QPushButton *m_repair = nullptr;
};

#endif
