/*
 * Fixes the naming and dependency rules of step identifiers: the mapping between type values and
 * texts, the catalogue order, generated names, and the search through dependencies. Identifiers
 * refer to each other by address, so the tests keep them as local variables that outlive the
 * identifiers built on them.
 */
#include <processing/backend/StepIdentifier.h>

#include <testsupport/Expect.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <regex>

namespace zv::processing {
namespace {

using Id = StepIdentifier;

TEST(StepIdentifierTest, NamesEveryTypeBothWays)
{
    // The numbers are written out instead of the enumerators, so that inserting or reordering an
    // enumerator fails here. The texts matter too, since chain documents name step types by them.
    const std::vector<std::pair<int, std::string>> table = {
        {0, "SourceRiVol"},
        {1, "SourceFluoImage"},
        {2, "Slice"},
        {3, "AsVol"},
        {4, "GetFluoFromMap"},
        {5, "Histogram"},
        {6, "Normalize"},
        {7, "Threshold"},
        {8, "FluoBackgroundSubtraction"},
        {9, "RIBackgroundSubtraction"},
        {10, "EdgePreservingFilter"},
        {11, "GradientNorm3D"},
        {12, "StainToAlpha2D"},
        {13, "StainToAlpha3D"},
        {14, "FluoToAlpha2D"},
        {15, "ComposeRGBA2D"},
        {16, "ComposeRGBA3D"},
        {17, "RIToRGBA"},
        {18, "Overlay2D"},
        {19, "Overlay3D"},
        {20, "StainProperties"},
    };
    for (const auto& [value, name] : table) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Id::typeName(static_cast<Id::DefinedProcessing>(value)), name);
        EXPECT_EQ(Id::fromTypeName(name), value);
    }
    // Values on either side of 0 to 20 yield a placeholder instead of throwing. The next test
    // shows that this placeholder is not accepted as a type name.
    EXPECT_EQ(Id::typeName(static_cast<Id::DefinedProcessing>(21)), "UNKOWN");
    EXPECT_EQ(Id::typeName(static_cast<Id::DefinedProcessing>(-1)), "UNKOWN");
}

TEST(StepIdentifierTest, RefusesUnknownTextsCaseSensitively)
{
    for (const std::string text : {"UNKOWN", "sourcerivol", "SourceRIVol", "", "Slice "}) {
        SCOPED_TRACE(text);
        zv::test::expectLoggedThrow<LogicError>([&] { Id::fromTypeName(text); }, "Undefined processing " + text);
    }
}

TEST(StepIdentifierTest, ListsAllTypesInCatalogueOrder)
{
    // The catalogue holds each of the 21 values once, but not in numeric order: 4, 3, 2 are
    // reversed and 5 to 10 come last.
    const std::vector<int> expected = {0, 1, 4, 3, 2, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 5, 6, 7, 8, 9, 10};
    std::vector<int> actual(Id::ALL.begin(), Id::ALL.end());
    EXPECT_EQ(actual, expected);
}

TEST(StepIdentifierTest, GeneratesUniqueUuidNames)
{
    const std::regex uuidV4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}<Histogram>$");
    const Id first(Id::Histogram, "");
    const Id second(Id::Histogram, "");
    EXPECT_TRUE(std::regex_match(first.name(), uuidV4)) << first.name();
    EXPECT_TRUE(std::regex_match(second.name(), uuidV4)) << second.name();
    // A UUID has 36 characters and "<Histogram>" adds 11, which makes 47.
    EXPECT_EQ(first.name().size(), 47u);
    EXPECT_NE(first.name(), second.name());
    EXPECT_TRUE(Id(Id::RIToRGBA, "").name().ends_with("<RIToRGBA>"));
}

TEST(StepIdentifierTest, KeepsRequestedNamesAndDependencyOrder)
{
    const Id a(Id::Slice, "volume slice");
    // Identifiers may share a requested name; they remain distinct by address, as the dependency
    // list below relies on.
    const Id b(Id::Threshold, "volume slice");
    const Id c(Id::Overlay2D, {&b, &a}, "overlay");
    EXPECT_EQ(a.name(), "volume slice");
    EXPECT_EQ(b.name(), "volume slice");
    EXPECT_EQ(c.typeName(), "Overlay2D");
    EXPECT_EQ(c.dependencies(), (std::vector<Id::IdPtr>{&b, &a}));
}

TEST(StepIdentifierTest, FindsDependenciesTransitively)
{
    const Id a(Id::Normalize, "a");
    const Id b(Id::Histogram, {&a}, "b");
    const Id c(Id::Threshold, {&b}, "c");
    const Id other(Id::Slice, "other");
    // a reaches c only through b, so looking at direct dependencies alone would miss it.
    EXPECT_TRUE(a.isDependencyOf(c));
    EXPECT_TRUE(b.isDependencyOf(c));
    EXPECT_FALSE(c.isDependencyOf(a));
    // A step does not count as its own dependency.
    EXPECT_FALSE(a.isDependencyOf(a));
    EXPECT_FALSE(other.isDependencyOf(c));
}

} // namespace
} // namespace zv::processing
