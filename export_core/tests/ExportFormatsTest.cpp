/*
 * Pins the table of content and format pairs by size, by forbidden entries and by the formats that
 * exportableFormats derives for each content type.
 */
#include <export_core/ExportFormats.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace zv::export_core {
namespace {

// Plain numbers let the cases below fix the enum values themselves, so renumbering a format fails
// the test.
std::set<int> numbersOf(const std::set<Format>& formats)
{
    std::set<int> numbers;
    for (Format format : formats)
        numbers.insert(static_cast<int>(format));
    return numbers;
}

TEST(FormatTable, HoldsTheTwentyFivePairsAndNoOther)
{
    // The sum of the rows in the next test: 6 for RI, 4 for Fluo and 3 for each of five other
    // types, 6 + 4 + 15 = 25.
    EXPECT_EQ(EXPORT_FUNCTIONS.size(), 25u);
    EXPECT_EQ(EXPORT_FUNCTIONS.count({ContentType::Fluo, Format::TiffFloat}), 0u);
    EXPECT_EQ(EXPORT_FUNCTIONS.count({ContentType::RI, Format::TiffRGBA}), 0u);
    for (const auto& [key, routine] : EXPORT_FUNCTIONS) {
        const int format = static_cast<int>(key.second);
        EXPECT_NE(format, 1);
        EXPECT_NE(format, 2);
    }
}

TEST(FormatTable, ExportableFormatsAreTheTableKeysOfEachType)
{
    const struct
    {
        int type;
        std::set<int> formats;
    } cases[] = {
        {0, {0, 3, 5, 6, 7, 8}}, // RI
        {1, {0, 5, 7, 8}},       // Fluo
        {2, {4, 7, 8}},
        {3, {4, 7, 8}},
        {4, {4, 7, 8}},
        {5, {4, 7, 8}},
        {6, {4, 7, 8}},
        {7, {}}, // MIP is no export content
        {-1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("content type " + std::to_string(c.type));
        EXPECT_EQ(numbersOf(exportableFormats(static_cast<ContentType>(c.type))), c.formats);
    }
}

} // namespace
} // namespace zv::export_core
