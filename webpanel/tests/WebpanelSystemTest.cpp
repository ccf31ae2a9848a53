// The page's "system" object: the remembered home page and its legacy form, the feature flags,
// the version, the link filter and the two start-up notifications.

#include "PageWindow.h"

#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/DeviceInformations.h>
#include <webpanel/bridges/WebpanelSystem.h>

#include <foundation/Features.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using zv::webpanel::WebChannelHelper;
using zv::webpanel::widgets::DeviceInformations;
using zv::webpanel::widgets::WebpanelSystem;

// The settings entry that stored() and the table below read and remove directly, without going
// through the system object. It has to equal the key that object uses, or the checks after
// setHomePagePreference() would look at the wrong entry.
const char* const KEY = "webpanel/homePagePreference";

class WebpanelSystemTest : public ::testing::Test
{
protected:
    // Members are built in the order they are declared, whatever the order here, so system must
    // stay declared last: it is handed the helper, the null pointer and the window.
    WebpanelSystemTest() : helper(WebChannelHelper::create(0)), system(*helper, noDeviceInformations, window) {}

    // An absent key gives nullopt, while a stored empty string gives an optional that holds one;
    // the "absent" and "empty" rows depend on that difference.
    std::optional<QString> stored() const
    {
        // This local hides the fixture member of the same name, which is not a QSettings.
        QSettings settings;
        if (!settings.contains(KEY))
            return std::nullopt;
        return settings.value(KEY).toString();
    }

    // Declared first, so it exists before the other members are built and until they are all gone.
    zv::test::IsolatedSettings settings;
    std::unique_ptr<WebChannelHelper> helper;
    std::unique_ptr<DeviceInformations> noDeviceInformations;
    zv::webpanel::test::PageWindow window;
    WebpanelSystem system;
};

TEST_F(WebpanelSystemTest, TheRememberedHomePageIsAnAllowedRouteOrTheModeChoice)
{
    // With storedBefore unset the setter is not called at all. storedAfter differs from
    // storedBefore only where reading rewrites the setting.
    struct Row
    {
        const char* name;
        std::optional<QString> storedBefore;
        QString answer;
        std::optional<QString> storedAfter;
    };
    const QString choice = QStringLiteral("zv/select-homepage-mode");
    const QString light = QStringLiteral("zv/home?homePagePreference=light");
    const QString full = QStringLiteral("zv/home?homePagePreference=full");
    // Only the exact lower-case legacy prefix is rewritten, and what is written back need not be
    // the answer: "zvk1/home/deeper?x=1" is answered with the mode choice but leaves "zv/home"
    // behind. Values that are merely not allowed stay stored as they were.
    const Row rows[] = {
        {"absent", std::nullopt, choice, std::nullopt},
        {"light", light, light, light},
        {"full", full, full, full},
        {"choice", choice, choice, choice},
        {"legacy full", QStringLiteral("zvk1/home?homePagePreference=full"), full, full},
        {"legacy light", QStringLiteral("zvk1/home?homePagePreference=light"), light, light},
        {"legacy with more parts", QStringLiteral("zvk1/home/deeper?x=1"), choice, QStringLiteral("zv/home")},
        {"legacy without a route", QStringLiteral("zvk1"), choice, choice},
        {"legacy prefix in capitals", QStringLiteral("ZVK1/home?homePagePreference=full"), choice,
         QStringLiteral("ZVK1/home?homePagePreference=full")},
        {"case mismatch", QStringLiteral("zv/home?homePagePreference=Full"), choice,
         QStringLiteral("zv/home?homePagePreference=Full")},
        {"unknown mode", QStringLiteral("zv/home?homePagePreference=dark"), choice,
         QStringLiteral("zv/home?homePagePreference=dark")},
        {"empty", QString(), choice, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so each clears what the row before it left.
        QSettings().remove(KEY);
        if (row.storedBefore)
            system.setHomePagePreference(*row.storedBefore);
        // This must come before the first read, because the conversion of a legacy value happens
        // in the getter and not in the setter.
        EXPECT_EQ(stored(), row.storedBefore) << "stored verbatim";
        EXPECT_EQ(system.getHomePagePreference(), row.answer);
        EXPECT_EQ(stored(), row.storedAfter);
        // Reading again gives the same answer and changes nothing more.
        EXPECT_EQ(system.getHomePagePreference(), row.answer);
        EXPECT_EQ(stored(), row.storedAfter);
    }
}

TEST_F(WebpanelSystemTest, ResettingForgetsTheRememberedHomePage)
{
    // The first reset runs with nothing stored, which must be accepted too.
    system.resetHomePagePreference();
    EXPECT_EQ(stored(), std::nullopt);
    system.setHomePagePreference(QStringLiteral("zv/home?homePagePreference=light"));
    system.resetHomePagePreference();
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(system.getHomePagePreference(), QStringLiteral("zv/select-homepage-mode"));
}

TEST_F(WebpanelSystemTest, FeatureFlagsListEveryDeclaredFlagWithItsState)
{
    const QJsonObject flags = system.featureFlags();
    // A flag missing from the object would read as false in the last loop, just like one that is
    // off, so the count is compared first.
    ASSERT_EQ(flags.size(), static_cast<qsizetype>(zv::Features::list.size()));
    for (const char* name : {"ComputePerWellFeature", "DashboardV2", "LTCAHotFix", "SMAProtocol"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(flags.value(QLatin1String(name)).isBool());
    }
    for (const auto& [name, flag] : zv::Features::list)
        EXPECT_EQ(flags.value(QString::fromStdString(name)).toBool(), static_cast<bool>(flag)) << name;
}

TEST_F(WebpanelSystemTest, TheSoftwareVersionIsFourNumbers)
{
    const QString version = system.softwareVersion();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(version).hasMatch())
        << version.toStdString();
}

TEST_F(WebpanelSystemTest, LinksThatCouldStartAProgramAreRefused)
{
    for (const char* url : {"file:///usr/bin/xterm", "file:///bin/sh", "smb://host/share/tool.exe",
                            "javascript:alert(1)", "custom-handler:run", "not a url at all"}) {
        SCOPED_TRACE(url);
        // A new capture for each link, so that a warning about an earlier one cannot satisfy the
        // check.
        zv::test::LogCapture log;
        system.openUrl(QString::fromLatin1(url));
        EXPECT_TRUE(log.contains("Refused to open the link", spdlog::level::warn));
    }
}

TEST_F(WebpanelSystemTest, ReadyIsTheWindowsReady)
{
    // Spies count only what is emitted after they are made, so both come before the call.
    QSignalSpy ready(&window, &zv::webpanel::test::PageWindow::ready);
    QSignalSpy homePageReady(&window, &zv::webpanel::test::PageWindow::homePageReady);
    system.ready();
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(homePageReady.count(), 0);
}

} // namespace
