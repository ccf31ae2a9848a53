/*
 * Checks the conversions between a fluorescence channel and its stored name, display name, colour
 * and record row. Stored names and display names are separate vocabularies that overlap only in
 * "DAPI", so text has to go back through the counterpart of the function that produced it. The
 * conversions also differ in how they fail: an unknown stored name throws and is logged, an
 * unknown display name or row gives INVALID, and a lookup by a channel outside its table throws
 * std::out_of_range.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/fluo/FluoChannel.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace zv {
namespace {

using test::messageOf;

// Record rows count from 1 and don't follow the enumeration: DAPI has value 0 but row 4. Casting a
// channel to a number therefore doesn't give its row. Each table line is checked in both
// directions, except for the colour, which has no way back.
TEST(FluoChannelTest, TablesOfStoredNamesDisplayNamesAndColours)
{
    const struct
    {
        FluoChannel channel;
        std::string stored;
        std::string display;
        std::string colour;
        std::int64_t recordRow;
    } rows[] = {{FluoChannel::DAPI, "DAPI", "DAPI", "#0000FF", 4},
                {FluoChannel::GFP, "GFP", "FITC", "#00FF00", 1},
                {FluoChannel::OFP, "OFP", "TRITC", "#FF6400", 2},
                {FluoChannel::RFP, "RFP", "Cy5", "#FF0000", 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.stored);
        EXPECT_EQ(fluoChannelToString(row.channel), row.stored);
        EXPECT_EQ(fluoChannelFromString(row.stored), row.channel);
        EXPECT_EQ(fluoChannelDisplayName(row.channel), row.display);
        EXPECT_EQ(fluoChannelFromDisplayName(row.display), row.channel);
        EXPECT_EQ(fluoChannelColor(row.channel), row.colour);
        EXPECT_EQ(fluoChannelRecordRow(row.channel), row.recordRow);
        EXPECT_EQ(fluoChannelFromRecordRow(row.recordRow), row.channel);
        EXPECT_TRUE(fluoChannelValid(row.channel));
    }
    EXPECT_EQ(fluoChannelToString(FluoChannel::INVALID), "");
    EXPECT_EQ(fluoChannelFromString(""), FluoChannel::INVALID);
    EXPECT_FALSE(fluoChannelValid(FluoChannel::INVALID));
}

TEST(FluoChannelTest, EachNameConvertsBackToItsChannelAndNoNameNamesTwoChannels)
{
    // Written by one conversion, read back by its counterpart: stored names and display names
    // each name one channel, and a display name is never another channel's stored name.
    std::set<std::string> stored;
    std::set<std::string> display;
    std::set<std::int64_t> recordRows;
    // Sets drop duplicates, so after the loop a size below the number of channels means that two
    // channels share a name or a row.
    for (const FluoChannel channel : getAllFluoChannels()) {
        SCOPED_TRACE(static_cast<int>(channel));
        EXPECT_EQ(fluoChannelFromString(fluoChannelToString(channel)), channel);
        EXPECT_EQ(fluoChannelFromDisplayName(fluoChannelDisplayName(channel)), channel);
        stored.insert(fluoChannelToString(channel));
        display.insert(fluoChannelDisplayName(channel));
        EXPECT_EQ(fluoChannelFromRecordRow(fluoChannelRecordRow(channel)), channel);
        recordRows.insert(fluoChannelRecordRow(channel));
    }
    EXPECT_EQ(recordRows.size(), getAllFluoChannels().size());
    EXPECT_EQ(stored.size(), getAllFluoChannels().size());
    EXPECT_EQ(display.size(), getAllFluoChannels().size());
    for (const FluoChannel channel : getAllFluoChannels()) {
        // Feeds a stored name to the wrong lookup. "DAPI" finds its own channel and "GFP" finds
        // none; what must not happen is a hit on a different channel, since such a mix-up would go
        // unnoticed.
        const FluoChannel named = fluoChannelFromDisplayName(fluoChannelToString(channel));
        EXPECT_TRUE(named == channel || named == FluoChannel::INVALID) << fluoChannelToString(channel);
    }
}

// Covers two display names, a wrong case and a leading blank: the text is neither trimmed nor
// folded before the comparison.
TEST(FluoChannelTest, OnlyStoredNamesConvertBack)
{
    for (const std::string text : {"FITC", "gfp", "Cy5", " DAPI"}) {
        SCOPED_TRACE(text);
        // Created anew for each text, so a line logged for an earlier one can't satisfy the
        // checks.
        test::LogCapture log;
        EXPECT_EQ(messageOf<LogicError>([&] { fluoChannelFromString(text); }), text + " is not a defined channel");
        EXPECT_TRUE(log.contains("FluoChannel:", spdlog::level::err));
        EXPECT_TRUE(log.contains(text + " is not a defined channel", spdlog::level::err));
    }
}

// "GFP" is a stored name whose display name is "FITC", and the lookup is case-sensitive. Callers
// must compare the result with INVALID, as no exception or log line is promised here.
TEST(FluoChannelTest, DisplayNameLookupNeverThrows)
{
    EXPECT_EQ(fluoChannelFromDisplayName("GFP"), FluoChannel::INVALID);
    EXPECT_EQ(fluoChannelFromDisplayName("fitc"), FluoChannel::INVALID);
    EXPECT_EQ(fluoChannelFromDisplayName(""), FluoChannel::INVALID);
}

TEST(FluoChannelTest, RowsOutsideTheTableNameNoChannel)
{
    // A record row of no channel: the row before the first, after the last, an enumeration value
    // that is no row (0 is DAPI's value, 4 INVALID's), a negative one and the largest.
    for (const std::int64_t row : {std::int64_t(0), std::int64_t(5), std::int64_t(-1), std::int64_t(-4),
                                   std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(fluoChannelFromRecordRow(row), FluoChannel::INVALID);
    }
    // The opposite direction is strict: a row without a channel gives INVALID, but a channel
    // without a row throws.
    EXPECT_THROW(fluoChannelRecordRow(FluoChannel::INVALID), std::out_of_range);
    EXPECT_THROW(fluoChannelRecordRow(static_cast<FluoChannel>(5)), std::out_of_range);
}

TEST(FluoChannelTest, NoDisplayNameOrColourForInvalidOrUnknownValues)
{
    EXPECT_THROW(fluoChannelDisplayName(FluoChannel::INVALID), std::out_of_range);
    EXPECT_THROW(fluoChannelColor(FluoChannel::INVALID), std::out_of_range);
    EXPECT_THROW(fluoChannelToString(static_cast<FluoChannel>(5)), std::out_of_range);
    // fluoChannelValid only tells INVALID from other values and makes no range check. The value 5
    // passes here although fluoChannelToString throws for it just above.
    EXPECT_TRUE(fluoChannelValid(static_cast<FluoChannel>(5)));
}

// The vector leaves out INVALID, so loops over it can use the throwing lookups. Comparing
// addresses shows that repeated calls return the same object and not a fresh copy.
TEST(FluoChannelTest, AllChannelsAreTheFourRealOnesInOneVector)
{
    const auto& all = getAllFluoChannels();
    EXPECT_EQ(all, (std::vector<FluoChannel>{FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::OFP, FluoChannel::RFP}));
    EXPECT_EQ(&all, &getAllFluoChannels());
}

} // namespace
} // namespace zv
