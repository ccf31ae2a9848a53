/*
 * Computes two tilts and the total intensity of a hologram from the sums of its four quadrants.
 * The bytes are converted to floats in a device image owned by the pool, and a single device
 * reduction collects the four sums at once.
 */
#include "algochain/procchain/ProcChainImageToTM1.h"

#include "algochain/LogAndThrow.h"
#include "algochain/ProcessingFatalError.h"

#include <cuda/GpuDefs.h>
#include <logging/Logger.h>

#include <thrust/execution_policy.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform_reduce.h>

#include <exception>
#include <stdexcept>

namespace zv::algochain {

namespace {

using Image = zv::memory::UnmanagedArray<float, 2, zv::memory::device>;

// Runs in the constructor's initialiser list; a logic error from the allocation is logged and
// thrown again with the same message.
Image makeImage(DeviceMem& pool, const std::array<std::size_t, 2>& dims)
{
    try {
        return Image(dims, pool.managedDeviceArray<float>(dims[0] * dims[1]));
    } catch (const std::logic_error& e) {
        logAndThrow<std::logic_error>(ZV_HERE, e.what());
    }
}

// Indexed by 2 * (lower half) + (right half), so 0 and 1 are the upper quadrants.
struct QuadrantSums
{
    float s[4];
};

/// The pixel at linear index i as a contribution to its quadrant.
struct ToQuadrant
{
    const float* image;
    std::size_t columns;
    std::size_t h0;
    std::size_t h1;

    // In a 4 x 4 image with h0 = h1 = 2, index 11 is row 2, column 3 and falls in quadrant 3. The
    // other three entries stay zero, so that adding the results accumulates each quadrant
    // separately.
    ZV_GPU_FN QuadrantSums operator()(std::size_t i) const
    {
        QuadrantSums q{{0.0f, 0.0f, 0.0f, 0.0f}};
        const std::size_t quadrant = (i / columns >= h0 ? 2 : 0) + (i % columns >= h1 ? 1 : 0);
        q.s[quadrant] = image[i];
        return q;
    }
};

// The reduction may combine partial sums in any grouping, so the operation has to be a plain sum;
// the last float digits can depend on the grouping.
struct AddQuadrants
{
    ZV_GPU_FN QuadrantSums operator()(const QuadrantSums& a, const QuadrantSums& b) const
    {
        return {{a.s[0] + b.s[0], a.s[1] + b.s[1], a.s[2] + b.s[2], a.s[3] + b.s[3]}};
    }
};

} // namespace

ProcChainImageToTM1::ProcChainImageToTM1(const std::array<std::size_t, 2>& dims) : m_image(makeImage(deviceMem(), dims))
{
    init(configure());
}

ProcChainImageToTM1::~ProcChainImageToTM1() = default;

ProcChainImageToTM1::Body ProcChainImageToTM1::cudaConfigure()
{
    return [this](const float* hologram) { return tilts(hologram); };
}

std::array<float, 3> ProcChainImageToTM1::tilts(const float* hologram)
{
    float* image = m_image.data();
    const std::size_t count = m_image.count();
    m_convert.apply(image, reinterpret_cast<const unsigned char*>(hologram), count, zv::memory_tag::device);

    const auto& dims = m_image.shape();
    QuadrantSums q{};
    try {
        // Halves are rounded down: with 5 rows the upper quadrants get 2 and the lower ones 3. The
        // functor carries the raw pointer and extents by value because it runs on the device.
        const ToQuadrant toQuadrant{image, dims[1], dims[0] / 2, dims[1] / 2};
        q = thrust::transform_reduce(thrust::device, thrust::counting_iterator<std::size_t>(0),
                                     thrust::counting_iterator<std::size_t>(count), toQuadrant,
                                     QuadrantSums{{0.0f, 0.0f, 0.0f, 0.0f}}, AddQuadrants{});
    } catch (const std::exception& e) {
        logAndThrow<ProcessingFatalError>(ZV_HERE, e.what(), e.what());
    }
    const float* s = q.s;
    // Right half minus left half, then lower minus upper, each times 0.5. Sums of 1, 2, 3, 4 give
    // tilts of 1 and 2 and a total of 10. The tilts are not divided by the total, so they grow
    // with brightness.
    const float tilt0 = ((s[1] - s[0]) + s[3] - s[2]) * 0.5f;
    const float tilt1 = ((s[2] - s[0]) + s[3] - s[1]) * 0.5f;
    const float sum = ((s[1] + s[0]) + s[2]) + s[3];
    logger::getLogger("Algochain")
        ->trace("{}:{} TM1 tilt: {}, {}, sum: {}", logger::sourceName(__FILE__), __LINE__, tilt0, tilt1, sum);
    return {tilt0, tilt1, sum};
}

} // namespace zv::algochain
