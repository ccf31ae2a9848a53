#include "sarnikui/widgets/postprocessing/QEdgePreservingFilterWidget.h"

#include "ui_QEdgePreservingFilterWidget.h"

#include "sarnikui/LogAndThrow.h"

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <processing/ppmgmt/EdgePreservingFilterFluo.h>
#include <processing/ppmgmt/EdgePreservingFilterRI.h>

#include <spdlog/common.h>

#include <string>

namespace zv::sarnikui::postpro {

QEdgePreservingFilterWidget::QEdgePreservingFilterWidget(DetailedContentType contentType, QWidget* parent)
    : Widget(contentType, parent), ui(new Ui::QEdgePreservingFilterWidget)
{
    ui->setupUi(this);
    const QString threshold = tr("Modulate the filter effect based on local difference.\nHigh values: keep only edges "
                                 "which are very different from their local neighbourhood.");
    ui->kLabel->setToolTip(threshold);
    ui->kSpinBox->setToolTip(threshold);
    const QString iterations = tr("Each iteration increases the filter effect.");
    ui->tLabel->setToolTip(iterations);
    ui->tSpinBox->setToolTip(iterations);
    ui->regCheckBox->setToolTip(tr("Regularized filter version.\nThe output image is smoother."));
    const QString filter = tr("Filter out noise while preserving edges.\nImplementing the non-linear filter proposed "
                              "by Perona and Malik (1990).");
    ui->applyButton->setToolTip(filter);
    ui->computeButton->setToolTip(filter);
    createPostProcessing();
    makeConnections();
}

QEdgePreservingFilterWidget::~QEdgePreservingFilterWidget()
{
    delete ui;
}

QString QEdgePreservingFilterWidget::title()
{
    return tr("Edge Preserving Filter");
}

void QEdgePreservingFilterWidget::createPostProcessing()
{
    if (contentType.first == ContentType::RI) {
        stage = new postprocessing::EdgePreservingFilterRI();
    } else if (contentType.first == ContentType::Fluo) {
        stage = new postprocessing::EdgePreservingFilterFluo();
    } else {
        const std::string message = "Try to create an unknown zv::postprocessing::EdgePreservingFilter";
        throwLoggedLogicError(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
}

void QEdgePreservingFilterWidget::makeConnections()
{
    connect(ui->applyButton, &QPushButton::released, this, &QEdgePreservingFilterWidget::apply);
    connect(ui->computeButton, &QPushButton::released, this, &QEdgePreservingFilterWidget::preview);
    connect(stage, SIGNAL(resetPostProcessingUi()), this, SLOT(onResetPostProcessingUi()));
}

QEdgePreservingFilterWidget::Parameters QEdgePreservingFilterWidget::parameters() const
{
    const float k = static_cast<float>(ui->kSpinBox->value());
    return {ui->tSpinBox->value(), static_cast<float>(static_cast<double>(k) / 1000.0),
            ui->regCheckBox->isChecked() ? 1.0f : 0.0f};
}

void QEdgePreservingFilterWidget::apply()
{
    const Parameters p = parameters();
    static_cast<postprocessing::EdgePreservingFilter*>(stage)->onApply(p.t, p.percent, p.sigma);
    ui->applyButton->setText(tr("Applying"));
    enableControls(false);
}

void QEdgePreservingFilterWidget::preview()
{
    const Parameters p = parameters();
    static_cast<postprocessing::EdgePreservingFilter*>(stage)->onCompute(p.t, p.percent, p.sigma);
    ui->computeButton->setText(tr("Computing"));
    enableControls(false);
}

void QEdgePreservingFilterWidget::enableControls(bool enabled)
{
    ui->applyButton->setEnabled(enabled);
    ui->computeButton->setEnabled(enabled);
    ui->kSpinBox->setEnabled(enabled);
    ui->tSpinBox->setEnabled(enabled);
}

void QEdgePreservingFilterWidget::onResetPostProcessingUi()
{
    ui->applyButton->setText(tr("Apply"));
    ui->computeButton->setText(tr("Preview"));
    enableControls(true);
}

} // namespace zv::sarnikui::postpro
