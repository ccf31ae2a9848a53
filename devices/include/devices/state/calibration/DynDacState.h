#pragma once

// The step that chooses the laser DAC range and the camera gain of each DAC value: around the
// laser's stored intensity (moved by a limit search when the gain cannot compensate at an end),
// every DAC value of the range gets the highest gain that keeps the saturated pixels acceptable;
// the table and its bounds go to the global calibration parameters, and a table entry that leaves
// the image too dark fails with CalibrationCameraBadGainError. The laser is left at the range's
// maximum and the acquisition mode at its gain. Progress 7.
// Lives on the device thread. Its waits (100 ms after each DAC change) go through the helper's
// delay provider.

#include <devices/state/calibration/FullCalibrationSubState.h>

#include <planedata/PlaneData.h>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace zv::devices::state::calibstate {

class DynDacState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit DynDacState(QState* parent);
    ~DynDacState() override;

    bool runProcedure() override;

    /// Mean intensity (an integer held in a double) and count of pixels at or above a threshold.
    struct Measurement
    {
        double intensity = 0.0;
        double saturated = 0.0;
    };
    /// The measurement of two images: their averages when their means differ by less than 4,
    /// else the second image's values.
    static Measurement combine(const PlaneData<unsigned char>& first, const PlaneData<unsigned char>& second,
                               int threshold);
    /// The range's first guess around centre: 21 values, within 0 to 255. A centre above 255 is
    /// logged as an error and replaced by stored.
    static std::pair<std::uint64_t, std::uint64_t> boundsAround(std::uint64_t centre, std::uint64_t stored);
    /// The DAC-to-gain table of [minimum, maximum]: from the maximum down, the gain (starting at
    /// gainAtMaximum and carried on) is lowered by 0.01 until saturatedAt(dac, gain) is at most
    /// maxSaturated; once below 0 no more is measured and the entries are 0. The ends first hold
    /// the gains given.
    static std::map<std::uint64_t, double> gainTable(std::uint64_t minimum, std::uint64_t maximum, double gainAtMinimum,
                                                     double gainAtMaximum, double maxSaturated,
                                                     const std::function<double(std::uint64_t, double)>& saturatedAt);

private:
    Measurement measure(int threshold);
    double tuneGain(bool* atLimit);
    std::uint64_t dacLimitSearch(std::uint64_t start, bool up);
    void selectDac(std::uint64_t dac);
};

} // namespace zv::devices::state::calibstate
