#include "sarnikui/widgets/FluoControlForm.h"

#include "ui_FluoControlForm.h"

#include <gui/QInteractiveSlider.h>

namespace zv::sarnikui {

namespace {

const QString ACTIVE_LABEL = QStringLiteral("QLabel { border:0px; font-size:13px; font-weight:bold; color:#23282B; }");
const QString INACTIVE_LABEL = QStringLiteral("QLabel { border:0px; font-size:11px; color:#23282B; }");

} // namespace

FluoControlForm::FluoControlForm(FluoChannel channel, QWidget* parent)
    : QWidget(parent), ui(new Ui::FluoControlForm), m_channel(channel)
{
    ui->setupUi(this);
    resetDisplay();
    connect(ui->opacitySlider, &QInteractiveSlider::valueChanged, this, [this](int value) {
        m_opacity = value;
        emit paramsChanged(stainColor(), m_opacity, m_channel);
    });
    connect(ui->opacitySlider, &QInteractiveSlider::sliderPressed, this, &FluoControlForm::sliderPressed);
    connect(ui->opacitySlider, &QInteractiveSlider::sliderReleased, this, &FluoControlForm::sliderReleased);
    connect(ui->colorPicker, &QChooseColorButton::colorSet, this, [this](QColor color) {
        m_color = color;
        emit paramsChanged(stainColor(), m_opacity, m_channel);
    });
    connect(ui->tbVisible, &QToolButton::pressed, this, &FluoControlForm::changeVisibility);
    connect(ui->colorPicker, &QChooseColorButton::colorSet, ui->opacitySlider, &QInteractiveSlider::setLineColor);
}

FluoControlForm::~FluoControlForm()
{
    delete ui;
}

StainColor FluoControlForm::stainColor() const
{
    return StainColor(m_color.name().toStdString());
}

void FluoControlForm::resetDisplay()
{
    m_opacity = 100;
    m_color = QColor(QString::fromStdString(fluoChannelColor(m_channel)));
    m_visible = true;
    ui->channelNameLabel->setText(QString::fromStdString(fluoChannelDisplayName(m_channel)));
    ui->channelNameLabel->setStyleSheet(ACTIVE_LABEL);
    ui->opacitySlider->setValue(100);
    ui->opacitySlider->setName(QStringLiteral("Opacity"));
    ui->opacitySlider->setLineColor(m_color);
    ui->opacitySlider->setMargin(0.04f);
    ui->colorPicker->setDefaultColor(m_color);
    m_showingIcon = QIcon(QStringLiteral(":/gfx/QIStainPicker/showing"));
    m_hiddenIcon = QIcon(QStringLiteral(":/gfx/QIStainPicker/hidden"));
    ui->tbVisible->setIcon(m_showingIcon);
}

void FluoControlForm::changeVisibility()
{
    m_visible = !m_visible;
    emit paramsChanged(stainColor(), m_visible ? m_opacity : 0, m_channel);
    if (m_visible) {
        ui->opacitySlider->setDefault(true);
        ui->colorPicker->setEnabled(true);
        ui->tbVisible->setEnabled(true);
        setColor(m_color);
        setOpacity(m_opacity);
        ui->tbVisible->setIcon(m_showingIcon);
    } else {
        ui->opacitySlider->setDefault(false);
        ui->colorPicker->setDefaultColor(QInteractiveSlider::DEFAULTGRAY);
        ui->colorPicker->setEnabled(false);
        ui->tbVisible->setIcon(m_hiddenIcon);
    }
}

void FluoControlForm::setEnabled(bool enabled)
{
    if (enabled && !m_visible) {
        // A channel hidden with its eye stays hidden: only the row's controls come back, greyed
        // as hidden, with the eye ready to show it again.
        ui->channelNameLabel->setStyleSheet(ACTIVE_LABEL);
        ui->channelNameLabel->setEnabled(true);
        ui->tbVisible->setEnabled(true);
        ui->tbVisible->setIcon(m_hiddenIcon);
        return;
    }
    if (enabled) {
        ui->opacitySlider->setDefault(true);
        ui->colorPicker->setEnabled(true);
        ui->channelNameLabel->setStyleSheet(ACTIVE_LABEL);
        ui->channelNameLabel->setEnabled(true);
        ui->tbVisible->setEnabled(true);
        ui->tbVisible->setIcon(m_showingIcon);
        setColor(m_color);
        setOpacity(m_opacity);
    } else {
        ui->opacitySlider->setDefault(false);
        ui->colorPicker->setDefaultColor(QInteractiveSlider::DEFAULTGRAY);
        ui->colorPicker->setEnabled(false);
        ui->channelNameLabel->setStyleSheet(INACTIVE_LABEL);
        ui->channelNameLabel->setEnabled(false);
        ui->tbVisible->setEnabled(false);
        ui->tbVisible->setIcon(m_hiddenIcon);
    }
}

void FluoControlForm::setOpacity(int opacity)
{
    ui->opacitySlider->setValue(opacity);
}

void FluoControlForm::setColor(QColor color)
{
    ui->opacitySlider->setLineColor(color);
    ui->colorPicker->setDefaultColor(color);
}

} // namespace zv::sarnikui
