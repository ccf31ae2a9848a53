// The operations the Python module binds under its own names: the table of the library's README,
// checked against the interfaces as built. Each operation below is named through a member
// pointer, so a renamed or removed operation stops this file from compiling.

#include <record_store/SegmentationReadTransaction.h>
#include <record_store/SegmentationWriteTransaction.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace zv::storage {
namespace {

// The comma operator drops the member pointer and leaves the text, so the compiler checks the name
// while the value is just a string: getMip gives "R `getMip`". The pointer is never called, and a
// name with several overloads would not compile.
#define READ_OPERATION(name) (static_cast<void>(&SegmentationReadTransaction::name), std::string("R `" #name "`"))
// The same check against the write transaction, marked W.
#define WRITE_OPERATION(name) (static_cast<void>(&SegmentationWriteTransaction::name), std::string("W `" #name "`"))

// The texts must equal the README's cells character for character, including the backticks, the ",
// " between operations and their order.
std::map<std::string, std::string> builtTable()
{
    return {
        {"get_all_locations", READ_OPERATION(getAllLocations)},
        {"locations_and_num_cycles", READ_OPERATION(getAllCycleLocations)},
        {"get_acquisition_groups_locations_map", READ_OPERATION(getAcquisitionMetadata)},
        {"get_acquisition_groups_locations_for_seg", READ_OPERATION(getAcquisitionSettingsForResult)},
        {"get_mip_annotations", READ_OPERATION(getMipAnnotations)},
        {"get_all_mips", READ_OPERATION(getAllMips)},
        {"get_mip", READ_OPERATION(getMip)},
        {"get_result_info", READ_OPERATION(getResult) + ", " + READ_OPERATION(getResultLocations)},
        {"get_all_fluos", READ_OPERATION(getAllFluos)},
        {"get_fluo_image", READ_OPERATION(getFluoChannel) + ", " + READ_OPERATION(getFluoImage)},
        {"get_fluo_channels_in_acquisition",
         READ_OPERATION(getAcquisitionMetadata) + ", " + READ_OPERATION(getChannelId)},
        {"get_mask", READ_OPERATION(getMask)},
        {"get_fluo_channel_name", READ_OPERATION(getFluoChannel)},
        {"get_metrics_values", READ_OPERATION(getMipId) + ", " + READ_OPERATION(getMetricValues)},
        {"get_metrics_info", READ_OPERATION(getMetricsInfo)},
        {"add_result", WRITE_OPERATION(addResult)},
        {"delete_result", WRITE_OPERATION(deleteResult)},
        {"add_population", WRITE_OPERATION(addPopulation)},
        {"add_images_export_settings", WRITE_OPERATION(addImagesExportSettings)},
        {"add_metrics_export_settings", WRITE_OPERATION(addMetricsExportSettings)},
        {"add_population_response", WRITE_OPERATION(addPopulationResponse)},
        {"add_mask", WRITE_OPERATION(addMask)},
        {"add_mask_objects", WRITE_OPERATION(addMaskObjects)},
        {"add_group", WRITE_OPERATION(addGroup)},
        {"store_metrics", WRITE_OPERATION(storeMetrics)},
        {"set_metrics", WRITE_OPERATION(setMetrics)},
    };
}

#undef READ_OPERATION
#undef WRITE_OPERATION

/// The rows "| `name` | operations |" of the README's table.
std::map<std::string, std::string> documentedTable()
{
    const std::filesystem::path readme = std::filesystem::path(RECORD_STORE_TEST_DATA_DIR) / ".." / ".." / "README.md";
    std::ifstream file(readme);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. An
    // unreadable file leaves the table empty, so the comparison fails as well.
    EXPECT_TRUE(file) << readme;
    std::map<std::string, std::string> table;
    bool inTable = false;
    // Skips everything up to the header line, then takes rows until the first line that does not
    // start like one; text after the table is never read.
    for (std::string line; std::getline(file, line);) {
        if (line == "| Python name | operations |") {
            inTable = true;
            continue;
        }
        if (!inTable || line.rfind("|---", 0) == 0)
            continue;
        if (line.rfind("| `", 0) != 0)
            break;
        // In "| `get_mip` | R `getMip` |" the name starts at 3, nameEnd is 10 and rowEnd is 24.
        // The name has 10 - 3 = 7 characters, and the operations start at 14 and have 24 - 10 - 4
        // = 10.
        const auto nameEnd = line.find("` | ");
        const auto rowEnd = line.rfind(" |");
        // Also refuses an empty operations cell, and keeps the unsigned length below from wrapping
        // around.
        if (nameEnd == std::string::npos || rowEnd <= nameEnd + 4) {
            ADD_FAILURE() << "not a row: " << line;
            continue;
        }
        table[line.substr(3, nameEnd - 3)] = line.substr(nameEnd + 4, rowEnd - nameEnd - 4);
    }
    return table;
}

TEST(PythonNamesTest, EveryNameOfTheModuleHasItsOperationsInTheBuiltInterfaces)
{
    const auto built = builtTable();
    // A map silently drops a repeated key, so the count reveals a name entered twice above.
    EXPECT_EQ(built.size(), 26u);
    // Equality works both ways: a name found on one side only fails, as does a differing cell.
    EXPECT_EQ(documentedTable(), built);
}

} // namespace
} // namespace zv::storage
