#include "data_ops/CurvatureCorrector.h"

#include "data_ops/FileLoader.h"
#include "data_ops/LogAndThrow.h"

#include <definitions/sarnik/zv_paths.h>
#include <zvtools/Exception.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <string>

namespace zv::data_ops {

namespace {

struct Reference
{
    std::unique_ptr<float[]> pixels;
    std::array<int, 2> size{};
};

/// A radius reached through another unit path (3.6 x 0.001) still matches its key.
constexpr double RADIUS_TOLERANCE_M = 1e-9;

/// Well radius in millimetres and its reference image, keys in ascending order.
constexpr std::pair<double, const char*> REFERENCE_FILES[] = {{3.3, "ref_image_3_3mm.tiff"},
                                                              {3.6, "ref_image_3_6mm.tiff"}};

class ReferenceTable
{
public:
    /// The table, loaded by the first caller; a failed load is tried again by the next call.
    /// Not std::call_once: after a load that throws, the thread sanitizer's runtime keeps the
    /// flag taken, and the next call would wait for ever.
    const std::map<double, Reference>& get()
    {
        if (m_loaded.load(std::memory_order_acquire))
            return m_references;
        std::lock_guard lock(m_loading);
        if (!m_loaded.load(std::memory_order_relaxed)) {
            load();
            m_loaded.store(true, std::memory_order_release);
        }
        return m_references;
    }

private:
    void load()
    {
        for (const auto& [key, name] : REFERENCE_FILES) {
            if (m_references.count(key))
                continue;
            auto [pixels, size] = file_loader::loadTiff(getResourcesPath() / name);
            m_references.emplace(key, Reference{std::move(pixels), size});
        }
    }

    std::mutex m_loading;
    std::atomic<bool> m_loaded{false};
    std::map<double, Reference> m_references;
};

ReferenceTable& table()
{
    static ReferenceTable references;
    return references;
}

} // namespace

std::unique_ptr<float[]> correctCurvatureIfNeeded(const float* pixels, const std::array<int, 2>& size,
                                                  const WellPlate& plate)
{
    const double radius = plate.wellRadius().value().count();
    // The table is loaded only for a plate that needs it, so other plates never depend on the
    // reference files.
    std::optional<double> key;
    for (const auto& [millimetres, name] : REFERENCE_FILES) {
        if (std::abs(millimetres / 1000.0 - radius) <= RADIUS_TOLERANCE_M) {
            key = millimetres;
            break;
        }
    }
    if (!key) {
        opsLog()->trace("{}:{} Correction not required", ZV_HERE);
        return nullptr;
    }
    const Reference* reference = &table().get().at(*key);
    opsLog()->trace("{}:{} Correcting image with ref image {}mm", ZV_HERE, radius * 1000.0);
    if (reference->size[0] != size[0] || reference->size[1] != size[1])
        logAndThrow<RuntimeError>(ZV_HERE, "Images doesn t have the same size:" + std::to_string(reference->size[0])
                                               + " vs " + std::to_string(size[0]) + " and: "
                                               + std::to_string(reference->size[1]) + " vs " + std::to_string(size[1]));
    const std::int64_t count = static_cast<std::int64_t>(size[0]) * size[1];
    auto corrected = std::make_unique<float[]>(static_cast<std::size_t>(count));
    const float* ref = reference->pixels.get();
    float* out = corrected.get();
#pragma omp parallel for simd schedule(static) if (count >= (std::int64_t(1) << 20))
    for (std::int64_t i = 0; i < count; ++i)
        out[i] = pixels[i] - ref[i];
    return corrected;
}

framedata::RIPlane correctCurvatureIfNeeded(const framedata::RIPlane& plane, const WellPlate& plate)
{
    std::unique_ptr<float[]> corrected = correctCurvatureIfNeeded(plane.data(), plane.dims(), plate);
    if (!corrected)
        return plane;
    const std::size_t count = static_cast<std::size_t>(plane.dims()[0]) * plane.dims()[1];
    float minimum = corrected[0];
    float maximum = corrected[0];
    for (std::size_t i = 1; i < count; ++i) {
        const float v = corrected[i];
        if (v < minimum)
            minimum = v;
        if (v >= maximum)
            maximum = v;
    }
    annotations::RIPlane annotations(plane.annotations());
    annotations.minRIValue().setValue(RIType(minimum));
    annotations.maxRIValue().setValue(RIType(maximum));
    return framedata::RIPlane(plane.dims(), std::move(corrected), annotations);
}

} // namespace zv::data_ops
