#pragma once

// Raw device buffers with validated copies between host and device. A buffer is owned by
// whoever allocated it and released explicitly. Every failure throws the cuda library's
// exception (a std::runtime_error, see <cuda/CudaErrors.h>).

#include <cstdint>

namespace zv::cuda {

class Stream;

/// A new device buffer of size bytes (size must not be 0).
unsigned char* allocateBuffer(std::uint64_t size);
/// Returns a buffer from allocateBuffer (not null) to the runtime.
void releaseBuffer(unsigned char* buffer);
/// Enqueues a copy of srcSize bytes from host src to device dst at dstOffset on the stream.
/// The caller synchronises the stream before relying on dst or reusing src.
void hostToDevice(const unsigned char* src, std::uint64_t srcSize, unsigned char* dst, std::uint64_t dstSize,
                  std::uint64_t dstOffset, const Stream& stream);
/// The same from device src to host dst.
void deviceToHost(const unsigned char* src, std::uint64_t srcSize, unsigned char* dst, std::uint64_t dstSize,
                  std::uint64_t dstOffset, const Stream& stream);

} // namespace zv::cuda
