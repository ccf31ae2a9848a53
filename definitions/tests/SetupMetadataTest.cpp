/*
 * Checks the metadata of a set-up: its acquisition settings plus date, volume, overlap, notes and
 * extraction options. The central point is that there are two sets of defaults, one for a newly
 * created set-up and another for entries absent from a stored one. Stored forms are made by
 * sending a record through JSON and then filtering or replacing children. The settings are the one
 * entry that reading cannot do without.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/acquisition/SetupMetadata.h>

#include <foundation/DateTime.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using test::messageOf;

// Keeps the children whose names are listed, in the group's order and not that of the keys. Keys
// that match nothing are ignored, and the group's name and display name are kept.
GroupProperty only(const GroupProperty& group, const std::vector<std::string>& keys)
{
    GroupProperty::Children children;
    for (const auto& child : group.value())
        if (std::find(keys.begin(), keys.end(), child->name()) != keys.end())
            children.push_back(child);
    return GroupProperty(children, group.name(), group.displayName());
}

TEST(SetupMetadataTest, NewSetUpDefaults)
{
    const SetupMetadata setup(defaultAcquisitionSettings(), "My set-up");
    const std::vector<std::string> keys = {"acquisition_settings", "creation_date", "well_volume",
                                           "gridscan_overlap",     "user_notes",    "extract_options"};
    ASSERT_EQ(setup.value().size(), keys.size());
    // The order of the children is part of the check; the failure test below replaces the overlap
    // by its index.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(setup.value()[i]->name(), keys[i]);
    EXPECT_EQ(setup.name(), "setup_metadata");
    EXPECT_EQ(setup.displayName(), "My set-up");
    EXPECT_EQ(setup.wellVolume().value(), 0.0);
    EXPECT_EQ(setup.gridscanOverlap().value(), 0.0);
    EXPECT_EQ(setup.userNotes().value(), "");
    // Extraction is on for a new set-up, and also for options built on their own.
    EXPECT_TRUE(setup.autoextractOptions().enabled().value());
    EXPECT_TRUE(SetupMetadata::AutoExtractOptions().enabled().value());
}

TEST(SetupMetadataTest, StoredSetUpWithOnlySettingsUsesStoredDefaults)
{
    // The values written differ from the defaults expected below, so none of them can slip through
    // the filter unnoticed.
    const SetupMetadata setup(defaultAcquisitionSettings(), 5.0, 0.3, "notes", currentDateTime(),
                              SetupMetadata::AutoExtractOptions(true), "Stored");
    // The creation date is filled in while reading, so the time is taken on both sides of the
    // call.
    const auto before = currentDateTime();
    const SetupMetadata read(only(*test::throughJson(setup), {"acquisition_settings"}));
    const auto after = currentDateTime();
    EXPECT_EQ(read.wellVolume().value(), 0.0);
    // A missing overlap reads as 0.125, although a new set-up starts at 0.0.
    EXPECT_EQ(read.gridscanOverlap().value(), 0.125);
    EXPECT_EQ(read.userNotes().value(), "");
    // Missing options read as off, even though new ones are on and the record written had them on.
    EXPECT_FALSE(read.autoextractOptions().enabled().value());
    // The date must lie between the two times taken, with one second of tolerance at either end.
    EXPECT_FALSE(read.creationDate().value().utc_time() < before.utc_time() - boost::posix_time::seconds(1));
    EXPECT_FALSE(after.utc_time() < read.creationDate().value().utc_time() - boost::posix_time::seconds(1));
    // The display name belongs to the group and not to a child, so it survives the filter.
    EXPECT_EQ(read.displayName(), "Stored");
    EXPECT_EQ(read.acquisitionSettings(), defaultAcquisitionSettings());
}

TEST(SetupMetadataTest, ReadBackEqualsTheRecord)
{
    const SetupMetadata setup(defaultAcquisitionSettings(), 5.0, 0.3, "notes", currentDateTime(),
                              SetupMetadata::AutoExtractOptions(false), "Round trip");
    EXPECT_EQ(SetupMetadata(*test::throughJson(setup)), setup);
}

TEST(SetupMetadataTest, StoredFailures)
{
    const SetupMetadata setup(defaultAcquisitionSettings(), "S");
    const auto stored = test::throughJson(setup);
    // The reverse of the earlier test: everything is present except the settings, and reading
    // fails.
    EXPECT_EQ(messageOf<ValidationError>([&] {
                  SetupMetadata s(only(
                      *stored, {"creation_date", "well_volume", "gridscan_overlap", "user_notes", "extract_options"}));
              }),
              "acquisition_settings not found in property setup_metadata");

    GroupProperty::Children children = stored->value();
    // Child 3 is the overlap. The integer 1 is refused because the type must be double; a present
    // child of the wrong type does not fall back to the default.
    children[3] = std::make_shared<NumericProperty<int>>(1, "gridscan_overlap", "");
    const std::string message =
        messageOf<ValidationError>([&] { SetupMetadata s(GroupProperty(children, "setup_metadata", "")); });
    EXPECT_EQ(message.rfind("gridscan_overlap in property setup_metadata doesn't match expected type: ", 0), 0u)
        << message;

    children = stored->value();
    // With the right type, 1.5 is read unchanged, so the overlap is not limited to 1 here.
    children[3] = std::make_shared<NumericProperty<double>>(1.5, "gridscan_overlap", "");
    EXPECT_EQ(SetupMetadata(GroupProperty(children, "setup_metadata", "")).gridscanOverlap().value(), 1.5);

    // The options group as a whole may be missing, but once it is there it must contain "enabled".
    EXPECT_EQ(messageOf<ValidationError>([] { SetupMetadata::AutoExtractOptions o(GroupProperty({}, "opts", "")); }),
              "enabled not found in property opts");
}

TEST(SetupMetadataTest, DefaultConstructorRefuses)
{
    test::LogCapture log;
    // As with other records that need real data, the default constructor logs and throws.
    EXPECT_EQ(messageOf<LogicError>([] { SetupMetadata s; }),
              "Cannot generate default instance. This is here for compilation purposes.");
    EXPECT_TRUE(log.contains("Cannot generate default instance", spdlog::level::err));
}

TEST(SetupMetadataTest, CopiesAreDeep)
{
    const SetupMetadata setup(defaultAcquisitionSettings(), "S");
    SetupMetadata copy(setup);
    // Both changes go into nested records. The original keeps its measurement number of -1 and its
    // enabled flag, so the copy owns its own children.
    copy.acquisitionSettings().measurementNumber().setValue(4);
    copy.autoextractOptions().enabled().setValue(false);
    EXPECT_EQ(setup.acquisitionSettings().measurementNumber().value(), -1);
    EXPECT_TRUE(setup.autoextractOptions().enabled().value());
}

} // namespace
} // namespace zv
