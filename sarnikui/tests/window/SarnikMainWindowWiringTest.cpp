// The acquisition main window's wiring on a system of the application's emulated model: each
// row of its own widgets' connections seen through the stains manager, the window and the views
// it drives; the rows of the 3D view only with the view; and the rows of the microscope
// information, the open file and the acquisition machine on the emulated microscope, exit last
// in a process of its own.

#include "SarnikuiTestSupport.h"
#include "system/EmulatedSystem.h"
#include "window/WindowTestFiles.h"

#include <sarnikui/SarnikMainWindow.h>
#include <sarnikui/auxiliary/UserFeedback.h>
#include <sarnikui/auxiliary/ZVProgressDialog.h>
#include <sarnikui/widgets/QFancyMenuBar.h>
#include <sarnikui/widgets/QFluoAndSphereControlsWrapper.h>
#include <sarnikui/widgets/QHelpFrame.h>
#include <sarnikui/widgets/QITimeLine.h>
#include <sarnikui/widgets/QIStainPicker.h>
#include <sarnikui/widgets/QImageVisualization.h>
#include <sarnikui/widgets/QStainInfoDialog.h>
#include <sarnikui/widgets/QTimePanel.h>
#include <sarnikui/widgets/QVTKImageWidget.h>

#include <system/ZVSystem.h>

#include <acquisition/Api.h>
#include <api/NewStainsManager.h>
#include <api/PostProcessingManager.h>
#include <definitions/fluo/FluoChannel.h>
#include <devices/Morvane.h>
#include <devices/MorvaneInfo.h>
#include <gui/QInteractiveSlider.h>
#include <processing/backend/NonThreadedScheduler.h>
#include <processing/backend/Scheduler.h>
#include <processing/backend/ThreadPoolScheduler.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/IsolatedSettings.h>
#include <testsupport/LogCapture.h>
#include <testsupport/ModalDriver.h>
#include <testsupport/Screenshot.h>
#include <testsupport/TemporaryDir.h>
#include <zvtools/ColorMap.h>
#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

namespace zv::sarnikui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Mode = NewStainsManager::Mode;

// The system is started with these options once for the suite, so what one case changes in it (the
// stains mode, the open file, the processing flag) is still there for the next unless it is put
// back.
const QStringList HARDWARE_OPTIONS{"--zv", "ZVK4", "--fluo", "MOCK", "--stage", "MOCK"};

// Made after the system has started and deleted in TearDownTestSuite. The cases read these files
// and none writes to them, which is what lets them share one copy.
struct Files
{
    // Owns the directory both paths point into, so the paths are valid for as long as this struct
    // lives.
    zv::test::TemporaryDir dir;
    // Small volumes with frames at 0, 2, 4, 6 and 8 s. The time line rows depend on that: 4000 and
    // 8000 ms are frames, 123 ms is not.
    fs::path ri;
    // Plain text under a .vol name, so that loading it fails at the recognition of the format.
    fs::path broken;
};

// The system and the files belong to the suite, the settings and the window to each case. A case
// calls makeWindow first and then, if it needs a volume, openVolume, which works on the window
// made before it.
class SarnikMainWindowWiringTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // On failure the pointer stays null and no file is written. SetUp then fails each case,
        // and the destructor skips whatever needs a system.
        system = test::startSharedSystem(HARDWARE_OPTIONS);
        if (!system)
            return;
        files = new Files;
        files->ri = files->dir.path() / "ri.vol";
        // False leaves out the fluorescence images: the file has refractive index volumes only.
        test::writeVolumes(files->ri, false);
        files->broken = files->dir.path() / "broken.vol";
        // The stream is a temporary, closed at the end of this statement, so the text is on disk
        // before a case loads it.
        std::ofstream(files->broken) << "not an archive";
    }
    static void TearDownTestSuite()
    {
        // Still null when the system did not start; deleting null does nothing.
        delete files;
        files = nullptr;
        test::stopSharedSystem(system);
    }

    // The members are built before this body runs, so the look is applied with the isolated
    // settings already in place and before any window exists.
    SarnikMainWindowWiringTest() { test::useApplicationLook(); }
    // The order matters: first the system lets go of the window, then the window goes, then the
    // file it showed is closed, and last the deletions still queued are carried out.
    ~SarnikMainWindowWiringTest() override
    {
        if (system) {
            // The listener set by makeWindow holds a plain pointer to the window. Left in place,
            // it would be called with a dead window as soon as another accessor came.
            system->listenToFrameAccessorAvailability({});
            // The stains manager outlives the window and keeps its mode. Back in RI, the next case
            // starts on the RI colour map, which the colour map case expects to be the grayscale
            // one.
            stains().setMode(Mode::RI);
        }
        window.reset();
        // Closed after the window is gone, so that the signals of the close reach no window.
        // Without an open file there is nothing to close.
        if (system && coordinator().mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
            coordinator().close(true);
        // Objects given to deleteLater wait for an event loop that may not run between cases.
        // Delivering their deletions here keeps them from living on into the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies and the helpers
        // below use both pointers without checking them.
        ASSERT_NE(system, nullptr);
        ASSERT_NE(files, nullptr);
    }

    static storage::OpenedFilesCoordinator& coordinator() { return system->openedFilesCoordinator(); }
    static NewStainsManager& stains() { return system->postprocessing().stainsManager(); }

    // Writes the settings, builds the window on the shared services and connects it to the
    // system's frame accessors. With vtkEnabled false the window has no fluorescence and sphere
    // panel.
    SarnikMainWindow& makeWindow(bool vtkEnabled = false)
    {
        {
            // The block ends the QSettings object before the window is built, and its destructor
            // writes out what is still pending, so the window finds these values.
            QSettings stored;
            stored.setValue("Version", "1.0");
            stored.setValue("MainWindow/FirstInstall", false);
            stored.setValue("MainWindow/Size", QSize(1280, 720));
            stored.setValue("MainWindow/Position", QPoint(0, 0));
            stored.setValue("MainWindow/HelpDisplay", false);
        }
        // The new window is built before the assignment destroys an earlier one. A case that makes
        // a second window resets the first itself, so that two never stand on the same services at
        // once.
        window = std::make_unique<SarnikMainWindow>(system->morvaneInfo(), coordinator(), system->exportCore(),
                                                    system->acquisitionApi(), system->storageImageDispatcher(),
                                                    system->postprocessing(), vtkEnabled);
        SarnikMainWindow* built = window.get();
        // This is the way an opened file reaches the window: the system hands over the accessor
        // and the window takes it. Without this listener hasFrameAccessor would not become true
        // and openVolume would run into its time limit.
        system->listenToFrameAccessorAvailability(
            [built](std::shared_ptr<storage::FrameAccessor> accessor) { built->setFrameAccessor(accessor); });
        return *built;
    }

    /// The stains manager switches modes only once it has a volume.
    ::testing::AssertionResult openVolume()
    {
        // Watched before the load starts, so that a signal sent from within loadVB is counted too.
        QSignalSpy loaded(&coordinator().mainVolFile(), &storage::VolFileManager::archiveLoaded);
        window->loadVB(files->ri.string(), -1);
        // The signal and the accessor come by separate ways, so both are awaited before the window
        // is used.
        if (!test::waitFor([&] { return loaded.count() > 0 && window->hasFrameAccessor(); }, 60s))
            return ::testing::AssertionFailure() << "the volume did not open";
        // The stains manager gets its volume by a way of its own, possibly after the window has
        // its accessor, and a mode set before that would not be taken.
        if (!test::waitFor([&] { return stains().canCreateStain(); }, 60s))
            return ::testing::AssertionFailure() << "the stains manager has no volume";
        // The mode is read back below because a refusal is otherwise silent. Callers can count on
        // starting in 3D, which makes a later switch to 2D a real change.
        stains().setMode(Mode::ThreeD);
        if (stains().mode() != Mode::ThreeD)
            return ::testing::AssertionFailure() << "the stains manager takes no mode";
        return ::testing::AssertionSuccess();
    }

    // Dereferenced by coordinator() and stains(), which may therefore be called only when the
    // suite's system has started.
    static inline ZVSystem* system = nullptr;
    static inline Files* files = nullptr;
    // Declared before the window and so destroyed after it: whatever the window stores on its way
    // out still goes to the isolated settings.
    zv::test::IsolatedSettings isolated;
    // Null until makeWindow is called; openVolume needs it set.
    std::unique_ptr<SarnikMainWindow> window;
};

// --- the window's own widgets ----------------------------------------------------------------

TEST_F(SarnikMainWindowWiringTest, TheSlicesSliderMovesTheSliceByItsDifference)
{
    // In a process of its own: before any file the stains manager counts 96 planes, on which the
    // steps stay inside; after a file of a few planes (another case's) they would be clamped.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    // The steps reach 5 planes above the start. This check fails early, with a clear reason, if
    // the manager counts too few planes for them to pass without clamping.
    ASSERT_GE(stains().numberOfSlices(), 16);
    const int start = stains().currentZ();
    // Each pair is a slider value and its difference from the value before, the first one counted
    // from 0: 5 - 0 = 5, 2 - 5 = -3, 2 - 2 = 0. The plane goes to start + 5, start + 2 and stays
    // there.
    const std::vector<std::pair<int, int>> steps{{5, 5}, {2, -3}, {2, 0}};
    int expected = start;
    for (const auto& [value, difference] : steps) {
        SCOPED_TRACE(value);
        // The slider itself moves only while a file is open.
        emit built.slices()->valueChanged(value);
        // The window's index is the slider's own value, while the manager's plane only moves by
        // the differences, so the expected plane is summed up from the start.
        expected += difference;
        EXPECT_EQ(built.currentSliceIndex(), value);
        EXPECT_EQ(stains().currentZ(), expected);
    }
    // The last difference is 0 - 2 = -2, which takes the plane from start + 2 back to the start:
    // the steps leave no drift.
    emit built.slices()->valueChanged(0);
    EXPECT_EQ(stains().currentZ(), start);
}

// The signals are emitted directly instead of moving the mouse, so what is tested is the
// connection and its receiver. The volume is needed because the manager would otherwise refuse the
// modes.
TEST_F(SarnikMainWindowWiringTest, SliderPressesSwitchToTwoDAndReleasesToThreeD)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openVolume());
    const std::vector<std::pair<const char*, QInteractiveSlider*>> rows{
        {"Opacity", built.opacity()}, {"Edge Softness", built.edgeSoftness()}, {"Overlay", built.overlay()}};
    for (const auto& [name, slider] : rows) {
        SCOPED_TRACE(name);
        emit slider->sliderPressed();
        EXPECT_EQ(stains().mode(), Mode::TwoD);
        // The mode is already 2D here. A press that toggled instead of setting the mode would go
        // back to 3D and fail the check.
        emit slider->sliderPressed();
        EXPECT_EQ(stains().mode(), Mode::TwoD) << "a press without release stays in 2D";
        emit slider->sliderReleased();
        EXPECT_EQ(stains().mode(), Mode::ThreeD);
    }
    // The mode button: any mode but RI goes to RI, RI goes to 3D.
    stains().setMode(Mode::TwoD);
    emit built.colorMapStaining()->pressed();
    EXPECT_EQ(stains().mode(), Mode::RI);
    emit built.colorMapStaining()->pressed();
    EXPECT_EQ(stains().mode(), Mode::ThreeD);
    // Raw / Processed flips the post-processing manager.
    PostProcessingManager& manager = system->postprocessing();
    // Read rather than assumed, since the manager is shared with the other cases. The second press
    // below restores it, which the fixture's destructor does not do.
    const bool before = manager.appliesProcessing();
    emit built.rawProcessed()->pressed();
    EXPECT_EQ(manager.appliesProcessing(), !before);
    emit built.rawProcessed()->pressed();
    EXPECT_EQ(manager.appliesProcessing(), before);
}

// The maps are compared by address, so the checks also rest on invert() giving the same object
// each time it is called on the same map. No file is needed.
TEST_F(SarnikMainWindowWiringTest, TheColourMapChoiceAndItsInversionApplyTheirMaps)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_EQ(built.currentColorMap(), &ColorMap::GRAYSCALE);
    built.invertColorMap()->setChecked(true);
    EXPECT_EQ(built.currentColorMap(), ColorMap::GRAYSCALE.invert());
    // The box is still ticked, so the newly chosen map has to arrive inverted, not as it is
    // listed.
    built.colorMapChoice()->setCurrentIndex(4); // "Acid"
    EXPECT_EQ(built.currentColorMap(), ColorMap::KINDLMANN.invert());
    built.invertColorMap()->setChecked(false);
    // Unticking inverts the map in use once more, hence the double inversion in the expected
    // value.
    EXPECT_EQ(built.currentColorMap(), ColorMap::KINDLMANN.invert()->invert());
    const std::vector<std::pair<int, const ColorMap*>> indices{{0, &ColorMap::GRAYSCALE},
                                                               {1, &ColorMap::MAGMA},
                                                               {2, &ColorMap::COOL_TO_WARM},
                                                               {3, &ColorMap::BLACK_BODY},
                                                               {4, &ColorMap::KINDLMANN}};
    // The box is clear now, so each index gives its map as listed. The combo stands at 4 and goes
    // 0, 1, 2, 3, 4: each step is a change, without which QComboBox would send no signal.
    for (const auto& [index, map] : indices) {
        SCOPED_TRACE(index);
        built.colorMapChoice()->setCurrentIndex(index);
        EXPECT_EQ(built.currentColorMap(), map);
    }
    // A cleared box with the box ticked: one more inversion of the map in use.
    built.invertColorMap()->blockSignals(true);
    // With its signals blocked the box becomes ticked without inverting anything, so the map is
    // still the plain one of index 4. The one inversion expected below then comes from the -1
    // signal alone.
    built.invertColorMap()->setChecked(true);
    built.invertColorMap()->blockSignals(false);
    emit built.colorMapChoice()->currentIndexChanged(-1);
    EXPECT_EQ(built.currentColorMap(), ColorMap::KINDLMANN.invert());
}

TEST_F(SarnikMainWindowWiringTest, EveryPickerRowReachesItsReceiver)
{
    // Each of the seven pickers runs through the whole table, on a stain created for it just
    // before.
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openVolume());
    QImageVisualizationEmbed* slice = built.sliceView()->embedded();
    // The slice view draws only over a shown plane.
    ASSERT_TRUE(test::waitFor([&] { return slice->shownImage() != nullptr; }, 60s));
    ASSERT_EQ(built.pickers().size(), 7u);
    // Looks the stain up in the manager itself, not in the picker. An empty result means that the
    // manager holds no stain of this id; otherwise the first element carries colour, name and
    // visibility.
    const auto stored = [](int id) { return stains().stainProperties(id); };
    using Row = std::pair<const char*, std::function<void(QIStainPicker*)>>;
    // In the order the rows are made; the rows after the fourth work on a stain of the picker's
    // id that the manager holds.
    const std::vector<Row> rows{
        {"canCreateStainChanged",
         [&](QIStainPicker* picker) {
             // Emitted on the manager's behalf, without changing what the manager holds. The row
             // ends on true, so the picker is enabled for the rows that follow.
             emit stains().canCreateStainChanged(false);
             EXPECT_FALSE(picker->isEnabled());
             emit stains().canCreateStainChanged(true);
             EXPECT_TRUE(picker->isEnabled());
         }},
        {"deselectPickers",
         [&](QIStainPicker* picker) {
             // One change is expected for each picker. The showRequest row of the picker before
             // left the selection at -1, so selecting this one is always a change.
             QSignalSpy selected(&stains(), &NewStainsManager::selectedStainChanged);
             emit picker->deselectPickers(picker->id());
             ASSERT_EQ(selected.count(), 1);
             EXPECT_EQ(built.selectedStain(), picker->id());
         }},
        {"stainsChanged",
         [&](QIStainPicker* picker) {
             // This stain exists only in the emitted list and is not added to the manager. The
             // empty list at the end clears the picker's display but leaves the manager's stain
             // for the later rows.
             Stainwise stain;
             stain.id = picker->id();
             stain.name = "Row";
             emit stains().stainsChanged({stain});
             EXPECT_FALSE(picker->isEmpty());
             emit stains().stainsChanged({});
             EXPECT_TRUE(picker->isEmpty());
         }},
        {"newStainToProcess",
         [&](QIStainPicker* picker) {
             // Put in 3D first, so that the 2D found afterwards is the work of the signal.
             stains().setMode(Mode::ThreeD);
             emit picker->newStainToProcess(picker->id(), "New", QColor(Qt::red));
             EXPECT_EQ(stains().mode(), Mode::TwoD);
             EXPECT_EQ(slice->interactionMode(), QImageVisualizationEmbed::StainDrawing);
         }},
        {"colorSet",
         [&](QIStainPicker* picker) {
             emit picker->colorSet(picker->id(), StainColor(10, 20, 30));
             ASSERT_TRUE(stored(picker->id()));
             EXPECT_EQ(std::get<0>(*stored(picker->id())).color, StainColor(10, 20, 30));
         }},
        {"nameSet",
         [&](QIStainPicker* picker) {
             emit picker->nameSet(picker->id(), "Renamed");
             ASSERT_TRUE(stored(picker->id()));
             EXPECT_EQ(std::get<0>(*stored(picker->id())).name, "Renamed");
         }},
        {"showRequest",
         [&](QIStainPicker* picker) {
             // Without this the -1 expected below could be a selection that was never made.
             ASSERT_EQ(built.selectedStain(), picker->id());
             emit picker->showRequest(picker->id(), false);
             ASSERT_TRUE(stored(picker->id()));
             EXPECT_FALSE(std::get<0>(*stored(picker->id())).isVisible);
             EXPECT_EQ(built.selectedStain(), -1) << "a hidden stain is no longer selected";
         }},
        {"deleteRequest",
         [&](QIStainPicker* picker) {
             // From here on the manager no longer has the stain. The last two rows do not look it
             // up, and the next picker gets a stain of its own.
             emit picker->deleteRequest(picker->id());
             EXPECT_FALSE(stored(picker->id()));
         }},
        {"stopStainToProcess",
         [&](QIStainPicker* picker) {
             // The drawing begun in the fourth row has to have lasted through the edits, the
             // hiding and the deletion, otherwise stopping it would prove nothing.
             ASSERT_EQ(slice->interactionMode(), QImageVisualizationEmbed::StainDrawing);
             emit picker->stopStainToProcess();
             EXPECT_EQ(slice->interactionMode(), QImageVisualizationEmbed::NoMode);
             stains().setMode(Mode::ThreeD);
         }},
        {"requestStainInfo",
         [&](QIStainPicker* picker) {
             emit picker->requestStainInfo(picker->id());
             QStainInfoDialog* dialog = nullptr;
             // The picker's signal returns no dialog, so it is searched for among the top-level
             // widgets. Visibility leaves out one that is closed but not yet deleted.
             for (QWidget* top : QApplication::topLevelWidgets())
                 if (auto* found = qobject_cast<QStainInfoDialog*>(top); found && found->isVisible())
                     dialog = found;
             ASSERT_NE(dialog, nullptr);
             EXPECT_EQ(dialog->stainId(), picker->id());
             // Ids count from 0 and titles from 1: the picker with id 0 opens "Stain 1 Info
             // Dialog".
             EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Stain %1 Info Dialog").arg(picker->id() + 1));
             // Becomes null when the dialog is destroyed, which shows that closing deletes it
             // instead of merely hiding it.
             QPointer<QStainInfoDialog> watched = dialog;
             dialog->reject();
             ASSERT_TRUE(test::waitFor([&] {
                 // Processing events outside a running event loop does not carry out deferred
                 // deletions, so they are sent by hand in each round of the wait.
                 QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                 return watched.isNull();
             }));
         }},
    };
    for (QIStainPicker* picker : built.pickers()) {
        SCOPED_TRACE(picker->id());
        Stainwise stain;
        stain.id = picker->id();
        // Created directly in the manager, because the rows from colorSet to deleteRequest change
        // an existing stain and check the stored result.
        stains().createStain(stain, {{1, 3, 3}, {1, 3, 4}});
        ASSERT_TRUE(stored(picker->id()));
        for (const auto& [name, check] : rows) {
            SCOPED_TRACE(name);
            check(picker);
            // An ASSERT inside a row returns from that lambda only. Stopping here keeps a failed
            // row from dragging the rows that depend on it along.
            ASSERT_FALSE(HasFatalFailure());
        }
    }
}

TEST_F(SarnikMainWindowWiringTest, TheThreeDRowsExistOnlyWithTheThreeDView)
{
    {
        SarnikMainWindow& plain = makeWindow(false);
        EXPECT_EQ(plain.fluoAndSphereControlsPanel(), nullptr);
        // Without the view the density slider drives nothing, and nothing breaks.
        emit plain.riDensity()->valueChanged(150);
    }
    // Destroyed before the second window is built. The system's listener still points to the old
    // one until makeWindow replaces it, so no file may be opened between these two lines.
    window.reset();
    SarnikMainWindow& built = makeWindow(true);
    ASSERT_NE(built.vtkView(), nullptr);
    ASSERT_NE(built.fluoAndSphereControlsPanel(), nullptr);
    emit built.riDensity()->valueChanged(150);
    // The slider counts in hundredths: 150 becomes a density of 1.5.
    EXPECT_DOUBLE_EQ(built.vtkView()->renderingParams().riDensity, 1.5);
    QFluoAndSphereControlsWrapper* sphere = built.fluoAndSphereControlsPanel();
    double plane[6] = {0.25, -0.5, 0.75, 0.0, 1.0, 0.0};
    emit sphere->sendPlaneParams(plane);
    // The signal carries a plain pointer to six values, while the view keeps them as an array; the
    // comparison checks the values and their order.
    const std::array<double, 6> expected{0.25, -0.5, 0.75, 0.0, 1.0, 0.0};
    EXPECT_EQ(built.vtkView()->renderingParams().planeParams, expected);
    // Both values are sent, so the check does not depend on what the view starts with.
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown);
        emit sphere->toggleAxisVisibilityRequest(shown);
        EXPECT_EQ(built.vtkView()->renderingParams().showAxes, shown);
        emit sphere->toggleCaptionVisibilityRequest(shown);
        EXPECT_EQ(built.vtkView()->renderingParams().showText, shown);
    }
    // The fluorescence parameters reach the time line's channel colours and the stains manager,
    // which names a channel it has no steps for.
    emit sphere->paramsChanged(StainColor(1, 2, 3), 40, FluoChannel::GFP);
    EXPECT_EQ(built.timeLineWidget()->currentChannelColours().at(FluoChannel::GFP), StainColor(1, 2, 3));
    {
        zv::test::LogCapture log;
        // 99 is cast to a channel for which the manager has no steps. The signal has to pass
        // through both receivers and end in a warning.
        emit sphere->paramsChanged(StainColor(1, 2, 3), 40, static_cast<FluoChannel>(99));
        EXPECT_TRUE(log.contains("No fluorescence steps for channel 99", spdlog::level::warn));
    }
    // Opened only now: the rows above need no volume, but the slider's switch between 2D and 3D
    // does.
    ASSERT_TRUE(openVolume());
    emit built.fluoAndSphereControlsPanel()->sliderPressed();
    EXPECT_EQ(stains().mode(), Mode::TwoD);
    emit built.fluoAndSphereControlsPanel()->sliderReleased();
    EXPECT_EQ(stains().mode(), Mode::ThreeD);
}

TEST_F(SarnikMainWindowWiringTest, EachControlRowReachesItsReceiver)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openVolume());
    QImageVisualizationEmbed* slice = built.sliceView()->embedded();
    // The measuring and read-out modes start only over a shown plane.
    ASSERT_TRUE(test::waitFor([&] { return slice->shownImage() != nullptr; }, 60s));
    // The time panel is reached as a child of the window, by its type.
    auto* panel = built.findChild<QTimePanel*>();
    ASSERT_NE(panel, nullptr);
    // The top area's own tool buttons, in the order they are made: the 2D snapshot, measuring and
    // read-out buttons, then the mode button.
    auto* top = built.findChild<QWidget*>("TopWidget");
    ASSERT_NE(top, nullptr);
    const QList<QToolButton*> topButtons = top->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(topButtons.size(), 4);
    // The buttons are told apart by position alone. Checking the two that the window gives access
    // to, along with the count of four, anchors the order on which the indices 0 and 3 below rely.
    ASSERT_EQ(topButtons[1], built.measureButton());
    ASSERT_EQ(topButtons[2], built.riButton());
    QToolButton* screenshot2D = topButtons[0];
    QToolButton* modeButton = topButtons[3];

    // A file dialog shows and is cancelled: the button reached the action and its slot.
    const auto opensFileDialog = [](QToolButton* button, const QString& title) {
        zv::test::ModalDriver driver;
        zv::test::ModalAnswer cancel;
        cancel.button = "Cancel";
        // The answer is lined up before the click, because a modal dialog would hold the click
        // until somebody closes it.
        driver.answerNext(cancel);
        emit button->clicked(false);
        ASSERT_TRUE(driver.waitUntilDone());
        ASSERT_EQ(driver.records().size(), 1u);
        EXPECT_EQ(driver.records()[0].className, "QFileDialog");
        EXPECT_EQ(driver.records()[0].windowTitle, title);
    };
    // A mode button of the slice view: the mode and the button's icon follow, both ways.
    const auto switchesMode = [&](QToolButton* button, int mode) {
        // The cache key tells whether two icons share the same contents. It has to differ while
        // the mode is on and be the same again afterwards, so the window must go back to the same
        // icon and not build a new one that looks like it.
        const qint64 off = button->icon().cacheKey();
        emit button->clicked(false);
        EXPECT_EQ(slice->interactionMode(), mode);
        EXPECT_NE(button->icon().cacheKey(), off);
        emit button->clicked(false);
        // The second click ends the mode, so the next row finds the slice view without one.
        EXPECT_EQ(slice->interactionMode(), QImageVisualizationEmbed::NoMode);
        EXPECT_EQ(button->icon().cacheKey(), off);
    };
    using Row = std::pair<const char*, std::function<void()>>;
    // The time panel and the time line drive the same markers and cursor. Their rows use different
    // values (1200 and 100, 3400 and 200, 4000 and 8000), so that a later row cannot pass on what
    // an earlier one left.
    const std::vector<Row> rows{
        {"timePanel mkAChanged",
         [&] {
             emit panel->mkAChanged(1200);
             EXPECT_EQ(built.markers().first, 1200);
         }},
        {"timePanel mkBChanged",
         [&] {
             emit panel->mkBChanged(3400);
             EXPECT_EQ(built.markers().second, 3400);
         }},
        {"timePanel requestFrame",
         [&] {
             emit panel->requestFrame(4000);
             // The cursor may follow after the request has returned, so it is awaited. 4000 ms is
             // the file's frame at 4 s.
             EXPECT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 4000; }));
         }},
        {"timeLine mkAChanged",
         [&] {
             emit built.timeLineWidget()->mkAChanged(100);
             EXPECT_EQ(built.markers().first, 100);
         }},
        {"timeLine mkBChanged",
         [&] {
             emit built.timeLineWidget()->mkBChanged(200);
             EXPECT_EQ(built.markers().second, 200);
         }},
        {"timeLine requestFrame",
         [&] {
             emit built.timeLineWidget()->requestFrame(8000);
             EXPECT_TRUE(test::waitFor([&] { return built.timeLineWidget()->currentCursorMs() == 8000; }));
         }},
        {"timeLine requestFrameReconstruction",
         [&] {
             // A time of no frame: the window looks the frame up, says so and reconstructs nothing.
             zv::test::LogCapture log;
             // The frames lie 2000 ms apart, so 123 ms falls between the first two.
             emit built.timeLineWidget()->requestFrameReconstruction(123);
             EXPECT_TRUE(log.contains("No frame at 123 ms", spdlog::level::warn));
         }},
        {"screenshot2DButton clicked", [&] { opensFileDialog(screenshot2D, "Save ScreenShot"); }},
        {"screenshot3DButton clicked", [&] { opensFileDialog(built.screenshot3D(), "Save ScreenShot"); }},
        {"record3DButton clicked", [&] { opensFileDialog(built.recordButton(), "Save Movie"); }},
        {"modeButton clicked",
         [&] {
             // Read first and compared with its opposite: the row holds whichever mode the window
             // starts in, and two clicks restore it.
             const bool standard = built.isStandardMode();
             emit modeButton->clicked(false);
             EXPECT_EQ(built.isStandardMode(), !standard);
             emit modeButton->clicked(false);
             EXPECT_EQ(built.isStandardMode(), standard);
         }},
        {"primaryScreen availableGeometryChanged",
         [&] {
             // Far from the default position, so that the window has to be moved by the signal.
             // The geometry sent with it is the screen's unchanged one; its arrival is what
             // counts.
             built.move(-20000, -20000);
             QScreen* screen = QGuiApplication::primaryScreen();
             emit screen->availableGeometryChanged(screen->availableGeometry());
             EXPECT_EQ(built.pos(), built.defaultWindowPosition());
         }},
        {"helpFrame closing",
         [&] {
             for (QHelpFrame* frame : built.helpFrames()) {
                 // The display is shared by the help frames and each closing flips it, so the
                 // state is read anew for each frame.
                 const bool displayed = built.isHelpDisplayed();
                 emit frame->closing();
                 EXPECT_EQ(built.isHelpDisplayed(), !displayed);
             }
         }},
        {"measure2DButton clicked",
         [&] { switchesMode(built.measureButton(), QImageVisualizationEmbed::MeasureLine); }},
        {"ri2DButton clicked", [&] { switchesMode(built.riButton(), QImageVisualizationEmbed::DisplayPixel); }},
        {"fancyMenuBar maximize",
         [&] {
             // The same signal maximises the window and then restores it, so sending it twice
             // covers both branches.
             emit built.menuBarWidget()->maximize();
             EXPECT_TRUE(built.isMaximized());
             emit built.menuBarWidget()->maximize();
             EXPECT_FALSE(built.isMaximized());
         }},
        {"fancyMenuBar minimize",
         [&] {
             emit built.menuBarWidget()->minimize();
             EXPECT_TRUE(built.isMinimized());
             // Minimising has no second signal that undoes it here, so the window is restored
             // directly.
             built.showNormal();
         }},
    };
    for (const auto& [name, check] : rows) {
        SCOPED_TRACE(name);
        check();
        ASSERT_FALSE(HasFatalFailure());
    }
}

// --- the services ------------------------------------------------------------------------------

TEST_F(SarnikMainWindowWiringTest, AFirmwareUpdateKeepsItsDialogOpenUntilItsLastEnd)
{
    SarnikMainWindow& built = makeWindow();
    const devices::MorvaneInfo& info = system->morvaneInfo();
    // Asked anew each time instead of keeping a pointer, because the dialog is destroyed when the
    // last update ends.
    const auto dialog = [&] { return built.userFeedback().progressDialog(ZVProgressDialog::FirmwareUpdate); };
    // The updates are counted: true, true, false, false gives 1, 2, 1, 0 users. The dialog appears
    // at 1 and may go only at 0.
    emit info.firmwareUpdating(true);
    ASSERT_TRUE(test::waitFor([&] { return dialog() != nullptr; }));
    emit info.firmwareUpdating(true);
    emit info.firmwareUpdating(false);
    // Gives a close that was queued too early the chance to happen before the dialog is looked
    // for.
    QCoreApplication::processEvents();
    ASSERT_NE(dialog(), nullptr) << "one user is left";
    EXPECT_EQ(dialog()->windowTitle(), "Firmware Updating");
    emit info.firmwareUpdating(false);
    EXPECT_TRUE(test::waitFor([&] { return dialog() == nullptr; }));
}

TEST_F(SarnikMainWindowWiringTest, AFailedLoadShowsOneWarningNamingThePathAndStoragesReason)
{
    makeWindow();
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer ok;
    ok.button = "OK";
    // Lined up before the load, since the warning is modal and would otherwise wait for a click
    // that nobody makes.
    driver.answerNext(ok);
    window->loadVB(files->broken.string(), -1);
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].text,
              QStringLiteral("Error loading file %1.").arg(QString::fromStdString(files->broken.string())));
    // Storage's own text, as it threw it.
    EXPECT_EQ(driver.records()[0].informativeText,
              QStringLiteral("Unknown file format for \"%1\".").arg(QString::fromStdString(files->broken.string())));
    EXPECT_EQ(driver.records()[0].buttons, QStringList{"OK"});
    // The failed load must leave nothing half open: the coordinator is as it was before.
    EXPECT_EQ(coordinator().mode(), storage::OpenedFilesCoordinator::Mode::NO_FILE);
}

// The signal is emitted by hand on an intact file, so the case covers the window's answer to the
// report and not storage's detection of damage. The volume is opened first because the warning
// names the open file.
TEST_F(SarnikMainWindowWiringTest, APartlyCorruptedFileShowsOneWarningNamingTheFile)
{
    makeWindow();
    ASSERT_TRUE(openVolume());
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer ok;
    ok.button = "OK";
    driver.answerNext(ok);
    emit coordinator().mainVolFile().archiveCorrupted();
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(
        driver.records()[0].text,
        QStringLiteral("The file %1 seems to be partially corrupted.").arg(QString::fromStdString(files->ri.string())));
    EXPECT_EQ(driver.records()[0].informativeText,
              "Sarnik was unable to read a portion of the file because of some low-level data corruption. This "
              "doesn't affect the rest of the program but not all data can be read. ");
    EXPECT_EQ(driver.records()[0].buttons, QStringList{"OK"});
    EXPECT_NE(coordinator().mode(), storage::OpenedFilesCoordinator::Mode::NO_FILE) << "the file stays open";
}

// A damaged frame is read again as it is shown (its preload, then its signals): the file is said
// damaged once, and again only for a file opened after it.
TEST_F(SarnikMainWindowWiringTest, ADamagedFileIsToldOnceUntilAFileIsOpenedAgain)
{
    makeWindow();
    ASSERT_TRUE(openVolume());
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer ok;
    ok.button = "OK";
    driver.answerNext(ok);
    emit coordinator().mainVolFile().archiveCorrupted();
    ASSERT_TRUE(driver.waitUntilDone());
    // No answer is lined up for these two. Events are processed before the count, so a warning
    // that was only queued would be seen as well.
    emit coordinator().mainVolFile().archiveCorrupted();
    emit coordinator().mainVolFile().archiveCorrupted();
    QCoreApplication::processEvents();
    EXPECT_EQ(driver.records().size(), 1u);

    // Watched from before the second opening, to show that the file was really closed and opened
    // again although the path is the same.
    QSignalSpy closed(&coordinator().mainVolFile(), &storage::VolFileManager::archiveClosed);
    ASSERT_TRUE(openVolume());
    ASSERT_GE(closed.count(), 1) << "the first file was closed for the second";
    // Each answer serves one dialog, so the second warning needs its own. The driver keeps its
    // records, hence the total of 2 below.
    driver.answerNext(ok);
    emit coordinator().mainVolFile().archiveCorrupted();
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 2u);
    EXPECT_EQ(
        driver.records()[1].text,
        QStringLiteral("The file %1 seems to be partially corrupted.").arg(QString::fromStdString(files->ri.string())));
}

// The flag is made true first, then the connection is reported lost. While the machine waits for
// the device, the controls must be off and stay off even when a usable microscope is reported.
TEST_F(SarnikMainWindowWiringTest, WhileTheMicroscopeIsAwaitedTheControlsStayDisabled)
{
    SarnikMainWindow& built = makeWindow();
    // The case must start from rest: a wait left over from an earlier one would be mistaken for
    // its own.
    ASSERT_TRUE(test::settledIdle(*system));
    acquisition::Api& api = system->acquisitionApi();
    // The slot is called by name through the meta-object. Caller and window share a thread, so it
    // runs at once and the flag can be read on the next line.
    QMetaObject::invokeMethod(&built, "onAcquiringPossible", Q_ARG(bool, true));
    ASSERT_TRUE(built.isAcquisitionEnabledFlag());
    std::vector<bool> whileWaiting;
    // The state counts as active only once its entered signal has been delivered: the report
    // of a usable microscope comes in while it is active.
    QObject::connect(api.waitForDeviceState(), &QAbstractState::activeChanged, &built, [&](bool active) {
        if (!active)
            return;
        // Three readings for each entry of the state: the flag on entry, the flag after a report
        // that the microscope is usable, and the microscope widget itself.
        whileWaiting.push_back(built.isAcquisitionEnabledFlag());
        QMetaObject::invokeMethod(&built, "onAcquiringPossible", Q_ARG(bool, true));
        whileWaiting.push_back(built.isAcquisitionEnabledFlag());
        whileWaiting.push_back(built.microscope()->isEnabled());
    });
    // Found again, the microscope's description reaches this window for the first time, which
    // warns once about its motorised stage.
    zv::test::ModalDriver stageWarning;
    zv::test::ModalAnswer ok;
    ok.button = "OK";
    stageWarning.answerNext(ok);
    emit system->morvane().connectionLost(devices::Morvane::makeTimeoutError());
    ASSERT_TRUE(test::waitFor([&] { return !whileWaiting.empty(); }, 60s));
    // The state may be entered more than once before this line, adding three readings each time;
    // those of the first entry are the ones compared.
    whileWaiting.resize(3);
    EXPECT_EQ(whileWaiting, (std::vector<bool>{false, false, false}));
    // The system is shared, so the case waits for the reconnection to finish before handing it on.
    ASSERT_TRUE(test::settledIdle(*system));
}

// Here no report is sent during the wait, unlike in the case above. The controls can then come
// back only through the interface reaching idle, and a window that relied on a later report would
// keep them disabled.
TEST_F(SarnikMainWindowWiringTest, AMicroscopeFoundAgainHasItsControlsEnabledOnceTheInterfaceIsIdle)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::settledIdle(*system));
    acquisition::Api& api = system->acquisitionApi();
    QMetaObject::invokeMethod(&built, "onAcquiringPossible", Q_ARG(bool, true));
    ASSERT_TRUE(built.isAcquisitionEnabledFlag());
    bool waited = false;
    // Stays true once the state has been active. The wait is short, and asking for the state's
    // present value could miss it.
    QObject::connect(api.waitForDeviceState(), &QAbstractState::activeChanged, &built,
                     [&waited](bool active) { waited = waited || active; });
    zv::test::ModalDriver stageWarning;
    zv::test::ModalAnswer ok;
    ok.button = "OK";
    stageWarning.answerNext(ok);
    // The report of the microscope comes before the interface waits for it; the wait ends at once,
    // the microscope being ready, and no report follows.
    emit system->morvane().connectionLost(devices::Morvane::makeTimeoutError());
    ASSERT_TRUE(test::waitFor([&] { return waited; }, 60s));
    ASSERT_TRUE(test::settledIdle(*system));
    // Awaited apart from the idle state, since the window may react to it a moment later.
    ASSERT_TRUE(test::waitFor([&] { return built.isAcquisitionEnabledFlag(); }, 60s));
    EXPECT_TRUE(built.microscope()->isEnabled());
}

/// Asks the window to exit the way ask does, and expects the acquisition machine to reach its
/// final state and the event loop to return. The machine does not come back from its final
/// state: each way runs in a process of its own.
void expectExitAfter(ZVSystem& system, SarnikMainWindow& built, const std::function<void()>& ask)
{
    // The exit is asked for from rest, so that the machine's way to its final state does not
    // depend on a start still under way.
    ASSERT_TRUE(test::settledIdle(system));
    QSignalSpy finished(system.acquisitionApi().finalState(), &QAbstractState::entered);
    QSignalSpy requested(&built, &SarnikMainWindow::requestExit);
    // Runs once exec has started. An exit asked for before that would be lost, because
    // QCoreApplication::exit has no effect without a running loop.
    QTimer::singleShot(0, &built, ask);
    // A machine that never ends fails the case instead of hanging it.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(7); });
    // 0 is the normal return; 7 would be the time limit set above.
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(requested.count(), 1);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(SarnikMainWindowWiringTest, ZzAnExitRequestEndsTheMachineAndTheEventLoop)
{
    // Outside the fresh process the body ends here, so the shared system's machine is not brought
    // to its final state for the other cases.
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    // The signal is sent directly, past the window's closing, so the one request counted is this
    // very emission.
    expectExitAfter(*system, built, [&] { emit built.requestExit(); });
}

TEST_F(SarnikMainWindowWiringTest, ZzTheTitleBarsCloseClosesTheWindowAndEndsTheEventLoop)
{
    if (!zv::test::inFreshProcess())
        return;
    SarnikMainWindow& built = makeWindow();
    // Shown, as the application's is: the feedback box is then not the last window to close,
    // which would end the event loop by itself.
    built.show();
    // The window must really be on screen before the close, or it would not count among the open
    // windows.
    ASSERT_TRUE(zv::test::waitUntilExposed(built));
    // The first close of a window asks nothing: the window stores its settings and asks to exit.
    // A question that should not come is answered too (and then reported), so that nothing hangs.
    zv::test::ModalDriver driver(std::chrono::seconds(1));
    zv::test::ModalAnswer later;
    later.button = "Maybe later";
    driver.answerNext(later);
    // Here the request comes from the window: the title bar's signal closes it, and the closing
    // asks to exit. The single request counted shows that it does not ask twice.
    expectExitAfter(*system, built, [&] { emit built.menuBarWidget()->closing(); });
    EXPECT_EQ(built.closeCount(), 1);
    // The result is not checked, since the normal outcome is that no question came and the second
    // runs out.
    driver.waitUntilDone();
    for (const zv::test::ModalRecord& record : driver.records())
        EXPECT_FALSE(record.answered) << record.text.toStdString();
}

} // namespace
} // namespace zv::sarnikui
