/*
 * Forwards a typed conversion to cuda::Convert, with every tag other than host selecting the
 * device flag, and instantiates the supported type pairs.
 */
#include "algochain/proc/utils/ProcConvert.h"

#include "algochain/proc/cuda/Convert.h"

template <class From, class To>
void ProcConvert<From, To>::applyImpl(To* out, const From* in, const std::size_t& n, const zv::memory_tag& tag) const
{
    // Convert names the destination type first, the reverse of this class.
    zv::proc::cuda::Convert<To, From>(out, in, n, tag != zv::memory_tag::host);
}

template class ProcConvert<unsigned char, float>;
template class ProcConvert<unsigned char, float2>;
template class ProcConvert<float, unsigned char>;
template class ProcConvert<float, float>;
template class ProcConvert<float, float2>;
