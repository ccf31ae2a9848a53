// The page's "device_informations" object on the emulated microscope: the records it gives, the
// notifications it holds back until the home page is shown, and the system bridge's homePageReady
// that releases them.

#include "EmulatedSystem.h"
#include "PageWindow.h"

#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/DeviceInformations.h>
#include <webpanel/bridges/WebpanelSystem.h>

#include <devices/CapabilitiesDescription.h>
#include <devices/MorvaneInfo.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/WaitUntil.h>

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using zv::webpanel::WebChannelHelper;
using zv::webpanel::test::EmulatedSystem;
using zv::webpanel::test::PageWindow;
using zv::webpanel::widgets::DeviceInformations;
using zv::webpanel::widgets::WebpanelSystem;

/// One bridge over a microscope information object of the test's own, on the emulated ZVK2.
class DeviceInformationsTest : public ::testing::Test
{
protected:
    void start(bool validationDisabled)
    {
        emulated = std::make_unique<EmulatedSystem>(QStringList{"--zv", "ZVK2", "--fluo", "MOCK", "--stage", "MOCK"});
        // Every device ready: the records read the connected devices.
        ASSERT_TRUE(emulated->waitReady());
        helper = WebChannelHelper::create(0);
        bridge = std::make_unique<DeviceInformations>(*helper, info, emulated->api(), validationDisabled);
        issues = std::make_unique<QSignalSpy>(bridge.get(), &DeviceInformations::configFileIssueDetected);
        firmware = std::make_unique<QSignalSpy>(bridge.get(), &DeviceInformations::firmwareUpdatingStatusChanged);
    }

    /// The position of the first captured line holding fragment, or -1.
    static int lineOf(const zv::test::LogCapture& log, const std::string& fragment)
    {
        const auto lines = log.lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].text.find(fragment) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }

    zv::test::IsolatedSettings settings;
    std::unique_ptr<EmulatedSystem> emulated;
    zv::devices::MorvaneInfo info;
    std::unique_ptr<WebChannelHelper> helper;
    std::unique_ptr<DeviceInformations> bridge;
    std::unique_ptr<QSignalSpy> issues;
    std::unique_ptr<QSignalSpy> firmware;
};

TEST_F(DeviceInformationsTest, AnUnsignedConfigurationBeforeTheHomePageIsToldOnceWhenTheHomePageIsShown)
{
    if (!zv::test::inFreshProcess())
        return;
    start(false);
    ASSERT_FALSE(HasFatalFailure());
    emit info.unsignedConfigFile();
    QCoreApplication::processEvents();
    EXPECT_EQ(issues->count(), 0) << "held back";

    // The system bridge's homePageReady releases it, before the window hears of the home page.
    PageWindow window;
    WebpanelSystem system(*helper, bridge, window);
    int issuesWhenWindowTold = -1;
    QObject::connect(&window, &PageWindow::homePageReady, [&] { issuesWhenWindowTold = issues->count(); });
    zv::test::LogCapture log;
    system.homePageReady();
    ASSERT_EQ(issues->count(), 1);
    EXPECT_TRUE(issues->at(0).at(0).toBool());
    EXPECT_EQ(issuesWhenWindowTold, 1);
    EXPECT_GE(lineOf(log, "Delayed signalling of unsigned config file"), 0);
    EXPECT_TRUE(log.contains("Delayed signalling of unsigned config file", spdlog::level::info));
    EXPECT_EQ(firmware->count(), 0);

    // Live from now on; a second home page repeats the pending report.
    emit info.unsignedConfigFile();
    EXPECT_EQ(issues->count(), 2);
    system.homePageReady();
    EXPECT_EQ(issues->count(), 3);
}

TEST_F(DeviceInformationsTest, WithValidationSwitchedOffNoIssueReachesThePageButEachIsLogged)
{
    if (!zv::test::inFreshProcess())
        return;
    start(true);
    ASSERT_FALSE(HasFatalFailure());
    zv::test::LogCapture log;
    emit info.unsignedConfigFile();
    bridge->homePageShown();
    emit info.unsignedConfigFile();
    QCoreApplication::processEvents();
    EXPECT_EQ(issues->count(), 0);
    EXPECT_FALSE(log.contains("Delayed signalling of unsigned config file"));
    EXPECT_EQ(log.matching("The configuration file is not signed").size(), 2u);
}

TEST_F(DeviceInformationsTest, AFirmwareUpdateRunningAtTheHomePageIsToldAtOnceAndItsEndWhenItComes)
{
    if (!zv::test::inFreshProcess())
        return;
    start(false);
    ASSERT_FALSE(HasFatalFailure());
    // Started and ended before the home page: never told.
    emit info.firmwareUpdating(true);
    emit info.firmwareUpdating(false);
    bridge->homePageShown();
    EXPECT_EQ(firmware->count(), 0);

    emit info.firmwareUpdating(true);
    ASSERT_EQ(firmware->count(), 1);
    EXPECT_TRUE(firmware->at(0).at(0).toBool());
    zv::test::LogCapture log;
    bridge->homePageShown();
    ASSERT_EQ(firmware->count(), 2);
    EXPECT_TRUE(log.contains("Delayed signalling of firmware update", spdlog::level::info));
    emit info.firmwareUpdating(false);
    ASSERT_EQ(firmware->count(), 3);
    EXPECT_FALSE(firmware->at(2).at(0).toBool());
}

TEST_F(DeviceInformationsTest, TheRecordsAreThoseOfTheConnectedMicroscope)
{
    if (!zv::test::inFreshProcess())
        return;
    start(false);
    ASSERT_FALSE(HasFatalFailure());
    const QJsonObject capabilities = bridge->capabilities();
    EXPECT_EQ(capabilities.value("name").toString(), "capabilities");
    const QJsonArray children = capabilities.value("value").toArray();
    std::vector<QString> names;
    for (const QJsonValue& child : children)
        names.push_back(child.toObject().value("name").toString());
    EXPECT_EQ(names, (std::vector<QString>{"model", "is_device_compatible", "has_morvane_connected",
                                           "has_fluo_module_connected", "available_fluo_filter",
                                           "selected_fluo_filter_configuration", "has_motorised_stage_connected"}));
    ASSERT_EQ(children.size(), 7);
    EXPECT_TRUE(children[2].toObject().value("value").toBool()) << "the microscope is connected";
    EXPECT_EQ(children[0].toObject().value("value").toString(),
              QString::fromStdString(emulated->api().capabilities().model().value()));

    const QJsonObject description = bridge->microscopeDescription();
    EXPECT_EQ(description.value("name").toString(), "microscope_description");
    std::vector<QString> descriptionNames;
    for (const QJsonValue& child : description.value("value").toArray())
        descriptionNames.push_back(child.toObject().value("name").toString());
    for (const char* name : {"model", "serial", "firmware_version", "electronics_revision"})
        EXPECT_NE(std::find(descriptionNames.begin(), descriptionNames.end(), QString(name)), descriptionNames.end())
            << name;

    // The white-light gain goes to the interface and comes back.
    const double gain = bridge->getWLGain();
    bridge->updateAndSetWLGain(gain + 1.0);
    EXPECT_TRUE(
        zv::test::waitUntil([&] { return bridge->getWLGain() == gain + 1.0; }, std::chrono::milliseconds(30000)));
}

TEST_F(DeviceInformationsTest, ACapabilitiesChangeReachesThePageAtOnceEvenBeforeTheHomePage)
{
    if (!zv::test::inFreshProcess())
        return;
    start(false);
    ASSERT_FALSE(HasFatalFailure());
    QSignalSpy changed(bridge.get(), &DeviceInformations::capabilitiesChanged);
    QSignalSpy described(bridge.get(), &DeviceInformations::microscopeDescriptionChanged);
    zv::devices::CapabilitiesDescription reported = emulated->api().capabilities();
    emit emulated->api().morvaneCapabilitiesChanged(reported);
    emit emulated->api().morvaneDescriptionChanged(emulated->api().description());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toJsonObject().value("name").toString(), "capabilities");
    ASSERT_EQ(described.count(), 1);
    EXPECT_EQ(described.at(0).at(0).toJsonObject().value("name").toString(), "microscope_description");
}

TEST_F(DeviceInformationsTest, ASwitchOfTheFluorescenceConfigurationIsAnnouncedWithTheNewSelection)
{
    if (!zv::test::inFreshProcess())
        return;
    start(false);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(zv::test::waitUntil([&] { return emulated->api().capabilities().availableFluoFilters().size() > 1; },
                                    std::chrono::milliseconds(60000)));
    const auto capabilities = emulated->api().capabilities();
    std::string other;
    for (const auto& configuration : capabilities.availableFluoFilters())
        if (configuration.configName().value() != capabilities.selectedFluoFilterConfiguration().value())
            other = configuration.configName().value();
    ASSERT_FALSE(other.empty());
    QSignalSpy changed(bridge.get(), &DeviceInformations::capabilitiesChanged);
    bridge->changeFluoConfiguration(QString::fromStdString(other));
    const auto selected = [&] {
        for (const QJsonValue& child : bridge->capabilities().value("value").toArray())
            if (child.toObject().value("name").toString() == "selected_fluo_filter_configuration")
                return child.toObject().value("value").toString().toStdString();
        return std::string();
    };
    EXPECT_TRUE(zv::test::waitUntil([&] { return selected() == other; }, std::chrono::milliseconds(60000)));
    EXPECT_TRUE(zv::test::waitUntil([&] { return changed.count() > 0; }, std::chrono::milliseconds(60000)));
}

} // namespace
