// The page's "export_core" object with the real export wizard and exporter over the small .xvols
// of this program: one wizard at a time, its end reported once, exports written to TIFF files
// read back by OpenCV (the refractive-index slices of volumes of several depths, each slice's
// values), a location whose file cannot be read, and the stains mode switched on the bridge's
// thread when an .xvol with fluorescence is loaded in the background.

#include "DataOpsFixtures.h"

#include <webpanel/QJsonSerializer.h>
#include <webpanel/WebChannelHelper.h>
#include <webpanel/bridges/ExportBridge.h>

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
#include <storage/xvol_files/AsyncXvolArchive.h>
#include <storage/xvol_files/index/AssayIndex.h>

#include <testsupport/LogCapture.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/TemporaryDir.h>
#include <testsupport/WaitUntil.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QListView>
#include <QStringListModel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWizardPage>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

namespace zv::webpanel::widgets::test {
namespace {

namespace fs = boost::filesystem;
using export_core::gui::ExportWizard;
using zv::webpanel::test::DataOpsFixtures;

// Upper bound, 60 s, for each wait in these tests. A wait that runs out gives null in shownWizard
// and false in deleted, so callers assert on the result instead of hanging.
constexpr int WAIT_MS = 60000;

// Names the same two locations, (1, 2, 0) and (1, 3, 0), that DataOpsFixtures puts into its
// "complete" plan. Change both together, or the wizard is asked for locations that the .xvol does
// not hold.
QJsonObject locationsJson()
{
    return propertyToQJson(
        LocationList({data_ops::testing::locationAt(1, 2, 0), data_ops::testing::locationAt(1, 3, 0)}));
}

/// The wizard the bridge shows, once it is up.
ExportWizard* shownWizard()
{
    // Stays null when the time runs out, which is why the result of waitUntil can be dropped.
    ExportWizard* found = nullptr;
    (void)zv::test::waitUntil(
        [&found] {
            // startExport returns only a bool, so the wizard has to be looked up among the
            // application's windows. The visibility check leaves out a wizard that is closed but
            // still waits for its deletion.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* wizard = dynamic_cast<ExportWizard*>(widget);
                if (wizard != nullptr && wizard->isVisible())
                    found = wizard;
            }
            return found != nullptr;
        },
        std::chrono::milliseconds(WAIT_MS));
    return found;
}

/// Whether the wizard, closed, has deleted itself once the deferred deletions ran.
bool deleted(const QPointer<ExportWizard>& wizard)
{
    // A window with WA_DeleteOnClose is deleted through a DeferredDelete event, which plain event
    // processing may hold back until control returns to an outer event loop. Sending that event
    // type explicitly makes the deletion happen here, and the QPointer turns null with it.
    return zv::test::waitUntil(
        [&wizard] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return wizard.isNull();
        },
        std::chrono::milliseconds(WAIT_MS));
}

// Gives each test its own channel, bridge, opened-files coordinator and two temporary folders:
// m_folder for the copied acquisitions, m_out for the exports. The bridge keeps working with the
// coordinator it was built on, so a file loaded through m_openedFiles is the one the wizard
// exports.
class ExportBridgeTest : public zv::test::GpuFixture
{
protected:
    static void SetUpTestSuite()
    {
        // Signals queued from one thread to another can carry custom types only once these are
        // registered with Qt, so this comes before any bridge exists.
        registerFrameStoreMetaTypes();
        registerAlgoChainMetaTypes();
        registerProcessingMetaTypes();
        registerStorageMetaTypes();
        // Costs time only in the first suite of the program that calls it; later calls return at
        // once because the folder is already set.
        DataOpsFixtures::write();
    }

    void SetUp() override
    {
        zv::test::GpuFixture::SetUp();
        // Set before the bridge is built, so the bridge and its managers start with the thread
        // pool in place. The scheduler is process-wide, so TearDown has to put the non-threaded
        // one back.
        processing::Scheduler::configure_scheduler<processing::ThreadPoolScheduler>();
        // Removes whatever an earlier test or run stored under this settings group, so the
        // wizard's preset choices do not depend on the order of the tests.
        QSettings().remove(QStringLiteral("Export"));
        m_channel = WebChannelHelper::create(0);
        m_bridge = std::make_unique<ExportBridge>(*m_channel, m_openedFiles);
    }
    void TearDown() override
    {
        // The bridge goes first, while the file, the channel and the thread pool it was built on
        // still exist. A test may already have closed its file, as the one over several depths
        // does after each case, so close runs only when a file is open.
        m_bridge.reset();
        if (m_openedFiles.mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
            m_openedFiles.close(false);
        processing::Scheduler::configure_scheduler<processing::NonThreadedScheduler>();
        // Delivers what is still queued on this thread, so that no late call lands in the next
        // test.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        zv::test::GpuFixture::TearDown();
    }

    // Loads a copy, so a test may damage its files without touching the shared fixture. A failed
    // load is recorded but does not end the test, and the path is returned all the same.
    fs::path openXvol()
    {
        const fs::path xvol = DataOpsFixtures::copyXvol("complete", m_folder.path());
        EXPECT_TRUE(m_openedFiles.load(xvol));
        return xvol;
    }

    // Returns the page shown after the click; the same id as before means that the page did not
    // let the wizard go on.
    static int next(ExportWizard& wizard)
    {
        QTest::mouseClick(wizard.button(QWizard::NextButton), Qt::LeftButton);
        return wizard.currentId();
    }

    static void click(QAbstractButton* button)
    {
        // QTest clicks the centre by default, but radio buttons and check boxes react only over
        // their indicator and label. In a button stretched to 400 pixels with an 80 pixel label, x
        // = 200 would miss, while x = 8 hits.
        QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
    }

    /// The wizard's way through its pages as a user takes it: the content and the format of
    /// those labels, every slice, every frame when allFrames (else the page's choice), the target
    /// folder out through the folder dialog; then the export. Fails the test unless the export
    /// ends without an error; the bridge reports its end once, accepted.
    void exportThroughWizard(ExportWizard& wizard, const QString& content, const QString& format, bool allFrames,
                             const fs::path& out)
    {
        // Both spies exist before the first click, so a signal sent too early is counted as well.
        QSignalSpy finished(m_bridge.get(), &ExportBridge::exportFinished);
        QSignalSpy started(m_bridge.get(), &ExportBridge::exportStarted);
        // The wizard deletes itself after Finish and leaves the reference dangling; only this
        // pointer may be asked about it from then on.
        QPointer<ExportWizard> watched(&wizard);
        // A page that refuses Next would keep the loop going for ever. After ten rounds it gives
        // up, and the page check behind it fails.
        for (int guard = 0; guard < 10 && wizard.currentId() != ExportWizard::NAMING_PAGE; ++guard) {
            QWizardPage* page = wizard.currentPage();
            if (wizard.currentId() == ExportWizard::CONTENT_PAGE) {
                // A click on a content that is already checked could switch it off, so only an
                // unchecked one is clicked. Other contents that the page has preselected stay as
                // they are.
                for (QAbstractButton* button : page->findChildren<QAbstractButton*>())
                    if (button->text() == content && !button->isChecked())
                        click(button);
            }
            // The slicing page is always set to its full range, the frame page only on request;
            // otherwise the frames the page proposes are kept.
            const bool range = wizard.currentId() == ExportWizard::SLICING_PAGE
                               || (allFrames && wizard.currentId() == ExportWizard::FRAME_PAGE);
            if (range) {
                auto* all = page->findChild<QAbstractButton*>("btnAll");
                // A fatal assertion leaves only this helper, not the calling test, which is why
                // callers check HasFatalFailure afterwards.
                ASSERT_NE(all, nullptr);
                click(all);
            }
            if (wizard.currentId() == ExportWizard::FORMAT_PAGE) {
                for (QAbstractButton* button : page->findChildren<QAbstractButton*>())
                    if (button->text() == format)
                        click(button);
            }
            next(wizard);
        }
        ASSERT_EQ(wizard.currentId(), ExportWizard::NAMING_PAGE);
        // Every choice made, none committed: nothing is exported yet.
        EXPECT_EQ(started.count(), 0);
        // The folder has to exist before it can be chosen in the dialog; the test over several
        // depths passes one that has not been created yet.
        fs::create_directories(out);
        zv::test::ModalDriver driver;
        zv::test::ModalAnswer answer;
        answer.path = QString::fromStdString(out.string());
        // Queued before the click that opens the dialog, because a modal dialog can keep the click
        // from returning until it is answered.
        driver.answerNext(answer);
        QTest::mouseClick(wizard.currentPage()->findChild<QPushButton*>("btnRoot"), Qt::LeftButton);
        ASSERT_TRUE(driver.waitUntilDone());
        // On a commit page QWizard offers Commit in place of Next. The export has to be announced
        // by the time the click returns, since the count is checked without a wait.
        QTest::mouseClick(wizard.button(QWizard::CommitButton), Qt::LeftButton);
        ASSERT_EQ(wizard.currentId(), ExportWizard::EXPORTING_PAGE);
        EXPECT_EQ(started.count(), 1);
        QWizardPage* exporting = wizard.currentPage();
        // Waits for the progress title to go away, not for the success title, so a failed export
        // ends the wait at once and the next assertion can print the listed errors.
        ASSERT_TRUE(zv::test::waitUntil([&] { return exporting->title() != "Exporting. Please wait."; },
                                        std::chrono::milliseconds(WAIT_MS)));
        const auto* errors = exporting->findChild<QListView*>();
        ASSERT_EQ(exporting->title(), "Export finished")
            << qobject_cast<QStringListModel*>(errors->model())->stringList().join('\n').toStdString();
        QTest::mouseClick(wizard.button(QWizard::FinishButton), Qt::LeftButton);
        // The deletion is awaited between the first report and the count, so a second report sent
        // while the wizard closes or is destroyed would show up in the count.
        ASSERT_TRUE(zv::test::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::milliseconds(WAIT_MS)));
        ASSERT_TRUE(deleted(watched));
        ASSERT_EQ(finished.count(), 1);
        EXPECT_TRUE(finished.at(0).at(0).toBool());
        // The end names the folder the naming page chose.
        EXPECT_EQ(fs::path(finished.at(0).at(1).toString().toStdString()), out);
    }

    // Members are destroyed in reverse order, so the coordinator lets go of its files before the
    // folders holding them are removed, and the bridge never outlives the channel or the
    // coordinator it refers to.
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
    QSignalSpy started(m_bridge.get(), &ExportBridge::exportStarted);
    ASSERT_TRUE(m_bridge->startExport(locationsJson()));
    ExportWizard* wizard = shownWizard();
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->windowTitle(), "Export Configuration");
    EXPECT_TRUE(wizard->isModal());
    EXPECT_TRUE(wizard->testAttribute(Qt::WA_DeleteOnClose));

    const zv::test::LogCapture log;
    EXPECT_FALSE(m_bridge->startExport(locationsJson()));
    EXPECT_TRUE(log.contains("export already ongoing", spdlog::level::err));
    // The refused start must neither replace the open wizard nor put a second one beside it.
    EXPECT_EQ(shownWizard(), wizard);

    QPointer<ExportWizard> watched(wizard);
    // Escape rejects a dialog, which is how a user cancels the wizard from any page.
    QTest::keyClick(wizard, Qt::Key_Escape);
    ASSERT_TRUE(zv::test::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::milliseconds(WAIT_MS)));
    ASSERT_TRUE(deleted(watched));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    // Open, then cancelled: no export ever ran.
    EXPECT_EQ(started.count(), 0);

    // Closed and gone: the next start opens a new wizard.
    ASSERT_TRUE(m_bridge->startExport(locationsJson()));
    // This second wizard is left open on purpose of the check ending here; TearDown destroys the
    // bridge while it is still showing.
    ASSERT_NE(shownWizard(), nullptr);
}

TEST_F(ExportBridgeTest, InputThatIsNoLocationListIsRefused)
{
    openXvol();
    QSignalSpy finished(m_bridge.get(), &ExportBridge::exportFinished);
    const zv::test::LogCapture log;
    QJsonObject notAList = locationsJson();
    // Keeps the outer form of a valid list and spoils only its content, so the refusal has to come
    // from reading the elements, not from a missing key. The empty object covers the missing keys.
    notAList.insert(QStringLiteral("value"), QJsonArray{42});
    for (const QJsonObject& input : {QJsonObject(), notAList})
        EXPECT_FALSE(m_bridge->startExport(input));
    EXPECT_EQ(log.matching("your input doesn't represent a valid LocationList: ").size(), 2u);
    // Gives a queued signal or a late window the chance to appear before their absence is checked.
    // Hidden wizards count too, as visibility is not asked here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(finished.isEmpty());
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(dynamic_cast<ExportWizard*>(widget), nullptr);
}

TEST_F(ExportBridgeTest, AnAcceptedExportReportsTrueAndWritesReadableTiffs)
{
    openXvol();
    ASSERT_TRUE(m_bridge->startExport(locationsJson()));
    ExportWizard* wizard = shownWizard();
    ASSERT_NE(wizard, nullptr);
    // The fluorescence images, as 16-bit TIFF files.
    exportThroughWizard(*wizard, "Fluo Channel FITC", "2D Tiff, 16-bits", false, fs::path(m_out.path().string()));
    ASSERT_FALSE(HasFatalFailure());

    // Counts the images, since the loop would pass without a single check if the export had
    // written nothing.
    int read = 0;
    for (const std::string& file : DataOpsFixtures::filesBelow(fs::path(m_out.path().string()))) {
        // IMREAD_UNCHANGED keeps the stored pixel type; by default OpenCV converts to 8-bit
        // colour.
        const cv::Mat image = cv::imread((fs::path(m_out.path().string()) / file).string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(image.empty()) << file;
        EXPECT_EQ(image.cols, data_ops::testing::TILE) << file;
        ++read;
    }
    EXPECT_GT(read, 0);
}

TEST_F(ExportBridgeTest, TheRefractiveIndexSlicesOfAVolumeOfAnyDepthAreExportedEachWithItsValues)
{
    using Voxel = std::function<float(int cycle, int slice, int row, int column)>;
    // Goes into the plan of the written file and into the expected values, so the two cannot drift
    // apart.
    constexpr int FOCUS = 7;
    const struct
    {
        // Serves as trace text and as the name of the case's own folder below m_folder and m_out,
        // so it has to be unique and valid as a folder name.
        const char* name;
        int depth;
        /// The acquisition copied into the folder, opened.
        std::function<fs::path(const std::filesystem::path&)> file;
        std::size_t locations;
        Voxel voxel;
    } cases[] = {
        {"xvol of 40 slices", 40, [](const auto& folder) { return DataOpsFixtures::copyXvolOfDepth(40, folder); }, 2,
         [](int cycle, int slice, int row, int column) {
             return data_ops::testing::riPixel(-1, cycle, slice, row, column);
         }},
        {"xvol of 130 slices", 130, [](const auto& folder) { return DataOpsFixtures::copyXvolOfDepth(130, folder); }, 2,
         [](int cycle, int slice, int row, int column) {
             return data_ops::testing::riPixel(-1, cycle, slice, row, column);
         }},
        {"vol of 40 slices", 40,
         [](const std::filesystem::path& folder) {
             data_ops::testing::VolPlan plan;
             plan.depth = 40;
             plan.focusSlice = FOCUS;
             const fs::path vol = fs::path(folder.string()) / "V.vol";
             data_ops::testing::writeSingleVol(vol, plan);
             return vol;
         },
         1,
         [](int cycle, int slice, int row, int column) {
             // The volumes writeSingleVol writes: a checkerboard in the focus slice only.
             if (slice == FOCUS)
                 return (row / 4 + column / 4) % 2 == 0 ? 1.40f : 1.33f;
             // Outside the focus slice the value does not depend on the slice. For cycle 1, row 2,
             // column 3 it is 1.335 + 0.00001 * (1 + 5 % 3) = 1.33503.
             return 1.335f + 0.00001f * static_cast<float>(cycle + (row + column) % 3);
         }},
    };
    const NewStainsManager& stains = m_bridge->postProcessing().stainsManager();
    // Matches the whole relative path: an optional location folder, hours, minutes, seconds and
    // the signed slice number. Without a location folder the first group is empty, and those files
    // are gathered under the empty key. A file of any other name fails the test.
    const std::regex names(R"(^(?:(.*)/)?time(\d+)h(\d+)m(\d+)s/slice([+-]\d+)/[^/]*_RI\.tiff$)");
    // Neighbouring cases differ in depth (40, 130, 40), so the wait for numberOfSlices cannot be
    // met by the value that the case before left behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int depth = c.depth;
        const std::filesystem::path folder = m_folder.path() / c.name;
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(m_openedFiles.load(c.file(folder)));
        ASSERT_TRUE(m_bridge->startExport(locationsJson()));
        // The bridge's manager reads the (first location's) file: its stains manager takes the
        // volumes' depth before the wizard asks for the slices.
        ASSERT_TRUE(
            zv::test::waitUntil([&] { return stains.numberOfSlices() == depth; }, std::chrono::milliseconds(WAIT_MS)))
            << stains.numberOfSlices();
        ExportWizard* wizard = shownWizard();
        ASSERT_NE(wizard, nullptr);
        const fs::path out = fs::path(m_out.path().string()) / c.name;
        exportThroughWizard(*wizard, "RI", "2D Tiff, float", true, out);
        ASSERT_FALSE(HasFatalFailure());

        // Per location and frame time, one file for each slice of the volume; slices count from the
        // middle one. The frames of a location are its cycles in the order of their times.
        std::map<std::string, std::map<int, std::map<int, std::string>>> written;
        for (const std::string& file : DataOpsFixtures::filesBelow(out)) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(file, match, names)) << file;
            // Turns the folder name into a sortable number: time01h02m05s gives 3600 + 120 + 5 =
            // 3725. The map then holds the frames in the order of their times.
            const int seconds =
                std::stoi(match[2].str()) * 3600 + std::stoi(match[3].str()) * 60 + std::stoi(match[4].str());
            // Moves the signed number to a count from 0, with integer division. At depth 40 the
            // middle is 39 / 2 = 19, so -19 becomes 0 and +20 becomes 39; at depth 130 it is 64,
            // so -64 becomes 0 and +65 becomes 129.
            const int slice = std::stoi(match[5].str()) + (depth - 1) / 2;
            written[match[1].str()][seconds][slice] = file;
        }
        // The .vol holds one location although the request still names two, so the expected count
        // comes from the case and not from the request.
        ASSERT_EQ(written.size(), c.locations);
        for (const auto& [location, frames] : written) {
            ASSERT_EQ(frames.size(), 2u) << location;
            int cycle = 0;
            for (const auto& [seconds, slices] : frames) {
                SCOPED_TRACE(location + " cycle " + std::to_string(cycle));
                // The keys are distinct integers, so this size together with a first key of 0 and
                // a last of depth - 1 proves that no slice is missing.
                ASSERT_EQ(slices.size(), static_cast<std::size_t>(depth));
                EXPECT_EQ(slices.begin()->first, 0);
                EXPECT_EQ(slices.rbegin()->first, depth - 1);
                for (const auto& [slice, file] : slices) {
                    SCOPED_TRACE(file);
                    const cv::Mat image = cv::imread((out / file).string(), cv::IMREAD_UNCHANGED);
                    // Has to hold before the pixels are read, because at<float> does not convert:
                    // on another pixel type it would misread the bytes.
                    ASSERT_EQ(image.type(), CV_32FC1);
                    ASSERT_EQ(image.rows, data_ops::testing::TILE);
                    ASSERT_EQ(image.cols, data_ops::testing::TILE);
                    // An exported TIFF holds the last row first; the stored refractive indices
                    // are quantised, far finer than a slice's step (1e-4).
                    int wrong = 0;
                    for (int r = 0; r < image.rows; ++r)
                        for (int column = 0; column < image.cols; ++column) {
                            // Undoes the row order: with 64 rows, image row 0 is compared with
                            // stored row 63.
                            const float voxel = c.voxel(cycle, slice, image.rows - 1 - r, column);
                            // Mismatches are counted so that a bad slice gives one failure instead
                            // of one for each pixel. The tolerance is a tenth of the step between
                            // slices, so a neighbouring slice's values would not pass.
                            wrong += std::abs(image.at<float>(r, column) - voxel) > 1e-5f ? 1 : 0;
                        }
                    EXPECT_EQ(wrong, 0);
                }
                ++cycle;
            }
        }
        m_openedFiles.close(false);
    }
}

TEST_F(ExportBridgeTest, TheExportOfALocationWhoseFileCannotBeReadFailsWithItsMessageAndWritesNothing)
{
    const fs::path xvol = openXvol();
    const Location b4 = data_ops::testing::locationAt(1, 3, 0);
    fs::path unreadable;
    const storage::AssayIndex index = m_openedFiles.mainXvolFile().index();
    for (const storage::VolMetaData& vol : index.volMetaData()) {
        // The index names the file of each location relative to the .xvol, hence the join with its
        // parent folder.
        if (vol.location().quickID() == b4.quickID())
            unreadable = xvol.parent_path() / vol.filename().value();
    }
    ASSERT_FALSE(unreadable.empty());
    // The temporary stream is closed at the end of this statement, so the replaced content is on
    // disk before the export starts. Only the copy in m_folder is hit.
    std::ofstream(unreadable.string(), std::ios::trunc) << "not an archive";

    const zv::test::LogCapture log;
    QSignalSpy finished(m_bridge.get(), &ExportBridge::exportFinished);
    // An unreadable file does not stop the start: the bridge warns and still opens the wizard, and
    // the errors follow when the location page is left.
    ASSERT_TRUE(m_bridge->startExport(propertyToQJson(LocationList({b4}))));
    EXPECT_TRUE(log.contains(unreadable.string() + " cannot be read for the export", spdlog::level::warn));
    ExportWizard* wizard = shownWizard();
    ASSERT_NE(wizard, nullptr);
    QPointer<ExportWizard> watched(wizard);
    ASSERT_EQ(wizard->currentId(), ExportWizard::LOCATION_PAGE);
    for (auto* button : wizard->currentPage()->findChildren<QRadioButton*>())
        if (button->text().startsWith("Preselected"))
            click(button);
    // The location's file is all there is to export: the wizard stays where it was.
    EXPECT_EQ(next(*wizard), ExportWizard::LOCATION_PAGE);
    EXPECT_TRUE(log.contains("File " + unreadable.string() + " is opened in a different application or corrupt.",
                             spdlog::level::err));
    EXPECT_TRUE(
        log.contains("Not a single selected vol file could be loaded. Export cannot proceed.", spdlog::level::err));

    QTest::keyClick(wizard, Qt::Key_Escape);
    ASSERT_TRUE(zv::test::waitUntil([&] { return !finished.isEmpty(); }, std::chrono::milliseconds(WAIT_MS)));
    ASSERT_TRUE(deleted(watched));
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_TRUE(DataOpsFixtures::filesBelow(fs::path(m_out.path().string())).empty());
}

TEST_F(ExportBridgeTest, AnXvolWithFluorescenceLoadedInTheBackgroundSetsStainsMode3DOnTheBridgesThread)
{
    const NewStainsManager& stains = m_bridge->postProcessing().stainsManager();
    // The change awaited below means something only if the mode starts out different.
    ASSERT_EQ(stains.mode(), NewStainsManager::Mode::RI);
    QThread* handledOn = nullptr;
    // A direct connection runs the lambda on the thread that emits the signal. An automatic one
    // would move it to the receiver's thread and so hide where the mode was switched.
    QObject::connect(
        &stains, &NewStainsManager::modeChanged, &stains, [&handledOn] { handledOn = QThread::currentThread(); },
        Qt::DirectConnection);
    // Unlike load in openXvol, this only asks for the file; the outcome is seen through the stains
    // mode.
    m_openedFiles.requestLoad(DataOpsFixtures::copyXvol("complete", m_folder.path()));
    ASSERT_TRUE(zv::test::waitUntil([&] { return stains.mode() == NewStainsManager::Mode::ThreeD; },
                                    std::chrono::milliseconds(WAIT_MS)));
    EXPECT_EQ(handledOn, m_bridge->thread());
}

TEST_F(ExportBridgeTest, DestroyingTheBridgeDeletesItsOpenWizard)
{
    openXvol();
    ASSERT_TRUE(m_bridge->startExport(locationsJson()));
    QPointer<ExportWizard> wizard(shownWizard());
    ASSERT_FALSE(wizard.isNull());
    // No deferred deletions are run before the check, so the wizard has to be gone when the
    // bridge's destructor returns.
    m_bridge.reset();
    EXPECT_TRUE(wizard.isNull());
}

} // namespace
} // namespace zv::webpanel::widgets::test
