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

std::vector<Ellipsoid> OpticalBench::Private::sampleAt(const std::array<double, 3>& stage, std::uint64_t seed) const
{
    // Cells spread over the field of view of the 1024 x 1024 hologram, a new layout per micrometre
    // of stage position.
    const double view = HOLOGRAM_SIDE * optics.samplePixel();
    Random random(seed ^ mix(static_cast<std::uint64_t>(quantised(stage[0], 1e-6)))
                  ^ mix(static_cast<std::uint64_t>(quantised(stage[1], 1e-6)) << 1));
    std::vector<Ellipsoid> cells;
    const int count = 4 + static_cast<int>(random.uniform() * 4);
    for (int i = 0; i < count; ++i) {
        Ellipsoid cell;
        cell.centre = {(random.uniform() - 0.5) * 0.7 * view, (random.uniform() - 0.5) * 0.7 * view,
                       (random.uniform() - 0.5) * 2e-6};
        cell.semiAxes = {5e-6 + 4e-6 * random.uniform(), 5e-6 + 4e-6 * random.uniform(),
                         3e-6 + 2e-6 * random.uniform()};
        cell.delta = 1.36 + 0.01 * random.uniform() - optics.medium;
        Ellipsoid nucleus;
        nucleus.centre = cell.centre;
        nucleus.semiAxes = {0.4 * cell.semiAxes[0], 0.4 * cell.semiAxes[1], 0.5 * cell.semiAxes[2]};
        nucleus.delta = 1.38 + 0.01 * random.uniform() - (cell.delta + optics.medium);
        nucleus.compartment = 1;
        cells.push_back(cell);
        cells.push_back(nucleus);
    }
    return cells;
}

void OpticalBench::Private::projectedPhase(std::vector<double>& phase, int rows, int columns, double fr, double fc,
                                           const std::vector<Ellipsoid>& objects, int onlyCompartment) const
{
    // Projection along the illumination: an object at height z shifts by z tan(alpha) and its
    // thickness grows by 1 / cos(alpha). fr, fc are the illumination's frequency steps.
    const double pixel = optics.samplePixel();
    const double km = optics.medium / optics.wavelength; // cycles per metre in the medium
    const double sr = fr / (rows * pixel) / km;          // direction sines
    const double sc = fc / (columns * pixel) / km;
    const double cosine = std::sqrt(std::max(1e-6, 1.0 - sr * sr - sc * sc));
    const double k0 = 2.0 * PI / optics.wavelength;
    phase.assign(std::size_t(rows) * columns, 0.0);
    for (const auto& object : objects) {
        if (onlyCompartment >= 0 && object.compartment != onlyCompartment)
            continue;
        const double weight = onlyCompartment >= 0 ? 1.0 : k0 * object.delta / cosine;
        const double cy = object.centre[1] + object.centre[2] * sr / cosine;
        const double cx = object.centre[0] + object.centre[2] * sc / cosine;
        const int r0 = std::max(0, static_cast<int>((cy - object.semiAxes[1]) / pixel + rows / 2) - 1);
        const int r1 = std::min(rows - 1, static_cast<int>((cy + object.semiAxes[1]) / pixel + rows / 2) + 1);
        const int c0 = std::max(0, static_cast<int>((cx - object.semiAxes[0]) / pixel + columns / 2) - 1);
        const int c1 = std::min(columns - 1, static_cast<int>((cx + object.semiAxes[0]) / pixel + columns / 2) + 1);
#pragma omp parallel for
        for (int r = r0; r <= r1; ++r) {
            const double y = ((r - rows / 2) * pixel - cy) / object.semiAxes[1];
            double* line = phase.data() + std::size_t(r) * columns;
            for (int c = c0; c <= c1; ++c) {
                const double x = ((c - columns / 2) * pixel - cx) / object.semiAxes[0];
                const double inside = 1.0 - x * x - y * y;
                if (inside > 0.0)
                    line[c] += weight * 2.0 * object.semiAxes[2] * std::sqrt(inside);
            }
        }
    }
}

std::shared_ptr<const std::vector<cf>> OpticalBench::Private::objectField(int rows, int columns, double fr, double fc,
                                                                          double defocus,
                                                                          const std::array<double, 3>& stage,
                                                                          const std::vector<Ellipsoid>& objects)
{
    const FieldKey key{rows,
                       columns,
                       quantised(fr, 1e-3),
                       quantised(fc, 1e-3),
                       quantised(defocus, 1e-8),
                       quantised(stage[0], 1e-7),
                       quantised(stage[1], 1e-7),
                       static_cast<std::int64_t>(objects.size())};
    std::lock_guard lock(cacheMutex);
    if (const auto found = fields.find(key); found != fields.end())
        return found->second;
    if (fields.size() >= FIELD_CACHE_LIMIT)
        fields.clear();

    std::vector<double> phase;
    projectedPhase(phase, rows, columns, fr, fc, objects, -1);
    if (!transform || transform->rows != rows || transform->columns != columns)
        transform = std::make_unique<Transform>(rows, columns);
    auto* buffer = reinterpret_cast<cf*>(transform->buffer);
    // The tilted plane wave through the sample (amplitude 0.5 against the unit reference).
#pragma omp parallel for
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const std::size_t at = std::size_t(r) * columns + c;
            const double carrier = 2.0 * PI * (fr * r / rows + fc * c / columns);
            buffer[at] = std::polar(0.5f, static_cast<float>(phase[at] + carrier));
        }
    cufftExecC2C(transform->plan, transform->buffer, transform->buffer, CUFFT_FORWARD);
    // Pupil cut at the numerical aperture and angular-spectrum defocus, relative to the illumination.
    const double pixel = optics.samplePixel();
    const double pupil = optics.numericalAperture / optics.wavelength;
    const double km = optics.medium / optics.wavelength;
    const double fy0 = fr / (rows * pixel);
    const double fx0 = fc / (columns * pixel);
    const double kz0 = std::sqrt(std::max(0.0, km * km - fy0 * fy0 - fx0 * fx0));
    const float scale = 1.0f / static_cast<float>(std::size_t(rows) * columns);
#pragma omp parallel for
    for (int a = 0; a < rows; ++a) {
        const double fy = (a > rows / 2 ? a - rows : a) / (rows * pixel);
        for (int b = 0; b < columns; ++b) {
            const double fx = (b > columns / 2 ? b - columns : b) / (columns * pixel);
            const double f2 = fy * fy + fx * fx;
            cf& value = buffer[std::size_t(a) * columns + b];
            if (f2 > pupil * pupil) {
                value = 0.0f;
                continue;
            }
            const double kz = std::sqrt(std::max(0.0, km * km - f2));
            value *= std::polar(scale, static_cast<float>(2.0 * PI * (kz - kz0) * defocus));
        }
    }
    cufftExecC2C(transform->plan, transform->buffer, transform->buffer, CUFFT_INVERSE);
    auto field = std::make_shared<std::vector<cf>>(buffer, buffer + std::size_t(rows) * columns);
    fields.emplace(key, field);
    return field;
}

} // namespace zv::devices::bench
