/*
 * Runs the same checks on each record kind from recordKinds(): the keys after building, the
 * separation of clones, and the trip through JSON. Each test makes a fresh record with the kind's
 * make function and holds it against the kind's expectations; the round trip also uses its read
 * function, if it has one. A kind added to recordKinds() is covered without changes here.
 */
#include "AnnotationTestRecords.h"

#include <gtest/gtest.h>

#include <map>
#include <typeinfo>

namespace zv::test {
namespace {

class AnnotationKindsTest : public ::testing::TestWithParam<RecordKind>
{
};

/// Every key of the group occurs exactly once.
void expectEachKeyOnce(const GroupProperty& group)
{
    std::map<std::string, int> counts;
    for (const auto& key : keysOf(group))
        ++counts[key];
    for (const auto& [key, count] : counts)
        EXPECT_EQ(count, 1) << key;
}

TEST_P(AnnotationKindsTest, BuiltFromValuesHoldsItsKeysInFixedOrder)
{
    const auto record = GetParam().make();
    EXPECT_EQ(keysOf(*record), GetParam().keys);
    EXPECT_EQ(record->name(), "annotations");
    EXPECT_EQ(record->displayName(), "");
    EXPECT_EQ(record->type(), "group");
}

TEST_P(AnnotationKindsTest, CopiesAndClonesKeepTheClassAndShareNoChild)
{
    const auto record = GetParam().make();
    const auto clone = record->clone();
    // typeid on the dereferenced pointers gives the run-time class, so a clone cut down to a base
    // class fails here.
    ASSERT_EQ(typeid(*clone), typeid(*record));
    EXPECT_TRUE(*clone == *record);
    const auto& cloned = dynamic_cast<const GroupProperty&>(*clone);
    for (size_t i = 0; i < record->value().size(); ++i)
        EXPECT_NE(cloned.value()[i].get(), record->value()[i].get()) << record->value()[i]->name();
}

TEST_P(AnnotationKindsTest, RoundTripThroughPropertyJsonReadsBackEqual)
{
    const auto record = GetParam().make();
    const auto stored = throughJson(*record);
    ASSERT_TRUE(stored);
    // The stored form is the plain group of the same children.
    EXPECT_TRUE(*stored == *record);
    expectEachKeyOnce(*stored);
    if (!GetParam().read)
        return; // development records are written only

    const auto read = GetParam().read(*stored);
    ASSERT_EQ(typeid(*read), typeid(*record));
    // readKeys is filled where reading yields another key list than building; empty means that
    // both lists are the same.
    const Keys expected = GetParam().readKeys.empty() ? GetParam().keys : GetParam().readKeys;
    EXPECT_EQ(keysOf(*read), expected);
    expectEachKeyOnce(*read);
    // Looks children up by key, not position, so the built ones must survive even where reading
    // changes the list.
    for (const auto& key : GetParam().keys)
        EXPECT_TRUE(*read->at(key) == *record->at(key)) << key;
    if (GetParam().readKeys.empty()) {
        EXPECT_TRUE(*read == *record);
    }

    // Reading what a read record writes changes nothing more.
    const auto again = GetParam().read(*throughJson(*read));
    EXPECT_TRUE(*again == *read);
}

// The kind's name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllRecords, AnnotationKindsTest, ::testing::ValuesIn(recordKinds()),
                         [](const ::testing::TestParamInfo<RecordKind>& info) { return info.param.name; });

} // namespace
} // namespace zv::test
