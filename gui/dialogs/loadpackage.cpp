#include "loadpackage.h"
#include "ui_loadpackage.h"

#include "chosenfiles.h"
#include "common.h"
#include "filelist.h"
#include "initialfilescan.h"
#include "installsummary.h"
#include "launch.h"
#include "longwork.h"
#include "prompts.h"
#include "sheet.h"

#include <QDir>
#include <QFileInfo>
#include <QGraphicsView>
#include <QListWidget>
#include <QSignalBlocker>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace {

// Background of a file that already exists in the simulator folder.
const QColor existingTint(240, 216, 161, 255);
// Background of a file that can never be installed.
const QColor refusedTint(236, 180, 170, 255);

// A question with Yes and No over the main window; the answer is the button.
int ask(QWidget *parent, const QString &text, QMessageBox::StandardButton preferred = QMessageBox::NoButton)
{
    QMessageBox box(parent);
    box.setWindowTitle(LoadPackage::tr("Package Installation"));
    box.setText(text);
    box.addButton(QMessageBox::Yes);
    box.addButton(QMessageBox::No);
    box.setIcon(QMessageBox::Warning);
    if (preferred != QMessageBox::NoButton)
        box.setDefaultButton(preferred);
    makeSheet(&box);
    return Prompts::instance().exec(&box);
}

// "1 file", "3 files": the count and the word that fits it.
QString counted(int count, const QString &one, const QString &many)
{
    return (count == 1 ? one : many).arg(count);
}

// At most this many entries are named in a message; the rest are counted.
constexpr int kNamedEntries = 10;

} // namespace

LoadPackage::LoadPackage(RegistryView &registry, QWidget *parent)
    : LongWorkDialog(parent)
    , ui(new Ui_LoadPackage)
    , registry(registry)
{
    ui->setupUi(this);
    makeSheet(this);
    ui->widgetWarning->hide();
    ui->widgetProblems->hide();
    // The warning signs stay small, as large as two lines of text, so the
    // list keeps the room.
    const int sign = 2 * fontMetrics().height();
    for (QGraphicsView *picture : findChildren<QGraphicsView *>()) {
        picture->setFixedSize(sign, sign);
        picture->setStyleSheet(QStringLiteral("background: transparent; border-image: url(:/images/images/warning.png);"));
    }
    connect(ui->listPackageFiles, &QListWidget::itemChanged, this,
            [this] { ui->labelTotal->setText(FileList::tickedTotal(ui->listPackageFiles)); });
}

LoadPackage::~LoadPackage()
{
    delete ui;
}

void LoadPackage::init(QString path)
{
    path = startingFile(path, tr("Open Quarvelo Package"), tr("Quarvelo Package (*.qvpack)"),
                        registry.simulatorFolder + QStringLiteral("tracks/"));
    if (path.isEmpty())
        return;
    const QString unopenable = QvPack::unopenableFileReason(path);
    if (!unopenable.isEmpty()) {
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Package Installation"), unopenable);
        close();
        return;
    }
    packagePath = path;
    if (!askToContinueAlreadyInstalled()) {
        close();
        return;
    }

    // Opening inflates and checks every entry: on a worker, over the main
    // window while this dialog is not shown yet.
    struct Opened
    {
        std::shared_ptr<QvPack::PackageInstaller> installer;
        bool cancelled = false;
    };
    opening = true;
    const QString root = registry.simulatorFolder;
    const QPointer<LoadPackage> self(this);
    LongWork *work = LongWork::start<Opened>(
        parentWidget() ? parentWidget() : this,
        tr("Opening %1").arg(QFileInfo(path).fileName()),
        [path, root](const ProgressFn &progress) {
            Opened opened;
            opened.installer = std::make_shared<QvPack::PackageInstaller>(path, root);
            // A Cancel pressed meanwhile is seen here: nothing is shown then.
            opened.cancelled = progress && !progress(1, 1);
            return opened;
        },
        [self](const Opened &opened) {
            if (!self)
                return;
            if (opened.cancelled)
                self->closeUnopened();
            else
                self->showOpened(opened.installer);
        });
    work->setTitle(tr("Opening Package"));
}

void LoadPackage::closeUnopened()
{
    installer.reset();
    opening = false;
    close();
    emit opened();
}

void LoadPackage::showOpened(std::shared_ptr<QvPack::PackageInstaller> openedInstaller)
{
    installer = std::move(openedInstaller);
    if (!installer->isPackage()) {
        // The archive's words for a file with no trace of a package; any other
        // reason (cut short before its entry table, unreadable) is told as it is.
        const QString reason = installer->openError();
        const QString text = reason == QObject::tr("not a package")
                                 ? tr("This file is not a Quarvelo package.")
                                 : tr("This file cannot be read as a Quarvelo package: %1.").arg(reason);
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Package Installation"),
                                 text + QStringLiteral("\n\n") + QDir::toNativeSeparators(packagePath));
        closeUnopened();
        return;
    }
    const QString refusal = installer->refusal();
    if (!refusal.isEmpty()) {
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Package Installation"), refusal);
        closeUnopened();
        return;
    }
    const QString nameProblem = installer->fileNameProblem();
    if (!nameProblem.isEmpty()) {
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Package Installation"), nameProblem);
        closeUnopened();
        return;
    }
    fillInformation();
    fillFiles();
    opening = false;
    show();
    emit opened();
}

bool LoadPackage::askToContinueAlreadyInstalled()
{
    upgradeAgreed = false;
    if (!QvPack::PackageInstaller::isAlreadyInstalled(&registry, packagePath))
        return true;
    upgradeAgreed = ask(parentWidget(), tr("This package is already installed.\nDo you want to continue?"))
                    != QMessageBox::No;
    return upgradeAgreed;
}

void LoadPackage::fillInformation()
{
    const QvPack::PackageDescription &package = installer->description();
    packageTitle = package.title;
    ui->txtTitle->setText(packageTitle);
    ui->txtComment->setText(package.comment);
    ui->txtAuthor->setText(tr("by ") + package.author);
    if (ui->txtComment->text().isEmpty())
        ui->scrollArea->hide();
}

void LoadPackage::fillFiles()
{
    const QSignalBlocker quiet(ui->listPackageFiles); // the total is set once, at the end
    const QVector<bool> proposed = installer->defaultTicks();
    for (int i = 0; i < installer->count(); ++i) {
        const QvPack::InstallRow &row = installer->rows().at(i);
        QListWidgetItem *item = FileList::addRow(ui->listPackageFiles, row.text, row.tickable && proposed.at(i),
                                                 row.tickable ? FileList::Tick::Free : FileList::Tick::Locked);
        FileList::setSize(item, installer->archive()->entryAt(i)->size);
        if (!row.tickable) {
            FileList::mark(item, refusedTint, row.problem);
            ui->widgetProblems->show();
        }
        if (row.targetExists) {
            FileList::mark(item, existingTint,
                           tr("This file already exists in the simulator folder. It is kept as it is "
                              "unless you tick it; ticked, it is replaced."));
            ui->widgetWarning->show();
        }
    }
    // A defect of the file itself (its trailer, its info chunk) takes one line
    // of the strip; the entries were all found and checked, so they may go in.
    const QStringList defects = installer->description().defects;
    if (!defects.isEmpty()) {
        const QString line = tr("The package file is damaged: %1").arg(defects.join(QLatin1Char(' ')));
        ui->labelProblems->setText(ui->widgetProblems->isVisible() || installer->hasUntickableEntries()
                                       ? ui->labelProblems->text() + QLatin1Char('\n') + line
                                       : line);
        ui->widgetProblems->show();
    }
    ui->labelTotal->setText(FileList::tickedTotal(ui->listPackageFiles));
}

QVector<bool> LoadPackage::ticks() const
{
    return FileList::ticks(ui->listPackageFiles);
}

void LoadPackage::on_buttonSelectAll_clicked()
{
    FileList::tickAll(ui->listPackageFiles, true);
}

void LoadPackage::on_buttonDeselectAll_clicked()
{
    FileList::tickAll(ui->listPackageFiles, false);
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

void LoadPackage::on_buttonLoad_clicked()
{
    if (busy || !installer)
        return;
    installTicks = ticks();
    if (!installTicks.contains(true)) {
        Prompts::instance().tell(this, QMessageBox::Information, tr("Package Installation"),
                                 tr("Nothing was installed: no file is ticked.\n\n"
                                    "Tick the files to install, or press Cancel."));
        return;
    }
    busy = true;
    ui->buttonLoad->setEnabled(false);
    ui->buttonCancel->setEnabled(false);
    startInstall();
}

// The install is one job of the core, on a worker thread: it takes the
// registry's lock, records the simulator's own files on a first install,
// plans and writes. The window's records are read again when it ends.
void LoadPackage::startInstall()
{
    // One change at a time in this program: long work of another dialog (an
    // uninstall, a save of the preferences) ends first.
    if (LongWork::anyRunning()) {
        LongWork::whenIdle(this, [this] { startInstall(); });
        return;
    }
    const std::shared_ptr<QvPack::PackageInstaller> worker = installer;
    QvPack::PackageInstaller::Request request;
    request.ticks = installTicks;
    request.upgrade = upgradeAgreed;
    const JobContext context { Common::resourceDirectory(), {} };
    const QPointer<LoadPackage> self(this);
    RegistryView *view = &registry;
    LongWork *work = LongWork::start<OperationResult>(
        this, tr("Installing %1").arg(packageTitle),
        [worker, request, context](const ProgressFn &progress) { return worker->install(request, context, progress); },
        [self, view](const OperationResult &installed) {
            view->reload();
            if (self)
                self->endInstall(installed);
        });
    work->setTitle(tr("Installing Package"));
    work->countBytes(tr("Writing the files to the disk and keeping a copy of the package…"));
}

void LoadPackage::endInstall(OperationResult result)
{
    busy = false;
    ui->buttonLoad->setEnabled(true);
    ui->buttonCancel->setEnabled(true);

    if (!result.ok) {
        if (!result.cancelled)
            Prompts::instance().tell(this, QMessageBox::Critical, tr("Package Installation"),
                                     tr("The package could not be installed, and nothing was changed.")
                                         + QStringLiteral("\n\n") + result.text());
        return;
    }
    close();
    emit closed();
    const QvPack::InstallSummary summary = QvPack::summarizeInstall(*installer, installTicks);
    QString line = tr("Installed \"%1\": %2 written").arg(packageTitle, counted(summary.written, tr("1 file"), tr("%1 files")));
    if (summary.unchanged > 0)
        line += counted(summary.unchanged, tr(", 1 held its bytes already"), tr(", %1 held their bytes already"));
    if (summary.keptExisting > 0)
        line += counted(summary.keptExisting, tr(", 1 kept as it was"), tr(", %1 kept as they were"));
    if (!summary.skipped.isEmpty())
        line += tr(", %1 could not be installed").arg(summary.skipped.size());
    emit statusMessage(line + QLatin1Char('.'));
    tellInstalled(summary);
}

// What the install did, in full: what was written and kept, every entry it
// could not give, and a ride only when the track is there to ride.
void LoadPackage::tellInstalled(const QvPack::InstallSummary &summary)
{
    QStringList lines;
    lines << tr("\"%1\" is installed: %2 written.")
                 .arg(packageTitle, counted(summary.written, tr("1 file"), tr("%1 files")));
    if (summary.replaced > 0)
        lines << counted(summary.replaced, tr("1 of them replaced a file there; what it held is kept in Backups."),
                         tr("%1 of them replaced files there; what they held is kept in Backups."));
    if (summary.unchanged > 0)
        lines << counted(summary.unchanged, tr("1 file held the package's bytes already and is left as it was."),
                         tr("%1 files held the package's bytes already and are left as they were."));
    if (summary.keptExisting > 0)
        lines << counted(summary.keptExisting, tr("1 file that was already there is kept as it was."),
                         tr("%1 files that were already there are kept as they were."));
    if (summary.leftOut > 0)
        lines << counted(summary.leftOut, tr("1 file was left out, as you chose."),
                         tr("%1 files were left out, as you chose."));
    if (!summary.earlierFiles.isEmpty()) {
        lines << QString() << tr("Of the earlier version's files:");
        lines << summary.earlierFiles.mid(0, kNamedEntries);
        if (summary.earlierFiles.size() > kNamedEntries)
            lines << tr("and %1 more.").arg(summary.earlierFiles.size() - kNamedEntries);
    }
    if (!summary.skipped.isEmpty()) {
        lines << QString() << counted(summary.skipped.size(), tr("1 file of the package could not be installed:"),
                                      tr("%1 files of the package could not be installed:"));
        lines << summary.skipped.mid(0, kNamedEntries);
        if (summary.skipped.size() > kNamedEntries)
            lines << tr("and %1 more.").arg(summary.skipped.size() - kNamedEntries);
    }
    if (!summary.trackInPlace) {
        lines << QString() << summary.trackProblem << tr("There is no track to ride.");
        Prompts::instance().tell(parentWidget(),
                                 summary.skipped.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
                                 tr("Package Installation"), lines.join(QLatin1Char('\n')));
        return;
    }
    lines << QString() << tr("Do you want to ride the track?");
    QMessageBox box(parentWidget());
    box.setWindowTitle(tr("Package Installation"));
    box.setText(lines.join(QLatin1Char('\n')));
    box.addButton(QMessageBox::Yes);
    box.addButton(QMessageBox::No);
    box.setIcon(summary.skipped.isEmpty() ? QMessageBox::Question : QMessageBox::Warning);
    box.setDefaultButton(QMessageBox::Yes);
    makeSheet(&box);
    if (Prompts::instance().exec(&box) != QMessageBox::Yes)
        return;
    const OperationResult ride = Common::ridePackageTrack(installer->archive());
    if (!ride.ok)
        Prompts::instance().tell(parentWidget(), QMessageBox::Warning, tr("Package Installation"),
                                 tr("The simulator could not be started: ") + ride.text());
}
