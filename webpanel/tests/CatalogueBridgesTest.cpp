// The page's two catalogues: the mounting media of the user settings, and the well plates of the
// acquisition interface with the features of the connected microscope.

#include "EmulatedSystem.h"

#include <webpanel/QJsonSerializer.h>
#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/MountingMediumEnumerator.h>
#include <webpanel/bridges/WellplateCatalogue.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/MountingMediumEnumerator.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <definitions/stage/WellplateFeatures.h>
#include <devices/CapabilitiesDescription.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/WaitUntil.h>

#include <QJsonArray>
#include <QSettings>

#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::webpanel::WebChannelHelper;
using zv::webpanel::test::EmulatedSystem;

/// The value of the named child of a property group in its JSON form.
QJsonValue child(const QJsonObject& group, const QString& name)
{
    for (const QJsonValue& element : group.value("value").toArray())
        if (element.toObject().value("name").toString() == name)
            return element.toObject().value("value");
    return {};
}

TEST(MountingMediumBridge, RegisterListUnregisterRoundTripInTheUserSettings)
{
    zv::test::IsolatedSettings settings;
    zv::resetMountingMediums();
    auto helper = WebChannelHelper::create(0);
    QObject parent;
    auto* bridge = new zv::webpanel::widgets::MountingMediumEnumerator(*helper, &parent);

    const QJsonObject before = bridge->registeredMountingMediums();
    const auto registry = zv::registeredMountingMediums();
    ASSERT_EQ(before.size(), registry.size());
    for (auto it = registry.cbegin(); it != registry.cend(); ++it)
        EXPECT_DOUBLE_EQ(before.value(it.key()).toDouble(), it.value()) << it.key().toStdString();
    ASSERT_FALSE(before.isEmpty());

    // A built-in name is refused and nothing changes.
    const QString builtIn = before.keys().front();
    EXPECT_FALSE(bridge->registerMountingMedium(builtIn, 1.9));
    EXPECT_EQ(bridge->registeredMountingMediums(), before);

    // Nonsense is refused with a word in the log, and nothing changes.
    const struct
    {
        const char* name;
        double index;
        const char* logged;
    } refused[] = {
        {"", 1.4, "A mounting medium needs a name"},
        {"  ", 1.4, "A mounting medium needs a name"},
        {"Negative", -1.33, "The refractive index -1.33 of Negative is below 1"},
        {"Below vacuum", 0.5, "The refractive index 0.5 of Below vacuum is below 1"},
        {"Not a number", std::nan(""), "The refractive index nan of Not a number is below 1"},
    };
    for (const auto& row : refused) {
        SCOPED_TRACE(row.name);
        zv::test::LogCapture log;
        EXPECT_FALSE(bridge->registerMountingMedium(row.name, row.index));
        EXPECT_TRUE(log.contains(row.logged, spdlog::level::warn)) << row.logged;
        EXPECT_EQ(bridge->registeredMountingMediums(), before);
    }

    // An index no medium can have is told with the range before anything is asked of the registry.
    EXPECT_EQ(bridge->refractiveIndexProblem("Weird", 1000).toStdString(),
              "The refractive index 1000 of Weird is not one a mounting medium can have: it must be from 1.0 to 2.5.");
    EXPECT_EQ(bridge->refractiveIndexProblem("Weird", 2.6).toStdString(),
              "The refractive index 2.6 of Weird is not one a mounting medium can have: it must be from 1.0 to 2.5.");
    EXPECT_EQ(bridge->refractiveIndexProblem("Test glycerol mix", 1.4321), QString());
    EXPECT_FALSE(bridge->registerMountingMedium("Weird", 1000));
    EXPECT_EQ(bridge->registeredMountingMediums(), before);

    EXPECT_TRUE(bridge->registerMountingMedium("Test glycerol mix", 1.4321));
    EXPECT_FALSE(bridge->registerMountingMedium("Test glycerol mix", 1.5));
    QJsonObject expected = before;
    expected.insert("Test glycerol mix", 1.4321);
    EXPECT_EQ(bridge->registeredMountingMediums(), expected);
    // Kept in the settings: the registry read afresh holds it.
    EXPECT_DOUBLE_EQ(zv::registeredMountingMediums().value("Test glycerol mix"), 1.4321);

    EXPECT_TRUE(bridge->unregisterMountingMedium("Test glycerol mix"));
    EXPECT_FALSE(bridge->unregisterMountingMedium("Test glycerol mix"));
    EXPECT_FALSE(bridge->unregisterMountingMedium("No such medium"));
    EXPECT_EQ(bridge->registeredMountingMediums(), before);
}

TEST(MountingMediumBridge, TheMediumChosenLastIsKeptWhereTheAcquisitionWindowKeepsItsOwn)
{
    zv::test::IsolatedSettings settings;
    zv::resetMountingMediums();
    auto helper = WebChannelHelper::create(0);
    QObject parent;
    auto* bridge = new zv::webpanel::widgets::MountingMediumEnumerator(*helper, &parent);

    EXPECT_EQ(bridge->lastChosenMountingMedium(), QString());
    EXPECT_TRUE(bridge->setLastChosenMountingMedium("RPMI"));
    EXPECT_EQ(bridge->lastChosenMountingMedium(), "RPMI");
    // The window's set-up reads and writes the same setting.
    EXPECT_EQ(QSettings().value("CustomBackgroundRI/lastNamedRI").toString(), "RPMI");
    QSettings().setValue("CustomBackgroundRI/lastNamedRI", "DMEM");
    EXPECT_EQ(bridge->lastChosenMountingMedium(), "DMEM");

    // A name no medium has is refused with a word in the log, and the choice stays.
    for (const char* name : {"No such medium", "", "rpmi"}) {
        SCOPED_TRACE(name);
        zv::test::LogCapture log;
        EXPECT_FALSE(bridge->setLastChosenMountingMedium(name));
        EXPECT_TRUE(log.contains(std::string("No mounting medium is called ") + name, spdlog::level::warn));
        EXPECT_EQ(bridge->lastChosenMountingMedium(), "DMEM");
    }
}

class WellplateBridgeTest : public ::testing::TestWithParam<const char*>
{
protected:
    void start(const QString& model)
    {
        emulated = std::make_unique<EmulatedSystem>(QStringList{"--zv", model, "--fluo", "MOCK", "--stage", "MOCK"});
        ASSERT_TRUE(emulated->waitConfigured());
        helper = WebChannelHelper::create(0);
        bridge = std::make_unique<zv::webpanel::widgets::WellplateCatalogue>(*helper, emulated->api());
    }

    static std::vector<std::string> uuids(const QJsonArray& entries)
    {
        std::vector<std::string> list;
        for (const QJsonValue& entry : entries)
            list.push_back(child(entry.toObject().value("wellplate").toObject(), "uuid").toString().toStdString());
        return list;
    }

    static bool holds(const std::vector<std::string>& list, const boost::uuids::uuid& uuid)
    {
        return std::find(list.begin(), list.end(), boost::uuids::to_string(uuid)) != list.end();
    }

    zv::test::IsolatedSettings settings;
    std::unique_ptr<EmulatedSystem> emulated;
    std::unique_ptr<WebChannelHelper> helper;
    std::unique_ptr<zv::webpanel::widgets::WellplateCatalogue> bridge;
};

// ZVK2 has the stage coordinate system of the 6 mm 96-well plate (type 1), ZVK1 that of the 14 mm
// one (type 0).
TEST_P(WellplateBridgeTest, OnlyTheMatching96WellModelIsOfferedWhenOnlyAllowedPlatesAreAsked)
{
    if (!zv::test::inFreshProcess())
        return;
    const std::string model = GetParam();
    start(QString::fromStdString(model));
    ASSERT_FALSE(HasFatalFailure());
    auto& api = emulated->api();
    const bool smallWells = model == "ZVK2";
    // The interface takes the stage's coordinate system for its catalogue once it hears of the stage.
    const std::string expectedType = smallWells ? "96WP_6mm" : "96WP_14mm";
    ASSERT_TRUE(zv::test::waitUntil(
        [&] { return api.wellplateCatalogue().coordinates().wellplateType().value() == expectedType; },
        std::chrono::milliseconds(60000)));

    const QJsonArray all = bridge->list(false);
    ASSERT_EQ(static_cast<std::uint64_t>(all.size()), api.wellplateCatalogue().size());
    std::vector<std::string> expectedOrder;
    for (const auto& [uuid, plate] : api.wellplateCatalogue())
        expectedOrder.push_back(boost::uuids::to_string(uuid));
    EXPECT_EQ(uuids(all), expectedOrder);
    EXPECT_TRUE(holds(uuids(all), zv::stage::WellplateCatalogue::model96Wells14mm));
    EXPECT_TRUE(holds(uuids(all), zv::stage::WellplateCatalogue::model96Wells6mm));

    const std::vector<std::string> allowed = uuids(bridge->list(true));
    EXPECT_EQ(allowed.size(), expectedOrder.size() - 1);
    EXPECT_EQ(holds(allowed, zv::stage::WellplateCatalogue::model96Wells6mm), smallWells);
    EXPECT_EQ(holds(allowed, zv::stage::WellplateCatalogue::model96Wells14mm), !smallWells);

    // Connected: the features are the model's own for each plate.
    for (const QJsonValue& entry : all) {
        const QJsonObject object = entry.toObject();
        EXPECT_EQ(object.size(), 2);
        const QJsonObject features = object.value("features").toObject();
        EXPECT_EQ(features.value("name").toString(), "wellplate_features");
        const auto plate = std::dynamic_pointer_cast<zv::GroupProperty>(
            zv::webpanel::propertyFromQJson(object.value("wellplate").toObject()));
        ASSERT_TRUE(plate);
        const zv::WellPlate read(*plate);
        EXPECT_EQ(features, zv::webpanel::propertyToQJson(zv::stage::WellplateFeatures::load(
                                read, zv::modelFromId(api.description().model().value()))));
    }
}

INSTANTIATE_TEST_SUITE_P(Models, WellplateBridgeTest, ::testing::Values("ZVK2", "ZVK1"));

// ZVK4 has no known features for the plates: the whole list fails, nothing half-built is given.
TEST_F(WellplateBridgeTest, AModelWithoutKnownFeaturesGivesAnEmptyList)
{
    if (!zv::test::inFreshProcess())
        return;
    start("ZVK4");
    ASSERT_FALSE(HasFatalFailure());
    // The interface hears of the microscope's capabilities after the microscope is configured.
    ASSERT_TRUE(zv::test::waitUntil([&] { return emulated->api().capabilities().hasMorvaneConnected().value(); },
                                    std::chrono::milliseconds(60000)));
    zv::test::LogCapture log;
    EXPECT_TRUE(bridge->list(false).isEmpty());
    EXPECT_TRUE(log.contains("Cannot list wellplates", spdlog::level::err));
}

TEST(WellplateBridgeUnconnected, WithoutAMicroscopeEveryPlateHasThePlaceholderFeatures)
{
    if (!zv::test::inFreshProcess())
        return;
    zv::test::IsolatedSettings settings;
    EmulatedSystem emulated(QStringList{"--zv", "ON"});
    auto helper = WebChannelHelper::create(0);
    zv::webpanel::widgets::WellplateCatalogue bridge(*helper, emulated.api());
    ASSERT_FALSE(emulated.api().capabilities().hasMorvaneConnected().value());
    zv::test::LogCapture log;
    for (const bool onlyAllowed : {false, true}) {
        SCOPED_TRACE(onlyAllowed);
        const QJsonArray entries = bridge.list(onlyAllowed);
        ASSERT_FALSE(entries.isEmpty());
        for (const QJsonValue& entry : entries)
            EXPECT_EQ(entry.toObject().value("features").toObject(),
                      zv::webpanel::propertyToQJson(zv::stage::WellplateFeatures::placeHolder()));
    }
    EXPECT_FALSE(log.contains("Cannot list wellplates"));
}

TEST_F(WellplateBridgeTest, SettingsWithinThePlatesFeaturesAreAcceptedWithThemAndOthersRefused)
{
    if (!zv::test::inFreshProcess())
        return;
    start("ZVK2");
    ASSERT_FALSE(HasFatalFailure());
    const zv::WellPlate plate = emulated->api().wellplateCatalogue().at(zv::stage::WellplateCatalogue::model96Wells6mm);
    const zv::stage::WellplateFeatures& features =
        zv::stage::WellplateFeatures::load(plate, zv::modelFromId(emulated->api().description().model().value()));
    const int side = features.maxGridscan().value();
    // An area whose grid scan has side * side tiles fits; one tile more does not.
    const auto withGridscan = [&plate](int tiles) {
        zv::AcquisitionSettings settings = zv::defaultAcquisitionSettings();
        settings.wellplate() = plate;
        std::vector<zv::Size2DProperty> offsets;
        for (int i = 0; i < tiles; ++i)
            offsets.emplace_back(zv::Distance(1e-4 * i), zv::Distance(0.0), "offset", "Offset");
        // Wells B2 to C3 of the plate.
        const zv::acquisition::ParametrizedArea area(
            "area", zv::acquisition::GridScan(offsets), 1, zv::FluoParametersList(), zv::WellAddress(1, 1, "corner"),
            zv::WellAddress(2, 2, "corner"), zv::acquisition::ParametrizedArea::UserAnnotations());
        settings.areas() = zv::acquisition::ParametrizedAreaList(area);
        return zv::webpanel::propertyToQJson(settings);
    };
    const QJsonObject accepted = bridge->validateWellplateFeatures(withGridscan(side * side));
    EXPECT_EQ(accepted, (QJsonObject{{"success", true}, {"features", zv::webpanel::propertyToQJson(features)}}));
    const QJsonObject tooLarge = bridge->validateWellplateFeatures(withGridscan(side * side + 1));
    EXPECT_EQ(tooLarge, (QJsonObject{{"success", false}, {"features", QJsonObject{}}}));

    // Not a settings record at all.
    zv::test::LogCapture log;
    const QJsonObject refused = bridge->validateWellplateFeatures(QJsonObject{{"type", "banana"}});
    EXPECT_EQ(refused, (QJsonObject{{"success", false}, {"features", QJsonObject{}}}));
    EXPECT_TRUE(log.contains("couldn't validate the wellplate", spdlog::level::err));
}

} // namespace
