// The white-light controller on the acquisition interface of a system whose emulated microscope
// streams the mock white-light frames: the buttons, the action and the viewer follow the
// white-light state, whiteLightToggled goes out once per entry and exit, the saved picture is
// the viewer's square, an unwritable target is reported; and a picture of an emulated frame.

#include "EmulatedSystem.h"
#include "SarnikuiTestSupport.h"

#include <sarnikui/auxiliary/UserFeedback.h>
#include <sarnikui/auxiliary/WhiteLightUI.h>
#include <sarnikui/widgets/QInteractiveToolButton.h>
#include <sarnikui/widgets/QWhiteLight.h>

#include <system/ZVSystem.h>

#include <acquisition/Api.h>
#include <acquisition/state/WhiteLightState.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TemporaryDir.h>

#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace zv::sarnikui {
namespace {

using namespace std::chrono_literals;

class WhiteLightUITest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        system = test::startEmulatedSystem({"--zv", "ZVK2", "--fluo", "MOCK", "--stage", "MOCK"}).release();
    }
    static void TearDownTestSuite()
    {
        delete system;
        system = nullptr;
    }

    WhiteLightUITest()
    {
        test::useApplicationLook();
        if (!system)
            return;
        api = &system->acquisitionApi();
        state = api->whiteLightState();
        window.resize(512, 512);
        ui = std::make_unique<WhiteLightUI>(*api, &window, &window);
        ui->addStateConnections();
        ui->setViewerGeometry(QRect(0, 0, 512, 512));
        toggled = std::make_unique<QSignalSpy>(ui.get(), &WhiteLightUI::whiteLightToggled);
    }
    ~WhiteLightUITest() override
    {
        if (!ui)
            return;
        if (ui->isWhiteLightActive()) {
            ui->stopWhiteLight();
            test::waitFor([this] { return !state->active(); }, 60s);
        }
        // The buttons belong to whoever places them, here the test.
        std::unique_ptr<QWidget> first(ui->toolButton()), second(ui->sideToolButton());
        ui.reset();
    }
    void SetUp() override { ASSERT_NE(system, nullptr); }

    void click(QInteractiveToolButton* button) { QTest::mouseClick(button->toolButton(), Qt::LeftButton); }
    /// Starts the preview from the tool bar's button and waits for its first frame in the viewer.
    void startAndWaitForAFrame()
    {
        ui->setEnabled(true);
        click(ui->toolButton());
        ASSERT_TRUE(test::waitFor([this] { return state->active(); }, 60s));
        ASSERT_TRUE(test::waitFor([this] { return ui->viewer()->image() != nullptr; }, 60s));
    }
    void stop()
    {
        click(ui->sideToolButton());
        ASSERT_TRUE(test::waitFor([this] { return !state->active(); }, 60s));
    }

    static ZVSystem* system;
    acquisition::Api* api = nullptr;
    const acquisition::WhiteLightState* state = nullptr;
    QWidget window;
    std::unique_ptr<WhiteLightUI> ui;
    std::unique_ptr<QSignalSpy> toggled;
};

ZVSystem* WhiteLightUITest::system = nullptr;

TEST_F(WhiteLightUITest, ItStartsDisabledHiddenAndInItsNormalForm)
{
    EXPECT_FALSE(ui->toolButton()->isEnabled());
    EXPECT_FALSE(ui->sideToolButton()->isEnabled());
    EXPECT_FALSE(ui->action()->isEnabled());
    EXPECT_EQ(ui->action()->text(), "White Light");
    EXPECT_EQ(ui->action()->parent(), &window);
    EXPECT_FALSE(ui->toolButton()->isRunning());
    EXPECT_FALSE(ui->sideToolButton()->isRunning());
    EXPECT_EQ(ui->viewer()->parentWidget(), &window);
    EXPECT_TRUE(ui->viewer()->isHidden());
    EXPECT_FALSE(ui->isWhiteLightActive());
    ui->setEnabled(true);
    EXPECT_TRUE(ui->toolButton()->isEnabled());
    EXPECT_TRUE(ui->sideToolButton()->isEnabled());
    EXPECT_TRUE(ui->action()->isEnabled());
    ui->setViewerVisible(true);
    EXPECT_FALSE(ui->viewer()->isHidden());
    ui->setViewerVisible(false);
    EXPECT_TRUE(ui->viewer()->isHidden());
}

TEST_F(WhiteLightUITest, StartAndStopFollowTheStateWithOneToggleEach)
{
    QSignalSpy entered(state, &QAbstractState::entered);
    QSignalSpy exited(state, &QAbstractState::exited);
    ASSERT_TRUE(test::showAndExpose(window));
    startAndWaitForAFrame();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(entered.count(), 1);
    EXPECT_TRUE(ui->viewer()->isVisible());
    EXPECT_TRUE(ui->toolButton()->isRunning());
    EXPECT_TRUE(ui->sideToolButton()->isRunning());
    ASSERT_EQ(toggled->count(), 1);
    EXPECT_TRUE(toggled->at(0).at(0).toBool());
    EXPECT_EQ(ui->viewer()->image()->size(), QSize(1024, 1024));

    stop();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(exited.count(), 1);
    EXPECT_FALSE(ui->viewer()->isVisible());
    EXPECT_FALSE(ui->toolButton()->isRunning());
    EXPECT_FALSE(ui->sideToolButton()->isRunning());
    ASSERT_TRUE(test::drained(*system));
    ASSERT_EQ(toggled->count(), 2);
    EXPECT_FALSE(toggled->at(1).at(0).toBool());
    EXPECT_EQ(entered.count(), 1);
}

TEST_F(WhiteLightUITest, TheActionTogglesAndStopNeverStarts)
{
    QSignalSpy entered(state, &QAbstractState::entered);
    ui->setEnabled(true);
    ui->stopWhiteLight();
    ASSERT_TRUE(test::drained(*system));
    EXPECT_FALSE(state->active());
    EXPECT_EQ(entered.count(), 0);
    EXPECT_EQ(toggled->count(), 0);

    ui->action()->trigger();
    ASSERT_TRUE(test::waitFor([this] { return state->active(); }, 60s));
    ui->stopWhiteLight();
    ASSERT_TRUE(test::waitFor([this] { return !state->active(); }, 60s));
    ASSERT_TRUE(test::drained(*system));
    EXPECT_EQ(entered.count(), 1);
    ASSERT_EQ(toggled->count(), 2);
    EXPECT_TRUE(toggled->at(0).at(0).toBool());
    EXPECT_FALSE(toggled->at(1).at(0).toBool());
}

TEST_F(WhiteLightUITest, TheSavedPictureIsTheViewersSquarePixelForPixel)
{
    window.resize(640, 480);
    ASSERT_TRUE(test::showAndExpose(window));
    ui->setViewerGeometry(QRect(0, 0, 400, 300));
    startAndWaitForAFrame();
    ASSERT_FALSE(HasFatalFailure());
    // Stopped, so that no later frame comes between the two pictures; the viewer keeps the last one.
    stop();
    ASSERT_FALSE(HasFatalFailure());
    ui->setViewerVisible(true);
    const QImage grabbed = ui->viewer()->grabSquareImage().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(grabbed.size(), QSize(300, 300));

    zv::test::TemporaryDir folder;
    const std::filesystem::path file = folder / "white-light.png";
    ASSERT_TRUE(ui->saveImage(QString::fromStdString(file.string())));
    const cv::Mat read = cv::imread(file.string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(read.empty());
    ASSERT_EQ(read.cols, 300);
    ASSERT_EQ(read.rows, 300);
    long long different = 0;
    for (int y = 0; y < read.rows; ++y)
        for (int x = 0; x < read.cols; ++x) {
            const cv::Vec3b bgr = read.at<cv::Vec3b>(y, x);
            const QRgb rgb = grabbed.pixel(x, y);
            different += bgr[2] != qRed(rgb) || bgr[1] != qGreen(rgb) || bgr[0] != qBlue(rgb);
        }
    EXPECT_EQ(different, 0);
}

TEST_F(WhiteLightUITest, AnUnwritableTargetGivesFalseAndTheCallersWarning)
{
    ui->viewer()->onNewImage(
        framedata::WhiteLight({2, 2}, std::make_unique<unsigned char[]>(4), annotations::Annotations()));
    zv::test::TemporaryDir folder;
    // A folder where the file should be: refused even to root.
    const std::filesystem::path target = folder / "picture.png";
    std::filesystem::create_directory(target);
    ASSERT_FALSE(ui->saveImage(QString::fromStdString(target.string())));
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_TRUE(std::filesystem::is_empty(target));
    // The main window's screenshot handler warns through its feedback when the save fails.
    UserFeedback feedback(&window);
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer ok;
    ok.button = "OK";
    driver.answerNext(ok);
    if (!ui->saveImage(QString::fromStdString(target.string())))
        feedback.showWarning("The picture could not be saved.", QString::fromStdString(target.string()), "",
                             QMessageBox::Ok);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].icon, static_cast<int>(QMessageBox::Warning));
    EXPECT_TRUE(driver.records()[0].text.contains("could not be saved"));
}

TEST_F(WhiteLightUITest, PictureOfAnEmulatedFrame)
{
    ASSERT_TRUE(test::showAndExpose(window));
    startAndWaitForAFrame();
    ASSERT_FALSE(HasFatalFailure());
    stop();
    ASSERT_FALSE(HasFatalFailure());
    ui->setViewerVisible(true);
    EXPECT_TRUE(zv::test::matchesScreenshot(ui->viewer()->grabSquareImage(), test::screen("white-light-window.png")));
}

} // namespace
} // namespace zv::sarnikui
