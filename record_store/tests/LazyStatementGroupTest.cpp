/*
 * Checks that LazyStatementGroup makes its group on the first get, returns the same pointer
 * afterwards, tries again after a constructor that threw, and makes only one group when eight
 * threads ask at once. FlakyGroup's counters are static, so each test sets them before it starts.
 */
#include "sqlite3/LazyStatementGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zv::storage {
namespace {

/// A group whose statements fail to prepare as often as asked before they succeed.
struct FlakyGroup
{
    static inline std::atomic<int> failuresLeft{0};
    static inline std::atomic<int> constructed{0};

    explicit FlakyGroup(sqlite3* db) : db(db)
    {
        // fetch_sub gives the value before the subtraction: starting from 1, the first
        // construction throws and the second sees 0 and succeeds.
        if (failuresLeft.fetch_sub(1) > 0)
            throw std::runtime_error("cannot prepare");
        ++constructed;
    }

    sqlite3* db;
};

TEST(LazyStatementGroupTest, AGroupIsMadeOnFirstUseOnceAndAgainAfterAFailedPreparation)
{
    FlakyGroup::failuresLeft = 1;
    FlakyGroup::constructed = 0;
    // A made-up address is enough, since the pointer is only stored and compared.
    auto* const connection = reinterpret_cast<sqlite3*>(0x1234);
    LazyStatementGroup<FlakyGroup> group(connection);
    EXPECT_FALSE(group.created());
    EXPECT_THROW(group.get(), std::runtime_error);
    EXPECT_FALSE(group.created());

    FlakyGroup* const made = group.get();
    EXPECT_EQ(made->db, connection);
    EXPECT_EQ(group.get(), made);
    EXPECT_TRUE(group.created());
    EXPECT_EQ(FlakyGroup::constructed.load(), 1);
}

TEST(LazyStatementGroupTest, ConcurrentFirstUsesMakeOneGroup)
{
    FlakyGroup::failuresLeft = 0;
    FlakyGroup::constructed = 0;
    LazyStatementGroup<FlakyGroup> group(nullptr);
    std::vector<FlakyGroup*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes its own slot of a vector that is already full size, so the slots need no
    // lock; they are read after all threads have been joined.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&group, &seen, i] { seen[i] = group.get(); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(FlakyGroup::constructed.load(), 1);
    for (FlakyGroup* pointer : seen)
        EXPECT_EQ(pointer, seen[0]);
}

} // namespace
} // namespace zv::storage
