#include "algochain/procchain/ProcChainGradientNorm3D.h"

#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace zv::algochain {

namespace {

/// NaN after every number, so that a volume with NaN norms still sorts by a total order.
bool normBefore(float a, float b)
{
    return a < b || (!std::isnan(a) && std::isnan(b));
}

} // namespace

ProcChainGradientNorm3D::ProcChainGradientNorm3D()
{
    init(configure());
}

ProcChainGradientNorm3D::~ProcChainGradientNorm3D() = default;

std::size_t ProcChainGradientNorm3D::lowRankIndex(std::size_t n)
{
    const double index = std::trunc(0.005 * static_cast<double>(n) - 1.0);
    return index > 0.0 ? static_cast<std::size_t>(index) : 0;
}

std::size_t ProcChainGradientNorm3D::highRankIndex(std::size_t n)
{
    const auto index = static_cast<std::size_t>(std::trunc(0.995 * static_cast<double>(n)));
    return std::min(n - 1, index);
}

ProcChainGradientNorm3D::Body ProcChainGradientNorm3D::configure()
{
    m_gradientNorm = std::make_unique<ProcGradientNorm>();
    return [this](framedata::RIVol volume) { return gradient(volume); };
}

framedata::RIGradVol ProcChainGradientNorm3D::gradient(const framedata::RIVol& volume) const
{
    const auto& dims = volume.dims();
    if (!volume.data() || dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0)
        logAndThrow<LogicError>(ZV_HERE, fmt::format("Gradient norm: an empty volume ({} x {} x {}) has no gradient",
                                                     dims[0], dims[1], dims[2]));
    const std::size_t n =
        static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]) * static_cast<std::size_t>(dims[2]);
    const auto& record = volume.annotations();
    const auto& voxel = record.voxelSize();
    const std::vector<double> resolution{voxel.depth().value().count() * 1e6, voxel.height().value().count() * 1e6,
                                         voxel.width().value().count() * 1e6};
    auto result = std::make_unique_for_overwrite<float2[]>(n);
    m_gradientNorm->apply(result.get(), volume.data(), dims, resolution);

    std::vector<float> sorted(n);
    float lowest = 0.0f;
    float highest = 0.0f;
    bool finite = false;
    for (std::size_t i = 0; i < n; ++i) {
        const float norm = result[i].y;
        sorted[i] = norm;
        if (std::isfinite(norm)) {
            lowest = finite ? std::min(lowest, norm) : norm;
            highest = finite ? std::max(highest, norm) : norm;
            finite = true;
        }
    }
    // The two ranks a full sort would give, by selection: the high rank over the whole volume,
    // then the low rank among the values before it (the low rank never exceeds the high one).
    const std::size_t low = lowRankIndex(n);
    const std::size_t high = highRankIndex(n);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(high), sorted.end(), normBefore);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(low),
                     sorted.begin() + static_cast<std::ptrdiff_t>(high), normBefore);
    // A rank that falls on a NaN norm (NaN sorts last) has no value: it reads 0.
    const float bottom = std::isnan(sorted[low]) ? 0.0f : sorted[low];
    const float top = std::isnan(sorted[high]) ? 0.0f : sorted[high];

    logger::getLogger("Algochain")
        ->trace("{}:{} grad min={} max={}", logger::sourceName(__FILE__), __LINE__, lowest, highest);
    const annotations::RIGradVol gradRecord(record, lowest, highest, bottom, top);
    return framedata::RIGradVol(dims, std::move(result), gradRecord);
}

} // namespace zv::algochain
