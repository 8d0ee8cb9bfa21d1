#include "optionspanel.h"
#include "ui_optionspanel.h"

#include "common.h"
#include "longwork.h"
#include "prompts.h"
#include "registryjobs.h"
#include "registryview.h"
#include "sheet.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>

namespace {

// Why the preferences were not saved, for the window's thread.
void tellNotSaved(QWidget *owner, const OperationResult &saved)
{
    Prompts::instance().tell(owner, QMessageBox::Warning, OptionsPanel::tr("Quarvelo Track Packager"),
                             OptionsPanel::tr("The settings could not be saved: ") + saved.text());
}

} // namespace

OptionsPanel::OptionsPanel(RegistryView &registry, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_OptionsPanel)
    , registry(registry)
{
    ui->setupUi(this);
    makeSheet(this);

    const RegistryView *settings = &registry;
    ui->labelReason->hide();
    ui->buttonBox->button(QDialogButtonBox::Ok)->setText(tr("&OK"));
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("&Cancel"));
#ifdef Q_OS_MACOS
    ui->txtQVRootDirectory->setText(settings->simulatorFolder);
#else
    // The stored default is where the simulator goes on a Mac: elsewhere it
    // names nothing, so a first start proposes no folder.
    if (!settings->firstRun)
        ui->txtQVRootDirectory->setText(settings->simulatorFolder);
#endif
    ui->txtQVRootDirectory->setPlaceholderText(tr("The simulator's folder"));
    ui->txtAuthor->setText(settings->author);
    validate();
    validateAuthor();
    connect(ui->labelAuthorProblem, &QLabel::linkActivated, this, &OptionsPanel::useAuthorSpelling);
}

OptionsPanel::~OptionsPanel()
{
    delete ui;
}

void OptionsPanel::setReason(const QString &reason)
{
    ui->labelReason->setText(reason);
    ui->labelReason->setVisible(!reason.isEmpty());
    growToFitContents(this);
}

void OptionsPanel::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // Narrower, the wrapped lines need more height.
    if (!m_fitting) {
        m_fitting = true;
        growToFitContents(this);
        m_fitting = false;
    }
}

QString OptionsPanel::rootProblem() const
{
    const QString typed = ui->txtQVRootDirectory->text();
    if (typed.trimmed().isEmpty())
        return tr("Choose the folder the simulator is installed in: packages are installed into it.");
    // The folder's path is stored as it is, whatever its characters: no
    // package holds it (only the part of a path below it becomes an entry).
    const QString folder = QDir::toNativeSeparators(Common::absoluteCleanPath(typed));
    const QFileInfo info(Common::absoluteCleanPath(typed));
    if (!info.exists())
        return tr("The folder %1 does not exist. Choose the folder the simulator is installed in.").arg(folder);
    if (!info.isDir())
        return tr("%1 is not a folder. Choose the folder the simulator is installed in.").arg(folder);
    return QString();
}

QString OptionsPanel::rootNotice() const
{
    const QString root = Common::absoluteCleanPath(ui->txtQVRootDirectory->text());
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return QString();
    if (QFileInfo::exists(root + QStringLiteral("/QuarveloSimulator.app")))
        return QString();
    if (QDir(root).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return tr("This folder is empty: the simulator is not installed here. Packages can be installed into "
                  "it all the same, but Ride needs QuarveloSimulator.app in it.");
    return tr("QuarveloSimulator.app is not in this folder: is the simulator installed here? Packages can be "
              "installed into it all the same, but Ride needs the simulator.");
}

void OptionsPanel::validate()
{
    // An empty root is a missing root for the settings, so it is red here too.
    const QString root = ui->txtQVRootDirectory->text();
    const bool usable = !root.isEmpty() && QFileInfo(root).isDir();
    ui->txtQVRootDirectory->setStyleSheet(usable ? QStringLiteral("color: green;")
                                                 : QStringLiteral("color: red;"));
    // A folder without the simulator is accepted, but not without a word.
    const QString notice = rootNotice();
    ui->labelRootProblem->setText(notice);
    ui->labelRootProblem->setStyleSheet(QStringLiteral("color: #8a5a00;"));
    ui->labelRootProblem->setVisible(!notice.isEmpty());
    growToFitContents(this);
}

void OptionsPanel::validateAuthor()
{
    // Packages hold 8-bit text: say before OK what cannot be stored, and offer a spelling that can.
    const QString author = ui->txtAuthor->text();
    const bool fits = Common::fitsLatin1(author);
    ui->txtAuthor->setStyleSheet(fits ? QString() : QStringLiteral("color: red;"));
    ui->labelAuthorProblem->setText(
        tr("A package cannot store these characters: %1. <a href=\"spell\">Write \"%2\" instead</a>")
            .arg(Common::namedOutsideLatin1(author), Common::latin1Proposal(author).toHtmlEscaped()));
    ui->labelAuthorProblem->setVisible(!fits);
    growToFitContents(this);
}

void OptionsPanel::useAuthorSpelling()
{
    ui->txtAuthor->setText(Common::latin1Proposal(ui->txtAuthor->text()));
}

bool OptionsPanel::authorCanBeStored()
{
    const QString author = ui->txtAuthor->text();
    if (Common::fitsLatin1(author))
        return true;
    const QString spelling = Common::latin1Proposal(author);
    QMessageBox box(this);
    box.setWindowTitle(tr("Preferences"));
    box.setText(tr("The author \"%1\" %2.").arg(author, Common::latin1Problem(author)) + QStringLiteral("\n\n")
                + tr("Do you want to store the author as \"%1\"?").arg(spelling));
    box.setIcon(QMessageBox::Question);
    box.addButton(QMessageBox::Yes);
    box.addButton(QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    makeSheet(&box);
    if (Prompts::instance().exec(&box) != QMessageBox::Yes)
        return false;
    ui->txtAuthor->setText(spelling);
    return true;
}

void OptionsPanel::on_txtAuthor_textChanged(const QString &)
{
    validateAuthor();
}

void OptionsPanel::on_buttonBox_accepted()
{
    const QString refused = rootProblem();
    if (!refused.isEmpty()) {
        Prompts::instance().tell(this, QMessageBox::Warning, tr("Preferences"), refused);
        ui->txtQVRootDirectory->setFocus();
        return;
    }
    if (!authorCanBeStored())
        return;
    followMovedFolder(ui->txtQVRootDirectory->text());
    save(ui->txtQVRootDirectory->text(), ui->txtAuthor->text());
    accept();
}

// A simulator folder the user moved: the packages installed into it can be
// uninstalled from its new place once their records follow it.
void OptionsPanel::followMovedFolder(const QString &root)
{
    RegistryView *settings = &registry;
    const QString movedFrom = settings ? settings->movedRootFor(root) : QString();
    if (movedFrom.isEmpty())
        return;
    QMessageBox box(this);
    box.setWindowTitle(tr("Preferences"));
    box.setIcon(QMessageBox::Question);
    box.setText(tr("The simulator folder %1, which packages were installed into, is gone, and %2 holds its files.")
                    .arg(QDir::toNativeSeparators(movedFrom), QDir::toNativeSeparators(root))
                + QStringLiteral("\n\n") + tr("Was it moved there? Its packages can then be uninstalled from there."));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    makeSheet(&box);
    if (Prompts::instance().exec(&box) != QMessageBox::Yes)
        return;
    const OperationResult followed = relocateFolder(movedFrom, root, { Common::resourceDirectory(), {} });
    registry.reload();
    if (!followed.ok)
        tellNotSaved(this, followed);
}

// Each preference is stored alone; choosing a folder records nothing of it
// (the first install there records its own files).
void OptionsPanel::save(const QString &root, const QString &author)
{
    // One change at a time in this program: long work of another dialog (an
    // install, an uninstall) ends first.
    if (LongWork::anyRunning()) {
        LongWork::whenIdle(this, [this, root, author] { save(root, author); });
        return;
    }
    const OperationResult saved = registry.storePreferences(root, author);
    if (!saved.ok)
        tellNotSaved(parentWidget(), saved);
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
