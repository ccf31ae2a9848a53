#pragma once

// The histogram stage of 8-bit fluorescence images: 256 bins over 0 to 255; bounds are truncated
// toward zero and taken modulo 256.

#include <processing/ppmgmt/PPHistogram.h>

#include <array>

namespace zv::postprocessing {

class HistogramFluo : public PPHistogram
{
    Q_OBJECT

public:
    HistogramFluo();
    ~HistogramFluo() override;

    void onHistogramNewBounds(std::pair<double, double> histogramNewBounds) override;
    void onApplyHistogram(std::pair<double, double> histogramBounds) override;
    void onGlobalRiMinMax(double min, double max) override;

    /// Truncated toward zero, low 8 bits; a value that is no number, or too large for an integer, gives 0.
    static unsigned char toByte(double value);

private:
    void setup_specific_connections() override;
    void setup_parameters() override;
    static std::array<unsigned char, 4> normalization(std::pair<double, double> bounds);
};

} // namespace zv::postprocessing
