/*
 * Checks sampled cosine and sine bases and the series summed from them. Many comparisons are
 * exact, so they pin the float arithmetic and the order of summation, not just approximate values.
 * Zero lengths and coefficient counts that do not fit together are covered too.
 */
#include <zvmath/FourierBase.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace zv::math {
namespace {

TEST(FourierBaseTest, OrderZeroIsConstant)
{
    EXPECT_EQ(fourierBase1DCos(0, 4), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_EQ(fourierBase1DSin(0, 3), (std::vector<float>{0, 0, 0}));
}

TEST(FourierBaseTest, SamplesAreTakenInSinglePrecision)
{
    const auto c = fourierBase1DCos(1, 4);
    const auto s = fourierBase1DSin(1, 4);
    ASSERT_EQ(c.size(), 4u);
    // The step is itself a float before the index multiplies it; a step kept in double could
    // change the last bit and fail the exact comparisons.
    const float step = 6.2831855f / 4.0f;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c[i], std::cos(static_cast<float>(i) * step));
        EXPECT_EQ(s[i], std::sin(static_cast<float>(i) * step));
    }
    // Sample 2 of 4 lies at pi and sample 1 at pi/2.
    EXPECT_NEAR(c[2], -1.0f, 1e-6f);
    EXPECT_NEAR(s[1], 1.0f, 1e-6f);
}

TEST(FourierBaseTest, LengthZeroGivesNothing)
{
    EXPECT_TRUE(fourierBase1DCos(3, 0).empty());
    EXPECT_TRUE(fourierBase1DSin(3, 0).empty());
    EXPECT_TRUE(fourierBaseEvaluation1D({1.0}, {}, 0).empty());
}

TEST(FourierBaseTest, SeriesOfOneCoefficientIsConstant)
{
    EXPECT_EQ(fourierBaseEvaluation1D({2.5}, {}, 5), (std::vector<float>(5, 2.5f)));
}

TEST(FourierBaseTest, SeriesAddsCosineAndSineTermsInOrder)
{
    const std::size_t n = 16;
    // The first cosine coefficient is the constant term, hence three cosine but two sine
    // coefficients.
    const auto series = fourierBaseEvaluation1D({0.5, 2.0, -1.0}, {3.0, 0.25}, n);
    const auto c1 = fourierBase1DCos(1, n), c2 = fourierBase1DCos(2, n);
    const auto s1 = fourierBase1DSin(1, n), s2 = fourierBase1DSin(2, n);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        float expected = 0;
        // Float addition is not associative, so the terms must be added in this order to match
        // exactly.
        expected += 0.5f;
        expected += 2.0f * c1[i];
        expected += 3.0f * s1[i];
        expected += -1.0f * c2[i];
        expected += 0.25f * s2[i];
        EXPECT_EQ(series[i], expected);
    }
}

TEST(FourierBaseTest, MismatchedCoefficientCountsAreRefused)
{
    struct Case
    {
        std::vector<double> cos;
        std::vector<double> sin;
    };
    // Valid input has one cosine coefficient more than sine; here the differences are 0, 2, 0 and
    // -1.
    for (const Case& c : {Case{{}, {}}, Case{{1, 2}, {}}, Case{{1}, {1}}, Case{{}, {1}}}) {
        SCOPED_TRACE(c.cos.size() * 10 + c.sin.size());
        try {
            fourierBaseEvaluation1D(c.cos, c.sin, 4);
            ADD_FAILURE() << "expected std::runtime_error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Different numbers of cos and sin coefficients");
        }
    }
}

} // namespace
} // namespace zv::math
