#ifndef PACKAGEASSISTANT_H
#define PACKAGEASSISTANT_H

#include <QDialog>
#include <memory>

class Ui_PackageAssistant;

namespace QvPack {
class PackageCreator;
}

// Creates a package from a track: asks for the track, lists the files it
// needs, and on "Create" writes, keeps and registers the package.
class PackageAssistant : public QDialog
{
    Q_OBJECT

public:
    explicit PackageAssistant(QWidget *parent = nullptr);
    ~PackageAssistant() override;

    // Asks for the track (unless one is given) and fills the dialog; closes it
    // when none is chosen or the track cannot be packaged.
    void init(QString track = QString());

signals:
    // The package was written and registered.
    void closed();

private slots:
    void on_buttonCancel_clicked();
    void on_buttonCreate_clicked();

private:
    void listFiles();

    Ui_PackageAssistant *ui;
    std::unique_ptr<QvPack::PackageCreator> creator;
};

#endif
