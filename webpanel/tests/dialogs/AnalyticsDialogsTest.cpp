// The analytics object's dialogs on the X display, answered as a user would: the module chosen
// in the open dialog is installed by the real engine, and a plot snapshot may go to the file that
// the user chose in a save dialog.

#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/KelvoAnalyticsBridge.h>
#include <webpanel/bridges/StorageBridge.h>

#include <kelvo_analytics/IKelvoAnalytics.h>
#include <kelvo_analytics/protocols/KelvoAnalyticsMetaTypes.h>
#include <kelvo_analytics/testing/ProtocolPackages.h>

#include <definitions/sarnik/zv_paths.h>
#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/utils/FileSystem.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <QApplication>
#include <QFile>
#include <QSignalSpy>

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

namespace fs = boost::filesystem;
using zv::webpanel::WebChannelHelper;
using zv::webpanel::widgets::KelvoAnalyticsBridge;

QString q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// One minute at most; false when the condition has not come true by then.
bool waitFor(const std::function<bool()>& condition)
{
    return zv::test::waitUntil(condition, std::chrono::seconds(60));
}

// Runs the bridge on a real engine, with the application's folders redirected into a temporary
// one. The members are declared in the order they depend on each other: dir before the two paths
// made from it, and the records and coordinator before the engine that is created from them.
class AnalyticsDialogsTest : public ::testing::Test
{
protected:
    AnalyticsDialogsTest()
    {
        std::filesystem::create_directories(dir / "user");
        std::filesystem::create_directories(dir / "analytics");
        // Redirected before the engine is created, so that folders looked up during its creation
        // already lie inside dir.
        zv::tests::pushTestingPublicDirPath(publicDir);
        zv::tests::pushTestingUserQuorDirPath(userDir);
        zv::registerKelvoAnalyticsMetaTypes();
        engine = zv::kelvo_analytics::createKelvoAnalytics(records, coordinator);
        analytics = std::make_unique<KelvoAnalyticsBridge>(*channel, records, *engine);
    }
    ~AnalyticsDialogsTest() override
    {
        // The bridge was built on a reference to the engine, so it has to go first; the records,
        // the channel and the folders follow as members.
        analytics.reset();
        engine.reset();
    }

    zv::test::IsolatedSettings settings;
    zv::test::TemporaryDir dir;
    std::shared_ptr<fs::path> publicDir = std::make_shared<fs::path>(dir.path().string());
    std::shared_ptr<fs::path> userDir = std::make_shared<fs::path>((dir / "user").string());
    std::unique_ptr<WebChannelHelper> channel = WebChannelHelper::create(0);
    zv::storage::OpenedFilesCoordinator coordinator;
    zv::storage::RecordStore records{zv::storage::StorageType::Sqlite3};
    std::unique_ptr<zv::kelvo_analytics::IKelvoAnalytics> engine;
    std::unique_ptr<KelvoAnalyticsBridge> analytics;
    zv::test::ModalDriver driver;
};

// Each test in a process of its own, with one accepted dialog (the file dialog keeps process-wide
// state from one dialog to the next).
TEST_F(AnalyticsDialogsTest, TheModuleChosenInTheOpenDialogIsInstalledAndACancelStartsNothing)
{
    if (!zv::test::inFreshProcess())
        return;
    const std::filesystem::path module = dir / "modules" / "cellcount.zip";
    std::filesystem::create_directories(module.parent_path());
    // Writes a module archive with a single protocol package in it, which is why the signal is
    // expected to report 1 further down.
    zv::kelvo_analytics::testing::writeModule(
        module.string(), {{"6f1c2a4e-9b3d-4c57-8e21-0a7d5b9c3e10_1-0_cellcount.ka",
                           zv::kelvo_analytics::testing::zipBytes(zv::kelvo_analytics::testing::testPackage())}});
    // Set up before the first dialog, so that a signal wrongly sent for the cancelled one would
    // raise the count checked later.
    QSignalSpy loaded(analytics.get(), &KelvoAnalyticsBridge::applicationModuleLoaded);

    // Pressing Cancel has to make the call itself return false. The answer is queued first because
    // the call opens the dialog and returns only after it has closed.
    driver.answerNext(zv::test::ModalAnswer{"Cancel", std::nullopt, std::nullopt, {}});
    EXPECT_FALSE(analytics->openApplicationModuleFile("Install", q(module.parent_path()), "Modules (*.zip)"));
    ASSERT_TRUE(driver.waitUntilDone());

    driver.answerNext(zv::test::ModalAnswer{QString(), std::nullopt, q(module), {}});
    EXPECT_TRUE(analytics->openApplicationModuleFile("Install", q(module.parent_path()), "Modules (*.zip)"));
    ASSERT_TRUE(driver.waitUntilDone());
    // The call returning true means only that the installation was started; its outcome comes
    // later with the signal.
    ASSERT_TRUE(waitFor([&] { return !loaded.isEmpty(); }));
    ASSERT_EQ(loaded.size(), 1); // nothing for the cancelled dialog
    // The signal carries the success first, then a text, shown here if the check fails, and then
    // the number.
    EXPECT_TRUE(loaded[0][0].toBool()) << loaded[0][1].toString().toStdString();
    EXPECT_EQ(loaded[0][2].toInt(), 1);

    const QJsonArray installed = analytics->listInstalledProtocols();
    ASSERT_EQ(installed.size(), 1);
    EXPECT_EQ(installed[0].toObject()["name"].toString(), "Cell count");
    // Protocols are addressed by their position in the list. Once the only one is removed,
    // position 0 no longer exists and the same call returns false.
    EXPECT_TRUE(analytics->uninstallProtocol(0));
    EXPECT_TRUE(analytics->listInstalledProtocols().isEmpty());
    EXPECT_FALSE(analytics->uninstallProtocol(0));
}

TEST_F(AnalyticsDialogsTest, ASnapshotGoesToTheFileChosenInTheSaveDialog)
{
    if (!zv::test::inFreshProcess())
        return;
    // The storage bridge shows the save dialog while the analytics bridge writes the file. The two
    // are never handed to each other; the channel and the records are what they share here.
    zv::webpanel::widgets::StorageBridge storage(*channel, coordinator, records, zv::storage::FileSystem::instance());
    const auto plots = dir / "plots";
    std::filesystem::create_directories(plots);
    // The snapshot is passed as Base64 text, and the file must hold the decoded bytes.
    const QString payload = QString::fromLatin1(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>").toBase64());
    // The very path that is accepted later is refused here, so it is the user's choice in the
    // dialog that permits the write, not the path itself.
    EXPECT_FALSE(analytics->savePlotSnapshot(q(plots / "chosen.svg"), payload)) << "before any dialog";

    driver.answerNext(zv::test::ModalAnswer{QString(), std::nullopt, q(plots / "chosen.svg"), {}});
    EXPECT_EQ(storage.getSaveFileName("Save plot", QString(), "SVG (*.svg)", q(plots)), q(plots / "chosen.svg"));
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_TRUE(analytics->savePlotSnapshot(q(plots / "chosen.svg"), payload));
    QFile written(q(plots / "chosen.svg"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), QByteArray::fromBase64(payload.toLatin1()));
    // The permission covers the chosen file alone and not its folder: a sibling in the same place
    // is refused, and no empty file is left behind.
    EXPECT_FALSE(analytics->savePlotSnapshot(q(plots / "other.svg"), payload));
    EXPECT_FALSE(std::filesystem::exists(plots / "other.svg"));
}

} // namespace
