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

namespace {

constexpr double SITE_ROW_STEP = DISH_SPACING * std::numbers::sqrt3 / 2.0;

/// The generator of one lattice site's cell: its first two draws place the site's cell, the
/// others shape it.
Random siteRandom(std::int64_t column, std::int64_t row, std::uint64_t seed)
{
    return Random(
        seed ^ mix(static_cast<std::uint64_t>(column) ^ mix(static_cast<std::uint64_t>(row) + 0x632be59bd9b4e019ULL)));
}

/// Where the cell of a site lies on the dish: odd lattice rows are shifted by half a spacing.
std::array<double, 2> siteCentre(std::int64_t column, std::int64_t row, Random& random)
{
    const double angle = 2.0 * PI * random.uniform();
    const double radius = DISH_JITTER * std::sqrt(random.uniform());
    return {(static_cast<double>(column) + 0.5 * static_cast<double>(row & 1)) * DISH_SPACING
                + radius * std::cos(angle),
            static_cast<double>(row) * SITE_ROW_STEP + radius * std::sin(angle)};
}

std::array<double, 2> siteCentre(std::int64_t column, std::int64_t row, std::uint64_t seed)
{
    Random random = siteRandom(column, row, seed);
    return siteCentre(column, row, random);
}

/// The cell of one site and its nucleus, in dish coordinates. The cell's larger semi-axis is half
/// its distance to the nearest cell within two sites, less half the gap: two cells never touch, as
/// each takes at most half of what separates them (sites further away lie further apart than two
/// of the largest cells).
void appendSiteCell(std::vector<Ellipsoid>& cells, std::int64_t column, std::int64_t row, std::uint64_t seed,
                    double medium)
{
    Random random = siteRandom(column, row, seed);
    const auto centre = siteCentre(column, row, random);
    double nearest = 1.0;
    for (std::int64_t j = row - 2; j <= row + 2; ++j)
        for (std::int64_t i = column - 2; i <= column + 2; ++i) {
            if (i == column && j == row)
                continue;
            const auto other = siteCentre(i, j, seed);
            nearest = std::min(nearest, std::hypot(other[0] - centre[0], other[1] - centre[1]));
        }
    const double reach = 0.5 * (nearest - DISH_GAP);
    const double other = reach * (0.7 + 0.3 * random.uniform());
    const bool wide = random.uniform() < 0.5;
    Ellipsoid cell;
    cell.centre = {centre[0], centre[1], (random.uniform() - 0.5) * 2e-6};
    cell.semiAxes = {wide ? reach : other, wide ? other : reach, 3e-6 + 2e-6 * random.uniform()};
    cell.delta = 1.36 + 0.01 * random.uniform() - medium;
    Ellipsoid nucleus;
    nucleus.centre = cell.centre;
    nucleus.semiAxes = {0.4 * cell.semiAxes[0], 0.4 * cell.semiAxes[1], 0.5 * cell.semiAxes[2]};
    nucleus.delta = 1.38 + 0.01 * random.uniform() - (cell.delta + medium);
    nucleus.compartment = 1;
    cells.push_back(cell);
    cells.push_back(nucleus);
}

} // namespace

std::vector<Ellipsoid> OpticalBench::Private::inView(const std::vector<Ellipsoid>& explicitObjects, std::uint64_t seed,
                                                     double medium, const std::array<double, 2>& stage,
                                                     double halfWidth, double halfHeight)
{
    const double x0 = stage[0] - halfWidth - VIEW_MARGIN;
    const double x1 = stage[0] + halfWidth + VIEW_MARGIN;
    const double y0 = stage[1] - halfHeight - VIEW_MARGIN;
    const double y1 = stage[1] + halfHeight + VIEW_MARGIN;
    std::vector<Ellipsoid> objects;
    if (!explicitObjects.empty()) {
        objects = explicitObjects;
    } else {
        // A cell reaches at most half the largest distance of two neighbouring sites.
        const double reach = 0.5 * DISH_SPACING + DISH_JITTER;
        const auto firstRow = static_cast<std::int64_t>(std::floor((y0 - reach) / SITE_ROW_STEP)) - 1;
        const auto lastRow = static_cast<std::int64_t>(std::ceil((y1 + reach) / SITE_ROW_STEP)) + 1;
        const auto firstColumn = static_cast<std::int64_t>(std::floor((x0 - reach) / DISH_SPACING)) - 1;
        const auto lastColumn = static_cast<std::int64_t>(std::ceil((x1 + reach) / DISH_SPACING)) + 1;
        for (std::int64_t row = firstRow; row <= lastRow; ++row)
            for (std::int64_t column = firstColumn; column <= lastColumn; ++column) {
                const auto centre = siteCentre(column, row, seed);
                if (centre[0] + reach < x0 || centre[0] - reach > x1 || centre[1] + reach < y0
                    || centre[1] - reach > y1)
                    continue;
                appendSiteCell(objects, column, row, seed, medium);
            }
    }
    for (auto& object : objects) {
        object.centre[0] -= stage[0];
        object.centre[1] -= stage[1];
    }
    return objects;
}

void projectObjects(std::vector<double>& phase, int rows, int columns, double fr, double fc,
                    const std::vector<Ellipsoid>& objects, int onlyCompartment, const BenchOptics& optics)
{
    // Projection along the illumination: each pixel's phase is the object's index step times the
    // length of the ray through it, the straight line along the illumination that crosses the
    // frame's plane (the stage's z = 0) at the pixel. An object at height z therefore shifts by
    // z tan(alpha), and a tall one is seen from the side as well: the parts of it above and below
    // its centre shift by as much more or less, which is what tells its height to the
    // reconstruction (a projection of its vertical thickness only, shifted whole, is that of a
    // sheet at its centre's height). fr, fc are the illumination's frequency steps along the
    // frame's rows and columns. A frame's columns run along the stage's x; its rows against the
    // stage's y. The view's centre is the frame's centre (rows / 2, columns / 2), the pixel a
    // reconstruction's grid centre stands on, so that a volume of any voxel size lies where the
    // frame does (the archive stores a frame's rows last first: the centre is a stored page's row
    // rows / 2 - 1).
    const double pixel = optics.samplePixel();
    const double km = optics.medium / optics.wavelength; // cycles per metre in the medium
    const double sr = fr / (rows * pixel) / km;          // direction sines
    const double sc = fc / (columns * pixel) / km;
    const double cosine = std::sqrt(std::max(1e-6, 1.0 - sr * sr - sc * sc));
    const double k0 = 2.0 * PI / optics.wavelength;
    // The ray's move across the frame per metre of height, in pixels along rows and columns.
    const double tr = sr / cosine / pixel;
    const double tc = sc / cosine / pixel;
    phase.assign(std::size_t(rows) * columns, 0.0);
    // Each object's ray span on its box of the frame; the rows are then made side by side, each
    // adding the objects in their order.
    struct Footprint
    {
        double cr, cc, a, scale, h2, w2;
        int r0, r1, c0, c1;
    };
    std::vector<Footprint> footprints;
    footprints.reserve(objects.size());
    for (const auto& object : objects) {
        if (onlyCompartment >= 0 && object.compartment != onlyCompartment)
            continue;
        // A ray's length through the object per metre of height it spans is 1 / cos(alpha).
        const double weight = onlyCompartment >= 0 ? 1.0 : k0 * object.delta / cosine;
        // The object's centre in pixels of the frame.
        const double cr = rows / 2 - object.centre[1] / pixel + object.centre[2] * tr;
        const double cc = columns / 2 + object.centre[0] / pixel + object.centre[2] * tc;
        const double height = object.semiAxes[1] / pixel;
        const double width = object.semiAxes[0] / pixel;
        const double depth = object.semiAxes[2];
        // The ray through the pixel (dr, dc) off the centre meets the object's plane at a height
        // u above its centre at (dr - u tr, dc - u tc): inside while
        // a u^2 - 2 b u + c <= 1, a, b, c below; its span of heights is 2 sqrt(b^2 - a (c - 1)) / a.
        const double a = (tr / height) * (tr / height) + (tc / width) * (tc / width) + 1.0 / (depth * depth);
        // The projection's reach along rows and columns.
        const double reachR = std::sqrt(height * height + (depth * tr) * (depth * tr));
        const double reachC = std::sqrt(width * width + (depth * tc) * (depth * tc));
        if (cr + reachR < -1.0 || cr - reachR > rows || cc + reachC < -1.0 || cc - reachC > columns)
            continue;
        footprints.push_back({cr, cc, a, weight * 2.0 / a, 1.0 / (height * height), 1.0 / (width * width),
                              std::max(0, static_cast<int>(std::floor(cr - reachR)) - 1),
                              std::min(rows - 1, static_cast<int>(std::ceil(cr + reachR)) + 1),
                              std::max(0, static_cast<int>(std::floor(cc - reachC)) - 1),
                              std::min(columns - 1, static_cast<int>(std::ceil(cc + reachC)) + 1)});
    }
    if (footprints.empty())
        return;
#pragma omp parallel for schedule(dynamic, 8)
    for (int r = 0; r < rows; ++r) {
        double* line = phase.data() + std::size_t(r) * columns;
        for (const Footprint& f : footprints) {
            if (r < f.r0 || r > f.r1)
                continue;
            const double dr = r - f.cr;
            for (int c = f.c0; c <= f.c1; ++c) {
                const double dc = c - f.cc;
                const double b = dr * tr * f.h2 + dc * tc * f.w2;
                const double inside = b * b - f.a * (dr * dr * f.h2 + dc * dc * f.w2 - 1.0);
                if (inside > 0.0)
                    line[c] += f.scale * std::sqrt(inside);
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
                       quantised(stage[0], 1e-9),
                       quantised(stage[1], 1e-9),
                       static_cast<std::int64_t>(objects.size())};
    std::lock_guard lock(cacheMutex);
    if (const auto found = fields.find(key); found != fields.end())
        return found->second;
    if (fields.size() >= FIELD_CACHE_LIMIT)
        fields.clear();

    std::vector<double> phase;
    projectObjects(phase, rows, columns, fr, fc, objects, -1, optics);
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
