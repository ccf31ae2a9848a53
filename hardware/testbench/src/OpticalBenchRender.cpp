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
#include <vector>

namespace zv::devices::bench {

using namespace detail;

namespace {

// A Gaussian spot centred on (x, y) with 2 sigma squared of width, as the product of its row and
// column factors: two exponentials per row and column of a frame instead of one per pixel.
struct GaussianSpot
{
    std::vector<double> rows;
    std::vector<double> columns;
};

GaussianSpot gaussianSpot(int rows, int columns, double x, double y, double width)
{
    GaussianSpot spot{std::vector<double>(std::size_t(rows)), std::vector<double>(std::size_t(columns))};
    for (int r = 0; r < rows; ++r)
        spot.rows[std::size_t(r)] = std::exp(-(r - y) * (r - y) / width);
    for (int c = 0; c < columns; ++c)
        spot.columns[std::size_t(c)] = std::exp(-(c - x) * (c - x) / width);
    return spot;
}

} // namespace

PlaneData<unsigned char> OpticalBench::render(const CameraFrameRequest& request)
{
    const auto mode = request.mode;
    const int rows = request.window.height > 0               ? request.window.height
                     : mode == CameraMode::HardwareAutofocus ? SENSOR_HEIGHT
                                                             : HOLOGRAM_SIDE;
    const int columns = request.window.width > 0                ? request.window.width
                        : mode == CameraMode::HardwareAutofocus ? SENSOR_WIDTH
                                                                : HOLOGRAM_SIDE;
    // A small frame takes a few milliseconds on one thread. Spread over every core it only adds
    // thread wake-ups, and on a busy machine (several emulated instruments rendering side by
    // side) those cost seconds: frames would come later than a camera's frame time-out.
    std::optional<gpu::ScopedSerialExecution> serial;
    if (std::int64_t(rows) * columns <= SERIAL_RENDER_PIXELS)
        serial.emplace();
    PlaneData<unsigned char> plane(rows, columns);
    std::shared_ptr<MockStagePortController> stage;
    {
        std::lock_guard lock(d->mutex);
        stage = d->stage;
    }
    if (stage) {
        // Read outside the bench's lock: the emulated stage has its own.
        const auto position = stage->currentPosition();
        setStagePosition(
            {position.coord(Axis::X).count(), position.coord(Axis::Y).count(), position.coord(Axis::Z).count()});
    }
    BenchState state;
    BenchTruth truth;
    std::vector<Ellipsoid> explicitObjects;
    {
        std::lock_guard lock(d->mutex);
        state = d->state;
        truth = d->truth;
        explicitObjects = d->sample;
    }
    // The dish's objects around this frame's view.
    const double pixel = d->optics.samplePixel();
    const auto objects = Private::inView(explicitObjects, truth.seed, d->optics.medium,
                                         {state.stage[0], state.stage[1]}, 0.5 * columns * pixel, 0.5 * rows * pixel);
    const std::uint64_t shot = d->shots.fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t frameSeed = mix(truth.seed ^ mix(shot) ^ (std::uint64_t(mode) << 56));
    const double noise = truth.noise;
    unsigned char* out = plane.data();

    // Fills the plane from intensity(r, c) times counts, plus seeded noise.
    const auto expose = [&](double counts, const auto& intensity) {
#pragma omp parallel for
        for (int r = 0; r < rows; ++r) {
            Random random(frameSeed + std::uint64_t(r));
            unsigned char* line = out + std::size_t(r) * columns;
            for (int c = 0; c < columns; ++c)
                line[c] = toCount(counts * intensity(r, c) + noise * random.normal());
        }
    };

    switch (mode) {
    case CameraMode::HardwareAutofocus: {
        const double counts = countsPerUnit(request.gain, request.exposureMicroseconds, false);
        const double norm = std::hypot(truth.autofocusAxis[0], truth.autofocusAxis[1]);
        const double shift = truth.autofocusSensitivity * (state.stage[2] - truth.autofocusFocusZ) * 1e6;
        const double x = columns / 2.0 + shift * truth.autofocusAxis[0] / norm;
        const double y = rows / 2.0 + shift * truth.autofocusAxis[1] / norm;
        const auto spot = gaussianSpot(rows, columns, x, y, 2.0 * truth.spotSigma * truth.spotSigma);
        expose(counts, [&](int r, int c) { return 2.0 * spot.rows[r] * spot.columns[c]; });
        break;
    }
    case CameraMode::Fluorescence: {
        const int compartment = request.channel == FluoChannel::DAPI ? 1 : 0;
        std::vector<double> thickness;
        projectObjects(thickness, rows, columns, 0.0, 0.0, objects, compartment, d->optics);
        // Thickness in micrometres as the stain's density.
        const double counts = countsPerUnit(request.gain, request.exposureMicroseconds, false) * state.ledIntensity;
        expose(counts, [&](int r, int c) { return 0.2e6 * thickness[std::size_t(r) * columns + c]; });
        break;
    }
    case CameraMode::WhiteLight: {
        const double counts =
            state.whiteLight ? countsPerUnit(request.gain, request.exposureMicroseconds, false) * truth.whiteLightScale
                             : 0.0;
        const auto field =
            d->objectField(rows, columns, 0.0, 0.0,
                           (state.stage[2] - truth.sampleFocusZ) * truth.focusShiftPerStageMove, state.stage, objects);
        expose(counts, [&](int r, int c) { return 4.0 * std::norm((*field)[std::size_t(r) * columns + c]); });
        break;
    }
    case CameraMode::Calibration:
    case CameraMode::Acquisition: {
        const double theta = armAngle(request);
        const auto star = tm1Star(theta);
        const auto actual = tm1At(theta);
        const MirrorPair error{actual[0] - star[0], actual[1] - star[1]};
        const double counts = countsPerUnit(request.gain, request.exposureMicroseconds, true);
        // The object beam, its spot and the aperture in this frame's pixels.
        const double zoom = spotZoom(truth, rows, columns);
        const double spotScale = truth.spotScale * zoom;
        const double spotSigma = truth.spotSigma * zoom;
        const double apertureRadius = truth.apertureRadius * zoom;
        // With the reference blocked the camera sees the object beam's spot, steered by the main mirror;
        // with the object beam blocked, the reference's spot, steered by the auxiliary mirrors.
        const auto reference = mode == CameraMode::Calibration && !referenceObstructed() && state.objectBlocked
                                   ? referenceSpot(rows, columns)
                                   : std::nullopt;
        if ((mode == CameraMode::Calibration && referenceObstructed()) || reference) {
            const double x = reference ? (*reference)[0] : columns / 2.0 + spotScale * error[0];
            const double y = reference ? (*reference)[1] : rows / 2.0 + spotScale * error[1];
            const auto spot = gaussianSpot(rows, columns, x, y, 2.0 * spotSigma * spotSigma);
            const double aperture = apertureRadius * apertureRadius;
            expose(counts, [&](int r, int c) {
                const double dr = r - rows / 2.0;
                const double dc = c - columns / 2.0;
                if (dr * dr + dc * dc > aperture)
                    return 0.0;
                return 2.0 * spot.rows[r] * spot.columns[c];
            });
            break;
        }
        // Illumination on its ring in the pupil, tilted by the main mirror's error (a tenth of the
        // spot's pixels per frequency step).
        const double pupilSteps = d->optics.numericalAperture / d->optics.wavelength * d->optics.samplePixel();
        const double ring = d->optics.illuminationRing * pupilSteps;
        // Whole frequency steps: the tilted wave is periodic on the grid, as the transforms assume.
        const double fr = std::round(ring * rows * std::sin(theta) + 0.1 * spotScale * error[1]);
        const double fc = std::round(ring * columns * std::cos(theta) + 0.1 * spotScale * error[0]);
        const auto field =
            d->objectField(rows, columns, fr, fc, (state.stage[2] - truth.sampleFocusZ) * truth.focusShiftPerStageMove,
                           state.stage, objects);
        // Without the object beam only the reference reaches the camera; without the reference (in
        // acquisition mode) only the object wave.
        const double v = state.objectBlocked || referenceObstructed() ? 0.0 : visibility(theta);
        // The object beam passes the objective only while the main mirror's spot lies within the
        // aperture: its intensity falls off over the spot's width at the edge.
        const double offCentre = spotScale * std::hypot(error[0], error[1]);
        const double passed = 0.5 * std::erfc((offCentre - apertureRadius) / (std::numbers::sqrt2 * spotSigma));
        const float objectGain = state.objectBlocked ? 0.0f : static_cast<float>(passed);
        float referenceGain = referenceObstructed() ? 0.0f : static_cast<float>(truth.referenceIntensity);
        if (truth.originWidth > 0) {
            const double fromMark = (state.opdWire - truth.originMark - truth.opdZeroOffset) / truth.originWidth;
            referenceGain *= static_cast<float>(0.25 + 0.75 * std::exp(-fromMark * fromMark));
        }
        // The reference towards the carrier, as row and column phasors.
        const double kr = d->optics.carrier.first * rows / HOLOGRAM_SIDE;
        const double kc = d->optics.carrier.second * columns / HOLOGRAM_SIDE;
        std::vector<cf> rowPhase(rows);
        std::vector<cf> columnPhase(columns);
        for (int r = 0; r < rows; ++r)
            rowPhase[r] = std::polar(1.0f, static_cast<float>(-2.0 * PI * kr * r / rows));
        for (int c = 0; c < columns; ++c)
            columnPhase[c] = std::polar(1.0f, static_cast<float>(-2.0 * PI * kc * c / columns));
        const cf* object = field->data();
        const float scaled = static_cast<float>(counts);
        // The fringes' amplitude: twice the visibility times the product of both waves' amplitudes.
        const double amplitudes = std::sqrt(std::max(0.0, truth.referenceIntensity) * passed);
        const float twice = static_cast<float>(2.0 * v * amplitudes);
        // Across the field the optical path changes by the truth's slope: a visibility per pixel,
        // interpolated in a table over the field's range of path shifts (one lookup of the state
        // per entry, not per pixel).
        const auto& slope = truth.opdSlope;
        const bool sloped = v > 0.0 && (slope[0] != 0.0 || slope[1] != 0.0);
        std::vector<float> twiceAt;
        if (sloped) {
            const double reach = std::abs(slope[0]) * rows / 2.0 + std::abs(slope[1]) * columns / 2.0;
            constexpr int entries = 257;
            std::vector<double> table(entries);
            for (int i = 0; i < entries; ++i)
                table[std::size_t(i)] = 2.0 * amplitudes * visibility(theta, -reach + 2.0 * reach * i / (entries - 1));
            twiceAt.resize(std::size_t(rows) * columns);
#pragma omp parallel for
            for (int r = 0; r < rows; ++r) {
                for (int c = 0; c < columns; ++c) {
                    const double shift = slope[0] * (r - rows / 2.0) + slope[1] * (c - columns / 2.0);
                    const double at = std::clamp((shift + reach) / (2.0 * reach) * (entries - 1), 0.0,
                                                 static_cast<double>(entries - 1));
                    const auto below = std::min(static_cast<std::size_t>(at), std::size_t(entries - 2));
                    const double part = at - static_cast<double>(below);
                    twiceAt[std::size_t(r) * columns + c] =
                        static_cast<float>(table[below] * (1.0 - part) + table[below + 1] * part);
                }
            }
        }
#pragma omp parallel for
        for (int r = 0; r < rows; ++r) {
            Random random(frameSeed + std::uint64_t(r));
            unsigned char* line = out + std::size_t(r) * columns;
            const cf* o = object + std::size_t(r) * columns;
            for (int c = 0; c < columns; ++c) {
                // conj(reference) x object: the reference's phasor is stored conjugated.
                const cf cross = rowPhase[r] * columnPhase[c] * o[c];
                const float fringe = sloped ? twiceAt[std::size_t(r) * columns + c] : twice;
                const float intensity = referenceGain + objectGain * std::norm(o[c]) + fringe * cross.real();
                line[c] = toCount(scaled * intensity + noise * random.normal());
            }
        }
        break;
    }
    }
    return plane;
}

} // namespace zv::devices::bench
