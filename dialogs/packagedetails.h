#ifndef PACKAGEDETAILS_H
#define PACKAGEDETAILS_H

#include "packageuninstaller.h"

#include <QDialog>
#include <memory>

class Ui_PackageDetails;
struct Package;

namespace QvPack {
class Archive;
}

// Shows one registered package; uninstalls it, saves a copy of it elsewhere, or
// starts the simulator on its track.
class PackageDetails : public QDialog
{
    Q_OBJECT

public:
    PackageDetails(Package *package, QWidget *parent);
    ~PackageDetails() override;

    // For the user's own packages: no file list, no Uninstall. Call before init().
    void hideDelete();
    // Opens the stored package and fills the dialog; does not show it.
    void init();
    // Puts the focus on the Uninstall button (after show()); Enter still only closes.
    void focusUninstall();

signals:
    void closed();

private slots:
    void on_buttonClose_clicked();
    void on_buttonRide_clicked();
    void on_buttonSaveAs_clicked();
    void on_buttonUninstall_clicked();
    void on_buttonForget_clicked();

private:
    void fillFileList();
    void showMissingCopy();
    void finishUninstall(const PackageUninstaller::Result &result);
    QVector<bool> ticks() const;

    Ui_PackageDetails *ui;
    Package *package;
    QvPack::Archive *archive; // owned by uninstaller
    std::unique_ptr<PackageUninstaller> uninstaller;
    bool uninstallPart = true;
};

#endif
