/*
 * Checks the chains that count a frame's values into a histogram and that map them linearly from
 * one interval onto another. Both take a small list of floats as parameters, where zeros or equal
 * ends can mean "use the default or the data's own range", and most tests pin those special
 * meanings. The same rules are tried on index volumes, planes, gradient volumes and byte images.
 * Inputs that would lead to a division by zero must be refused with a LogicError, while empty
 * frames are accepted.
 */
#include "PostProcessingFrames.h"

#include <algochain/procchain/ProcChainHistogram.h>
#include <algochain/procchain/ProcChainNormalize.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace zv::test {
namespace {

using namespace zv::framedata;
using namespace zv::test::frames;
using zv::algochain::ProcChainHistogram;
using zv::algochain::ProcChainNormalize;

double total(const std::vector<double>& counts)
{
    return std::accumulate(counts.begin(), counts.end(), 0.0);
}

/// 1.33, 1.33 + 0.07 / 99, ..., 1.40 in a 4 x 5 x 5 volume.
RIVol rampVolume()
{
    // Neighbouring values are 0.07 / 99, about 0.0007, apart. The last one is set to the literal
    // 1.40f so that the maximum can be compared exactly, free of rounding in the formula.
    std::vector<float> values(100);
    for (int i = 0; i < 100; ++i)
        values[i] = static_cast<float>(1.33 + 0.07 * i / 99.0);
    values[99] = 1.40f;
    return riVol({4, 5, 5}, values);
}

TEST(HistogramChainTest, OwnRangeGives256BinsFromMinimumToMaximum)
{
    const ProcChainHistogram<RIVol, float> chain;
    EXPECT_FALSE(chain.isCuda());
    // The parameters are bin count, lower end and upper end. A count of 0 stands for 256, and ends
    // that are both 0 stand for the frame's own minimum and maximum.
    const auto histogram = chain({0.0f, 0.0f, 0.0f}, rampVolume());
    ASSERT_EQ(histogram.binCount, 256);
    ASSERT_EQ(histogram.binStarts.size(), 256u);
    EXPECT_DOUBLE_EQ(histogram.min, static_cast<double>(1.33f));
    EXPECT_DOUBLE_EQ(histogram.max, static_cast<double>(1.40f));
    EXPECT_DOUBLE_EQ(histogram.binStarts[0], static_cast<double>(1.33f));
    // The bin width is the range divided by bins - 1, not by bins, which is why there are 255
    // steps and the last bin starts at the maximum itself.
    EXPECT_NEAR(histogram.binStarts[1] - histogram.binStarts[0], 0.07 / 255, 1e-8);
    EXPECT_DOUBLE_EQ(histogram.binStarts[255], static_cast<double>(1.40f));
    // The maximum sits on the last bin start; the division may round it into the bin before.
    EXPECT_EQ(histogram.counts[254] + histogram.counts[255], 1.0);
    EXPECT_EQ(total(histogram.counts), 100.0);
}

TEST(HistogramChainTest, ValuesOutsideTheGivenRangeLandInTheEndBins)
{
    std::vector<float> values{1.30f, 1.32f, 1.33f, 1.365f, 1.40f, 1.45f};
    const ProcChainHistogram<RIVol, float> volumeChain;
    const auto histogram = volumeChain({64.0f, 1.33f, 1.40f}, riVol({1, 2, 3}, values));
    ASSERT_EQ(histogram.binCount, 64);
    // Bin 0 takes 1.30, 1.32 and the lower end 1.33; the last bin takes 1.40 and 1.45. The middle
    // value gives 0.035 / (0.07 / 63) = 31.5 and falls into bin 31. Nothing is dropped, so the
    // total stays 6.
    EXPECT_EQ(histogram.counts[0], 3.0);
    EXPECT_EQ(histogram.counts[63], 2.0);
    EXPECT_EQ(total(histogram.counts), 6.0);

    // A plane counts the same way; a fractional bin count is truncated.
    const ProcChainHistogram<RIPlane, float> planeChain;
    const auto plane = frameOf<RIPlane>({2, 3}, values, annotations::RIPlane(riRecord(), 4));
    const auto planeHistogram = planeChain({64.7f, 1.33f, 1.40f}, plane);
    EXPECT_EQ(planeHistogram.binCount, 64);
    EXPECT_EQ(planeHistogram.counts, histogram.counts);
}

TEST(HistogramChainTest, GradientVolumeCountsNormsOverItsAnnotatedRange)
{
    const std::vector<float2> pairs{{1.3f, 0.0f}, {1.4f, 0.5f}, {1.35f, 1.0f}, {1.36f, 2.0f}};
    const ProcChainHistogram<RIGradVol, float> chain;
    const auto annotated = frameOf<RIGradVol>({1, 2, 2}, pairs, gradRecord(0.0, 1.0));
    // The parameters' range plays no part.
    const auto histogram = chain({3.0f, 100.0f, 200.0f}, annotated);
    EXPECT_EQ(histogram.binCount, 3);
    EXPECT_EQ(histogram.min, 0.0);
    EXPECT_EQ(histogram.max, 1.0);
    EXPECT_EQ(histogram.counts, (std::vector<double>{1, 1, 2}));

    // An annotated range of 0 to 0 counts as absent and the norms' own range 0 to 2 is used. The
    // bins then start at 0, 1 and 2, and 0 and 0.5 both fall into the first.
    const auto unannotated = frameOf<RIGradVol>({1, 2, 2}, pairs, gradRecord(0.0, 0.0));
    const auto own = chain({3.0f, 0.0f, 0.0f}, unannotated);
    EXPECT_EQ(own.min, 0.0);
    EXPECT_EQ(own.max, 2.0);
    EXPECT_EQ(own.counts, (std::vector<double>{2, 1, 1}));
}

TEST(HistogramChainTest, FluorescenceCountsOverItsOwnByteRange)
{
    const ProcChainHistogram<FluoImage, unsigned char> chain;
    const auto histogram = chain({0, 0, 0}, fluoImage({2, 3}, {10, 10, 20, 200, 250, 250}));
    EXPECT_EQ(histogram.binCount, 256);
    EXPECT_EQ(histogram.min, 10.0);
    EXPECT_EQ(histogram.max, 250.0);
    // The two smallest bytes sit on the first bin start and the two largest on the last, so both
    // end bins hold 2 although the range does not begin at 0.
    EXPECT_EQ(histogram.counts[0], 2.0);
    EXPECT_EQ(histogram.counts[255], 2.0);
    EXPECT_EQ(total(histogram.counts), 6.0);
}

TEST(HistogramChainTest, BinCountsWithoutWidthAreRefused)
{
    const ProcChainHistogram<RIVol, float> chain;
    // One bin would give a width of range / 0. The value 1.5 is truncated to 1 and fails for the
    // same reason; a negative count and NaN cannot be turned into a number of bins at all.
    for (float bins : {1.0f, 1.5f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(bins);
        EXPECT_THROW(chain({bins, 1.33f, 1.40f}, rampVolume()), LogicError);
    }
    expectLoggedThrow<LogicError>(
        [&] {
            chain({1.0f, 1.33f, 1.40f}, rampVolume());
        },
        "Histogram: 1 bins cannot be counted (2 or more, or 0 for 256)");
    const ProcChainHistogram<FluoImage, unsigned char> fluo;
    EXPECT_THROW(fluo({1, 0, 0}, fluoImage({1, 2}, {1, 2})), LogicError);
}

TEST(HistogramChainTest, EqualNonZeroEndsAreRefused)
{
    const ProcChainHistogram<RIVol, float> chain;
    // Equal ends select the data's own range at 0 alone; any other equal pair has zero width and
    // is an error. The message prints the float widened to double, hence 1.350000023841858 for
    // 1.35f.
    expectLoggedThrow<LogicError>(
        [&] {
            chain({16.0f, 1.35f, 1.35f}, rampVolume());
        },
        "Histogram: the range 1.350000023841858 to 1.350000023841858 has no width");
    const ProcChainHistogram<RIGradVol, float> gradient;
    // The parameter ends are 0 here, yet the call must fail: for gradient volumes the range comes
    // from the record, and 0.2 to 0.2 has no width.
    const auto frame = frameOf<RIGradVol>({1, 1, 2}, {{1.3f, 0.2f}, {1.3f, 0.2f}}, gradRecord(0.2, 0.2));
    EXPECT_THROW(gradient({16.0f, 0.0f, 0.0f}, frame), LogicError);
}

TEST(HistogramChainTest, EmptyFrameOverItsOwnRangeGivesAnEmptyHistogram)
{
    const ProcChainHistogram<RIVol, float> chain;
    const auto histogram = chain({0.0f, 0.0f, 0.0f}, RIVol({0, 4, 4}, nullptr, riRecord()));
    // Without values there is no range to find, so the default of 256 bins does not apply and the
    // result has none. The pointer is null and must not be read.
    EXPECT_EQ(histogram.binCount, 0);
    EXPECT_TRUE(histogram.counts.empty());
    EXPECT_EQ(histogram.min, 0.0);
    EXPECT_EQ(histogram.max, 0.0);

    const ProcChainHistogram<RIGradVol, float> gradient;
    EXPECT_EQ(gradient({0.0f, 0.0f, 0.0f}, RIGradVol({0, 0, 0}, nullptr, gradRecord())).binCount, 0);

    // With a range given, the bins exist and count nothing.
    const auto ranged = chain({8.0f, 1.0f, 2.0f}, RIVol({0, 4, 4}, nullptr, riRecord()));
    EXPECT_EQ(ranged.binCount, 8);
    EXPECT_EQ(total(ranged.counts), 0.0);
}

TEST(HistogramChainTest, NanVolumeIsCountedWithoutFailing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ProcChainHistogram<RIVol, float> chain;
    const auto histogram = chain({0.0f, 0.0f, 0.0f}, riVol({2, 2, 2}, std::vector<float>(8, nan)));
    EXPECT_EQ(histogram.binCount, 256);
    // Each NaN is still counted once, so the sum of the counts equals the number of voxels even
    // when no finite range exists.
    EXPECT_EQ(total(histogram.counts), 8.0);
}

TEST(NormalizeChainTest, MapsTheInputIntervalOntoTheOutputInterval)
{
    const ProcChainNormalize<RIVol, float> chain;
    EXPECT_FALSE(chain.isCuda());
    const RIVol input = riVol({1, 1, 5}, {1.30f, 1.33f, 1.365f, 1.40f, 1.50f});
    // The four parameters are input low, input high, output low, output high. 1.365 is halfway,
    // 0.035 / 0.07 = 0.5; values outside the input interval are clamped to the output ends and not
    // extrapolated.
    const RIVol output = chain({1.33f, 1.40f, 0.0f, 1.0f}, input);
    const auto values = valuesOf(output);
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_NEAR(values[2], 0.5f, 1e-6);
    EXPECT_EQ(values[3], 1.0f);
    EXPECT_EQ(values[4], 1.0f);
    EXPECT_EQ(output.dims(), input.dims());
    // The record passes through unchanged, so after this call its index range describes the input
    // and not the mapped values between 0 and 1.
    EXPECT_TRUE(output.annotations() == input.annotations());
}

TEST(NormalizeChainTest, EqualOutputEndsStretchOntoTheDataRange)
{
    const ProcChainNormalize<RIPlane, float> chain;
    const std::vector<float> values{1.33f, 1.35f, 1.37f, 1.40f};
    const auto plane = frameOf<RIPlane>({2, 2}, values, annotations::RIPlane(riRecord(), 0));
    // Equal output ends select the frame's own range, 1.33 to 1.40, as the target. The input
    // interval is the same range here, so the mapping changes nothing beyond rounding.
    const auto same = valuesOf(chain({1.33f, 1.40f, 0.0f, 0.0f}, plane));
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_NEAR(same[i], values[i], 1e-6) << i;
    // Now 1.33 to 1.35 is stretched onto 1.33 to 1.40: 1.35 arrives at the upper end, and 1.37
    // lies beyond the input interval and is clamped to the same 1.40.
    const auto stretched = valuesOf(chain({1.33f, 1.35f, 0.0f, 0.0f}, plane));
    EXPECT_NEAR(stretched[1], 1.40f, 1e-6);
    EXPECT_NEAR(stretched[2], 1.40f, 1e-6);
}

TEST(NormalizeChainTest, FluorescenceTruncatesTowardZero)
{
    const ProcChainNormalize<FluoImage, unsigned char> chain;
    const auto output = chain({0, 100, 0, 255}, fluoImage({1, 3}, {0, 50, 200}));
    // 50 maps to 0.5 · 255 = 127.5 and is cut to 127, where rounding would give 128. 200 is
    // clamped to 255 before it could overflow the byte.
    EXPECT_EQ(valuesOf(output), (std::vector<unsigned char>{0, 127, 255}));
}

TEST(NormalizeChainTest, FrameWithoutDataGivesAnEmptyFrame)
{
    const ProcChainNormalize<RIVol, float> chain;
    // A default-constructed volume has no data; the chain returns an empty frame instead of
    // treating it as an error.
    const RIVol output = chain({1.33f, 1.40f, 0.0f, 1.0f}, RIVol());
    EXPECT_EQ(output.data(), nullptr);
}

TEST(NormalizeChainTest, InputIntervalWithoutWidthIsRefused)
{
    const ProcChainNormalize<RIVol, float> chain;
    // Mapping divides by the width of the input interval, so equal input ends are refused. Equal
    // output ends are allowed, as they have a meaning of their own.
    expectLoggedThrow<LogicError>(
        [&] {
            chain({1.35f, 1.35f, 0.0f, 1.0f}, rampVolume());
        },
        "Normalisation: the input interval 1.350000023841858 to 1.350000023841858 has no "
        "width");
    const ProcChainNormalize<FluoImage, unsigned char> fluo;
    EXPECT_THROW(fluo({7, 7, 0, 255}, fluoImage({1, 1}, {1})), LogicError);
}

TEST(NormalizeChainTest, NamesIdentifyTheVariants)
{
    // The extra parentheses are needed: the comma between the template arguments would otherwise
    // split the macro's argument.
    EXPECT_EQ((ProcChainNormalize<RIVol, float>().name()), "normalizeRI");
    EXPECT_EQ((ProcChainNormalize<RIPlane, float>().name()), "normalizeRI2D");
    EXPECT_EQ((ProcChainNormalize<FluoImage, unsigned char>().name()), "normalizeFluo");
}

} // namespace
} // namespace zv::test
