// User groups on a real .seg file: a result with projections at four places, groups added,
// edited and removed through the manager and read back by the sqlite3 shell.

#include "UserGroupManager.h"

#include <data_ops/testing/SegBuilder.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>
#include <testsupport/ChildProcess.h>
#include <testsupport/Expect.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::kelvo_analytics {
namespace {

using data_ops::testing::locationAt;
using storage::ResultId;

const Location B1_0 = locationAt(1, 0, 0);
const Location B1_1 = locationAt(1, 0, 1);
const Location C1_0 = locationAt(2, 0, 0);
const Location D1_0 = locationAt(3, 0, 0);
constexpr const char* NOT_LOADED = "No group loaded. Did you call loadGroups?";

LocationList listOf(const std::vector<Location>& locations)
{
    return LocationList(locations);
}

/// (id, name, number of locations) of each group, in order.
std::vector<std::tuple<std::int64_t, std::string, std::size_t>> summary(
    const std::vector<storage::GroupLocationEntry>& groups)
{
    std::vector<std::tuple<std::int64_t, std::string, std::size_t>> out;
    for (const auto& group : groups)
        out.emplace_back(group.id, group.name, group.locations.size());
    return out;
}

class UserGroupManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_store.openSegmentation(m_path);
        data_ops::testing::SegBuilder builder(m_store.getCurrentSegmentation());
        m_result = builder.addResult("first");
        m_other = builder.addResult("second");
        for (const auto& location : {B1_0, B1_1, C1_0, D1_0})
            builder.addMip(location, CycleId(0), 8, 8, 0.0);
        builder.commit();
    }

    std::string sqlite(const std::string& query) const
    {
        return zv::test::runProgram({"sqlite3", m_path.string(), query}).output;
    }

    zv::test::TemporaryDir m_dir;
    boost::filesystem::path m_path{(m_dir / "groups.seg").string()};
    storage::RecordStore m_store{storage::StorageType::Sqlite3};
    ResultId m_result;
    ResultId m_other;
};

TEST_F(UserGroupManagerTest, EveryOperationBeforeLoadingIsRefused)
{
    UserGroupManager manager(m_store);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { (void)manager.groups(); }, NOT_LOADED);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { (void)manager.addGroup("a", listOf({B1_0})); }, NOT_LOADED);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { manager.updateGroup(1, "a", listOf({B1_0})); }, NOT_LOADED);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { manager.removeGroup(1); }, NOT_LOADED);
}

TEST_F(UserGroupManagerTest, ChangesReachTheFileAndTheCacheInAscendingIdOrder)
{
    UserGroupManager manager(m_store);
    manager.loadGroups(static_cast<std::uint64_t>(m_result.value()));
    EXPECT_TRUE(manager.groups().empty());

    const auto a = static_cast<std::int64_t>(manager.addGroup("a", listOf({B1_0, B1_1})));
    const auto b = static_cast<std::int64_t>(manager.addGroup("b", listOf({C1_0})));
    // The same locations in another order make another list.
    const auto c = static_cast<std::int64_t>(manager.addGroup("c", listOf({B1_1, B1_0})));
    ASSERT_LT(a, b);
    ASSERT_LT(b, c);
    EXPECT_EQ(summary(manager.groups()), (decltype(summary({})){{a, "a", 2}, {b, "b", 1}, {c, "c", 2}}));

    manager.updateGroup(static_cast<std::uint64_t>(b), "b2", listOf({C1_0, D1_0}));
    EXPECT_EQ(summary(manager.groups()), (decltype(summary({})){{a, "a", 2}, {b, "b2", 2}, {c, "c", 2}}));
    manager.removeGroup(static_cast<std::uint64_t>(a));
    EXPECT_EQ(summary(manager.groups()), (decltype(summary({})){{b, "b2", 2}, {c, "c", 2}}));

    EXPECT_EQ(sqlite("SELECT id, name FROM user_group ORDER BY id;"),
              std::to_string(b) + "|b2\n" + std::to_string(c) + "|c\n");
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM user_group_location;"), "4\n");

    // A fresh manager reads the same groups back.
    UserGroupManager reader(m_store);
    reader.loadGroups(static_cast<std::uint64_t>(m_result.value()));
    EXPECT_EQ(summary(reader.groups()), summary(manager.groups()));
    reader.loadGroups(static_cast<std::uint64_t>(m_other.value()));
    EXPECT_TRUE(reader.groups().empty());
}

TEST_F(UserGroupManagerTest, RefusalsHaveTheirOwnTextsAndLeaveTheCacheAsItWas)
{
    UserGroupManager manager(m_store);
    manager.loadGroups(static_cast<std::uint64_t>(m_result.value()));
    const auto a = manager.addGroup("a", listOf({B1_0, B1_1}));
    const auto before = summary(manager.groups());
    const std::string editA = "Couldn't edit the group: " + std::to_string(a);

    struct Case
    {
        const char* what;
        std::function<void()> action;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"same list",
         [&] {
             manager.addGroup("b", listOf({B1_0, B1_1}));
         },
         "The locations list is already present in the list of group"},
        {"same name", [&] { manager.addGroup("a", listOf({C1_0})); }, "Couldn't create a new group"},
        {"empty list", [&] { manager.addGroup("e", LocationList()); }, "Couldn't create a new group"},
        {"unknown update", [&] { manager.updateGroup(42, "x", listOf({C1_0})); }, "Couldn't find the group id: 42"},
        {"unknown removal", [&] { manager.removeGroup(42); }, "Couldn't find the group id: 42"},
        {"emptied group", [&] { manager.updateGroup(a, "a", LocationList()); }, editA},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        zv::test::expectLoggedThrow<zv::RuntimeError>(test.action, test.message);
        EXPECT_EQ(summary(manager.groups()), before);
    }
    const auto b = manager.addGroup("b", listOf({C1_0}));
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { manager.updateGroup(b, "a", listOf({C1_0})); },
                                                  "Couldn't edit the group: " + std::to_string(b));
    EXPECT_EQ(sqlite("SELECT name FROM user_group ORDER BY id;"), "a\nb\n");
    // The same name under another result is another group.
    manager.loadGroups(static_cast<std::uint64_t>(m_other.value()));
    EXPECT_NO_THROW(manager.addGroup("a", listOf({B1_0, B1_1})));
}

TEST_F(UserGroupManagerTest, ARefusedCommitIsRolledBackAndReportedAsAFailure)
{
    bool refuse = false;
    UserGroupManager manager(
        m_store, [&](storage::SegmentationWriteTransaction& write) { return refuse ? false : write.commit(); });
    manager.loadGroups(static_cast<std::uint64_t>(m_result.value()));
    const auto a = manager.addGroup("a", listOf({B1_0}));
    refuse = true;
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { manager.addGroup("b", listOf({C1_0})); },
                                                  "Couldn't create a new group");
    const std::string editA = "Couldn't edit the group: " + std::to_string(a);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { manager.updateGroup(a, "a2", listOf({D1_0})); }, editA);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { manager.removeGroup(a); }, editA);
    EXPECT_EQ(summary(manager.groups()), (decltype(summary({})){{static_cast<std::int64_t>(a), "a", 1}}));
    EXPECT_EQ(sqlite("SELECT name FROM user_group;"), "a\n");
    EXPECT_EQ(sqlite("SELECT COUNT(*) FROM user_group_location;"), "1\n");
}

TEST_F(UserGroupManagerTest, AResetManagerHasNoGroupsAndRefusesChangesUntilTheNextLoad)
{
    UserGroupManager manager(m_store);
    manager.loadGroups(static_cast<std::uint64_t>(m_result.value()));
    const auto a = manager.addGroup("a", listOf({B1_0}));
    manager.reset();
    EXPECT_TRUE(manager.groups().empty());
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { (void)manager.addGroup("b", listOf({C1_0})); }, NOT_LOADED);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { manager.updateGroup(a, "b", listOf({C1_0})); }, NOT_LOADED);
    zv::test::expectLoggedThrow<zv::RuntimeError>([&] { manager.removeGroup(a); }, NOT_LOADED);
    EXPECT_EQ(sqlite("SELECT name FROM user_group;"), "a\n");

    // The file kept the group: loading the result again brings it back.
    manager.loadGroups(static_cast<std::uint64_t>(m_result.value()));
    EXPECT_EQ(summary(manager.groups()), (decltype(summary({})){{static_cast<std::int64_t>(a), "a", 1}}));
}

} // namespace
} // namespace zv::kelvo_analytics
