// The acquisition main window's open file on a system of the application's emulated model: the
// reconstruction of pending frames on the GPU layer's host back-end, saving frames and ranges
// through the export engine (the copies read back with VolArchive and unzip), screenshots and
// movie requests, and pictures of a two-channel file and of the pending-frames question.

#include "window/WindowFilesFixture.h"

#include <sarnikui/WindowGeometry.h>

#include <QScreen>
#include <QToolButton>

namespace zv::sarnikui {
namespace {

using namespace test;

// --- Pending frames ------------------------------------------------------------------------

TEST_F(SarnikMainWindowFilesTest, OpeningAFileWithPendingFramesAsksAndNoSavesNothing)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "asked.vol");
    QImage question;
    bool viewRunEnded = false;
    std::string afterViewRun;
    zv::test::ModalAnswer no = clicking("No");
    no.inspect = [&](QWidget* dialog) {
        question = dialog->grab().toImage();
        // The frame on view was asked for before the question: its run ends and saves first, so
        // that what the No leaves is told apart from it.
        viewRunEnded = test::waitFor([&] { return viewRunOver(*system, built, manager()); }, 120s);
        afterViewRun = bytesOf(path);
    };
    zv::test::ModalDriver driver(120s);
    driver.answerBox(PENDING_QUESTION, no);
    QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
    ASSERT_TRUE(test::settledIdle(*system));
    built.loadVB(path.string(), -1);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].text, QStringLiteral("Process pending frames"));
    EXPECT_EQ(driver.records()[0].informativeText,
              QStringLiteral("3 frames are not processed yet.\nDo you want to process them now?"));
    EXPECT_EQ(driver.records()[0].buttons, (QStringList{"Yes", "No"}));
    EXPECT_EQ(driver.records()[0].defaultButton, QStringLiteral("Yes"));
    EXPECT_TRUE(zv::test::matchesScreenshot(question, test::screen("main-window-pending-question.png")));
    ASSERT_TRUE(viewRunEnded);
    EXPECT_EQ(loaded.count(), 1);
    // Only the frame on view was reconstructed; the No added nothing to it.
    EXPECT_TRUE(test::settledIdle(*system));
    EXPECT_EQ(manager().archive()->pendingFrames(-1, -1).size(), 2u);
    EXPECT_FALSE(manager().unsaved());
    coordinator().close(true);
    // Compared as a whole: a diff of two archives' bytes would take more memory than the machine has.
    EXPECT_TRUE(bytesOf(path) == afterViewRun) << "the No changed the file";
    EXPECT_EQ(readBack(path).pending, 2u);
}

TEST_F(SarnikMainWindowFilesTest, OpeningAnotherFileWhileTheFrameOnViewIsReconstructedWaitsForThatRun)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "left.vol");
    const fs::path next = copyOf(files->ri, "next.vol");
    const QFutureWatcher<bool>& watcher = system->acquisitionApi().offlineReconstructionState()->watcher();
    ASSERT_TRUE(test::settledIdle(*system));
    {
        zv::test::ModalDriver driver;
        driver.answerBox(PENDING_QUESTION, clicking("No"));
        QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
        built.loadVB(path.string(), -1);
        ASSERT_TRUE(driver.waitUntilDone());
        ASSERT_EQ(loaded.count(), 1);
    }
    // The time line's run of the frame on view started with the load and may still run: the
    // new load closes the file under it.
    ASSERT_TRUE(open(next));
    EXPECT_TRUE(watcher.future().isFinished());
    EXPECT_EQ(coordinator().currentFile(), next.string());
    EXPECT_TRUE(test::settledIdle(*system));
    coordinator().close(true);
    EXPECT_TRUE(zv::test::readersAccept(path));
    const OnDisk stored = readBack(path);
    EXPECT_EQ(stored.times.size(), 3u);
    EXPECT_TRUE(zv::test::readersAccept(next));
}

TEST_F(SarnikMainWindowFilesTest, YesReconstructsEveryPendingFrameSavesAndCompletesOnce)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "reconstructed.vol");
    ASSERT_TRUE(openPendingAndSettle(path));
    EXPECT_TRUE(built.processPending()->isEnabled());
    int completions = 0;
    zv::test::ModalDriver driver;
    driver.answerBox(PENDING_QUESTION, clicking("Yes"));
    built.process_pending_frames(
        true, [&completions] { ++completions; }, -1, -1, false);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_TRUE(test::waitFor([&] { return completions > 0; }, 240s));
    EXPECT_EQ(manager().archive()->pendingFrames(-1, -1).size(), 0u);
    EXPECT_FALSE(manager().unsaved());
    EXPECT_FALSE(built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames));
    // Nothing further arrives for this run.
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 1);
    coordinator().close(true);
    const OnDisk stored = readBack(path);
    EXPECT_EQ(stored.pending, 0u);
    EXPECT_EQ(stored.times.size(), 3u);
    EXPECT_TRUE(zv::test::readersAccept(path));
}

TEST_F(SarnikMainWindowFilesTest, AYesForAFileClosedWhileTheQuestionWasOpenStartsNothing)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "closed-while-asked.vol");
    ASSERT_TRUE(openPendingAndSettle(path));
    const std::string before = bytesOf(path);
    const QFutureWatcher<bool>& watcher = system->acquisitionApi().offlineReconstructionState()->watcher();
    QSignalSpy started(&watcher, &QFutureWatcherBase::started);
    int completions = 0;
    zv::test::LogCapture log;
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer yes = clicking("Yes");
    // The question serves events: the file goes before the answer comes.
    yes.inspect = [&](QWidget*) { coordinator().close(true); };
    driver.answerBox(PENDING_QUESTION, yes);
    built.process_pending_frames(
        true, [&completions] { ++completions; }, -1, -1, false);
    ASSERT_TRUE(driver.waitUntilDone());
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames));
    EXPECT_FALSE(built.userFeedback().progressDialog(ZVProgressDialog::Saving));
    EXPECT_TRUE(log.contains("was closed while its pending frames were asked about", spdlog::level::info));
    EXPECT_TRUE(bytesOf(path) == before) << "the closed file changed";
    EXPECT_EQ(readBack(path).pending, 2u);
}

TEST_F(SarnikMainWindowFilesTest, CancelShowsCancellingThenSavesAndCompletes)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "cancelled.vol");
    ASSERT_TRUE(openPendingAndSettle(path));
    const std::size_t left = manager().archive()->pendingFrames(-1, -1).size();
    ASSERT_EQ(left, 2u);
    int completions = 0;
    QSignalSpy aborts(&built, &SarnikMainWindow::abort);
    built.process_pending_frames(
        false, [&completions] { ++completions; }, -1, -1, true);
    ZVProgressDialog* running = built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames);
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->labelText(), QStringLiteral("Acquisition Finished. Process 2 pending frames"));
    const QFutureWatcher<bool>& watcher = system->acquisitionApi().offlineReconstructionState()->watcher();
    ASSERT_TRUE(test::waitFor([&] { return watcher.isRunning() || completions > 0; }, 60s));
    built.progressAbort(ZVProgressDialog::PendingFrames);
    EXPECT_EQ(aborts.count(), 1);
    if (completions == 0) {
        ZVProgressDialog* cancelling = built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames);
        ASSERT_NE(cancelling, nullptr);
        EXPECT_EQ(cancelling->labelText(), QStringLiteral("Cancelling..."));
    }
    ASSERT_TRUE(test::waitFor([&] { return completions > 0; }, 240s));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames));
    EXPECT_FALSE(manager().unsaved());
    // The calibration's cancel is told apart.
    QSignalSpy calibration(&built, &SarnikMainWindow::calibrationAbort);
    built.progressAbort(ZVProgressDialog::Calibration);
    EXPECT_EQ(calibration.count(), 1);
    EXPECT_EQ(aborts.count(), 1);
}

TEST_F(SarnikMainWindowFilesTest, ARunCancelledByACloseNeitherSavesNorCompletes)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "closed-under.vol");
    ASSERT_TRUE(openPendingAndSettle(path));
    int completions = 0;
    zv::test::LogCapture log;
    built.process_pending_frames(
        false, [&completions] { ++completions; }, -1, -1, false);
    const QFutureWatcher<bool>& watcher = system->acquisitionApi().offlineReconstructionState()->watcher();
    ASSERT_TRUE(test::waitFor([&] { return watcher.isRunning() || completions > 0; }, 60s));
    ASSERT_EQ(completions, 0) << "the run ended before the close";
    // The close cancels the run; what was to follow it belonged to the file that went.
    coordinator().close(true);
    ASSERT_TRUE(test::waitFor(
        [&] { return watcher.isFinished() && !built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames); },
        120s));
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(log.contains("The reconstructed frames were not saved"));
    EXPECT_TRUE(log.contains("was closed during its pending frames' run: nothing is saved", spdlog::level::info));
    EXPECT_FALSE(built.userFeedback().progressDialog(ZVProgressDialog::Saving));
    EXPECT_TRUE(zv::test::readersAccept(path));
}

TEST_F(SarnikMainWindowFilesTest, ThePendingFramesQuestionComesOnceTheLoadedSignalHasReachedEveryReceiver)
{
    makeWindow();
    ASSERT_TRUE(test::settledIdle(*system));
    const fs::path path = copyOf(files->pending, "asked-after.vol");
    // A receiver of the loaded signal after the window's own: the question's modal loop must not
    // run while the signal is still on its way.
    QObject later;
    bool signalOver = false;
    std::optional<bool> overWhenAsked;
    QObject::connect(&manager(), &storage::VolFileManager::archiveLoaded, &later, [&signalOver] { signalOver = true; });
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer no = clicking("No");
    no.inspect = [&](QWidget*) { overWhenAsked = signalOver; };
    driver.answerBox(PENDING_QUESTION, no);
    ASSERT_TRUE(open(path));
    ASSERT_TRUE(driver.waitUntilDone()) << [&driver] {
        std::string seen;
        for (const zv::test::ModalRecord& record : driver.records())
            seen += record.className.toStdString() + " \"" + record.text.toStdString()
                    + "\": " + record.problem.toStdString() + "\n";
        return seen;
    }();
    ASSERT_TRUE(overWhenAsked.has_value());
    EXPECT_TRUE(*overWhenAsked);
    ASSERT_TRUE(test::waitFor([&] { return viewRunOver(*system, *window, manager()); }, 120s));
    EXPECT_EQ(manager().archive()->pendingFrames(-1, -1).size(), 2u);
}

TEST_F(SarnikMainWindowFilesTest, WithoutADeviceTheRunEndsAndCompletes)
{
    SarnikMainWindow& built = makeWindow();
    const fs::path path = copyOf(files->pending, "no-device.vol");
    ASSERT_TRUE(openPendingAndSettle(path));
    gpu::HostPlatform none;
    none.devices.clear();
    gpu::ScopedHostPlatform noDevice(none);
    ASSERT_TRUE(test::settledIdle(*system));
    int completions = 0;
    // Whatever the interface reports of the failed start is answered.
    zv::test::ModalDriver driver(5s);
    driver.answerNext(clicking("OK"));
    built.process_pending_frames(
        false, [&completions] { ++completions; }, -1, -1, false);
    ASSERT_TRUE(test::waitFor([&] { return completions > 0; }, 120s));
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(built.userFeedback().progressDialog(ZVProgressDialog::PendingFrames));
    driver.waitUntilDone();
}

// --- Saving and exporting ------------------------------------------------------------------

struct RangeCase
{
    const char* name;
    std::int64_t markerA;
    std::int64_t markerB;
    std::vector<double> times;
};

class SaveRangeTest : public SarnikMainWindowFilesTest, public ::testing::WithParamInterface<RangeCase>
{
};

TEST_P(SaveRangeTest, SaveFourDWritesTheMarkedFramesAndOpensTheCopy)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    const fs::path source = copyOf(files->ri, "source.vol");
    ASSERT_TRUE(open(source));
    QMetaObject::invokeMethod(&built, "setMarkerAFromTimePanel", Q_ARG(std::int64_t, GetParam().markerA));
    QMetaObject::invokeMethod(&built, "setMarkerBFromTimePanel", Q_ARG(std::int64_t, GetParam().markerB));
    const fs::path target = scratch.path() / "range.vol";
    zv::test::ModalDriver driver;
    driver.answerNext(choosing(target));
    QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
    QAction* save4D = action("Save4D");
    ASSERT_NE(save4D, nullptr);
    ASSERT_TRUE(save4D->isEnabled());
    save4D->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_TRUE(test::waitFor(
        [&] {
            return loaded.count() > 0
                   && loaded.last().at(0).value<boost::filesystem::path>().string() == target.string();
        },
        120s));
    ASSERT_TRUE(test::waitFor([&] { return built.hasFrameAccessor(); }));
    EXPECT_EQ(coordinator().currentFile().string(), target.string());
    QSettings stored;
    EXPECT_EQ(fs::path(stored.value("Paths/saveVB4D").toString().toStdString()), scratch.path());
    coordinator().close(true);
    EXPECT_EQ(readBack(target).times, GetParam().times);
    EXPECT_TRUE(zv::test::readersAccept(target));
    EXPECT_EQ(readBack(source).times.size(), static_cast<std::size_t>(TIME_POINTS));
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveRangeTest,
                         ::testing::Values(RangeCase{"marked", 2000, 6000, {2.0, 4.0, 6.0}},
                                           RangeCase{"fromZero", 0, 4000, {0.0, 2.0, 4.0}},
                                           RangeCase{"reversed", 6000, 2000, {0.0, 2.0, 4.0, 6.0, 8.0}},
                                           RangeCase{"reset", 0, 0, {0.0, 2.0, 4.0, 6.0, 8.0}}),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST_F(SarnikMainWindowFilesTest, SaveThreeDWritesTheFrameOnView)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    const fs::path source = copyOf(files->ri, "source.vol");
    ASSERT_TRUE(open(source, 6000));
    ASSERT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 6000; }));
    const fs::path target = scratch.path() / "frame.vol";
    zv::test::ModalDriver driver;
    driver.answerNext(choosing(target));
    QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
    // The export ends before the window listens to it, as on a busy machine: it reopens the file all the same.
    PoolEndsFirst order;
    built.installEventFilter(&order);
    action("Save3D")->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_TRUE(test::waitFor([&] { return order.held; }));
    built.removeEventFilter(&order);
    EXPECT_TRUE(order.ended);
    ASSERT_TRUE(test::waitFor(
        [&] {
            return loaded.count() > 0
                   && loaded.last().at(0).value<boost::filesystem::path>().string() == target.string();
        },
        120s));
    coordinator().close(true);
    EXPECT_EQ(readBack(target).times, std::vector<double>{6.0});
}

TEST_F(SarnikMainWindowFilesTest, ExportingOntoTheOpenFileIsRefused)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    const fs::path source = copyOf(files->ri, "source.vol");
    const std::string before = bytesOf(source);
    ASSERT_TRUE(open(source));
    zv::test::ModalDriver driver;
    driver.answerNext(choosing(source));
    driver.answerNext(clicking("Yes")); // the file dialog's own question: replace it?
    driver.answerNext(clicking("OK"));
    action("Save4D")->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 3u);
    EXPECT_EQ(driver.records()[2].text, QStringLiteral("Error"));
    EXPECT_EQ(driver.records()[2].informativeText,
              QStringLiteral("You can't export to the file %1, because it's the file that's currently opened.")
                  .arg(QString::fromStdString(source.string())));
    EXPECT_EQ(coordinator().currentFile().string(), source.string());
    EXPECT_TRUE(built.hasFrameAccessor());
    coordinator().close(true);
    EXPECT_TRUE(bytesOf(source) == before) << "the refused export changed the open file";
}

TEST_F(SarnikMainWindowFilesTest, AFailedExportShowsItsErrorAndReopensNothing)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    const fs::path source = copyOf(files->ri, "source.vol");
    ASSERT_TRUE(open(source));
    // The source is cut short on disk while the dialog is up: the copy cannot read its frames.
    const fs::path target = scratch.path() / "copy.vol";
    zv::test::ModalAnswer chosen = choosing(target);
    chosen.inspect = [&source](QWidget*) { fs::resize_file(source, 100); };
    zv::test::ModalDriver driver;
    driver.answerNext(chosen);
    // The error is up while the run ends and the window lets the process go, as when the user
    // reads it: the window is left sound once it is answered.
    zv::test::ModalAnswer read = clicking("OK");
    bool poolEnded = false;
    read.inspect = [&poolEnded](QWidget*) { poolEnded = QThreadPool::globalInstance()->waitForDone(60000); };
    driver.answerNext(read);
    QSignalSpy loaded(&manager(), &storage::VolFileManager::archiveLoaded);
    action("Save4D")->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    const auto exportError = [&] {
        for (const zv::test::ModalRecord& record : driver.records())
            if (record.text == QStringLiteral("Export error"))
                return true;
        return false;
    };
    EXPECT_TRUE(exportError());
    EXPECT_TRUE(poolEnded);
    ASSERT_TRUE(test::waitFor([&] { return built.findChildren<QProgressDialog*>().isEmpty(); }, 60s));
    EXPECT_EQ(loaded.count(), 0);
    EXPECT_EQ(coordinator().currentFile().string(), source.string());
}

/// Whether the picture holds more than one colour: a button drawn with its icon.
bool drawn(const QImage& picture)
{
    if (picture.isNull())
        return false;
    const QRgb first = picture.pixel(0, 0);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != first)
                return true;
    return false;
}

/// Whether the screen shows the window's 3D bar as the bar draws itself: nothing covers it.
bool barOnScreen(SarnikMainWindow& built)
{
    const QRect place = built.bar()->geometry();
    const QImage shown = QGuiApplication::primaryScreen()
                             ->grabWindow(0, place.x(), place.y(), place.width(), place.height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    return shown == built.bar()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST_F(SarnikMainWindowFilesTest, AScreenshotGetsItsSuffixAndRecordingTwiceStartsAndStops)
{
    // One accepted file dialog a process: the file dialog keeps process-wide state from one
    // dialog to the next, and a second accepted dialog of a process is now and then left unanswered.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(open(files->ri));
    ASSERT_TRUE(test::waitFor([&] { return built.sliceView()->isVisible(); }, 60s));
    zv::test::ModalDriver driver;
    driver.answerNext(choosing(scratch.path() / "shot"));
    action("Save Screenshot")->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_FALSE(QImage(QString::fromStdString((scratch.path() / "shot.png").string())).isNull());

    QSignalSpy movie(&built, &SarnikMainWindow::saveMovie3D);
    ASSERT_TRUE(test::waitFor([&] { return built.bar()->width() > 0 && built.recordButton()->isVisible(); }, 10s))
        << "the 3D bar never showed";
    QAction* record = action("Record Movie");
    ASSERT_NE(record, nullptr);
    const QImage idle = built.recordButton()->grab().toImage();
    zv::test::ModalAnswer movieFile = choosing(scratch.path() / "movie");
    QStringList filters;
    movieFile.inspect = [&filters](QWidget* dialog) {
        if (auto* files = qobject_cast<QFileDialog*>(dialog))
            filters = files->nameFilters();
    };
    driver.answerNext(movieFile);
    record->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_EQ(filters, (QStringList{"Movie files (*.avi)", "All files (*.*)"}));
    // While it records, the menu item and the bar's button say so and how to stop; the bar is
    // still there above the view, on the screen itself.
    EXPECT_EQ(record->text().toStdString(), "Stop Recording Movie");
    EXPECT_EQ(built.recordButton()->toolTip().toStdString(), "Recording: click to stop the movie");
    EXPECT_TRUE(built.bar()->isVisible());
    EXPECT_TRUE(built.recordButton()->isVisible());
    EXPECT_TRUE(built.screenshot3D()->isVisible());
    EXPECT_NE(built.recordButton()->grab().toImage(), idle) << "the button looks as it did before";
    ASSERT_TRUE(test::waitFor([&] { return barOnScreen(built); })) << "the 3D bar is covered";
    record->trigger();
    EXPECT_EQ(record->text().toStdString(), "Record Movie");
    EXPECT_EQ(built.recordButton()->toolTip().toStdString(), "Record Movie");
    ASSERT_EQ(movie.count(), 2);
    EXPECT_TRUE(movie.at(0).at(0).toBool());
    EXPECT_EQ(movie.at(0).at(1).toString(), QString::fromStdString((scratch.path() / "movie.avi").string()));
    EXPECT_FALSE(movie.at(1).at(0).toBool());
    EXPECT_TRUE(movie.at(1).at(1).toString().isEmpty());
}

TEST_F(SarnikMainWindowFilesTest, TheThreeDBarShowsItsButtonsOverTheViewAtEverySizeTheWindowTakesAndWhileRecording)
{
    // One accepted file dialog a process (see the case above).
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow(true);
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(open(files->ri));
    // The smallest window still has room for its views; a smaller size asked for is not taken.
    const QSize smallest = built.minimumSize();
    EXPECT_GE(smallest.width(), 600);
    EXPECT_GE(smallest.height(), 400);
    const struct
    {
        const char* what;
        QSize asked;
    } sizes[] = {{"wide", QSize(1280, 720)}, {"narrow", QSize(700, 500)}, {"narrow for its height", QSize(700, 620)},
                 {"tall", QSize(640, 1000)}, {"the smallest", smallest},  {"below the smallest", QSize(300, 200)}};
    // While a movie records, the view keeps the size the recording started at (its frames' size)
    // inside its place in the window; the bar stays over that place.
    const auto barShows = [&](const std::string& when, bool recording) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(when + ", " + size.what);
            built.resize(size.asked);
            const QSize taken = size.asked.expandedTo(smallest);
            QWidget* view = built.vtkView();
            QWidget* place = view->parentWidget();
            // The view fills its place once the place's layout has run.
            ASSERT_TRUE(test::waitFor([&] {
                return built.size() == taken
                       && built.bar()->geometry()
                              == bar3DRect(built.geometry(), built.menuBarWidget()->frameGeometry().height(), 2)
                       && (recording || view->geometry() == place->rect());
            })) << built.width()
                << " x " << built.height() << ", the view " << view->width() << " x " << view->height() << " in "
                << place->width() << " x " << place->height();
            const QRect placeOnScreen(place->mapToGlobal(QPoint(0, 0)), place->size());
            EXPECT_TRUE(view->isVisible());
            EXPECT_TRUE(placeOnScreen.contains(built.bar()->geometry()))
                << "the bar at " << built.bar()->x() << ", " << built.bar()->y() << " over a view of "
                << placeOnScreen.width() << " x " << placeOnScreen.height() << " at " << placeOnScreen.x() << ", "
                << placeOnScreen.y();
            EXPECT_TRUE(built.bar()->isVisible());
            for (QToolButton* button : {built.screenshot3D(), built.recordButton()}) {
                EXPECT_TRUE(button->isVisible());
                EXPECT_GT(button->width(), 0);
                EXPECT_GT(button->height(), 0);
                EXPECT_TRUE(drawn(button->grab().toImage())) << button->toolTip().toStdString();
            }
            // On the screen itself, above the window.
            EXPECT_TRUE(test::waitFor([&] { return barOnScreen(built); })) << "the 3D bar is covered";
        }
    };
    barShows("before recording", false);
    built.resize(1280, 720);

    QAction* record = action("Record Movie");
    ASSERT_NE(record, nullptr);
    zv::test::ModalDriver driver;
    driver.answerNext(choosing(scratch.path() / "movie"));
    record->trigger();
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(record->text().toStdString(), "Stop Recording Movie");
    barShows("while recording", true);
    EXPECT_EQ(record->text().toStdString(), "Stop Recording Movie");
    record->trigger();
    EXPECT_EQ(record->text().toStdString(), "Record Movie");
}

// --- Pictures ------------------------------------------------------------------------------

TEST_F(SarnikMainWindowFilesTest, PictureOfTheTwoChannelFileAtFrameThree)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    double shown = -1.0;
    QObject receiver;
    QObject::connect(
        &system->postprocessing().stainsManager(), &NewStainsManager::newStainedRIPlane, &receiver,
        [&shown](const framedata::StainedRIPlane& plane) { shown = plane.annotations().timepoint().value().count(); });
    ASSERT_TRUE(open(files->twoChannels, 6000));
    ASSERT_TRUE(test::waitFor([&] { return shown == 6.0 && built.sliceView()->isVisible(); }, 60s));
    ASSERT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 6000; }));
    // The RI colour map on the middle plane, whichever mode and plane the cases before left, and
    // the planes that this asks for drawn before the picture.
    QSignalSpy planes(&system->postprocessing().stainsManager(), &NewStainsManager::newStainedRIPlane);
    system->postprocessing().stainsManager().setMode(NewStainsManager::Mode::RI);
    system->postprocessing().stainsManager().setZSlice(0);
    for (qsizetype seen = -1; seen != planes.count();) {
        seen = planes.count();
        QDeadlineTimer quiet(500ms);
        while (!quiet.hasExpired() && planes.count() == seen)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(shown, 6.0);
    // The title names the file alone: its folder changes from run to run.
    built.menuBarWidget()->setTitle(QStringLiteral("two-channels.vol"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(zv::test::matchesScreenshot(built.grab().toImage(), test::screen("main-window-two-channels.png")));
}

} // namespace
} // namespace zv::sarnikui
