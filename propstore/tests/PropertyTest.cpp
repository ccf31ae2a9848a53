#include <propstore/InMemoryStore.h>
#include <propstore/SimpleProperty.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv::property {
namespace {

TEST(PropertyTest, DefaultDisplayNameCapitalisesWordsSeparatedByUnderscores)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"max_frame_rate", "Max Frame Rate"},
        {"a__b", "A  B"},
        {"camelCase_name", "CamelCase Name"},
        {"2nd_place", "2nd Place"},
        {"with space", "With space"},
        {"_x", " X"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(StringProperty(name, "").displayName(), expected);
    }
    EXPECT_EQ(StringProperty("max_rate", "", "Custom label").displayName(), "Custom label");
}

} // namespace
} // namespace zv::property
