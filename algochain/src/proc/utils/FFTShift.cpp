#include "algochain/proc/utils/FFTShift.h"

#include "algochain/LogAndThrow.h"

#include <cuda/GpuDefs.h>
#include <logging/Logger.h>

#include <thrust/execution_policy.h>
#include <thrust/for_each.h>
#include <thrust/iterator/counting_iterator.h>

#include <stdexcept>

namespace zv::proc {

namespace {

/// For k in the upper half of the rows, exchanges element k with its partner half an extent
/// further along both axes. For even extents the shift pairs every element with exactly one
/// other, so one pass over the upper half does the whole permutation; reading both elements
/// before writing makes the same pass serve in place and out of place.
template <class T>
struct QuadrantSwap
{
    T* out;
    const T* in;
    std::size_t columns;
    std::size_t halfRows;
    std::size_t halfColumns;

    ZV_GPU_FN void operator()(std::size_t k) const
    {
        const std::size_t r = k / columns;
        const std::size_t c = k % columns;
        const std::size_t partnerColumn = c < halfColumns ? c + halfColumns : c - halfColumns;
        const std::size_t partner = (r + halfRows) * columns + partnerColumn;
        const T a = in[k];
        const T b = in[partner];
        out[k] = b;
        out[partner] = a;
    }
};

} // namespace

template <class T>
void FFTShift<T>::applyImpl(T* out, const T* in, const std::array<std::size_t, 2>& dims, const FFTShiftDir& dir,
                            const zv::memory_tag& tag) const
{
    const std::size_t rows = dims[0];
    const std::size_t columns = dims[1];
    if (rows % 2 != 0 || columns % 2 != 0) {
        const char* message = dir == Forward ? "No forward FFT shift implementation for odd dimensions yet"
                                             : "No backward FFT shift implementation for odd dimensions yet";
        algochain::logAndThrow<std::logic_error>(ZV_HERE, message);
    }
    const std::size_t pairs = rows / 2 * columns;
    if (pairs == 0)
        return;
    const QuadrantSwap<T> swap{out, in, columns, rows / 2, columns / 2};
    if (tag != zv::memory_tag::host) {
        thrust::for_each(thrust::device, thrust::counting_iterator<std::size_t>(0),
                         thrust::counting_iterator<std::size_t>(pairs), swap);
        return;
    }
    for (std::size_t k = 0; k < pairs; ++k)
        swap(k);
}

template class FFTShift<unsigned char>;
template class FFTShift<int>;
template class FFTShift<float>;
template class FFTShift<float2>;

} // namespace zv::proc
