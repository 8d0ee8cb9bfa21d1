#include "aboutdialog.h"
#include "ui_aboutdialog.h"

#include "images.h"

#include <QPushButton>

AboutDialog::AboutDialog(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::AboutDialog)
{
    registerImages();
    ui->setupUi(this);
    // The form's version line is a placeholder; the build says which version this is.
    ui->labelVersion->setText(tr("Version %1").arg(QStringLiteral(QV_VERSION)));
    // Close is the default button, so Enter closes the box as Escape does.
    QPushButton *close = ui->buttonBox->button(QDialogButtonBox::Close);
    close->setText(tr("&Close"));
    close->setDefault(true);
    close->setFocus();
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A title bar with nothing but a close button.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);

    // Sized from the desktop's own font, whatever its size: the program's name
    // bold and largest, the version and copyright lines a little smaller than
    // ordinary text.
    const auto scaled = [base = font()](qreal factor) {
        QFont font = base;
        if (base.pointSizeF() > 0)
            font.setPointSizeF(base.pointSizeF() * factor);
        else
            font.setPixelSize(qRound(base.pixelSize() * factor));
        return font;
    };
    QFont name = scaled(1.3);
    name.setBold(true);
    ui->labelName->setFont(name);
    ui->labelVersion->setFont(scaled(0.9));
    ui->labelCopyright->setFont(scaled(0.9));
}

AboutDialog::~AboutDialog()
{
    delete ui;
}
