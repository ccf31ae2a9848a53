#pragma once

// Owning handle of a CUDA stream. A null handle is the runtime's legacy default stream and
// is never destroyed. Move-constructible only. Used by one thread at a time.

#include <cuda/Runtime.h>

namespace zv::cuda {

class Stream
{
public:
    /// Creates a new stream; throws the cuda library's exception when that fails.
    Stream();
    Stream(Stream&& other) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Stream& operator=(Stream&&) = delete;
    /// Destroys an owned stream; a failure is logged, never thrown.
    ~Stream();

    /// The legacy default stream; nothing is created.
    static Stream getDefault();

    /// The handle, null for the default stream and for a moved-from Stream.
    CUstream_st* stream() const { return m_stream; }

private:
    explicit Stream(bool create);

    CUstream_st* m_stream = nullptr;
};

} // namespace zv::cuda
