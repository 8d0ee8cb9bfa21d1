#ifndef PACKAGEDETAILS_H
#define PACKAGEDETAILS_H

#include "longworkdialog.h"
#include "packageuninstaller.h"

#include <QPointer>
#include <memory>

class RegistryView;
class LongWork;

class Ui_PackageDetails;
struct Package;

namespace QvPack {
class Archive;
}

// Shows one registered package; uninstalls it, saves a copy of it elsewhere, or
// starts the simulator on its track. Given several installed packages, it
// shows the files of all of them as one list and uninstalls them as one
// change (PackageUninstaller).
class PackageDetails : public LongWorkDialog
{
    Q_OBJECT

public:
    PackageDetails(RegistryView &registry, Package *package, QWidget *parent);
    // Several installed packages of one simulator folder, uninstalled together.
    PackageDetails(RegistryView &registry, const QVector<Package *> &packages, QWidget *parent);
    ~PackageDetails() override;

    // For the user's own packages: no file list, no Uninstall. Call before init().
    void hideDelete();
    // Opens the stored package, fills the dialog and shows it. For an
    // installed package the files are compared with the simulator folder
    // first, on a worker: the dialog shows once they are, or closes when that
    // was cancelled.
    void init();
    // Puts the focus on the Uninstall button once the dialog is shown; Enter still only closes.
    void focusUninstall();
    // Puts the focus on Remove from List, as focusUninstall() does on Uninstall.
    void focusRemove();
    // Whether files are being compared or uninstalled, or wait to be.
    bool isBusy() const override;

signals:
    void closed();
    // One line for the main window's status bar: what the uninstall did.
    void statusMessage(const QString &line);

private slots:
    void on_buttonClose_clicked();
    void on_buttonRide_clicked();
    void on_buttonSaveAs_clicked();
    void on_buttonUninstall_clicked();
    void on_buttonForget_clicked();
    void on_buttonRepair_clicked();
    void on_buttonRestoreKept_clicked();

private:
    RegistryView &registry;
    void compareFiles();
    void fillFileList();
    // A created package's files, as its stored copy lists them.
    void listStoredFiles();
    // Removes a created package from the list, keeping a copy of it where the
    // user says first, or deleting it, as the user chooses.
    void removeCreated();
    void showFilled();
    // The title and author lines of several packages; no Ride, Save As or repair.
    void showBatch();
    void showMissingCopy();
    // Shows Repair when a file the package wrote is missing or changed, and
    // Put Back Your Versions when a repair kept some.
    void showRepairState();
    // After a repair: the files compared again.
    void compareAgain();
    void setButtonsEnabled(bool enabled);
    void startUninstall(const QVector<bool> &ticked);
    void finishUninstall(const PackageUninstaller::Result &result);
    QVector<bool> ticks() const;

    Ui_PackageDetails *ui;
    Package *package;
    QvPack::Archive *archive; // owned by uninstaller
    std::unique_ptr<PackageUninstaller> uninstaller;
    bool uninstallPart = true;
    bool removeFocus = false;
    bool uninstallFocus = false;
    bool waitingToUninstall = false; // for long work elsewhere to end
    QPointer<LongWork> work; // comparing or uninstalling; uses the uninstaller
};

#endif
