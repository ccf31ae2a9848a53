// The repair of the measurement number, run by opening real old files through the record store.

#include "VersionEightFile.h"
#include "sqlite3/Sqlite3SegmentationStorage.h"
#include "sqlite3/content_migrations/ContentMigration.h"
#include "sqlite3/content_migrations/UpgradeMeasurementNumber.h"

#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>

#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <foundation/ProcessUtils.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>
#include <zvtools/JsonSerializer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zv::storage {
namespace {

using test::VersionEightContent;
using test::VersionEightFile;
using zv::test::LogCapture;
using zv::test::TemporaryDir;

// Writes files of an old version to disk, opens them through the record store so that their
// migration runs, and then queries the closed file for what changed. The content given to a file
// decides the path: its software version and measurement number decide whether the repair acts,
// and its cycles decide the new number. Other tests call the repair directly to find the version
// at which it stops acting, or make the open fail and compare the file's bytes with those read
// before.
std::string text(const QByteArray& bytes)
{
    return bytes.toStdString();
}

// Sets the folder of the test wellplates for the length of one test, and offers a way to run the
// whole migration by opening and closing a file.
class ContentMigrationTest : public ::testing::Test
{
protected:
    ContentMigrationTest() { tests::setTestingWellplatesFolder(system::binFolder() / "wellplates"); }
    ~ContentMigrationTest() override { tests::setTestingWellplatesFolder(boost::filesystem::path()); }

    /// Opens and closes the file through a record store.
    void openAndClose(const VersionEightFile& file)
    {
        // A store of its own for each call. It is closed again before the method returns, so the
        // queries that follow read a file the store no longer has open.
        RecordStore store(StorageType::Sqlite3);
        store.openSegmentation(file.path().string());
        EXPECT_TRUE(store.closeCurrentSegmentation());
    }

    // Used by the test of refused opens, which needs to ask the same store afterwards whether it
    // believes a file is open.
    RecordStore m_store{StorageType::Sqlite3};
};

TEST(ContentMigrationRegistryTest, HoldsTheMeasurementNumberRepairOnly)
{
    // Stops the test on another count, since front() on an empty list would be undefined
    // behaviour.
    ASSERT_EQ(contentMigrations().size(), 1u);
    EXPECT_EQ(contentMigrations().front()->name(), "Upgrade measurement number");
    // The cast gives null for a migration of another type, so this checks the class and not just
    // the name.
    EXPECT_NE(dynamic_cast<UpgradeMeasurementNumber*>(contentMigrations().front()), nullptr);
}

// The new number is the largest cycle over both locations plus one: cycles 0 and 1 with 4 give 5,
// in whichever order they are listed. Without cycles the result is 1, the same as for cycle 0
// alone.
TEST_F(ContentMigrationTest, UnsetMeasurementNumberBecomesOneMoreThanTheLargestCycle)
{
    struct Case
    {
        const char* what;
        std::vector<int> first;
        std::vector<int> second;
        int expected;
    };
    const Case cases[] = {
        {"cycles 0, 1 and 4", {0, 1}, {4}, 5},
        {"the largest cycle listed first", {4}, {0, 1}, 5},
        {"no cycle location", {}, {}, 1},
        {"cycle 0 only", {0}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VersionEightContent content;
        content.firstLocationCycles = c.first;
        content.secondLocationCycles = c.second;
        const VersionEightFile file(content);
        // Must exist before the file is opened, because the migration reports its start during the
        // open.
        LogCapture log;
        openAndClose(file);
        EXPECT_TRUE(log.contains("Starting migration of seg file"));

        // The one row keeps everything but the measurement number.
        EXPECT_EQ(file.scalar("SELECT COUNT(*) FROM acquisition_metadata;"), "1");
        EXPECT_EQ(file.scalar("SELECT id FROM acquisition_metadata;"), "0");
        EXPECT_EQ(file.scalar("SELECT acquisition_settings FROM acquisition_metadata;"),
                  text(propertyToByteArray(test::oldFileSettings(c.expected))));
        EXPECT_EQ(file.scalar("SELECT calib_qualities FROM acquisition_metadata;"),
                  text(propertyToByteArray(test::oldFileCalibQualities())));
        EXPECT_EQ(file.scalar("SELECT pauses_info FROM acquisition_metadata;"),
                  text(propertyToByteArray(test::oldFilePauses())));
        EXPECT_EQ(file.scalar("SELECT acquisition_date FROM acquisition_metadata;"), test::OLD_FILE_DATE);
        // The stored overlap, not a fixed one.
        EXPECT_EQ(file.scalar("SELECT gridscan_overlap FROM acquisition_metadata;"), "0.3");
    }
}

// The default cycles would lead to 5, as the last test shows, so a stored 3 that survives proves
// that the repair did not run over it.
TEST_F(ContentMigrationTest, SetMeasurementNumberIsLeftAsItIs)
{
    VersionEightContent content;
    content.measurementNumber = 3;
    const VersionEightFile file(content);
    const std::string before = file.scalar("SELECT acquisition_settings FROM acquisition_metadata;");
    openAndClose(file);
    EXPECT_EQ(file.scalar("SELECT acquisition_settings FROM acquisition_metadata;"), before);
    // Checks that the file really held 3 before the open; otherwise two equal but wrong texts
    // would pass the comparison above.
    EXPECT_EQ(before, text(propertyToByteArray(test::oldFileSettings(3))));
}

// The number stays at -1, the unset value, although the files are opened in the same way as the
// repaired ones. The first version listed is the lowest one the repair leaves alone.
TEST_F(ContentMigrationTest, FilesOfFixedVersionsAreNotTouched)
{
    for (const char* version : {"1.9.0.1581", "1.9.1.0", "2.0.0.1"}) {
        SCOPED_TRACE(version);
        VersionEightContent content;
        content.softwareVersion = version;
        const VersionEightFile file(content);
        openAndClose(file);
        EXPECT_EQ(file.scalar("SELECT acquisition_settings FROM acquisition_metadata;"),
                  text(propertyToByteArray(test::oldFileSettings(-1))));
    }
}

TEST_F(ContentMigrationTest, FixedVersionOpensNoTransaction)
{
    // A storage that was never opened refuses every transaction: the repair must not ask for one.
    const VersionEightFile file;
    Sqlite3SegmentationStorage storage(file.path().string());
    UpgradeMeasurementNumber repair;
    EXPECT_TRUE(repair.apply(VersionNumber(1, 9, 0, 1581), storage));
    EXPECT_TRUE(repair.apply(VersionNumber::currentVersion, storage));
    // One build lower, the repair does ask the unopened storage for a transaction and fails. This
    // fixes the limit between 1580 and 1581 and shows that the two calls above returned without
    // asking.
    EXPECT_THROW(repair.apply(VersionNumber(1, 9, 0, 1580), storage), RuntimeError);
}

TEST_F(ContentMigrationTest, RefusedOpenOfAnOldFileLeavesItByteForByteAsItWas)
{
    // The schema migration succeeds in both; what follows it refuses the file.
    TemporaryDir resources;
    // The resources folder is an empty temporary one, so the metric definitions are looked for
    // there and the open fails with this path in its message.
    const std::string noDefinitions =
        "File does not exist: "
        + (boost::filesystem::path(resources.path().string()) / "localstorage" / "metrics.json").string();
    struct Case
    {
        const char* what;
        bool withMetadata;
        bool withDefinitions;
        std::string message;
    };
    const Case cases[] = {
        {"the measurement number repair finds no metadata", false, true, "Couldn't retrieve from acquisition_metadata"},
        {"the repair succeeds, the metric definitions are missing", true, false, noDefinitions},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VersionEightContent content;
        // Without a measurement number the file is written without its metadata row, which the
        // repair needs to read.
        if (!c.withMetadata)
            content.measurementNumber.reset();
        const VersionEightFile file(content);
        const std::string before = zv::test::readFile(file.path());
        // The replaced resources folder stays in force while this pointer holds the path.
        // Resetting it further down is what brings the real definitions back, so it has to live
        // outside the block that sets it.
        std::shared_ptr<boost::filesystem::path> override;
        if (!c.withDefinitions) {
            override = std::make_shared<boost::filesystem::path>(resources.path().string());
            zv::tests::pushTestingResourcesPath(override);
        }

        LogCapture log;
        EXPECT_EQ(zv::test::messageOf([&] { m_store.openSegmentation(file.path().string()); }), c.message);
        // Compared whole, not printed: the file is 40 kB of binary pages.
        EXPECT_TRUE(zv::test::readFile(file.path()) == before) << "the refused open changed the file";
        // Names a working copy and the journals could have left beside the file; none may remain
        // after a refusal.
        for (const char* left : {".migrating", ".migrating-journal", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(file.path().string() + left)) << left;
        EXPECT_TRUE(log.contains(" Couldn t open the segmentation", spdlog::level::err));
        // Nothing was opened, so nothing is reported as left open.
        EXPECT_FALSE(log.contains("Seg file has not been closed properly."));
        EXPECT_FALSE(m_store.hasSegmentationOpen());
        EXPECT_TRUE(m_store.getCurrentSegmentationPath().empty());

        // The file is still the old one: with its definitions back, it opens and is migrated.
        override.reset();
        // The file without metadata would be refused again, so just the other one is opened a
        // second time. Its number becomes 5, which shows that the failed attempt left the repair
        // still to be done.
        if (c.withMetadata) {
            openAndClose(file);
            EXPECT_EQ(file.scalar("SELECT acquisition_settings FROM acquisition_metadata;"),
                      text(propertyToByteArray(test::oldFileSettings(5))));
        }
    }
}

} // namespace
} // namespace zv::storage
