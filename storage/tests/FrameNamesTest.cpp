/*
 * Pins how a frame's time becomes the name of its folder: whole milliseconds, padded with zeros,
 * with unusable times refused by the name and path functions alike.
 */
#include <storage/vol_files/FrameNames.h>
#include <storage/vol_files/index/FrameIndex.h>

#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Seconds = std::chrono::duration<double>;

TEST(FrameNamesTest, NamesAreWholeMillisecondsOfAtLeastTenDigits)
{
    // Halves round up: 0.0004 s is 0.4 ms and gives 0, 0.0005 s gives 1. Ten digits is a minimum
    // width, so 10000000 s becomes eleven digits, uncut.
    const std::vector<std::pair<double, std::string>> cases{
        {0.0, "0000000000"},    {0.0004, "0000000000"},  {0.0005, "0000000001"},
        {1.5, "0000001500"},    {12.3456, "0000012346"}, {3600.0, "0003600000"},
        {1.0001, "0000001000"}, {1.0004, "0000001000"},  {10000000.0, "10000000000"},
    };
    for (const auto& [seconds, name] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(zv::storage::makeFrameName(Seconds(seconds)), name);
        EXPECT_EQ(zv::storage::makeFramePath(Seconds(seconds)), boost::filesystem::path(name));
    }
}

// A negative time (or one that is no number) would give names such as "0000000-12".
TEST(FrameNamesTest, NegativeAndNonFiniteTimesAreRefused)
{
    // -0.0004 would round to zero and look like a valid name, yet it is refused, so the sign must
    // be checked before rounding.
    for (const double seconds :
         {-0.012, -1.0, -0.0004, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(seconds);
        EXPECT_THROW(zv::storage::makeFrameName(Seconds(seconds)), zv::InvalidArgument);
        EXPECT_THROW(zv::storage::makeFramePath(Seconds(seconds)), zv::InvalidArgument);
    }
}

TEST(FrameNamesTest, TheFramePathOfAnIndexIsItsDescriptionTime)
{
    const zv::storage::FrameIndex index(zv::storage::FrameDescription(Seconds(1.5)), "acquisition");
    const boost::filesystem::path path = zv::storage::makeFramePath(index);
    EXPECT_EQ(path, boost::filesystem::path("0000001500"));
    EXPECT_TRUE(path.is_relative());
    // One component means the path is the bare name, with no folder before it.
    EXPECT_EQ(std::distance(path.begin(), path.end()), 1);
}

} // namespace
