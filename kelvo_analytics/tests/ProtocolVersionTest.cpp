/*
 * Checks a version value made of a major number and an optional minor one. A table drives the
 * parser with a delimiter chosen by the caller. Rows that must fail expect an exact exception type
 * and text, and error lines in the log as well. The other tests build versions directly and check
 * writing, comparing, streaming, copying and moving. Throughout, a missing minor is a state of its
 * own, distinct from a minor of zero.
 */
#include <kelvo_analytics/protocols/ProtocolVersion.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

namespace zv::kelvo_analytics::protocols {
namespace {

struct ParseCase
{
    const char* text;
    std::string delimiter;
    std::optional<int> major; // empty: the parse fails
    std::optional<int> minor;
    // Compared whole with what() and searched for in the log; empty in the rows that parse.
    const char* error;
    // True where the delimiter argument is at fault (LogicError), false where the text is
    // (RuntimeError).
    bool logicError;
};

TEST(ProtocolVersionTest, ParsesOrFailsWithItsExactMessage)
{
    // Parts are read as numbers, so "10.04" has minor 4. "3.2.1" has too many parts and fails on
    // its format, while "3." and ".2" have an empty part and fail on the number. An empty
    // delimiter is refused whatever the text: even the empty text gets the delimiter's message.
    const ParseCase cases[] = {
        {"3", ".", 3, std::nullopt, "", false},
        {"3.2", ".", 3, 2, "", false},
        {"3-2", "-", 3, 2, "", false},
        {"10.04", ".", 10, 4, "", false},
        {"3.2.1", ".", std::nullopt, std::nullopt, "Wrong version format: 3.2.1", false},
        {"3.", ".", std::nullopt, std::nullopt, "Wrong version number: 3.", false},
        {".2", ".", std::nullopt, std::nullopt, "Wrong version number: .2", false},
        {"", ".", std::nullopt, std::nullopt, "Wrong version number: ", false},
        {"-1", ".", std::nullopt, std::nullopt, "Wrong version number: -1", false},
        {"a.b", ".", std::nullopt, std::nullopt, "Wrong version number: a.b", false},
        {"3.-1", ".", std::nullopt, std::nullopt, "Wrong version number: 3.-1", false},
        {"3.2", "", std::nullopt, std::nullopt, "Delimiter must not be empty", true},
        {"", "", std::nullopt, std::nullopt, "Delimiter must not be empty", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' with '" + c.delimiter + "'");
        // The major alone decides whether a row must parse; a row with a major but no minor
        // expects hasMinor() to be false.
        if (c.major) {
            const auto version = ProtocolVersion::fromString(QString::fromUtf8(c.text), c.delimiter);
            EXPECT_EQ(version.major(), *c.major);
            EXPECT_EQ(version.hasMinor(), c.minor.has_value());
            if (c.minor) {
                EXPECT_EQ(version.minor(), *c.minor);
            }
            continue;
        }
        // A new capture for each failing row, so that lines logged for an earlier row cannot
        // satisfy the checks below.
        test::LogCapture log;
        try {
            ProtocolVersion::fromString(QString::fromUtf8(c.text), c.delimiter);
            // Does not throw: the row goes on to the log checks and the later rows still run.
            ADD_FAILURE() << "no failure";
        } catch (const zv::LogicError& e) {
            EXPECT_TRUE(c.logicError);
            EXPECT_EQ(std::string(e.what()), c.error);
        } catch (const zv::RuntimeError& e) {
            EXPECT_FALSE(c.logicError);
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // Reached after either catch: both kinds of failure must be logged as errors, with their
        // location and their message.
        EXPECT_TRUE(log.contains(std::string("ProtocolVersion:"), spdlog::level::err));
        EXPECT_TRUE(log.contains(c.error, spdlog::level::err));
    }
}

TEST(ProtocolVersionTest, WritesWithTheGivenDelimiter)
{
    EXPECT_EQ(ProtocolVersion(3, 2).toString("."), "3.2");
    EXPECT_EQ(ProtocolVersion(3, 2).toString("-"), "3-2");
    EXPECT_EQ(ProtocolVersion(3).toString("-"), "3");
    // The delimiter is no part of the value: versions read with different ones are equal.
    EXPECT_EQ(ProtocolVersion::fromString("3-2", "-"), ProtocolVersion::fromString("3.2", "."));
}

TEST(ProtocolVersionTest, MinorOfAVersionWithoutMinorFails)
{
    test::LogCapture log;
    try {
        (void)ProtocolVersion(3).minor();
        ADD_FAILURE() << "no failure";
    } catch (const zv::LogicError& e) {
        EXPECT_STREQ(e.what(), "Version has no minor number: 3");
    }
    EXPECT_TRUE(log.contains("Version has no minor number: 3", spdlog::level::err));
}

TEST(ProtocolVersionTest, ComparesAsDocumented)
{
    // The three results are given separately because none follows from the other two: a pair may
    // be neither equal, less nor greater.
    struct Case
    {
        ProtocolVersion left;
        ProtocolVersion right;
        bool equal;
        bool less;
        bool greater;
    };
    // 2 and 2.0 are unequal but unordered, in both directions, whereas 2 is less than 2.1.
    // Different majors decide alone, so 3 is greater than 2.9 although it has no minor.
    const Case cases[] = {
        {ProtocolVersion(2), ProtocolVersion(2, 0), false, false, false},
        {ProtocolVersion(2, 0), ProtocolVersion(2), false, false, false},
        {ProtocolVersion(2), ProtocolVersion(2), true, false, false},
        {ProtocolVersion(2, 5), ProtocolVersion(3), false, true, false},
        {ProtocolVersion(3), ProtocolVersion(2, 9), false, false, true},
        {ProtocolVersion(2), ProtocolVersion(2, 1), false, true, false},
        {ProtocolVersion(4, 1), ProtocolVersion(4, 1), true, false, false},
        {ProtocolVersion(4, 1), ProtocolVersion(4, 2), false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left.toString(".") + " against " + c.right.toString("."));
        EXPECT_EQ(c.left == c.right, c.equal);
        EXPECT_EQ(c.left != c.right, !c.equal);
        EXPECT_EQ(c.left < c.right, c.less);
        EXPECT_EQ(c.left > c.right, c.greater);
    }
}

TEST(ProtocolVersionTest, StreamsWithADot)
{
    std::ostringstream withMinor;
    // A minor of zero is written out, a missing one leaves no dot behind.
    withMinor << ProtocolVersion(7, 0);
    EXPECT_EQ(withMinor.str(), "7.0");
    std::ostringstream withoutMinor;
    withoutMinor << ProtocolVersion(7);
    EXPECT_EQ(withoutMinor.str(), "7");
}

TEST(ProtocolVersionTest, CopiesOwnTheirValuesAndMovedFromTakesAMoveAssignment)
{
    ProtocolVersion original(5, 3);
    ProtocolVersion copy(original);
    // Changing the source after the copy shows that the two share no state.
    original = ProtocolVersion(1);
    EXPECT_EQ(copy, ProtocolVersion(5, 3));
    EXPECT_EQ(original, ProtocolVersion(1));
    ProtocolVersion moved(std::move(copy));
    EXPECT_EQ(moved, ProtocolVersion(5, 3));
    // The moved-from object is not read before this assignment gives it a value again.
    copy = ProtocolVersion(9, 9);
    EXPECT_EQ(copy, ProtocolVersion(9, 9));
    ProtocolVersion assigned(0);
    assigned = moved;
    EXPECT_EQ(assigned, ProtocolVersion(5, 3));
}

} // namespace
} // namespace zv::kelvo_analytics::protocols
