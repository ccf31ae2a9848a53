/*
 * Keeps the emulated instrument's state, truth and sample behind one mutex and hands out copies,
 * so callers change a copy and set it back whole. The computed object fields sit in a cache with a
 * mutex of its own. A new truth or sample must empty that cache, while a new state need not.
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

BenchOptics BenchOptics::fromConfiguration(const Configuration& configuration)
{
    BenchOptics optics;
    optics.magnification = configuration.magnification;
    // A filter centre of 0, 0 keeps the default carrier; one coordinate other than zero is enough
    // to take both.
    if (configuration.fourierFilterCY != 0.0 || configuration.fourierFilterCX != 0.0)
        optics.carrier = {configuration.fourierFilterCY, configuration.fourierFilterCX};
    optics.armStepsPerTurn = configuration.control.ticks;
    // The radius counts frequency steps of a 1024-pixel window. Divided by that window's width on
    // the sample it is in cycles per metre, and times the wavelength it is an aperture.
    optics.numericalAperture = configuration.bandPassRadius / (1024.0 * optics.samplePixel()) * optics.wavelength;
    return optics;
}

OpticalBench::OpticalBench(const BenchOptics& optics, const BenchTruth& truth) : d(std::make_unique<Private>())
{
    d->optics = optics;
    d->truth = truth;
}

OpticalBench::~OpticalBench() = default;

const BenchOptics& OpticalBench::optics() const
{
    return d->optics;
}

BenchTruth OpticalBench::truth() const
{
    std::lock_guard lock(d->mutex);
    return d->truth;
}

void OpticalBench::setTruth(const BenchTruth& truth)
{
    {
        std::lock_guard lock(d->mutex);
        d->truth = truth;
    }
    // A cached field's key does not hold the seed, so fields of the old truth would be found
    // again. The state's lock is released first: the two mutexes are not held together here.
    std::lock_guard cache(d->cacheMutex);
    d->fields.clear();
}

void OpticalBench::setSample(const std::vector<Ellipsoid>& sample)
{
    {
        std::lock_guard lock(d->mutex);
        d->sample = sample;
    }
    // The key holds the number of objects but not their shapes: a new sample of five would
    // otherwise show the old five.
    std::lock_guard cache(d->cacheMutex);
    d->fields.clear();
}

std::vector<Ellipsoid> OpticalBench::sample(const std::optional<std::array<double, 2>>& stage) const
{
    std::vector<Ellipsoid> objects;
    std::uint64_t seed = 0;
    std::array<double, 2> at{};
    {
        std::lock_guard lock(d->mutex);
        objects = d->sample;
        seed = d->truth.seed;
        // Taken under the same lock as the objects and the seed, so that all three belong to one
        // moment.
        at = stage.value_or(std::array<double, 2>{d->state.stage[0], d->state.stage[1]});
    }
    const double half = 0.5 * HOLOGRAM_SIDE * d->optics.samplePixel();
    return Private::inView(objects, seed, d->optics.medium, at, half, half);
}

BenchState OpticalBench::state() const
{
    std::lock_guard lock(d->mutex);
    return d->state;
}

void OpticalBench::setState(const BenchState& state)
{
    std::lock_guard lock(d->mutex);
    d->state = state;
}

void OpticalBench::setCalibratedTurn(double stageZ)
{
    const BenchTruth truth = this->truth();
    BenchState turn = state();
    turn.armRotating = true;
    turn.laserOn = true;
    turn.dac = 255;
    turn.tm1FourierCos.assign(truth.tm1Cos.begin(), truth.tm1Cos.end());
    turn.tm1FourierSin.assign(truth.tm1Sin.begin(), truth.tm1Sin.end());
    turn.tm1FourierConstant = truth.tm1Constant;
    // Only the constant part of the path enters, not its cosine and sine terms: an offset of 7 and
    // a constant of 517 put the wire at 524.
    turn.opdWire = truth.opdZeroOffset + truth.opdConstant;
    turn.stage = {0.0, 0.0, stageZ};
    setState(turn);
}

void OpticalBench::setStagePosition(const std::array<double, 3>& metres)
{
    std::lock_guard lock(d->mutex);
    d->state.stage = metres;
}

void OpticalBench::followStage(std::shared_ptr<MockStagePortController> stage)
{
    std::lock_guard lock(d->mutex);
    d->stage = std::move(stage);
}

void OpticalBench::setLedIntensity(double fraction)
{
    std::lock_guard lock(d->mutex);
    // A reading of 150 percent arrives as 1.5 and is stored as 1.0.
    d->state.ledIntensity = std::clamp(fraction, 0.0, 1.0);
}

} // namespace zv::devices::bench
