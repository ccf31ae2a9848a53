/*
 * Checks how image identifiers are turned into names and back, and how slice indexes are
 * renumbered around the centre. The unique name, cycle_location_gridscan_content, can be parsed
 * again; parsing needs a map of the known locations, because the name carries only a location's
 * quickID. The display and export names are for reading, share one builder with different
 * separators and labels, and are not parsed here. Malformed names, content without a token and
 * indexes out of range must fail with fixed messages, most of them also checked in the log.
 */
#include <framestore/processing/FrameDataUtils.h>

#include <testsupport/Expect.h>

#include <definitions/fluo/FluoChannel.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

namespace zv::framedata::utils {
namespace {

Location locationAt(int x, int y, int numberWithinWell)
{
    return Location(WellAddress(x, y, ""), Position(), numberWithinWell, "location", "Location");
}

ImageIdentifier identifier(unsigned cycle, const Location& location, int index, ContentType type,
                           FluoChannel channel = FluoChannel::INVALID)
{
    // The largest unsigned cycle, 4294967295, becomes -1 in the cast to int. It still has to
    // survive the round trip, although a name that starts with a minus sign is refused.
    return ImageIdentifier(CycleId(static_cast<int>(cycle)), location, index, {type, channel});
}

std::map<std::int64_t, const Location> mapOf(const std::vector<Location>& locations)
{
    std::map<std::int64_t, const Location> map;
    // Keyed by quickID, which is what a parsed name is looked up by. emplace keeps the first of
    // two locations with the same key.
    for (const Location& location : locations)
        map.emplace(location.quickID(), location);
    return map;
}

// Well B2 (column 1, row 1), third location of the well.
const Location B2_3 = locationAt(1, 1, 3);

TEST(UniqueName, IsWrittenWithPaddedFields)
{
    // quickID 3001: column 0, row 3, number 1.
    EXPECT_EQ(makeUniqueName(identifier(12, locationAt(0, 3, 1), 4, ContentType::Fluo, FluoChannel::GFP)),
              "00012_0003001_04_GFP");
    // The gridscan index is padded to two characters, which -1 already fills. Number 17 in column
    // 0, row 0 gives the quickID 17, padded to seven digits.
    EXPECT_EQ(makeUniqueName(identifier(0, locationAt(0, 0, 17), -1, ContentType::RI)), "00000_0000017_-1_RI");
    EXPECT_EQ(makeUniqueName(identifier(7, locationAt(0, 0, 17), 2, ContentType::MIP)), "00007_0000017_02_MIP");
    EXPECT_EQ(makeUniqueName(identifier(7, locationAt(0, 0, 17), 2, ContentType::WhiteLight)), "00007_0000017_02_WL");
}

TEST(UniqueName, LongNumbersAreNotCut)
{
    // Padding sets a minimum width and never cuts. The quickID is column * 100000 + row * 1000 +
    // number, here 12 * 100000 + 3 * 1000 + 999 = 1203999.
    EXPECT_EQ(makeUniqueName(identifier(123456, locationAt(12, 3, 999), 123, ContentType::RI)),
              "123456_1203999_123_RI");
}

TEST(UniqueName, RoundTripsEveryNamableContent)
{
    const Location location = locationAt(2, 5, 7);
    const auto locations = mapOf({location, B2_3});
    const std::vector<ImageIdentifier> ids{
        identifier(0, location, -1, ContentType::RI),
        identifier(3, location, 0, ContentType::MIP),
        identifier(4294967295u, location, 12, ContentType::WhiteLight),
        identifier(9, B2_3, 4, ContentType::Fluo, FluoChannel::DAPI),
        identifier(9, B2_3, 4, ContentType::Fluo, FluoChannel::GFP),
        identifier(9, B2_3, 4, ContentType::Fluo, FluoChannel::OFP),
        identifier(9, B2_3, 4, ContentType::Fluo, FluoChannel::RFP),
    };
    // The fields are compared one by one before the whole, so a failure names the field that was
    // lost.
    for (const ImageIdentifier& id : ids) {
        const QString name = makeUniqueName(id);
        SCOPED_TRACE(name.toStdString());
        const ImageIdentifier parsed = parseUniqueName(name, locations);
        EXPECT_EQ(parsed.cycle, id.cycle);
        EXPECT_EQ(parsed.index, id.index);
        EXPECT_EQ(parsed.content, id.content);
        EXPECT_EQ(parsed.location.quickID(), id.location.quickID());
        EXPECT_EQ(parsed, id);
    }
}

TEST(UniqueName, LocationOutsideAnyWellRoundTrips)
{
    const Location outside = locationAt(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, 0);
    // Coordinates outside any well give a negative quickID, so the location field of the name
    // starts with a minus sign and the parser must accept it there.
    ASSERT_LT(outside.quickID(), 0);
    const ImageIdentifier id = identifier(5, outside, -1, ContentType::RI);
    const QString name = makeUniqueName(id);
    // The written form keeps the sign in the location field.
    EXPECT_EQ(name, QStringLiteral("00005_%1_-1_RI").arg(outside.quickID()));

    const ImageIdentifier parsed = parseUniqueName(name, mapOf({outside}));
    EXPECT_EQ(parsed.location.quickID(), outside.quickID());
    EXPECT_FALSE(parsed.location.well().isValid());
    EXPECT_EQ(parsed, id);
}

TEST(UniqueName, ParsesNamesWithoutGridscanField)
{
    const auto locations = mapOf({locationAt(0, 0, 2), locationAt(0, 0, 17)});
    // Shortest form: no padding and no gridscan field, whose absence is read as index -1. An
    // explicit -1, as in the white light name below, means the same.
    const ImageIdentifier shortest = parseUniqueName("1_2_RI", locations);
    EXPECT_EQ(shortest.cycle, CycleId(1));
    EXPECT_EQ(shortest.location.quickID(), 2);
    EXPECT_EQ(shortest.index, -1);
    EXPECT_EQ(shortest.content, ImageIdentifier::Content(ContentType::RI, FluoChannel::INVALID));

    EXPECT_EQ(parseUniqueName("00003_0000017_RI", locations).index, -1);

    const ImageIdentifier whiteLight = parseUniqueName("00001_0000002_-1_WL", locations);
    EXPECT_EQ(whiteLight.index, -1);
    EXPECT_EQ(whiteLight.content, ImageIdentifier::Content(ContentType::WhiteLight, FluoChannel::INVALID));
}

TEST(UniqueName, MalformedNamesAreRefusedWithTheField)
{
    const auto locations = mapOf({locationAt(0, 0, 2)});
    // The first three don't have the form of a name at all. The others do, but one number is just
    // too large or too small: 4294967296 is 2^32, one above the unsigned 32-bit range, and
    // 2147483648 and -2147483649 lie one outside the signed range. Those messages name the field
    // and its text.
    const std::vector<std::pair<QString, std::string>> cases{
        {"1_RI", "Name cannot be parsed: 1_RI"},
        {"a_2_3_RI", "Name cannot be parsed: a_2_3_RI"},
        {"-1_2_3_RI", "Name cannot be parsed: -1_2_3_RI"},
        {"4294967296_2_3_RI", "Cycle cannot be parsed: 4294967296"},
        {"1_2147483648_3_RI", "Location cannot be parsed: 2147483648"},
        {"1_2_-2147483649_RI", "Gridscan Index cannot be parsed: -2147483649"},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name.toStdString());
        test::expectLoggedThrow<RuntimeError>([&] { parseUniqueName(name, locations); }, message);
    }
}

TEST(UniqueName, UnknownChannelAndMissingLocationFail)
{
    const auto locations = mapOf({locationAt(0, 0, 2)});
    // FITC is what the readable names show for the GFP channel. The unique name uses GFP, so the
    // display word must not be accepted here.
    EXPECT_THROW(parseUniqueName("1_2_3_FITC", locations), LogicError);
    // A well-formed name whose quickID 3 is not in the map fails as a lookup, with
    // std::out_of_range and not with a parsing error.
    EXPECT_THROW(parseUniqueName("1_3_3_RI", locations), std::out_of_range);
}

TEST(UniqueName, ParsesFromSeveralThreadsAtOnce)
{
    const auto locations = mapOf({B2_3});
    const QString name = makeUniqueName(identifier(8, B2_3, 1, ContentType::Fluo, FluoChannel::RFP));
    // Declared after the map and the name, which the tasks use by reference. It is destroyed
    // first, and the destructor of a future from std::async waits for its task, so no task
    // outlives them.
    std::vector<std::future<bool>> results;
    for (int i = 0; i < 8; ++i) {
        results.push_back(std::async(std::launch::async, [&] {
            bool same = true;
            for (int k = 0; k < 200; ++k)
                same = same && parseUniqueName(name, locations).content.second == FluoChannel::RFP;
            return same;
        }));
    }
    for (auto& result : results)
        EXPECT_TRUE(result.get());
}

TEST(ReadableName, DisplayAndExportForms)
{
    const ImageIdentifier id = identifier(0, B2_3, 4, ContentType::RI);
    // RI content reads as RI MIP. The location is padded to two digits, the gridscan index is not.
    EXPECT_EQ(makeUniqueNameForDisplay(id, "", true, true), "Well B2, Location 03, Gridscan 4, RI MIP");
    EXPECT_EQ(makeUniqueNameForExport(id, "scan", true, true), "scan_wellB2_loc03_gridscan4_RI_MIP");

    // Location number 0 and gridscan index -1 leave their parts out altogether. RI and MIP content
    // give the same text, so these names can't tell the two apart.
    const ImageIdentifier plain = identifier(0, locationAt(1, 1, 0), -1, ContentType::MIP);
    EXPECT_EQ(makeUniqueNameForDisplay(plain, "", true, true), "Well B2, RI MIP");
    EXPECT_EQ(makeUniqueNameForExport(plain, "scan", true, true), "scan_wellB2_RI_MIP");
}

TEST(ReadableName, FlagsAndContentTokens)
{
    // The two flags switch off the gridscan part and the content part; the prefix, well and
    // location stay.
    EXPECT_EQ(makeUniqueNameForDisplay(identifier(0, B2_3, 4, ContentType::RI), "Exp", false, false),
              "Exp, Well B2, Location 03");
    EXPECT_EQ(makeUniqueNameForDisplay(identifier(0, B2_3, 12, ContentType::Fluo, FluoChannel::GFP), "", true, true),
              "Well B2, Location 03, Gridscan 12, FITC");
    EXPECT_EQ(makeUniqueNameForExport(identifier(0, B2_3, -1, ContentType::WhiteLight), "", true, true),
              "wellB2_loc03_WL");
    // Calls the shared builder with its own separators and labels to show where each one goes.
    // Column 7 becomes H and row 11 becomes 12. Gridscan 0 is a real index and is written, unlike
    // -1, and the last separator joins RI and MIP.
    EXPECT_EQ(buildUniqueName(identifier(0, locationAt(7, 11, 123), 0, ContentType::RI), "p", true, true, "|", "W", "L",
                              "G", "+"),
              "p|WH12|L123|G0|RI+MIP");
}

TEST(ReadableName, ExportPrefixStaysInsideTheExportFolder)
{
    const ImageIdentifier id = identifier(0, B2_3, -1, ContentType::RI);
    // Each slash, backslash and pair of dots becomes one underscore: ../../etc gives four of them
    // before etc. A single dot, as in scan.v1, is kept. The prefix .. gives one underscore,
    // followed by the separator's own.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"../../etc", "____etc_wellB2_loc03_RI_MIP"}, {"a/b", "a_b_wellB2_loc03_RI_MIP"},
        {"a\\b", "a_b_wellB2_loc03_RI_MIP"},          {"..", "__wellB2_loc03_RI_MIP"},
        {"scan.v1", "scan.v1_wellB2_loc03_RI_MIP"},
    };
    for (const auto& [prefix, expected] : cases) {
        SCOPED_TRACE(prefix);
        EXPECT_EQ(makeUniqueNameForExport(id, prefix, true, true), expected);
    }
    // The display form is no file name: its prefix is shown as given.
    EXPECT_EQ(makeUniqueNameForDisplay(id, "a/b", true, false), "a/b, Well B2, Location 03");
}

TEST(ReadableName, UnnamableContentFailsInEveryBuilder)
{
    // Stained content has no token in any of the name forms. The builders must throw rather than
    // write a name that leaves the content out.
    const ImageIdentifier stained = identifier(0, B2_3, 0, ContentType::Stained);
    const std::string message = "An ImageIdentifier should only be Index (RI) or fluo";
    test::expectLoggedThrow<LogicError>([&] { makeUniqueName(stained); }, message);
    test::expectLoggedThrow<LogicError>([&] { makeUniqueNameForDisplay(stained, "", true, true); }, message);
    test::expectLoggedThrow<LogicError>([&] { makeUniqueNameForExport(stained, "", true, true); }, message);
}

TEST(SliceNumbering, ConvertsBothWaysAroundTheCentre)
{
    // The centre is index (count - 1) / 2 in whole numbers. For 5 slices that is 2, so the numbers
    // run from -2 to 2. For 4 slices it is 1, so the upper side gets the extra slice: -1 to 2.
    const std::vector<std::pair<std::size_t, std::vector<int>>> cases{
        {5, {-2, -1, 0, 1, 2}},
        {4, {-1, 0, 1, 2}},
        {1, {0}},
    };
    for (const auto& [count, centred] : cases) {
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE(testing::Message() << "count " << count << " index " << i);
            EXPECT_EQ(convertZeroBasedSliceIndexToCenterBased(i, count), centred[i]);
            // Converting back must give the index we started from, for even counts too, where the
            // two sides are unequal.
            EXPECT_EQ(convertCenterBasedSliceIndexToZeroBased(centred[i], count), i);
        }
    }
}

TEST(SliceNumbering, OutOfRangeIndexesFail)
{
    const std::string message = "Out of range index";
    test::expectLoggedThrow<OutOfRange>([] { convertZeroBasedSliceIndexToCenterBased(5, 5); }, message);
    test::expectLoggedThrow<OutOfRange>([] { convertCenterBasedSliceIndexToZeroBased(3, 5); }, message);
    test::expectLoggedThrow<OutOfRange>([] { convertCenterBasedSliceIndexToZeroBased(-3, 5); }, message);
    test::expectLoggedThrow<OutOfRange>([] { convertCenterBasedSliceIndexToZeroBased(3, 4); }, message);
    // -2 is valid for 5 slices but not for 4, whose numbers start at -1. The limits can't be taken
    // as symmetrical.
    test::expectLoggedThrow<OutOfRange>([] { convertCenterBasedSliceIndexToZeroBased(-2, 4); }, message);
    // With no slices there is no valid index, so even 0, the centre of any other count, is refused
    // in both directions.
    for (int index : {-1, 0, 1}) {
        SCOPED_TRACE(index);
        test::expectLoggedThrow<OutOfRange>([&] { convertCenterBasedSliceIndexToZeroBased(index, 0); }, message);
    }
    test::expectLoggedThrow<OutOfRange>([] { convertZeroBasedSliceIndexToCenterBased(0, 0); }, message);
}

} // namespace
} // namespace zv::framedata::utils
