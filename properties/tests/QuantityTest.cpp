/*
 * Checks that length literals convert between metres and their milli, micro and nano units by the
 * right factor, and that Quantity and RIType compare as plain doubles do, NaN included.
 */
#include <properties/Quantity.h>
#include <properties/RIType.h>

#include <gtest/gtest.h>

#include <limits>

namespace zv {
namespace {

using namespace zv::literals;

TEST(QuantityTest, LiteralsKeepTheirUnitAndConvertByWholeFactors)
{
    const auto five = 5_mm;
    EXPECT_EQ(five.count(), 5.0);
    // 0.005 has no exact binary form, so this check and the way back allow a few units in the last
    // place.
    const Distance metres = five;
    EXPECT_DOUBLE_EQ(metres.count(), 0.005);
    const Quantity<_distance, double, std::milli> back = metres;
    EXPECT_DOUBLE_EQ(back.count(), 5.0);

    const Quantity<_distance, double, std::nano> nano = 1_m;
    EXPECT_EQ(nano.count(), 1e9);
    const Distance fromMicro = 300_um;
    EXPECT_DOUBLE_EQ(fromMicro.count(), 0.0003);
    EXPECT_EQ((2.5_nm).count(), 2.5);
    // 2^53 + 1 does not fit a double; the tie rounds to the even neighbour 2^53, one less than
    // written.
    EXPECT_EQ((9007199254740993_m).count(), 9007199254740992.0);
}

TEST(QuantityTest, ComparisonsFollowIeeeRules)
{
    const Distance a(1.0);
    const Distance b(2.0);
    const Distance n(std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a == Distance(1.0));
    EXPECT_FALSE(n == n);
    EXPECT_TRUE(n != n);
    EXPECT_FALSE(n < a);
    EXPECT_FALSE(n > a);
}

TEST(RITypeTest, DefaultIsZeroAndNaNComparesFalse)
{
    EXPECT_TRUE(RIType() == 0.0);
    EXPECT_EQ(double(RIType(1.5)), 1.5);
    const RIType n(std::numeric_limits<double>::quiet_NaN());
    const RIType m(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(n == m);
    EXPECT_TRUE(n != m);
    EXPECT_FALSE(n < m);
    EXPECT_FALSE(n > m);
    // Defining <= as "not >" would give true here, since > is already false for NaN.
    EXPECT_FALSE(n <= m);
    EXPECT_FALSE(n >= m);
    EXPECT_TRUE(RIType(1.33) < RIType(1.52));
    EXPECT_TRUE(RIType(1.33) <= RIType(1.33));
}

} // namespace
} // namespace zv
