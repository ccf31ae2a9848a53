/*
 * Checks the device buffer functions, the throw helpers and the ownership of Stream against the
 * simulated runtime. Most tests provoke a failure, by bad arguments or by a fault bound to one
 * runtime call, and then look at two separate channels: the text of the exception, read by
 * thrownText, and the error line in the log, which carries the location. Buffers are raw pointers
 * from allocateBuffer, so a test that holds one releases it itself.
 */
#include "GpuTestSupport.h"

#include <cuda/CudaErrors.h>
#include <cuda/DeviceBuffer.h>
#include <cuda/Stream.h>

#include <testsupport/LogCapture.h>

#include <numeric>
#include <cctype>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace zv::test {
namespace {

using BufferTest = GpuTest;

// The text of the thrown exception, or "" when nothing was thrown.
template <typename F>
std::string thrownText(F&& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        // Anything not derived from std::runtime_error passes through and fails the calling test.
        return e.what();
    }
    return {};
}

// An error line "Cuda error in <file>@<line number>".
bool logNamesLocation(const LogCapture& log, const std::string& file)
{
    const std::string head = "Cuda error in " + file + "@";
    for (const auto& line : log.lines()) {
        const auto at = line.text.find(head);
        // The index is formed only after npos is ruled out. The cast is needed because isdigit is
        // undefined for negative char values.
        if (line.level == spdlog::level::err && at != std::string::npos
            && std::isdigit(static_cast<unsigned char>(line.text[at + head.size()])))
            return true;
    }
    return false;
}

TEST_F(BufferTest, ArgumentChecksThrowWithTheirTextsAndLogTheCheckingLocation)
{
    unsigned char host[16] = {};
    unsigned char* dev = cuda::allocateBuffer(16);
    const auto stream = cuda::Stream::getDefault();
    struct Case
    {
        const char* text;
        std::function<void()> call;
    };
    // With 10 bytes into 16, offset 7 ends at 17, one too far. The 0-size row with offset 99
    // breaks both rules and so settles which check comes first. In the last row the offset is 2^64
    // - 6; adding 10 wraps to 4, which a plain comparison of the sum with 16 would accept.
    const Case cases[] = {
        {"Processing error: Cannot allocate empty buffer", [] { cuda::allocateBuffer(0); }},
        {"Processing error: Cannot release null buffer", [] { cuda::releaseBuffer(nullptr); }},
        {"Processing error: Cannot copy 0-size source", [&] { cuda::hostToDevice(host, 0, dev, 16, 0, stream); }},
        {"Processing error: Cannot copy 0-size source", [&] { cuda::deviceToHost(dev, 0, host, 16, 99, stream); }},
        {"Processing error: Offset is too large", [&] { cuda::hostToDevice(host, 10, dev, 16, 7, stream); }},
        {"Processing error: Offset is too large", [&] { cuda::deviceToHost(dev, 10, host, 16, 7, stream); }},
        {"Processing error: Offset is too large", [&] { cuda::hostToDevice(host, 17, dev, 16, 0, stream); }},
        // The sum of size and offset wraps around in 64 bits.
        {"Processing error: Offset is too large",
         [&] { cuda::hostToDevice(host, 10, dev, 16, ~std::uint64_t(0) - 5, stream); }},
    };
    // The substr(18) below cuts off "Processing error: ", which is 18 characters long, so that the
    // log is searched for the reason alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        EXPECT_EQ(thrownText(c.call), c.text);
        EXPECT_TRUE(logNamesLocation(log, "DeviceBuffer.cpp"));
        // The message itself is not logged.
        EXPECT_TRUE(log.matching(std::string(c.text).substr(18)).empty());
    }
    cuda::releaseBuffer(dev);
}

// Paths are cut to their last part for both kinds of separator: a/b/Caller.cpp is logged as
// Caller.cpp. A message given to throwIfFalse or throwWithMessage travels in the exception, while
// throwOnError throws a bare text and puts the code and the runtime's wording into the log.
TEST_F(BufferTest, ThrowHelpersLogTheCallersLocation)
{
    LogCapture log;
    EXPECT_NO_THROW(detail::throwIfFalse(true, "never", "a/b/Caller.cpp", 3));
    EXPECT_NO_THROW(detail::throwOnError(cudaSuccess, "a/b/Caller.cpp", 4));
    // Has to be checked here, before the failing calls add their lines.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(thrownText([] { detail::throwIfFalse(false, "broken", "a/b/Caller.cpp", 12); }),
              "Processing error: broken");
    EXPECT_TRUE(log.contains("Cuda error in Caller.cpp@12", spdlog::level::err));
    EXPECT_EQ(thrownText([] { detail::throwWithMessage("5 != 4", "c:\\src\\Other.cpp", 77); }),
              "Processing error: 5 != 4");
    EXPECT_TRUE(log.contains("Cuda error in Other.cpp@77"));
    EXPECT_EQ(thrownText([] { detail::throwOnError(cudaErrorMemoryAllocation, "x/Third.cpp", 5); }),
              "Processing error");
    EXPECT_TRUE(log.contains("Cuda error 2 in Third.cpp@5: out of memory", spdlog::level::err));
}

TEST_F(BufferTest, CopiesReachTheOffsetAndRoundTrip)
{
    std::vector<unsigned char> src(10);
    std::iota(src.begin(), src.end(), 1);
    unsigned char* dev = cuda::allocateBuffer(16);
    cudaMemset(dev, 0, 16);
    cuda::Stream stream;
    // The offset counts in the destination: 6 + 10 = 16 ends exactly at the end of the buffer, the
    // largest offset that fits.
    cuda::hostToDevice(src.data(), 10, dev, 16, 6, stream);
    // 0xFF occurs neither in the zeroed gap nor among 1 to 10, so a byte that was not copied back
    // shows.
    std::vector<unsigned char> back(16, 0xFF);
    cuda::deviceToHost(dev, 16, back.data(), 16, 0, stream);
    // The copies are queued on the stream, so back is read only after it has been synchronised.
    ASSERT_EQ(cudaStreamSynchronize(stream.stream()), cudaSuccess);
    const std::vector<unsigned char> expected{0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(back, expected);
    std::vector<unsigned char> tail(12, 0);
    cuda::deviceToHost(dev + 6, 10, tail.data(), 12, 2, stream);
    EXPECT_EQ(std::vector<unsigned char>(tail.begin() + 2, tail.end()), src);
    cuda::releaseBuffer(dev);
}

TEST_F(BufferTest, RuntimeFailuresThrowProcessingErrorAndLogCodeAndText)
{
    struct Case
    {
        const char* call;
        cudaError_t code;
        std::function<void()> action;
    };
    unsigned char host[8] = {};
    unsigned char* dev = cuda::allocateBuffer(8);
    const auto stream = cuda::Stream::getDefault();
    // The rows rely on an injected cudaFree failure leaving dev allocated: the later copies use it
    // and the end of the test releases it.
    const Case cases[] = {
        {"cudaMalloc", cudaErrorMemoryAllocation, [] { cuda::allocateBuffer(64); }},
        {"cudaFree", cudaErrorInvalidValue, [&] { cuda::releaseBuffer(dev); }},
        {"cudaMemcpyAsync", cudaErrorLaunchFailure, [&] { cuda::hostToDevice(host, 8, dev, 8, 0, stream); }},
        {"cudaMemcpyAsync", cudaErrorIllegalAddress, [&] { cuda::deviceToHost(dev, 8, host, 8, 0, stream); }},
        {"cudaStreamCreate", cudaErrorUnknown, [] { cuda::Stream s; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        LogCapture log;
        gpu::injectRuntimeFault(c.code, 1, c.call);
        EXPECT_EQ(thrownText(c.action), "Processing error");
        const std::string fragment = "Cuda error " + std::to_string(static_cast<int>(c.code)) + " in ";
        const auto lines = log.matching(fragment);
        // Exactly one line, so a failure must not be logged a second time on its way out.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].text.find(cudaGetErrorString(c.code)), std::string::npos) << lines[0].text;
        EXPECT_EQ(lines[0].level, spdlog::level::err);
    }
    cuda::releaseBuffer(dev);
}

// A stream can be move-constructed but neither copied nor assigned, so a handle has one owner at a
// time and an owner's handle is not replaced by another.
TEST_F(BufferTest, StreamsOwnTheirHandleAndMoveIt)
{
    static_assert(std::is_move_constructible_v<cuda::Stream>);
    static_assert(!std::is_copy_constructible_v<cuda::Stream>);
    static_assert(!std::is_copy_assignable_v<cuda::Stream>);
    static_assert(!std::is_move_assignable_v<cuda::Stream>);

    EXPECT_EQ(cuda::Stream::getDefault().stream(), nullptr);
    cuda::Stream a;
    CUstream_st* handle = a.stream();
    ASSERT_NE(handle, nullptr);
    {
        cuda::Stream b(std::move(a));
        EXPECT_EQ(a.stream(), nullptr);
        EXPECT_EQ(b.stream(), handle);
        EXPECT_EQ(cudaStreamSynchronize(handle), cudaSuccess);
    }
    // b destroyed the handle exactly once; the moved-from a destroys nothing.
    EXPECT_EQ(cudaStreamSynchronize(handle), cudaErrorInvalidResourceHandle);
    // Reading the last error also clears it, so the failure provoked above does not carry over.
    cudaGetLastError();
}

TEST_F(BufferTest, FailedStreamDestructionIsLoggedNotThrown)
{
    LogCapture log;
    {
        cuda::Stream s;
        // Set after s exists, so that its destructor at the end of the block meets the fault. A
        // destructor is noexcept by default and a throw would end the process, so the log is where
        // the failure shows.
        gpu::injectRuntimeFault(cudaErrorInvalidResourceHandle, 1, "cudaStreamDestroy");
    }
    EXPECT_TRUE(log.contains("Cuda error 400 in Stream.cpp@", spdlog::level::err));
    EXPECT_TRUE(log.contains("invalid resource handle"));
}

} // namespace
} // namespace zv::test
