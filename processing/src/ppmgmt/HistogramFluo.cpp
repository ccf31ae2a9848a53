/*
 * Supplies PPHistogram with byte parameters for FluoImage data. Bounds chosen by the user arrive
 * as doubles, are turned into bytes and go either to the preview's normalize step or, when
 * applied, out through insertStep.
 */
#include "processing/ppmgmt/HistogramFluo.h"

#include "SlotGuard.h"

#include <cmath>
#include <cstdint>

namespace zv::postprocessing {

using processing::StepIdentifier;

HistogramFluo::HistogramFluo()
{
    setup_specific_connections();
}

HistogramFluo::~HistogramFluo() = default;

unsigned char HistogramFluo::toByte(double value)
{
    // Out of the range of a 64-bit integer the conversion would be undefined.
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) {
        return 0;
    }
    // Drops the fraction and keeps the low eight bits, so values beyond a byte wrap around and are
    // not clamped: 300.7 gives 44 and -1 gives 255.
    return static_cast<unsigned char>(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)) & 0xffu);
}

std::array<unsigned char, 4> HistogramFluo::normalization(std::pair<double, double> bounds)
{
    // The chosen bounds come first and the full byte range second: 20 and 180 give {20, 180, 0,
    // 255}.
    return {toByte(bounds.first), toByte(bounds.second), 0, 255};
}

void HistogramFluo::setup_specific_connections()
{
    connect(
        m_previewListener.get(), &Listener::newFluoImage, m_previewListener.get(),
        [this](const framedata::FluoImage& image) { emit postProcessedData(boost::any(image)); }, Qt::DirectConnection);
}

void HistogramFluo::setup_parameters()
{
    if (m_chain && m_histogramStep && m_normalizeStep) {
        m_chain->setStepParameter(m_histogramStep, std::array<unsigned char, 3>{0, 0, 255});
        // Until the user picks bounds, both pairs are the full byte range.
        m_chain->setStepParameter(m_normalizeStep, std::array<unsigned char, 4>{0, 255, 0, 255});
    }
}

void HistogramFluo::onHistogramNewBounds(std::pair<double, double> histogramNewBounds)
{
    runGuarded(ZV_HERE, "HistogramFluo::onHistogramNewBounds", [&] {
        if (!m_chain || !m_normalizeStep) {
            return;
        }
        m_chain->setStepParameter(m_normalizeStep, normalization(histogramNewBounds));
    });
}

void HistogramFluo::onApplyHistogram(std::pair<double, double> histogramBounds)
{
    runGuarded(ZV_HERE, "HistogramFluo::onApplyHistogram",
               [&] { emit insertStep(StepIdentifier::Normalize, boost::any(normalization(histogramBounds))); });
}

// Byte images keep their fixed range, so a global range changes nothing here.
void HistogramFluo::onGlobalRiMinMax(double, double) {}

} // namespace zv::postprocessing
