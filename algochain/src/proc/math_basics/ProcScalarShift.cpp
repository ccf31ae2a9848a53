/*
 * Runs ShiftFunctor with one shift value over n real or complex elements, passing the shared
 * transform true for any tag other than host.
 */
#include "algochain/proc/math_basics/ProcScalarShift.h"

#include "algochain/proc/math_basics/ComplexFieldFunctors.h"
#include "proc/cuda/Elementwise.h"

template <class T>
void ProcScalarShift<T>::applyImpl(T* out, const T* in, const T& shift, const std::size_t& n,
                                   const zv::memory_tag& tag) const
{
    zv::proc::cuda::detail::transform(out, in, n, tag != zv::memory_tag::host, ShiftFunctor<T>{shift});
}

template class ProcScalarShift<float>;
template class ProcScalarShift<float2>;
