#pragma once

// The check whether the instrument is calibrated: a spot test, then two arm turns while every image
// is measured (fringe quality, mean intensity, carrier-wave position). The device counts as
// calibrated when the first quartiles of fringe quality and intensity reach the configuration's
// minimums and the band-pass centre can be estimated from the carrier waves that the
// circular-median filter keeps. Run by the calibration helper, the calibration checking procedure
// and the full calibration. The check future is started here; the owner finishes it.
// Lives on the device thread.

#include <devices/state/calibration/FullCalibrationSubState.h>

#include <vector>

namespace zv::devices::state::calibstate {

class CalibratedCheckState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    /// One measured image.
    struct Sample
    {
        double quality = 0;
        double intensity = 0;
        double x = 0;
        double y = 0;
    };

    explicit CalibratedCheckState(QState* parent);
    ~CalibratedCheckState() override;

    /// Throws CalibrationLostSpotError without a spot, BadFringeQualityUnrecoverableError when the
    /// fringes or the intensity are too poor.
    bool runProcedure() override;

    /// The middle of the sorted values, the mean of the two middle ones for an even count. Throws
    /// std::logic_error "median of empty list is undefined." for none.
    static double median(std::vector<double> values);
    /// Output i is the median of the window values centred on i, wrapping around both ends.
    static std::vector<double> circularMedianFilter(const std::vector<double>& values, int window);
    /// The sorted values at index count / 4; 0 for none.
    static double firstQuartile(std::vector<double> values);
    /// The samples whose carrier wave lies no further from the circular median of the distances
    /// to the mean carrier wave than max(50, 5 x the median deviation).
    static std::vector<Sample> keptCarrierWaves(const std::vector<Sample>& samples);
    /// The arm position of the largest carrier-wave magnitude within the first turn's samples.
    static int carrierWaveMaxPosition(const std::vector<Sample>& firstTurn, int ticks);

private:
    Sample measure();
};

} // namespace zv::devices::state::calibstate
