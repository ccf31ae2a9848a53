/*
 * Exercises the storing of fluorescence lists and microscope set-ups as JSON files in a folder,
 * one file per display name. Since the display name becomes the file name, much of the testing
 * concerns which names are accepted and what happens to files that don't fit. Reading from a path
 * that is no folder throws, whereas saving and deleting report failure by returning false.
 * Unusable entries inside a folder are skipped, so one bad file does not hide the others. The
 * helpers build comparable records, and the fixture supplies a temporary folder.
 */
#include <storage/definitions/SetupMetadataIo.h>

#include <definitions/stage/WellPlate.h>
#include <foundation/FileUtils.h>
#include <zvtools/JsonSerializer.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace bfs = boost::filesystem;
using Seconds = std::chrono::duration<double>;

// Equal arguments give equal lists, so a test can rebuild the expected value instead of keeping
// it. The exposure goes into the GFP entry only; DAPI stays at 20.
zv::FluoParametersList fluoList(const std::string& displayName, int exposure)
{
    const zv::FluoParameters gfp(zv::FluoChannel::GFP, 1, zv::FluoParameters::Seconds(0.1), exposure, 50,
                                 zv::DistanceMicrometres(1.0));
    const zv::FluoParameters dapi(zv::FluoChannel::DAPI, 2, zv::FluoParameters::Seconds(0.2), 20, 30,
                                  zv::DistanceMicrometres(2.0));
    zv::FluoParametersList list(std::vector<zv::FluoParameters>{gfp, dapi});
    list.setDisplayName(displayName);
    return list;
}

/// A set-up whose plate is of the current plate version (it has an identity of its own).
zv::SetupMetadata setup(const std::string& displayName, const std::string& notes = "")
{
    zv::AcquisitionSettings settings(Seconds(2.0), 3, -1, 1, "water", zv::RIType(1.33), false, zv::FluoParametersList(),
                                     "/data/run");
    // The identity text is the same for every set-up built here, so two set-ups in one folder
    // differ by display name and not by plate. Without this assignment the set-up could be left
    // out of the listing, as the test with a default WellPlate shows.
    settings.wellplate() =
        zv::WellPlate(zv::CoordinateSystem(), "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "mine", "", 2, 2, zv::Distance(1),
                      zv::Distance(0), zv::Distance(0), zv::Distance(0), zv::Position(), 0, 0, zv::Distance(0),
                      zv::Distance(0), zv::Distance(0), false, false);
    zv::SetupMetadata metadata(settings, displayName);
    metadata.userNotes().setValue(notes);
    return metadata;
}

// GoogleTest creates a new fixture object for each test, so each starts with its own folder and no
// files from another test.
class SetupMetadataIo : public ::testing::Test
{
protected:
    // The temporary stream closes at the end of the statement, so the content is in the file when
    // this returns.
    void write(const std::string& name, const std::string& content) { std::ofstream(folder() / name) << content; }
    bfs::path folder() const { return bfs::path(m_dir.path().string()); }
    std::size_t fileCount() const
    {
        // Counts direct entries of any kind, subfolders included, without descending into them.
        return static_cast<std::size_t>(std::distance(bfs::directory_iterator(folder()), bfs::directory_iterator()));
    }

    zv::test::TemporaryDir m_dir;
};

TEST_F(SetupMetadataIo, AFluoListWrittenReadsBackEqualAndTheSameNameReplacesIt)
{
    ASSERT_TRUE(zv::storage::writeFluoParams(fluoList("Two channels", 10), folder()));
    EXPECT_TRUE(bfs::is_regular_file(folder() / "Two channels.json"));
    auto lists = zv::storage::readFluoParams(folder());
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], fluoList("Two channels", 10));

    // Same name, different exposure: 99 must replace 10 rather than add a second list.
    ASSERT_TRUE(zv::storage::writeFluoParams(fluoList("Two channels", 99), folder()));
    lists = zv::storage::readFluoParams(folder());
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], fluoList("Two channels", 99));
    // Also shows that replacing leaves no temporary or backup file behind.
    EXPECT_EQ(fileCount(), 1u);
}

TEST_F(SetupMetadataIo, OnlyRegularFilesWithTheExactExtensionAreReadAndBadOnesAreSkipped)
{
    // Both kinds of record would be stored as "a.json", so each gets its own folder.
    const bfs::path fluo = folder() / "fluo";
    const bfs::path setups = folder() / "setups";
    bfs::create_directory(fluo);
    bfs::create_directory(setups);
    ASSERT_TRUE(zv::storage::writeFluoParams(fluoList("a", 10), fluo));
    ASSERT_TRUE(zv::storage::saveSetupMetadata(setup("a"), setups));
    // The copies "b.JSON" and "c.txt" hold valid records, so only their extension keeps them out.
    // The other three have the right extension but are a folder, broken JSON, and valid JSON that
    // is an array instead of a record.
    for (const bfs::path& dir : {fluo, setups}) {
        bfs::copy_file(dir / "a.json", dir / "b.JSON");
        bfs::copy_file(dir / "a.json", dir / "c.txt");
        bfs::create_directory(dir / "d.json");
        std::ofstream(dir / "e.json") << "{ not json";
        std::ofstream(dir / "f.json") << "[1, 2, 3]";
    }

    zv::test::LogCapture log;
    const auto lists = zv::storage::readFluoParams(fluo);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].displayName(), "a");
    EXPECT_TRUE(log.contains("Skipping preset entry that is no file", spdlog::level::warn));
    EXPECT_TRUE(log.contains("e.json", spdlog::level::warn));
    EXPECT_TRUE(log.contains("f.json", spdlog::level::warn));

    // Without clearing, the warnings of the first reader would satisfy the checks on the second.
    log.clear();
    const auto map = zv::storage::getSetupMetadataMap(setups, 0.25);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.begin()->first, "a");
    EXPECT_TRUE(log.contains("Skipping preset entry that is no file", spdlog::level::warn));
    EXPECT_TRUE(log.contains("e.json", spdlog::level::warn));
}

TEST_F(SetupMetadataIo, APathThatIsNoFolderIsRefused)
{
    write("plain.json", "{}");
    // One path exists but is a plain file, the other does not exist; both must give the same
    // message.
    for (const bfs::path& path : {folder() / "plain.json", folder() / "missing"}) {
        SCOPED_TRACE(path.string());
        const std::string message = "path given is not a directory: " + path.string();
        // Catching by hand allows the whole message to be compared. If nothing is thrown,
        // ADD_FAILURE records it and the test goes on.
        try {
            zv::storage::readFluoParams(path);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        try {
            zv::storage::getSetupMetadataMap(path, 0.1);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_FALSE(zv::storage::writeFluoParams(fluoList("x", 1), path));
        EXPECT_FALSE(zv::storage::saveSetupMetadata(setup("x"), path));
        EXPECT_FALSE(zv::storage::deleteSetupMetadata("plain", path));
    }
}

TEST_F(SetupMetadataIo, SetupsAreSavedListedWithTheGivenOverlapAndDeletedByDisplayName)
{
    ASSERT_TRUE(zv::storage::saveSetupMetadata(setup("Plate A", "first"), folder()));
    ASSERT_TRUE(zv::storage::saveSetupMetadata(setup("Plate B ünïcode"), folder()));
    EXPECT_TRUE(bfs::is_regular_file(folder() / "Plate A.json"));

    // setup() never sets an overlap, so the value found in the entries must come from this
    // argument.
    auto setups = zv::storage::getSetupMetadataMap(folder(), 0.375);
    ASSERT_EQ(setups.size(), 2u);
    ASSERT_EQ(setups.count("Plate A"), 1u);
    EXPECT_EQ(setups.at("Plate A").userNotes().value(), "first");
    EXPECT_EQ(setups.at("Plate B ünïcode").displayName(), "Plate B ünïcode");
    for (const auto& [name, metadata] : setups)
        EXPECT_EQ(metadata.gridscanOverlap().value(), 0.375) << name;

    EXPECT_TRUE(zv::storage::deleteSetupMetadata("Plate A", folder()));
    // The file is already gone, so a second delete reports false instead of throwing.
    EXPECT_FALSE(zv::storage::deleteSetupMetadata("Plate A", folder()));
    setups = zv::storage::getSetupMetadataMap(folder(), 0.375);
    EXPECT_EQ(setups.count("Plate A"), 0u);
    EXPECT_EQ(setups.size(), 1u);
}

TEST_F(SetupMetadataIo, TwoFilesOfOneDisplayNameGiveOneEntry)
{
    ASSERT_TRUE(zv::storage::saveSetupMetadata(setup("Same"), folder()));
    // The copy has another file name but the same display name inside. Entries are keyed by the
    // stored name, so the two files collapse into one; which of them is kept is not checked.
    bfs::copy_file(folder() / "Same.json", folder() / "copy.json");
    EXPECT_EQ(zv::storage::getSetupMetadataMap(folder(), 0.1).size(), 1u);
}

TEST_F(SetupMetadataIo, ASetupWhosePlateIsNotOfTheCurrentVersionIsLeftOut)
{
    zv::SetupMetadata old = setup("Old plate");
    // A default-constructed plate stands for one that is not of the current version. Saving it
    // still succeeds, so the filtering happens when the folder is read.
    old.acquisitionSettings().wellplate() = zv::WellPlate();
    ASSERT_TRUE(zv::storage::saveSetupMetadata(old, folder()));
    ASSERT_TRUE(zv::storage::saveSetupMetadata(setup("Current"), folder()));
    const auto setups = zv::storage::getSetupMetadataMap(folder(), 0.1);
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups.count("Current"), 1u);
}

TEST_F(SetupMetadataIo, NamesThatWouldLeaveTheFolderOrAreNoFileNameAreRefusedEverywhere)
{
    // The nested folder gives "../victim" a real target: joined to this folder it would reach
    // victim.json one level up, which the checks after the loop expect to be still there.
    const bfs::path inner = folder() / "presets";
    bfs::create_directory(inner);
    write("victim.json", "{}");
    // The explicit length 3 keeps the null character inside the name; built from the literal
    // alone, the string would end at "a", which is an acceptable name.
    const std::vector<std::string> refused{
        "",       ".",      "..", "../victim", "a/b", "a\\b", "/tmp/x", std::string("a\0b", 3), "line\nbreak",
        "bell\a", "del\x7f"};
    for (const std::string& name : refused) {
        // PrintToString escapes control characters, so the trace stays readable for names with a
        // line break or a null.
        SCOPED_TRACE(::testing::PrintToString(name));
        EXPECT_FALSE(zv::storage::isValidPresetName(name));
        EXPECT_FALSE(zv::storage::writeFluoParams(fluoList(name, 1), inner));
        EXPECT_FALSE(zv::storage::saveSetupMetadata(setup(name), inner));
        EXPECT_FALSE(zv::storage::deleteSetupMetadata(name, inner));
    }
    EXPECT_TRUE(bfs::is_regular_file(folder() / "victim.json"));
    EXPECT_TRUE(bfs::is_empty(inner));
    EXPECT_TRUE(zv::storage::isValidPresetName("Plate A (2) – é"));
}

/// Through a QString such a name would be stored as replacement characters, under a file no
/// later read or delete finds: the set-up would silently disappear.
TEST_F(SetupMetadataIo, ANameThatIsNotValidUtf8IsRefusedAtSaveWithAnError)
{
    // In order: a lead byte with nothing after it, a byte that never occurs in UTF-8, a lead byte
    // followed by "(" instead of a continuation byte, a two-byte overlong form of "/", and the
    // encoded surrogate U+D800.
    const std::vector<std::string> malformed{"caf\xC3", "Plate \xFF", "\xC3\x28 split", "over\xC0\xAFlong",
                                             "\xED\xA0\x80 surrogate"};
    for (const std::string& name : malformed) {
        SCOPED_TRACE(::testing::PrintToString(name));
        // Created anew for each name, so the count of messages below does not add up over the
        // loop.
        zv::test::LogCapture log;
        EXPECT_FALSE(zv::storage::isValidPresetName(name));
        EXPECT_FALSE(zv::storage::saveSetupMetadata(setup(name), folder()));
        EXPECT_FALSE(zv::storage::writeFluoParams(fluoList(name, 1), folder()));
        // Two messages for three calls: one from each of the two save functions, while
        // isValidPresetName answers without logging this text.
        EXPECT_EQ(log.matching("Refusing preset name: the display name is not valid UTF-8").size(), 2U);
        EXPECT_TRUE(log.contains("Refusing preset name: the display name is not valid UTF-8", spdlog::level::err));
        EXPECT_EQ(fileCount(), 0U);
    }
    // A well-formed name beyond ASCII is kept as typed and found again.
    ASSERT_TRUE(zv::storage::saveSetupMetadata(setup("caf\xC3\xA9"), folder()));
    EXPECT_EQ(zv::storage::getSetupMetadataMap(folder(), 0.1).count("caf\xC3\xA9"), 1U);
}

TEST_F(SetupMetadataIo, AStoredRecordWithARefusedDisplayNameIsSkipped)
{
    zv::FluoParametersList list = fluoList("fine", 1);
    ASSERT_TRUE(zv::storage::writeFluoParams(list, folder()));
    // writeFluoParams would refuse this name, so the record is serialized and written directly.
    // Its file name is acceptable, which shows that the reader checks the display name stored
    // inside the file.
    list.setDisplayName("../escape");
    bfs::path renamed = folder() / "renamed.json";
    std::ofstream(renamed) << zv::propertyToByteArray(list).toStdString();
    zv::test::LogCapture log;
    const auto lists = zv::storage::readFluoParams(folder());
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].displayName(), "fine");
    EXPECT_TRUE(log.contains("renamed.json", spdlog::level::warn));
}

} // namespace
