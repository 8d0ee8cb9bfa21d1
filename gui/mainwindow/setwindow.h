#ifndef SETWINDOW_H
#define SETWINDOW_H

#include "setimport.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QStringList>
#include <QVector>
#include <functional>

class QLabel;
class QPushButton;
class QTableView;
class RegistryView;

// The plan of a set's import as a table: one row per package, a tick for
// each row that can be installed (ticked at first), and the reason for
// every row that cannot.
class SetPlanModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { PackageColumn, TitleColumn, AuthorColumn, PlanColumn, ReasonColumn, ColumnCount };

    explicit SetPlanModel(QObject *parent = nullptr);
    void setRows(const QVector<QvPack::SetImportRow> &rows);
    const QVector<QvPack::SetImportRow> &rows() const { return m_rows; }
    // One tick per row; rows that cannot be installed are never ticked.
    QVector<bool> chosen() const { return m_ticks; }
    static QString planText(QvPack::SetImportRow::State state);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QVector<QvPack::SetImportRow> m_rows;
    QVector<bool> m_ticks;
};

// File > Import Set…: the plan of the set, a folder to look for its
// packages in, and Install, which installs the ticked packages (each as a
// change of its own) under one progress window and then names every
// package not installed and why.
class SetImportWindow : public QDialog
{
    Q_OBJECT

public:
    SetImportWindow(RegistryView &registry, QWidget *parent = nullptr);
    // Reads the set at path and shows its plan; false, after saying why,
    // when it is not a set that can be read.
    bool openSet(const QString &path);
    // Looks for the set's packages in folder too, and plans again.
    void addFolder(const QString &folder);
    SetPlanModel *model() { return m_model; }
    // Installs the ticked rows; finished() follows once they are done.
    void install();

    // Not while its install runs: the work holds the plan.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

signals:
    // After an install ended, with the file names of the packages it installed.
    void installed(const QStringList &fileNames);

private:
    void plan();

    RegistryView &m_registry;
    QvPack::SetImport m_import;
    QStringList m_folders;
    SetPlanModel *m_model;
    QTableView *m_table;
    QLabel *m_summary;
    QPushButton *m_install;
    bool m_installing = false;
};

namespace SetCommands {

// File > Export Set…: asks where, and whether the package files go into
// the set, then writes the set of the packages named (all installed ones
// when none is) under a progress window, and says how it went.
void exportSet(QWidget *parent, const QStringList &fileNames);
// File > Import Set…: asks for the set and shows its plan; null when cancelled or refused.
SetImportWindow *importSet(QWidget *parent, RegistryView &registry);

} // namespace SetCommands

#endif
