// The fluorescence set-up dialog wired to the acquisition interface of a system on the emulated
// microscope as the acquisition controller wires it: a requested channel's live view, the switch
// to white light and back, a snapshot, and OK, each followed through the interface's states
// and the images in the viewer; pictures of the dialog showing a live image and of an emulated
// fluorescence frame in the red table.

#include "EmulatedSystem.h"
#include "SarnikuiTestSupport.h"

#include <sarnikui/widgets/FluoImageViewer.h>
#include <sarnikui/widgets/QFluoSetupDialog.h>
#include <sarnikui/widgets/QFluoSetupTabWidget.h>

#include <system/ZVSystem.h>

#include <acquisition/Api.h>
#include <acquisition/state/FluoSetupState.h>
#include <acquisition/state/FluoShotState.h>
#include <acquisition/state/WhiteLightState.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ScopedLogLevel.h>
#include <testsupport/Screenshot.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace zv::sarnikui {
namespace {

using namespace std::chrono_literals;

class FluoSetupLiveTest : public ::testing::Test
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

    FluoSetupLiveTest()
    {
        QCoreApplication::setOrganizationName("ZVTests");
        QCoreApplication::setApplicationName("sarnikui_fluosetup_tests");
        test::useApplicationLook();
        if (system)
            api = &system->acquisitionApi();
    }
    ~FluoSetupLiveTest() override
    {
        if (!api)
            return;
        // As the controller does when the dialog has finished.
        api->stopFluoSetup();
        api->stopWhiteLight();
        test::waitFor([this] { return api->idleState()->active(); }, 60s);
    }
    void SetUp() override
    {
        ASSERT_NE(system, nullptr);
        offered = test::offeredChannels(*api);
        ASSERT_EQ(offered.size(), 3u);
    }

    /// The dialog for the requested channels, wired as the acquisition controller wires it.
    std::unique_ptr<QFluoSetupDialog> wiredDialog(const QList<FluoChannel>& requested)
    {
        auto dialog = std::make_unique<QFluoSetupDialog>(requested, offered);
        acquisition::Api* a = api;
        QFluoSetupDialog* d = dialog.get();
        QObject::connect(d, &QFluoSetupDialog::fluoParamsChanged, a, &acquisition::Api::updateFluoParameters);
        QObject::connect(d, &QFluoSetupDialog::startFluoSettings, a, &acquisition::Api::startFluoSetup);
        QObject::connect(d, &QFluoSetupDialog::acquireSingleShot, a, &acquisition::Api::takeFluoShot);
        QObject::connect(d, &QFluoSetupDialog::stopFluoSettings, a, &acquisition::Api::stopFluoSetup);
        QObject::connect(d, &QFluoSetupDialog::startWL, a, &acquisition::Api::startWhiteLight);
        QObject::connect(d, &QFluoSetupDialog::stopWL, a, &acquisition::Api::stopWhiteLight);
        QObject::connect(a->fluoSetupState(), &acquisition::FluoSetupState::newFluoImage, d,
                         &QFluoSetupDialog::onNewFluoImage);
        QObject::connect(a->fluoShotState(), &acquisition::FluoShotState::fluoImage, d,
                         &QFluoSetupDialog::onNewFluoImage);
        QObject::connect(a->whiteLightState(), &acquisition::WhiteLightState::newWhiteLightImage, d,
                         &QFluoSetupDialog::onNewWhiteLightImage);
        QObject::connect(a->fluoSetupState(), &acquisition::FluoSetupState::connectionError, d, &QDialog::reject);
        return dialog;
    }
    /// The last lines logged, among them the entries and exits of the interface's and the
    /// microscope's states: what a wait that ran out was left waiting on.
    std::string recentLog() const
    {
        const auto lines = log.lines();
        std::string text = "\nLast lines logged:\n";
        for (auto it = lines.end() - std::min<std::ptrdiff_t>(60, std::ssize(lines)); it != lines.end(); ++it)
            text += it->text;
        return text;
    }
    static QSize shownSize(const QFluoSetupDialog& dialog)
    {
        const QImage* image = dialog.viewer()->embedded()->image();
        return image ? image->size() : QSize();
    }

    static ZVSystem* system;
    acquisition::Api* api = nullptr;
    std::vector<FluoChannel> offered;
    zv::test::IsolatedSettings settings;
    // The states log their entries and exits at trace level.
    zv::test::ScopedLogLevel stateTrace{"Tools", spdlog::level::trace};
    zv::test::LogCapture log;
};

ZVSystem* FluoSetupLiveTest::system = nullptr;

TEST_F(FluoSetupLiveTest, LiveViewWhiteLightSnapshotAndOkDriveTheInterfacesStates)
{
    const FluoChannel requested = offered[1];
    const QString name = QString::fromStdString(fluoChannelDisplayName(requested));
    auto dialog = wiredDialog({requested});
    QSignalSpy live(api->fluoSetupState(), &acquisition::FluoSetupState::newFluoImage);
    QSignalSpy shots(api->fluoShotState(), &acquisition::FluoShotState::fluoImage);
    QSignalSpy accepted(dialog.get(), &QFluoSetupDialog::dialogOk);
    ASSERT_TRUE(test::showAndExpose(*dialog));
    // Opening starts nothing.
    ASSERT_TRUE(test::drained(*system));
    EXPECT_TRUE(api->idleState()->active());

    auto* tab = dialog->findChild<QFluoSetupTabWidget*>(name);
    ASSERT_NE(tab, nullptr);
    QTest::mouseClick(tab->findChild<QPushButton*>("toggleButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return live.count() > 0 && shownSize(*dialog) == QSize(512, 512); }, 60s))
        << recentLog();
    EXPECT_TRUE(api->fluoSetupState()->active());
    EXPECT_EQ(live.last().at(0).value<framedata::FluoImage>().annotations().params().fluoChannel(), requested);
    // The dialog's picture while the live image shows.
    dialog->resize(675, 766);
    ASSERT_TRUE(test::waitFor([&] { return dialog->size() == QSize(675, 766); }));
    EXPECT_TRUE(zv::test::matchesScreenshot(dialog->grab().toImage(), test::screen("fluo-setup-dialog.png")));

    // White light: the live fluorescence stops first, then the white-light images arrive.
    auto* tabs = dialog->findChild<QTabWidget*>("tabWidget");
    tabs->setCurrentIndex(tabs->count() - 1);
    ASSERT_TRUE(
        test::waitFor([&] { return api->whiteLightState()->active() && shownSize(*dialog) == QSize(1024, 1024); }, 60s))
        << recentLog();
    EXPECT_FALSE(api->fluoSetupState()->active());
    EXPECT_EQ(tab->findChild<QPushButton*>("toggleButton")->text(), "Turn " + name + " ON");

    // Back to the channel: white light stops and the viewer is cleared; a snapshot is one shot.
    tabs->setCurrentIndex(1);
    // At once: a white-light frame already on its way may still show until the state has ended.
    EXPECT_EQ(shownSize(*dialog), QSize(1, 1));
    ASSERT_TRUE(test::settledIdle(*system));
    QTest::mouseClick(tab->findChild<QPushButton*>("singleshotButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return shots.count() == 1 && shownSize(*dialog) == QSize(512, 512); }, 60s))
        << recentLog();
    ASSERT_TRUE(test::waitFor([&] { return api->idleState()->active(); }, 60s)) << recentLog();

    // OK on the white-light tab stops the white light.
    tabs->setCurrentIndex(tabs->count() - 1);
    ASSERT_TRUE(test::waitFor([&] { return api->whiteLightState()->active(); }, 60s)) << recentLog();
    QTest::mouseClick(dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return api->idleState()->active(); }, 60s));
    ASSERT_EQ(accepted.count(), 1);
    const auto list = accepted.at(0).at(0).value<FluoParametersList>();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].fluoChannel(), requested);
    EXPECT_DOUBLE_EQ(list[0].exposure().value().count(), 0.03);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
}

TEST_F(FluoSetupLiveTest, PictureOfAnEmulatedFluorescenceFrameInTheRedTable)
{
    QSignalSpy live(api->fluoSetupState(), &acquisition::FluoSetupState::newFluoImage);
    api->startFluoSetup(QFluoSetupTabWidget::defaultFluoParameters(offered[0]));
    ASSERT_TRUE(test::waitFor([&] { return live.count() > 0; }, 60s));
    api->stopFluoSetup();
    const auto frame = live.at(0).at(0).value<framedata::FluoImage>();
    ASSERT_EQ(frame.dims()[0], 512);
    ASSERT_EQ(frame.dims()[1], 512);

    FluoImageViewer viewer;
    viewer.resize(300, 300);
    viewer.setColorTable(RED);
    viewer.newImage(frame.data(), frame.dims()[1], frame.dims()[0]);
    ASSERT_TRUE(test::showAndExpose(viewer));
    ASSERT_TRUE(test::waitFor([&] { return viewer.embedded()->size() == QSize(300, 300); }));
    const QImage shown = viewer.embedded()->grab().toImage();
    // Red only.
    EXPECT_EQ(qGreen(shown.pixel(150, 150)), 0);
    EXPECT_EQ(qBlue(shown.pixel(150, 150)), 0);
    EXPECT_GT(qRed(shown.pixel(150, 150)), 0);
    EXPECT_TRUE(zv::test::matchesScreenshot(shown, test::screen("fluo-viewer-red.png")));
}

} // namespace
} // namespace zv::sarnikui
