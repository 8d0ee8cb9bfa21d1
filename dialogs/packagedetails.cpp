/*
 * Shows one registered package, and unless hideDelete() was called first, a tickable list of the
 * files it brought. The PackageUninstaller owns the archive and does the opening, row finding and
 * uninstalling. This dialog only turns row states into tints and tooltips, and the list's ticks
 * into the vector uninstall() takes. When the stored copy is missing, Ride and Save As are
 * disabled and Forget is offered, which uninstalls with nothing ticked. Every uninstall path
 * reports all problems in one warning, then closes and emits closed().
 */
#include "packagedetails.h"
#include "ui_packagedetails.h"

#include "archive.h"
#include "common.h"
#include "filecopy.h"
#include "launch.h"
#include "packageuninstaller.h"
#include "prompts.h"
#include "settings.h"
#include "sheet.h"

#include <QDir>
#include <QListWidgetItem>

using Row = PackageUninstaller::Row;
using RowState = PackageUninstaller::RowState;

// Row backgrounds set by fillFileList: one for files another package also needs, one for files
// changed since install, and one for files that uninstalling restores from an earlier copy.
static const QColor sharedTint(240, 216, 161);
static const QColor changedTint(246, 200, 190);
static const QColor restoreTint(200, 228, 200);

PackageDetails::PackageDetails(Package *package, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_PackageDetails)
    , package(package)
{
    ui->setupUi(this);
    makeSheet(this);
    // The uninstaller is made first because archive points into it; that pointer stays usable only
    // as long as the uninstaller lives.
    uninstaller = std::make_unique<PackageUninstaller>(Common::ApplicationSettings, package);
    archive = uninstaller->archive();
    // The warning strip is shown later by fillFileList, and only once a Shared row appears; Forget
    // is shown only by showMissingCopy.
    ui->widgetWarning->hide();
    ui->buttonForget->hide();
}

PackageDetails::~PackageDetails()
{
    delete ui;
}

void PackageDetails::hideDelete()
{
    // init() and showMissingCopy() read this flag, so hideDelete() must come before init() for the
    // file list to be left empty.
    uninstallPart = false;
    ui->groupUninstall->hide();
    // Asks for the smallest size once the group is hidden, so the layout shrinks the dialog to
    // what is left.
    resize(1, 1);
}

void PackageDetails::init()
{
    // The archive is opened before anything is read from it; when the stored copy is missing, init
    // returns before any GetAttribute call.
    uninstaller->open();
    if (uninstaller->storedCopyMissing()) {
        showMissingCopy();
        return;
    }
    // Attributes come back as 8-bit C strings and are read as Latin-1.
    ui->txtTitle->setText(QString::fromLatin1(archive->GetAttribute<char *>(QvPack::Archive::Title)));
    ui->txtComment->setText(QString::fromLatin1(archive->GetAttribute<char *>(QvPack::Archive::Comment)));
    ui->txtAuthor->setText(tr("by ") + QString::fromLatin1(archive->GetAttribute<char *>(QvPack::Archive::Author)));
    // An empty comment hides its scroll area so no blank box is left.
    if (ui->txtComment->text().isEmpty())
        ui->scrollArea->hide();
    if (uninstallPart)
        fillFileList();
}

// Without its stored copy the package has no title, author, comment or track
// to show: say so, and offer what still works.
void PackageDetails::showMissingCopy()
{
    // Title may be null in the registry record, so an empty string is used then.
    ui->txtTitle->setText(QString::fromLatin1(package->Title ? package->Title : ""));
    ui->txtAuthor->hide();
    ui->buttonRide->setEnabled(false);
    ui->buttonSaveAs->setEnabled(false);
    ui->buttonForget->show();

    QString text = tr("The stored copy of this package is missing. It was expected at:\n%1\n\n"
                      "Ride and Save As need it.")
                       .arg(QDir::toNativeSeparators(uninstaller->storedPath()));
    // The closing sentence depends on whether any rows were found: with rows, uninstalling is
    // still offered; with none, only removing the package from the list.
    if (uninstallPart) {
        fillFileList();
        text += QLatin1Char(' ')
                + (ui->listPackageFiles->count() > 0
                       ? tr("You can still remove the package from your list, or uninstall the files it is "
                            "known to have brought (listed beside this).")
                       : tr("No record of the files it brought is left, so none can be uninstalled; you can "
                            "still remove the package from your list."));
    } else {
        text += QLatin1Char(' ') + tr("You can still remove the package from your list.");
    }
    ui->txtComment->setText(text);
    ui->scrollArea->show();
}

void PackageDetails::on_buttonForget_clicked()
{
    // Uninstalling with nothing ticked deletes no file: it only drops the record.
    finishUninstall(uninstaller->uninstall(QVector<bool>(uninstaller->rows().size(), false)));
}

void PackageDetails::focusUninstall()
{
    // Does nothing when the uninstall group was hidden by hideDelete().
    if (uninstallPart)
        ui->buttonUninstall->setFocus(Qt::OtherFocusReason);
}

void PackageDetails::fillFileList()
{
    // findRows() must run before rows() is read. Items are added in rows() order, so ticks() index
    // i matches row i.
    uninstaller->findRows();
    for (const Row &row : uninstaller->rows()) {
        auto *item = new QListWidgetItem(row.text);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // Each row's defaultTick sets whether it starts ticked; the user can change this for every
        // state except Unsafe.
        item->setCheckState(row.defaultTick ? Qt::Checked : Qt::Unchecked);
        switch (row.state) {
        case RowState::Removable:
            break;
        case RowState::Shared:
            item->setBackground(sharedTint);
            item->setToolTip(tr("Also needed by %1").arg(row.otherOwnerNames.join(QStringLiteral(", "))));
            ui->widgetWarning->show();
            break;
        case RowState::Restore:
            item->setBackground(restoreTint);
            item->setToolTip(tr("This package replaced an earlier file; uninstalling puts that file back"));
            break;
        case RowState::Changed:
            item->setBackground(changedTint);
            item->setToolTip(tr("Changed since this package was installed"));
            break;
        case RowState::NotCarried:
            item->setToolTip(row.reason);
            break;
        case RowState::Absent:
            item->setToolTip(tr("Not in the simulator folder"));
            break;
        case RowState::Unsafe:
            // Never deleted, so it cannot be ticked either.
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // The row's own reason is shown first, and the tooltip then says the file is never
            // deleted.
            item->setToolTip(tr("%1 It is never deleted.").arg(row.reason));
            break;
        }
        ui->listPackageFiles->addItem(item);
    }
}

// Builds one bool per list item, in list order, which is the order uninstall() expects because
// fillFileList added the items in rows() order.
QVector<bool> PackageDetails::ticks() const
{
    QVector<bool> ticked;
    for (int i = 0; i < ui->listPackageFiles->count(); ++i)
        ticked.append(ui->listPackageFiles->item(i)->checkState() == Qt::Checked);
    return ticked;
}

void PackageDetails::on_buttonClose_clicked()
{
    close();
}

void PackageDetails::on_buttonRide_clicked()
{
    QString error;
    // On success the dialog closes; on failure the error text filled in by RidePackageTrack is
    // shown.
    if (!Common::RidePackageTrack(archive, &error)) {
        // Left open, like a failed Save As, so the user can still act on the package.
        Prompts::instance().tell(this, QMessageBox::Warning, tr("Ride"),
                                 tr("The simulator could not be started: ") + error);
        return;
    }
    close();
}

void PackageDetails::on_buttonSaveAs_clicked()
{
    // The proposed name is the package's file name in the tracks folder under the uninstaller's
    // root.
    const QString proposed = uninstaller->root() + QStringLiteral("tracks/") + uninstaller->packageFileName();
    const QString target = Prompts::instance().getPackageSaveFileName(this, tr("Save Quarvelo Package"), proposed);
    if (target.isEmpty())
        return;
    // The save dialog has already asked before replacing a file.
    QString error;
    // The stored copy is copied as it is, so the saved file matches the registered package byte
    // for byte.
    if (!FileCopy::copyReplacing(uninstaller->storedPath(), target, &error)) {
        Prompts::instance().tell(this, QMessageBox::Warning, tr("Save Quarvelo Package"),
                                 tr("The package could not be saved.\n%1").arg(error));
        return;
    }
    close();
}

void PackageDetails::on_buttonUninstall_clicked()
{
    finishUninstall(uninstaller->uninstall(ticks()));
}

void PackageDetails::finishUninstall(const PackageUninstaller::Result &result)
{
    // Each non-empty list in the result becomes one paragraph, in a fixed order; if all are empty,
    // no message is shown.
    QStringList problems;
    if (!result.notDeleted.isEmpty())
        problems << tr("These files could not be deleted, so the package stays installed:") + QLatin1Char('\n')
                        + result.notDeleted.join(QLatin1Char('\n'));
    if (!result.foldersKept.isEmpty())
        problems << tr("These folders could not be removed:") + QLatin1Char('\n')
                        + result.foldersKept.join(QLatin1Char('\n'));
    if (!result.backupsKept.isEmpty())
        problems << tr("These earlier files were not put back and stay in the backup folder:") + QLatin1Char('\n')
                        + result.backupsKept.join(QLatin1Char('\n'));
    if (!result.keptShared.isEmpty())
        problems << tr("These files were kept because another package needs them now:") + QLatin1Char('\n')
                        + result.keptShared.join(QLatin1Char('\n'));
    if (!result.saveError.isEmpty())
        problems << tr("The settings could not be saved: %1").arg(result.saveError);
    if (!problems.isEmpty())
        Prompts::instance().tell(this, QMessageBox::Warning, tr("Uninstall Package"),
                                 problems.join(QStringLiteral("\n\n")));
    // The dialog closes and closed() is emitted even when problems were reported, so the caller
    // refreshes its list in every case.
    close();
    emit closed();
}
