#include "DefinitionsTestHelpers.h"

#include <definitions/stage/WellPlate.h>

#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using test::messageOf;

const std::string CUSTOM_UUID = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string UUID_6MM = "62be23a5-3189-4cdb-b205-2f4fa73fc076";
const std::string UUID_14MM = "8ad28215-66e5-4b4c-a9a2-aea7730a54d0";
const std::string UUID_4DISH = "ee1c8401-614f-4c20-a849-465288581dfd";

Distance mm(double value)
{
    return Distance(value * 1e-3);
}

Position mmPos(double x, double y, double z)
{
    return Position(mm(x), mm(y), mm(z));
}

WellPlate plate(const std::string& uuid = CUSTOM_UUID, WellplateType kind = WellplateType::WP_14mm,
                IncubatorType incubator = IncubatorType::NS, double radiusMm = 3.0)
{
    const CoordinateSystem cs(CoordinateSystem::CayleyVector(0, 0, 0), mmPos(100, 50, 0), kind, incubator);
    return WellPlate(cs, uuid, "Test plate", "Well", 8, 12, mm(radiusMm), mm(9), mm(9), mm(1), mmPos(10, 20, 2), 10, 20,
                     mm(0.05), mm(0.2), mm(4), true, false);
}

Location at(int column, int row, double dx = 0, double dy = 0, double dz = 0)
{
    return Location(WellAddress(column, row, ""), mmPos(dx, dy, dz), 0, "location", "Location");
}

void expectNear(const Position& actual, const Position& expected)
{
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z})
        EXPECT_NEAR(actual.coord(axis).count(), expected.coord(axis).count(), 1e-12) << static_cast<int>(axis);
}

TEST(WellPlateTest, ChildrenInOrderWithTheirDisplayNames)
{
    const WellPlate p = plate();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"coordinate_system", ""},
        {"uuid", "Identifier"},
        {"name", "Name"},
        {"well_name", "Well name"},
        {"rows", "Rows"},
        {"columns", "Columns"},
        {"well_radius", "Well radius"},
        {"well_x_spacing", "Well X spacing"},
        {"well_y_spacing", "Well Y spacing"},
        {"even_columns_dy", "Even columns dy"},
        {"position", ""},
        {"min_acceptable_liquid_volume", "Minimum acceptable liquid volume (uL)"},
        {"max_acceptable_liquid_volume", "Maximum acceptable liquid volume (uL)"},
        {"z_safety_margin", "Z safety margin"},
        {"z_focus_margin", "Z focus margin"},
        {"free_nav_radius", "Radius of the free navigation area"},
        {"user_selectable", "User Selectable"},
        {"allow_wl_scan", "Allow WL Scan"}};
    ASSERT_EQ(p.value().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(p.value()[i]->name(), expected[i].first);
        if (i != 0 && i != 10) {
            EXPECT_EQ(p.value()[i]->displayName(), expected[i].second);
        }
    }
    EXPECT_EQ(p.name(), "wellplate");
    EXPECT_EQ(p.version(), 1);
    EXPECT_EQ(WellPlate::currentVersion(), 1);
}

TEST(WellPlateTest, DefaultPlateIsVersionZeroAndHoldsNoLocation)
{
    const WellPlate p;
    EXPECT_EQ(p.version(), 0);
    EXPECT_FALSE(p.isValid());
    EXPECT_EQ(p.uuid().value(), WellPlate::emptyUUID);
    EXPECT_EQ(p.minAcceptableLiquidVolume().value(), 0);
    EXPECT_EQ(p.maxAcceptableLiquidVolume().value(), 0);
    EXPECT_EQ(p.zSafetyMargin().value(), mm(0.05));
    EXPECT_FALSE(p.locationIsWithinWell(at(0, 0)));
    EXPECT_THROW(p.convertToAbsolutePosition(at(0, 0)), LogicError);
}

TEST(WellPlateTest, UuidSpellings)
{
    test::LogCapture log;
    EXPECT_EQ(messageOf<RuntimeError>([] { plate(""); }), "Invalid wellplate UUID .");
    EXPECT_EQ(messageOf<RuntimeError>([] { plate("not-a-uuid"); }), "Invalid wellplate UUID not-a-uuid.");
    EXPECT_TRUE(log.contains("Invalid wellplate UUID not-a-uuid.", spdlog::level::err));
    for (const std::string uuid : {"62BE23A5-3189-4CDB-B205-2F4FA73FC076", "62be23a531894cdbb2052f4fa73fc076",
                                   "{62be23a5-3189-4cdb-b205-2f4fa73fc076}"}) {
        SCOPED_TRACE(uuid);
        EXPECT_EQ(plate(uuid).version(), 1);
    }
}

TEST(WellPlateTest, ReadFromGroupUsesDefaultsForMissingChildren)
{
    const GroupProperty stored({std::make_shared<SimpleProperty<std::string>>(CUSTOM_UUID, "uuid", ""),
                                std::make_shared<NumericProperty<int>>(8, "rows", "")},
                               "wellplate", "");
    const WellPlate p(stored);
    EXPECT_EQ(p.rows().value(), 8);
    EXPECT_EQ(p.columns().value(), 0);
    EXPECT_EQ(p.minAcceptableLiquidVolume().value(), 75);
    EXPECT_EQ(p.maxAcceptableLiquidVolume().value(), 95);
    EXPECT_EQ(p.zSafetyMargin().value(), Distance(5e-05));
    EXPECT_EQ(p.coordinates(), CoordinateSystem());
    EXPECT_EQ(p.version(), 1);

    const GroupProperty mistyped({std::make_shared<SimpleProperty<std::string>>("eight", "rows", "")}, "wellplate", "");
    const std::string message = messageOf<ValidationError>([&] { WellPlate wp(mistyped); });
    EXPECT_EQ(message.rfind("rows in property wellplate doesn't match expected type: ", 0), 0u) << message;
}

TEST(WellPlateTest, ReadBackFromJsonEqualsTheRecord)
{
    const WellPlate p = plate(UUID_6MM, WellplateType::WP_6mm, IncubatorType::NSW);
    const WellPlate read(*test::throughJson(p));
    EXPECT_EQ(read, p);
    EXPECT_EQ(read.version(), 1);
}

TEST(WellPlateTest, CopiesAreDeepAndKeepTheVersion)
{
    const WellPlate source = plate();
    WellPlate target;
    target = source;
    EXPECT_EQ(target.version(), 1);
    EXPECT_EQ(target, source);
    target.rows().setValue(3);
    EXPECT_EQ(source.rows().value(), 8);
    const auto clone = std::dynamic_pointer_cast<WellPlate>(source.clone());
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->version(), 1);
    clone->setValue(WellPlate().value());
    EXPECT_EQ(clone->version(), 1);
}

TEST(WellPlateTest, WithinWellAndFreeNavigation)
{
    const WellPlate p = plate();
    EXPECT_TRUE(p.locationIsWithinWell(at(0, 0)));
    EXPECT_TRUE(p.locationIsWithinWell(at(11, 7, 3, 0))); // on the circle
    EXPECT_FALSE(p.locationIsWithinWell(at(11, 7, 3, 0.1)));
    EXPECT_FALSE(p.locationIsWithinWell(at(12, 0)));
    EXPECT_FALSE(p.locationIsWithinWell(at(0, 8)));
    EXPECT_FALSE(p.locationIsWithinWell(at(WellAddress::INVALID_COORD, 0)));
    EXPECT_FALSE(plate(CUSTOM_UUID, WellplateType::WP_14mm, IncubatorType::NS, 0.0).isValid());

    EXPECT_TRUE(p.locationIsWithinFreeNav(at(0, 0, 5, 0), mm(1)));
    EXPECT_FALSE(p.locationIsWithinFreeNav(at(0, 0, 5.1, 0), mm(1)));
    EXPECT_FALSE(p.locationIsWithinFreeNav(at(0, 0), mm(-4.5)));
}

TEST(WellPlateTest, ConvertToAbsolutePosition)
{
    struct Case
    {
        const char* what;
        WellPlate plate;
        Location location;
        Position expected;
    };
    // Translation (100, 50, 0) mm, offset from origin (10, 20, 2) mm, 9 mm pitch, even columns +1 mm in Y.
    const std::vector<Case> cases = {
        {"A1", plate(), at(0, 0), mmPos(110, 71, 2)},
        {"odd column has no even shift", plate(), at(1, 0), mmPos(119, 70, 2)},
        {"even column 2", plate(), at(2, 0), mmPos(128, 71, 2)},
        {"offset within the well", plate(), at(1, 3, 1, -1, 0.5), mmPos(120, 96, 2.5)},
        {"14 mm kind with the 6 mm plate", plate(UUID_6MM), at(0, 0), mmPos(110, 71, -1)},
        {"upper-case UUID corrects alike", plate("62BE23A5-3189-4CDB-B205-2F4FA73FC076"), at(0, 0), mmPos(110, 71, -1)},
        {"6 mm kind with the 14 mm plate", plate(UUID_14MM, WellplateType::WP_6mm), at(0, 0), mmPos(110, 71, 5)},
        {"6 mm kind with the 4-dish holder in braces", plate("{" + UUID_4DISH + "}", WellplateType::WP_6mm), at(0, 0),
         mmPos(110, 71, 5)},
        {"6 mm kind with the 6 mm plate", plate(UUID_6MM, WellplateType::WP_6mm), at(0, 0), mmPos(110, 71, 2)},
        {"NSW incubator with the 6 mm kind", plate(UUID_14MM, WellplateType::WP_6mm, IncubatorType::NSW), at(0, 0),
         mmPos(110, 71, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectNear(c.plate.convertToAbsolutePosition(c.location), c.expected);
    }
}

TEST(WellPlateTest, NswIncubatorWithAnotherKindLogsAndIsNotCorrected)
{
    test::LogCapture log;
    const WellPlate p = plate(UUID_6MM, WellplateType::WP_14mm, IncubatorType::NSW);
    expectNear(p.convertToAbsolutePosition(at(0, 0)), mmPos(110, 71, 2));
    EXPECT_TRUE(log.contains("Incubator NSW can only be used with a 96 WP 6mm", spdlog::level::err));
}

TEST(WellPlateTest, InvalidLocationsCannotBeConverted)
{
    test::LogCapture log;
    EXPECT_EQ(messageOf<LogicError>([] { plate().convertToAbsolutePosition(at(12, 0)); }),
              "Cannot convert invalid location [#0 of well M1 at pos 0,0,0] um");
    EXPECT_EQ(messageOf<LogicError>([] { WellPlate().convertToAbsolutePosition(at(0, 0)); }),
              "Cannot convert invalid location [#0 of well A1 at pos 0,0,0] um");
    EXPECT_EQ(messageOf<LogicError>([] { plate().convertToAbsolutePosition(at(WellAddress::INVALID_COORD, 1)); }),
              "Cannot convert invalid location [#0 of well Invalid at pos 0,0,0] um");
    EXPECT_TRUE(log.contains("Cannot convert invalid location [#0 of well M1", spdlog::level::err));
}

} // namespace
} // namespace zv
