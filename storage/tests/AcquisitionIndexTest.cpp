/*
 * Tests the index of one acquisition: what a new one contains, how it is rebuilt from JSON text,
 * and how it is copied. Most tests start from newIndex(), turn the index into a plain group with
 * stored(), change that group's children, and construct an AcquisitionIndex from the result.
 * Reading must restore one fixed order of children, fill in optional ones, and refuse missing
 * required ones or values out of range. Comparing the JSON text of two indexes serves as the test
 * for equal content.
 */
#include <storage/StorageMetaTypes.h>
#include <storage/vol_files/index/AcquisitionIndex.h>

#include <definitions/fluo/FluoParameters.h>
#include <foundation/DateTime.h>
#include <foundation/VersionNumber.h>
#include <properties/ValidationError.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <QVariant>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using zv::storage::AcquisitionComputables;
using zv::storage::AcquisitionIndex;
using Seconds = std::chrono::duration<double>;

// The computables are default-constructed and so have no archive. That suffices as long as a test
// does not ask for a computed value, which would throw. The scan index is a parameter so that the
// limit tests can pass values that the constructor must refuse.
AcquisitionIndex newIndex(int gridscanIndex = 7)
{
    const zv::AcquisitionSettings settings(Seconds(2.0), 3, -1, 1, "water", zv::RIType(1.33), false,
                                           zv::FluoParametersList(), "/data/run");
    const zv::AlgorithmSettings algorithm(zv::makeDefaultReconstructionData(), zv::makeDefaultReconstructionSettings(),
                                          zv::makeDefaultRegularizationSettings(), zv::MipSettings(3, 90));
    const zv::Location location(zv::WellAddress(2, 3, "C4"), zv::Position(), 1, "location", "Location");
    return AcquisitionIndex(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4), settings, algorithm,
                            zv::HardwareAutofocusSettings(), AcquisitionComputables(), location, gridscanIndex);
}

std::vector<std::string> keysOf(const zv::GroupProperty& group)
{
    std::vector<std::string> keys;
    for (const auto& child : group.value())
        keys.push_back(child->name());
    return keys;
}

/// The index as it comes back from its JSON text: a plain group.
std::shared_ptr<zv::GroupProperty> stored(const zv::GroupProperty& index)
{
    // The cast gives null if the text does not hold a group; callers dereference the result
    // directly.
    return std::dynamic_pointer_cast<zv::GroupProperty>(zv::byteArrayToProperty(zv::propertyToByteArray(index)));
}

// Drops the named children from a reread copy, so the index passed in stays unchanged. The result
// keeps the index's name, which the error messages for missing children quote.
zv::GroupProperty storedWithout(const zv::GroupProperty& index, const std::set<std::string>& removed)
{
    zv::GroupProperty::Children children;
    // The group is held in a variable because its children are walked below; a temporary pointer
    // inside the loop header could be released before the first pass.
    const auto group = stored(index);
    for (const auto& child : group->value()) {
        if (!removed.count(child->name()))
            children.push_back(child);
    }
    return zv::GroupProperty(children, index.name(), "");
}

// The order in which children are written, whatever order they were read in. gridscan_index must
// stay last, since the limits test replaces the last child.
const std::vector<std::string> CANONICAL_KEYS = {"microscope_description",
                                                 "acquisition_settings",
                                                 "reconstruction_data",
                                                 "reconstruction_settings",
                                                 "regularization_settings",
                                                 "mip_settings",
                                                 "hardware_autofocus_settings",
                                                 "computables",
                                                 "id",
                                                 "acquisition_date",
                                                 "creation_date",
                                                 "files",
                                                 "frames_content",
                                                 "sarnik_version",
                                                 "location",
                                                 "gridscan_index"};

TEST(AcquisitionIndexTest, NewIndexHasARandomVersion4IdTheRunningVersionAndNowAsBothDates)
{
    // The times before and after enclose the construction, so the dates can be checked without
    // knowing the clock.
    const auto before = zv::currentDateTime();
    const AcquisitionIndex index = newIndex();
    const auto after = zv::currentDateTime();

    EXPECT_EQ(keysOf(index), CANONICAL_KEYS);
    const std::string id = index.id().value();
    // The pattern fixes the two marks of a random UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    std::set<std::string> ids{id};
    for (int i = 0; i < 20; ++i)
        ids.insert(newIndex().id().value());
    // The first id plus 20 new ones; a repeated id would make the set smaller than 21.
    EXPECT_EQ(ids.size(), 21u);

    EXPECT_TRUE(std::regex_match(index.sarnikVersion().value(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_EQ(index.sarnikVersion().value(), zv::VersionNumber::currentVersion.str(false));

    const auto created = index.creationDate().value();
    const auto acquired = index.acquisitionDate().value();
    EXPECT_LE(before, created);
    // The creation date may be slightly earlier, as the two need not come from one clock reading,
    // but not by more than a second.
    EXPECT_LE(created, acquired);
    EXPECT_LE(acquired - created, boost::posix_time::seconds(1));
    EXPECT_LE(acquired, after);
    EXPECT_TRUE(index.files().empty());
    EXPECT_TRUE(index.frames().empty());
    EXPECT_EQ(index.gridscanIndex().value(), 7);
    EXPECT_EQ(index.microscopeDescription().serial().value(), "S-17");
    EXPECT_EQ(index.mipSettings().upperBound().value(), 90);
}

TEST(AcquisitionIndexTest, MarkAsStartedMovesOnlyTheAcquisitionDate)
{
    AcquisitionIndex index = newIndex();
    // A date far in the past, set on both, makes the move visible at once; dates from the
    // constructor could equal the new one at the clock's resolution. The null time zone means UTC.
    const auto old =
        boost::local_time::local_date_time(boost::posix_time::time_from_string("2020-01-02 03:04:05"), nullptr);
    index.creationDate().setValue(old);
    index.acquisitionDate().setValue(old);
    const std::string id = index.id().value();
    index.markAsStarted();
    EXPECT_GT(index.acquisitionDate().value(), old);
    EXPECT_EQ(index.creationDate().value(), old);
    EXPECT_EQ(index.id().value(), id);
}

TEST(AcquisitionIndexTest, JsonRoundTripGivesTheSameText)
{
    const AcquisitionIndex index = newIndex();
    const QByteArray text = zv::propertyToByteArray(index);
    // The second argument is the archive for the computables; null is enough here because the test
    // requests none of them.
    const AcquisitionIndex reread(*stored(index), nullptr);
    EXPECT_EQ(zv::propertyToByteArray(reread), text);
    EXPECT_EQ(reread.id().value(), index.id().value());
}

// The source has scan index 7, well C4 and its own MIP limits, so the defaults seen here cannot be
// values carried over from it. The creation date is the exception among the defaults: it is taken
// from the acquisition date, which is therefore required.
TEST(AcquisitionIndexTest, StoredIndexWithoutOptionalChildrenReadsWithDefaults)
{
    const AcquisitionIndex index = newIndex();
    const AcquisitionIndex reread(storedWithout(index, {"gridscan_index", "location", "creation_date",
                                                        "hardware_autofocus_settings", "mip_settings"}),
                                  nullptr);
    EXPECT_EQ(keysOf(reread), CANONICAL_KEYS);
    EXPECT_EQ(reread.gridscanIndex().value(), -1);
    EXPECT_EQ(reread.creationDate().value(), index.acquisitionDate().value());
    // A missing location becomes one without a valid well, not the well at row 0 and column 0.
    const int noWell = zv::WellAddress::INVALID_COORD;
    EXPECT_TRUE(reread.location()
                == zv::Location(zv::WellAddress(noWell, noWell, ""), zv::Position(), 0, "location", "Location"));
    EXPECT_EQ(reread.location().displayName(), "Location");
    EXPECT_TRUE(reread.hwafSettings() == zv::HardwareAutofocusSettings());
    EXPECT_TRUE(reread.mipSettings() == zv::MipSettings());
}

// The message names both the missing child and the group, so a damaged file can be diagnosed from
// the text alone.
TEST(AcquisitionIndexTest, MissingRequiredChildIsNamed)
{
    const AcquisitionIndex index = newIndex();
    EXPECT_EQ(
        zv::test::messageOf<zv::ValidationError>([&] { AcquisitionIndex(storedWithout(index, {"id"}), nullptr); }),
        "id not found in property acquisition_index");
    EXPECT_EQ(zv::test::messageOf<zv::ValidationError>(
                  [&] { AcquisitionIndex(storedWithout(index, {"acquisition_date"}), nullptr); }),
              "acquisition_date not found in property acquisition_index");
}

TEST(AcquisitionIndexTest, ReorderedAndExtraChildrenAreWrittenBackCanonically)
{
    const AcquisitionIndex index = newIndex();
    // auto makes a copy of the child list, which stays usable after the temporary group is gone at
    // the end of this statement.
    auto children = stored(index)->value();
    std::reverse(children.begin(), children.end());
    children.push_back(std::make_shared<zv::SimpleProperty<std::string>>("x", "extra", ""));
    const AcquisitionIndex reread(zv::GroupProperty(children, "acquisition_index", ""), nullptr);
    // The unknown child is dropped and the others are found by name, not by position, so the text
    // matches that of the untouched index.
    EXPECT_EQ(keysOf(reread), CANONICAL_KEYS);
    EXPECT_EQ(zv::propertyToByteArray(reread), zv::propertyToByteArray(index));
}

// The limits are inclusive: -1 and 1024 are accepted, -2 and 1025 are refused. The value -1 is
// also what an index without this child reads as.
TEST(AcquisitionIndexTest, GridscanIndexLimits)
{
    EXPECT_EQ(newIndex(1024).gridscanIndex().value(), 1024);
    EXPECT_EQ(newIndex(-1).gridscanIndex().value(), -1);
    EXPECT_EQ(zv::test::messageOf<zv::ValidationError>([] { newIndex(1025); }),
              "Value 1025 exceeds maximum 1024 for property gridscan_index");
    EXPECT_EQ(zv::test::messageOf<zv::ValidationError>([] { newIndex(-2); }),
              "Value -2 is less than minimum -1 for property gridscan_index");

    // A stored value outside the limits is refused as well, whatever limits the file states.
    const AcquisitionIndex index = newIndex();
    auto children = stored(index)->value();
    // Relies on gridscan_index being the last child written. The replacement is built without
    // limits, so it can hold 1025, and the refusal has to come from the limits the index itself
    // sets.
    children.back() = std::make_shared<zv::NumericProperty<int>>(1025, "gridscan_index", "");
    EXPECT_EQ(zv::test::messageOf<zv::ValidationError>(
                  [&] { AcquisitionIndex(zv::GroupProperty(children, "acquisition_index", ""), nullptr); }),
              "Value 1025 exceeds maximum 1024 for property gridscan_index");
}

TEST(AcquisitionIndexTest, AssignmentAndCopyNeverShareChildren)
{
    const AcquisitionIndex original = newIndex();
    // Two new indexes have different random ids, so equal ids after the assignment show that the
    // content was copied.
    AcquisitionIndex a = newIndex();
    AcquisitionIndex b = newIndex();
    a = b;
    EXPECT_EQ(a.id().value(), b.id().value());
    // Changes are made first on the source and then on the target, because shared children would
    // show up in either direction. The file list checks that nested lists are copied too.
    b.sarnikVersion().setValue("9.9.9.9");
    b.files().push_back(zv::storage::AcquiredFile("rivolume", "raw", "./x.raw", zv::storage::AcquiredFile::RELATIVE,
                                                  zv::annotations::Annotations(Seconds(0.0)), false));
    EXPECT_EQ(a.sarnikVersion().value(), zv::VersionNumber::currentVersion.str(false));
    EXPECT_TRUE(a.files().empty());
    a.sarnikVersion().setValue("1.0.0.0");
    EXPECT_EQ(b.sarnikVersion().value(), "9.9.9.9");

    AcquisitionIndex c(original);
    c.sarnikVersion().setValue("2.0.0.0");
    EXPECT_EQ(original.sarnikVersion().value(), zv::VersionNumber::currentVersion.str(false));
}

// The constructor exists so that templates that need one compile; calling it must fail loudly and
// leave a log entry.
TEST(AcquisitionIndexTest, DefaultConstructionFails)
{
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { AcquisitionIndex(); },
        "Can't construct an invalid AcquisitionIndex. This is here for compilation purposes.");
}

TEST(AcquisitionIndexTest, IndexAndComputablesAreMetaTypesUnderThreeNames)
{
    // Has to run before the lookups: fromName finds a type only under names that are registered,
    // and the longer spellings are separate names.
    zv::registerStorageMetaTypes();
    for (const std::string name : {"AcquisitionIndex", "AcquisitionComputables"}) {
        for (const std::string& alias : {name, "storage::" + name, "zv::storage::" + name}) {
            SCOPED_TRACE(alias);
            EXPECT_TRUE(QMetaType::fromName(alias.c_str()).isValid());
        }
    }
    const AcquisitionIndex index = newIndex();
    const QVariant variant = QVariant::fromValue(index);
    // Reading the value back proves that the variant carries the full index. If the types did not
    // match, value() would fall back on the default constructor, which throws for this type.
    EXPECT_EQ(variant.value<AcquisitionIndex>().id().value(), index.id().value());
}

} // namespace
