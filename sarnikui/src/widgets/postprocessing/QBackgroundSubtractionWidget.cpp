#include "sarnikui/widgets/postprocessing/QBackgroundSubtractionWidget.h"

#include "ui_QBackgroundSubtractionWidget.h"

#include "sarnikui/LogAndThrow.h"

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <processing/ppmgmt/BackgroundSubtractionFluo.h>
#include <processing/ppmgmt/BackgroundSubtractionRI.h>

#include <spdlog/common.h>

#include <cmath>
#include <string>
#include <string_view>

namespace zv::sarnikui::postpro {

namespace {

[[noreturn]] void fail(std::string_view source, int line, const std::string& message)
{
    throwLoggedLogicError(logger::located(source, line, message), message, spdlog::level::err);
}

} // namespace

QBackgroundSubtractionWidget::QBackgroundSubtractionWidget(DetailedContentType contentType, QWidget* parent)
    : Widget(contentType, parent), ui(new Ui::QBackgroundSubtractionWidget)
{
    setupForContent();
    createPostProcessing();
    makeConnections();
}

QBackgroundSubtractionWidget::~QBackgroundSubtractionWidget()
{
    delete ui;
}

QString QBackgroundSubtractionWidget::title()
{
    return tr("Background Subtraction");
}

void QBackgroundSubtractionWidget::setupForContent()
{
    ui->setupUi(this);
    const QString subtract = tr("Subtract from the current data a smoothed background image.");
    ui->applyButton->setToolTip(subtract);
    ui->previewButton->setToolTip(subtract);
    const QString gradient = tr("All values between the minimum Index Gradient value and the given threshold belong "
                                "to the background.\nThe given threshold is computed as the percentage of the "
                                "maximum Gradient Index.");
    for (QWidget* widget : {static_cast<QWidget*>(ui->thrGLabel), static_cast<QWidget*>(ui->thrGSpinBox),
                            static_cast<QWidget*>(ui->percentLabel)})
        widget->setToolTip(gradient);
    const QString homogeneity = tr("Set the tradeoff between homogenous background and homogenous foreground.\nLow "
                                   "values can give holes in the objects.\nHigh values can erase small objects.");
    ui->filterSizeLabel->setToolTip(homogeneity);
    ui->filterSizeSpinBox->setToolTip(homogeneity);

    const bool fluo = contentType.first == ContentType::Fluo;
    if (fluo) {
        ui->thrGLabel->hide();
        ui->thrGSpinBox->hide();
        ui->thrGSpinBox->setEnabled(false);
        ui->percentLabel->hide();
        ui->filterSizeLabel->hide();
        ui->filterSizeSpinBox->hide();
        ui->filterSizeSpinBox->setEnabled(false);
        ui->thrISpinBox->setDecimals(0);
        ui->thrISpinBox->setRange(0, 255);
        ui->thrISpinBox->setSingleStep(1);
        ui->thrILabel->setText(tr("Intensity (I) lower than:"));
    }
    ui->estimateButton->setToolTip(
        fluo ? tr("Compute automatically (Otsu method) the threshold for Intensity.")
             : tr("Compute automatically (Otsu method) the thresholds for Refractive Index and Index Gradient."));
    const QString range = fluo ? tr("All pixels with values in the given range are belonging to the backoground.\nThis "
                                    "is a rough estimation.")
                               : tr("All voxels with values in the given ranges are belonging to the background.\n"
                                    "This is a rough estimation.");
    ui->rangeLabel->setToolTip(range);
    ui->titleLabel->setToolTip(range);
    const QString intensity =
        fluo ? tr("All values between the minimum Intensity value and the given threshold belong to the background.")
             : tr("All values between the minimum Refractive Index value and the given threshold belong to the "
                  "background.");
    for (QWidget* widget : {static_cast<QWidget*>(ui->thrILabel), static_cast<QWidget*>(ui->thrISpinBox),
                            static_cast<QWidget*>(ui->valueLabel)})
        widget->setToolTip(intensity);

    update_range_text();
    enable_buttons(true);
    connect(ui->thrGSpinBox, &QDoubleSpinBox::valueChanged, this, &QBackgroundSubtractionWidget::update_range_text);
    connect(ui->thrISpinBox, &QDoubleSpinBox::valueChanged, this, &QBackgroundSubtractionWidget::update_range_text);
}

void QBackgroundSubtractionWidget::createPostProcessing()
{
    if (contentType.first == ContentType::RI)
        stage = new postprocessing::BackgroundSubtractionRI();
    else if (contentType.first == ContentType::Fluo)
        stage = new postprocessing::BackgroundSubtractionFluo();
    else
        fail(ZV_HERE, "Try to create an unknown zv::postprocessing::BackgroundSubtraction");
}

void QBackgroundSubtractionWidget::makeConnections()
{
    connect(ui->estimateButton, &QPushButton::released, this, &QBackgroundSubtractionWidget::estimate);
    connect(ui->applyButton, &QPushButton::released, this, &QBackgroundSubtractionWidget::apply);
    connect(ui->previewButton, &QPushButton::released, this, &QBackgroundSubtractionWidget::preview);
    auto* subtraction = static_cast<postprocessing::BackgroundSubtraction*>(stage);
    connect(subtraction, &postprocessing::BackgroundSubtraction::intensityThresholdChanged, ui->thrISpinBox,
            &QDoubleSpinBox::setValue);
    connect(subtraction, &postprocessing::BackgroundSubtraction::gradThresholdChanged, this,
            &QBackgroundSubtractionWidget::gradient_update);
    connect(subtraction, &postprocessing::BackgroundSubtraction::initPostProcessing, this,
            &QBackgroundSubtractionWidget::onInitPostProcessing);
    connect(subtraction, &postprocessing::BackgroundSubtraction::computingDone, this,
            &QBackgroundSubtractionWidget::onComputingDone);
    connect(subtraction, &postprocessing::BackgroundSubtraction::estimationDone, this,
            &QBackgroundSubtractionWidget::onEstimationDone);
}

algochain::parameters::ValRange<unsigned char> QBackgroundSubtractionWidget::intensitySettings() const
{
    algochain::parameters::ValRange<unsigned char> settings;
    settings.first = static_cast<unsigned char>(static_cast<int>(ui->thrISpinBox->minimum()));
    settings.second = static_cast<unsigned char>(static_cast<int>(ui->thrISpinBox->value()));
    settings.filterSize = ui->filterSizeSpinBox->value();
    return settings;
}

double QBackgroundSubtractionWidget::gradientThreshold() const
{
    return ui->thrGSpinBox->value() * (gradientMax - gradientMin) / 100.0 + gradientMin;
}

algochain::parameters::ValRange<float2> QBackgroundSubtractionWidget::riSettings() const
{
    algochain::parameters::ValRange<float2> settings;
    settings.first.x = static_cast<float>(ui->thrISpinBox->minimum());
    settings.first.y = static_cast<float>(ui->thrISpinBox->value());
    settings.second.x = static_cast<float>(ui->thrGSpinBox->minimum());
    settings.second.y = static_cast<float>(gradientThreshold());
    settings.filterSize = ui->filterSizeSpinBox->value();
    return settings;
}

void QBackgroundSubtractionWidget::failUnknownContent()
{
    fail(ZV_HERE, "Background removal only defined for fluo and RI.");
}

void QBackgroundSubtractionWidget::estimate()
{
    ui->estimateButton->setText(tr("Estimating"));
    enable_buttons(false);
    if (contentType.first == ContentType::RI)
        static_cast<postprocessing::BackgroundSubtractionRI*>(stage)->onEstimate();
    else if (contentType.first == ContentType::Fluo)
        static_cast<postprocessing::BackgroundSubtractionFluo*>(stage)->onEstimate();
    else
        failUnknownContent();
}

void QBackgroundSubtractionWidget::apply()
{
    ui->applyButton->setText(tr("Applying"));
    enable_buttons(false);
    if (contentType.first == ContentType::RI)
        static_cast<postprocessing::BackgroundSubtractionRI*>(stage)->onApply(riSettings());
    else if (contentType.first == ContentType::Fluo)
        static_cast<postprocessing::BackgroundSubtractionFluo*>(stage)->onApply(intensitySettings());
    else
        failUnknownContent();
}

void QBackgroundSubtractionWidget::preview()
{
    ui->previewButton->setText(tr("Computing"));
    enable_buttons(false);
    if (contentType.first == ContentType::RI)
        static_cast<postprocessing::BackgroundSubtractionRI*>(stage)->onSettingsChanged(riSettings());
    else if (contentType.first == ContentType::Fluo)
        static_cast<postprocessing::BackgroundSubtractionFluo*>(stage)->onSettingsChanged(intensitySettings());
    else
        failUnknownContent();
}

void QBackgroundSubtractionWidget::enable_buttons(bool enabled)
{
    ui->applyButton->setEnabled(enabled);
    ui->estimateButton->setEnabled(enabled);
    ui->previewButton->setEnabled(enabled);
    if (enabled) {
        ui->applyButton->setText(tr("Apply"));
        ui->estimateButton->setText(tr("Estimate"));
        ui->previewButton->setText(tr("Preview"));
    }
}

void QBackgroundSubtractionWidget::onComputingDone()
{
    enable_buttons(true);
}

void QBackgroundSubtractionWidget::onEstimationDone()
{
    estimated = true;
    update_range_text();
    enable_buttons(true);
}

void QBackgroundSubtractionWidget::onInitPostProcessing(double minI, double maxI, double minG, double maxG)
{
    if (minG != maxG) {
        gradientMin = minG;
        gradientMax = maxG;
    }
    const double step = (maxI - minI) / 255.0;
    // An empty range gives no step: the previous decimals and step stay.
    if (step > 0)
        ui->thrISpinBox->setDecimals(static_cast<int>(std::abs(std::floor(std::log10(step)))));
    ui->thrISpinBox->setMinimum(minI);
    ui->thrISpinBox->setMaximum(maxI);
    if (step > 0)
        ui->thrISpinBox->setSingleStep(step);
    update_range_text();
}

void QBackgroundSubtractionWidget::gradient_update(double value)
{
    ui->thrGSpinBox->setValue((value - gradientMin) * 100.0 / (gradientMax - gradientMin));
}

void QBackgroundSubtractionWidget::update_range_text()
{
    // Before an estimate the boxes hold the data's minimum: empty ranges that mean nothing.
    if (!estimated) {
        ui->rangeLabel->setText(contentType.first == ContentType::Fluo
                                    ? tr("No estimate yet: press Estimate to find the background's range.")
                                    : tr("No estimate yet: press Estimate to find the background's ranges."));
        return;
    }
    if (contentType.first == ContentType::Fluo) {
        ui->rangeLabel->setText(
            tr("Range: I = [%1; %2)").arg(ui->thrISpinBox->minimum()).arg(ui->thrISpinBox->value()));
        return;
    }
    ui->rangeLabel->setText(tr("Ranges: IG = [%1; %2) and RI = [%3; %4)")
                                .arg(gradientMin)
                                .arg(static_cast<double>(static_cast<float>(gradientThreshold())))
                                .arg(ui->thrISpinBox->minimum())
                                .arg(ui->thrISpinBox->value()));
}

} // namespace zv::sarnikui::postpro
