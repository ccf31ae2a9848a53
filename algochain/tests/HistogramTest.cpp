/*
 * Checks the counting step beneath the histogram chains and the plain parameter records beside it.
 * A value goes to bin floor((value - min) / width) with width = (max - min) / (bins - 1), clamped
 * to the end bins; equal limits of 0 take the range from the data. Two helpers build and compare
 * histograms, so most tests are tables of values and expected counts. The rest cover large inputs,
 * bad bin counts, and defaults, copies and moves of the records.
 */
#include <algochain/parameters/Histogram.h>
#include <algochain/parameters/PeronaMalik.h>
#include <algochain/parameters/RiToRgba.h>
#include <algochain/parameters/ThresholdingType.h>
#include <algochain/proc/numeric/ProcHistogram.h>

#include <zvtools/ColorMap.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv::test {
namespace {

using algochain::ProcHistogram;
using algochain::parameters::Histogram;

template <class T>
Histogram histogramOf(const std::vector<T>& values, int bins, T lower, T upper)
{
    // The element type is named explicitly by the callers, so literal limits such as 0 convert to
    // it instead of clashing in the deduction of T.
    Histogram h;
    ProcHistogram<T>().apply(&h, values.data(), values.size(), bins, lower, upper);
    return h;
}

void expectHistogram(const Histogram& h, double min, double max, const std::vector<double>& starts,
                     const std::vector<double>& counts)
{
    EXPECT_EQ(h.min, min);
    EXPECT_EQ(h.max, max);
    EXPECT_EQ(h.binCount, static_cast<int>(counts.size()));
    EXPECT_EQ(h.counts, counts);
    // The sizes are asserted before the loop because it indexes both vectors. A failure leaves
    // just this helper and not the calling test, so callers set a SCOPED_TRACE to show which case
    // failed.
    ASSERT_EQ(h.binStarts.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_DOUBLE_EQ(h.binStarts[i], starts[i]) << "bin " << i;
}

TEST(HistogramTest, BytesWithTheRangeFromTheData)
{
    const std::vector<unsigned char> values{0, 1, 2, 3};
    {
        SCOPED_TRACE("4 bins");
        expectHistogram(histogramOf<unsigned char>(values, 4, 0, 0), 0, 3, {0, 1, 2, 3}, {1, 1, 1, 1});
    }
    {
        SCOPED_TRACE("2 bins: the maximum alone fills the last bin");
        // The width is 3 / (2 - 1) = 3, so 0, 1 and 2 all fall into bin 0 and 3 alone starts bin
        // 1.
        expectHistogram(histogramOf<unsigned char>(values, 2, 0, 0), 0, 3, {0, 3}, {3, 1});
    }
}

TEST(HistogramTest, CaseTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        std::vector<double> values;
        int bins;
        double lower;
        double upper;
        double min;
        double max;
        std::vector<double> starts;
        std::vector<double> counts;
    };
    // The first row: width 1, so 0.5 gives -0.5 and goes to bin 0, 1.5 gives 0.5 and joins it, and
    // 9 is clamped to bin 1. Very large quotients behave differently: 1e300 and infinity lie above
    // the range but are expected in bin 0, not in the last. With no values and given limits the
    // bin starts are still filled in, while an automatic range without usable values becomes 0 to
    // 0.
    const std::vector<Case> cases{
        {"below the range to bin 0, above it to the last", {0.5, 1.5, 9}, 2, 1, 2, 1, 2, {1, 2}, {2, 1}},
        {"constant data: width 0, all in bin 0", {5, 5, 5}, 3, 0, 0, 5, 5, {5, 5, 5}, {3, 0, 0}},
        {"NaN in bin 0, ignored by the range", {nan, 1, 2, 3}, 3, 0, 0, 1, 3, {1, 2, 3}, {2, 1, 1}},
        {"quotients beyond 32 bits in bin 0",
         {1e300, -1e300, inf, 1.5},
         4,
         1,
         2,
         1,
         2,
         {1, 4.0 / 3, 5.0 / 3, 2},
         {3, 1, 0, 0}},
        {"no values", {}, 4, 1, 2, 1, 2, {1, 4.0 / 3, 5.0 / 3, 2}, {0, 0, 0, 0}},
        {"no values, range from the data", {}, 2, 0, 0, 0, 0, {0, 0}, {0, 0}},
        {"only NaN, range from the data", {nan, nan}, 2, 0, 0, 0, 0, {0, 0}, {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectHistogram(histogramOf<double>(c.values, c.bins, c.lower, c.upper), c.min, c.max, c.starts, c.counts);
    }
}

TEST(HistogramTest, FloatNaNGoesToTheFirstBin)
{
    const std::vector<float> values{std::numeric_limits<float>::quiet_NaN(), 0.25f, 1.0f};
    // The limits are given, so the NaN cannot affect the range. It joins 0.25 in bin 0, and 1.0
    // sits on the start of bin 1.
    expectHistogram(histogramOf<float>(values, 2, 0.0f, 1.0f), 0, 1, {0, 1}, {2, 1});
}

TEST(HistogramTest, LargeInputsCountLikeTheSerialRule)
{
    // Large enough to be counted by several threads; the counts must still sum to n and match
    // a plain count of the rule.
    std::vector<float> values(300000);
    // 7919 shares no factor with 1000, so the values step through 0.0 to 99.9 in scattered order,
    // each occurring 300 times. Neighbouring elements fall into different bins, which exercises
    // the merging of partial counts.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>((i * 7919) % 1000) / 10.0f;
    const Histogram h = histogramOf<float>(values, 16, 0.0f, 0.0f);
    std::vector<double> expected(16, 0.0);
    const double width = (h.max - h.min) / 15.0;
    for (float v : values)
        expected[static_cast<std::size_t>(std::min(15.0, std::floor((v - h.min) / width)))] += 1;
    // Counts are whole numbers far below 2^53, so doubles hold them exactly and the vectors can be
    // compared with equality.
    EXPECT_EQ(h.counts, expected);

    std::vector<unsigned char> bytes(300000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>((i * 31) % 251);
    // The remainders run from 0 to 250, which is the maximum expected below; the sum shows that no
    // byte is lost or counted twice.
    const Histogram hb = histogramOf<unsigned char>(bytes, 8, 0, 0);
    double total = 0;
    for (double c : hb.counts)
        total += c;
    EXPECT_EQ(total, 300000.0);
    EXPECT_EQ(hb.max, 250.0);
}

TEST(HistogramTest, WithoutBinsValuesThrowAndTheRecordIsEmptied)
{
    const std::vector<float> values{1, 2};
    Histogram h{{1, 2}, {0, 1}, 0, 1, 2};
    // With 0 bins the first value has no bin to go to. The old contents are gone by the time the
    // exception leaves, so a caller cannot fall back on the earlier histogram.
    EXPECT_THROW(ProcHistogram<float>().apply(&h, values.data(), values.size(), 0, 0.0f, 0.0f), std::out_of_range);
    EXPECT_TRUE(h.counts.empty());
    EXPECT_TRUE(h.binStarts.empty());

    Histogram none{{1}, {0}, 0, 1, 1};
    // Zero bins are no error in themselves: with no values to place, the call succeeds and empties
    // the record.
    ProcHistogram<float>().apply(&none, values.data(), 0, 0, 0.0f, 0.0f);
    EXPECT_TRUE(none.counts.empty());
    EXPECT_EQ(none.binCount, 0);

    Histogram kept{{1}, {0}, 0, 1, 1};
    // A negative count fails earlier, with a different exception type and before the record is
    // changed, so the old counts survive.
    EXPECT_THROW(ProcHistogram<float>().apply(&kept, values.data(), values.size(), -1, 0.0f, 0.0f), std::length_error);
    EXPECT_EQ(kept.counts, std::vector<double>{1});
}

TEST(HistogramTest, RecordsAreValues)
{
    Histogram source{{1, 2}, {0, 1}, 0, 1, 2};
    Histogram copy = source;
    // Changing the copy must not reach the source, which shows that the vectors are copied and not
    // shared.
    copy.counts[0] = 7;
    EXPECT_EQ(source.counts, (std::vector<double>{1, 2}));
    Histogram moved = std::move(source);
    EXPECT_EQ(moved.counts, (std::vector<double>{1, 2}));
    EXPECT_TRUE(source.counts.empty()); // NOLINT(bugprone-use-after-move): the move leaves it empty
    EXPECT_TRUE(source.binStarts.empty());

    const Histogram empty;
    EXPECT_TRUE(empty.counts.empty());
    EXPECT_EQ(empty.min, 0);
    EXPECT_EQ(empty.max, 0);
    EXPECT_EQ(empty.binCount, 0);
}

TEST(HistogramTest, RiToRgbaAndPeronaMalikDefaultsAndAssignment)
{
    const algochain::parameters::RiToRgba none;
    EXPECT_EQ(none.colorMap, nullptr);
    EXPECT_FALSE(none.riRange.has_value());

    const ColorMap& map = ColorMap::GRAYSCALE;
    algochain::parameters::RiToRgba withRange{nullptr, std::make_pair(1.33, 1.4)};
    const algochain::parameters::RiToRgba withoutRange{&map, std::nullopt};
    // Assigning from a record without a range must clear the range already present, not merge the
    // two. The colour map is held as a pointer and compared by address.
    withRange = withoutRange;
    EXPECT_EQ(withRange.colorMap, &map);
    EXPECT_FALSE(withRange.riRange.has_value());

    const algochain::parameters::PeronaMalik pm;
    EXPECT_EQ(pm.iterations, 0);
    EXPECT_EQ(pm.kThreshold, 0.0f);
    EXPECT_EQ(pm.sigma, 0.0f);
    // Being an aggregate is what allows the braces below, which fill iterations, kThreshold and
    // sigma in that order. Adding a constructor or reordering the fields would break or silently
    // change such initialisers.
    static_assert(std::is_aggregate_v<algochain::parameters::PeronaMalik>);
    const algochain::parameters::PeronaMalik set{3, 0.01f, 2.5f};
    algochain::parameters::PeronaMalik assigned;
    assigned = set;
    EXPECT_EQ(assigned.iterations, 3);
    EXPECT_EQ(assigned.kThreshold, 0.01f);
    EXPECT_EQ(assigned.sigma, 2.5f);

    // Pins the numeric values, so inserting or reordering enumerators fails here before it can
    // affect code that uses the numbers.
    EXPECT_EQ(static_cast<int>(algochain::parameters::Otsu), 0);
    EXPECT_EQ(static_cast<int>(algochain::parameters::Yen), 1);
}

} // namespace
} // namespace zv::test
