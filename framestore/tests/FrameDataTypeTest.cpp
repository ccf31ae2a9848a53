/*
 * Fixes the table that links frame data type codes to their names, in both directions. The two
 * directions treat the unknown differently: an unknown name gives MissingValue and a warning, an
 * unnamed code is logged as an error and throws LogicError. Each test captures the log, because
 * silence on valid input is part of the rule.
 */
#include <framestore/FrameDataType.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <utility>

namespace zv {
namespace {

// Codes are written as plain numbers, not enum constants, so that renumbering an enum value makes
// the test fail.
const std::pair<int, const char*> NAMED[] = {
    {100, "hologramstack"},    {101, "hologram"},        {200, "rivolume"},
    {201, "riplane"},          {202, "rytovfield"},      {300, "stainedrivolume"},
    {301, "stainedriplane"},   {302, "whitelight"},      {303, "fluorescence"},
    {400, "stainalphavol"},    {401, "stainalphaplane"}, {500, "rigradvol"},
    {501, "rigradplane"},      {502, "spectrumimage"},   {503, "phase"},
    {504, "phaseimage"},       {600, "imagrivolume"},    {601, "imagriplane"},
    {10000, "postprocessing"}, {10100, "develstack"},    {10101, "develimage"},
};

TEST(FrameDataType, EveryNamedCodeConvertsBothWays)
{
    test::LogCapture log;
    for (const auto& [code, name] : NAMED) {
        SCOPED_TRACE(name);
        EXPECT_EQ(static_cast<int>(FrameDataTypeFromString(name)), code);
        // Despite its name, StringToFrameDataType takes the enum value and returns the text;
        // FrameDataTypeFromString is its inverse.
        EXPECT_EQ(StringToFrameDataType(static_cast<FrameDataType>(code)), name);
        EXPECT_EQ(StringToFrameDataType(FrameDataTypeFromString(name)), name);
    }
    EXPECT_EQ(FrameDataTypeFromString("rivolume"), FrameDataType::RIVolume);
    EXPECT_TRUE(log.lines().empty());
}

TEST(FrameDataType, UnknownNamesGiveMissingValueWithOneWarning)
{
    // Matching is exact: a different case or a trailing space is enough to miss. The text for
    // MissingValue is itself no known name, so reading it back warns too.
    for (const std::string name : {"RIVolume", "rivolume ", "", "Missing value"}) {
        SCOPED_TRACE(name);
        // A new capture for each name, so the count of one line below belongs to this name alone.
        test::LogCapture log;
        EXPECT_EQ(FrameDataTypeFromString(name), FrameDataType::MissingValue);
        EXPECT_EQ(static_cast<int>(FrameDataType::MissingValue), 10102);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains("FrameDataType:", spdlog::level::warn));
        EXPECT_TRUE(log.contains("Unknown datatype '" + name + "'.", spdlog::level::warn));
    }
}

TEST(FrameDataType, MissingValueHasItsTextWithoutError)
{
    test::LogCapture log;
    EXPECT_EQ(StringToFrameDataType(FrameDataType::MissingValue), "Missing value");
    EXPECT_TRUE(log.lines().empty());
}

TEST(FrameDataType, CodesWithoutNameAreLoggedLogicErrors)
{
    // 304 and 305 follow directly on the named code 303, so a lookup by range would wrongly accept
    // them.
    for (int code : {304, 305, 0, -1}) {
        SCOPED_TRACE(code);
        test::LogCapture log;
        const std::string message = "Unmapped frame data type " + std::to_string(code);
        try {
            StringToFrameDataType(static_cast<FrameDataType>(code));
            ADD_FAILURE() << "no exception";
        } catch (const LogicError& error) {
            EXPECT_EQ(std::string(error.what()), message);
        }
        EXPECT_TRUE(log.contains("FrameDataType:", spdlog::level::err));
        EXPECT_TRUE(log.contains(" " + message, spdlog::level::err));
    }
}

} // namespace
} // namespace zv
