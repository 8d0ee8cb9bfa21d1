#ifndef LOADPACKAGE_H
#define LOADPACKAGE_H

#include "longworkdialog.h"
#include "packageinstaller.h"

#include <QString>
#include <memory>

class RegistryView;
class Ui_LoadPackage;
namespace QvPack { struct InstallSummary; }

// Installs a package file: shows its information and files, lets the user
// choose the files to write, installs them and offers a ride.
class LoadPackage : public LongWorkDialog
{
    Q_OBJECT

public:
    // registry: the window's view of the registry, read again after the install.
    explicit LoadPackage(RegistryView &registry, QWidget *parent = nullptr);
    ~LoadPackage() override;

    // With an empty path, asks for the package. Opens and checks it on a
    // worker, then shows the dialog, or closes it when there is nothing to
    // install; opened() follows either way.
    void init(QString path = QString());
    // Between init() and opened(): the package is being opened and checked.
    bool isOpening() const { return opening; }
    // The package file shown, once init() has one.
    QString packageFile() const { return packagePath; }
    // The install is under way.
    bool isBusy() const override { return busy; }

signals:
    void closed();
    // One line for the main window's status bar: what the install did.
    void statusMessage(const QString &line);
    // The opening ended: the dialog is shown, or it was closed.
    void opened();

private slots:
    void on_buttonLoad_clicked();
    void on_buttonCancel_clicked();
    void on_buttonSelectAll_clicked();
    void on_buttonDeselectAll_clicked();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    RegistryView &registry;
    bool askToContinueAlreadyInstalled();
    void showOpened(std::shared_ptr<QvPack::PackageInstaller> opened);
    void closeUnopened();
    void startInstall();
    void endInstall(OperationResult result);
    void fillInformation();
    void fillFiles();
    QVector<bool> ticks() const;
    void tellInstalled(const QvPack::InstallSummary &summary);

    Ui_LoadPackage *ui;
    std::shared_ptr<QvPack::PackageInstaller> installer; // holds the opened archive
    QString packageTitle;
    QString packagePath;
    QVector<bool> installTicks; // as they were when Install was pressed
    bool upgradeAgreed = false; // the package was installed already, and the user went on
    bool busy = false;
    bool opening = false;
};

#endif
