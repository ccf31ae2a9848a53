/*
 * Checks how FocusMap reduces focus values per location to one per quick id and one per well, and
 * that both maps survive a round trip through QVariant.
 */
#include <acquisition/FocusMap.h>

#include <gtest/gtest.h>

#include <QVariant>

namespace zv {
namespace {

// FocusInfo holds z in metres: at(20) stores 20e-6.
FocusInfo at(double zMicrometres)
{
    FocusInfo focus;
    focus.z = zMicrometres * 1e-6;
    return focus;
}

// Takes the x offset in millimetres and stores metres. The offset orders locations in the map but
// does not change their quick id.
Location location(int x, int y, int number, double offsetXMm)
{
    return Location(WellAddress(x, y, ""), Position(Distance(offsetXMm * 1e-3), Distance(0.0), Distance(0.0)), number,
                    "location", "");
}

TEST(FocusMapTest, FromLocationsTheFirstOfANumberAndOfAWellWins)
{
    // In the map's order: B3 #0 at 0.1 mm, B3 #0 at 0.2 mm (the same quick id), B3 #1, C1 #0.
    const std::map<Location, FocusInfo> focus{{location(1, 2, 0, 0.2), at(20)},
                                              {location(1, 2, 0, 0.1), at(10)},
                                              {location(1, 2, 1, 0.0), at(30)},
                                              {location(2, 0, 0, 0.0), at(40)}};
    const FocusMap map(focus);

    // Four entries give three ids. The two B3 #0 entries collide, and the one at 0.1 mm wins
    // because the map sorts it first, although it is listed second.
    ASSERT_EQ(map.perLocation.size(), 3u);
    EXPECT_EQ(map.perLocation.at(location(1, 2, 0, 0).quickID()).z, at(10).z);
    EXPECT_EQ(map.perLocation.at(location(1, 2, 1, 0).quickID()).z, at(30).z);
    // Well x = 2, y = 0 with number 0 has the quick id 200000.
    EXPECT_EQ(map.perLocation.at(200000).z, at(40).z);
    ASSERT_EQ(map.perWell.size(), 2u);
    EXPECT_EQ(map.perWell.at(WellAddress(1, 2, "")).z, at(10).z);
    EXPECT_EQ(map.perWell.at(WellAddress(2, 0, "")).z, at(40).z);
}

TEST(FocusMapTest, TheTwoMapsAreCopiedAndTravelInAVariant)
{
    FocusInfo spotted = at(5);
    spotted.spotCenter = std::make_pair(12.5, -3.0);
    const FocusMap map({{101001, spotted}}, {{WellAddress(1, 1, "B2"), at(7)}});
    const FocusMap back = QVariant::fromValue(map).value<FocusMap>();
    ASSERT_EQ(back.perLocation.size(), 1u);
    EXPECT_EQ(back.perLocation.at(101001).spotCenter, spotted.spotCenter);
    ASSERT_EQ(back.perWell.size(), 1u);
    // The key was stored with the name "B2" and is found without it, so the name plays no part in
    // comparing addresses.
    EXPECT_EQ(back.perWell.at(WellAddress(1, 1, "")).z, at(7).z);
    EXPECT_TRUE(FocusMap().perLocation.empty() && FocusMap().perWell.empty());
}

} // namespace
} // namespace zv
