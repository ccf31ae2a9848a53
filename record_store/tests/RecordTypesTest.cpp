/*
 * Checks the small value types of the record store without opening a file: colormaps, metric
 * types, cycle ranges, protocol versions, channel responses, statistics, ids and the version
 * error. Each test builds its values in place and shares no state with the others. Many of them
 * walk a table of cases, with a trace naming the case that failed. Refusals are checked through
 * expectLoggedThrow with the message text, so a changed wording in the code has to be changed here
 * too. Conversions between text and enum differ in how they treat unknown input, some falling back
 * to None and others throwing, and the tests pin down which does what.
 */
#include <record_store/Definitions.h>
#include <record_store/ResultEntry.h>
#include <record_store/WrongFileVersion.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv::storage {
namespace {

using test::expectLoggedThrow;

TEST(ColormapTest, DefaultHasNoColorsAndNoType)
{
    const Colormap colormap;
    EXPECT_EQ(colormap.type(), Colormap::None);
    EXPECT_TRUE(colormap.colors().empty());
    EXPECT_TRUE(colormap.legends().empty());
    // None is written as an empty text, not as "None".
    EXPECT_EQ(colormap.typeAsString(), "");
    EXPECT_TRUE(colormap.colorLegendPairs().empty());
}

// The comparison is case sensitive and unknown text does not throw. "None" is not a known text
// either: it gives None in the same way as "bullets" does.
TEST(ColormapTest, TypeTextsAreExactAndUnknownOnesGiveNone)
{
    const struct
    {
        std::string text;
        Colormap::Type type;
    } cases[] = {{"Bullets", Colormap::Bullets}, {"Colorbar", Colormap::Colorbar},
                 {"bullets", Colormap::None},    {"COLORBAR", Colormap::None},
                 {"", Colormap::None},           {"None", Colormap::None}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Colormap colormap({"#ff0000"}, {}, c.text);
        EXPECT_EQ(colormap.type(), c.type);
        // The copy constructor has to carry the type along with the colors.
        EXPECT_EQ(Colormap(colormap).type(), c.type);
    }
}

// Legends may be left out altogether; there is still one pair per color, with an empty second
// part, so callers need no special case.
TEST(ColormapTest, PairsCarryEmptyLegendsWithoutLegends)
{
    const Colormap colormap({"#000000", "#111111", "#222222"}, {}, "Colorbar");
    EXPECT_EQ(colormap.type(), Colormap::Colorbar);
    const auto pairs = colormap.colorLegendPairs();
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[1], std::make_pair(std::string("#111111"), std::string()));

    const Colormap legended({"#000000", "#111111"}, {"low", "high"}, "Bullets");
    EXPECT_EQ(legended.colorLegendPairs()[1], std::make_pair(std::string("#111111"), std::string("high")));
}

// The constructor throws as soon as legends are given in another number than the colors. The
// second case has an empty type text, which shows that the check does not depend on the type.
TEST(ColormapTest, LegendsOfAnotherLengthAreRefused)
{
    expectLoggedThrow<RuntimeError>(
        [] {
            Colormap({"#000000"}, {"a", "b"}, "Bullets");
        },
        "Length of colors - legends not matching: 1 != 2");
    expectLoggedThrow<RuntimeError>(
        [] {
            Colormap({"#0", "#1", "#2"}, {"a", "b"}, "");
        },
        "Length of colors - legends not matching: 3 != 2");
}

TEST(ColormapTest, StringFromTypeRefusesUnknownValues)
{
    EXPECT_EQ(Colormap::stringFromType(Colormap::Bullets), "Bullets");
    EXPECT_EQ(Colormap::stringFromType(Colormap::None), "");
    // The value 7 lies outside the enumerators; the message joins the number directly to the word,
    // hence "type7".
    expectLoggedThrow<RuntimeError>([] { Colormap::stringFromType(static_cast<Colormap::Type>(7)); },
                                    "Couldn t find a mapping for type7");
}

TEST(ColormapTest, CopiesAreDeepAndMovesTakeTheState)
{
    Colormap original({"#0", "#1"}, {"a", "b"}, "Bullets");
    Colormap copy(original);
    Colormap assigned;
    assigned = original;
    // Overwrites the source after both copies were taken, so any state still shared with it would
    // show up below.
    original = Colormap({"#9"}, {}, "Colorbar");
    EXPECT_EQ(copy.colors(), (std::vector<std::string>{"#0", "#1"}));
    EXPECT_EQ(assigned.legends(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(assigned.type(), Colormap::Bullets);

    Colormap moved(std::move(copy));
    EXPECT_EQ(moved.colors(), (std::vector<std::string>{"#0", "#1"}));
    // Assigns to an object that was moved from before, which has to remain usable as a target.
    copy = std::move(moved);
    EXPECT_EQ(copy.type(), Colormap::Bullets);
}

TEST(MetricTypeTest, TextsMapBothWaysExactly)
{
    EXPECT_EQ(MetricType("Count")(), MetricType::Count);
    EXPECT_EQ(MetricType("Object feature")(), MetricType::ObjectFeature);
    EXPECT_EQ(MetricType("count")(), MetricType::None);
    EXPECT_EQ(MetricType("Object feature").asString(), "Object feature");
    EXPECT_EQ(MetricType("Count"), MetricType("Count"));
    EXPECT_FALSE(MetricType("Count") == MetricType());
    // None has no text here and throws, unlike Colormap::stringFromType, which gives an empty text
    // for its None.
    expectLoggedThrow<RuntimeError>([] { MetricType().asString(); }, "Could t find a mapping for type0");
}

// The last cycle is an upper bound and is listed only if the stride hits it: 0 to 10 by 3 stops at
// 9, by 2 it includes 10. A stride longer than the range, as in 2 to 4 by 7, leaves the first
// cycle alone.
TEST(CycleRangeTest, ValidRangesListTheirCycles)
{
    const struct
    {
        CycleRange range;
        std::vector<int> cycles;
        std::string text;
    } cases[] = {
        {{0, 10, 3}, {0, 3, 6, 9}, "cycleRange=(0,10,3)"},
        {{0, 10, 2}, {0, 2, 4, 6, 8, 10}, "cycleRange=(0,10,2)"},
        {{5, 5, 1}, {5}, "cycleRange=(5,5,1)"},
        {{2, 4, 7}, {2}, "cycleRange=(2,4,7)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test::LogCapture log;
        EXPECT_EQ(c.range.nbCycles(), c.cycles.size());
        std::vector<int> listed;
        for (const CycleId cycle : c.range.list())
            listed.push_back(cycle.value());
        EXPECT_EQ(listed, c.cycles);
        EXPECT_EQ(c.range.str(), c.text);
        // The counterpart of the next test: valid ranges must not warn.
        EXPECT_FALSE(log.contains("Invalid cycle range"));
    }
}

TEST(CycleRangeTest, InvalidRangesHaveNoCyclesAndWarnOnEveryUse)
{
    // A stride of zero, ends in reverse order, and a negative stride.
    for (const CycleRange range : {CycleRange{0, 10, 0}, CycleRange{10, 0, 1}, CycleRange{0, 10, -2}}) {
        SCOPED_TRACE(range.str());
        test::LogCapture log;
        EXPECT_EQ(range.nbCycles(), 0u);
        EXPECT_TRUE(range.list().empty());
        const std::string warning = "Invalid cycle range first: " + std::to_string(range.first)
                                    + " last: " + std::to_string(range.last)
                                    + " stride: " + std::to_string(range.stride) + " leading to 0 cycle";
        // One warning from nbCycles() and one from list(); the second use is not silenced.
        EXPECT_EQ(log.matching(warning).size(), 2u);
        EXPECT_TRUE(log.contains(warning, spdlog::level::warn));
    }
}

TEST(CycleRangeTest, RangesBeyondTheCycleNumbersAreNotListed)
{
    // With the stride equal to the last number, only the two ends are listed, which tests the
    // upper limit without a huge list.
    const CycleRange all{0, CycleRange::LAST_CYCLE_NUMBER, CycleRange::LAST_CYCLE_NUMBER};
    std::vector<std::uint32_t> listed;
    // Read as unsigned because 4294967295 does not fit a 32-bit int.
    for (const CycleId cycle : all.list())
        listed.push_back(cycle.unsignedValue());
    EXPECT_EQ(listed, (std::vector<std::uint32_t>{0, 4294967295u}));
    EXPECT_TRUE(all.endsAreCycleNumbers());

    // Listed, their cycles would come out as others (2^32 as 0).
    for (const CycleRange range : {CycleRange{0, 4294967296, 4294967296}, CycleRange{-2, 0, 1}}) {
        SCOPED_TRACE(range.str());
        // Both ranges have a positive stride and ends in order, so it is the ends alone that make
        // list() throw instead of returning wrapped numbers.
        EXPECT_FALSE(range.endsAreCycleNumbers());
        expectLoggedThrow<RuntimeError>([&] { range.list(); },
                                        range.str() + " reaches beyond the cycle numbers 0 to 4294967295");
    }
}

TEST(CycleRangeTest, ExtremeEndsDoNotOverflow)
{
    // The distance between the ends is 2^64 - 1, too large for a signed 64-bit value. The stride
    // 2^63 - 1 fits into it twice with 1 left over, so the cycles are the minimum, -1 and the
    // maximum less one: 3 in all.
    const CycleRange range{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                           std::numeric_limits<std::int64_t>::max()};
    EXPECT_EQ(range.nbCycles(), 3u);
}

TEST(ProtocolTest, VersionTextShowsTheMinorVersionWhenPresent)
{
    ResultEntry::Protocol protocol;
    EXPECT_EQ(protocol.versionStr(), "0");
    protocol.versionMajor = ProtocolVersion(3);
    EXPECT_EQ(protocol.versionStr(), "3");
    protocol.versionMinor = ProtocolVersion(1);
    EXPECT_EQ(protocol.versionStr(), "3.1");
    protocol.versionMajor = ProtocolVersion(2);
    // A minor version of 0 is still shown: whether it is set decides, not its value.
    protocol.versionMinor = ProtocolVersion(0);
    EXPECT_EQ(protocol.versionStr(), "2.0");
}

// Unknown text throws here, including a different case and the empty text; there is no neutral
// value to fall back to.
TEST(FluoChannelResponseTest, TextsMapBothWaysExactly)
{
    EXPECT_EQ(fluoChannelResponse("negative"), FluoChannelResponse::Negative);
    EXPECT_EQ(static_cast<int>(fluoChannelResponse("negative")), -1);
    EXPECT_EQ(fluoChannelResponse("positive"), FluoChannelResponse::Positive);
    EXPECT_EQ(fluoChannelResponseString(FluoChannelResponse::Disregarded), "disregarded");
    expectLoggedThrow<RuntimeError>([] { fluoChannelResponse("Negative"); }, "Unknown response name: Negative");
    expectLoggedThrow<RuntimeError>([] { fluoChannelResponse(""); }, "Unknown response name: ");
    expectLoggedThrow<RuntimeError>([] { fluoChannelResponseString(static_cast<FluoChannelResponse>(2)); },
                                    "Unknown response: 2");
}

TEST(StatsFromIndexesValuesTest, LeavesOutNanValues)
{
    // With nothing but NaN the count is 0, and mean and sum are NaN rather than 0, so "no data"
    // stays distinct from a real zero.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto none = statsFromIndexesValues({{CellIndex(1), nan}, {CellIndex(2), nan}});
    EXPECT_EQ(none.count, 0u);
    EXPECT_TRUE(std::isnan(none.mean));
    EXPECT_TRUE(std::isnan(none.sum));

    // Only 3.0 and 1.0 count: the sum is 4 and the mean 4 / 2 = 2. Counting the NaN entry would
    // give 4 / 3.
    const auto some = statsFromIndexesValues({{CellIndex(4), 3.0}, {CellIndex(1), nan}, {CellIndex(9), 1.0}});
    EXPECT_EQ(some.count, 2u);
    EXPECT_DOUBLE_EQ(some.sum, 4.0);
    EXPECT_DOUBLE_EQ(some.mean, 2.0);
}

TEST(MetricsAsEntriesTest, OneEntryPerMetricInListOrder)
{
    // The texts are passed by position, so nearly all differ; "um2" against "um^2" would reveal
    // swapped units. The last one is the text that becomes the metric type.
    const Metric area(7, "Area", "um2", "um^2", "Mean area", "Total area", "Shape", "Object area", "Object feature");
    const Metric count(9, "Count", "", "", "", "", "Counts", "Objects", "Count");
    // Area is passed on its own as well as in the list, yet it yields one entry only.
    const property::ListPropertyOf<Metric> list("metrics", "Metrics", area, {area, count});
    const auto entries = metricsAsEntries(list);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id, MetricId(7));
    EXPECT_EQ(entries[0].unit, "um2");
    EXPECT_EQ(entries[0].unitAscii, "um^2");
    EXPECT_EQ(entries[0].meanName, "Mean area");
    EXPECT_EQ(entries[0].sumName, "Total area");
    EXPECT_EQ(entries[0].group, "Shape");
    EXPECT_EQ(entries[0].description, "Object area");
    EXPECT_EQ(entries[0].type(), MetricType::ObjectFeature);
    EXPECT_EQ(entries[1].id, MetricId(9));
    EXPECT_EQ(entries[1].type(), MetricType::Count);
}

TEST(LocationInfoTest, DefaultIsTheNoWellLocation)
{
    const LocationInfo info;
    EXPECT_EQ(info.locationId, LocationId(0));
    // The largest 32-bit signed integer in both coordinates stands for "no well", since 0, 0 is a
    // real well.
    EXPECT_EQ(info.location.well().x().value(), 2147483647);
    EXPECT_EQ(info.location.well().y().value(), 2147483647);
    EXPECT_EQ(info.location.numberWithinWell().value(), 0);
    EXPECT_EQ(info.location.name(), "location");
}

TEST(IdTest, IdsCompareAndPrintAsTheirInteger)
{
    EXPECT_EQ(ResultId(4), ResultId(4));
    EXPECT_NE(ResultId(4), ResultId(5));
    EXPECT_LT(CellIndex(1), CellIndex(2));
    EXPECT_EQ(fmt::format("{}", MaskId(-12)), "-12");
    // Equal ids must hash alike, or lookups in hashed containers would miss them.
    EXPECT_EQ(ChannelId::HashFunction{}(ChannelId(3)), ChannelId::HashFunction{}(ChannelId(3)));
    EXPECT_EQ(UNDEFINED_POPULATION.value(), -1);
}

TEST(WrongFileVersionTest, NamesTheVersionAndIsCaughtAsEachOfItsBases)
{
    const WrongFileVersion error(VersionNumber(1, 2, 3, 4));
    const std::string text =
        "The .seg file cannot be opened because it has been created with a different version of Kelvo (1.2.3.4)";
    EXPECT_EQ(std::string(error.what()), text);
    EXPECT_EQ(error.softwareVersion(), VersionNumber(1, 2, 3, 4));

    // The blocks below pass silently if nothing is thrown, so this line is what proves that
    // raise() throws.
    EXPECT_THROW(error.raise(), WrongFileVersion);
    try {
        error.raise();
    } catch (const Exception& caught) {
        EXPECT_EQ(std::string(caught.what()), text);
    }
    try {
        error.raise();
    } catch (const std::exception& caught) {
        EXPECT_EQ(std::string(caught.what()), text);
    }
    try {
        error.raise();
    } catch (const WrongFileVersion& caught) {
        // The version object survives the throw, not just the text made from it.
        EXPECT_EQ(caught.softwareVersion(), VersionNumber(1, 2, 3, 4));
    }

    // The caller owns the clone. The cast shows that it keeps the derived type instead of being
    // cut down to Exception.
    const std::unique_ptr<Exception> clone(error.clone());
    EXPECT_NE(dynamic_cast<WrongFileVersion*>(clone.get()), nullptr);
    EXPECT_EQ(std::string(clone->what()), text);
}

} // namespace
} // namespace zv::storage
