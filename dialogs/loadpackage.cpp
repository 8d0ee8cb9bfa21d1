/*
 * Implements the install dialog for one package file. init() picks the file, asking for one when
 * none is given, then passes it through the already-installed question and the installer's
 * package, refusal and file-name checks. At the first check that fails, the dialog closes with a
 * message; only after all of them pass is the window filled and shown. The list holds one item per
 * installer row in row order, and ticks() reads the items back in that order for extractTicked().
 * on_buttonLoad_clicked() runs begin, extraction and record in sequence, while busy keeps the
 * dialog from closing mid-install.
 */
#include "loadpackage.h"
#include "ui_loadpackage.h"

#include "chosenfiles.h"
#include "common.h"
#include "launch.h"
#include "prompts.h"
#include "sheet.h"

#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QtConcurrent>
#include <atomic>

namespace {

// Background of a file that already exists in the simulator folder.
const QColor existingTint(240, 216, 161, 255);
// Background of a file that can never be installed.
const QColor refusedTint(236, 180, 170, 255);

QString simulatorRoot()
{
    // The unique_ptr<char[]> takes the buffer that GetQuarveloPath() returns and frees it with
    // delete[]; the text is read as Latin-1.
    std::unique_ptr<char[]> root(Common::GetQuarveloPath());
    return QString::fromLatin1(root.get());
}

} // namespace

LoadPackage::LoadPackage(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_LoadPackage)
{
    ui->setupUi(this);
    makeSheet(this);
    ui->widgetWarning->hide();
    ui->widgetProblems->hide();
}

LoadPackage::~LoadPackage()
{
    delete ui;
}

void LoadPackage::init(QString path)
{
    // Not shown yet: the file dialog opens over the main window instead.
    if (path.isEmpty())
        path = Prompts::instance().getOpenFileName(isVisible() ? this : parentWidget(),
                                                   tr("Open Quarvelo Package"),
                                                   simulatorRoot() + QStringLiteral("tracks/"),
                                                   tr("Quarvelo Package (*.qvpack)"));
    if (path.isEmpty()) {
        close();
        return;
    }
    // An unreadable file is reported before any question is asked, and each failing check closes
    // the dialog before the next check runs.
    const QString unopenable = QvPack::unopenableFileReason(path);
    if (!unopenable.isEmpty()) {
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Package Installation"), unopenable);
        close();
        return;
    }
    packagePath = path;
    // The already-installed question comes before the installer is built, so declining opens
    // nothing.
    if (!askToContinueAlreadyInstalled()) {
        close();
        return;
    }

    installer.reset(new QvPack::PackageInstaller(path, simulatorRoot()));
    if (!installer->isPackage()) {
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Package Installation"),
                                 tr("This file is not a Quarvelo package.") + QStringLiteral("\n\n")
                                     + QDir::toNativeSeparators(path));
        close();
        return;
    }
    const QString refusal = installer->refusal();
    if (!refusal.isEmpty()) {
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Package Installation"), refusal);
        close();
        return;
    }
    const QString nameProblem = installer->fileNameProblem();
    if (!nameProblem.isEmpty()) {
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Package Installation"), nameProblem);
        close();
        return;
    }
    // The window is filled only after every check has passed, and it is shown last.
    fillInformation();
    fillFiles();
    show();
}

bool LoadPackage::askToContinueAlreadyInstalled()
{
    if (!QvPack::PackageInstaller::isAlreadyInstalled(Common::ApplicationSettings, packagePath))
        return true;
    QMessageBox box(parentWidget());
    box.setWindowTitle(tr("Package Installation"));
    box.setText(tr("This Package is already installed.\nDo you want to continue?"));
    box.addButton(QMessageBox::Yes);
    box.addButton(QMessageBox::No);
    box.setIcon(QMessageBox::Warning);
    makeSheet(&box);
    // Only an explicit No stops the install; any other result of the box counts as continue.
    return Prompts::instance().exec(&box) != QMessageBox::No;
}

void LoadPackage::fillInformation()
{
    packageTitle = installer->title();
    ui->txtTitle->setText(packageTitle);
    ui->txtComment->setText(installer->comment());
    ui->txtAuthor->setText(tr("by ") + installer->author());
    if (ui->txtComment->text().isEmpty())
        ui->scrollArea->hide();
}

void LoadPackage::fillFiles()
{
    // Items are added in row order, so item i stands for row i when ticks() reads them back.
    for (const QvPack::InstallRow &row : installer->rows()) {
        auto *item = new QListWidgetItem(row.text);
        if (!row.tickable) {
            // Without ItemIsUserCheckable the user cannot tick the row; it stays unticked, with
            // the reason as its tooltip.
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            item->setCheckState(Qt::Unchecked);
            item->setBackground(refusedTint);
            item->setToolTip(row.problem);
            ui->widgetProblems->show();
        } else if (row.targetExists) {
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            // An existing file starts unticked, so it is kept unless the user chooses to replace
            // it.
            item->setCheckState(Qt::Unchecked);
            item->setBackground(existingTint);
            item->setToolTip(tr("This file already exists in the simulator folder. It is kept as it is "
                                "unless you tick it; ticked, it is replaced."));
            ui->widgetWarning->show();
        } else {
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            item->setCheckState(Qt::Checked);
        }
        ui->listPackageFiles->addItem(item);
    }
    // A defect of the file itself (its trailer, its info chunk) takes one line
    // of the strip; the entries were all found and checked, so they may go in.
    const QStringList problems = installer->problems();
    if (!problems.isEmpty()) {
        const QString line = tr("The package file is damaged: %1").arg(problems.join(QLatin1Char(' ')));
        // When the strip already shows refused entries, the defect line is added below them;
        // otherwise it becomes the strip's only text.
        ui->labelProblems->setText(ui->widgetProblems->isVisible() || installer->hasUntickableEntries()
                                       ? ui->labelProblems->text() + QLatin1Char('\n') + line
                                       : line);
        ui->widgetProblems->show();
    }
}

QVector<bool> LoadPackage::ticks() const
{
    QVector<bool> ticks;
    for (int i = 0; i < ui->listPackageFiles->count(); ++i)
        ticks << (ui->listPackageFiles->item(i)->checkState() == Qt::Checked);
    return ticks;
}

void LoadPackage::on_buttonSelectAll_clicked()
{
    for (int i = 0; i < ui->listPackageFiles->count(); ++i) {
        QListWidgetItem *item = ui->listPackageFiles->item(i);
        // Only user-checkable items are ticked, so refused rows stay unticked; Deselect All needs
        // no such test.
        if (item->flags() & Qt::ItemIsUserCheckable)
            item->setCheckState(Qt::Checked);
    }
}

void LoadPackage::on_buttonDeselectAll_clicked()
{
    for (int i = 0; i < ui->listPackageFiles->count(); ++i)
        ui->listPackageFiles->item(i)->setCheckState(Qt::Unchecked);
}

// No button is the default: Enter presses the button that has the focus and
// nothing else, so it never installs or clears the ticks by surprise.
void LoadPackage::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto *button = qobject_cast<QPushButton *>(focusWidget());
        if (button && button->isEnabled())
            button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LoadPackage::on_buttonCancel_clicked()
{
    close();
}

void LoadPackage::reject()
{
    // While busy, Escape and the window's close button are both ignored, so the dialog cannot go
    // away during an install.
    if (!busy)
        QDialog::reject();
}

void LoadPackage::closeEvent(QCloseEvent *event)
{
    if (busy)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

void LoadPackage::on_buttonLoad_clicked()
{
    // Ignores a second click, and a click on a dialog whose init() never built an installer.
    if (busy || !installer)
        return;
    busy = true;
    ui->buttonLoad->setEnabled(false);
    ui->buttonCancel->setEnabled(false);
    // begin, then extraction of the ticked entries, then record: record is reached only when both
    // earlier steps succeed, and any failure releases the installer instead.
    QvPack::InstallResult result = installer->begin(Common::ApplicationSettings);
    if (result.ok)
        result = extractWithProgress(ticks());
    if (result.ok)
        result = installer->record(Common::ApplicationSettings);
    else
        installer->release();
    busy = false;
    ui->buttonLoad->setEnabled(true);
    ui->buttonCancel->setEnabled(true);

    if (!result.ok) {
        // A cancelled install shows no message. Either way the dialog stays open, so the ticks can
        // be changed and the install tried again.
        if (!result.cancelled)
            Prompts::instance().tell(this, QMessageBox::Critical, tr("Package Installation"),
                                     tr("The package could not be installed, and nothing was changed.")
                                         + QStringLiteral("\n\n") + result.details());
        return;
    }
    // The dialog is closed before closed() is emitted, and the offer to ride follows.
    close();
    emit closed();
    offerRide();
}

// The files are written on a worker thread so that the window keeps
// answering; the settings are only ever touched on this thread.
QvPack::InstallResult LoadPackage::extractWithProgress(const QVector<bool> &ticks)
{
    // The range 0 to 1000 gives tenths of a percent; for example, 3 of 8 MB done gives 375.
    QProgressDialog progress(tr("Installing %1").arg(packageTitle), tr("Cancel"), 0, 1000, this);
    progress.setWindowTitle(tr("Package Installation"));
    makeTitleFit(&progress);
    progress.setWindowModality(Qt::WindowModal);
    // The dialog appears only when the work lasts over half a second. Auto close and reset are
    // off, so reaching 1000 neither hides nor resets it before the loop ends.
    progress.setMinimumDuration(500);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);

    // Cancel sets stop on this thread while the worker reads it through report, hence the atomic;
    // report returns false once it is set.
    std::atomic<bool> stop{false};
    connect(&progress, &QProgressDialog::canceled, this, [&stop] { stop = true; });
    // report runs on the worker thread, so it never touches the dialog directly; setValue is
    // queued to the dialog's thread instead.
    const ProgressFn report = [&progress, &stop](qint64 done, qint64 total) {
        const int value = total > 0 ? int(qBound(qint64(0), done * 1000 / total, qint64(1000))) : 0;
        // Queued to the dialog; dropped if it is already gone.
        QMetaObject::invokeMethod(&progress, [&progress, value] { progress.setValue(value); },
                                  Qt::QueuedConnection);
        return !stop.load();
    };

    QvPack::PackageInstaller *worker = installer.get();
    QFutureWatcher<QvPack::InstallResult> watcher;
    // The local loop keeps the window painting and Cancel working while the worker runs. Because
    // progress, stop and report live in this frame, the function must not return before the worker
    // ends, and the loop waits for that.
    QEventLoop loop;
    connect(&watcher, &QFutureWatcher<QvPack::InstallResult>::finished, &loop, &QEventLoop::quit);
    // The lambda copies the installer pointer, the ticks and report; the installer itself stays
    // owned by this dialog.
    watcher.setFuture(QtConcurrent::run([worker, ticks, report] { return worker->extractTicked(ticks, report); }));
    if (!watcher.isFinished())
        loop.exec();
    return watcher.result();
}

void LoadPackage::offerRide()
{
    QMessageBox box(parentWidget());
    box.setWindowTitle(tr("Package Installation"));
    box.setText(tr("Package is successfully installed.\nDo you want to ride the track?"));
    box.addButton(QMessageBox::No);
    box.addButton(QMessageBox::Yes);
    box.setIcon(QMessageBox::Warning);
    box.setDefaultButton(QMessageBox::Yes);
    makeSheet(&box);
    if (Prompts::instance().exec(&box) != QMessageBox::Yes)
        return;
    box.close();
    QString error;
    // The simulator is started on the installed archive, and a failure is shown with the error
    // text it returns.
    if (!Common::RidePackageTrack(installer->archive(), &error))
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Package Installation"),
                                 tr("The simulator could not be started: ") + error);
}
