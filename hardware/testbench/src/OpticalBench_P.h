#pragma once

// The optical bench's private part and the small helpers its sources share.

#include "hardware/testbench/OpticalBench.h"

#include <hardware/factory/MockStagePortController.h>

#include <cuda/Fft.h>
#include <cuda/Runtime.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace zv::devices::bench {

namespace detail {

using cf = std::complex<float>;
inline constexpr double PI = std::numbers::pi;
inline constexpr int HOLOGRAM_SIDE = 1024;
inline constexpr int SENSOR_HEIGHT = 1216;
inline constexpr int SENSOR_WIDTH = 1936;
inline constexpr std::size_t FIELD_CACHE_LIMIT = 96;
// Frames up to this many pixels render on the calling thread alone (see render).
inline constexpr std::int64_t SERIAL_RENDER_PIXELS = 512 * 512;
// The emulated dish: one cell per site of a hexagonal lattice in dish coordinates (the stage's
// axes, metres), each moved off its site by up to DISH_JITTER and as large as its nearest
// neighbours leave room for, DISH_GAP of medium at least between two cells.
inline constexpr double DISH_SPACING = 12e-6;
inline constexpr double DISH_JITTER = 3e-6;
inline constexpr double DISH_GAP = 0.5e-6;
// Cells this far outside a frame are still drawn: defocus and the tilted illumination bring their
// light into it.
inline constexpr double VIEW_MARGIN = 15e-6;

inline std::uint64_t mix(std::uint64_t value)
{
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

// A small generator for the seeded noise and phantom: one per row, no shared state.
struct Random
{
    explicit Random(std::uint64_t seed) : m_state(mix(seed) | 1u) {}
    double uniform()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return static_cast<double>(m_state >> 11) * (1.0 / 9007199254740992.0);
    }
    /// Zero mean, unit variance (a sum of uniforms: cheap and bounded).
    double normal() { return (uniform() + uniform() + uniform() + uniform() - 2.0) * std::sqrt(3.0); }

private:
    std::uint64_t m_state;
};

inline std::int64_t quantised(double value, double step)
{
    return static_cast<std::int64_t>(std::llround(value / step));
}

/// The count of value: rounded half away from zero (as std::lround) and saturated at 0 and 255,
/// without the library call, which took a tenth of a frame's rendering.
inline unsigned char toCount(double value)
{
    if (!(value >= 0.5))
        return 0;
    if (value >= 254.5)
        return 255;
    const int whole = static_cast<int>(value);
    return static_cast<unsigned char>(value - whole >= 0.5 ? whole + 1 : whole);
}

/// The factor from the truth's spot pixels (BenchTruth::spotFrameSide) to a frame's of rows x
/// columns pixels.
inline double spotZoom(const BenchTruth& truth, int rows, int columns)
{
    return truth.spotFrameSide > 0 ? std::sqrt(double(rows) * double(columns)) / truth.spotFrameSide : 1.0;
}

// The wire's numbers after a command's fixed words.
inline std::vector<double> numbersOf(const std::string& text)
{
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    std::vector<double> numbers;
    std::string word;
    while (stream >> word) {
        try {
            std::size_t used = 0;
            const double value = std::stod(word, &used);
            if (used == word.size())
                numbers.push_back(value);
        } catch (const std::exception&) {
        }
    }
    return numbers;
}

/// The first number after the command's words; fallback when there is none.
inline double firstNumber(const std::string& text, double fallback)
{
    const auto numbers = numbersOf(text);
    return numbers.empty() ? fallback : numbers.front();
}

// A transform plan with its aligned buffer, for one grid size.
struct Transform
{
    Transform(int rows, int columns) : rows(rows), columns(columns)
    {
        if (cudaMalloc(reinterpret_cast<void**>(&buffer), sizeof(cufftComplex) * std::size_t(rows) * columns)
            != cudaSuccess)
            throw std::runtime_error("Optical bench: no memory for a transform");
        if (cufftPlan2d(&plan, rows, columns, CUFFT_C2C) != CUFFT_SUCCESS) {
            cudaFree(buffer);
            throw std::runtime_error("Optical bench: no transform plan");
        }
    }
    ~Transform()
    {
        cufftDestroy(plan);
        cudaFree(buffer);
    }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;

    int rows;
    int columns;
    cufftHandle plan = 0;
    cufftComplex* buffer = nullptr;
};

using FieldKey =
    std::tuple<int, int, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

} // namespace detail

struct OpticalBench::Private
{
    using cf = detail::cf;
    using FieldKey = detail::FieldKey;
    using Transform = detail::Transform;

    BenchOptics optics;
    mutable std::mutex mutex; // truth, state, sample
    BenchTruth truth;
    BenchState state;
    std::vector<Ellipsoid> sample;
    std::shared_ptr<MockStagePortController> stage;
    /// Frames rendered so far: each frame's noise is seeded by its place in this count, so that a
    /// frame taken again (the next time point at the same place) is a new exposure, not a copy.
    std::atomic<std::uint64_t> shots{0};

    std::mutex cacheMutex; // the fields and the transform
    std::map<FieldKey, std::shared_ptr<const std::vector<cf>>> fields;
    std::unique_ptr<Transform> transform;

    /// The objects within halfWidth and halfHeight (metres, plus the view's margin) of the view
    /// centred on the dish at stage (x, y): the tests' explicit objects, or else the dish's cells;
    /// each centre relative to the view's (its place on the dish less the stage position).
    static std::vector<Ellipsoid> inView(const std::vector<Ellipsoid>& explicitObjects, std::uint64_t seed,
                                         double medium, const std::array<double, 2>& stage, double halfWidth,
                                         double halfHeight);
    std::shared_ptr<const std::vector<cf>> objectField(int rows, int columns, double fr, double fc, double defocus,
                                                       const std::array<double, 3>& stage,
                                                       const std::vector<Ellipsoid>& objects);
};

/// The phase that objects (centres relative to the view's) give a frame of rows x columns under
/// the illumination of frequency steps (fr, fc), in radians; with onlyCompartment >= 0, the length
/// in metres of each pixel's ray through that compartment's objects instead.
void projectObjects(std::vector<double>& phase, int rows, int columns, double fr, double fc,
                    const std::vector<Ellipsoid>& objects, int onlyCompartment, const BenchOptics& optics);

} // namespace zv::devices::bench
