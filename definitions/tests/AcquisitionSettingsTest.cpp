#include "DefinitionsTestHelpers.h"

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/stage/WellplateCatalogue.h>

#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zv {
namespace {

using test::messageOf;
using Seconds = AcquisitionSettings::Seconds;

GroupProperty without(const GroupProperty& group, const std::string& key)
{
    GroupProperty::Children children;
    for (const auto& child : group.value())
        if (child->name() != key)
            children.push_back(child);
    return GroupProperty(children, group.name(), group.displayName());
}

GroupProperty replaced(const GroupProperty& group, const std::shared_ptr<Property>& child)
{
    GroupProperty::Children children;
    for (const auto& c : group.value())
        children.push_back(c->name() == child->name() ? child : c);
    return GroupProperty(children, group.name(), group.displayName());
}

TEST(AcquisitionSettingsTest, Defaults)
{
    const AcquisitionSettings s = defaultAcquisitionSettings();
    EXPECT_EQ(s.measurementPeriod().value(), Seconds(-0.001));
    EXPECT_EQ(s.measurementNumber().value(), -1);
    EXPECT_EQ(s.lastKnownCycle().value(), -1);
    EXPECT_EQ(s.mountingMediumName().value(), "water");
    EXPECT_EQ(static_cast<double>(s.mountingMediumRI().value()), 1.33);
    EXPECT_FALSE(s.forceCalibration().value());
    EXPECT_EQ(s.savePath().value(), boost::filesystem::path("nowhere"));
    EXPECT_TRUE(s.locations().empty());
    EXPECT_EQ(s.wellplate(), WellPlate());
    EXPECT_FALSE(s.doAutofocus().value());
    ASSERT_EQ(s.areas().size(), 1u);
    const auto& area = s.areas()[0];
    EXPECT_EQ(area.areaName().value(), "");
    EXPECT_EQ(area.riFireEach().value(), 1);
    EXPECT_TRUE(area.fluoConfiguration().empty());
    EXPECT_EQ(area.cornerMin().x().value(), WellAddress::INVALID_COORD);
    EXPECT_EQ(area.cornerMax().y().value(), WellAddress::INVALID_COORD);

    const std::vector<std::string> keys = {
        "measurement_period", "measurement_number", "last_known_cycle",  "mounting_medium_name",
        "mounting_medium_ri", "force_calibration",  "save_path",         "locations",
        "wellplate",          "do_autofocus",       "parametrized_areas"};
    ASSERT_EQ(s.value().size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(s.value()[i]->name(), keys[i]);
    EXPECT_EQ(s.name(), "acquisition_settings");
}

TEST(AcquisitionSettingsTest, DefaultConstructorRefuses)
{
    test::LogCapture log;
    EXPECT_EQ(messageOf<LogicError>([] { AcquisitionSettings s; }),
              "Can't construct an invalid AcquisitionSettings. This is here for compilation purposes.");
    EXPECT_TRUE(log.contains("Can't construct an invalid AcquisitionSettings", spdlog::level::err));
}

TEST(AcquisitionSettingsTest, ReadBackFromJsonEqualsTheRecord)
{
    AcquisitionSettings s = defaultAcquisitionSettings();
    s.locations().push_back(Location(WellAddress(1, 2, ""), Position(), 3, "location", "Location"));
    s.savePath().setValue("/data/run 1.xvol");
    s.doAutofocus().setValue(true);
    const auto stored = test::throughJson(s);
    EXPECT_EQ(stored->at("save_path")->type(), "string");
    const AcquisitionSettings read(*stored);
    EXPECT_EQ(read, s);
    EXPECT_EQ(read.savePath().value(), boost::filesystem::path("/data/run 1.xvol"));
}

TEST(AcquisitionSettingsTest, PeriodStoredAsIntMilliseconds)
{
    const auto stored = test::throughJson(defaultAcquisitionSettings());
    const AcquisitionSettings read(
        replaced(*stored, std::make_shared<NumericProperty<int>>(1500, "measurement_period", "")));
    EXPECT_EQ(read.measurementPeriod().value(), Seconds(1.5));
}

TEST(AcquisitionSettingsTest, OptionalChildrenTakeDefaults)
{
    AcquisitionSettings s = defaultAcquisitionSettings();
    s.lastKnownCycle().setValue(7);
    s.doAutofocus().setValue(true);
    GroupProperty stored = *test::throughJson(s);
    for (const auto* key : {"last_known_cycle", "do_autofocus", "locations", "wellplate", "parametrized_areas"})
        stored = without(stored, key);
    stored.setDisplayName("Some name");
    const AcquisitionSettings read(stored);
    EXPECT_EQ(read.lastKnownCycle().value(), -1);
    EXPECT_FALSE(read.doAutofocus().value());
    EXPECT_TRUE(read.locations().empty());
    EXPECT_EQ(read.wellplate(), WellPlate());
    EXPECT_TRUE(read.areas().empty());
    EXPECT_EQ(read.displayName(), "");
}

TEST(AcquisitionSettingsTest, RequiredChildrenAndTypes)
{
    const GroupProperty stored = *test::throughJson(defaultAcquisitionSettings());
    for (const auto* key : {"force_calibration", "mounting_medium_ri", "mounting_medium_name", "measurement_number",
                            "save_path", "measurement_period"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(messageOf<ValidationError>([&] { AcquisitionSettings s(without(stored, key)); }),
                  std::string(key) + " not found in property acquisition_settings");
    }
    const std::string message = messageOf<ValidationError>([&] {
        AcquisitionSettings s(
            replaced(stored, std::make_shared<SimpleProperty<std::string>>("x", "measurement_period", "")));
    });
    EXPECT_EQ(message.rfind("measurement_period in property acquisition_settings doesn't match expected type: ", 0), 0u)
        << message;
}

TEST(AcquisitionSettingsTest, ValuesNoAcquisitionCanHaveAreRefusedWithThePropertysName)
{
    const std::string measurements = " is not a number of measurements (at least 1, or -1 until stopped) for "
                                     "property measurement_number";
    const std::string medium =
        " is not the refractive index of a medium (a finite value of at least 1) for property mounting_medium_ri";
    const std::string period =
        " is not a measurement period (a finite number of seconds, at least 0) for property measurement_period";
    const struct
    {
        double period;
        int measurementNumber;
        double mediumRI;
        std::string message; // empty: accepted
    } cases[] = {
        {60.0, 1, 1.33, ""},
        {60.0, -1, 1.33, ""}, // until stopped
        {60.0, 250, 1.0, ""},
        {0.0, 2, 1.33, ""}, // the continuous recording
        {60.0, 0, 1.33, "Value 0" + measurements},
        {60.0, -3, 1.33, "Value -3" + measurements},
        {60.0, 2, -1.0, "Value -1" + medium},
        {60.0, 2, std::nan(""), "Value nan" + medium},
        {60.0, 2, 0.5, "Value 0.5" + medium},
        {60.0, 2, 0.0, "Value 0" + medium},
        {60.0, 2, std::numeric_limits<double>::infinity(), "Value inf" + medium},
        {-1.0, 1, 1.33, ""}, // a single shot has no period
        {-5.0, 2, 1.33, "Value -5" + period},
        {-0.5, -1, 1.33, "Value -0.5" + period},
        {std::nan(""), 2, 1.33, "Value nan" + period},
        {std::numeric_limits<double>::infinity(), 2, 1.33, "Value inf" + period},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + " " + std::to_string(c.measurementNumber) + " "
                     + std::to_string(c.mediumRI));
        test::LogCapture log;
        const auto check = [&] {
            AcquisitionSettings::checkNewValues(AcquisitionSettings::Seconds(c.period), c.measurementNumber,
                                                RIType(c.mediumRI));
        };
        if (c.message.empty()) {
            EXPECT_NO_THROW(check());
            continue;
        }
        EXPECT_EQ(messageOf<ValidationError>(check), c.message);
        EXPECT_TRUE(log.contains(c.message, spdlog::level::err));
    }
}

TEST(AcquisitionSettingsTest, RecordsHoldTheValuesTheyAreMadeOrStoredWith)
{
    // Derived and stored records keep what they were given: the check is for new settings.
    const AcquisitionSettings made(Seconds(2.0), 0, -1, 1, "water", RIType(0.5), false, FluoParametersList(),
                                   "nowhere");
    EXPECT_EQ(made.measurementNumber().value(), 0);
    const AcquisitionSettings read(*test::throughJson(made));
    EXPECT_EQ(read.measurementNumber().value(), 0);
    EXPECT_EQ(read.mountingMediumRI().value(), RIType(0.5));
}

TEST(AcquisitionSettingsTest, HasSingleLocation)
{
    AcquisitionSettings s = defaultAcquisitionSettings();
    EXPECT_TRUE(s.hasSingleLocation());
    s.locations().push_back(Location(WellAddress(0, 0, ""), Position(), 0, "location", "Location"));
    EXPECT_TRUE(s.hasSingleLocation());
    s.locations().push_back(Location(WellAddress(0, 1, ""), Position(), 0, "location", "Location"));
    EXPECT_FALSE(s.hasSingleLocation());
}

TEST(AcquisitionSettingsTest, AssignmentLeavesNoSharedChild)
{
    AcquisitionSettings a = defaultAcquisitionSettings();
    const AcquisitionSettings b(Seconds(2), 3, 1, 2, "PBS", RIType(1.334), true, FluoParametersList(), "/tmp/x");
    a = b;
    EXPECT_EQ(a, b);
    a.areas()[0].riFireEach().setValue(5);
    a.measurementNumber().setValue(9);
    EXPECT_EQ(b.areas()[0].riFireEach().value(), 2);
    EXPECT_EQ(b.measurementNumber().value(), 3);
}

TEST(AcquisitionSettingsTest, UpdateVolToXvol)
{
    AcquisitionSettings s = defaultAcquisitionSettings();
    s.areas()[0].cornerMax().y().setValue(3);
    s.updateVolToXvol("/data/cells_01.vol", 40);
    ASSERT_EQ(s.locations().size(), 1u);
    EXPECT_EQ(s.locations()[0].name(), "location");
    EXPECT_EQ(s.locations()[0].well().wellName(), "A1");
    EXPECT_EQ(s.areas()[0].areaName().value(), "cells_01");
    EXPECT_EQ(s.areas()[0].cornerMin().x().value(), 0);
    EXPECT_EQ(s.areas()[0].cornerMin().y().value(), 0);
    EXPECT_EQ(s.areas()[0].cornerMax().x().value(), 0);
    EXPECT_EQ(s.areas()[0].cornerMax().y().value(), 3);
    EXPECT_EQ(s.wellplate().uuid().value(), "22ae547e-de2b-4071-b452-659df53dfc7f");
    EXPECT_EQ(s.savePath().value(), boost::filesystem::path("/data/cells_01.vol"));
    EXPECT_EQ(s.measurementNumber().value(), 40);
    EXPECT_EQ(s.lastKnownCycle().value(), 39);
}

TEST(AcquisitionSettingsTest, UpdateVolToXvolFailures)
{
    test::LogCapture log;
    AcquisitionSettings withLocation = defaultAcquisitionSettings();
    withLocation.locations().push_back(Location(WellAddress(0, 0, ""), Position(), 0, "location", "Location"));
    const AcquisitionSettings before = withLocation;
    EXPECT_EQ(
        messageOf<AcquisitionSettings::UpdateVolFromXvolException>([&] { withLocation.updateVolToXvol("a.vol", 3); }),
        "Not a vol metadata: 1 locations");
    EXPECT_EQ(withLocation, before);

    AcquisitionSettings twoAreas = defaultAcquisitionSettings();
    twoAreas.areas().push_back(twoAreas.areas()[0]);
    EXPECT_EQ(messageOf<LogicError>([&] { twoAreas.updateVolToXvol("a.vol", 3); }), "Not a vol metadata: 2 areas");
    EXPECT_EQ(twoAreas.locations().size(), 1u);

    AcquisitionSettings named = defaultAcquisitionSettings();
    named.wellplate().wp_name().setValue("P96");
    EXPECT_EQ(messageOf<LogicError>([&] { named.updateVolToXvol("a.vol", 3); }), "Not a vol metadata: P96 wellplate");
    EXPECT_EQ(log.matching("Not a vol metadata").size(), 3u);
}

} // namespace
} // namespace zv
