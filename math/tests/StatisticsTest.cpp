#include <zvmath/Statistics.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace zv::stats {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::array<double, 4> quantiles(const Stats& s)
{
    return {s.quantile2_5, s.quantile25, s.quantile75, s.quantile97_5};
}

TEST(StatisticsTest, SummarisesOneToFour)
{
    const Stats s = computeStatistics({4, 2, 3, 1});
    EXPECT_EQ(s.sum, 10);
    EXPECT_EQ(s.count, 4u);
    EXPECT_EQ(s.mean, 2.5);
    EXPECT_DOUBLE_EQ(s.stdDev, std::sqrt(1.25));
    EXPECT_DOUBLE_EQ(s.varCoeff, std::sqrt(1.25) / 2.5);
    const std::array<double, 4> expected{1.075, 1.75, 3.25, 3.925};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(quantiles(s)[i], expected[i]);
    }
}

TEST(StatisticsTest, NaNValuesAreDropped)
{
    const Stats s = computeStatistics({NaN, 2});
    EXPECT_EQ(s.count, 1u);
    EXPECT_EQ(s.sum, 2);
    EXPECT_EQ(s.mean, 2);
    EXPECT_EQ(s.stdDev, 0);
    EXPECT_EQ(s.varCoeff, 0);
    for (double q : quantiles(s)) {
        EXPECT_EQ(q, 2);
    }
}

TEST(StatisticsTest, ASingleValueIsItsOwnQuantileFromTheSortedEntryToo)
{
    // The top rank has no upper neighbour: nothing past the end may be read.
    const Stats s = computeStatisticsFromSorted({7.5});
    for (double q : quantiles(s)) {
        EXPECT_EQ(q, 7.5);
    }
    EXPECT_EQ(s.stdDev, 0);
}

TEST(StatisticsTest, NoValuesGiveNaNEverywhere)
{
    for (const std::vector<double>& values : {std::vector<double>{}, std::vector<double>{NaN, NaN}}) {
        SCOPED_TRACE(values.size());
        const Stats s = computeStatistics(values);
        EXPECT_EQ(s.count, 0u);
        for (double field :
             {s.sum, s.mean, s.stdDev, s.varCoeff, s.quantile2_5, s.quantile25, s.quantile75, s.quantile97_5}) {
            EXPECT_TRUE(std::isnan(field));
        }
    }
}

TEST(StatisticsTest, CoefficientOfVariationNeedsAPositiveMean)
{
    const Stats s = computeStatistics({-1, 1});
    EXPECT_EQ(s.mean, 0);
    EXPECT_TRUE(std::isnan(s.varCoeff));
    EXPECT_TRUE(std::isnan(computeStatistics({-3, -1}).varCoeff));
}

TEST(StatisticsTest, InfinitiesAreKept)
{
    const Stats s = computeStatistics({1, std::numeric_limits<double>::infinity()});
    EXPECT_EQ(s.count, 2u);
    EXPECT_TRUE(std::isinf(s.sum));
}

TEST(StatisticsTest, AgreesWithNumPyLinearPercentiles)
{
    // numpy 1.24: rng = default_rng(20261217); v = rng.normal(1.38, 0.04, 23); v[5] = v[17] = nan;
    // np.percentile(v[~isnan(v)], [2.5, 25, 75, 97.5], method='linear'), v.sum(), v.mean(), v.std().
    const std::vector<double> values{1.3545037063318173, 1.363715538091411,  1.3609213950789056,
                                     1.3867029708606462, 1.3432401373486138, NaN,
                                     1.3713012989062008, 1.3736549695138474, 1.4077770642488914,
                                     1.3497042752884498, 1.3476697965969038, 1.4040562563389605,
                                     1.378580050819836,  1.4766028738824954, 1.427448600898042,
                                     1.370044293389407,  1.3924039575236626, NaN,
                                     1.3449763894847273, 1.4368450663940846, 1.470309174745181,
                                     1.4172750509119623, 1.3613997197892094};
    const std::array<double, 4> numpyQuantiles{1.3441082634166706, 1.3609213950789056, 1.4077770642488914,
                                               1.4734560243138382};
    const Stats s = computeStatistics(values);
    EXPECT_EQ(s.count, 21u);
    EXPECT_NEAR(s.sum, 29.139132586443257, 1e-12);
    EXPECT_NEAR(s.mean, 1.3875777422115836, 1e-13);
    EXPECT_NEAR(s.stdDev, 0.03847478782577232, 1e-13);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(quantiles(s)[i], numpyQuantiles[i], 1e-13);
    }
}

} // namespace
} // namespace zv::stats
