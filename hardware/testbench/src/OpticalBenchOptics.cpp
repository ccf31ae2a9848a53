/*
 * Evaluates the bench's optical model for a given arm angle, mostly by comparing the current
 * settings in d->state with the ideal ones in d->truth. Hologram rendering starts from armAngle,
 * passes that angle to tm1Star, tm1At and visibility, and scales the result with countsPerUnit;
 * the reference queries decide which beams reach the camera. The methods lock d->mutex for
 * themselves, so values from successive calls may belong to different states.
 */
#include "hardware/testbench/OpticalBench.h"

#include "OpticalBench_P.h"

#include <hardware/control/ControlCommandTable.h>
#include <hardware/factory/MockStagePortController.h>

#include <cuda/Fft.h>
#include <cuda/Runtime.h>
#include <cuda/ScopedSerialExecution.h>
#include <definitions/microscope/Configuration.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <complex>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace zv::devices::bench {

using namespace detail;

double OpticalBench::armAngle(const CameraFrameRequest& request) const
{
    std::lock_guard lock(d->mutex);
    const bool hologramMode = request.mode == CameraMode::Calibration || request.mode == CameraMode::Acquisition;
    // At least one, because the count is a divisor below. With 4 holograms, turn position 5 gives
    // 5 % 4 = 1, a quarter turn.
    const auto count = std::max<std::size_t>(1, request.hologramCount);
    // The triggering unit's count is the arm's place, however late the frame reaches the host.
    if (request.turnPosition && hologramMode)
        return 2.0 * PI * static_cast<double>(*request.turnPosition % count) / static_cast<double>(count);
    if (d->state.armRotating && hologramMode)
        return 2.0 * PI * static_cast<double>(request.index % count) / static_cast<double>(count);
    // Not wrapped: a position beyond one turn gives an angle above 2 pi.
    return 2.0 * PI * d->state.armPosition / d->optics.armStepsPerTurn;
}

MirrorPair OpticalBench::tm1Star(double theta) const
{
    std::lock_guard lock(d->mutex);
    const auto& truth = d->truth;
    MirrorPair value = truth.tm1Constant;
    // Index k holds harmonic k + 1; the zeroth is the constant above.
    for (std::size_t k = 0; k < 3; ++k)
        for (std::size_t axis = 0; axis < 2; ++axis)
            value[axis] +=
                truth.tm1Cos[k][axis] * std::cos((k + 1) * theta) + truth.tm1Sin[k][axis] * std::sin((k + 1) * theta);
    return value;
}

double OpticalBench::opdStar(double theta) const
{
    std::lock_guard lock(d->mutex);
    return d->truth.opdConstant + d->truth.opdCos * std::cos(theta) + d->truth.opdSin * std::sin(theta);
}

MirrorPair OpticalBench::tm1At(double theta) const
{
    std::lock_guard lock(d->mutex);
    const auto& state = d->state;
    // A resting arm, or a rotating one without Fourier terms, leaves the mirror at its fixed
    // setting.
    if (!state.armRotating || state.tm1FourierCos.empty())
        return state.tm1;
    MirrorPair value = state.tm1FourierConstant;
    // The cosine terms set the loop's length, so tm1FourierSin needs at least as many entries.
    for (std::size_t k = 0; k < state.tm1FourierCos.size(); ++k)
        for (std::size_t axis = 0; axis < 2; ++axis)
            value[axis] += state.tm1FourierCos[k][axis] * std::cos((k + 1) * theta)
                           + state.tm1FourierSin[k][axis] * std::sin((k + 1) * theta);
    return value;
}

double OpticalBench::visibility(double theta) const
{
    return visibility(theta, 0.0);
}

double OpticalBench::visibility(double theta, double shift) const
{
    // opdStar takes the same mutex, so it runs before the lock here.
    const double best = opdStar(theta);
    std::lock_guard lock(d->mutex);
    const auto& truth = d->truth;
    double wire = d->state.opdWire;
    const auto& trajectory = d->state.opdTrajectory;
    if (d->state.armRotating && !trajectory.empty() && !d->state.opdLutWire.empty()) {
        // The entry in force at the arm's position; before the first one the last one holds.
        const int arm = static_cast<int>(std::floor(theta / (2.0 * PI) * d->optics.armStepsPerTurn));
        // With entries at 100 and 500, arm step 300 finds 500 and steps back to 100; step 50 finds
        // the first entry and wraps round to 500.
        auto entry = trajectory.upper_bound(arm);
        entry = entry == trajectory.begin() ? std::prev(trajectory.end()) : std::prev(entry);
        // An index outside the table keeps the static opdWire.
        if (entry->second >= 0 && static_cast<std::size_t>(entry->second) < d->state.opdLutWire.size())
            wire = d->state.opdLutWire[static_cast<std::size_t>(entry->second)];
    }
    const double opd = wire - truth.opdZeroOffset;
    // One coherence length away from the best path the factor has dropped to 1/e, about 0.37.
    const double coherence = std::exp(-std::pow((opd - shift - best) / truth.coherenceLength, 2));
    double misalignment = 0.0;
    // Only mirrors listed in the truth count, and one without a setting is taken to stand at (0,
    // 0). Squared errors add up over mirrors and axes.
    for (const auto& [mirror, expected] : truth.alignedAux) {
        const auto found = d->state.aux.find(mirror);
        const MirrorPair actual = found == d->state.aux.end() ? MirrorPair{0.0, 0.0} : found->second;
        misalignment += std::pow(actual[0] - expected[0], 2) + std::pow(actual[1] - expected[1], 2);
    }
    return coherence * std::exp(-misalignment / (truth.alignmentWidth * truth.alignmentWidth));
}

double OpticalBench::countsPerUnit(double gain, double exposureMicroseconds, bool laser) const
{
    std::lock_guard lock(d->mutex);
    const auto& truth = d->truth;
    // Gain spans 0 to 24 dB over its fraction.
    const double gainFactor = std::pow(10.0, std::clamp(gain, 0.0, 1.0) * 24.0 / 20.0);
    // Full power holds for non-laser light, and also when both DAC limits coincide, which would
    // otherwise divide by zero. A DAC value midway between the limits gives 0.5.
    double power = 1.0;
    if (laser && !d->state.laserOn)
        power = 0.0;
    else if (laser && truth.dacFull != truth.dacDark)
        power = std::clamp((d->state.dac - truth.dacDark) / (truth.dacFull - truth.dacDark), 0.0, 1.0);
    return truth.countScale * gainFactor * exposureMicroseconds * power;
}

bool OpticalBench::referenceObstructed() const
{
    std::lock_guard lock(d->mutex);
    if (d->state.referenceBlocked)
        return true;
    // Without this an empty list would pass the loop below and count as obstructed.
    if (d->state.auxObstructed.empty())
        return false;
    // Every listed mirror must stand at exactly its listed position; one that is unset or
    // elsewhere clears the reference.
    for (const auto& [mirror, position] : d->state.auxObstructed) {
        const auto found = d->state.aux.find(mirror);
        if (found == d->state.aux.end() || found->second != position)
            return false;
    }
    return true;
}

std::optional<std::array<double, 2>> OpticalBench::referenceSpot(int rows, int columns) const
{
    std::lock_guard lock(d->mutex);
    const auto& truth = d->truth;
    // Without a spot, render goes on to draw a hologram frame instead.
    if (truth.referenceSpotCentre.empty())
        return std::nullopt;
    // Column first, then row, starting from the frame's centre; each mirror's offset from its own
    // centre then adds to the shift.
    std::array<double, 2> spot{columns / 2.0, rows / 2.0};
    const double scale = truth.referenceSpotScale * spotZoom(truth, rows, columns);
    for (const auto& [mirror, centre] : truth.referenceSpotCentre) {
        const auto found = d->state.aux.find(mirror);
        const MirrorPair actual = found == d->state.aux.end() ? MirrorPair{0.0, 0.0} : found->second;
        for (std::size_t axis = 0; axis < 2; ++axis)
            spot[axis] += scale * (actual[axis] - centre[axis]);
    }
    return spot;
}

} // namespace zv::devices::bench
