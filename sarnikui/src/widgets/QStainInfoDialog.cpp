#include "sarnikui/widgets/QStainInfoDialog.h"

#include "ui_QStainInfoDialog.h"

#include <QColorDialog>
#include <QIcon>
#include <QPointer>

namespace zv::sarnikui {

QStainInfoDialog::QStainInfoDialog(int stainId, QWidget* parent)
    : QDialog(parent, Qt::WindowFlags()), ui(new Ui::QStainInfoDialog), m_stainId(stainId)
{
    // Named before the form is built, so that the form's own name is not applied.
    setObjectName(QStringLiteral("StainInfoDialog"));
    ui->setupUi(this);
    resize(318, 241);
    ui->tbPalette->setIcon(QIcon(QStringLiteral(":/gfx/QIStainPicker/paletteLight")));
    ui->labelVolumeText->setText(QStringLiteral("Volume (") + QChar(0x03BC) + QStringLiteral("m3)"));
    for (QLabel* value : {ui->labelVoxels, ui->labelVolumeMicroCube, ui->labelIndexV, ui->labelGradientV})
        value->setStyleSheet(QStringLiteral("QLabel { font-size: 10px; color:white;}"));
    connect(ui->editName, &QLineEdit::textChanged, this, &QStainInfoDialog::nameChanged);
    connect(ui->pushButtonOK, &QPushButton::clicked, this, &QDialog::accept);
}

QStainInfoDialog::~QStainInfoDialog()
{
    delete ui;
}

void QStainInfoDialog::showColour(const QColor& colour)
{
    ui->labelColor->setAutoFillBackground(true);
    QPalette palette = ui->labelColor->palette();
    palette.setBrush(ui->labelColor->backgroundRole(), QBrush(colour));
    ui->labelColor->setPalette(palette);
}

void QStainInfoDialog::setStainProperties(std::tuple<Stainwise, StainProperties> props)
{
    const Stainwise& stain = std::get<0>(props);
    const StainProperties& properties = std::get<1>(props);
    if (stain.id != m_stainId)
        return;
    ui->editName->setText(QString::fromStdString(stain.name));
    showColour(QColor(QString::fromStdString(stain.color.toHexString())));
    ui->labelIndexV->setText(QString::number(properties.meanIndex, 'g', 6));
    ui->labelGradientV->setText(QString::number(properties.meanGradNorm, 'g', 6));
    ui->labelVoxels->setText(QString::number(properties.voxelCount));
    ui->labelVolumeMicroCube->setText(QString::number(1e18 * properties.volume, 'g', 6));
    update();
}

void QStainInfoDialog::on_tbPalette_clicked()
{
    hide();
    const QColor initial = ui->labelColor->palette().color(ui->labelColor->backgroundRole());
    auto* dialog = new QColorDialog(initial);
    dialog->setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    m_colorDialog = dialog;
    // The colour dialog has no parent: the info dialog may be gone when it finishes.
    QPointer<QStainInfoDialog> self(this);
    connect(dialog, &QDialog::finished, dialog, [self, dialog, initial](int result) {
        dialog->deleteLater();
        if (!self)
            return;
        if (result == QDialog::Accepted && dialog->currentColor() != initial) {
            emit self->colorChanged(dialog->currentColor());
            self->showColour(dialog->currentColor());
        }
        self->show();
        self->update();
        self->m_colorDialog = nullptr;
    });
    dialog->show();
}

} // namespace zv::sarnikui
