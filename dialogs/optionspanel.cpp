#include "optionspanel.h"
#include "ui_optionspanel.h"

#include "common.h"
#include "prompts.h"
#include "settings.h"
#include "sheet.h"

#include <QApplication>
#include <QFileInfo>
#include <QProgressDialog>
#include <memory>

namespace {

// The characters one by one, a space between them.
QString spaced(const QString &characters)
{
    QStringList each;
    for (const char32_t c : characters.toUcs4())
        each << QString::fromUcs4(&c, 1);
    return each.join(QLatin1Char(' '));
}

struct BusyCursor
{
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

OptionsPanel::OptionsPanel(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_OptionsPanel)
{
    ui->setupUi(this);
    makeSheet(this);

    const Settings *settings = Common::ApplicationSettings;
    ui->txtQVRootDirectory->setText(settings->QuarveloDir);
    ui->txtAuthor->setText(settings->Author);
    validate();
    validateAuthor();
}

OptionsPanel::~OptionsPanel()
{
    delete ui;
}

void OptionsPanel::validate()
{
    // An empty root is a missing root for the settings, so it is red here too.
    // So is a folder whose path the settings cannot hold (8-bit text): it
    // would be stored with "?" and be missing from then on.
    const QString root = ui->txtQVRootDirectory->text();
    const QString lost = Common::charactersOutsideLatin1(root);
    const bool usable = !root.isEmpty() && lost.isEmpty() && QFileInfo(root).isDir();
    ui->txtQVRootDirectory->setStyleSheet(usable ? QStringLiteral("color: green;")
                                                 : QStringLiteral("color: red;"));
    ui->labelRootProblem->setText(
        tr("A folder whose path holds these characters cannot be stored: %1").arg(spaced(lost)));
    ui->labelRootProblem->setVisible(!lost.isEmpty());
}

void OptionsPanel::validateAuthor()
{
    // Packages hold 8-bit text: say before OK what would turn into "?".
    const QString lost = Common::charactersOutsideLatin1(ui->txtAuthor->text());
    ui->txtAuthor->setStyleSheet(lost.isEmpty() ? QString() : QStringLiteral("color: red;"));
    ui->labelAuthorProblem->setText(
        tr("These characters cannot be stored in a package and would become \"?\": %1").arg(spaced(lost)));
    ui->labelAuthorProblem->setVisible(!lost.isEmpty());
}

void OptionsPanel::on_txtAuthor_textChanged(const QString &)
{
    validateAuthor();
}

void OptionsPanel::on_buttonBox_accepted()
{
    Settings *settings = Common::ApplicationSettings;
    const QString root = ui->txtQVRootDirectory->text();
    const QString author = ui->txtAuthor->text();

    QWidget *owner = parentWidget();
    bool saved = false;
    {
        BusyCursor busy;
        // The first save reads the whole simulator folder; the progress dialog
        // only comes up once that turns out to take a while.
        std::unique_ptr<QProgressDialog> dialog;
        saved = settings->storePreferences(root, author, [&](qint64 done, qint64) {
            if (!dialog) {
                dialog = std::make_unique<QProgressDialog>(owner);
                dialog->setWindowModality(Qt::WindowModal);
                dialog->setRange(0, 0);
                dialog->setMinimumDuration(500);
                dialog->setAutoClose(false);
            }
            dialog->setLabelText(tr("Reading the simulator folder: %1 files").arg(done));
            QCoreApplication::processEvents();
            return !dialog->wasCanceled();
        });
    }
    if (!saved)
        Prompts::instance().tell(owner, QMessageBox::Warning, tr("Quarvelo Track Packager"),
                                 tr("The settings could not be saved: ") + settings->lastError());
}

void OptionsPanel::on_buttonBox_rejected()
{
}

void OptionsPanel::on_txtQVRootDirectory_textChanged(const QString &)
{
    validate();
}

void OptionsPanel::on_buttonBrowseQVDirectory_clicked()
{
    const QString chosen = Prompts::instance().getExistingDirectory(
        this, tr("Quarvelo Root Directory"), ui->txtQVRootDirectory->text());
    if (!chosen.isEmpty())
        ui->txtQVRootDirectory->setText(chosen);
}
