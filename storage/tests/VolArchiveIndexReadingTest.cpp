/*
 * Checks how VolArchive reads its index from disk in two forms: a fixture in the newer form, which
 * opens read-only, and the property form the archive writes itself. Each test works in a temporary
 * directory of its own and finishes its edits to the files before it opens an archive on them,
 * since opening reads the root index. The first three tests start from the copied fixture or a bad
 * root text, the others from an archive that the test class has saved and closed. Failures are
 * checked by their message texts.
 */
#include "MdsFixture.h"
#include <storage/testing/VolArchiveFixtures.h>

#include <storage/vol_files/VolArchive.h>

#include <properties/ValidationError.h>
#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using zv::storage::VolArchive;
using zv::test::Seconds;
namespace fs = std::filesystem;

// Missing parent folders are made first, since ofstream creates a file but no directories. The
// stream is a temporary, so it is flushed and closed by the end of its statement and the file is
// complete on return.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(VolArchiveIndexReading, RootFormsAreToldApartByNameAndNumericVersion)
{
    struct Case
    {
        std::string label;
        // Empty does not stand for an empty file here: it selects the copied fixture with a name
        // entry put in front of its own members.
        std::string root;
        std::string message; // empty: opens in the newer form
    };
    // The same name entry occurs in two rows: alone it is refused, together with the fixture's
    // members it opens. So the name in this spelling neither identifies the form nor spoils it.
    const std::vector<Case> cases{
        {"array", "[1, 2]", "Couldn't parse index of file "},
        {"not json", "not json at all", "Invalid JSON"},
        {"name in other case", R"({"name": "Acquisition_Index"})", " isn't valid."},
        {"version as text", R"({"version": "2"})", " isn't valid."},
        {"name in other case with numeric version", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        zv::test::TemporaryDir dir;
        fs::path root;
        if (c.root.empty()) {
            root = zv::test::copyMdsFixture(dir.path() / "newer");
            std::string text = zv::test::readText(root / "index.json");
            // Position 1 is just behind the opening brace, and the trailing comma joins the entry
            // to the members already there: {"a": 1} would become {"name": "Acquisition_Index",
            // "a": 1}.
            text.insert(1, R"("name": "Acquisition_Index", )");
            writeText(root / "index.json", text);
        } else {
            root = dir.path() / "bad";
            writeText(root / "index.json", c.root);
        }
        VolArchive archive(root.string());
        zv::test::LogCapture log;
        const std::string message = zv::test::messageOf([&] { archive.open(zv::storage::READ_ONLY); });
        // The shape of the expected text picks the comparison. A leading space marks a text that
        // follows the path: " isn't valid." with root /tmp/bad gives "index of file /tmp/bad isn't
        // valid.". The empty text has to be handled first, because front() on an empty string is
        // undefined.
        if (c.message.empty()) {
            EXPECT_EQ(message, "no exception");
            EXPECT_EQ(archive.frameCount(), 2U);
        } else if (c.message == "Invalid JSON") {
            EXPECT_EQ(message, c.message);
        } else if (c.message.front() == ' ') {
            EXPECT_EQ(message, "index of file " + root.string() + c.message);
        } else {
            EXPECT_EQ(message, c.message + root.string());
        }
    }
}

TEST(VolArchiveIndexReading, NewerFormGivesFramesRecordsVersionAndReadOnlyArchive)
{
    zv::test::TemporaryDir dir;
    const fs::path root = zv::test::copyMdsFixture(dir.path() / "newer");
    VolArchive archive(root.string());
    // Opened for writing on purpose: the read-only state checked next then comes from the form of
    // the index and not from the requested mode.
    archive.open(zv::storage::READ_WRITE);

    EXPECT_TRUE(archive.isOpenInReadOnly());
    ASSERT_EQ(archive.frameCount(), 2U);
    EXPECT_EQ(archive.frameToIndex(Seconds(0.0)), 0U);
    EXPECT_EQ(archive.frameToIndex(Seconds(1.5)), 1U);
    EXPECT_EQ(archive.index().sarnikVersion().value(), "v1.4.0");
    EXPECT_EQ(archive.index().location().well().x().value(), 2147483647);

    // The first frame: holograms and an RI volume without a warning key; the second: a failed RI
    // volume without warning and one fluorescence channel.
    const auto& first = archive.framesContent(Seconds(0.0));
    EXPECT_TRUE(first.hasRiVol().value());
    EXPECT_TRUE(first.hasHolograms().value());
    EXPECT_FALSE(first.reconstructionFailed().value());
    EXPECT_TRUE(first.reconstructionWarning().value());
    const auto& second = archive.framesContent(Seconds(1.5));
    EXPECT_TRUE(second.hasRiVol().value());
    EXPECT_FALSE(second.hasHolograms().value());
    EXPECT_TRUE(second.reconstructionFailed().value());
    EXPECT_FALSE(second.reconstructionWarning().value());
    ASSERT_EQ(second.fluoChannels().size(), 1U);
    EXPECT_EQ(second.fluoChannels()[0].value(), "GFP");
    EXPECT_EQ(archive.frameIndex(Seconds(1.5)).files().size(), 2U);
    EXPECT_EQ(archive.frameIndex(Seconds(1.5)).acquisitionId().value(), archive.index().id().value());

    // Writes are refused and never leave an older-form index in the working directory.
    zv::test::LogCapture log;
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>(
                  [&] { archive.putFrameData(zv::test::riVolume(Seconds(4.0)), false, SerializeFormat::TIFF, ""); }),
              "Archive \"" + root.generic_string() + "\" was opened read-only");
    // The archive gets its own index and its own frame record back, so the refusals cannot stem
    // from the content of the arguments.
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { archive.updateIndex(archive.index()); }),
              "Archive was loaded read-only");
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { archive.updateFrameIndex(archive.frameIndex(Seconds(0.0))); }),
              "Archive was loaded read-only");
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { archive.save(nullptr); }),
              "Archive cannot be saved as it was loaded read-only");
    // Checked before and again after closing, because closing is one more moment at which an index
    // could be written out.
    EXPECT_FALSE(fs::exists(fs::path(root.string() + ".workdir") / "unsaved" / "index.json"));
    archive.close(false);
    EXPECT_FALSE(fs::exists(fs::path(root.string() + ".workdir") / "unsaved" / "index.json"));
}

TEST(VolArchiveIndexReading, NewerFormTakesVersionAndDateWhenPresent)
{
    zv::test::TemporaryDir dir;
    const fs::path root = zv::test::copyMdsFixture(dir.path() / "newer");
    zv::test::editJson(root / "index.json", [](Json::Value& index) {
        Json::Value& fixed = index["annotations"]["fixed"];
        fixed.append(zv::test::annotation("sarnikVersion", "string", "v2.0.1"));
        // The zone is not read: the clock reading is taken as UTC. A later entry of a key wins.
        fixed.append(zv::test::annotation("acquisitionDate", "date", "2022-05-06T07:06:07+02:00"));
    });
    VolArchive archive(root.string());
    archive.open(zv::storage::READ_ONLY);
    // The unedited fixture gives v1.4.0 in the test above, so v2.0.1 can only come from the
    // appended entry.
    EXPECT_EQ(archive.index().sarnikVersion().value(), "v2.0.1");
    // Applying the +02:00 offset would give 05:06:07; the expected 07:06:07 is the written clock
    // reading unchanged.
    EXPECT_EQ(boost::posix_time::to_iso_extended_string(archive.index().acquisitionDate().value().utc_time()),
              "2022-05-06T07:06:07");
}

class PropertyFormReading : public ::testing::Test
{
protected:
    // A saved folder archive with frames at 0 s and 1.5 s, each with one RI volume.
    void SetUp() override
    {
        m_root = m_dir.path() / "acq";
        VolArchive archive(m_root.string());
        zv::test::createArchive(archive);
        archive.putFrameData(zv::test::riVolume(Seconds(0.0)), false, SerializeFormat::TIFF, "ri");
        archive.putFrameData(zv::test::riVolume(Seconds(1.5)), false, SerializeFormat::TIFF, "ri");
        archive.save(nullptr);
        archive.close(false);
    }

    // Lives as long as the test object, so the folder outlasts the archives, which are locals of
    // SetUp and of the test bodies.
    zv::test::TemporaryDir m_dir;
    fs::path m_root;
};

// A frame's folder is named by its time in milliseconds, padded to ten digits: 1.5 s gives
// 0000001500. The last two checks keep two failures apart: a listed frame whose record is gone,
// and a time that is not in the list at all, reported as 2500 for 2.5 s.
TEST_F(PropertyFormReading, FrameRecordsAreReadOnFirstUseOnly)
{
    // Opening reads no frame record: a missing one shows only when that frame is asked for.
    fs::remove(m_root / "0000001500" / "index.json");
    VolArchive archive(m_root.string());
    archive.open(zv::storage::READ_ONLY);
    EXPECT_EQ(archive.frameCount(), 2U);
    EXPECT_EQ(archive.frameIndex(Seconds(0.0)).files().size(), 1U);
    zv::test::LogCapture log;
    EXPECT_THROW(archive.frameIndex(Seconds(1.5)), std::exception);
    EXPECT_EQ(zv::test::messageOf<zv::LogicError>([&] { archive.frameIndex(Seconds(2.5)); }), "No frame at time 2500");
}

TEST_F(PropertyFormReading, BadFrameRecordNamesFrameAndKeyAndOtherFramesStayReadable)
{
    const fs::path record = m_root / "0000001500" / "index.json";
    std::ifstream in(record, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const auto key = text.find("\"acquisition_id\"");
    ASSERT_NE(key, std::string::npos);
    // 16 is the length of the key with both quotes (14 + 2). Only the key changes, so the record
    // is still well-formed JSON and the failure concerns the absent key, not the syntax.
    text.replace(key, 16, "\"acquisition_xx\"");
    writeText(record, text);

    VolArchive archive(m_root.string());
    archive.open(zv::storage::READ_ONLY);
    zv::test::LogCapture log;
    const std::string message =
        zv::test::messageOf<zv::ValidationError>([&] { archive.defaultFrameData<zv::framedata::RIVol>(Seconds(1.5)); });
    EXPECT_NE(message.find("0000001500/index.json"), std::string::npos) << message;
    EXPECT_NE(message.find("acquisition_id"), std::string::npos) << message;
    EXPECT_EQ(archive.frameData<zv::framedata::RIVol>(Seconds(0.0)).size(), 1U);
}

TEST_F(PropertyFormReading, DuplicateTimesInTheFrameListKeepTheFirstPosition)
{
    VolArchive archive(m_root.string());
    archive.open(zv::storage::READ_WRITE);
    // Without a reference, auto makes a copy; the archive learns of the extra entry only through
    // updateIndex.
    auto index = archive.index();
    index.frames().push_back(zv::storage::FrameDescription(Seconds(0.0)));
    archive.updateIndex(index);
    archive.save(nullptr);
    archive.close(false);

    VolArchive reopened(m_root.string());
    reopened.open(zv::storage::READ_ONLY);
    // The list is now 0 s, 1.5 s, 0 s: the repeated time counts as a third frame, yet looking up 0
    // s gives position 0 and not 2.
    EXPECT_EQ(reopened.frameCount(), 3U);
    EXPECT_EQ(reopened.frameToIndex(Seconds(0.0)), 0U);
}

} // namespace
