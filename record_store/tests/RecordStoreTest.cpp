// The record store as its callers use it: real files opened, closed, refused and handed over.

#include "ResultRows.h"
#include "SchemaFixtures.h"
#include "SqlTrackingSettings.h"
#include "StorageFiles.h"

#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/WrongFileVersion.h>

#include <definitions/stage/WellplateCatalogue.h>
#include <diagnostics/Diagnose.h>
#include <foundation/ProcessUtils.h>
#include <testsupport/Expect.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace zv::storage {
namespace {

using test::readScalar;
using test::writeDatabase;
using zv::test::expectLoggedThrow;
using zv::test::expectThrowWithMessage;
using zv::test::LogCapture;
using zv::test::TemporaryDir;

// Texts the store raises; where CANNOT_OPEN is looked up in the log, it is preceded by a space.
constexpr const char* TWO_OPEN = "Cannot Open two segmentations at a time";
constexpr const char* CANNOT_OPEN = "Couldn t open the segmentation";

class RecordStoreTest : public ::testing::Test
{
protected:
    // Only builds a path inside the temporary folder; nothing is created on disk.
    boost::filesystem::path file(const std::string& name) const { return (m_folder / name).string(); }

    /// A result through a write transaction, committed; its id.
    static ResultId addResult(SegmentationStorage& storage, const std::string& name)
    {
        // The id is handed out before the commit, so it refers to a stored row only because the
        // commit is checked to succeed.
        const auto writing = storage.writeTransaction();
        const ResultId id = writing->addResult(name, test::protocolNamed("protocol"), CycleRange{0, 1, 1}, {}, {}).id;
        EXPECT_TRUE(writing->commit());
        return id;
    }

    // Outlives m_store, which is destroyed first and so lets go of its file before the folder is
    // removed.
    TemporaryDir m_folder;
    RecordStore m_store{StorageType::Sqlite3};
};

TEST_F(RecordStoreTest, IdleStoreHasNothingToCloseAndSaysSo)
{
    LogCapture log;
    // Closing without an open file is no error: it returns false, yet still logs the closing line.
    EXPECT_FALSE(m_store.closeCurrentSegmentation());
    EXPECT_TRUE(log.contains(" Closing the current segmentation", spdlog::level::info));
    EXPECT_FALSE(m_store.hasSegmentationOpen());
    EXPECT_TRUE(m_store.getCurrentSegmentationPath().empty());
    expectLoggedThrow<RuntimeError>([&] { m_store.getCurrentSegmentation(); }, "No opened segmentation");
}

TEST_F(RecordStoreTest, OpenHandsOutTheStorageUntilClosed)
{
    SegmentationStorage& storage = m_store.openSegmentation(file("a.seg"));
    EXPECT_TRUE(m_store.hasSegmentationOpen());
    EXPECT_EQ(m_store.getCurrentSegmentationPath(), file("a.seg"));
    // Compares addresses: the getter has to give the very object that the open returned, not a
    // second storage on the same file.
    EXPECT_EQ(&m_store.getCurrentSegmentation(), &storage);
    const ResultId id = addResult(storage, "first");

    // Created after the writing, so that it holds only what the closing logs.
    LogCapture log;
    EXPECT_TRUE(m_store.closeCurrentSegmentation());
    EXPECT_TRUE(log.contains(" Closing the current segmentation", spdlog::level::info));
    EXPECT_FALSE(log.contains("not been closed properly"));
    EXPECT_FALSE(m_store.hasSegmentationOpen());
    EXPECT_TRUE(m_store.getCurrentSegmentationPath().empty());
    // Read through a separate connection after the close, which shows that the row reached the
    // file and not just the store's own state.
    EXPECT_EQ(readScalar(file("a.seg").string(),
                         "SELECT name FROM segmentation_result WHERE id = " + std::to_string(id.value()) + ";"),
              "first");
}

TEST_F(RecordStoreTest, SecondOpenIsRefusedAndTheFirstFileStaysUsable)
{
    SegmentationStorage& storage = m_store.openSegmentation(file("a.seg"));
    expectLoggedThrow<RuntimeError>([&] { m_store.openSegmentation(file("b.seg")); }, TWO_OPEN);
    // The migration question is refused like a second open, even though it is about another file.
    expectLoggedThrow<RuntimeError>([&] { m_store.isMigrationRequired(file("b.seg")); }, TWO_OPEN);
    // SQLite creates a missing file when it opens one for writing, so its absence shows that the
    // refusal comes before any access to the path.
    EXPECT_FALSE(std::filesystem::exists(m_folder / "b.seg"));
    EXPECT_EQ(m_store.getCurrentSegmentationPath(), file("a.seg"));
    const ResultId id = addResult(storage, "still usable");
    EXPECT_EQ(storage.readTransaction()->getResult(id).name, "still usable");
    EXPECT_TRUE(m_store.closeCurrentSegmentation());
}

TEST_F(RecordStoreTest, FailedOpenLeavesTheStoreIdleAndALaterOpenWorks)
{
    // One path that cannot be created, as SQLite makes files but not folders, and one that exists
    // with foreign content.
    struct Case
    {
        const char* what;
        boost::filesystem::path path;
    };
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the store opens it.
    std::ofstream(m_folder / "text.seg") << "this is not a database, only text that is long enough to be read";
    const Case cases[] = {
        {"a folder that does not exist", file("missing/a.seg")},
        {"a file that is not a database", file("text.seg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        // Only the common base class is required here; the logged text and the idle state are what
        // both cases share.
        EXPECT_THROW(m_store.openSegmentation(c.path), std::exception);
        EXPECT_TRUE(log.contains(std::string(" ") + CANNOT_OPEN, spdlog::level::err));
        EXPECT_FALSE(m_store.hasSegmentationOpen());
        EXPECT_TRUE(m_store.getCurrentSegmentationPath().empty());
    }
    // The same store is used again: had a failed open left anything behind, this call would be
    // refused as a second open.
    m_store.openSegmentation(file("a.seg"));
    EXPECT_TRUE(m_store.hasSegmentationOpen());
    EXPECT_TRUE(m_store.closeCurrentSegmentation());
}

TEST_F(RecordStoreTest, FileOfANewerSoftwareRaisesWrongFileVersionItself)
{
    // A schema no migration step starts from.
    writeDatabase(m_folder / "newer.seg", "CREATE TABLE schema_version (version_number INTEGER, operation TEXT, "
                                          "modified DATETIME, software_name TEXT, software_version TEXT);"
                                          "INSERT INTO schema_version VALUES (12, 'creation', '2030-01-01', 'Kelvo', "
                                          "'9.1.0.5');"
                                          "CREATE TABLE future (id INTEGER);");
    LogCapture log;
    // Caught by its own type, so a general RuntimeError wrapped around it would escape the handler
    // and fail the test.
    try {
        m_store.openSegmentation(file("newer.seg"));
        ADD_FAILURE() << "the open succeeded";
    } catch (const WrongFileVersion& error) {
        // The version comes from the software_version column of the row inserted above, so the
        // user can be told which software wrote the file.
        EXPECT_NE(std::string(error.what()).find("9.1.0.5"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(log.contains(std::string(" ") + CANNOT_OPEN, spdlog::level::err));
    EXPECT_FALSE(m_store.hasSegmentationOpen());
}

TEST_F(RecordStoreTest, StorageTypeOtherThanSqliteIsRefused)
{
    // The constructor accepts the value; the refusal comes when a file is opened or asked about.
    RecordStore unknown(static_cast<StorageType>(1));
    expectLoggedThrow<RuntimeError>([&] { unknown.openSegmentation(file("a.seg")); }, CANNOT_OPEN);
    expectLoggedThrow<RuntimeError>([&] { unknown.isMigrationRequired(file("a.seg")); }, CANNOT_OPEN);
    EXPECT_FALSE(unknown.hasSegmentationOpen());
    EXPECT_FALSE(std::filesystem::exists(m_folder / "a.seg"));
}

TEST_F(RecordStoreTest, MigrationQuestionOfFilesThatAreNotOpen)
{
    writeDatabase(m_folder / "old.seg", test::versionSevenScript());
    std::ofstream(m_folder / "text.seg") << "this is not a database, only text that is long enough to be read";
    // Opening a path that does not exist creates a file at the newest schema. It is closed again
    // because the question is refused while a file is open.
    m_store.openSegmentation(file("newest.seg"));
    ASSERT_TRUE(m_store.closeCurrentSegmentation());

    EXPECT_TRUE(m_store.isMigrationRequired(file("old.seg")));
    EXPECT_FALSE(m_store.isMigrationRequired(file("newest.seg")));
    // Text that is no database gives a plain false here, whereas opening such a file throws.
    EXPECT_FALSE(m_store.isMigrationRequired(file("text.seg")));
    EXPECT_FALSE(m_store.hasSegmentationOpen());
}

TEST_F(RecordStoreTest, MoveAssignmentMovesTheOpenFile)
{
    RecordStore source(StorageType::Sqlite3);
    SegmentationStorage& storage = source.openSegmentation(file("a.seg"));
    // The storage object itself changes hands and is not rebuilt, so references taken from the
    // source stay valid, as the address check below shows.
    m_store = std::move(source);
    EXPECT_TRUE(m_store.hasSegmentationOpen());
    EXPECT_EQ(m_store.getCurrentSegmentationPath(), file("a.seg"));
    EXPECT_EQ(&m_store.getCurrentSegmentation(), &storage);
    // Reading the source after the move is intended: it has to report itself idle.
    EXPECT_FALSE(source.hasSegmentationOpen());
    EXPECT_TRUE(source.getCurrentSegmentationPath().empty());
    addResult(m_store.getCurrentSegmentation(), "moved");

    // The moved-from store is idle and usable; the other keeps its file until it closes it.
    source.openSegmentation(file("b.seg"));
    EXPECT_TRUE(source.closeCurrentSegmentation());
    // Closing b.seg through the source has left a.seg open here, so the two stores share no state
    // after the move.
    EXPECT_TRUE(m_store.closeCurrentSegmentation());
}

TEST_F(RecordStoreTest, DestroyingAnOpenStoreReportsTheFileNotClosedProperly)
{
    LogCapture log;
    {
        // The store is destroyed at the end of this block, while the log capture still listens and
        // the folder still exists.
        RecordStore store(StorageType::Sqlite3);
        store.openSegmentation(file("a.seg"));
    }
    EXPECT_TRUE(log.contains("Seg file has not been closed properly.", spdlog::level::err));
}

TEST_F(RecordStoreTest, TrackingAtZeroMillisecondsReportsEveryStepOfAnOpenFile)
{
    // The tracking settings are a singleton that would stay switched on for later tests, so the
    // body runs only in a process of its own.
    if (!zv::test::inFreshProcess())
        return;
    const std::filesystem::path recording = m_folder / "run.diag";
    {
        // Lives in its own block so that the recording is finished before it is queried below.
        diagnostics::Diagnostics diagnostics(boost::filesystem::path(recording.string()));
        // Switched on before the file is opened; with a threshold of 0 ms no statement is too
        // quick to be reported.
        RecordStore::enableTrackingSql(std::chrono::milliseconds(0));
        EXPECT_TRUE(detail::SqlTrackingSettings::instance().enabled.load());
        EXPECT_EQ(detail::SqlTrackingSettings::instance().thresholdMs.load(), 0);
        SegmentationStorage& storage = m_store.openSegmentation(file("a.seg"));
        addResult(storage, "tracked");
        EXPECT_TRUE(m_store.closeCurrentSegmentation());
    }
    // Matches on the beginning of the statement and asks only for some event, as the number of
    // steps is not fixed here.
    EXPECT_NE(
        readScalar(recording, "SELECT COUNT(*) FROM event WHERE variable LIKE 'INSERT INTO segmentation_result%';"),
        "0");
}

} // namespace
} // namespace zv::storage
