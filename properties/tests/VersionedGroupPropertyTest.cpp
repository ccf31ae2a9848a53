/*
 * Checks groups that carry their version as an extra child named "version", added behind the
 * caller's children. The constructor guards that name and the number 0, versionOf reads the
 * version back from any group, and cloning keeps the child while dropping the class.
 */
#include <properties/SimpleProperty.h>
#include <properties/VersionedGroupProperty.h>

#include <logging/Logger.h>
#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

// Makes new property objects on each call, so a test that changes a child cannot affect another.
GroupProperty::Children twoChildren()
{
    return {std::make_shared<NumericProperty<int>>(1, "a", ""), std::make_shared<NumericProperty<int>>(2, "b", "")};
}

TEST(VersionedGroupPropertyTest, VersionIsAppendedAsLastIntChild)
{
    VersionedGroupProperty group(3, twoChildren(), "record", "");
    ASSERT_EQ(group.value().size(), 3u);
    EXPECT_EQ(group.value()[2]->name(), "version");
    EXPECT_EQ(group.version().value(), 3);
    EXPECT_EQ(group.version().displayName(), "Version");
    EXPECT_EQ(group.version().min(), 0);
    EXPECT_EQ(group.version().max(), 2147483647);
    EXPECT_EQ(group.str(), "record=[a=1,b=2,version=3]");
    EXPECT_EQ(VersionedGroupProperty::versionOf(group), 3u);
}

TEST(VersionedGroupPropertyTest, CallerCannotSupplyVersionOrUseVersionZero)
{
    struct Case
    {
        size_t version;
        bool withVersionChild;
        std::string message;
    };
    // The last row breaks both rules and expects the message about the child, which fixes the
    // order of the two checks.
    const std::vector<Case> cases = {
        {0, false, "Version 0 is reserved for unversioned group properties"},
        {2, true, "Version child must be appended by VersionedGroupProperty alone"},
        {0, true, "Version child must be appended by VersionedGroupProperty alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto children = twoChildren();
        if (c.withVersionChild)
            children.push_back(std::make_shared<NumericProperty<int>>(1, "version", ""));
        test::LogCapture log;
        try {
            VersionedGroupProperty(c.version, children, "record", "");
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        // Flush before looking, so that messages still buffered reach the capture.
        logger::flush();
        EXPECT_TRUE(log.contains("[Properties", spdlog::level::err));
        EXPECT_TRUE(log.contains("VersionedGroupProperty:", spdlog::level::err));
        EXPECT_TRUE(log.contains(c.message, spdlog::level::err));
    }
}

TEST(VersionedGroupPropertyTest, VersionOfPlainGroups)
{
    // Having no version child reads as 0, which is why a versioned group may not use that number.
    EXPECT_EQ(VersionedGroupProperty::versionOf(GroupProperty(twoChildren(), "old", "")), 0u);

    // The child has the right name but holds text; this must be an error and not pass for an
    // unversioned group.
    const GroupProperty mistyped({std::make_shared<SimpleProperty<std::string>>("1", "version", "")}, "rec", "");
    test::LogCapture log;
    try {
        VersionedGroupProperty::versionOf(mistyped);
        ADD_FAILURE() << "no exception";
    } catch (const ValidationError& e) {
        EXPECT_EQ(std::string(e.what()), "version in property rec doesn't match expected type Int: std::bad_cast");
    }
    logger::flush();
    EXPECT_TRUE(log.contains("version in property rec doesn't match expected type Int", spdlog::level::err));
}

TEST(VersionedGroupPropertyTest, CloneIsAPlainGroupWithTheSameChildren)
{
    const VersionedGroupProperty group(2, twoChildren(), "record", "");
    const auto clone = group.clone();
    EXPECT_EQ(dynamic_cast<VersionedGroupProperty*>(clone.get()), nullptr);
    EXPECT_TRUE(*clone == group);
    EXPECT_EQ(VersionedGroupProperty::versionOf(dynamic_cast<const GroupProperty&>(*clone)), 2u);

    // Copying duplicates the children: setting 5 in the copy leaves 2 in the source.
    VersionedGroupProperty copy(group);
    copy.version().setValue(5);
    EXPECT_EQ(group.version().value(), 2);

    VersionedGroupProperty emptied(group);
    // setValue replaces the whole list, version child included, so version() finds nothing to
    // return and throws.
    emptied.setValue({});
    EXPECT_THROW(emptied.version(), std::out_of_range);
}

} // namespace
} // namespace zv
