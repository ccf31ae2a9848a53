/*
 * Supplies PPHistogram with float parameters for RIVol data. The range from m_riMin to m_riMax is
 * used twice, as the span of the histogram and as the second pair of each normalization.
 */
#include "processing/ppmgmt/HistogramRI.h"

#include "SlotGuard.h"

#include <array>

namespace zv::postprocessing {

using processing::StepIdentifier;

HistogramRI::HistogramRI(float min, float max) : m_riMin(min), m_riMax(max)
{
    setup_specific_connections();
}

HistogramRI::~HistogramRI() = default;

void HistogramRI::setup_specific_connections()
{
    connect(
        m_previewListener.get(), &Listener::newRIVol, m_previewListener.get(),
        [this](const framedata::RIVol& volume) { emit postProcessedData(boost::any(volume)); }, Qt::DirectConnection);
}

void HistogramRI::setup_parameters()
{
    if (m_chain && m_histogramStep) {
        // Runs when a frame processor is set and again when the global range changes. The
        // normalize step gets its values from onHistogramNewBounds().
        m_chain->setStepParameter(m_histogramStep, std::array<float, 3>{256.0f, m_riMin, m_riMax});
    }
}

std::array<float, 4> HistogramRI::normalization(std::pair<double, double> bounds) const
{
    // With a range of 1.33 to 1.40, bounds of 1.35 and 1.38 give {1.35, 1.38, 1.33, 1.40}.
    return {static_cast<float>(bounds.first), static_cast<float>(bounds.second), m_riMin, m_riMax};
}

void HistogramRI::onHistogramNewBounds(std::pair<double, double> histogramNewBounds)
{
    runGuarded(ZV_HERE, "HistogramRI::onHistogramNewBounds", [&] {
        if (!m_chain || !m_normalizeStep) {
            return;
        }
        m_chain->setStepParameter(m_normalizeStep, normalization(histogramNewBounds));
    });
}

void HistogramRI::onApplyHistogram(std::pair<double, double> histogramBounds)
{
    runGuarded(ZV_HERE, "HistogramRI::onApplyHistogram",
               [&] { emit insertStep(StepIdentifier::Normalize, boost::any(normalization(histogramBounds))); });
}

void HistogramRI::onGlobalRiMinMax(double min, double max)
{
    // Stored even while there is no histogram step; the next setFrameProcessor() with a processor
    // then sends it.
    m_riMin = static_cast<float>(min);
    m_riMax = static_cast<float>(max);
    runGuarded(ZV_HERE, "HistogramRI::onGlobalRiMinMax", [&] { setup_parameters(); });
}

} // namespace zv::postprocessing
