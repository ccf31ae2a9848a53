// The storage bridge's file dialogs on the X display, answered as a user would: where each one
// starts, what it returns, and the folder it leaves in the user settings.

#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/StorageBridge.h>

#include <record_store/RecordStore.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/utils/FileSystem.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/TemporaryDir.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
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
    StorageDialogsTest()
    {
        // A dialog the driver could not close (say, it opened a message box of its own) fails
        // the test instead of holding it forever.
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            QWidget* open = QApplication::activeModalWidget();
            if (open && std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "a dialog stayed open: " << open->windowTitle().toStdString();
                open->close();
            }
        });
        watchdog.start(200);
    }

    /// Answers the next file dialog with path (accepted), noting the folder it showed first.
    void answerWith(const QString& path)
    {
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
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
    QTimer watchdog;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
};

// Each test in a process of its own, with one accepted dialog: the file dialog keeps
// process-wide state (its last folder, its folder model) from one dialog to the next, and a
// second accepted dialog of a process was now and then left unanswered.
TEST_F(StorageDialogsTest, WithNothingStoredTheLoadDialogStartsInTheCurrentFolderAndStoresItAbsolute)
{
    if (!zv::test::inFreshProcess())
        return;
    const auto plates = dir / "plates";
    std::filesystem::create_directories(plates);
    dir.writeFile("plates/run.xvol", "x");
    // Each answer picks a file of the folder the dialog shows: a file dialog still reading its
    // folder may take another folder's file for a missing one.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(q(plates)));
    answerWith(q(plates / "run.xvol"));
    EXPECT_EQ(bridge.getLoadFileName("Open", "loadSavedPath", "X-Vol files (*.xvol)"), q(plates / "run.xvol"));
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_TRUE(QDir::setCurrent(before));
    EXPECT_EQ(shownFolder, q(plates));
    EXPECT_EQ(stored("loadSavedPath"), q(plates));
    EXPECT_TRUE(QDir::isAbsolutePath(stored("loadSavedPath")));
}

TEST_F(StorageDialogsTest, TheNextLoadDialogOfAKeyStartsInItsStoredFolder)
{
    if (!zv::test::inFreshProcess())
        return;
    const auto plates = dir / "plates";
    std::filesystem::create_directories(plates);
    dir.writeFile("plates/run.xvol", "x");
    QSettings().setValue("Paths/loadSavedPath", q(plates));
    answerWith(q(plates / "run.xvol"));
    EXPECT_EQ(bridge.getLoadFileName("Open", "loadSavedPath"), q(plates / "run.xvol"));
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(shownFolder, q(plates));
    EXPECT_EQ(stored("loadSavedPath"), q(plates));
}

TEST_F(StorageDialogsTest, TheSaveDialogStartsInTheKeysFolderAndStoresTheChosenOne)
{
    if (!zv::test::inFreshProcess())
        return;
    const auto plates = dir / "plates";
    std::filesystem::create_directories(plates);
    QSettings().setValue("Paths/saveXvol", q(plates));
    answerWith(q(plates / "first.xvol"));
    EXPECT_EQ(bridge.getSaveFileName("Save", "saveXvol", "X-Vol files (*.xvol)"), q(plates / "first.xvol"));
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(shownFolder, q(plates));
    EXPECT_EQ(stored("saveXvol"), q(plates));
}

TEST_F(StorageDialogsTest, ASuggestedPathWinsOverTheKeysFolder)
{
    if (!zv::test::inFreshProcess())
        return;
    const auto plates = dir / "plates";
    const auto elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(plates);
    std::filesystem::create_directories(elsewhere);
    QSettings().setValue("Paths/saveXvol", q(plates));
    answerWith(q(elsewhere / "second.xvol"));
    EXPECT_EQ(bridge.getSaveFileName("Save", "saveXvol", "X-Vol files (*.xvol)", q(elsewhere / "suggested.xvol")),
              q(elsewhere / "second.xvol"));
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(shownFolder, q(elsewhere));
    EXPECT_EQ(stored("saveXvol"), q(elsewhere));
}

TEST_F(StorageDialogsTest, ACancelledDialogOrAnEmptyKeyStoresNothing)
{
    if (!zv::test::inFreshProcess())
        return;
    driver.answerNext(zv::test::ModalAnswer{"Cancel", std::nullopt, std::nullopt, {}});
    EXPECT_EQ(bridge.getLoadFileName("Open", "loadSavedPath"), QString());
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_FALSE(QSettings().contains("Paths/loadSavedPath"));

    // No key: the dialog starts in the current folder and nothing is kept.
    dir.writeFile("a.png", "x");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(q(dir.path())));
    answerWith(q(dir / "a.png"));
    EXPECT_EQ(bridge.getLoadFileName("Open"), q(dir / "a.png"));
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_TRUE(QDir::setCurrent(before));
    QSettings settingsNow;
    settingsNow.beginGroup("Paths");
    EXPECT_TRUE(settingsNow.childKeys().isEmpty());
}

} // namespace
