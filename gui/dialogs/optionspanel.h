#ifndef OPTIONSPANEL_H
#define OPTIONSPANEL_H

#include <QDialog>

class RegistryView;
class Ui_OptionsPanel;

// The preferences: the simulator root folder and the default author of new
// packages. OK stores both and saves the settings, once the folder exists;
// Cancel stores nothing.
class OptionsPanel : public QDialog
{
    Q_OBJECT

public:
    explicit OptionsPanel(RegistryView &registry, QWidget *parent = nullptr);
    ~OptionsPanel() override;

    // Why the panel opened by itself (first start, a folder gone), shown at its top.
    void setReason(const QString &reason);

    // Green when the root field names an existing folder, red otherwise; a
    // word below it when the simulator is not in that folder.
    void validate();
    // Red, with the characters named and a spelling proposed, when the
    // author holds characters a package cannot store.
    void validateAuthor();

protected:
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void on_txtQVRootDirectory_textChanged(const QString &text);
    void on_buttonBrowseQVDirectory_clicked();
    void on_txtAuthor_textChanged(const QString &text);

private:
    RegistryView &registry;
    void useAuthorSpelling();
    // Why the root field cannot be stored (empty, missing, not a folder), or
    // empty when it can.
    QString rootProblem() const;
    // What to know of a folder that can be stored: the simulator is not in
    // it (or nothing is). Empty when it is.
    QString rootNotice() const;
    // On OK: true when the author can be stored, or the user chose the spelling proposed.
    bool authorCanBeStored();
    void followMovedFolder(const QString &root);
    void save(const QString &root, const QString &author);

    Ui_OptionsPanel *ui;
    bool m_fitting = false; // inside growToFitContents(), which may resize
};

#endif
