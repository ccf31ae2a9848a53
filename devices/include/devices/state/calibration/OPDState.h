#pragma once

// The step that finds the OPD position of best fringe quality: the OPD motor scans down from
// maxOpdScanLimit - 1 (stopping once the quality rose above fqThresholdHigh and fell below
// fqThresholdLow), the camera goes to its acquisition settings, the fine OPD table is filled
// around the position found, and the OPD trajectory over the arm (from the OPD3 estimate at 60 arm
// positions, or from the configured table) becomes the ongoing calibration's and is sent to the
// unit. Progress 4 on entry, 5 after the search, 6 before the trajectory.
// Lives on the device thread. Its waits go through the helper's delay provider.

#include <devices/support/CalibRoiParams.h>
#include <devices/state/calibration/FullCalibrationSubState.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zv {
class FringeQualityEstimator;
struct CalibrationConfiguration;
} // namespace zv

namespace zv::algochain {
class ProcChainCudaOPD3;
}

namespace zv::devices::state::calibstate {

class OPDState : public FullCalibrationSubState
{
    Q_OBJECT
public:
    explicit OPDState(QState* parent);
    ~OPDState() override;

    bool runProcedure() override;

    /// The configured table (arm position, OPD increment) accumulated from the found position, so
    /// that a table whose increments sum to zero over a turn passes through found at
    /// opdSearchPos.
    static CalibRoiParams::opdTraj_t configuredTrajectory(const CalibrationConfiguration& calibration, int found);
    /// The OPD3 trajectory from found: at 60 arm positions from opdSearchPos, estimate(arm position,
    /// OPD value) gives the OPD3 offset there; an offset of 1 or more in size moves the OPD value
    /// one step against its sign, and each move is a point of the trajectory. Without any move the
    /// trajectory is the single point (0, found). Reduced to what the unit holds (32 points, 16
    /// positions).
    static CalibRoiParams::opdTraj_t opd3Trajectory(int found, int opdSearchPos, int ticks,
                                                    const std::function<double(int, int)>& estimate);

    /// One position of the OPD search.
    struct ScanSample
    {
        int position = 0;
        double quality = 0.0;
        double intensity = 0.0;
    };
    /// The index of the search's best sample, samples in scan order: the middle of the top of the
    /// quality curve, the run of neighbouring positions around the first best quality whose
    /// quality is within TOP_TOLERANCE of it. A quality that saturates (the histogram estimator's
    /// fringes fill the whole grey range over several positions) leaves a flat top whose best
    /// sample is decided by the noise and by what the sample adds (cells in focus), at either end
    /// of the top, a few positions off the best path; its middle is not (of an even run, the
    /// first scanned of the two middle samples). NaN is never best; -1 when no sample has a
    /// quality above 0.
    static int bestOfScan(const std::vector<ScanSample>& samples);
    static constexpr double TOP_TOLERANCE = 0.02;

private:
    int searchBestOpd();
    FringeQualityEstimator& estimator();
    double opd3EstimateAt(int armPosition, int opd);

    std::unique_ptr<FringeQualityEstimator> m_estimator;
    std::once_flag m_estimatorOnce;
    /// Built for the first frame of a trajectory and kept while the frames keep its size.
    std::unique_ptr<algochain::ProcChainCudaOPD3> m_opd3;
    std::pair<int, int> m_opd3Size{0, 0};
};

} // namespace zv::devices::state::calibstate
