#include "algochain/proc/demodulation/ProcFindPhaseResidues.h"

#include "algochain/LogAndThrow.h"
#include "algochain/ProcessingFatalError.h"
#include "algochain/proc/cuda/CudaErrorCheck.h"
#include "algochain/proc/cuda/DeviceAllocator.h"

#include <cuda/Runtime.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <thrust/copy.h>
#include <thrust/count.h>
#include <thrust/execution_policy.h>
#include <thrust/iterator/counting_iterator.h>
#include <thrust/transform.h>

namespace zv::algochain {

namespace {

struct IsPositive
{
    ZV_GPU_FN bool operator()(int charge) const { return charge > 0; }
};

struct IsNegative
{
    ZV_GPU_FN bool operator()(int charge) const { return charge < 0; }
};

/// The indices whose charge passes the predicate, in ascending order, into host.
template <class Predicate>
void collect(std::vector<int>& host, const proc::cuda::DeviceVector<int>& charges, Predicate predicate)
{
    const auto n = static_cast<int>(charges.size());
    const auto count =
        static_cast<std::size_t>(thrust::count_if(thrust::device, charges.begin(), charges.end(), predicate));
    proc::cuda::DeviceVector<int> indices(count);
    thrust::copy_if(thrust::device, thrust::counting_iterator<int>(0), thrust::counting_iterator<int>(n),
                    charges.begin(), indices.begin(), predicate);
    host.resize(count);
    if (count > 0)
        cudaMemcpy(host.data(), thrust::raw_pointer_cast(indices.data()), count * sizeof(int), cudaMemcpyDeviceToHost);
}

} // namespace

ProcFindPhaseResidues::ProcFindPhaseResidues(int rows, int cols, int border)
    : m_rows(rows), m_cols(cols), m_border(border)
{
    // A negative border would let the last row's and column's loops read past the map.
    if (border < 0)
        logAndThrow<zv::LogicError>(ZV_HERE, "Phase residues: the border cannot be negative");
}

void ProcFindPhaseResidues::applyImpl(std::tuple<std::vector<int>, std::vector<int>>* out, const float* phase,
                                      const zv::memory_tag& tag) const
{
    if (tag != zv::memory_tag::device)
        logAndThrow<ProcessingFatalError>(ZV_HERE, "Phase residues can only be found on device memory");
    const int n = m_rows > 0 && m_cols > 0 ? m_rows * m_cols : 0;
    std::vector<int> positive;
    std::vector<int> negative;
    checkThrust(__FILE__, __LINE__, [&] {
        proc::cuda::DeviceVector<int> charges(static_cast<std::size_t>(n));
        thrust::transform(thrust::device, thrust::counting_iterator<int>(0), thrust::counting_iterator<int>(n),
                          charges.begin(), FindResidues{m_rows, m_cols, m_border, phase});
        collect(positive, charges, IsPositive{});
        collect(negative, charges, IsNegative{});
    });
    errCheckFunc(cudaGetLastError(), __FILE__, __LINE__, true);
    // Both lists are complete before the caller's record changes.
    std::get<0>(*out) = std::move(positive);
    std::get<1>(*out) = std::move(negative);
}

} // namespace zv::algochain
