/*
 * Pins the text form of a focus result: z is held in metres and printed in micrometres with six
 * decimals, so 0.0000125 gives 12.500000um, and an absent spot centre prints as null.
 */
#include <definitions/acquisition/FocusInfo.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(FocusInfoTest, TextForm)
{
    struct Case
    {
        FocusInfo info;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{0.0000125, std::nullopt}, "(z=12.500000um, spot_center=null)"},
        {{-0.000002, std::make_pair(10.5, 3.0)}, "(z=-2.000000um, spot_center=(10.500000, 3.000000))"},
        {{0.0, std::nullopt}, "(z=0.000000um, spot_center=null)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(str(c.info), c.text);
}

} // namespace
} // namespace zv
