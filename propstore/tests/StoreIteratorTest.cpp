/*
 * Runs one set of checks against both kinds of store, in-memory and JSON. Each test starts with a
 * fresh store, which the iterator tests turn into a list with resizeList and then walk, through
 * const and non-const access. Two of them pin down that an iterator goes by the list size it saw
 * when it was made, whatever resizing follows. The last covers the integer getter with a fallback.
 */
#include "TestStores.h"

#include <propstore/KeyValueStoreFactory.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace zv {
namespace {

using namespace zv::property::test;

class StoreIteratorTest : public ::testing::TestWithParam<KeyValueStoreType>
{
protected:
    std::unique_ptr<IKeyValueStore> store = createKeyValueStore(GetParam(), STORE_VERSION);
};

TEST_P(StoreIteratorTest, BeginEqualsEndWithoutElements)
{
    EXPECT_TRUE(std::as_const(*store).begin() == std::as_const(*store).end());
    EXPECT_TRUE(store->begin() == store->end());
    // An explicit list of length 0 has to behave like a store that was never resized.
    store->resizeList(0);
    EXPECT_TRUE(std::as_const(*store).begin() == std::as_const(*store).end());
}

TEST_P(StoreIteratorTest, WalkVisitsEveryElement)
{
    store->resizeList(3);
    std::int64_t index = 0;
    for (auto it = store->begin(); it != store->end(); ++it)
        EXPECT_TRUE((*it).setInt64("index", index++));
    EXPECT_EQ(index, 3);

    std::vector<std::int64_t> seen;
    for (const IKeyValueStore& child : std::as_const(*store)) {
        // No child holds -1, so a failed read would show up in the comparison below.
        std::int64_t value = -1;
        EXPECT_TRUE(child.getInt64("index", value));
        seen.push_back(value);
    }
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 2}));

    // Copyable, so standard algorithms walk a store.
    const auto found =
        std::find_if(std::as_const(*store).begin(), std::as_const(*store).end(), [](const IKeyValueStore& child) {
            std::int64_t value = -1;
            return child.getInt64("index", value) && value == 2;
        });
    EXPECT_EQ(found.index(), 2u);
}

TEST_P(StoreIteratorTest, IteratorKeepsTheSizeItCaptured)
{
    store->resizeList(1);
    const auto before = std::as_const(*store).begin();
    store->resizeList(4);
    auto it = before;
    ++it;
    // One step from index 0 passes the captured size of 1, and that has to equal an end made when
    // the list already has 4 elements.
    EXPECT_TRUE(it == std::as_const(*store).end());
    EXPECT_FALSE(std::as_const(*store).begin() == std::as_const(*store).end());
}

TEST_P(StoreIteratorTest, ElementRemovedAfterTheIteratorWasMadeIsReported)
{
    store->resizeList(3);
    auto it = store->begin();
    store->resizeList(1);
    // Two steps reach index 2, inside the captured size of 3 although 1 element is left, so it is
    // the dereference that has to throw.
    ++it;
    ++it;
    EXPECT_ANY_THROW(*it);
}

TEST_P(StoreIteratorTest, GetInt64OrFallsBackOnlyWhenMissing)
{
    // 99 is neither the fallback nor the stored value, so the 0 expected below must have been
    // written by the call.
    std::int64_t out = 99;
    EXPECT_TRUE(store->getInt64Or("version", out, 0));
    EXPECT_EQ(out, 0);
    ASSERT_TRUE(store->setInt64("version", 4));
    EXPECT_TRUE(store->getInt64Or("version", out, 0));
    EXPECT_EQ(out, 4);
}

INSTANTIATE_TEST_SUITE_P(BothStores, StoreIteratorTest,
                         ::testing::Values(KeyValueStoreType::InMemory, KeyValueStoreType::Json),
                         [](const ::testing::TestParamInfo<KeyValueStoreType>& info) {
                             return info.param == KeyValueStoreType::InMemory ? std::string("InMemory")
                                                                              : std::string("Json");
                         });

} // namespace
} // namespace zv
