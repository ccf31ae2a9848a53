// The storage bridge's file dialogs on the X display, answered as a user would: where each one
// starts, what it returns, and the folder it leaves in the user settings.

#include <webpanel/WebChannelHelper.h>
#include <webpanel/widgets/StorageBridge.h>

#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/utils/FileSystem.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/TemporaryDir.h>

#include <QDir>
#include <QFileDialog>
#include <QSettings>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace {

using zv::webpanel::WebChannelHelper;
using zv::webpanel::widgets::StorageBridge;

QString q(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

class StorageDialogsTest : public ::testing::Test
{
protected:
    /// Answers the next file dialog with path (accepted), noting the folder it showed first.
    void answerWith(const QString& path)
    {
        driver.answerNext(zv::test::ModalAnswer{QString(), std::nullopt, path, [this](QWidget* dialog) {
                                                    if (auto* files = qobject_cast<QFileDialog*>(dialog))
                                                        shownFolder = files->directory().absolutePath();
                                                }});
    }

    QString stored(const QString& key) const { return QSettings().value("Paths/" + key).toString(); }

    zv::test::IsolatedSettings settings;
    zv::test::TemporaryDir dir;
    std::unique_ptr<WebChannelHelper> channel = WebChannelHelper::create(0);
    zv::storage::OpenedFilesCoordinator coordinator;
    zv::storage::RecordStore records{zv::storage::StorageType::Sqlite3};
    StorageBridge bridge{*channel, coordinator, records, zv::storage::FileSystem::instance()};
    zv::test::ModalDriver driver;
    QString shownFolder;
};

TEST_F(StorageDialogsTest, TheChosenFilesFolderIsStoredAbsoluteUnderItsKey)
{
    const auto plates = dir / "plates";
    std::filesystem::create_directories(plates);
    dir.writeFile("plates/run.xvol", "x");

    // Nothing stored yet: the load dialog starts in the current folder.
    answerWith(q(plates / "run.xvol"));
    EXPECT_EQ(bridge.getLoadFileName("Open", "loadSavedPath", "X-Vol files (*.xvol)"), q(plates / "run.xvol"));
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(shownFolder, QDir::currentPath());
    EXPECT_EQ(stored("loadSavedPath"), q(plates));
    EXPECT_TRUE(QDir::isAbsolutePath(stored("loadSavedPath")));

    // The next dialog of that key starts there.
    answerWith(q(plates / "run.xvol"));
    EXPECT_EQ(bridge.getLoadFileName("Open", "loadSavedPath"), q(plates / "run.xvol"));
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(shownFolder, q(plates));

    // Saving: the stored folder of the key, unless a path is suggested.
    QSettings().setValue("Paths/saveXvol", q(plates));
    answerWith(q(dir / "first.xvol"));
    EXPECT_EQ(bridge.getSaveFileName("Save", "saveXvol", "X-Vol files (*.xvol)"), q(dir / "first.xvol"));
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(shownFolder, q(plates));
    EXPECT_EQ(stored("saveXvol"), q(dir.path()));

    const auto elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    answerWith(q(elsewhere / "second.xvol"));
    EXPECT_EQ(bridge.getSaveFileName("Save", "saveXvol", "X-Vol files (*.xvol)", q(elsewhere / "suggested.xvol")),
              q(elsewhere / "second.xvol"));
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(shownFolder, q(elsewhere));
    EXPECT_EQ(stored("saveXvol"), q(elsewhere));
}

TEST_F(StorageDialogsTest, ACancelledDialogOrAnEmptyKeyStoresNothing)
{
    driver.answerNext(zv::test::ModalAnswer{"Cancel", std::nullopt, std::nullopt, {}});
    EXPECT_EQ(bridge.getLoadFileName("Open", "loadSavedPath"), QString());
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_FALSE(QSettings().contains("Paths/loadSavedPath"));

    dir.writeFile("a.png", "x");
    answerWith(q(dir / "a.png"));
    EXPECT_EQ(bridge.getLoadFileName("Open"), q(dir / "a.png"));
    ASSERT_TRUE(driver.waitUntilDone());
    QSettings settingsNow;
    settingsNow.beginGroup("Paths");
    EXPECT_TRUE(settingsNow.childKeys().isEmpty());
}

} // namespace
