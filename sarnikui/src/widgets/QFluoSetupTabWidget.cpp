#include "sarnikui/widgets/QFluoSetupTabWidget.h"

#include "ui_QFluoSetupTabWidget.h"

#include <QColor>
#include <QEvent>
#include <QKeyEvent>

#include <cmath>

namespace zv::sarnikui {
namespace {

const char* const ACTIVE_LABEL = "QLabel { border:0px; font-size:13px; font-weight:bold; color:#23282B; }";

void setUpSlider(QInteractiveSlider* slider, const QString& name, const QColor& line, int minimum, int value)
{
    slider->setName(name);
    slider->setDefault(true);
    slider->setLineColor(line);
    slider->setMinMaxValues(minimum, 100);
    slider->setValue(value);
    slider->setMargin(0);
    slider->displayPositionText(true);
    // The tab's own background, behind the value text.
    slider->setTextTransparentColor(QColor(222, 239, 247, 255));
    slider->setMaxSignalRate(10);
}

} // namespace

FluoParameters QFluoSetupTabWidget::defaultFluoParameters(FluoChannel channel)
{
    return FluoParameters(channel, 1, FluoParameters::Seconds(0.03), 50, 0, DistanceMicrometres(0.0));
}

QFluoSetupTabWidget::QFluoSetupTabWidget(FluoChannel channel, QWidget* parent)
    : QWidget(parent), ui(new Ui::QFluoSetupTabWidget), initialParameters(defaultFluoParameters(channel)),
      channel(channel)
{
    ui->setupUi(this);
    const QString displayName = QString::fromStdString(fluoChannelDisplayName(channel));
    ui->toggleButton->setText(tr("Turn %1 ON").arg(displayName));
    connect(ui->toggleButton, &QPushButton::pressed, this, &QFluoSetupTabWidget::toggleAcquisition);
    connect(ui->singleshotButton, &QPushButton::pressed, this, &QFluoSetupTabWidget::acquireSingleshot);

    ui->exposureSpinBoxCh->installEventFilter(this);
    ui->exposureSpinBoxCh->setValue(
        static_cast<int>(std::lround(initialParameters.exposure().value().count() * 1000.0)));

    const QColor line(QString::fromStdString(fluoChannelColor(channel)));
    // The default intensity of 0 is clamped to the slider's minimum of 1.
    setUpSlider(ui->intensitySliderCh, "Intensity", line, 1, initialParameters.intensity().value());
    setUpSlider(ui->gainSliderCh, "Gain", line, 0, initialParameters.gain().value());

    ui->expLabelCh->setStyleSheet(ACTIVE_LABEL);
    ui->msLabelCh->setStyleSheet(ACTIVE_LABEL);

    connect(ui->intensitySliderCh, &QInteractiveSlider::valueChanged, this, &QFluoSetupTabWidget::intensityChanged);
    connect(ui->exposureSpinBoxCh, &QSpinBox::valueChanged, this, &QFluoSetupTabWidget::exposureChanged);
    connect(ui->gainSliderCh, &QInteractiveSlider::valueChanged, this, &QFluoSetupTabWidget::gainChanged);
}

QFluoSetupTabWidget::~QFluoSetupTabWidget()
{
    delete ui;
}

int QFluoSetupTabWidget::getExposure() const
{
    return ui->exposureSpinBoxCh->value();
}

int QFluoSetupTabWidget::getGain() const
{
    return ui->gainSliderCh->value();
}

int QFluoSetupTabWidget::getIntensity() const
{
    return ui->intensitySliderCh->value();
}

void QFluoSetupTabWidget::toggleAcquisition()
{
    const QString displayName = QString::fromStdString(fluoChannelDisplayName(channel));
    ui->toggleButton->setText(tr("Turn %1 %2").arg(displayName, acquiring ? "ON" : "OFF"));
    ui->singleshotButton->setEnabled(acquiring);
    acquiring = !acquiring;
    emit toggleAcquire(acquiring);
}

bool QFluoSetupTabWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->exposureSpinBoxCh
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease
            || event->type() == QEvent::ShortcutOverride)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        return key == Qt::Key_Return || key == Qt::Key_Enter;
    }
    return QWidget::eventFilter(watched, event);
}

void QFluoSetupTabWidget::hideEvent(QHideEvent* event)
{
    if (acquiring)
        toggleAcquisition();
    QWidget::hideEvent(event);
}

} // namespace zv::sarnikui
