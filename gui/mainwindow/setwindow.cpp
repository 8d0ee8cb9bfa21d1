/*
 * Shows a set's import plan as a table with a tick for each row that can be installed, plans again
 * whenever a folder is added or an install ends, and installs the ticked rows as a LongWork while
 * the dialog refuses to close. SetCommands holds both directions: export writes the named packages
 * into a set file as a LongWork with a database connection of its own, and import opens this
 * dialog for a chosen set. The model's rows and ticks are replaced together by setRows(), so they
 * keep the same length.
 */
#include "setwindow.h"

#include "common.h"
#include "longwork.h"
#include "packageset.h"
#include "prompts.h"
#include "registrydatabase.h"
#include "registryview.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using QvPack::SetImportRow;

SetPlanModel::SetPlanModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// Ticks start as willInstall(), so every installable row begins ticked and every other one
// unticked; the reset drops whatever the user had unticked before.
void SetPlanModel::setRows(const QVector<SetImportRow> &rows)
{
    beginResetModel();
    m_rows = rows;
    m_ticks.clear();
    for (const SetImportRow &row : rows)
        m_ticks.append(row.willInstall());
    endResetModel();
}

// An unlisted state gives an empty text.
QString SetPlanModel::planText(SetImportRow::State state)
{
    switch (state) {
    case SetImportRow::State::Installed: return tr("Installed already");
    case SetImportRow::State::Install: return tr("Install");
    case SetImportRow::State::Upgrade: return tr("Upgrade");
    case SetImportRow::State::OtherContent: return tr("Other content installed");
    case SetImportRow::State::Missing: return tr("Missing");
    case SetImportRow::State::Mismatch: return tr("Wrong content");
    }
    return QString();
}

int SetPlanModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int SetPlanModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SetPlanModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const SetImportRow &row = m_rows.at(index.row());
    // Rows that cannot be installed give no check state, so the view draws no box for them.
    if (role == Qt::CheckStateRole && index.column() == PackageColumn)
        return row.willInstall() ? QVariant(m_ticks.at(index.row()) ? Qt::Checked : Qt::Unchecked) : QVariant();
    // Display and tooltip share one text, so a cut-off cell reads in full on hover.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    switch (index.column()) {
    case PackageColumn: return row.package.fileName;
    case TitleColumn: return row.package.title;
    case AuthorColumn: return row.package.author;
    case PlanColumn: return planText(row.state);
    case ReasonColumn:
        if (row.willInstall())
            return row.source.startsWith(QLatin1Char('<')) ? tr("from the set") : tr("from %1").arg(row.source);
        // Rows that will not install show their reason instead.
        return row.reason;
    }
    return QVariant();
}

bool SetPlanModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only the check of an installable row can be edited, so the ticks of other rows stay false.
    if (!index.isValid() || index.column() != PackageColumn || role != Qt::CheckStateRole
        || index.row() >= m_rows.size() || !m_rows.at(index.row()).willInstall())
        return false;
    // Only Qt::Checked counts as ticked; a partial check unticks.
    m_ticks[index.row()] = value.toInt() == Qt::Checked;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags SetPlanModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == PackageColumn && index.row() < m_rows.size()
        && m_rows.at(index.row()).willInstall())
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant SetPlanModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case PackageColumn: return tr("Package");
    case TitleColumn: return tr("Title");
    case AuthorColumn: return tr("Author");
    case PlanColumn: return tr("Plan");
    case ReasonColumn: return tr("Source or reason");
    }
    return QVariant();
}

SetImportWindow::SetImportWindow(RegistryView &registry, QWidget *parent)
    : QDialog(parent)
    , m_registry(registry)
    , m_model(new SetPlanModel(this))
    , m_table(new QTableView(this))
    , m_summary(new QLabel(this))
    , m_install(nullptr)
{
    setWindowTitle(tr("Import Set"));
    // The dialog deletes itself once closed, so the pointer importSet() returns dies with it.
    setAttribute(Qt::WA_DeleteOnClose);
    m_table->setModel(m_model);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    m_summary->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(this);
    m_install = buttons->addButton(tr("Install"), QDialogButtonBox::AcceptRole);
    QPushButton *look = buttons->addButton(tr("Look in Folder..."), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    connect(m_install, &QPushButton::clicked, this, &SetImportWindow::install);
    // A cancelled choice gives an empty folder and changes nothing.
    connect(look, &QPushButton::clicked, this, [this] {
        const QString folder = Prompts::instance().getExistingDirectory(this, tr("Look for the Set's Packages"), QString());
        if (!folder.isEmpty())
            addFolder(folder);
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    resize(760, 360);
}

bool SetImportWindow::openSet(const QString &path)
{
    const OperationResult opened = m_import.open(QFileInfo(path).absoluteFilePath());
    if (!opened.ok) {
        // Told over the parent, as importSet() calls this before the dialog is shown; value(0)
        // gives an empty reason when no problem was listed.
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Import Set"),
                                 tr("%1 cannot be imported: %2")
                                     .arg(QDir::toNativeSeparators(path), opened.problems.value(0).reason));
        return false;
    }
    setWindowTitle(tr("Import Set %1").arg(QFileInfo(path).fileName()));
    plan();
    return true;
}

void SetImportWindow::addFolder(const QString &folder)
{
    // Folders accumulate; every later plan() gets all of them.
    m_folders << QFileInfo(folder).absoluteFilePath();
    plan();
}

void SetImportWindow::plan()
{
    // Without an open registry database the table keeps the rows it had.
    if (!m_registry.database())
        return;
    m_import.plan(*m_registry.database(), Common::resourceDirectory(), m_folders, false);
    // The ticks are reset here too, so planning again forgets what the user unticked.
    m_model->setRows(m_import.rows());
    int installable = 0;
    for (const SetImportRow &row : m_import.rows())
        installable += row.willInstall() ? 1 : 0;
    // With 3 installable of 5: "3 of the set's packages can be installed. The set holds 5
    // package(s)."
    m_summary->setText(tr("%n of the set's packages can be installed.", nullptr, installable)
                       + QLatin1Char(' ') + tr("The set holds %n package(s).", nullptr, int(m_import.rows().size())));
    // Stays enabled even when every row is unticked; only a plan with nothing installable disables
    // it.
    m_install->setEnabled(installable > 0);
}

void SetImportWindow::reject()
{
    // Escape and Close do nothing while the install runs, since the work uses m_import through a
    // pointer into this dialog.
    if (!m_installing)
        QDialog::reject();
}

void SetImportWindow::closeEvent(QCloseEvent *event)
{
    // The window's own close button is refused likewise.
    if (m_installing)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void SetImportWindow::install()
{
    // Guards a second start while the button is still being disabled.
    if (m_installing)
        return;
    // Ticks, root and a copy of the rows are taken now, so the work gets values of their own and
    // the reply matches the rows as they were planned.
    const QVector<bool> chosen = m_model->chosen();
    const QString root = m_registry.simulatorFolder;
    const QVector<SetImportRow> rows = m_import.rows();
    const JobContext context{Common::resourceDirectory(), {}};
    m_install->setEnabled(false);
    m_installing = true;
    using Outcomes = QVector<QvPack::SetImportOutcome>;
    QvPack::SetImport *import = &m_import;
    LongWork *work = LongWork::start<Outcomes>(
        this, tr("Installing the set's packages..."),
        [import, root, context, chosen](const ProgressFn &progress) {
            return import->install(root, context, progress, chosen);
        },
        [this, rows](const Outcomes &outcomes) {
            // Cleared first, so the dialog can close again even before the message is answered.
            m_installing = false;
            QStringList done;
            for (const QvPack::SetImportOutcome &outcome : outcomes) {
                if (outcome.installed)
                    done << outcome.fileName;
            }
            // The rows not installed, with why, come from the rows as planned against the
            // outcomes.
            const QVector<Problem> left = QvPack::SetImport::notInstalled(rows, outcomes);
            QString text = tr("Installed %n package(s).", nullptr, int(done.size()));
            if (!left.isEmpty()) {
                text += QLatin1Char('\n') + tr("Not installed:");
                for (const Problem &problem : left)
                    text += QLatin1Char('\n') + problem.text();
            }
            // A warning when any package was left out, information otherwise.
            Prompts::instance().tell(this, left.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
                                     tr("Import Set"), text);
            // Sent even when nothing was installed, with an empty list.
            emit installed(done);
            // Plans again, so the table and the Install button follow the registry as it now is.
            plan();
        });
    work->setTitle(tr("Importing a Set"));
}

namespace SetCommands {

void exportSet(QWidget *parent, const QStringList &fileNames)
{
    QString out = Prompts::instance().getSaveFileName(parent, QObject::tr("Export Set"), QString(),
                                                      QObject::tr("Package Set (*.qvset)"));
    if (out.isEmpty())
        return;
    // A name typed without a suffix gets .qvset: "mine" becomes "mine.qvset", while "mine.zip" is
    // kept as it is.
    if (QFileInfo(out).suffix().isEmpty())
        out += QStringLiteral(".qvset");
    QMessageBox question(QMessageBox::Question, QObject::tr("Export Set"),
                         QObject::tr("Put the package files into the set as well, so that it stands alone?"),
                         QMessageBox::Yes | QMessageBox::No, parent);
    question.setDefaultButton(QMessageBox::Yes);
    // Yes is the default, so Enter puts the package files in.
    const bool withPackages = Prompts::instance().exec(&question) == QMessageBox::Yes;
    // Only paths and values reach the work, which opens the database itself.
    const QString database = RegistryView::databasePath();
    const QString resources = Common::resourceDirectory();
    LongWork *work = LongWork::start<OperationResult>(
        parent, QObject::tr("Writing the set..."),
        [database, resources, fileNames, out, withPackages](const ProgressFn &) {
            // A connection of the worker's own: the window's is its thread's.
            OperationResult opened;
            const auto db = Registry::RegistryDatabase::open(database, &opened);
            // A database that cannot be opened ends the work with the reason open() gave.
            if (!db)
                return opened;
            QvPack::PackageSet set;
            // Writing is tried only after collecting succeeded, so the first failure is the one
            // told.
            OperationResult result = QvPack::collectSet(*db, resources, fileNames, &set);
            if (result.ok)
                result = QvPack::writeSetFile(out, set, withPackages, resources);
            return result;
        },
        [parent, out](const OperationResult &result) {
            if (result.ok)
                Prompts::instance().tell(parent, QMessageBox::Information, QObject::tr("Export Set"),
                                         QObject::tr("The set was written to %1.").arg(QDir::toNativeSeparators(out)));
            else
                Prompts::instance().tell(parent, QMessageBox::Warning, QObject::tr("Export Set"),
                                         QObject::tr("The set could not be written: %1").arg(result.text()));
        });
    work->setTitle(QObject::tr("Exporting a Set"));
}

SetImportWindow *importSet(QWidget *parent, RegistryView &registry)
{
    const QString path = Prompts::instance().getOpenFileName(parent, QObject::tr("Import Set"), QString(),
                                                             QObject::tr("Package Set (*.qvset);;All Files (*)"));
    // Cancelled: no window.
    if (path.isEmpty())
        return nullptr;
    auto *window = new SetImportWindow(registry, parent);
    if (!window->openSet(path)) {
        // openSet() has already said why; the window, never shown, is deleted here.
        delete window;
        return nullptr;
    }
    // A set without its packages looks for them beside itself first.
    if (!window->model()->rows().isEmpty())
        window->addFolder(QFileInfo(path).absolutePath());
    // Not modal: show() returns at once and the window lives on by itself.
    window->show();
    return window;
}

} // namespace SetCommands
