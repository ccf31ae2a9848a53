/*
 * Tests the index that describes a whole assay and the records in it that point to the .vol files
 * of its locations. Indexes are built from shared helpers, written to JSON, reread as plain groups
 * by stored(), and turned back into typed objects. As a group is rebuilt, children are found by
 * name, optional ones get defaults and missing required ones raise an error. The records add rules
 * of their own, which hold for new and reread records alike: file names use forward slashes and
 * stay below the folder of the .xvol, and numbers stay within limits.
 */
#include <storage/testing/XvolFixtures.h>

#include <storage/xvol_files/index/AssayIndex.h>
#include <storage/xvol_files/index/VolMetaData.h>
#include <storage/xvol_files/index/VolMetaDataList.h>

#include <foundation/VersionNumber.h>
#include <properties/ValidationError.h>
#include <testsupport/Expect.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using zv::storage::AssayIndex;
using zv::storage::VolMetaData;
using zv::storage::VolMetaDataList;

// The order in which the index keeps and writes its children. Tests compare whole lists with it,
// so a new child has to be added here at its exact position.
const std::vector<std::string> CANONICAL_KEYS{"microscope_description",
                                              "setup_metadata",
                                              "reconstruction_data",
                                              "reconstruction_settings",
                                              "regularization_settings",
                                              "mip_settings",
                                              "hardware_autofocus_settings",
                                              "vol_metadata_list",
                                              "pause_information_list",
                                              "acquisition_date",
                                              "sarnik_version",
                                              "acquisition_size",
                                              "all_data_reconstructed"};

std::vector<std::string> keysOf(const zv::GroupProperty& group)
{
    std::vector<std::string> keys;
    for (const auto& child : group.value())
        keys.push_back(child->name());
    return keys;
}

// Takes the base class so that an index, a single record and a record list can all go through the
// same text. The result is null if the text does not hold a group.
std::shared_ptr<zv::GroupProperty> stored(const zv::Property& property)
{
    return std::dynamic_pointer_cast<zv::GroupProperty>(zv::byteArrayToProperty(zv::propertyToByteArray(property)));
}

// Indexes count from zero while file names count from one: row 1 and column 2 give wellB3,
// location 0 gives loc01, and scan index 3 gives gridscan4. The first record has -1 and no scan
// part in its name. Each call builds a new list, so a test can change its own.
VolMetaDataList twoVols()
{
    return VolMetaDataList(
        {VolMetaData(zv::test::locationAt(1, 2, 0), -1, "run7_vol_files/wellB3_loc01.vol", 4),
         VolMetaData(zv::test::locationAt(2, 4, 0), 3, "run7_vol_files/wellC5_loc01_gridscan4.vol", 0)},
        "");
}

AssayIndex newIndex()
{
    AssayIndex index = zv::test::assayIndex(zv::test::threeLocations(2), twoVols());
    // Both values differ from the defaults 0 and false, so losing them on the way through JSON
    // would be noticed.
    index.acquisitionSize().setValue(1234.5);
    index.allDataReconstructed().setValue(true);
    return index;
}

TEST(AssayIndexTest, ANewIndexHasItsThirteenChildrenInOrderAndTheRunningVersion)
{
    const AssayIndex index = newIndex();
    EXPECT_EQ(keysOf(index), CANONICAL_KEYS);
    EXPECT_EQ(index.name(), "assay_index");
    EXPECT_EQ(index.sarnikVersion().value(), zv::VersionNumber::currentVersion.str(false));
    EXPECT_EQ(index.volMetaData().size(), 2u);
    EXPECT_EQ(index.setupMetadata().acquisitionSettings().locations().size(), 3u);
    // A second index without these settings shows the values that a new assay starts with.
    const AssayIndex fresh = zv::test::assayIndex(zv::test::threeLocations());
    EXPECT_EQ(fresh.acquisitionSize().value(), 0.0);
    EXPECT_FALSE(fresh.allDataReconstructed().value());
}

TEST(AssayIndexTest, RoundTripsThroughItsJsonText)
{
    const AssayIndex index = newIndex();
    const AssayIndex back(*stored(index));
    // Equal texts alone would not reveal a value that both sides fail to write, so the next lines
    // check single values against the ones put in.
    EXPECT_EQ(zv::propertyToByteArray(back), zv::propertyToByteArray(index));
    EXPECT_EQ(back.volMetaData()[1].filename().value().generic_string(), "run7_vol_files/wellC5_loc01_gridscan4.vol");
    EXPECT_EQ(back.volMetaData()[1].gridscanIndex().value(), 3);
    EXPECT_EQ(back.volMetaData()[0].numberOfFrames().value(), 4);
    EXPECT_EQ(back.acquisitionSize().value(), 1234.5);
    EXPECT_TRUE(back.allDataReconstructed().value());
}

TEST(AssayIndexTest, OptionalChildrenMissingAndShuffledReadWithDefaultsInCanonicalOrder)
{
    const AssayIndex index = newIndex();
    const auto group = stored(index);
    // These five may be missing. Removing them together and reversing the rest shows that reading
    // depends neither on their presence nor on the order.
    const std::set<std::string> optional{"all_data_reconstructed", "acquisition_size", "mip_settings",
                                         "hardware_autofocus_settings", "pause_information_list"};
    zv::GroupProperty::Children children;
    for (const auto& child : group->value()) {
        if (!optional.count(child->name()))
            children.push_back(child);
    }
    std::reverse(children.begin(), children.end());
    const AssayIndex back(zv::GroupProperty(children, "assay_index", ""));
    EXPECT_EQ(keysOf(back), CANONICAL_KEYS);
    EXPECT_FALSE(back.allDataReconstructed().value());
    EXPECT_EQ(back.acquisitionSize().value(), 0.0);
    EXPECT_TRUE(back.pauses().empty());
    // Compared as text, which covers every value written for the settings.
    EXPECT_EQ(zv::propertyToByteArray(back.mipSettings()), zv::propertyToByteArray(zv::MipSettings()));
    EXPECT_EQ(zv::propertyToByteArray(back.hwafSettings()), zv::propertyToByteArray(zv::HardwareAutofocusSettings()));
    // Written back with every child.
    EXPECT_EQ(keysOf(*stored(back)), CANONICAL_KEYS);
}

TEST(AssayIndexTest, AMissingRequiredChildIsNamed)
{
    const auto group = stored(newIndex());
    // Each pass removes a single child from the same stored group, so the error can only be about
    // that one, for example: sarnik_version not found in property assay_index.
    for (const std::string key : {"sarnik_version", "acquisition_date", "vol_metadata_list", "setup_metadata",
                                  "microscope_description", "reconstruction_data"}) {
        SCOPED_TRACE(key);
        zv::GroupProperty::Children children;
        for (const auto& child : group->value()) {
            // The group itself is not changed; the kept children are only collected in a new list,
            // so the next pass starts from the complete set again.
            if (child->name() != key)
                children.push_back(child);
        }
        zv::test::expectThrowWithMessage<zv::ValidationError>(
            [&] { AssayIndex(zv::GroupProperty(children, "assay_index", "")); },
            key + " not found in property assay_index");
    }
}

TEST(AssayIndexTest, CopiesAreDeep)
{
    const AssayIndex index = newIndex();
    AssayIndex copy(index);
    // The change is made two levels down, in a record of the list, where a copy that duplicated
    // only the outer children would still share data.
    copy.volMetaData()[0].numberOfFrames().setValue(99);
    copy.setupMetadata().userNotes().setValue("changed");
    EXPECT_EQ(index.volMetaData()[0].numberOfFrames().value(), 4);
    EXPECT_NE(index.setupMetadata().userNotes().value(), "changed");
    // The target starts as a different index with content of its own, so the assignment has to
    // replace children and not just fill an empty object.
    AssayIndex assigned = zv::test::assayIndex(zv::test::threeLocations());
    assigned = index;
    assigned.acquisitionSize().setValue(1.0);
    EXPECT_EQ(index.acquisitionSize().value(), 1234.5);
    // clone() returns the base type; the cast succeeds only if the copy is a real AssayIndex and
    // not a plain group.
    const auto cloned = std::dynamic_pointer_cast<AssayIndex>(index.clone());
    ASSERT_TRUE(cloned);
    EXPECT_EQ(zv::propertyToByteArray(*cloned), zv::propertyToByteArray(index));
}

TEST(AssayIndexTest, TheDefaultConstructorIsRefused)
{
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { AssayIndex(); }, "Can't construct an invalid AssayIndex. This is here for compilation purposes.");
}

TEST(VolMetaDataTest, BackslashesBecomeSlashes)
{
    const VolMetaData record(zv::test::locationAt(1, 2, 0), -1, "run7_vol_files\\wellB3_loc01.vol", 0);
    // Conversion happens in the constructor, so the text written to JSON already has forward
    // slashes and can be read on platforms where a backslash is an ordinary character.
    EXPECT_EQ(record.filename().value().string(), "run7_vol_files/wellB3_loc01.vol");
    const VolMetaData back(*stored(record));
    EXPECT_EQ(back.filename().value().string(), "run7_vol_files/wellB3_loc01.vol");
    // The location survives as well: row 1, column 2 and location 0 give 1 * 100000 + 2 * 1000 +
    // 0.
    EXPECT_EQ(back.location().quickID(), 102000);
    EXPECT_EQ(back.name(), "volMetadata");
}

TEST(VolMetaDataTest, FileNamesThatLeaveTheFolderOfTheXvolAreRefused)
{
    // Covers absolute names and names that climb out, also where the climb starts inside a
    // subfolder: run_vol_files/../../x.vol goes down one level and up two, ending at ../x.vol. The
    // forms with backslashes must be judged after conversion, since on Linux they would otherwise
    // look like one plain file name.
    for (const std::string name : {"", "/etc/passwd", "../other.vol", "run_vol_files/../../x.vol", "..\\..\\x.vol",
                                   "\\\\server\\share\\x.vol"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(VolMetaData(zv::test::locationAt(1, 2, 0), -1, name, 0), zv::InvalidArgument);
    }
    // The same when the name comes from a stored index.
    const auto group = stored(VolMetaData(zv::test::locationAt(1, 2, 0), -1, "a.vol", 0));
    const std::string json = zv::propertyToByteArray(*group).toStdString();
    // The text is edited because the constructor refuses such a name, so no record object could be
    // made to hold it. The pattern escapes the dot to match just the literal a.vol.
    const std::string forged = std::regex_replace(json, std::regex("a\\.vol"), "../../a.vol");
    const auto forgedGroup =
        std::dynamic_pointer_cast<zv::GroupProperty>(zv::byteArrayToProperty(QByteArray::fromStdString(forged)));
    ASSERT_TRUE(forgedGroup);
    // The braces are needed: with parentheses this statement would declare a pointer named
    // forgedGroup instead of constructing a record, and nothing would throw.
    EXPECT_THROW(VolMetaData{*forgedGroup}, zv::InvalidArgument);
}

// Tests both sides of each limit. Out-of-range numbers raise ValidationError, unlike bad file
// names, which raise InvalidArgument. The frame count has a lower limit too: 0 is accepted and -1
// is not.
TEST(VolMetaDataTest, GridScanIndexBoundsAreMinusOneAnd1024)
{
    for (const int index : {-1, 0, 1023, 1024})
        EXPECT_NO_THROW(VolMetaData(zv::test::locationAt(1, 2, 0), index, "a.vol", 0)) << index;
    for (const int index : {-2, 1025})
        EXPECT_THROW(VolMetaData(zv::test::locationAt(1, 2, 0), index, "a.vol", 0), zv::ValidationError) << index;
    EXPECT_THROW(VolMetaData(zv::test::locationAt(1, 2, 0), -1, "a.vol", -1), zv::ValidationError);
    const VolMetaData back(*stored(VolMetaData(zv::test::locationAt(1, 2, 0), -1, "a.vol", 0)));
    // A reread record must still carry its limits, or a later setValue could store a number that
    // the constructor would refuse.
    EXPECT_EQ(back.gridscanIndex().min(), -1);
    EXPECT_EQ(back.gridscanIndex().max(), 1024);
}

TEST(VolMetaDataListTest, AnEmptyKeyMeansTheListKeyAndAssignmentKeepsTheKey)
{
    EXPECT_EQ(VolMetaDataList({}, "").name(), "vol_metadata_list");
    EXPECT_EQ(VolMetaDataList().name(), "vol_metadata_list");
    EXPECT_EQ(VolMetaDataList::prop_key(), "vol_metadata_list");
    VolMetaDataList other({}, "other");
    // Assignment replaces the records but not the key. The key is the name under which a parent
    // group finds the list, so taking over the source's key could make the list impossible to
    // find.
    other = twoVols();
    EXPECT_EQ(other.name(), "other");
    ASSERT_EQ(other.size(), 2u);
    other[0].numberOfFrames().setValue(17);
    EXPECT_EQ(twoVols()[0].numberOfFrames().value(), 4);
    const VolMetaDataList back(*stored(twoVols()));
    EXPECT_EQ(back.size(), 2u);
    // The second record is still second after rereading: row 2 and column 4 give 204000.
    EXPECT_EQ(back[1].location().quickID(), 204000);
}

} // namespace
