#pragma once

// The histogram stage of refractive-index volumes: 256 bins over the stage's refractive-index
// range; normalisation parameters {lower, upper, range minimum, range maximum}.

#include <processing/ppmgmt/PPHistogram.h>

namespace zv::postprocessing {

class HistogramRI : public PPHistogram
{
    Q_OBJECT

public:
    HistogramRI(float min, float max);
    ~HistogramRI() override;

    void onHistogramNewBounds(std::pair<double, double> histogramNewBounds) override;
    void onApplyHistogram(std::pair<double, double> histogramBounds) override;
    /// Stores the range even when the histogram step cannot take it.
    void onGlobalRiMinMax(double min, double max) override;

private:
    void setup_specific_connections() override;
    void setup_parameters() override;
    std::array<float, 4> normalization(std::pair<double, double> bounds) const;

    float m_riMin;
    float m_riMax;
};

} // namespace zv::postprocessing
