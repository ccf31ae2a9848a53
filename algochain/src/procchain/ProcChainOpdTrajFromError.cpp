/*
 * Corrects a stepwise, cyclic trajectory by measured errors. The constructor stores the settings
 * and installs the body, which spreads one error and weight per hologram over the ticks, subtracts
 * the error from the initial position and fits a weighted Fourier series to the result. The series
 * is then rounded to integer positions, and only the ticks where the position changes are
 * returned, in the form positionAt reads.
 */
#include "algochain/procchain/ProcChainOpdTrajFromError.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/polynomial_fit/ProcPolyFitFourier.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

namespace zv::algochain {

namespace {

/// The position the trajectory holds at tick t; before its first change point the last one
/// still holds, as the cycle wraps.
float positionAt(const std::vector<std::pair<int, int>>& trajectory, std::int64_t t)
{
    if (trajectory.empty())
        return 0.0f;
    // The points must be in ascending tick order. With {(3, 5), (8, 2)}, tick 4 stops at the
    // second point and yields 5; tick 1 stops at the first and yields the 2 held over the wrap.
    const auto next = std::find_if(trajectory.begin(), trajectory.end(),
                                   [t](const std::pair<int, int>& point) { return point.first > t; });
    const auto& holding = next == trajectory.begin() ? trajectory.back() : *(next - 1);
    return static_cast<float>(holding.second);
}

} // namespace

ProcChainOpdTrajFromError::ProcChainOpdTrajFromError(const std::vector<std::pair<int, int>>& initial, std::size_t order,
                                                     int ticks)
    : m_settings{order, ticks, initial}
{
    init(configure());
}

ProcChainOpdTrajFromError::~ProcChainOpdTrajFromError() = default;

ProcChainOpdTrajFromError::Body ProcChainOpdTrajFromError::configure()
{
    // Copies of the body share this one fit; the body also reads the settings through this, so it
    // must not outlive the object.
    auto fit = std::make_shared<zv::proc::PolyFitFourier1D<float>>();
    return [this, fit](std::vector<float> errors, std::vector<float> weights) {
        const auto& [order, ticks, initial] = m_settings;
        // A negative count would size the curves below from a wrapped-around value.
        if (ticks <= 0)
            logAndThrow<RuntimeError>(ZV_HERE, "Wrong number of ticks: " + std::to_string(ticks));
        if (ticks < static_cast<std::int64_t>(errors.size()))
            logAndThrow<RuntimeError>(ZV_HERE, "Error ! Current implementation of Proc assumes more ticks than "
                                               "holograms !");
        if (ticks < static_cast<std::int64_t>(initial.size()))
            logAndThrow<RuntimeError>(ZV_HERE, "Error ! Cannot have an initial trajectory with more steps than "
                                               "ticks !");
        if (errors.size() != weights.size())
            logAndThrow<RuntimeError>(ZV_HERE, "Trajectory and weight sizes do not match !");
        // Without errors there is nothing to resample each tick from.
        if (errors.empty())
            logAndThrow<RuntimeError>(ZV_HERE, "Empty arrays are not supported");

        const auto count = static_cast<std::size_t>(ticks);
        const auto holograms = static_cast<std::int64_t>(errors.size());
        std::vector<float> target(count, 0.0f);
        std::vector<float> tickWeights(count, 0.0f);
        for (std::size_t t = 0; t < count; ++t) {
            // With 4 holograms and 10 ticks, ticks 0 to 2 take error 0 and tick 3 takes error 1
            // (12 / 10). As t stays below ticks, k stays below the hologram count.
            const auto k = static_cast<std::size_t>((holograms * static_cast<std::int64_t>(t)) / ticks);
            target[t] = -errors[k] + positionAt(initial, static_cast<std::int64_t>(t));
            tickWeights[t] = weights[k];
        }

        const std::size_t terms = 2 * order + 1;
        std::vector<float> coefficients(terms, 0.0f);
        const zv::proc::RectangularGrid<float, 1> grid({count}, {0.0f}, {1.0f});
        fit->apply(coefficients.data(), target.data(), tickWeights.data(), grid, order,
                   zv::proc::POLYFIT_TYPE::LEAST_SQUARES, zv::memory_tag::host);
        const auto logger = logger::getLogger("Algochain");
        for (float coefficient : coefficients)
            logger->trace("{}:{} Opd3 Fourier coeff: {}", logger::sourceName(__FILE__), __LINE__, coefficient);

        std::vector<int> rounded(count);
        const double step = std::numbers::pi / static_cast<double>(ticks);
        for (std::size_t t = 0; t < count; ++t) {
            float value = 0.0f;
            for (std::size_t k = 0; k < terms; ++k) {
                // Coefficient 0 is the constant; k = 1 and 2 are the sine and cosine of one whole
                // cycle over the ticks, 3 and 4 those of two. This order has to match the one the
                // fit writes.
                const double angle = static_cast<double>(k % 2 == 0 ? k : k + 1) * static_cast<double>(t) * step;
                const double basis = k % 2 == 0 ? std::cos(angle) : std::sin(angle);
                value = static_cast<float>(value + static_cast<double>(coefficients[k]) * basis);
            }
            rounded[t] = static_cast<int>(value + 0.5);
        }

        std::vector<std::pair<int, int>> changes;
        for (std::size_t t = 1; t < count; ++t) {
            if (rounded[t] != rounded[t - 1])
                changes.emplace_back(static_cast<int>(t), rounded[t]);
        }
        // If the first and last positions agree, the last change holds across the wrap: 2 2 5 5 2
        // gives (2, 5), (4, 2). Otherwise, or for a constant curve, tick 0 needs its own point: 2
        // 2 5 5 gives (0, 2), (2, 5).
        if (changes.empty() || rounded.front() != rounded.back())
            changes.emplace_back(0, rounded.front());
        // Moves an appended tick 0 to the front.
        std::sort(changes.begin(), changes.end());
        return changes;
    };
}

} // namespace zv::algochain
