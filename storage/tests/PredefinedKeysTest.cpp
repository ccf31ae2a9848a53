/*
 * Pins the contents of the tables of predefined keys and default values that belong to the
 * acquisition and frame indexes. A predefined entry is an array of three texts: domain, type name
 * and display text; a default is a boost::any whose stored type must fit that type name. The tests
 * check sizes and domains first, then sample entries, then the defaults against the entries. The
 * second half checks the schema key lists against the same acquisition table, so renaming a key
 * there can fail several tests at once.
 */
#include <storage/vol_files/mds/index/AcquisitionIndex.h>
#include <storage/vol_files/mds/index/FrameIndex.h>
#include <storage/vol_files/mds/metadatasets/SchemaKeys.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

namespace {

using zv::storage::mds::AbstractIndex;
using zv::storage::mds::AcquisitionIndex;
using zv::storage::mds::FrameIndex;

/// The frame tables are visible to the frame index's own classes only.
struct FrameTables : FrameIndex
{
    static const PredefinedTable& predefinedTable() { return PREDEFINED; }
    static const DefaultsTable& defaultsTable() { return DEFAULTS; }
};

// Counts entries by their first text. A domain that does not occur gets no element, so comparing
// the whole map also reveals an unexpected or misspelt domain.
std::map<std::string, int> countByDomain(const AbstractIndex::PredefinedTable& table)
{
    std::map<std::string, int> counts;
    for (const auto& [key, entry] : table)
        ++counts[entry[0]];
    return counts;
}

TEST(PredefinedKeysTest, TheTablesHoldTheirKeys)
{
    // Adding or removing a key means changing these totals, and for acquisition keys also the
    // split by domain in the next test.
    EXPECT_EQ(AcquisitionIndex::PREDEFINED.size(), 57u);
    EXPECT_EQ(AcquisitionIndex::DEFAULTS.size(), 19u);
    EXPECT_EQ(FrameTables::predefinedTable().size(), 1u);
    EXPECT_EQ(FrameTables::defaultsTable().size(), 0u);

    // at() throws when the key is missing, which fails the test before the entry is compared.
    const auto& processFail = FrameTables::predefinedTable().at("processFail");
    EXPECT_EQ(processFail, (std::array<std::string, 3>{"hidden", "bool", "Processing failed"}));
}

TEST(PredefinedKeysTest, AcquisitionKeysSplitIntoFixedUserAndHidden)
{
    // The three counts add up to the table size: 20 + 34 + 3 = 57.
    EXPECT_EQ(countByDomain(AcquisitionIndex::PREDEFINED),
              (std::map<std::string, int>{{"fixed", 20}, {"hidden", 34}, {"user", 3}}));
    // The full set of type names an entry may use; a key with a new type name fails until that
    // name is added here.
    const std::set<std::string> types{"int",  "float",      "string",       "bool",         "date",
                                      "link", "array<int>", "array<float>", "array<string>"};
    for (const auto& [key, entry] : AcquisitionIndex::PREDEFINED) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(types.count(entry[1]));
        EXPECT_FALSE(entry[2].empty());
    }
    std::set<std::string> user;
    for (const auto& [key, entry] : AcquisitionIndex::PREDEFINED)
        if (entry[0] == "user")
            user.insert(key);
    EXPECT_EQ(user, (std::set<std::string>{"accessRight", "acquisitionName", "sharedWith"}));
}

TEST(PredefinedKeysTest, EntriesKeepTheirExactTexts)
{
    // A sample of rows compared character by character, so the final full stop in one text and the
    // lower-case "apodization" are part of what is kept.
    const std::vector<std::pair<std::string, std::array<std::string, 3>>> rows{
        {"creator", {"fixed", "string", "Creator"}},
        {"acquisitionDate", {"fixed", "date", "Acquisition date"}},
        {"voxelSize", {"fixed", "array<float>", "Voxel size"}},
        {"sharedWith", {"user", "array<string>", "Shared with"}},
        {"serialNumber", {"fixed", "string", "Microscope S/N"}},
        {"forceCalibration", {"hidden", "bool", "Calibration enforced"}},
        {"fluoFireEach", {"fixed", "array<int>", "Fluo fire each"}},
        {"recalibrationTimeIntervalMsec", {"hidden", "int", "Time interval between recalibration."}},
        {"mountingMediumName", {"fixed", "string", "Mounting medium"}},
        {"apodization", {"hidden", "float", "apodization"}},
        {"fqMinimumDeviation",
         {"hidden", "float",
          "In hologram outlier detection, use the max of the fringe quality MAD and of this value."}},
        {"realPartOnlyOn", {"hidden", "bool", "Regularization of real RI only"}},
    };
    for (const auto& [key, entry] : rows) {
        SCOPED_TRACE(key);
        // ASSERT leaves the test here if the key is missing, so at() below does not throw.
        ASSERT_TRUE(AcquisitionIndex::PREDEFINED.count(key));
        EXPECT_EQ(AcquisitionIndex::PREDEFINED.at(key), entry);
    }
    // This key is in the frame table, and the two tables must not share it.
    EXPECT_FALSE(AcquisitionIndex::PREDEFINED.count("processFail"));
}

TEST(PredefinedKeysTest, EveryDefaultHasTheTypeItsKeyDeclares)
{
    // Maps a declared type name to the C++ type held in the boost::any. "float" is stored as
    // double, and any_cast needs the exact type, so a default written as 3 or 3.0f for a "float"
    // key would fail. Type names missing here, such as "string" or "date", are refused by the
    // ASSERT in the loop; a first default of such a type needs a new row.
    const std::map<std::string, std::type_index> storedType{
        {"int", typeid(int)},
        {"float", typeid(double)},
        {"bool", typeid(bool)},
        {"array<string>", typeid(std::vector<std::string>)},
    };
    int fixed = 0;
    for (const auto& [key, value] : AcquisitionIndex::DEFAULTS) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(AcquisitionIndex::PREDEFINED.count(key));
        const auto& entry = AcquisitionIndex::PREDEFINED.at(key);
        ASSERT_TRUE(storedType.count(entry[1])) << entry[1];
        EXPECT_EQ(std::type_index(value.type()), storedType.at(entry[1]));
        EXPECT_NE(entry[0], "user");
        // The comparison adds 1 or 0. With 19 defaults, none of them "user", a total of 2 leaves
        // 17 hidden ones.
        fixed += entry[0] == "fixed";
    }
    EXPECT_EQ(fixed, 2);
    // These keys are deliberately checked to have no default, so code that looks one up must
    // handle its absence.
    for (const char* key : {"measPeriod", "forceCalibration", "mountingMediumRI", "holoDims"})
        EXPECT_FALSE(AcquisitionIndex::DEFAULTS.count(key)) << key;
}

TEST(PredefinedKeysTest, DefaultValues)
{
    const auto& defaults = AcquisitionIndex::DEFAULTS;
    // Both checks compare doubles exactly: the product and the literal must be the same double, so
    // a value rounded to float would fail.
    EXPECT_EQ(boost::any_cast<double>(defaults.at("fourierWindowRadius")), std::sqrt(2.0) * 256.0);
    EXPECT_EQ(boost::any_cast<double>(defaults.at("fourierWindowRadius")), 362.03867196751236);
    EXPECT_EQ(boost::any_cast<int>(defaults.at("fourierWindowBottom")), -17);
    EXPECT_EQ(boost::any_cast<int>(defaults.at("fourierWindowTop")), 8);
    EXPECT_EQ(boost::any_cast<int>(defaults.at("maximumIterations")), 500);
    // Read as milliseconds, as the key says, this is 1800 s or 30 minutes.
    EXPECT_EQ(boost::any_cast<int>(defaults.at("recalibrationTimeIntervalMsec")), 1800000);
    EXPECT_EQ(boost::any_cast<double>(defaults.at("riDiffConvergenceThreshold")), 0.0001);
    EXPECT_EQ(boost::any_cast<double>(defaults.at("fqMinimumDeviation")), 0.05);
    EXPECT_EQ(boost::any_cast<double>(defaults.at("outlierMADMultiplicator")), 3.0);
    EXPECT_EQ(boost::any_cast<double>(defaults.at("fourierWindowRadialApod")), 0.125);
    EXPECT_FALSE(boost::any_cast<bool>(defaults.at("enableOn")));
    // An empty list is still a stored default: at() would throw if the key had none.
    EXPECT_TRUE(boost::any_cast<std::vector<std::string>>(defaults.at("fluoChannels")).empty());
}

} // namespace

namespace {

using namespace zv::storage::mds::schema_keys;

// Turns key arrays of different lengths into one common type, which lets the tests loop over them
// in a braced list and look keys up in maps keyed by std::string. The strings are copies, so the
// result does not depend on the array.
template <std::size_t N>
std::vector<std::string> asVector(const std::array<std::string_view, N>& keys)
{
    return std::vector<std::string>(keys.begin(), keys.end());
}

TEST(PredefinedKeysTest, TheIndexSchemasUseOnlyAcquisitionKeys)
{
    for (const auto& keys :
         {asVector(ACQUISITION_SETTINGS), asVector(MICROSCOPE_DESCRIPTION), asVector(RECONSTRUCTION_SETTINGS),
          asVector(RECONSTRUCTION_DATA), asVector(REGULARIZATION_SETTINGS)}) {
        for (const auto& key : keys) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(AcquisitionIndex::PREDEFINED.count(key));
        }
    }
    EXPECT_EQ(asVector(REGULARIZATION_SETTINGS).front(), "enableOn");
    // Besides membership, the position of a key in its list is fixed; inserting a key before this
    // one breaks the check.
    EXPECT_EQ(asVector(ACQUISITION_SETTINGS)[3], "mountingMediumName");
}

// Order counts here as well as spelling: two short lists are compared whole, the others at one
// position each.
TEST(PredefinedKeysTest, TheFileSchemasKeepTheirOwnSpellings)
{
    // The RI-volume set keeps the stored spelling of the medium name; the index does not know it.
    EXPECT_EQ(asVector(RI_VOL)[1], "moutingMediumName");
    EXPECT_FALSE(AcquisitionIndex::PREDEFINED.count("moutingMediumName"));
    EXPECT_EQ(asVector(FLUO_PARAMETERS), (std::vector<std::string>{"channel", "intensity", "exposure", "gain"}));
    EXPECT_EQ(asVector(HOLO_STACK), (std::vector<std::string>{"bandPass", "setMsec"}));
    EXPECT_EQ(asVector(RYTOV_FIELD).back(), "discontinuityLength");
    EXPECT_EQ(asVector(FRAME_DESCRIPTION).front(), "availableFrameDataTypes");
    // Some file keys are index keys too; the others are not predefined.
    EXPECT_TRUE(AcquisitionIndex::PREDEFINED.count("voxelSize"));
    EXPECT_FALSE(AcquisitionIndex::PREDEFINED.count("carrierWavesMeanRadius"));
}

} // namespace
