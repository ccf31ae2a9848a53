/*
 * Pins down how the stain records behave as values: how a colour is parsed from text and formatted
 * back, which defaults a new record has, and how records compare. Stains, regions and colours are
 * ordered field by field, the first difference deciding. A NaN makes records unequal and
 * unordered, even against themselves, and several tests here depend on that rule. The last test
 * covers the defaults and equality of a range with its filter size.
 */
#include <algochain/StainColor.h>
#include <algochain/StainProperties.h>
#include <algochain/Stainwise.h>
#include <algochain/parameters/ValRange.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::test {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

void expectColor(const StainColor& color, int r, int g, int b)
{
    EXPECT_EQ(color.r, r);
    EXPECT_EQ(color.g, g);
    EXPECT_EQ(color.b, b);
}

TEST(StainColorTest, ParsesTextsAsStrtolReadsThem)
{
    struct Case
    {
        std::string text;
        int r, g, b;
    };
    // The first character is dropped, the rest is read in base 16 and the low 24 bits become the
    // channels: "ff0000" leaves f0000, so red is 15, and "#1234567" keeps 0x234567, which is 35,
    // 69, 103. The text "#-fffffffff" shows that saturation is at 32 bits: a wider integer would
    // hold the number itself, whose low 24 bits are 000001, and blue would be 1.
    const std::vector<Case> cases{
        {"#ff0000", 255, 0, 0},
        {"#00Ff0a", 0, 255, 10},
        {"ff0000", 15, 0, 0},          // the first character is dropped whatever it is
        {"#", 0, 0, 0},                // no digits
        {"#zz1234", 0, 0, 0},          // parsing stops at the first non-digit
        {"#1234567", 35, 69, 103},     // the low 24 bits
        {"#-1", 255, 255, 255},        // two's complement of -1
        {"#fffffffff", 255, 255, 255}, // beyond the 32-bit range: saturated
        {"#-fffffffff", 0, 0, 0},      // below it: the smallest value, low bits 0
        {"# 0x00ff00", 0, 255, 0},     // white space and prefix
        {"#0000ffgarbage", 0, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        expectColor(StainColor(c.text), c.r, c.g, c.b);
    }
}

TEST(StainColorTest, EmptyTextThrowsOutOfRange)
{
    // An empty text has no first character to drop, unlike "#", which merely has no digits after
    // it and gives black.
    EXPECT_THROW(StainColor(std::string()), std::out_of_range);
}

TEST(StainColorTest, FormatsLowerCaseTwoDigitsPerChannel)
{
    EXPECT_EQ(StainColor(255, 0, 0).toHexString(), "#ff0000");
    EXPECT_EQ(StainColor(1, 2, 3).toHexString(), "#010203");
    EXPECT_EQ(StainColor(171, 205, 239).toHexString(), "#abcdef");
    EXPECT_EQ(StainColor().toHexString(), "#000000");
}

TEST(StainColorTest, TextRoundTripsOverASampleOfColours)
{
    // The steps 15, 17 and 51 all divide 255, so each channel reaches both 0 and 255. That gives
    // 18 * 16 * 6 = 1728 colours.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 17)
            for (int b = 0; b < 256; b += 51) {
                const StainColor color(static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                       static_cast<unsigned char>(b));
                const std::string text = color.toHexString();
                ASSERT_EQ(StainColor(text), color) << text;
                ASSERT_EQ(text.size(), 7u);
            }
}

TEST(StainColorTest, OrdersByRedGreenBlue)
{
    // Red decides before the larger green and blue are looked at.
    EXPECT_LT(StainColor(0, 255, 255), StainColor(1, 0, 0));
    EXPECT_LT(StainColor(1, 2, 3), StainColor(1, 2, 4));
    EXPECT_FALSE(StainColor(1, 2, 3) < StainColor(1, 2, 3));
    EXPECT_LT(StainColor(127, 0, 0), StainColor(128, 0, 0)); // unsigned bytes
}

TEST(StainwiseTest, DefaultsAreARedHalfOpaqueCell)
{
    const Stainwise stain;
    EXPECT_EQ(stain.color, StainColor(255, 0, 0));
    EXPECT_EQ(stain.alpha, 0.5);
    EXPECT_EQ(stain.hardness, 0.5);
    EXPECT_EQ(stain.stainRegion, StainRegion());
    EXPECT_EQ(stain.id, -1);
    EXPECT_EQ(stain.name, "Cell");
    EXPECT_TRUE(stain.isVisible);
    EXPECT_FALSE(stain.asBackground);
    EXPECT_EQ(stain.riShift, 0.0);

    const StainProperties properties;
    EXPECT_EQ(properties.stainId, -1);
    EXPECT_EQ(properties.voxelCount, 0);
    EXPECT_EQ(properties.volume, 0.0);
}

TEST(StainwiseTest, EveryFieldTakesPartInEquality)
{
    const Stainwise base;
    // Each copy differs from base in one member, so a member that equality overlooked would leave
    // its copy equal to base and fail under its index. The size must grow with the list of changes
    // below.
    std::vector<Stainwise> changed(11, base);
    changed[0].color.b = 1;
    changed[1].alpha = 0.6;
    changed[2].hardness = 1;
    changed[3].stainRegion.indexMin = 1.3;
    changed[4].stainRegion.gradNormMax = 0.1;
    changed[5].id = 4;
    changed[6].name = "Nucleus";
    changed[7].isVisible = false;
    changed[8].asBackground = true;
    changed[9].riShift = 0.01;
    changed[10].stainRegion.indexMax = NaN;
    EXPECT_EQ(base, Stainwise());
    for (std::size_t i = 0; i < changed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(changed[i] == base);
        // Copy 10 holds a NaN, which makes it unequal to base but neither less nor greater, so it
        // is excused from having an order.
        EXPECT_TRUE(base < changed[i] || changed[i] < base || i == 10);
    }
}

TEST(StainwiseTest, OrdersByOpacityBeforeIdentity)
{
    Stainwise low;
    low.alpha = 0.4;
    // The ids are set against the opacities: if the id were compared first, 9 against 1 would
    // reverse the result.
    low.id = 9;
    Stainwise high;
    high.alpha = 0.6;
    high.id = 1;
    EXPECT_TRUE(low < high);
    EXPECT_FALSE(high < low);

    Stainwise first;
    first.id = 1;
    Stainwise second;
    second.id = 2;
    // Black sorts below the default red, so a comparison that took the colour before the id would
    // put second first.
    second.color = StainColor(0, 0, 0); // a later key: the id decides first
    EXPECT_TRUE(first < second);
    EXPECT_FALSE(second < first);

    Stainwise prefix;
    prefix.name = "Cel";
    EXPECT_TRUE(prefix < Stainwise());
    Stainwise accented;
    // The first byte 0xc3 is 195 and sorts above the 'C' of "Cell", which is 67. Read as a signed
    // char it would be -61 and sort below.
    accented.name = "\xc3\xa9"; // bytes compare unsigned: above every ASCII name
    EXPECT_TRUE(Stainwise() < accented);

    Stainwise hidden;
    hidden.isVisible = false;
    EXPECT_TRUE(hidden < Stainwise()); // false before true
}

TEST(StainwiseTest, NaNIsNeverEqualAndNeverOrdered)
{
    Stainwise odd;
    odd.alpha = NaN;
    EXPECT_FALSE(odd == odd);
    // The other opacity is in turn below, equal to and above the default 0.5, and NaN itself; none
    // of them may be ordered against NaN.
    for (double alpha : {0.0, 0.5, 1.0, NaN}) {
        Stainwise other;
        other.alpha = alpha;
        SCOPED_TRACE(alpha);
        EXPECT_FALSE(odd < other);
        EXPECT_FALSE(other < odd);
    }
    // A NaN in a later key stops the comparison there even when an even later key differs.
    Stainwise a;
    a.riShift = NaN;
    Stainwise b = a;
    // If the NaN were passed over as a tie, the comparison would go on to the colour and find b,
    // being black, less than a.
    b.color = StainColor(0, 0, 0);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);

    StainRegion region;
    region.indexMax = NaN;
    EXPECT_FALSE(region == region);
    EXPECT_FALSE(region < StainRegion());
    EXPECT_FALSE(StainRegion() < region);
}

TEST(StainRegionTest, OrdersLexicographically)
{
    // The second field decides, 2.0 against 2.5, although both later fields are larger on the
    // left.
    EXPECT_TRUE((StainRegion{1.0, 2.0, 0.0, 0.0}) < (StainRegion{1.0, 2.5, -1.0, -1.0}));
    EXPECT_TRUE((StainRegion{1.0, 2.0, 0.0, 0.1}) < (StainRegion{1.0, 2.0, 0.0, 0.2}));
    EXPECT_FALSE((StainRegion{1.0, 2.0, 0.0, 0.2}) < (StainRegion{1.0, 2.0, 0.0, 0.2}));
}

TEST(ValRangeTest, DefaultsAndEquality)
{
    using zv::algochain::parameters::ValRange;
    const ValRange<float2> range;
    EXPECT_EQ(range.first.x, 0.0f);
    EXPECT_EQ(range.first.y, 0.0f);
    EXPECT_EQ(range.second.x, 0.0f);
    EXPECT_EQ(range.second.y, 0.0f);
    EXPECT_EQ(range.filterSize, 7);
    EXPECT_TRUE(range == ValRange<float2>());

    ValRange<float2> other;
    other.filterSize = 5;
    EXPECT_FALSE(other == range);
    // This restores the default filter size, so the NaN set next is the sole reason for the
    // inequality.
    other = {};
    other.second.y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(other == other);

    const ValRange<unsigned char> bytes;
    EXPECT_EQ(bytes.first, 0);
    EXPECT_EQ(bytes.second, 0);
    EXPECT_EQ(bytes.filterSize, 7);
}

} // namespace
} // namespace zv::test
