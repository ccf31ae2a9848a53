/*
 * Rates a plane of fixed extents with two numbers: the spread of the difference between the plane
 * and its Gaussian-smoothed copy, and the value range of the smoothed copy. Configuration
 * allocates four device buffers and fixes the kernel extent; the body then uploads, convolves and
 * subtracts on the device and takes the statistics on the host. The buffers are members reused by
 * successive calls, so each call overwrites the planes of the one before.
 */
#include "algochain/procchain/ProcChainEfovRiQuality.h"

#include "algochain/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace zv::algochain {

namespace {

std::size_t kernelExtent(float sigma)
{
    // Eight sigma plus one, cut to a whole number: sigma 2 gives 17, sigma 0.3 gives 3. A sigma of
    // -1 gives -7, which wraps to a huge extent and is refused by the fit check in cudaConfigure.
    return static_cast<std::size_t>(static_cast<int>(8.0f * sigma + 1.0f));
}

} // namespace

ProcChainEfovRiQuality::ProcChainEfovRiQuality(std::size_t d0, std::size_t d1, std::array<float, 2> sigma)
    : m_d0(d0), m_d1(d1), m_sigma(sigma)
{
    // rate() dereferences the results of a min/max search, which needs at least one element.
    if (d0 == 0 || d1 == 0)
        logAndThrow<LogicError>(ZV_HERE, fmt::format("EFOV quality: empty planes ({} x {}) are not supported", d0, d1));
    init(configure());
}

ProcChainEfovRiQuality::~ProcChainEfovRiQuality() = default;

// Population standard deviation in one pass, updating the variance with the mean that already
// includes x. For 1, 3, 5 the variance goes 0, 1, 8/3.
float ProcChainEfovRiQuality::spread(const float* values, std::size_t n)
{
    float count = 0;
    float sum = 0;
    float variance = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const float x = values[k];
        count += 1.0f;
        sum += x;
        // The first value has no spread, and count - 1 would be a zero divisor.
        if (k >= 1) {
            const float mean = sum / count;
            variance = variance * (count - 1.0f) / count + (x - mean) * (x - mean) / (count - 1.0f);
        }
    }
    return std::sqrt(variance);
}

ProcChainEfovRiQuality::Body ProcChainEfovRiQuality::cudaConfigure()
{
    deviceMem().clear();
    const std::size_t n = m_d0 * m_d1;
    m_plane = deviceMem().managedDeviceArray<float>(n);
    m_blurred = deviceMem().managedDeviceArray<float>(n);
    m_difference = deviceMem().managedDeviceArray<float>(n);
    m_kernel = deviceMem().managedDeviceArray<float>(n);
    m_kernelDims = {kernelExtent(m_sigma[0]), kernelExtent(m_sigma[1])};
    // The kernel is built at the extent the convolution reads, inside the kernel buffer.
    if (m_kernelDims[0] < 1 || m_kernelDims[1] < 1 || m_kernelDims[0] > m_d0 || m_kernelDims[1] > m_d1)
        logAndThrow<LogicError>(ZV_HERE, fmt::format("EFOV quality: a smoothing kernel of {} x {} does not fit a "
                                                     "plane of {} x {}",
                                                     m_kernelDims[0], m_kernelDims[1], m_d0, m_d1));
    return [this](const framedata::RIPlane& plane) { return rate(plane); };
}

std::pair<float, float> ProcChainEfovRiQuality::rate(const framedata::RIPlane& plane)
{
    const auto& dims = plane.dims();
    // The sign tests come before the casts, which would turn a negative extent into a huge one.
    if (plane.data() == nullptr || dims[0] < 0 || dims[1] < 0 || static_cast<std::size_t>(dims[0]) != m_d0
        || static_cast<std::size_t>(dims[1]) != m_d1)
        logAndThrow<LogicError>(ZV_HERE, fmt::format("EFOV quality: the plane of {} x {} does not match the "
                                                     "configured {} x {}",
                                                     dims[0], dims[1], m_d0, m_d1));
    const std::size_t n = m_d0 * m_d1;
    const auto scratch = std::make_unique<float[]>(n);

    m_copy.apply(m_plane, plane.data(), n, HostToDevice);
    m_gaussian.apply(m_kernel, &m_kernelDims, m_sigma, true, zv::memory_tag::device);
    const std::array<int, 2> imageDims{static_cast<int>(m_d0), static_cast<int>(m_d1)};
    const std::array<int, 2> kernelDims{static_cast<int>(m_kernelDims[0]), static_cast<int>(m_kernelDims[1])};
    m_convolve.apply(m_blurred, m_plane, m_kernel, imageDims, kernelDims, zv::memory_tag::device);
    // The sign of the difference does not matter, since spread() squares the deviations.
    m_subtract.apply(m_difference, m_blurred, m_plane, n, zv::memory::device);

    m_copy.apply(scratch.get(), m_difference, n, DeviceToHost);
    const float noise = spread(scratch.get(), n);
    // The host buffer is reused, so the noise must be computed before this copy.
    m_copy.apply(scratch.get(), m_blurred, n, DeviceToHost);
    const auto [lowest, highest] = std::minmax_element(scratch.get(), scratch.get() + n);
    return {noise, *highest - *lowest};
}

} // namespace zv::algochain
