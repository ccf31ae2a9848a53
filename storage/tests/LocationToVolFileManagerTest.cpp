/*
 * Checks how a location and a grid index become a .vol file name, a 64-bit key and an entry in the
 * manager that hands out vol files. Table-driven tests cover names and key arithmetic. The fixture
 * tests then initialise the manager in a temporary folder and look at the returned records, the
 * keys met while iterating and the files got by location. A failed initialisation can leave
 * entries behind, so the manager is cleared where a later step needs it empty.
 */
#include <storage/testing/XvolFixtures.h>

#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/LocationToVolFileManager.h>
#include <storage/xvol_files/XvolLayout.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using zv::storage::LocationToVolFileManager;
using zv::test::locationAt;

// Names count from 1 where the code counts from 0: row 1, column 2, location 11, index 4 gives
// wellB3_loc12_gridscan5. The location is padded to at least two digits, the grid number is not.
// Index -1 leaves the grid part out, but index 0 still writes gridscan1.
TEST(XvolLayoutTest, VolFileNamesAndFolder)
{
    struct Case
    {
        zv::Location location;
        int index;
        std::string name;
    };
    const std::vector<Case> cases{
        {locationAt(1, 2, 0), -1, "wellB3_loc01.vol"},
        {locationAt(1, 2, 11), 4, "wellB3_loc12_gridscan5.vol"},
        {locationAt(1, 2, 99), -1, "wellB3_loc100.vol"},
        {locationAt(1, 2, 0), 11, "wellB3_loc01_gridscan12.vol"},
        {locationAt(0, 0, 8), 0, "wellA1_loc09_gridscan1.vol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zv::storage::xvol::volFileName(c.location, c.index), c.name);
    }
    // Just the last extension is cut before _vol_files is added, so a dot inside the name
    // survives.
    EXPECT_EQ(zv::storage::xvol::volFilesFolder("/data/run/exp1.xvol").generic_string(), "/data/run/exp1_vol_files");
    EXPECT_EQ(zv::storage::xvol::volFilesFolder("/data/run/exp.1.xvol").generic_string(), "/data/run/exp.1_vol_files");
}

// A negative index gives the negated quickID, so -1 and -7 both yield -1000. Otherwise the key is
// quickID * 10000 + index: row 1, column 2, location 5 with index 3 gives 102005 * 10000 + 3 =
// 1020050003. The highest index accepted is 1023.
TEST(LocationToVolFileManagerTest, KeysAreComputedIn64Bits)
{
    struct Case
    {
        zv::Location location;
        int index;
        std::int64_t key;
    };
    const std::vector<Case> cases{
        {locationAt(0, 1, 0), -1, -1000},
        {locationAt(0, 1, 0), -7, -1000},
        {locationAt(0, 3, 0), 0, 30000000},
        {locationAt(0, 3, 0), 1023, 30001023},
        {locationAt(1, 2, 5), 3, 1020050003},
        // quickID 2100000 * 10000 does not fit in 32 bits.
        {locationAt(21, 0, 0), 7, 21000000007},
        // The placeholder's quickID wraps to -101000 in definitions; the key negates it as is.
        {LocationToVolFileManager::placeholderLocation(), -1, 101000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(LocationToVolFileManager::locationKey(c.location, c.index), c.key);
    }
    zv::test::expectLoggedThrow<zv::LogicError>(
        [] { LocationToVolFileManager::locationKey(locationAt(0, 1, 0), 1024); },
        "Cannot have more than 1024 gridscan positions for now...");
}

// Members are destroyed in reverse order, so the manager goes before the parent object whose
// address it was given and before the folder.
class LocationToVolFileManagerFiles : public ::testing::Test
{
protected:
    zv::test::TemporaryDir dir;
    QObject parent;
    LocationToVolFileManager manager;

    zv::storage::VolMetaDataList initialise(const zv::AcquisitionSettings& settings)
    {
        return manager.initialiseXVol(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4), settings,
                                      zv::test::xvolAlgorithm(), zv::HardwareAutofocusSettings(),
                                      (dir / "exp1.xvol").string(), &parent);
    }

    // Returns the keys in the manager's own iteration order, unsorted, so a comparison checks that
    // order too.
    std::vector<std::int64_t> keys() const
    {
        std::vector<std::int64_t> result;
        for (const auto& [key, volFile] : manager)
            result.push_back(key);
        return result;
    }
};

// Indices run from 0 to 8 but file names from 1 to 9, and the paths in the records are relative to
// the folder of the .xvol file.
TEST_F(LocationToVolFileManagerFiles, NineFilesForAThreeByThreeGrid)
{
    const auto settings = zv::test::xvolSettings({locationAt(1, 2, 0)}, {zv::test::areaOf(1, 2, 1, 2, 9)});
    const auto vols = initialise(settings);
    ASSERT_EQ(vols.size(), 9u);
    for (int g = 0; g < 9; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(vols[g].gridscanIndex().value(), g);
        EXPECT_EQ(vols[g].filename().value().generic_string(),
                  "exp1_vol_files/wellB3_loc01_gridscan" + std::to_string(g + 1) + ".vol");
        EXPECT_EQ(vols[g].numberOfFrames().value(), 0);
        EXPECT_EQ(manager.get(locationAt(1, 2, 0), g).filename().filename().string(),
                  "wellB3_loc01_gridscan" + std::to_string(g + 1) + ".vol");
    }
    // The emptiness check below runs after nine calls of get, so looking a file up must not create
    // it either.
    EXPECT_TRUE(std::filesystem::is_directory(dir / "exp1_vol_files"));
    // Created on first use only.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "exp1_vol_files"));
}

TEST_F(LocationToVolFileManagerFiles, RecordsFollowTheSettingsAndIterationFollowsTheKeys)
{
    // quickIDs 1000 and 2000 without grid scan, 3000 with a grid of two.
    const auto settings = zv::test::xvolSettings({locationAt(0, 2, 0), locationAt(0, 1, 0), locationAt(0, 3, 0)},
                                                 {zv::test::areaOf(0, 0, 0, 2, 1), zv::test::areaOf(0, 3, 0, 3, 2)});
    // Records keep the order of the settings, 2000 before 1000. Iteration goes by ascending key,
    // so -2000 precedes -1000 and the grid keys 3000 * 10000 + 0 and + 1 come last.
    const auto vols = initialise(settings);
    ASSERT_EQ(vols.size(), 4u);
    EXPECT_EQ(vols[0].location().quickID(), 2000);
    EXPECT_EQ(vols[1].location().quickID(), 1000);
    EXPECT_EQ(vols[2].gridscanIndex().value(), 0);
    EXPECT_EQ(vols[3].gridscanIndex().value(), 1);
    EXPECT_EQ(keys(), (std::vector<std::int64_t>{-2000, -1000, 30000000, 30000001}));
    // A single-position grid has no grid part: index -1, found with any negative index.
    EXPECT_EQ(vols[0].gridscanIndex().value(), -1);
    // Comparing addresses proves that both calls return the same object, since -5 and -1 both map
    // to key -2000.
    EXPECT_EQ(&manager.get(locationAt(0, 2, 0), -5), &manager.get(locationAt(0, 2, 0), -1));
}

TEST_F(LocationToVolFileManagerFiles, ErrorsAreLoggedWithTheirMessages)
{
    zv::test::expectLoggedThrow<zv::LogicError>([&] { initialise(zv::test::xvolSettings({}, {})); },
                                                "Acquisition settings don't have any location");

    const zv::Location outside = locationAt(5, 5, 0);
    zv::test::expectLoggedThrow<zv::LogicError>(
        [&] { initialise(zv::test::xvolSettings({outside}, {zv::test::areaOf(0, 0, 1, 1, 1)})); },
        "Location " + outside.str() + " is not part of a valid area");

    // Start empty, so that the collision comes from the location given twice, with key -102000
    // both times, and not from an earlier attempt.
    manager.clear(false);
    zv::test::expectLoggedThrow<zv::LogicError>(
        [&] {
            initialise(
                zv::test::xvolSettings({locationAt(1, 2, 0), locationAt(1, 2, 0)}, {zv::test::areaOf(0, 0, 3, 3, 1)}));
        },
        "Locations collision");

    manager.clear(false);
    // Unlike file names, the message keeps location 3 and index 7 counted from 0.
    zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { manager.get(locationAt(1, 2, 3), 7); },
                                                     "Location B3/3/7 doesn't correspond to any registered Location");
}

// Positions are registered one by one: 0 to 1023 go in, then 1024 throws. The earlier entries are
// not rolled back, so they stay until the manager is cleared.
TEST_F(LocationToVolFileManagerFiles, AGridOf1025PositionsFailsAtIndex1024)
{
    const auto settings = zv::test::xvolSettings({locationAt(1, 2, 0)}, {zv::test::areaOf(1, 2, 1, 2, 1025)});
    zv::test::expectLoggedThrow<zv::LogicError>([&] { initialise(settings); },
                                                "Cannot have more than 1024 gridscan positions for now...");
    EXPECT_EQ(keys().size(), 1024u);
    manager.clear(true);
    EXPECT_TRUE(keys().empty());
}

// The location is registered under key -102001, while index 7 asks for 1020010007. A grid index
// does not fall back to the entry without a grid.
TEST_F(LocationToVolFileManagerFiles, GetForAnUnregisteredGridIndexIsRefused)
{
    initialise(zv::test::threeLocations());
    EXPECT_NO_THROW(manager.get(locationAt(1, 2, 1), -1));
    zv::test::expectLoggedThrow<zv::InvalidArgument>([&] { manager.get(locationAt(1, 2, 1), 7); },
                                                     "Location B3/1/7 doesn't correspond to any registered Location");
}

// Settings without locations are accepted here, unlike in initialiseXVol. The file is registered
// under the placeholder, whose quickID -101000 negates to the positive key 101000, and it is open
// at once. After clear the default file can still be asked for, but it is no longer open.
TEST_F(LocationToVolFileManagerFiles, ASingleVolUsesTheDefaultManagerAndThePlaceholder)
{
    const auto path = dir / "single.vol";
    manager.initialiseVol(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4), zv::test::xvolSettings({}, {}),
                          zv::test::xvolAlgorithm(), zv::HardwareAutofocusSettings(), path.string());
    EXPECT_EQ(manager.defaultVolFile().filename().string(), path.string());
    EXPECT_EQ(manager.defaultVolFile().index().location().quickID(), -101000);
    EXPECT_EQ(manager.defaultVolFile().index().gridscanIndex().value(), -1);
    EXPECT_EQ(keys(), std::vector<std::int64_t>{101000});
    EXPECT_EQ(&manager.get(LocationToVolFileManager::placeholderLocation(), -1), &manager.defaultVolFile());
    EXPECT_TRUE(manager.defaultVolFile().isOpen());
    manager.clear(false);
    EXPECT_FALSE(manager.defaultVolFile().isOpen());
    EXPECT_TRUE(keys().empty());
}

} // namespace
