#include "algochain/proc/ri_reconstruction/ProcAxialCompensation.h"

#include "algochain/LogAndThrow.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceVectorWrapper.h"
#include "algochain/proc/ri_reconstruction/ProcBackPropagate.h"

#include <cuda/GpuDefs.h>
#include <cuda/Launch.h>
#include <zvtools/Exception.h>

#include <algorithm>

namespace {

/// Below this fraction of the focal plane's response a plane holds mostly what leaked into it:
/// raising it further would raise that too.
constexpr double MIN_RESPONSE = 0.1;
constexpr unsigned THREADS = 256;

/// One thread per sample of a plane (x) and plane (y).
ZV_GPU_FN void compensate(const zv::gpu::KernelIndex& k, long long planeSize, const float* factors, const float2* in,
                          float2* out)
{
    const long long i = static_cast<long long>(k.globalX());
    if (i >= planeSize)
        return;
    const unsigned plane = k.globalY();
    const long long at = static_cast<long long>(plane) * planeSize + i;
    const float f = factors[plane];
    out[at] = make_float2(in[at].x * f, in[at].y * f);
}

} // namespace

std::vector<float> ProcAxialCompensation::factors(int depth)
{
    const std::vector<double> response = ProcBackPropagate::axialResponse(depth);
    std::vector<float> values(response.size());
    const double focal = response.front();
    // With a single plane the two planes of every sample are one and their weights cancel: the
    // focal response is 0 and there is nothing to even out.
    for (std::size_t p = 0; p < response.size(); ++p)
        values[p] = focal != 0.0 ? static_cast<float>(1.0 / std::max(response[p] / focal, MIN_RESPONSE)) : 1.0f;
    return values;
}

ProcAxialCompensation::ProcAxialCompensation(const std::array<int, 3>& dims)
    : m_depth(dims[0]), m_planeSize(static_cast<long long>(dims[1]) * dims[2])
{
    if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        zv::algochain::logAndThrow<zv::LogicError>(ZV_HERE, "The axial compensation needs extents of at least 1.");
    m_factors = std::make_unique<DeviceVectorWrapper<float>>(factors(m_depth));
}

ProcAxialCompensation::~ProcAxialCompensation() = default;

void ProcAxialCompensation::applyImpl(float2* out, const float2* in) const
{
    const dim3 block(THREADS);
    const dim3 grid(static_cast<unsigned>((m_planeSize + THREADS - 1) / THREADS), static_cast<unsigned>(m_depth));
    zv::gpu::launch(grid, block, &compensate, m_planeSize, static_cast<const float*>(m_factors->data()), in, out);
    zv::errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
}
