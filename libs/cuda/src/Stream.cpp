#include "CudaErrorLog.h"

#include <cuda/CudaErrors.h>
#include <cuda/Stream.h>

#include <utility>

namespace zv::cuda {

Stream::Stream() : Stream(true) {}

Stream::Stream(bool create)
{
    if (create)
        zv::detail::throwOnError(cudaStreamCreate(&m_stream), __FILE__, __LINE__);
}

Stream::Stream(Stream&& other) noexcept : m_stream(std::exchange(other.m_stream, nullptr)) {}

Stream::~Stream()
{
    if (m_stream == nullptr)
        return;
    if (const auto error = cudaStreamDestroy(m_stream); error != cudaSuccess)
        detail::logError(error, __FILE__, __LINE__);
}

Stream Stream::getDefault()
{
    return Stream(false);
}

} // namespace zv::cuda
