#include "aboutdialog.h"
#include "ui_aboutdialog.h"

#include "images.h"

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AboutDialog)
{
    registerImages();
    ui->setupUi(this);
    // The form's version line is a placeholder; the build says which version this is.
    ui->label_2->setText(tr("Version %1").arg(QStringLiteral(QV_VERSION)));
    // A title bar with nothing but a close button.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
}

AboutDialog::~AboutDialog()
{
    delete ui;
}
