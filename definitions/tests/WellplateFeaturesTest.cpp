#include "DefinitionsTestHelpers.h"

#include <definitions/stage/WellplateFeatures.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv::stage {
namespace {

using acquisition::GridScan;
using acquisition::ParametrizedArea;
using acquisition::ParametrizedAreaList;
using test::messageOf;

const std::string ONE_DISH = "22ae547e-de2b-4071-b452-659df53dfc7f";
const std::string FOUR_DISH = "ee1c8401-614f-4c20-a849-465288581dfd";
const std::string WELLS_6MM = "62be23a5-3189-4cdb-b205-2f4fa73fc076";
const std::string WELLS_14MM = "8ad28215-66e5-4b4c-a9a2-aea7730a54d0";

WellPlate plateWithUuid(const std::string& uuid)
{
    return WellPlate(CoordinateSystem(), uuid, "plate", "", 8, 12, Distance(0.003), Distance(0.009), Distance(0.009),
                     Distance(0), Position(), 0, 0, Distance(0), Distance(0), Distance(0), false, false);
}

std::vector<int> values(const WellplateFeatures::IndexList& list)
{
    std::vector<int> result;
    for (const auto& element : list)
        result.push_back(element.value());
    return result;
}

ParametrizedAreaList areaList(int column, int row, unsigned int gridSide = 1)
{
    const auto grid = GridScan::generateGridscan(
        gridSide, gridSide,
        {Size2DProperty(Distance(1e-4), Distance(0), "x", ""), Size2DProperty(Distance(0), Distance(1e-4), "y", "")});
    return ParametrizedAreaList(ParametrizedArea("a", grid, 1, FluoParametersList(), WellAddress(column, row, ""),
                                                 WellAddress(column, row, ""), ParametrizedArea::UserAnnotations()));
}

TEST(WellplateFeaturesTest, BuiltInTable)
{
    struct Set
    {
        std::vector<int> rows;
        std::vector<int> columns;
        int gridscan;
        int focusStep;
    };
    const Set a{{}, {}, 10, 1};
    const Set b{{0, 11}, {0, 7}, 3, 3};
    const Set c{{}, {}, 5, 6};
    const Set d{{0, 11}, {0, 7}, 5, 6};
    const std::vector<std::tuple<ZvModel, std::string, Set>> cases = {
        {ZvModel::ZVK1, ONE_DISH, a},   {ZvModel::ZVK1, FOUR_DISH, a},  {ZvModel::ZVK1, WELLS_6MM, b},
        {ZvModel::ZVK1, WELLS_14MM, b}, {ZvModel::ZVK2, ONE_DISH, a},   {ZvModel::ZVK2, FOUR_DISH, a},
        {ZvModel::ZVK2, WELLS_6MM, c},  {ZvModel::ZVK2, WELLS_14MM, c}, {ZvModel::ZVK6, ONE_DISH, a},
        {ZvModel::ZVK6, FOUR_DISH, a},  {ZvModel::ZVK6, WELLS_6MM, d},  {ZvModel::ZVK6, WELLS_14MM, d}};
    for (const auto& [model, uuid, set] : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(model)) + " " + uuid);
        const WellplateFeatures& features = WellplateFeatures::load(plateWithUuid(uuid), model);
        EXPECT_EQ(values(features.disabledRows()), set.rows);
        EXPECT_EQ(values(features.disabledColumns()), set.columns);
        EXPECT_EQ(features.maxGridscan().value(), set.gridscan);
        EXPECT_EQ(features.maxFocusStep().value(), set.focusStep);
    }
    EXPECT_EQ(&WellplateFeatures::load(plateWithUuid("62BE23A5-3189-4CDB-B205-2F4FA73FC076"), ZvModel::ZVK1),
              &WellplateFeatures::load(plateWithUuid(WELLS_6MM), ZvModel::ZVK1));
}

TEST(WellplateFeaturesTest, UnknownCombinations)
{
    test::LogCapture log;
    EXPECT_EQ(messageOf<RuntimeError>([] { WellplateFeatures::load(plateWithUuid(WELLS_6MM), ZvModel::ZVK3); }),
              "No known features for combination device: 0 and wellplate: " + WELLS_6MM);
    EXPECT_EQ(messageOf<RuntimeError>([] {
                  WellplateFeatures::load(plateWithUuid("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), ZvModel::ZVK2);
              }),
              "No known features for combination device: 4 and wellplate: 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    EXPECT_TRUE(log.contains("No known features for combination device: 0", spdlog::level::err));
    WellPlate broken = plateWithUuid(WELLS_6MM);
    broken.uuid().setValue("broken");
    EXPECT_THROW(WellplateFeatures::load(broken, ZvModel::ZVK1), std::runtime_error);
}

TEST(WellplateFeaturesTest, GridscanLimit)
{
    const WellplateFeatures& placeholder = WellplateFeatures::placeHolder();
    EXPECT_EQ(placeholder.maxGridscan().value(), 0);
    EXPECT_EQ(placeholder.maxFocusStep().value(), 1);
    EXPECT_TRUE(placeholder.validateSettings(ParametrizedAreaList()));
    EXPECT_TRUE(placeholder.validateSettings(areaList(3, 3, 0)));
    test::LogCapture log;
    EXPECT_FALSE(placeholder.validateSettings(areaList(3, 3, 1)));
    EXPECT_TRUE(log.contains("Too many gridscan points: 1, max=0", spdlog::level::err));

    const WellplateFeatures& setB = WellplateFeatures::load(plateWithUuid(WELLS_6MM), ZvModel::ZVK1);
    EXPECT_TRUE(setB.validateSettings(areaList(3, 3, 3)));
    EXPECT_FALSE(setB.validateSettings(ParametrizedAreaList(std::vector<ParametrizedArea>{
        areaList(3, 3, 3)[0],
        ParametrizedArea("b",
                         GridScan(std::vector<Size2DProperty>(10, Size2DProperty(Distance(0), Distance(0), "p", ""))),
                         1, FluoParametersList(), WellAddress(3, 3, ""), WellAddress(3, 3, ""),
                         ParametrizedArea::UserAnnotations())})));
}

TEST(WellplateFeaturesTest, DisabledRowsAndColumns)
{
    const WellplateFeatures& setB = WellplateFeatures::load(plateWithUuid(WELLS_14MM), ZvModel::ZVK1);
    struct Case
    {
        int column;
        int row;
        bool valid;
    };
    for (const auto& c :
         std::vector<Case>{{3, 0, false}, {3, 11, false}, {0, 3, false}, {7, 3, false}, {3, 7, true}, {11, 3, true}}) {
        SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
        test::LogCapture log;
        EXPECT_EQ(setB.validateSettings(areaList(c.column, c.row)), c.valid);
        EXPECT_EQ(log.matching("cannot be acquired with the current features").size(), c.valid ? 0u : 1u);
    }
}

TEST(WellplateFeaturesTest, StoredRecords)
{
    const WellplateFeatures fromEmpty(GroupProperty({}, "anything", ""));
    EXPECT_TRUE(fromEmpty.disabledRows().empty());
    EXPECT_TRUE(fromEmpty.disabledColumns().empty());
    EXPECT_EQ(fromEmpty.maxGridscan().value(), 1);
    EXPECT_EQ(fromEmpty.maxFocusStep().value(), 1);
    EXPECT_EQ(fromEmpty.name(), "wellplate_features");

    const WellplateFeatures& setD = WellplateFeatures::load(plateWithUuid(WELLS_6MM), ZvModel::ZVK6);
    const WellplateFeatures read(*test::throughJson(setD));
    EXPECT_EQ(read, setD);
    EXPECT_EQ(read.disabledRows()[1].name(), "row");
    EXPECT_EQ(read.disabledColumns()[0].name(), "col");

    const GroupProperty badList(
        {std::make_shared<GroupProperty>(
            GroupProperty::Children{std::make_shared<SimpleProperty<std::string>>("x", "row", "")}, "disabled_rows",
            "")},
        "wellplate_features", "");
    EXPECT_EQ(messageOf<ValidationError>([&] { WellplateFeatures f(badList); }), "Couldn't convert disabled_rows");

    WellplateFeatures copy(setD);
    copy.maxGridscan().setValue(1);
    EXPECT_EQ(setD.maxGridscan().value(), 5);
}

} // namespace
} // namespace zv::stage
