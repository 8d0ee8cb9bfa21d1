#ifndef PACKAGEASSISTANT_H
#define PACKAGEASSISTANT_H

#include "longworkdialog.h"
#include "packagecreator.h"

#include <QPointer>
#include <memory>

class RegistryView;
class LongWork;
class Ui_PackageAssistant;

// Creates a package from a track: asks for the track, lists the files it
// needs, and on "Create" writes, keeps and registers the package.
class PackageAssistant : public LongWorkDialog
{
    Q_OBJECT

public:
    explicit PackageAssistant(RegistryView &registry, QWidget *parent = nullptr);
    ~PackageAssistant() override;

    // Asks for the track (unless one is given), reads it and its files on a
    // worker thread, then fills the dialog; closes it when none is chosen or
    // the track cannot be packaged.
    void init(QString track = QString());
    // Reading the track or writing the package is under way.
    bool isBusy() const override;

signals:
    // The package was written and registered.
    void closed();
    // One line for the main window's status bar: what was created, and where.
    void statusMessage(const QString &line);

private slots:
    void on_buttonCancel_clicked();
    void on_buttonCreate_clicked();

private:
    RegistryView &registry;
    // Names, below the fields, the characters a package cannot store, with
    // a link that writes every field in the spelling proposed.
    void showUnstorableText();
    void useProposedSpellings();
    // On Create: false when a text cannot be stored and the user keeps it as
    // it is; the user's Yes writes the proposed spellings first.
    bool textsCanBeStored();
    void scanned(const OperationResult &result);
    void created(const OperationResult &result, const QString &destination, const QString &title);
    void listFiles();

    Ui_PackageAssistant *ui;
    std::unique_ptr<QvPack::PackageCreator> creator;
    QPointer<LongWork> work; // the scan or the write under way, if any
};

#endif
