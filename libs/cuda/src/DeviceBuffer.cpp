#include <cuda/CudaErrors.h>
#include <cuda/DeviceBuffer.h>
#include <cuda/Stream.h>

namespace zv::cuda {
namespace {

void checkCopy(std::uint64_t srcSize, std::uint64_t dstSize, std::uint64_t dstOffset)
{
    detail::throwIfFalse(srcSize != 0, "Cannot copy 0-size source", __FILE__, __LINE__);
    // Written so that srcSize + dstOffset cannot wrap around.
    detail::throwIfFalse(srcSize <= dstSize && dstOffset <= dstSize - srcSize, "Offset is too large", __FILE__,
                         __LINE__);
}

} // namespace

unsigned char* allocateBuffer(std::uint64_t size)
{
    detail::throwIfFalse(size != 0, "Cannot allocate empty buffer", __FILE__, __LINE__);
    void* buffer = nullptr;
    detail::throwOnError(cudaMalloc(&buffer, size), __FILE__, __LINE__);
    return static_cast<unsigned char*>(buffer);
}

void releaseBuffer(unsigned char* buffer)
{
    detail::throwIfFalse(buffer != nullptr, "Cannot release null buffer", __FILE__, __LINE__);
    detail::throwOnError(cudaFree(buffer), __FILE__, __LINE__);
}

void hostToDevice(const unsigned char* src, std::uint64_t srcSize, unsigned char* dst, std::uint64_t dstSize,
                  std::uint64_t dstOffset, const Stream& stream)
{
    checkCopy(srcSize, dstSize, dstOffset);
    detail::throwOnError(cudaMemcpyAsync(dst + dstOffset, src, srcSize, cudaMemcpyHostToDevice, stream.stream()),
                         __FILE__, __LINE__);
}

void deviceToHost(const unsigned char* src, std::uint64_t srcSize, unsigned char* dst, std::uint64_t dstSize,
                  std::uint64_t dstOffset, const Stream& stream)
{
    checkCopy(srcSize, dstSize, dstOffset);
    detail::throwOnError(cudaMemcpyAsync(dst + dstOffset, src, srcSize, cudaMemcpyDeviceToHost, stream.stream()),
                         __FILE__, __LINE__);
}

} // namespace zv::cuda
