#include <gpumath/MaxProj.h>

#include <zvmath/MaxProj.h>

#include <cuda/FaultInjection.h>
#include <cuda/HostPlatform.h>
#include <cuda/Runtime.h>

#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace zv::test {
namespace {

using Shape3 = std::array<std::size_t, 3>;
using Shape2 = std::array<std::size_t, 2>;

/// Float buffer in device memory, filled from and read back to the host.
class DeviceFloats
{
public:
    explicit DeviceFloats(const std::vector<float>& values) : m_count(values.size())
    {
        EXPECT_EQ(cudaMalloc(&m_data, m_count * sizeof(float)), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(m_data, values.data(), m_count * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    }
    ~DeviceFloats() { cudaFree(m_data); }
    DeviceFloats(const DeviceFloats&) = delete;
    DeviceFloats& operator=(const DeviceFloats&) = delete;

    float* data() { return m_data; }
    std::vector<float> read() const
    {
        std::vector<float> host(m_count);
        cudaStreamSynchronize(cudaStreamPerThread);
        EXPECT_EQ(cudaMemcpy(host.data(), m_data, m_count * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }

private:
    float* m_data = nullptr;
    std::size_t m_count;
};

class GpuMaxProjTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gpu::clearFaults();
        cudaGetLastError();
    }
    void TearDown() override
    {
        gpu::clearFaults();
        cudaGetLastError();
    }

    /// Runs the device projection of a host volume into an output of the given shape,
    /// pre-filled with sentinel, and returns the output read back.
    static std::vector<float> project(const std::vector<float>& volume, const Shape3& shape, const Shape2& outShape,
                                      float sentinel = -7.0f)
    {
        DeviceFloats in(volume);
        DeviceFloats out(std::vector<float>(outShape[0] * outShape[1], sentinel));
        const memory::UnmanagedConstArray<float, 3, 1> input(shape, in.data());
        memory::UnmanagedArray<float, 2, 1> output(outShape, out.data());
        math::computeMaxProj<1>(input, output);
        return out.read();
    }

    static std::vector<float> projectOnHost(const std::vector<float>& volume, const Shape3& shape)
    {
        std::vector<float> out(shape[1] * shape[2], -7.0f);
        const memory::UnmanagedConstArray<float, 3, 0> input(shape, volume.data());
        memory::UnmanagedArray<float, 2, 0> output({shape[1], shape[2]}, out.data());
        math::computeMaxProj<0>(input, output);
        return out;
    }
};

void expectSameFloats(const std::vector<float>& a, const std::vector<float>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(b[i]))
            ASSERT_TRUE(std::isnan(a[i])) << i;
        else
            ASSERT_EQ(a[i], b[i]) << i;
    }
}

TEST_F(GpuMaxProjTest, EqualsTheHostVariantOnRandomVolumes)
{
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> dist(-10.0f, 10.0f);
    for (const Shape3 shape : {Shape3{1, 7, 9}, Shape3{5, 16, 16}, Shape3{13, 17, 31}, Shape3{96, 64, 40},
                               Shape3{3, 1, 1000}, Shape3{2, 300, 1}}) {
        SCOPED_TRACE(testing::Message() << shape[0] << "x" << shape[1] << "x" << shape[2]);
        std::vector<float> volume(shape[0] * shape[1] * shape[2]);
        for (auto& v : volume)
            v = std::round(dist(gen)); // many ties between planes
        // A few NaNs in plane 0 and later planes.
        volume[0] = std::numeric_limits<float>::quiet_NaN();
        volume[volume.size() - 1] = std::numeric_limits<float>::quiet_NaN();
        const auto device = project(volume, shape, {shape[1], shape[2]});
        expectSameFloats(device, projectOnHost(volume, shape));
    }
}

TEST_F(GpuMaxProjTest, SmallCases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        Shape3 shape;
        std::vector<float> volume;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"one plane is copied", {1, 2, 2}, {1, -2, 3, 4}, {1, -2, 3, 4}},
        {"two planes", {2, 1, 2}, {1, 5, 3, 2}, {3, 5}},
        {"NaN in plane 0 stays", {2, 1, 2}, {nan, 1, 4, 2}, {nan, 2}},
        {"later NaN changes nothing", {3, 1, 2}, {1, 1, nan, nan, 0, 3}, {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameFloats(project(c.volume, c.shape, {c.shape[1], c.shape[2]}), c.expected);
    }
}

TEST_F(GpuMaxProjTest, ShapeMismatchesThrowTheMessageVerbatim)
{
    const std::vector<float> volume(4 * 3 * 5, 1.0f);
    struct Case
    {
        Shape2 out;
        std::string text;
    };
    const Case cases[] = {
        {{3, 4}, "Processing error: 5 != 4"},
        {{2, 5}, "Processing error: 3 != 2"},
        {{2, 4}, "Processing error: 5 != 4"}, // extent C is checked first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        try {
            project(volume, {4, 3, 5}, c.out);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        EXPECT_TRUE(log.contains("Cuda error in MaxProj.cpp@", spdlog::level::err));
    }
}

TEST_F(GpuMaxProjTest, FailedLaunchIsReportedNotLeftAsStaleOutput)
{
    const std::vector<float> volume{1, 5, 3, 2};
    {
        LogCapture log;
        gpu::injectRuntimeFault(cudaErrorLaunchOutOfResources, 1, "launch");
        try {
            project(volume, {2, 1, 2}, {1, 2});
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Processing error");
        }
        EXPECT_TRUE(log.contains("Cuda error 701 in MaxProj.cpp@", spdlog::level::err));
        EXPECT_TRUE(log.contains("too many resources requested for launch"));
        // The error was taken: the next projection works.
        EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    }
    expectSameFloats(project(volume, {2, 1, 2}, {1, 2}), {3, 5});

    // Views over device memory stay valid, but without a device nothing can run.
    DeviceFloats in(volume);
    DeviceFloats out({-7, -7});
    const memory::UnmanagedConstArray<float, 3, 1> input({2, 1, 2}, in.data());
    memory::UnmanagedArray<float, 2, 1> output({1, 2}, out.data());
    gpu::HostPlatform none;
    none.devices.clear();
    const gpu::ScopedHostPlatform noDevice(none);
    EXPECT_THROW(math::computeMaxProj<1>(input, output), std::runtime_error);
}

/// An output view that claims an empty plane, which the array classes themselves refuse.
class EmptyPlaneOutput : public memory::UnmanagedArray<float, 2, 1>
{
public:
    using UnmanagedArray::UnmanagedArray;
    const Shape& shape() const override { return m_empty; }

private:
    Shape m_empty{0, 3};
};

class EmptyPlaneInput : public memory::UnmanagedConstArray<float, 3, 1>
{
public:
    using UnmanagedConstArray::UnmanagedConstArray;
    const Shape& shape() const override { return m_empty; }

private:
    Shape m_empty{2, 0, 3};
};

TEST_F(GpuMaxProjTest, EmptyPlaneLaunchesNothing)
{
    DeviceFloats in({1, 2, 3});
    DeviceFloats out({-7, -7, -7});
    const EmptyPlaneInput input({1, 1, 3}, in.data());
    EmptyPlaneOutput output({1, 3}, out.data());
    // A launch would consume the fault and fail.
    gpu::injectRuntimeFault(cudaErrorUnknown, 1, "launch");
    EXPECT_NO_THROW(math::computeMaxProj<1>(input, output));
    EXPECT_EQ(gpu::pendingRuntimeFaults(), 1);
    EXPECT_EQ(out.read(), (std::vector<float>{-7, -7, -7}));
}

TEST_F(GpuMaxProjTest, KernelOfZeroPlanesWritesNaNWithoutReadingTheInput)
{
    std::vector<float> out(300, 1.0f);
    ASSERT_EQ(gpu::launch(
                  dim3(2), dim3(256),
                  [](const gpu::KernelIndex& k, float* o) { math::maxProjKernel(k, nullptr, o, 0, 300); }, out.data()),
              cudaSuccess);
    for (float v : out)
        ASSERT_TRUE(std::isnan(v));
}

} // namespace
} // namespace zv::test
