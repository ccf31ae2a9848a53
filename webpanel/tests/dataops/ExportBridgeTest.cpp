// The page's "export_core" object with the real export wizard and exporter over the small .xvol
// of this program: one wizard at a time, its end reported once, an export written to TIFF files
// read back by OpenCV, and the stains mode switched on the bridge's thread when an .xvol with
// fluorescence is loaded in the background.

#include "DataOpsFixtures.h"

#include <webpanel/QJsonSerializer.h>
#include <webpanel/WebChannelHelper.h>
#include <webpanel/widgets/ExportBridge.h>

#include <algochain/AlgoChainMetaTypes.h>
#include <algochain/testing/GpuFixture.h>
#include <api/NewStainsManager.h>
#include <api/PostProcessingManager.h>
#include <data_ops/testing/AcquisitionBuilder.h>
#include <definitions/stage/LocationList.h>
#include <exportwizard/ExportWizard.h>
#include <framestore/FrameStoreMetaTypes.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <processing/ppmgmt/ProcessingMetaTypes.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/TemporaryDir.h>

#include <opencv2/imgcodecs.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QListView>
#include <QStringListModel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWizardPage>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zv::webpanel::widgets::test {
namespace {

namespace fs = boost::filesystem;
using export_core::gui::ExportWizard;
using zv::webpanel::test::DataOpsFixtures;

constexpr int WAIT_MS = 60000;

QJsonObject locationsJson()
{
    return propertyToQJson(
        LocationList({data_ops::testing::locationAt(1, 2, 0), data_ops::testing::locationAt(1, 3, 0)}));
}

/// The wizard the bridge shows, once it is up.
ExportWizard* shownWizard()
{
    ExportWizard* found = nullptr;
    (void)QTest::qWaitFor(
        [&found] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* wizard = dynamic_cast<ExportWizard*>(widget);
                if (wizard != nullptr && wizard->isVisible())
                    found = wizard;
            }
            return found != nullptr;
        },
        WAIT_MS);
    return found;
}

/// Whether the wizard, closed, has deleted itself once the deferred deletions ran.
bool deleted(const QPointer<ExportWizard>& wizard)
{
    return QTest::qWaitFor(
        [&wizard] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return wizard.isNull();
        },
        WAIT_MS);
}

class ExportBridgeTest : public zv::test::GpuFixture
{
protected:
    static void SetUpTestSuite()
    {
        registerFrameStoreMetaTypes();
        registerAlgoChainMetaTypes();
        registerProcessingMetaTypes();
        registerStorageMetaTypes();
        DataOpsFixtures::write();
    }

    void SetUp() override
    {
        zv::test::GpuFixture::SetUp();
        processing::Scheduler::configure_scheduler<processing::ThreadPoolScheduler>();
        QSettings().remove(QStringLiteral("Export"));
        m_channel = WebChannelHelper::create(0);
        m_bridge = std::make_unique<ExportBridge>(*m_channel, m_openedFiles);
    }
    void TearDown() override
    {
        m_bridge.reset();
        if (m_openedFiles.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
            m_openedFiles.close(false);
        processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        zv::test::GpuFixture::TearDown();
    }

    fs::path openXvol()
    {
        const fs::path xvol = DataOpsFixtures::copyXvol("complete", m_folder.path());
        EXPECT_TRUE(m_openedFiles.load(xvol));
        return xvol;
    }

    static int next(ExportWizard& wizard)
    {
        QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
        return wizard.currentId();
    }

    zv::test::TemporaryDir m_folder;
    zv::test::TemporaryDir m_out;
    storage::OpenedFilesCoordinator m_openedFiles;
    std::unique_ptr<WebChannelHelper> m_channel;
    std::unique_ptr<ExportBridge> m_bridge;
};

TEST_F(ExportBridgeTest, OneWizardAtATimeAndItsCancelReportsFalseOnce)
{
    openXvol();
    QSignalSpy finished(m_bridge.get(), &ExportBridge::exportFinished);
    ASSERT_TRUE(m_bridge->startExport(locationsJson()));
    ExportWizard* wizard = shownWizard();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->windowTitle(), "Export Configuration");
    EXPECT_TRUE(wizard->isModal());
    EXPECT_TRUE(wizard->testAttribute(Qt::WA_DeleteOnClose));

    const zv::test::LogCapture log;
    EXPECT_FALSE(m_bridge->startExport(locationsJson()));
    EXPECT_TRUE(log.contains("export already ongoing", spdlog::level::err));
    EXPECT_EQ(shownWizard(), wizard);

    QPointer<ExportWizard> watched(wizard);
    QTest::keyClick(wizard, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, WAIT_MS));
    ASSERT_TRUE(deleted(watched));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());

    // Closed and gone: the next start opens a new wizard.
    ASSERT_TRUE(m_bridge->startExport(locationsJson()));
    ASSERT_NE(shownWizard(), nullptr);
}

TEST_F(ExportBridgeTest, InputThatIsNoLocationListIsRefused)
{
    openXvol();
    QSignalSpy finished(m_bridge.get(), &ExportBridge::exportFinished);
    const zv::test::LogCapture log;
    QJsonObject notAList = locationsJson();
    notAList.insert(QStringLiteral("value"), QJsonArray{42});
    for (const QJsonObject& input : {QJsonObject(), notAList})
        EXPECT_FALSE(m_bridge->startExport(input));
    EXPECT_EQ(log.matching("your input doesn't represent a valid LocationList: ").size(), 2u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished.isEmpty());
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<ExportWizard*>(widget), nullptr);
}

TEST_F(ExportBridgeTest, AnAcceptedExportReportsTrueAndWritesReadableTiffs)
{
    openXvol();
    QSignalSpy finished(m_bridge.get(), &ExportBridge::exportFinished);
    ASSERT_TRUE(m_bridge->startExport(locationsJson()));
    ExportWizard* wizard = shownWizard();
    ASSERT_NE(wizard, nullptr);
    QPointer<ExportWizard> watched(wizard);
    for (int guard = 0; guard < 10 && wizard->currentId() != ExportWizard::NAMING_PAGE; ++guard) {
        if (wizard->currentId() == ExportWizard::CONTENT_PAGE) {
            // The fluorescence images (the refractive-index slices need the slice count of a
            // shown volume, which the bridge's manager never had).
            for (QAbstractButton* button : wizard->currentPage()->findChildren<QAbstractButton*>()) {
                const bool wanted = button->text() == "Fluo Channel FITC";
                if ((button->text() == "RI" && button->isChecked()) || (wanted && !button->isChecked()))
                    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
            }
        }
        if (wizard->currentId() == ExportWizard::SLICING_PAGE) {
            // The bridge's manager has shown no volume, so it knows no current slice: every slice.
            auto* all = wizard->currentPage()->findChild<QAbstractButton*>("btnAll");
            ASSERT_NE(all, nullptr);
            QTest::mouseClick(all, Qt::LeftButton, Qt::NoModifier, QPoint(8, all->height() / 2));
        }
        if (wizard->currentId() == ExportWizard::FORMAT_PAGE) {
            for (QAbstractButton* button : wizard->currentPage()->findChildren<QAbstractButton*>())
                if (button->text() == "2D Tiff, 16-bits")
                    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
        }
        next(*wizard);
    }
    ASSERT_EQ(wizard->currentId(), ExportWizard::NAMING_PAGE);
    // The target folder through the folder dialog, as a user enters it.
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer answer;
    answer.path = QString::fromStdString(m_out.path().string());
    driver.answerNext(answer);
    QTest::mouseClick(wizard->currentPage()->findChild<QPushButton*>("btnRoot"), Qt::LeftButton);
    ASSERT_TRUE(driver.waitUntilDone());
    QTest::mouseClick(wizard->button(QWizard::CommitButton), Qt::LeftButton);
    ASSERT_EQ(wizard->currentId(), ExportWizard::EXPORTING_PAGE);
    QWizardPage* exporting = wizard->currentPage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exporting->title() != "Exporting. Please wait."; }, WAIT_MS));
    const auto* errors = exporting->findChild<QListView*>();
    ASSERT_EQ(exporting->title(), "Export finished")
        << qobject_cast<QStringListModel*>(errors->model())->stringList().join('\n').toStdString();
    QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finished.isEmpty(); }, WAIT_MS));
    ASSERT_TRUE(deleted(watched));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(finished.at(0).at(0).toBool());

    int read = 0;
    for (const std::string& file : DataOpsFixtures::filesBelow(fs::path(m_out.path().string()))) {
        const cv::Mat image = cv::imread((fs::path(m_out.path().string()) / file).string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty()) << file;
        EXPECT_EQ(image.cols, data_ops::testing::TILE) << file;
        ++read;
    }
    EXPECT_GT(read, 0);
}

TEST_F(ExportBridgeTest, AnXvolWithFluorescenceLoadedInTheBackgroundSetsStainsMode3DOnTheBridgesThread)
{
    const NewStainsManager& stains = m_bridge->postProcessing().stainsManager();
    ASSERT_EQ(stains.mode(), NewStainsManager::Mode::RI);
    QThread* handledOn = nullptr;
    QObject::connect(
        &stains, &NewStainsManager::modeChanged, &stains, [&handledOn] { handledOn = QThread::currentThread(); },
        Qt::DirectConnection);
    m_openedFiles.requestLoad(DataOpsFixtures::copyXvol("complete", m_folder.path()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stains.mode() == NewStainsManager::Mode::ThreeD; }, WAIT_MS));
    EXPECT_EQ(handledOn, m_bridge->thread());
}

TEST_F(ExportBridgeTest, DestroyingTheBridgeDeletesItsOpenWizard)
{
    openXvol();
    ASSERT_TRUE(m_bridge->startExport(locationsJson()));
    QPointer<ExportWizard> wizard(shownWizard());
    ASSERT_FALSE(wizard.isNull());
    m_bridge.reset();
    EXPECT_TRUE(wizard.isNull());
}

} // namespace
} // namespace zv::webpanel::widgets::test
