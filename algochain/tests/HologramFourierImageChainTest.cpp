/*
 * Runs the spectrum chain on the GPU and checks the byte picture it makes from a hologram. Most
 * inputs come from one seeded generator, so a test can rebuild the same hologram at will. The
 * picture is checked by its peak position, by the hologram record it carries on, and against a
 * reference computed by a peer script from files. The remaining tests cover refused bounds,
 * refused sizes and an injected FFT failure, and check that a chain still works after a refused or
 * failed call.
 */
#include <testsupport/Expect.h>
#include "Peers.h"

#include <algochain/ProcessingFatalError.h>
#include <algochain/procchain/ProcChainHologramFourierImage.h>
#include <algochain/testing/GpuFixture.h>

#include <definitions/BandPass1024.h>
#include <framestore/FrameKinds.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>

namespace zv::test {
namespace {

using algochain::ProcChainSpectrum;

// The same arguments give the same bytes, which lets a test repeat a call with equal input. Pixels
// stay within 100 to 140, so the mean far outweighs the noise and the zero frequency is the
// strongest one. The record index 7 is what the first test looks for in the picture.
framedata::Hologram hologram(int rows, int columns, unsigned seed)
{
    const auto n = static_cast<std::size_t>(rows * columns);
    auto data = std::make_unique<unsigned char[]>(n);
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(100, 140);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<unsigned char>(dist(gen));
    return framedata::Hologram({rows, columns}, std::move(data),
                               annotations::Hologram(BandPass1024(1, 2, 3, "BandPass"), 7));
}

using SpectrumChainTest = GpuFixture;

TEST_F(SpectrumChainTest, ZeroFrequencyLandsInTheCentre)
{
    // Neither size is square, so swapped rows and columns would move the peak. The second case
    // also turns the window on.
    for (const auto& [rows, columns, window] : {std::tuple{16, 32, 0.0}, std::tuple{64, 48, 0.1}}) {
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(columns));
        const ProcChainSpectrum chain(rows, columns, window, 1.0f, 1e6f);
        EXPECT_TRUE(chain.isCuda());
        const framedata::Hologram input = hologram(rows, columns, 3);
        const framedata::SpectrumImage picture = chain(input);
        EXPECT_EQ(static_cast<int>(picture.type()), 502);
        ASSERT_EQ(picture.dims(), input.dims());
        const auto n = static_cast<std::size_t>(rows * columns);
        const unsigned char* p = picture.data();
        const auto brightest = std::max_element(p, p + n) - p;
        // For 16 x 32 the centre is row 8, column 16, which is index 8 * 32 + 16 = 272.
        EXPECT_EQ(brightest, (rows / 2) * columns + columns / 2);
        EXPECT_EQ(p[brightest], 255);
        EXPECT_EQ(*std::min_element(p, p + n), 0);
        const auto* record = dynamic_cast<const annotations::Hologram*>(&picture.annotations());
        // The record is reached through a base reference, so the cast gives null if the picture
        // carries another kind; the assertion stops the test before the pointer is used.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->index().value(), 7);
        // The chain can be called again with the same buffers.
        EXPECT_EQ(chain(input), picture);
    }
}

TEST_F(SpectrumChainTest, AConstantHologramIsASinglePoint)
{
    // With 64 equal pixels every frequency but zero has no amplitude, so the logarithmic scale has
    // to show those points as 0. The one bright point is at index 36.
    const ProcChainSpectrum chain(8, 8, 0.0, 1.0f, 100.0f);
    auto data = std::make_unique<unsigned char[]>(64);
    std::fill(data.get(), data.get() + 64, 50);
    const framedata::Hologram flat({8, 8}, std::move(data), annotations::Hologram(BandPass1024(1, 2, 3, "B"), 0));
    const framedata::SpectrumImage picture = chain(flat);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(picture.data()[i], i == 4 * 8 + 4 ? 255 : 0) << i;
}

TEST_F(SpectrumChainTest, AgreesWithNumPy)
{
    const int rows = 32;
    const int columns = 64;
    const framedata::Hologram input = hologram(rows, columns, 9);
    const ProcChainSpectrum chain(rows, columns, 0.0, 0.5f, 1000.0f);
    const framedata::SpectrumImage picture = chain(input);

    const auto n = static_cast<std::size_t>(rows * columns);
    TemporaryDir dir;
    writeFloats(dir / "hologram", std::vector<float>(input.data(), input.data() + n));
    // The bounds passed as text must equal the 0.5 and 1000 given to the chain, or the two
    // pictures are scaled differently.
    runPeer({"spectrum", (dir / "hologram").string(), (dir / "out").string(), dimsText(std::array{rows, columns}),
             "0.5", "1000"});
    const auto expected = readFloats(dir / "out", n);
    // Single against double precision: a value on a truncation edge may land one level lower.
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_NEAR(picture.data()[i], expected[i], 1.0f) << i;
}

TEST_F(SpectrumChainTest, BadBoundsFailConstruction)
{
    expectLoggedOnce<LogicError>([] { ProcChainSpectrum(16, 16, 0.0, 0.0f, 10.0f); },
                                 "Logarithm of negative number is undefined.");
    // Equal bounds are refused too: the lower one must be strictly smaller.
    expectLoggedOnce<LogicError>([] { ProcChainSpectrum(16, 16, 0.0, 10.0f, 10.0f); },
                                 "condition lower bound < upper bound not fulfilled.");
}

TEST_F(SpectrumChainTest, AHologramOfAnotherSizeIsRefused)
{
    const ProcChainSpectrum chain(16, 16, 0.0, 1.0f, 1e6f);
    // Here the row count fits and only the columns differ, so a check of one extent would not be
    // enough.
    expectLoggedOnce<LogicError>([&] { chain(hologram(16, 32, 1)); },
                                 "The hologram of 16x32 elements does not fit the spectrum chain of 16x16.");
    expectLoggedOnce<LogicError>([&] { chain(hologram(8, 8, 1)); },
                                 "The hologram of 8x8 elements does not fit the spectrum chain of 16x16.");
    expectLoggedOnce<LogicError>([&] { chain(framedata::Hologram()); },
                                 "The hologram of 0x0 elements does not fit the spectrum chain of 16x16.");
    EXPECT_NO_THROW(chain(hologram(16, 16, 1)));
}

TEST_F(SpectrumChainTest, DeviceFailureIsFatalAndTheChainStaysUsable)
{
    const ProcChainSpectrum chain(16, 16, 0.0, 1.0f, 1e6f);
    // The failure is set up after construction, so it hits the transform of the first call. The
    // second call gets the same hologram and must succeed.
    failFftCalls(CUFFT_EXEC_FAILED, "cufftExecC2C");
    EXPECT_THROW(chain(hologram(16, 16, 2)), algochain::ProcessingFatalError);
    EXPECT_NO_THROW(chain(hologram(16, 16, 2)));
}

} // namespace
} // namespace zv::test
