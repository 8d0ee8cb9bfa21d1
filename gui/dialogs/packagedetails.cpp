/*
 * Shows one installed or created package, or a batch of them, and uninstalls, repairs or removes
 * it, with a PackageUninstaller doing the reading and changing and the dialog only showing its
 * rows and results. Callers construct it, may call hideDelete or the focus methods, then init,
 * which picks a path: a batch or an uninstall view compares files on a worker before showing, a
 * missing stored copy lists rows from the registry, and a created package lists the entries stored
 * in the package. Long jobs (compare, uninstall) run through LongWork and store their handle in
 * work, which isBusy, the destructor and the callbacks share. Repair and Put Back run in place and
 * then compare again; an uninstall ends in finishUninstall, which reports and closes the dialog.
 */
#include "packagedetails.h"
#include "ui_packagedetails.h"

#include "common.h"
#include "filelist.h"
#include "filecopy.h"
#include "installcheck.h"
#include "installrepair.h"
#include "launch.h"
#include "longwork.h"
#include "packagedescription.h"
#include "packageuninstaller.h"
#include "prompts.h"
#include "registryview.h"
#include "sheet.h"

#include <QDir>
#include <QListWidgetItem>
#include <QPushButton>

using Row = PackageUninstaller::Row;
using RowState = PackageUninstaller::RowState;

// Row tints: shared rows stay for another package, changed rows and damaged stored entries are
// marked, and restore rows get an earlier file back.
static const QColor sharedTint(240, 216, 161);
static const QColor changedTint(246, 200, 190);
static const QColor restoreTint(200, 228, 200);

// A single package is a list of one, so both constructors share the same setup.
PackageDetails::PackageDetails(RegistryView &registry, Package *package, QWidget *parent)
    : PackageDetails(registry, QVector<Package *>{package}, parent)
{
}

PackageDetails::PackageDetails(RegistryView &registry, const QVector<Package *> &packages, QWidget *parent)
    : LongWorkDialog(parent)
    , ui(new Ui_PackageDetails)
    , registry(registry)
{
    ui->setupUi(this);
    makeSheet(this);
    // The uninstaller owns the package list and the opened archive; the dialog only reads from it.
    uninstaller = std::make_unique<PackageUninstaller>(&registry, packages);
    package = uninstaller->packages().first();
    archive = uninstaller->archive();
    // Hidden until needed: fillFileList shows the warning for a shared row, hideDelete and
    // showMissingCopy show Forget, and showRepairState shows Repair and Put Back.
    ui->widgetWarning->hide();
    ui->buttonForget->hide();
    ui->buttonRepair->hide();
    ui->buttonRestoreKept->hide();
}

PackageDetails::~PackageDetails()
{
    // Waits for work still running: it uses the uninstaller.
    delete work;
    delete ui;
}

// Work is cleared by each finishing callback, so a non-null handle means a compare or an uninstall
// is still running.
bool PackageDetails::isBusy() const
{
    return work || waitingToUninstall;
}

// Must come before init, which reads uninstallPart to choose between listing stored entries and
// comparing with the folder.
void PackageDetails::hideDelete()
{
    // A created package is not installed: its files are listed, nothing to untick or uninstall.
    uninstallPart = false;
    ui->groupUninstall->setTitle(tr("Package Files"));
    ui->buttonUninstall->hide();
    ui->buttonForget->show();
}

void PackageDetails::listStoredFiles()
{
    // Each entry becomes a row that can be selected but not ticked, since nothing here is
    // uninstalled.
    for (const QvPack::EntryDescription &entry : QvPack::describe(*archive).entries) {
        QListWidgetItem *item = new QListWidgetItem(entry.name, ui->listPackageFiles);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // An entry the package does not store has no size to show; its row names it as not stored,
        // and its tooltip gives the reason.
        if (entry.state != QvPack::EntryState::NotIncluded)
            FileList::setSize(item, entry.size);
        if (entry.state == QvPack::EntryState::NotIncluded) {
            item->setText(tr("%1 (not stored)").arg(entry.name));
            item->setToolTip(entry.problem);
        } else if (entry.state != QvPack::EntryState::Sound) {
            FileList::mark(item, changedTint, entry.problem);
        }
    }
}

void PackageDetails::focusRemove()
{
    // The flag is kept so that showFilled gives the focus once the dialog is shown; before that,
    // setFocus would have no visible effect.
    removeFocus = true;
    if (isVisible()) {
        setAttribute(Qt::WA_KeyboardFocusChange);
        ui->buttonForget->setFocus(Qt::TabFocusReason);
    }
}

void PackageDetails::init()
{
    // Opening comes first: isBatch, storedCopyMissing and description all read what it loads.
    uninstaller->open();
    // A batch always compares, whatever uninstallPart says, and a missing copy wins over the
    // uninstall view, since there is nothing to describe.
    if (uninstaller->isBatch()) {
        showBatch();
        compareFiles();
        return;
    }
    if (uninstaller->storedCopyMissing()) {
        showMissingCopy();
        return;
    }
    const QvPack::PackageDescription about = uninstaller->description();
    ui->txtTitle->setText(about.title);
    ui->txtComment->setText(about.comment);
    ui->txtAuthor->setText(tr("by ") + about.author);
    // The comment area takes no room when the package has no comment.
    if (ui->txtComment->text().isEmpty())
        ui->scrollArea->hide();
    if (uninstallPart) {
        compareFiles();
    } else {
        listStoredFiles();
        showFilled();
    }
}

// Comparing reads every file the package brought: on a worker, over the main
// window while this dialog is not shown yet. The registry is copied here
// first, so that it may be reloaded meanwhile.
void PackageDetails::compareFiles()
{
    uninstaller->readRegistry();
    // The worker gets a raw pointer; the destructor deletes work before the uninstaller goes, so
    // the job never outlives it.
    PackageUninstaller *comparer = uninstaller.get();
    // The dialog may be closed and deleted before the comparison ends; the callback checks this
    // guard before touching it.
    const QPointer<PackageDetails> self(this);
    work = LongWork::start<bool>(
        parentWidget() ? parentWidget() : this, tr("Comparing the package's files with the simulator folder..."),
        [comparer](const ProgressFn &progress) { return comparer->compareRows(progress); },
        [self](const bool &compared) {
            if (!self)
                return;
            self->work = nullptr;
            // When comparing reports false, the dialog closes without having been shown.
            if (!compared) {
                self->close();
                return;
            }
            // The list is filled before the repair buttons and the showing, so the dialog first
            // appears complete.
            self->fillFileList();
            self->showRepairState();
            self->showFilled();
        });
    work->setTitle(tr("Comparing Files"));
}

void PackageDetails::showBatch()
{
    QStringList titles;
    // A package without a title is named by its file name.
    for (const Package *each : uninstaller->packages())
        titles << (each->title.isEmpty() ? each->fileName : each->title);
    ui->txtTitle->setText(tr("%n packages", nullptr, titles.size()));
    ui->txtAuthor->setText(titles.join(QStringLiteral(", ")));
    ui->txtAuthor->setWordWrap(true);
    ui->txtComment->setText(tr("The files of all of them, each once, as uninstalling them one after another "
                               "would leave them. They are uninstalled together: all of them, or none."));
    // These three act on one package's stored copy, so a batch has no use for them.
    ui->buttonRide->hide();
    ui->buttonSaveAs->hide();
    ui->buttonForget->hide();
    ui->buttonUninstall->setText(tr("&Uninstall %n Packages", nullptr, titles.size()));
    setWindowTitle(tr("Uninstall %n Packages", nullptr, titles.size()));
}

void PackageDetails::showFilled()
{
    // The focus requests made before showing take effect only now that the dialog is visible; each
    // method checks isVisible again.
    show();
    if (uninstallFocus)
        focusUninstall();
    if (removeFocus)
        focusRemove();
}

// Without its stored copy the package has no title, author, comment or track
// to show: say so, and offer what still works.
void PackageDetails::showMissingCopy()
{
    // The title comes from the package record, as the description cannot be read without the copy.
    ui->txtTitle->setText(package->title);
    ui->txtAuthor->hide();
    ui->buttonRide->setEnabled(false);
    ui->buttonSaveAs->setEnabled(false);
    ui->buttonForget->show();

    QString text = tr("The stored copy of this package is missing. It was expected at:\n%1\n\n"
                      "Ride and Save As need it.")
                       .arg(QDir::toNativeSeparators(uninstaller->storedPath()));
    if (uninstallPart) {
        // Nothing to compare without the package: the rows come from the registry.
        uninstaller->findRows();
        fillFileList();
        // Which sentence is added depends on whether the registry still listed any file: an empty
        // list says nothing can be uninstalled.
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
    showFilled();
}

void PackageDetails::on_buttonForget_clicked()
{
    // A created package with its copy present asks what to do with that copy; an installed
    // package, or a created one whose copy is gone, only drops the record.
    if (package->own && !uninstaller->storedCopyMissing()) {
        removeCreated();
        return;
    }
    // Uninstalling with nothing ticked deletes no file: it only drops the record.
    startUninstall(QVector<bool>(uninstaller->rows().size(), false));
}

// Save a Copy removes only after a target is chosen and the copy succeeds; closing the save dialog
// or a failed copy leaves the package listed. Delete removes at once; Cancel or Escape matches
// neither button and returns.
void PackageDetails::removeCreated()
{
    const QString title = ui->txtTitle->text();
    QMessageBox box(this);
    box.setWindowTitle(tr("Remove from List"));
    box.setIcon(QMessageBox::Question);
    box.setText(tr("Remove \"%1\" from your created packages?\n\nThe program keeps a copy of the package, %2. "
                   "Do you want to save that copy elsewhere first, or delete it with the entry?")
                    .arg(title, QDir::toNativeSeparators(uninstaller->storedPath())));
    QPushButton *keep = box.addButton(tr("&Save a Copy, Then Remove…"), QMessageBox::AcceptRole);
    QPushButton *drop = box.addButton(tr("Remove and &Delete the Copy"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(keep);
    makeSheet(&box);
    Prompts::instance().exec(&box);
    if (box.clickedButton() == keep) {
        // Proposes the package's file name in the simulator's tracks folder.
        const QString proposed = uninstaller->root() + QStringLiteral("tracks/") + uninstaller->packageFileName();
        const QString target = Prompts::instance().getPackageSaveFileName(this, tr("Save Quarvelo Package"), proposed);
        if (target.isEmpty())
            return;
        const OperationResult saved = FileCopy::copyReplacing(uninstaller->storedPath(), target);
        if (!saved.ok) {
            Prompts::instance().tell(this, QMessageBox::Warning, tr("Save Quarvelo Package"),
                                     tr("The package could not be saved, so it stays in your list.\n%1").arg(saved.text()));
            return;
        }
    } else if (box.clickedButton() != drop) {
        return;
    }
    // Uninstalling a created package writes no file below the root: it drops
    // the record and the stored copy.
    startUninstall(QVector<bool>(uninstaller->rows().size(), false));
}

void PackageDetails::focusUninstall()
{
    // Without the uninstall part the Uninstall button is hidden, so the request is ignored and not
    // remembered.
    if (!uninstallPart)
        return;
    uninstallFocus = true;
    if (isVisible()) {
        // Drawn with its focus mark, as after Tab, and the default while it
        // has the focus: Enter and Space both press the button that shows it.
        setAttribute(Qt::WA_KeyboardFocusChange);
        ui->buttonUninstall->setFocus(Qt::TabFocusReason);
    }
}

void PackageDetails::fillFileList()
{
    // Rows are added in the order of rows(), and ticks() reads them back in that order:
    // startUninstall matches each tick to a row by its index.
    for (const Row &row : uninstaller->rows()) {
        // An unsafe file is never deleted, so it cannot be ticked either.
        QListWidgetItem *item = FileList::addRow(
            ui->listPackageFiles, row.text, row.defaultTick,
            row.state == RowState::Unsafe ? FileList::Tick::Locked : FileList::Tick::Free);
        switch (row.state) {
        case RowState::Removable:
            break;
        case RowState::Shared:
            FileList::mark(item, sharedTint,
                           tr("Needed by %1: it stays for that package").arg(row.otherOwnerNames.join(QStringLiteral(", "))));
            // One shared row is enough to show the warning; compareAgain hides it again before a
            // new comparison.
            ui->widgetWarning->show();
            break;
        case RowState::Restore:
            FileList::mark(item, restoreTint,
                           tr("Restored from below: this package replaced an earlier file, and uninstalling puts that file back"));
            break;
        case RowState::Changed:
            FileList::mark(item, changedTint, tr("Kept: changed since this package was installed"));
            break;
        case RowState::LeftAsItWas:
            // Uninstalling never touches it, so there is nothing to tick.
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            item->setToolTip(tr("Left as it was: %1").arg(row.reason));
            break;
        case RowState::Absent:
            item->setToolTip(tr("Not in the simulator folder"));
            break;
        case RowState::Unsafe:
            item->setToolTip(tr("%1 It is never deleted.").arg(row.reason));
            break;
        }
    }
}

namespace {

// A question with Yes and No; the answer is the button.
int ask(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    box.addButton(QMessageBox::Yes);
    box.addButton(QMessageBox::No);
    // No is the default, so Enter declines; exec returns the standard button that was pressed,
    // which callers compare with Yes.
    box.setDefaultButton(QMessageBox::No);
    box.setIcon(QMessageBox::Question);
    makeSheet(&box);
    return Prompts::instance().exec(&box);
}

// What a quick look finds of the files the package's install wrote.
QvPack::CheckedPackage checkedNow(const RegistryView &registry, const QString &fileName)
{
    const Registry::RegistryDatabase *db = registry.database();
    // Without a database or a record for the package, the result is an empty check; value(0) also
    // gives one when checkInstalled returns nothing.
    const std::optional<Registry::PackageRecord> record = db ? db->package(fileName, false) : std::nullopt;
    if (!record)
        return {};
    return QvPack::checkInstalled(*db, { *record }, QvPack::CheckDepth::Fast).value(0);
}

} // namespace

void PackageDetails::showRepairState()
{
    // Both buttons are hidden first, so a refresh after a repair or a put-back hides the ones that
    // no longer apply.
    ui->buttonRepair->hide();
    ui->buttonRestoreKept->hide();
    if (!uninstallPart || uninstaller->storedCopyMissing() || uninstaller->isBatch())
        return;
    const QvPack::CheckedPackage checked = checkedNow(registry, uninstaller->packageFileName());
    const int missing = checked.count(QvPack::FileCheck::Missing);
    const int changed = checked.count(QvPack::FileCheck::Changed);
    // With 2 missing and 1 changed, the tooltip reads "2 missing and 1 changed" and the button
    // shows; with none of either it stays hidden.
    if (missing + changed > 0) {
        ui->buttonRepair->setToolTip(tr("%1 missing and %2 changed: write them again from the package's stored copy")
                                         .arg(missing).arg(changed));
        ui->buttonRepair->show();
    }
    if (!checked.kept.isEmpty()) {
        ui->buttonRestoreKept->setToolTip(tr("A repair kept your versions of these files:\n%1")
                                              .arg(checked.kept.join(QLatin1Char('\n'))));
        ui->buttonRestoreKept->show();
    }
}

void PackageDetails::compareAgain()
{
    // fillFileList only appends rows and only ever shows the warning, so both are reset before the
    // list is filled again.
    ui->listPackageFiles->clear();
    ui->widgetWarning->hide();
    compareFiles();
}

// Repair changes the folder and the registry, like an install: never while
// other long work of this program runs.
void PackageDetails::on_buttonRepair_clicked()
{
    const QString title = tr("Repair Package");
    if (isBusy() || LongWork::anyRunning()) {
        Prompts::instance().tell(this, QMessageBox::Information, title,
                                 tr("Other work of this program is still running. Repair once it has ended."));
        return;
    }
    const QString name = uninstaller->packageFileName();
    const QvPack::CheckedPackage checked = checkedNow(registry, name);
    QStringList lines;
    // Only changed files get kept copies, so the folder is named only when at least one is
    // changed.
    bool anyChanged = false;
    for (const QvPack::CheckedFile &file : checked.files) {
        if (file.state == QvPack::FileCheck::Missing)
            lines << tr("%1 (missing)").arg(file.entry);
        if (file.state == QvPack::FileCheck::Changed)
            lines << tr("%1 (changed)").arg(file.entry);
        anyChanged = anyChanged || file.state == QvPack::FileCheck::Changed;
    }
    // Nothing to repair: the buttons are refreshed, since the check that showed Repair may be out
    // of date.
    if (lines.isEmpty()) {
        Prompts::instance().tell(this, QMessageBox::Information, title,
                                 tr("Every file this package wrote is as it was installed."));
        showRepairState();
        return;
    }
    QString text = tr("Repair writes these files again from the package's stored copy, as its install wrote "
                      "them:\n%1").arg(lines.join(QLatin1Char('\n')));
    if (anyChanged)
        text += QStringLiteral("\n\n")
                + tr("Your versions of the changed files are kept first, in %1; Put Back Your Versions returns "
                     "them.").arg(QDir::toNativeSeparators(QvPack::keptFolderOf(name)));
    if (ask(this, title, text + QStringLiteral("\n\n") + tr("Repair now?")) != QMessageBox::Yes)
        return;

    QvPack::RepairReport report;
    // Changed files are kept before they are written over; their copies are listed in the report.
    const OperationResult repaired =
        QvPack::repairInstalled({ Common::resourceDirectory(), {} }, name, QvPack::ChangedFiles::Keep, &report);
    // Read again whatever the outcome, as a repair that fails partway may still have changed the
    // registry.
    registry.reload();
    // ok with problems means some files were repaired; not ok means none were, so the heading
    // differs.
    if (!repaired.ok || !repaired.problems.isEmpty()) {
        Prompts::instance().tell(this, QMessageBox::Warning, title,
                                 (repaired.ok ? tr("These files were not repaired:") : tr("Nothing was repaired:"))
                                     + QLatin1Char('\n') + repaired.text());
    }
    if (repaired.ok && !report.kept.isEmpty()) {
        QStringList kept;
        for (const QString &copy : std::as_const(report.kept))
            kept << QDir::toNativeSeparators(copy);
        Prompts::instance().tell(this, QMessageBox::Information, title,
                                 tr("Your versions of the changed files were kept:\n%1").arg(kept.join(QLatin1Char('\n'))));
    }
    // The file list and the buttons are compared again to show the repaired state.
    compareAgain();
}

void PackageDetails::on_buttonRestoreKept_clicked()
{
    const QString title = tr("Put Back Your Versions");
    if (isBusy() || LongWork::anyRunning()) {
        Prompts::instance().tell(this, QMessageBox::Information, title,
                                 tr("Other work of this program is still running. Try again once it has ended."));
        return;
    }
    const QString name = uninstaller->packageFileName();
    const QStringList kept = QvPack::keptCopiesOf(name);
    // Nothing kept any more: only the buttons are refreshed, which hides Put Back.
    if (kept.isEmpty()) {
        showRepairState();
        return;
    }
    if (ask(this, title,
            tr("These files get back the versions a repair kept, and the package's versions go:\n%1\n\nPut them back?")
                .arg(kept.join(QLatin1Char('\n'))))
        != QMessageBox::Yes)
        return;
    QvPack::RepairReport report;
    const OperationResult restored = QvPack::restoreKept({ Common::resourceDirectory(), {} }, name, &report);
    registry.reload();
    if (!restored.ok)
        Prompts::instance().tell(this, QMessageBox::Warning, title,
                                 tr("Nothing was put back:") + QLatin1Char('\n') + restored.text());
    // Here the report lists versions changed after the repair, which are kept in their turn before
    // the put-back writes over them.
    if (restored.ok && !report.kept.isEmpty()) {
        QStringList newer;
        for (const QString &copy : std::as_const(report.kept))
            newer << QDir::toNativeSeparators(copy);
        Prompts::instance().tell(this, QMessageBox::Information, title,
                                 tr("These files were changed again after the repair; those versions were kept in "
                                    "their turn:\n%1").arg(newer.join(QLatin1Char('\n'))));
    }
    compareAgain();
}

QVector<bool> PackageDetails::ticks() const
{
    // One value per list row, in row order, as startUninstall expects.
    return FileList::ticks(ui->listPackageFiles);
}

void PackageDetails::on_buttonClose_clicked()
{
    close();
}

void PackageDetails::on_buttonRide_clicked()
{
    // The package's track is ridden from the opened archive; on success the dialog closes.
    const OperationResult ride = Common::ridePackageTrack(archive);
    if (!ride.ok) {
        // Left open, like a failed Save As, so the user can still act on the package.
        Prompts::instance().tell(this, QMessageBox::Warning, tr("Ride"),
                                 tr("The simulator could not be started: ") + ride.text());
        return;
    }
    close();
}

void PackageDetails::on_buttonSaveAs_clicked()
{
    const QString proposed = uninstaller->root() + QStringLiteral("tracks/") + uninstaller->packageFileName();
    const QString target = Prompts::instance().getPackageSaveFileName(this, tr("Save Quarvelo Package"), proposed);
    if (target.isEmpty())
        return;
    // The save dialog has already asked before replacing a file.
    const OperationResult saved = FileCopy::copyReplacing(uninstaller->storedPath(), target);
    if (!saved.ok) {
        Prompts::instance().tell(this, QMessageBox::Warning, tr("Save Quarvelo Package"),
                                 tr("The package could not be saved.\n%1").arg(saved.text()));
        return;
    }
    close();
}

void PackageDetails::on_buttonUninstall_clicked()
{
    startUninstall(ticks());
}

void PackageDetails::setButtonsEnabled(bool enabled)
{
    // The list is disabled too, so no tick can change while the uninstall runs or waits.
    for (QWidget *part : {static_cast<QWidget *>(ui->buttonUninstall), static_cast<QWidget *>(ui->buttonForget),
                          static_cast<QWidget *>(ui->buttonClose), static_cast<QWidget *>(ui->listPackageFiles)})
        part->setEnabled(enabled);
    // Ride and Save As need the stored copy, which the uninstall takes away.
    const bool copy = enabled && !uninstaller->storedCopyMissing() && !uninstaller->isBatch();
    ui->buttonRide->setEnabled(copy);
    ui->buttonSaveAs->setEnabled(copy);
}

// The uninstall is one job of the core, on a worker thread: it takes the
// registry's lock, reads the records and the files again and changes them.
// The window's records are read again when it ends.
void PackageDetails::startUninstall(const QVector<bool> &ticked)
{
    // A second click while a job runs or waits is ignored.
    if (isBusy())
        return;
    // One change at a time in this program: long work of another dialog (an
    // install, another uninstall) ends first.
    if (LongWork::anyRunning()) {
        waitingToUninstall = true;
        setButtonsEnabled(false);
        // The ticks are copied into the callback, so the choice made at the click is the one
        // uninstalled; the call checks again for other work.
        LongWork::whenIdle(this, [this, ticked] {
            waitingToUninstall = false;
            setButtonsEnabled(true);
            startUninstall(ticked);
        });
        return;
    }
    setButtonsEnabled(false);
    PackageUninstaller *remover = uninstaller.get();
    // The context is built here on the main thread and copied into the worker.
    const JobContext context { Common::resourceDirectory(), {} };
    const QPointer<PackageDetails> self(this);
    work = LongWork::start<PackageUninstaller::Result>(
        this, tr("Uninstalling %1").arg(ui->txtTitle->text()),
        [remover, ticked, context](const ProgressFn &progress) {
            return remover->uninstall(ticked, context, progress);
        },
        [self, view = &registry](const PackageUninstaller::Result &result) {
            // Done before checking the guard, so the registry is read again even when the dialog
            // is already gone.
            view->reload();
            if (!self)
                return;
            self->work = nullptr;
            self->setButtonsEnabled(true);
            self->finishUninstall(result);
        });
    work->setTitle(tr("Uninstalling Package"));
}

void PackageDetails::finishUninstall(const PackageUninstaller::Result &result)
{
    // Cancelled: everything is as it was, and the dialog stays to be used again.
    if (result.cancelled)
        return;
    QStringList problems;
    // Adds a heading and its lines as one paragraph, and nothing when the group is empty.
    const auto list = [&problems](const QString &heading, const QVector<Problem> &items) {
        if (!items.isEmpty())
            problems << heading + QLatin1Char('\n') + OperationResult::lines(items).join(QLatin1Char('\n'));
    };
    // A file that could not be deleted is named; a reason that is the
    // uninstall's as a whole (no room, say) is said as it is.
    QVector<Problem> files;
    for (const Problem &problem : result.notDeleted()) {
        // A problem without a subject names no file, so its reason is shown on its own line.
        if (problem.subject.isEmpty())
            problems << problem.reason;
        else
            files << problem;
    }
    list(tr("These files could not be deleted, so the package stays installed:"), files);
    list(tr("These folders could not be removed:"), result.foldersKept);
    list(tr("These earlier files were not put back and stay in the backup folder:"), result.backupsKept);
    list(tr("These files were kept because another package needs them now:"), result.keptShared);
    list(tr("These files were kept:"), result.keptChanged);
    for (const Problem &note : result.notes)
        problems << note.text();
    for (const QString &filed : result.keptCopiesFiled)
        problems << tr("Your versions that a repair kept stay in %1.").arg(QDir::toNativeSeparators(filed));
    const QString registryProblem = result.registryProblem();
    // A refusal is shown in its own words; any other registry problem gets a heading.
    if (result.refused)
        problems << registryProblem;
    else if (!registryProblem.isEmpty())
        problems << tr("The registry could not be changed: %1").arg(registryProblem);
    // In a batch the author label holds the joined titles, and these name the packages in the
    // status line.
    const QString title = uninstaller->isBatch() ? ui->txtAuthor->text() : ui->txtTitle->text();
    // Created packages report removal, batches report all or none, and single packages report full
    // or partial uninstall; unregistered tells whether the record went.
    if (package->own)
        emit statusMessage(result.unregistered ? tr("Removed \"%1\" from your created packages.").arg(title)
                                               : tr("\"%1\" stays in your created packages: see the message for why.").arg(title));
    else if (uninstaller->isBatch())
        emit statusMessage(!result.unregistered
                               ? tr("None of %1 was uninstalled: see the message for why.").arg(title)
                           : problems.isEmpty()
                               ? tr("Uninstalled %n packages: %1.", nullptr, uninstaller->packages().size()).arg(title)
                               : tr("Uninstalled %n packages: %1; some files or folders were kept.", nullptr,
                                    uninstaller->packages().size()).arg(title));
    else
        emit statusMessage(!result.unregistered ? tr("\"%1\" stays installed: see the message for why.").arg(title)
                           : problems.isEmpty() ? tr("Uninstalled \"%1\".").arg(title)
                                                : tr("Uninstalled \"%1\"; some files or folders were kept.").arg(title));
    // A message box appears only when something is to be said; a clean uninstall only updates the
    // status line.
    if (!problems.isEmpty())
        Prompts::instance().tell(this, QMessageBox::Warning,
                                 uninstaller->isBatch() ? tr("Uninstall Packages") : tr("Uninstall Package"),
                                 problems.join(QStringLiteral("\n\n")));
    // The dialog closes and signals closed even when problems were reported, as the uninstall has
    // ended either way.
    close();
    emit closed();
}
