#include "CalibrationHolograms.h"
#include "Holograms.h"
#include "SideBuffers.h"
#include "TraceLevel.h"

#include <algochain/procchain/ProcChainHoloToGPU.h>
#include <algochain/procchain/ProcChainImageToPolar.h>
#include <algochain/procchain/ProcChainImageToTM1.h>
#include <algochain/testing/GpuFixture.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

using algochain::ProcChainHoloToGPU;
using algochain::ProcChainImageToPolar;
using algochain::ProcChainImageToTM1;

using HologramPreprocessingTest = GpuFixture;

std::vector<unsigned char> bytesAt(const float* buffer, std::size_t count)
{
    std::vector<unsigned char> bytes(count);
    EXPECT_EQ(cudaMemcpy(bytes.data(), buffer, count, cudaMemcpyDeviceToHost), cudaSuccess);
    return bytes;
}

TEST_F(HologramPreprocessingTest, UploadsGrowThePoolInPairsAndResetHandsOutTheSameBuffers)
{
    constexpr std::size_t N = 6 * 10;
    constexpr std::uint64_t PAIR = 2 * N * sizeof(float);
    ProcChainHoloToGPU upload({6, 10});
    EXPECT_TRUE(upload.isCuda());
    EXPECT_EQ(usedDeviceMemory(), 0u);

    std::vector<std::vector<unsigned char>> holograms;
    std::vector<float*> buffers;
    for (int i = 0; i < 3; ++i) {
        holograms.emplace_back(N, static_cast<unsigned char>(10 * i + 1));
        holograms.back()[7] = static_cast<unsigned char>(200 + i);
        buffers.push_back(upload(holograms.back().data()));
    }
    // Three uploads: two pairs, the second half used.
    EXPECT_EQ(usedDeviceMemory(), 2 * PAIR);
    EXPECT_EQ(buffers[1], buffers[0] + N);
    EXPECT_NE(buffers[2], buffers[0]);
    EXPECT_NE(buffers[2], buffers[1]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(bytesAt(buffers[i], N), holograms[i]) << "upload " << i;
    // The fourth takes the buffer left over from the second pair.
    EXPECT_EQ(upload(holograms[0].data()), buffers[2] + N);
    EXPECT_EQ(usedDeviceMemory(), 2 * PAIR);

    // reset hides the base's reset: the chain stays configured and starts over.
    upload.reset();
    EXPECT_EQ(upload(holograms[2].data()), buffers[0]);
    EXPECT_EQ(upload(holograms[1].data()), buffers[1]);
    EXPECT_EQ(bytesAt(buffers[0], N), holograms[2]);
    EXPECT_EQ(bytesAt(buffers[1], N), holograms[1]);
    EXPECT_EQ(usedDeviceMemory(), 2 * PAIR);
}

TEST_F(HologramPreprocessingTest, DestroyingTheUploadChainFreesItsBuffers)
{
    {
        ProcChainHoloToGPU upload({4, 4});
        const std::vector<unsigned char> hologram(16, 3);
        upload(hologram.data());
        EXPECT_GT(usedDeviceMemory(), 0u);
    }
    EXPECT_EQ(usedDeviceMemory(), 0u);
}

struct Tm1Case
{
    std::string name;
    std::array<std::size_t, 2> dims;
    /// The pixel value at (row, column).
    unsigned char (*pixel)(std::size_t, std::size_t);
    std::array<float, 3> expected;
};

TEST_F(HologramPreprocessingTest, Tm1TiltsFromTheQuadrantSums)
{
    const std::vector<Tm1Case> cases = {
        {"uniform", {4, 6}, [](std::size_t, std::size_t) -> unsigned char { return 7; }, {0, 0, 7 * 24}},
        // S1 = S3 = 6 x 20, S0 = S2 = 6 x 5.
        {"bright right half",
         {4, 6},
         [](std::size_t, std::size_t j) -> unsigned char { return j >= 3 ? 20 : 5; },
         {90, 0, 300}},
        // S2 = S3 = 6 x 20, S0 = S1 = 6 x 5.
        {"bright lower half",
         {4, 6},
         [](std::size_t i, std::size_t) -> unsigned char { return i >= 2 ? 20 : 5; },
         {0, 90, 300}},
        // Rows 0-1 and 2-4: the middle row 2 is in the lower half, two pixels in each of S2, S3.
        {"odd middle row",
         {5, 4},
         [](std::size_t i, std::size_t) -> unsigned char { return i == 2 ? 50 : 0; },
         {0, 100, 200}},
        // Columns 0-1 and 2-4 of a 4 x 5 image: the middle column is in the right half.
        {"odd middle column",
         {4, 5},
         [](std::size_t, std::size_t j) -> unsigned char { return j == 2 ? 50 : 0; },
         {100, 0, 200}},
        // (5, 4) with the last row bright: the second half has three rows.
        {"rows 2 to 4", {5, 4}, [](std::size_t i, std::size_t) -> unsigned char { return i >= 2 ? 1 : 0; }, {0, 6, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> image(c.dims[0] * c.dims[1]);
        for (std::size_t i = 0; i < c.dims[0]; ++i)
            for (std::size_t j = 0; j < c.dims[1]; ++j)
                image[i * c.dims[1] + j] = c.pixel(i, j);
        ProcChainHoloToGPU upload(c.dims);
        const ProcChainImageToTM1 tm1(c.dims);
        float* buffer = upload(image.data());
        EXPECT_EQ(tm1(buffer), c.expected);
        // The hologram is only read.
        EXPECT_EQ(bytesAt(buffer, image.size()), image);
    }
}

TEST_F(HologramPreprocessingTest, Tm1TracesItsFigures)
{
    const TraceLevel trace;
    LogCapture log;
    ProcChainHoloToGPU upload({2, 2});
    const std::vector<unsigned char> image{1, 2, 3, 4};
    EXPECT_EQ(ProcChainImageToTM1({2, 2})(upload(image.data())), (std::array<float, 3>{1, 2, 10}));
    const auto lines = log.matching("ProcChainImageToTM1:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, spdlog::level::trace);
    EXPECT_NE(lines[0].text.find(" TM1 tilt: 1, 2, sum: 10"), std::string::npos) << lines[0].text;
}

TEST_F(HologramPreprocessingTest, Tm1RefusesAnEmptyShape)
{
    for (const auto& dims : {std::array<std::size_t, 2>{0, 4}, std::array<std::size_t, 2>{3, 0}}) {
        SCOPED_TRACE(std::to_string(dims[0]) + "x" + std::to_string(dims[1]));
        expectLoggedThrow<std::logic_error>([&] { ProcChainImageToTM1 chain(dims); }, "Empty arrays are not supported");
    }
}

/// The object phases of the polar tests, for a 128 x 128 hologram.
double smoothPhase(int r, int c)
{
    return objectPhase(static_cast<float>(r), static_cast<float>(c), 128);
}

/// A vortex pair of opposite charges: one positive and one negative residue inside the border.
double vortexPair(int r, int c)
{
    return std::atan2(r - 50.3, c - 48.7) - std::atan2(r - 78.3, c - 80.7);
}

TEST_F(HologramPreprocessingTest, PolarWritesThePhaseOverTheUploadAndCountsResidues)
{
    constexpr int N = 128;
    const std::array<std::size_t, 2> dims{N, N};
    ProcChainHoloToGPU upload(dims);
    const ProcChainImageToPolar polar(dims, dims);
    // Window centre in signed frequency steps, radius 96 in the 1024-grid unit: 12 steps here.
    const std::array<double, 3> window{20, 12, 96};

    const auto smooth = objectHologram(N, 20, 12, smoothPhase);
    float* buffer = upload(smooth.data());
    const auto [c0, c1, residues, phaseBuffer] = polar(buffer, window);
    EXPECT_EQ(c0, 20);
    EXPECT_EQ(c1, 12);
    EXPECT_EQ(residues, 0);
    EXPECT_EQ(phaseBuffer, buffer);

    // The phase of the demodulated field is the object's, up to a constant.
    std::vector<float> phase(N * N);
    ASSERT_EQ(cudaMemcpy(phase.data(), buffer, phase.size() * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    const double offset = wrapPhase(phase[64 * N + 64] - smoothPhase(64, 64));
    double worst = 0;
    for (int r = 16; r < N - 16; ++r)
        for (int c = 16; c < N - 16; ++c)
            worst = std::max(worst, std::abs(wrapPhase(phase[r * N + c] - smoothPhase(r, c) - offset)));
    EXPECT_LT(worst, 0.1);

    const auto vortices = objectHologram(N, 20, 12, vortexPair);
    float* second = upload(vortices.data());
    const auto [v0, v1, vortexResidues, vortexBuffer] = polar(second, window);
    EXPECT_EQ(v0, 20);
    EXPECT_EQ(v1, 12);
    EXPECT_EQ(vortexResidues, 2);
    EXPECT_EQ(vortexBuffer, second);
}

TEST_F(HologramPreprocessingTest, PolarOfASmallerFieldSearchesResiduesUpToTheEdge)
{
    // A 64 x 64 field of a 128 x 128 hologram: no border band, so the residues the vortex pair
    // leaves in the half-size field are all counted.
    constexpr int N = 128;
    ProcChainHoloToGPU upload({N, N});
    const ProcChainImageToPolar polar({N, N}, {64, 64});
    const auto vortices = objectHologram(N, 20, 12, vortexPair);
    const auto [c0, c1, residues, buffer] = polar(upload(vortices.data()), {20, 12, 96});
    EXPECT_EQ(c0, 20);
    EXPECT_EQ(c1, 12);
    EXPECT_EQ(residues, 2);
}

} // namespace
} // namespace zv::test
