#include "DefinitionsTestHelpers.h"

#include <definitions/ZvModel.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/sarnik/appsettings.h>

#include <testsupport/FreshProcess.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <ratio>
#include <string>
#include <thread>
#include <vector>

namespace zv {
namespace {

using test::messageOf;

struct ModelRow
{
    ZvModel model;
    std::string id;
    bool calibrated;
    bool autofocus;
};

const std::vector<ModelRow> MODEL_ROWS = {
    {ZvModel::ZVK3, "ZV-K3", false, false}, {ZvModel::ZV09, "ZV09", false, false},
    {ZvModel::ZVK4, "ZV-K4", false, false}, {ZvModel::ZVK1, "ZV-K5", true, false},
    {ZvModel::ZVK2, "ZV-K2", true, true},   {ZvModel::ZVK6, "ZVK6", true, true},
};

/// Switches the empty field of view mode for its lifetime.
class ScopedEmptyFov
{
public:
    explicit ScopedEmptyFov(bool on) { appConfig::UserConfig::getInstance()->setEmptyFOV(on); }
    ~ScopedEmptyFov() { appConfig::UserConfig::getInstance()->setEmptyFOV(false); }
};

TEST(ZvModelTest, FirmwareIdentifiersRoundTripAndGiveTheCapabilities)
{
    ScopedEmptyFov off(false);
    for (const auto& row : MODEL_ROWS) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(firmwareModelId(row.model), row.id);
        EXPECT_EQ(modelFromId(row.id), row.model);
        EXPECT_EQ(modelFromId(firmwareModelId(row.model)), row.model);
        EXPECT_EQ(hasGlobalCalibrationCapabilities(row.model), row.calibrated);
        EXPECT_EQ(hasOpd3(row.model), row.calibrated);
        EXPECT_EQ(hasHardwareAutofocus(row.model), row.autofocus);
    }
    EXPECT_FALSE(hasGlobalCalibrationCapabilities(ZvModel::Unknown));
    EXPECT_FALSE(hasOpd3(ZvModel::Unknown));
    EXPECT_FALSE(hasHardwareAutofocus(ZvModel::Unknown));
}

TEST(ZvModelTest, UnknownIdentifiersGiveUnknownWithOneWarningEach)
{
    for (const std::string id : {"zv-k4", "", "ZV-K1", "ZV-K5 "}) {
        SCOPED_TRACE(id);
        test::LogCapture log;
        EXPECT_EQ(modelFromId(id), ZvModel::Unknown);
        const auto lines = log.matching("Unknown ZV model: " + id);
        ASSERT_EQ(log.lines().size(), 1u);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, spdlog::level::warn);
        EXPECT_NE(lines[0].text.find("ZvModel:"), std::string::npos);
    }
}

TEST(ZvModelTest, ModelWithoutIdentifierIsLoggedAndRefused)
{
    for (const int value : {6, 7, -1}) {
        SCOPED_TRACE(value);
        test::LogCapture log;
        const std::string message = "Unknown model: " + std::to_string(value);
        EXPECT_EQ(messageOf<LogicError>([&] { firmwareModelId(static_cast<ZvModel>(value)); }), message);
        EXPECT_EQ(log.matching(message).size(), 1u);
        EXPECT_TRUE(log.contains(message, spdlog::level::err));
    }
}

TEST(ZvModelTest, EmptyFieldOfViewModeDisablesHardwareAutofocusWithOneWarning)
{
    // The warning comes once per process.
    if (!test::inFreshProcess())
        return;
    test::LogCapture log;
    ScopedEmptyFov on(true);
    // Concurrent first calls: the warning still comes once.
    std::latch start(4);
    std::vector<std::thread> callers;
    std::atomic<int> enabled{0};
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&, i] {
            start.arrive_and_wait();
            enabled += hasHardwareAutofocus(i % 2 == 0 ? ZvModel::ZVK2 : ZvModel::ZVK6) ? 1 : 0;
        });
    }
    for (auto& caller : callers)
        caller.join();
    EXPECT_EQ(enabled.load(), 0);
    EXPECT_FALSE(hasHardwareAutofocus(ZvModel::ZVK2));
    EXPECT_FALSE(hasHardwareAutofocus(ZvModel::ZVK6));
    EXPECT_FALSE(hasHardwareAutofocus(ZvModel::ZVK1));
    EXPECT_EQ(log.matching("Using ZV-K2 or ZV-K6 in EFOV mode -> disable HW AF").size(), 1u);
}

TEST(ZvModelTest, FieldOfViewKeepsTheUnapodizedPartOfTheHologram)
{
    using Micrometres = Quantity<_distance, double, std::micro>;
    const Distance pixel = Micrometres(5.5);
    const Size3DProperty fov = getFieldOfView(pixel, pixel, 1024, 1024, 50.0, 0.1, 96, Micrometres(0.2));
    EXPECT_EQ(fov.name(), "field_of_view");
    EXPECT_NEAR(fov.width().value().count(), 90.112e-6, 1e-15);
    EXPECT_NEAR(fov.height().value().count(), 90.112e-6, 1e-15);
    EXPECT_NEAR(fov.depth().value().count(), 19.2e-6, 1e-15);

    const Size3DProperty none = getFieldOfView(pixel, pixel, 1024, 1024, 50.0, 0.5, 96, Micrometres(0.2));
    EXPECT_EQ(none.width().value().count(), 0.0);
    EXPECT_EQ(none.height().value().count(), 0.0);
}

TEST(ZvModelTest, FieldOfViewOfTheAlgorithmSettings)
{
    AlgorithmSettings settings(makeDefaultReconstructionData(), makeDefaultReconstructionSettings(),
                               makeDefaultRegularizationSettings(), MipSettings());
    settings.reconstructionData.magnification().setValue(50.0);
    settings.reconstructionData.hologramDimensions().x().setValue(1024);
    settings.reconstructionData.hologramDimensions().y().setValue(512);
    settings.reconstructionSettings.apodization().setValue(0.1);
    settings.reconstructionSettings.voxelDepth().setValue(Distance(2e-7));
    const Size3DProperty fov = getFieldOfView(settings);
    EXPECT_NEAR(fov.width().value().count(), 90.112e-6, 1e-15);
    EXPECT_NEAR(fov.height().value().count(), 45.056e-6, 1e-15);
    EXPECT_NEAR(fov.depth().value().count(), 19.2e-6, 1e-15);
}

} // namespace
} // namespace zv
