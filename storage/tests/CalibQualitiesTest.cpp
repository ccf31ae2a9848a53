/*
 * Checks the list that keeps a calibration and a focus quality for each pair of cycle and
 * location. Entries are found or appended through insertOrGet, built directly through entry(), or
 * read back from generic stored properties and JSON. The tests pin down what makes two entries the
 * same, which defaults fill gaps in stored data, and that copies share nothing with their source.
 */
#include <storage/vol_files/index/CalibQualitiesList.h>

#include <properties/ValidationError.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using zv::storage::CalibQualitiesList;
using zv::storage::CalibQualityByLocation;

// The well is fixed; number and displayName are the parts tests vary to get locations that differ.
zv::Location sampleLocation(int number, const std::string& displayName = "")
{
    return zv::Location(zv::WellAddress(1, 2, "well"), zv::Position(), number, "location", displayName);
}

CalibQualityByLocation entry(int cycle)
{
    return CalibQualityByLocation(cycle, sampleLocation(0), zv::CalibrationQuality::High, zv::FocusQuality::Passed);
}

TEST(CalibQualitiesTest, InsertOrGetFindsOrAppends)
{
    CalibQualitiesList list;
    CalibQualityByLocation& fresh = list.insertOrGet(3, sampleLocation(0));
    EXPECT_EQ(fresh.calibQuality().value(), "INVALID");
    EXPECT_EQ(fresh.focusQuality().value(), "UNKNOWN");
    // insertOrGet returns a reference into the list, so this changes the stored entry, and the
    // next lookup with the same key reads HIGH.
    fresh.calibQuality().setValue("HIGH");
    EXPECT_EQ(list.insertOrGet(3, sampleLocation(0)).calibQuality().value(), "HIGH");
    EXPECT_EQ(list.size(), 1u);

    // Each of these differs from the first key in one part: cycle, location number, then display
    // name alone. Each is appended, giving 1 + 3 = 4 entries, and the first keeps its place.
    list.insertOrGet(4, sampleLocation(0));
    list.insertOrGet(3, sampleLocation(1));
    list.insertOrGet(3, sampleLocation(0, "another display name"));
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].calibQuality().value(), "HIGH");
}

TEST(CalibQualitiesTest, LastKnownCycleIsTheFirstGreatest)
{
    // The greatest cycle is neither first nor last here, so 7 can only come from comparing the
    // entries.
    const CalibQualitiesList list(std::vector<CalibQualityByLocation>{entry(3), entry(7), entry(7), entry(5)});
    EXPECT_EQ(list.lastKnownCycle().value(), 7);
    EXPECT_EQ(CalibQualitiesList(std::vector<CalibQualityByLocation>{entry(4)}).lastKnownCycle().value(), 4);
    try {
        CalibQualitiesList().lastKnownCycle();
        FAIL() << "an empty list has a cycle";
    } catch (const zv::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "No Calibration quality");
    }
}

TEST(CalibQualitiesTest, StoredEntriesAreReadInCanonicalOrderWithFallbacks)
{
    const CalibQualityByLocation original = entry(2);
    // Stored in another order, without a focus quality and with an unknown calibration text.
    const zv::GroupProperty stored({std::make_shared<zv::SimpleProperty<std::string>>("EXCELLENT", "calib_quality", ""),
                                    std::make_shared<zv::NumericProperty<int>>(2, "cycle_id", ""),
                                    sampleLocation(0).clone()},
                                   "something", "");
    // Reading rebuilds the entry instead of taking the children as they stand: an unknown
    // calibration text falls back to INVALID and an absent focus quality to UNKNOWN.
    const CalibQualityByLocation read(stored);
    EXPECT_EQ(read.calibQuality().value(), "INVALID");
    EXPECT_EQ(read.focusQuality().value(), "UNKNOWN");
    // Three children were stored; the fourth is the focus quality filled in by the fallback.
    ASSERT_EQ(read.value().size(), 4u);
    std::vector<std::string> order;
    for (const auto& child : read.value())
        order.push_back(child->name());
    EXPECT_EQ(order, (std::vector<std::string>{"location", "cycle_id", "calib_quality", "focus_quality"}));
    // The stored group was called "something"; the entry takes its own fixed name.
    EXPECT_EQ(read.name(), "calibration_metadata");

    // A missing calib_quality is an error, unlike a missing focus quality. The location is absent
    // too, but the error names calib_quality.
    const zv::GroupProperty missingCalib({std::make_shared<zv::NumericProperty<int>>(2, "cycle_id", "")},
                                         "calibration_metadata", "");
    try {
        CalibQualityByLocation bad(missingCalib);
        FAIL() << "read";
    } catch (const zv::ValidationError& e) {
        EXPECT_STREQ(e.what(), "calib_quality not found in property calibration_metadata");
    }
    EXPECT_THROW(CalibQualityByLocation(), zv::LogicError);
}

TEST(CalibQualitiesTest, JsonRoundTripIsByteIdentical)
{
    CalibQualitiesList list;
    // Only one quality is set in each entry, so the round trip covers defaults as well as set
    // values.
    list.insertOrGet(1, sampleLocation(0)).calibQuality().setValue("BAD");
    list.insertOrGet(2, sampleLocation(3)).focusQuality().setValue("FAILED");
    const QByteArray first = zv::propertyToByteArray(list);
    const auto stored = zv::byteArrayToProperty(first);
    // The cast is to a reference, so JSON that did not come back as a group would throw here.
    const CalibQualitiesList read(dynamic_cast<const zv::GroupProperty&>(*stored));
    EXPECT_EQ(zv::propertyToByteArray(read), first);
    EXPECT_TRUE(read == list);
}

TEST(CalibQualitiesTest, CopiesAreDeep)
{
    CalibQualitiesList list(std::vector<CalibQualityByLocation>{entry(1)});
    CalibQualitiesList copy = list;
    copy[0].calibQuality().setValue("BAD");
    EXPECT_EQ(list[0].calibQuality().value(), "HIGH");
    // Assigning to an existing list goes through operator=, not the copy constructor used above,
    // so it needs its own check.
    CalibQualitiesList assigned;
    assigned = list;
    assigned[0].cycleID().setValue(9);
    EXPECT_EQ(list[0].cycleID().value(), 1);
}

} // namespace
