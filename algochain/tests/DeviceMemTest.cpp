/*
 * Exercises device memory ownership from the host side: a pool that hands out raw pointers and
 * keeps the buffers, and a wrapper that owns a single array. Contents are checked by copying
 * through the runtime, and leaks through the fixture's count of used device memory, which has to
 * return to zero once the owners are cleared or destroyed. Allocation and free failures are
 * provoked by arming the fixture before the call that should fail.
 */
#include <algochain/proc/cuda/DeviceMem.h>
#include <algochain/proc/cuda/DeviceVectorWrapper.h>
#include <algochain/testing/GpuFixture.h>

#include <cuda/Runtime.h>
#include <testsupport/LogCapture.h>

#include <thrust/system/detail/bad_alloc.h>

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace zv::test {
namespace {

// The host vector starts zeroed, so after a failed copy it would still equal an expected zero
// buffer; only the check on the copy's status tells the two apart.
template <class T>
std::vector<T> readBack(const T* device, std::size_t count)
{
    std::vector<T> host(count);
    EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
}

// A fatal assertion leaves only the function it stands in, so after a failed copy the calling test
// still runs on.
template <class T>
void write(T* device, const std::vector<T>& host)
{
    ASSERT_EQ(cudaMemcpy(device, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
}

using DeviceMemTest = GpuFixture;

TEST_F(DeviceMemTest, BuffersAreZeroFilledDistinctAndStable)
{
    DeviceMem pool;
    float* first = pool.managedDeviceArray<float>(4);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(readBack(first, 4), std::vector<float>(4, 0.0f));
    write(first, std::vector<float>{1, 2, 3, 4});

    float2* second = pool.managedDeviceArray<float2>(1000);
    unsigned char* third = pool.managedDeviceArray<unsigned char>(3);
    EXPECT_NE(static_cast<void*>(second), static_cast<void*>(first));
    EXPECT_NE(static_cast<void*>(third), static_cast<void*>(second));
    EXPECT_EQ(readBack(first, 4), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(readBack(third, 3), std::vector<unsigned char>(3, 0));
    // The count is the plain sum of the requests, 16 + 8000 + 3 = 8019 bytes, with no rounding up
    // per buffer.
    EXPECT_EQ(usedDeviceMemory(), 4 * sizeof(float) + 1000 * sizeof(float2) + 3);
}

TEST_F(DeviceMemTest, ClearFreesEverythingAndThePoolFillsAgain)
{
    DeviceMem pool;
    // The nines make a stale block visible: if the pool got the same memory back and did not zero
    // it, the last check would read 9 instead of 0.
    write(pool.managedDeviceArray<float>(16), std::vector<float>(16, 9.0f));
    pool.clear();
    EXPECT_EQ(usedDeviceMemory(), 0u);
    float* again = pool.managedDeviceArray<float>(16);
    EXPECT_EQ(readBack(again, 16), std::vector<float>(16, 0.0f));
}

TEST_F(DeviceMemTest, DestructionFreesEveryBuffer)
{
    {
        DeviceMem pool;
        pool.managedDeviceArray<float2>(64);
        pool.managedDeviceArray<unsigned char>(7);
        EXPECT_GT(usedDeviceMemory(), 0u);
    }
    EXPECT_EQ(usedDeviceMemory(), 0u);
}

TEST_F(DeviceMemTest, EmptyRequestGivesNull)
{
    DeviceMem pool;
    EXPECT_EQ(pool.managedDeviceArray<float>(0), nullptr);
    EXPECT_NE(pool.managedDeviceArray<float>(1), nullptr);
}

TEST_F(DeviceMemTest, FailedAllocationKeepsTheBuffersAlreadyThere)
{
    useDevices({device("Small", 8, 1 << 20)});
    DeviceMem pool;
    float* kept = pool.managedDeviceArray<float>(1000);
    write(kept, std::vector<float>(1000, 2.5f));
    // Taken after the kept buffer exists and before either failure, so equality at the end means
    // that the failed requests neither leaked nor released anything.
    const auto used = usedDeviceMemory();

    // Beyond the device's memory, and refused by the runtime: both are the allocation's failure.
    EXPECT_THROW(pool.managedDeviceArray<float>(1 << 20), std::bad_alloc);
    // Ten floats would fit, so this failure comes from the armed call and not from the device's
    // size. The thrust exception derives from std::bad_alloc, so handlers for the standard type
    // catch it too.
    failRuntimeCalls(cudaErrorMemoryAllocation, "cudaMalloc");
    EXPECT_THROW(pool.managedDeviceArray<float>(10), thrust::system::detail::bad_alloc);

    EXPECT_EQ(usedDeviceMemory(), used);
    EXPECT_EQ(readBack(kept, 1000), std::vector<float>(1000, 2.5f));
    // Reading the last error also resets it, so this must be the first such read after the
    // failures to mean anything.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "the exception reports the failure";
}

TEST_F(DeviceMemTest, WrapperFromCountAndValueCopiesOutItsOwnSize)
{
    const DeviceVectorWrapper<int> sevens(3, 7);
    // The target is longer than the wrapper on purpose: copyTo must shrink it from ten elements to
    // three, not just overwrite the front.
    std::vector<int> host(10, -1);
    sevens.copyTo(host);
    EXPECT_EQ(host, std::vector<int>(3, 7));
    EXPECT_EQ(sevens.size(), 3u);
    EXPECT_EQ(readBack(sevens.data(), 3), std::vector<int>(3, 7));
}

TEST_F(DeviceMemTest, WrapperFromHostVectorReadsBackEachElement)
{
    const std::vector<float2> v{{1, -1}, {2.5f, 0}, {0, 3}};
    DeviceVectorWrapper<float2> wrapper(v);
    ASSERT_EQ(wrapper.size(), v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wrapper[i].x, v[i].x);
        EXPECT_EQ(wrapper[i].y, v[i].y);
    }
    // The device array is the wrapper's own: changing it leaves the source alone.
    write(wrapper.data(), std::vector<float2>{{9, 9}});
    // One element was written, so only index 0 differs from the source now.
    EXPECT_EQ(wrapper[0].x, 9.0f);
    EXPECT_EQ(v[0].x, 1.0f);
}

TEST_F(DeviceMemTest, WrapperFromCountIsZeroAndFreedWithIt)
{
    {
        const DeviceVectorWrapper<unsigned char> bytes(5);
        const DeviceVectorWrapper<float> floats(std::size_t(4));
        EXPECT_EQ(readBack(bytes.data(), 5), std::vector<unsigned char>(5, 0));
        EXPECT_EQ(floats[3], 0.0f);
        EXPECT_GT(usedDeviceMemory(), 0u);
    }
    EXPECT_EQ(usedDeviceMemory(), 0u);
}

TEST_F(DeviceMemTest, FailedFreeInADestructorIsOnlyLogged)
{
    // The capture must exist before the pool's scope ends, because the message is logged from the
    // pool's destructor.
    LogCapture log;
    float* leftBehind = nullptr;
    {
        DeviceMem pool;
        leftBehind = pool.managedDeviceArray<float>(8);
        // Armed after the allocation and as the last statement of the scope, so the free that
        // fails is the one in the destructor.
        failRuntimeCalls(cudaErrorIllegalAddress, "cudaFree");
    }
    EXPECT_EQ(log.matching("Processing Error\nError description:\n").size(), 1u);
    EXPECT_TRUE(log.contains("\"an illegal memory access was encountered\" (700).", spdlog::level::err));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess) << "a failure that was reported does not linger";
    // The failed free left the block allocated, so the test releases it through the pointer it
    // saved.
    EXPECT_EQ(cudaFree(leftBehind), cudaSuccess);
}

} // namespace
} // namespace zv::test
