/*
 * Builds a package from a track file in two jobs that run on worker threads through LongWork, both
 * on one PackageCreator owned by the dialog. init() asks for a track and scans it, then scanned()
 * fills the title and comment and listFiles() shows one tickable row per entry. Create checks that
 * the texts fit Latin-1, warns about size, asks where to save, and writes the package. created()
 * then adds it to the user's packages. The work pointer is non-null only while a job runs:
 * isBusy() reports it, and the destructor deletes it before the creator goes.
 */
#include "packageassistant.h"
#include "ui_packageassistant.h"

#include "common.h"
#include "filelist.h"
#include "images.h"
#include "longwork.h"
#include "packagecreator.h"
#include "prompts.h"
#include "registryview.h"
#include "sheet.h"

#include <QDir>
#include <utility>

using QvPack::EntryState;
using QvPack::PackageCreator;

namespace {

// Tint for every row that cannot be packed for a reason other than lying outside the simulator
// folder.
const QColor missingTint(245, 152, 163, 255);
const QColor outsideRootTint(250, 205, 140, 255);

// The file name proposed for a package of this title: the title as the
// package stores it, without the characters file systems refuse in a name.
QString proposedFileName(const QString &title)
{
    // The Latin-1 spelling comes first, so the name follows the title as stored; control
    // characters and the nine reserved characters then become underscores, e.g. "A/B: C?" gives
    // "A_B_ C_".
    QString name = Common::latin1Proposal(title);
    for (QChar &c : name) {
        if (c < QChar(0x20) || QStringLiteral("/\\:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    }
    // An empty or all-space title gives an empty name, so the save dialog proposes just ".qvpack"
    // in tracks/.
    name = name.trimmed();
    return name;
}

// The characters of text that no spelling can keep (another script): the
// proposal leaves them out, and says so. Quoted and listed as namedOutsideLatin1 does.
QString leftOutOf(const QString &text)
{
    QStringList leftOut;
    // Code points, not UTF-16 units, so a character outside the basic plane is tested whole rather
    // than as two surrogate halves.
    for (const char32_t c : Common::charactersOutsideLatin1(text).toUcs4()) {
        const QString character = QString::fromUcs4(&c, 1);
        if (Common::latin1Spelling(character).isEmpty())
            leftOut << QLatin1Char('"') + character + QLatin1Char('"');
    }
    // Empty when every unstorable character has some spelling.
    return leftOut.join(QStringLiteral(", "));
}

} // namespace

PackageAssistant::PackageAssistant(RegistryView &registry, QWidget *parent)
    : LongWorkDialog(parent)
    , ui(new Ui_PackageAssistant)
    , registry(registry)
{
    registerImages();
    ui->setupUi(this);
    ui->widgetWarning->hide();
    // Built once on the simulator folder; both the scan and the create job run on this same
    // object.
    creator = std::make_unique<PackageCreator>(registry.simulatorFolder);
    makeSheet(this);
    ui->txtAuthor->setText(registry.author);
    ui->labelUnstorable->hide();
    // Wide enough for a title and a comment line of about 30 characters.
    ui->groupBox->setMinimumWidth(34 * fontMetrics().averageCharWidth());
    // Tab leaves the comment for the next field, as it leaves every other one.
    ui->txtComment->setTabChangesFocus(true);
    // Any edit re-checks the three fields together, so the warning covers them all.
    connect(ui->txtTitle, &QLineEdit::textChanged, this, &PackageAssistant::showUnstorableText);
    connect(ui->txtAuthor, &QLineEdit::textChanged, this, &PackageAssistant::showUnstorableText);
    connect(ui->txtComment, &QTextEdit::textChanged, this, &PackageAssistant::showUnstorableText);
    connect(ui->labelUnstorable, &QLabel::linkActivated, this, &PackageAssistant::useProposedSpellings);
    // The stored author may already hold unstorable characters, so the label is set before any
    // edit.
    showUnstorableText();
}

void PackageAssistant::showUnstorableText()
{
    // Empty means all three fields fit; the label is hidden and no proposal is built.
    const QString outside = Common::namedOutsideLatin1(ui->txtTitle->text() + ui->txtAuthor->text()
                                                       + ui->txtComment->toPlainText());
    ui->labelUnstorable->setVisible(!outside.isEmpty());
    if (outside.isEmpty())
        return;
    const QString leftOut = leftOutOf(ui->txtTitle->text() + ui->txtAuthor->text() + ui->txtComment->toPlainText());
    // Only characters outside Latin-1 and quotes: nothing to escape.
    ui->labelUnstorable->setText(
        leftOut.isEmpty()
            ? tr("A package cannot store these characters: %1. <a href=\"spell\">Write them without accents</a>")
                  .arg(outside)
            : tr("A package cannot store these characters: %1. <a href=\"spell\">Write them without accents and "
                 "leave out %2</a>")
                  .arg(outside, leftOut));
}

void PackageAssistant::useProposedSpellings()
{
    // Each setText fires textChanged, so the label updates itself; the comment is rewritten only
    // when it does not fit.
    ui->txtTitle->setText(Common::latin1Proposal(ui->txtTitle->text()));
    ui->txtAuthor->setText(Common::latin1Proposal(ui->txtAuthor->text()));
    if (!Common::fitsLatin1(ui->txtComment->toPlainText()))
        ui->txtComment->setPlainText(Common::latin1Proposal(ui->txtComment->toPlainText()));
}

bool PackageAssistant::textsCanBeStored()
{
    const OperationResult storable = PackageCreator::storableTexts(ui->txtTitle->text(), ui->txtAuthor->text(),
                                                                   ui->txtComment->toPlainText());
    // Storable texts pass without a prompt.
    if (storable.ok)
        return true;
    QMessageBox box(this);
    box.setWindowTitle(tr("New Track Package"));
    const QString leftOut = leftOutOf(ui->txtTitle->text() + ui->txtAuthor->text() + ui->txtComment->toPlainText());
    box.setText(storable.text() + QStringLiteral("\n\n")
                + (leftOut.isEmpty()
                       ? tr("Do you want to write them without accents and create the package?")
                       : tr("Do you want to write them without accents, leave out %1, and create the package?")
                             .arg(leftOut)));
    box.setIcon(QMessageBox::Question);
    box.addButton(QMessageBox::Yes);
    box.addButton(QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    makeSheet(&box);
    if (Prompts::instance().exec(&box) != QMessageBox::Yes)
        return false;
    // The fields change before the check runs again. Characters with no spelling are dropped, so a
    // second failure leaves the fields changed and makes Create do nothing.
    useProposedSpellings();
    // Characters no spelling helps (another script) are left out of it.
    return PackageCreator::storableTexts(ui->txtTitle->text(), ui->txtAuthor->text(),
                                         ui->txtComment->toPlainText()).ok;
}

PackageAssistant::~PackageAssistant()
{
    // Waits for work still running: it uses the creator.
    delete work;
    delete ui;
}

bool PackageAssistant::isBusy() const
{
    // Non-null from a job's start until its finish callback clears it.
    return work;
}

void PackageAssistant::init(QString track)
{
    // An empty result means no track was chosen; no scan starts.
    track = startingFile(track, tr("Open Quarvelo Track"), tr("Quarvelo Track File (*.qvtrack)"),
                         registry.simulatorFolder + QStringLiteral("tracks/"));
    if (track.isEmpty())
        return;

    // A raw pointer goes to the worker: the destructor waits for the job before the owned creator
    // is destroyed.
    QvPack::PackageCreator *scanner = creator.get();
    work = LongWork::start<OperationResult>(
        this, tr("Reading the track and its files..."),
        [scanner, track](const ProgressFn &progress) { return scanner->scan(track, progress); },
        [this](const OperationResult &result) {
            // Cleared before scanned(), so isBusy() is false in anything it triggers.
            work = nullptr;
            scanned(result);
        });
    work->setTitle(tr("Reading Track"));
}

void PackageAssistant::scanned(const OperationResult &result)
{
    // A cancelled scan closes the dialog without a message; a failed one shows the reason first.
    if (!result.ok) {
        // Nothing to pack from an unreadable or abandoned track.
        if (!result.cancelled)
            Prompts::instance().tell(this, QMessageBox::Warning, tr("New Track Package"), result.text());
        close();
        return;
    }

    // These setters fire the Latin-1 check on the scanned texts.
    ui->txtTitle->setText(creator->title());
    ui->txtComment->setPlainText(creator->comment());
    listFiles();
}

// Row i shows entry i; files that cannot be packed are tinted, unticked and
// locked, with the reason as tool tip.
void PackageAssistant::listFiles()
{
    bool anyMissing = false;
    bool anyOutsideRoot = false;
    // Rows are added in the creator's order, so tick i from FileList::ticks matches entry i in
    // sizeWarning() and create().
    for (const QvPack::PackageRow &row : creator->rows()) {
        const bool included = row.canInclude();
        QListWidgetItem *item = FileList::addRow(ui->listPackageFiles, row.name, included,
                                                 included ? FileList::Tick::Free : FileList::Tick::Unusable);
        if (!included) {
            // Every unincludable row not outside the root counts as missing, whatever its state.
            const bool outside = row.state == EntryState::OutsideRoot;
            anyOutsideRoot |= outside;
            anyMissing |= !outside;
            FileList::mark(item, outside ? outsideRootTint : missingTint, row.reason);
        }
    }

    QStringList warnings;
    if (anyMissing)
        warnings << tr("Some files could not be found. Check that they still exist.");
    if (anyOutsideRoot)
        warnings << tr("Some files lie outside the simulator folder and are left out.");
    if (!warnings.isEmpty()) {
        ui->labelWarning->setText(warnings.join(QLatin1Char('\n')));
        ui->widgetWarning->show();
    }
}

void PackageAssistant::on_buttonCancel_clicked()
{
    close();
}

void PackageAssistant::on_buttonCreate_clicked()
{
    // Blocks a second Create while a job runs; textsCanBeStored() may rewrite the fields before
    // the values are read below.
    if (isBusy() || !textsCanBeStored())
        return;
    const QVector<bool> ticks = FileList::ticks(ui->listPackageFiles);
    // An empty string means no size warning; when there is one, No is the default answer.
    const QString tooLarge = creator->sizeWarning(ticks);
    if (!tooLarge.isEmpty()) {
        QMessageBox box(this);
        box.setWindowTitle(tr("New Track Package"));
        box.setText(tooLarge + QStringLiteral("\n\n") + tr("Do you want to try all the same?"));
        box.setIcon(QMessageBox::Warning);
        box.addButton(QMessageBox::Yes);
        box.addButton(QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        makeSheet(&box);
        if (Prompts::instance().exec(&box) != QMessageBox::Yes)
            return;
    }
    // The proposal is the simulator folder's tracks/ plus the cleaned title, e.g. "tracks/A_B_
    // C_.qvpack".
    const QString destination = Prompts::instance().getPackageSaveFileName(
        this, tr("Save Quarvelo Package"),
        registry.simulatorFolder + QStringLiteral("tracks/") + proposedFileName(ui->txtTitle->text())
            + QStringLiteral(".qvpack"));
    if (destination.isEmpty())
        return;

    // Copied by value into the job, so edits made while it runs do not reach the package.
    const QString title = ui->txtTitle->text();
    const QString author = ui->txtAuthor->text();
    const QString comment = ui->txtComment->toPlainText();

    QvPack::PackageCreator *writer = creator.get();
    work = LongWork::start<OperationResult>(
        this, tr("Compressing the files..."),
        [writer, destination, title, author, comment, ticks](const ProgressFn &progress) {
            return writer->create(destination, title, author, comment, ticks, progress);
        },
        [this, destination, title](const OperationResult &result) {
            work = nullptr;
            created(result, destination, title);
        });
    work->setTitle(tr("Creating Package"));
    work->countBytes(tr("Writing the package to the disk…"));
}

void PackageAssistant::created(const OperationResult &result, const QString &destination, const QString &title)
{
    // A cancelled write leaves the dialog open with no message.
    if (result.cancelled)
        return;
    if (!result.ok) {
        Prompts::instance().tell(this, QMessageBox::Warning, tr("New Track Package"), result.text());
        return;
    }
    // Registration runs only after the file is written, and the registry is reloaded whatever its
    // outcome.
    const OperationResult registered =
        PackageCreator::registerCreated({ Common::resourceDirectory(), {} }, destination, title);
    registry.reload();
    // The saved file stays on disk, and the dialog stays open with its path in the message.
    if (!registered.ok) {
        Prompts::instance().tell(this, QMessageBox::Warning, tr("New Track Package"),
                                 tr("The package was saved as %1, but it could not be added to your "
                                    "packages: %2").arg(destination, registered.text()));
        return;
    }

    // The status line is sent before closed() and close(), while the dialog still exists.
    emit statusMessage(tr("Created \"%1\" as %2.").arg(title, QDir::toNativeSeparators(destination)));
    emit closed();
    close();
}
