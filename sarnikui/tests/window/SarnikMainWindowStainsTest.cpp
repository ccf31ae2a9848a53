// The acquisition main window's digital stains and post-processing window on a system of the
// application's emulated model, over the real stains and post-processing managers: drawing stains
// through the pickers and the slice view's end signal, the stain group's title, stains files
// written by the manager and read back, the delete question and the refused loads, the colour of
// the 3D tool buttons, the post-processing window made for the open file, and a picture of the
// window staining with two stains.

#include "SarnikuiTestSupport.h"
#include "system/EmulatedSystem.h"
#include "window/WindowTestFiles.h"

#include <sarnikui/SarnikMainWindow.h>
#include <sarnikui/widgets/QFancyMenuBar.h>
#include <sarnikui/widgets/QIStainPicker.h>
#include <sarnikui/widgets/QImageVisualization.h>
#include <sarnikui/widgets/QInteractivePanelView.h>
#include <sarnikui/widgets/QPieButton.h>
#include <sarnikui/widgets/postprocessing/Container.h>

#include <system/ZVSystem.h>

#include <api/NewStainsManager.h>
#include <api/PostProcessingManager.h>
#include <foundation/PathUtils.h>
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
#include <testsupport/TextFit.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace zv::sarnikui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Mode = NewStainsManager::Mode;
using Voxels = QList<std::array<int, 3>>;

// Passed to the shared system at the start of each suite, so all cases meet the same emulated
// devices.
const QStringList HARDWARE_OPTIONS{"--zv", "ZVK4", "--fluo", "MOCK", "--stage", "MOCK"};

// Only the button is set; the answer's path and inspect hook keep their defaults, and callers that
// need them fill them in afterwards.
zv::test::ModalAnswer clicking(const QString& button)
{
    zv::test::ModalAnswer answer;
    answer.button = button;
    return answer;
}

// One set of input files per suite. The cases only read them; what a case writes goes to the
// fixture's own scratch directory.
struct Files
{
    zv::test::TemporaryDir dir;
    fs::path ri;
    // The volume whose post-processing window has two more tabs, DAPI and FITC, beside the
    // refractive index.
    fs::path twoChannels;
    // XML that breaks off inside a tag, so no parser can accept it.
    fs::path invalidStains;
    fs::path larger; // 12 x 12 x 6 volumes
};

// The system and the files live for a whole suite, while the window, the settings and the scratch
// directory belong to one case. Whatever a case changes in the system therefore outlasts it unless
// the destructor or the case itself puts it back.
class SarnikMainWindowStainsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // googletest counts each derived fixture as a suite of its own, so this runs again for the
        // drawing, save name and button colour cases. If the start fails, files stays null too and
        // SetUp() reports it for each case.
        system = test::startSharedSystem(HARDWARE_OPTIONS);
        if (!system)
            return;
        files = new Files;
        files->ri = files->dir.path() / "ri.vol";
        test::writeVolumes(files->ri, false);
        files->twoChannels = files->dir.path() / "two-channels.vol";
        test::writeVolumes(files->twoChannels, true);
        files->larger = files->dir.path() / "larger.vol";
        // The 6 is the slice count by which a case recognises that this volume has replaced the
        // smaller one.
        test::writeVolumes(files->larger, false, 12, 6);
        files->invalidStains = files->dir.path() / "broken.xml";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before any case reads it.
        std::ofstream(files->invalidStains) << "<?xml version=\"1.0\"?>\n<!DOCTYPE Stains>\n<stains><stain";
    }
    static void TearDownTestSuite()
    {
        // Deleting null is harmless, so this also holds after a failed start. Resetting the
        // pointer lets the next suite begin from the same state.
        delete files;
        files = nullptr;
        test::stopSharedSystem(system);
    }

    SarnikMainWindowStainsTest() { test::useApplicationLook(); }
    ~SarnikMainWindowStainsTest() override
    {
        // The fixture is destroyed even when SetUp() failed, so the system can still be null here.
        if (system) {
            // The listener holds a plain pointer to the window. It has to be replaced before the
            // window is destroyed, or an accessor arriving during the close below would be handed
            // to a dead object.
            system->listenToFrameAccessorAvailability({});
            // The stains manager belongs to the shared system, so stains and mode would otherwise
            // leak into the next case.
            stains().deleteAllStains();
            stains().setMode(Mode::RI);
        }
        window.reset();
        // A case may have opened no file or closed it itself, so the close is made only when
        // something is open.
        if (system && coordinator().mode() != storage::OpenedFilesCoordinator::Mode::NO_FILE)
            coordinator().close(true);
        // Objects given to deleteLater() are not freed by a plain processEvents() outside a
        // running event loop. Delivering the deletions here keeps widgets of this case from living
        // on into the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void SetUp() override
    {
        // SetUpTestSuite() makes no assertion of its own. A failed start shows up here, and the
        // fatal failure keeps the test body from dereferencing null.
        ASSERT_NE(system, nullptr);
        ASSERT_NE(files, nullptr);
    }

    // Both helpers dereference the shared system, so they may be called only after SetUp() has
    // passed or behind a null check, as in the destructor.
    static storage::OpenedFilesCoordinator& coordinator() { return system->openedFilesCoordinator(); }
    static NewStainsManager& stains() { return system->postprocessing().stainsManager(); }

    SarnikMainWindow& makeWindow()
    {
        {
            // The inner block destroys the QSettings object, and so writes the values out, before
            // the window is constructed. The fixed size and position keep the pictures comparable
            // from run to run.
            QSettings stored;
            stored.setValue("Version", "1.0");
            stored.setValue("MainWindow/FirstInstall", false);
            stored.setValue("MainWindow/Size", QSize(1280, 720));
            stored.setValue("MainWindow/Position", QPoint(0, 0));
            stored.setValue("MainWindow/HelpDisplay", false);
        }
        window = std::make_unique<SarnikMainWindow>(system->morvaneInfo(), coordinator(), system->exportCore(),
                                                    system->acquisitionApi(), system->storageImageDispatcher(),
                                                    system->postprocessing(), false);
        // The listener captures this plain pointer and not the fixture, so it stays valid exactly
        // as long as the window does. The fixture's destructor removes the listener first.
        SarnikMainWindow* built = window.get();
        system->listenToFrameAccessorAvailability(
            [built](std::shared_ptr<storage::FrameAccessor> accessor) { built->setFrameAccessor(accessor); });
        return *built;
    }

    /// Opens the file and waits until stains can be drawn on its volume.
    ::testing::AssertionResult openForStaining(const fs::path& path)
    {
        // The spy exists before the load starts, so a signal sent during the call itself is
        // counted too. The method returns an AssertionResult because the fatal ASSERT macros work
        // only in functions returning void; callers wrap it in ASSERT_TRUE.
        QSignalSpy loaded(&coordinator().mainVolFile(), &storage::VolFileManager::archiveLoaded);
        window->loadVB(path.string(), -1);
        // Two conditions, because the loaded signal alone does not show that the listener has
        // already passed the frame accessor on to the window.
        if (!test::waitFor([&] { return loaded.count() > 0 && window->hasFrameAccessor(); }, 60s))
            return ::testing::AssertionFailure() << path << " did not open";
        // The manager and the window are asked separately: the manager may be ready to take a
        // stain while the pickers are still disabled. The first picker stands for the rest.
        if (!test::waitFor([&] { return stains().canCreateStain() && window->pickers()[0]->isEnabled(); }, 60s))
            return ::testing::AssertionFailure() << "no stain can be drawn on " << path;
        return ::testing::AssertionSuccess();
    }

    /// The picker asks for a new stain in that colour, then the slice view ends the drawing as it
    /// does: with the voxels, then once more with none.
    void draw(int picker, const QColor& colour, const Voxels& voxels)
    {
        QIStainPicker* chosen = window->pickers()[static_cast<std::size_t>(picker)];
        // A window that was never shown need not have laid out its children. With a size of its
        // own, the picker has a button whose centre is a usable point for the mouse.
        chosen->resize(100, 140);
        QTest::mousePress(chosen->pieButton(), Qt::LeftButton, Qt::NoModifier, chosen->pieButton()->rect().center());
        QTest::mouseRelease(chosen->pieButton(), Qt::LeftButton, Qt::NoModifier, chosen->pieButton()->rect().center());
        // Called by name, this stands in for the choice of a colour. A wrong name or argument type
        // would only return false with a warning; the pending check that follows catches that.
        QMetaObject::invokeMethod(chosen, "colorSelected", Q_ARG(QColor, colour));
        // A failed ASSERT leaves only this helper, not the test that called it. That is why
        // callers check HasFatalFailure() after each drawing.
        ASSERT_TRUE(chosen->creationPending());
        ASSERT_EQ(stains().mode(), Mode::TwoD);
        // A frame that arrives after the opening (the time line's first request) computes the
        // RI gradient anew; a drawing that ends meanwhile is refused, as the picker would be.
        ASSERT_TRUE(test::waitFor([&] { return stains().canCreateStain(); }, 60s));
        // The first signal completes the drawing and the second must leave its result alone, so
        // each case that draws also covers the empty repeat.
        emit window->sliceView()->stainDrawingEnd(voxels);
        emit window->sliceView()->stainDrawingEnd({});
    }

    // The last character carries the edit mark: "Stain Coloring ( two.xml ) " ends in a space when
    // saved and in "*" after an edit.
    QString title() const { return window->stainGroup()->title(); }

    // Static members of the base fixture, shared by all derived suites; SetUpTestSuite() fills
    // them and TearDownTestSuite() clears them.
    static inline ZVSystem* system = nullptr;
    static inline Files* files = nullptr;
    // Declared before the window and therefore destroyed after it, so settings the window stores
    // while it goes away still land in the isolated store.
    zv::test::IsolatedSettings isolated;
    zv::test::TemporaryDir scratch;
    // Empty until makeWindow() is called, so the helpers that use it need that call first.
    std::unique_ptr<SarnikMainWindow> window;
};

// --- drawing -------------------------------------------------------------------------------

struct DrawingCase
{
    // Becomes part of the test's name, for which googletest accepts only letters, digits and
    // underscores and requires uniqueness.
    const char* name;
    Voxels voxels;
    // Whether the voxels are enough for a stain: one is not, two are.
    bool made;
};

class DrawingTest : public SarnikMainWindowStainsTest, public ::testing::WithParamInterface<DrawingCase>
{
};

// With {1, 3, 3} alone the picker ends empty and nothing is selected. With {1, 3, 4} added, stain
// 2 exists, is selected, and both sliders stand at 50.
TEST_P(DrawingTest, TwoVoxelsMakeAStainAtFiftyAndOneResetsThePicker)
{
    const DrawingCase& c = GetParam();
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openForStaining(files->ri));
    QSignalSpy published(&stains(), &NewStainsManager::stainsChanged);
    draw(2, QColor(0, 120, 255), c.voxels);
    ASSERT_FALSE(HasFatalFailure());
    // Holds for both cases: even a drawing too small to make a stain leaves the 2D drawing mode
    // for 3D.
    EXPECT_EQ(stains().mode(), Mode::ThreeD);
    QIStainPicker* picker = built.pickers()[2];
    EXPECT_FALSE(picker->creationPending());
    EXPECT_EQ(picker->isEmpty(), !c.made);
    EXPECT_EQ(bool(stains().stainProperties(2)), c.made);
    if (!c.made) {
        EXPECT_EQ(built.selectedStain(), -1);
        return;
    }
    // The window's selection may follow the drawing only after events have run. The sliders are
    // read after this wait because they show the values of the selected stain.
    ASSERT_TRUE(test::waitFor([&] { return built.selectedStain() == 2; }));
    EXPECT_TRUE(picker->isSelected());
    EXPECT_EQ(built.opacity()->value(), 50);
    EXPECT_EQ(built.edgeSoftness()->value(), 50);
    // The optional can be dereferenced here, since its presence was checked against c.made above
    // and the case without a stain has returned.
    EXPECT_EQ(std::get<0>(*stains().stainProperties(2)).color, StainColor(0, 120, 255));
    // The panel reports the drawn stain as an edit.
    EXPECT_TRUE(title().endsWith("*")) << title().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawingTest,
                         ::testing::Values(DrawingCase{"oneVoxel", {{1, 3, 3}}, false},
                                           DrawingCase{"twoVoxels", {{1, 3, 3}, {1, 3, 4}}, true}),
                         [](const ::testing::TestParamInfo<DrawingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(SarnikMainWindowStainsTest, AnotherFileOpensWithoutTheStainsOfTheFileBefore)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openForStaining(files->ri));
    draw(2, QColor(0, 120, 255), {{1, 3, 3}, {1, 3, 4}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(stains().stainProperties(2));
    ASSERT_EQ(stains().mode(), Mode::ThreeD);

    // Capturing starts after the first file and its stain, so the lines checked at the end come
    // from the change of file and the drawing on the new volume.
    const zv::test::LogCapture log;
    // The second file is opened straight over the first, with no close in between; the stains have
    // to go as part of the opening.
    ASSERT_TRUE(openForStaining(files->larger));
    // The new file's frames run through the chain: the stained ones would meet the old stains.
    ASSERT_TRUE(test::waitFor([&] { return stains().numberOfSlices() == 6; }, 60s));
    QCoreApplication::processEvents();
    EXPECT_FALSE(stains().stainProperties(2));
    EXPECT_TRUE(built.pickers()[2]->isEmpty());
    EXPECT_EQ(stains().mode(), Mode::RI);
    // A stain of the new file is stained in 3D on the new volume alone.
    draw(1, QColor(Qt::green), {{2, 5, 5}, {2, 5, 6}});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(stains().stainProperties(1));
    EXPECT_EQ(stains().mode(), Mode::ThreeD);
    QCoreApplication::processEvents();
    // Warnings are tolerated; a line at error level or above fails the case and is printed with
    // its text.
    for (const zv::test::LogCapture::Line& line : log.lines())
        EXPECT_LT(line.level, spdlog::level::err) << line.text;
}

TEST_F(SarnikMainWindowStainsTest, EndingADrawingInModeRiDoesNothingNotEvenForThePickers)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openForStaining(files->ri));
    QIStainPicker* picker = built.pickers()[0];
    QTest::mouseClick(picker->pieButton(), Qt::LeftButton);
    QMetaObject::invokeMethod(picker, "colorSelected", Q_ARG(QColor, QColor(Qt::green)));
    ASSERT_TRUE(picker->creationPending());
    // The mode is changed behind the picker's back while it still waits for its drawing, so the
    // end signal below finds no drawing mode to end.
    stains().setMode(Mode::RI);
    emit built.sliceView()->stainDrawingEnd({{1, 3, 3}, {1, 3, 4}});
    // Still pending, unlike after a drawing of one voxel, which resets the picker: in this mode
    // the signal is ignored altogether.
    EXPECT_TRUE(picker->creationPending());
    EXPECT_FALSE(stains().stainProperties(0));
    EXPECT_EQ(stains().mode(), Mode::RI);
}

TEST_F(SarnikMainWindowStainsTest, TheTitleNamesTheFileAndMarksEditsUntilASaveOrALoad)
{
    SarnikMainWindow& built = makeWindow();
    EXPECT_EQ(title(), "Stain Coloring ( empty ) ");
    ASSERT_TRUE(openForStaining(files->ri));
    // The slice view's two empty ends of a drawing that made nothing change nothing to save.
    draw(0, QColor(Qt::yellow), {});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(title(), "Stain Coloring ( empty ) ");
    // Stands in for an edit made in the panel. Repeating it shows that the mark is set and not
    // appended.
    emit built.panel()->modifyStainFromPV();
    EXPECT_EQ(title(), "Stain Coloring ( empty ) *");
    emit built.panel()->modifyStainFromPV();
    EXPECT_EQ(title(), "Stain Coloring ( empty ) *") << "one mark only";

    draw(1, QColor(Qt::magenta), {{1, 3, 3}, {1, 3, 4}});
    ASSERT_FALSE(HasFatalFailure());
    const fs::path saved = scratch.path() / "two.xml";
    // Saved through the manager, which needs no file dialog; the window takes part only in the
    // load that follows.
    ASSERT_TRUE(stains().saveStains(QString::fromStdString(saved.string())));
    QSignalSpy loaded(&stains(), &NewStainsManager::stainsFileLoaded);
    QMetaObject::invokeMethod(&built, "openStainsXML", Q_ARG(QString, QString::fromStdString(saved.string())));
    ASSERT_TRUE(test::waitFor([&] { return loaded.count() == 1; }));
    // Only the file's base name appears, without its folder, and the star of the drawing before is
    // gone.
    EXPECT_EQ(title(), "Stain Coloring ( two.xml ) ");
    EXPECT_EQ(stains().mode(), Mode::ThreeD);
    // The loaded stain is drawn by its picker again.
    EXPECT_FALSE(built.pickers()[1]->isEmpty());
    // After the load, the double empty end of the slice view leaves the title saved.
    emit built.sliceView()->stainDrawingEnd({});
    emit built.sliceView()->stainDrawingEnd({});
    EXPECT_EQ(title(), "Stain Coloring ( two.xml ) ");
}

struct SaveName
{
    const char* name;
    // The name given to the dialog.
    const char* chosen;
    // The name expected on disk and in the title, compared letter for letter in the title even
    // where the file system ignores case.
    const char* written;
};

class SaveNameTest : public SarnikMainWindowStainsTest, public ::testing::WithParamInterface<SaveName>
{
};

TEST_P(SaveNameTest, AnXmlNameOfAnyCaseIsKeptAndANameWithoutOneGetsIt)
{
    // One accepted file dialog a process (the file dialog keeps process-wide state).
    if (!zv::test::inFreshProcess())
        return;
    const SaveName& c = GetParam();
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openForStaining(files->ri));
    draw(0, QColor(Qt::cyan), {{1, 3, 3}, {1, 3, 4}});
    ASSERT_FALSE(HasFatalFailure());
    // Makes sure there is an edit mark to lose, so the title checked at the end is the work of the
    // save.
    ASSERT_TRUE(title().endsWith("*"));
    zv::test::ModalDriver driver;
    zv::test::ModalAnswer answer;
    answer.path = QString::fromStdString((scratch.path() / c.chosen).string());
    QString caption;
    // The caption is copied while the dialog is open, because the dialog may no longer exist once
    // the call returns.
    answer.inspect = [&](QWidget* dialog) { caption = dialog->windowTitle(); };
    // The answer is queued before the save is started: the call blocks in a modal dialog and would
    // otherwise wait for an answer that nobody gives.
    driver.answerNext(answer);
    bool saved = false;
    // A return value by name needs a direct call, so the slot has finished when this line is done
    // and its type must be exactly bool.
    QMetaObject::invokeMethod(&built, "openSaveStains", Q_RETURN_ARG(bool, saved));
    ASSERT_TRUE(driver.waitUntilDone());
    EXPECT_TRUE(saved);
    EXPECT_EQ(caption, "Save Stains");
    EXPECT_TRUE(fs::exists(scratch.path() / c.written));
    EXPECT_EQ(title(), QStringLiteral("Stain Coloring ( %1 ) ").arg(c.written));
    QSettings stored;
    // The folder is remembered, not the chosen file, so the next save dialog can start there.
    EXPECT_EQ(fs::path(stored.value("Paths/saveStains").toString().toStdString()), scratch.path());
}

INSTANTIATE_TEST_SUITE_P(Cases, SaveNameTest,
                         ::testing::Values(SaveName{"upperCase", "panel.XML", "panel.XML"},
                                           SaveName{"noExtension", "panel", "panel.xml"}),
                         [](const ::testing::TestParamInfo<SaveName>& info) { return std::string(info.param.name); });

TEST_F(SarnikMainWindowStainsTest, ACancelledSaveAfterYesButAfterSavingDeletesNothing)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openForStaining(files->ri));
    draw(0, QColor(Qt::red), {{1, 3, 3}, {1, 3, 4}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(stains().stainProperties(0));
    {
        zv::test::ModalDriver driver;
        // The answers are used up in the order they are queued: the first goes to the question,
        // the second to the file dialog that it opens.
        driver.answerNext(clicking("Yes, but after saving"));
        driver.answerNext(clicking("Cancel"));
        QMetaObject::invokeMethod(&built, "openDeleteStains");
        ASSERT_TRUE(driver.waitUntilDone());
        ASSERT_EQ(driver.records().size(), 2u);
        EXPECT_EQ(driver.records()[0].text, "Do you want to delete all stains?");
        QStringList buttons = driver.records()[0].buttons;
        // The order of a message box's buttons depends on the platform's style, so the names are
        // sorted before they are compared.
        buttons.sort();
        EXPECT_EQ(buttons, (QStringList{"Cancel", "Yes", "Yes, but after saving"}));
        EXPECT_EQ(driver.records()[1].className, "QFileDialog");
    }
    EXPECT_TRUE(stains().stainProperties(0)) << "the stain stays";
    // The same question of a volume the stains do not fit: a cancelled save keeps them too.
    {
        zv::test::ModalDriver driver;
        // In this question Yes means saving first and No means deleting at once. In the question
        // before, plain Yes is the choice that deletes without saving.
        driver.answerNext(clicking("Yes"));
        driver.answerNext(clicking("Cancel"));
        // The manager's signal is sent by hand, which asks the question without needing a volume
        // that the stains really fail to fit.
        emit stains().stainsIncompatibilityRequestDeleteAll(true);
        ASSERT_TRUE(driver.waitUntilDone());
        ASSERT_EQ(driver.records().size(), 2u);
        EXPECT_EQ(driver.records()[0].text, "Error applying stains");
    }
    EXPECT_TRUE(stains().stainProperties(0));
    // No: deleted without a save.
    {
        zv::test::ModalDriver driver;
        driver.answerNext(clicking("No"));
        emit stains().stainsIncompatibilityRequestDeleteAll(true);
        ASSERT_TRUE(driver.waitUntilDone());
    }
    EXPECT_FALSE(stains().stainProperties(0));
    // Deleting the last stain also takes the mode back from 3D to RI.
    EXPECT_EQ(stains().mode(), Mode::RI) << "no stain left";
}

TEST_F(SarnikMainWindowStainsTest, SaveAndDeleteAreOfferedOnlyWithAStainAndTheDeleteQuestionsButtonsFitTheirTexts)
{
    SarnikMainWindow& built = makeWindow();
    // Finds an action by its exact text among all descendants of the window. A miss is recorded as
    // a non-fatal failure, because a lambda returning a value cannot use ASSERT; the null it
    // returns is stopped by the assertion below.
    const auto named = [&built](const char* text) {
        for (QAction* action : built.findChildren<QAction*>())
            if (action->text() == QString::fromLatin1(text))
                return action;
        ADD_FAILURE() << "no action " << text;
        return static_cast<QAction*>(nullptr);
    };
    QAction* save = named("Save Stains");
    QAction* remove = named("Delete Stains");
    ASSERT_TRUE(save && remove);
    ASSERT_TRUE(openForStaining(files->ri));
    EXPECT_TRUE(built.loadStains()->isEnabled());
    EXPECT_FALSE(save->isEnabled()) << "offered without a stain";
    EXPECT_FALSE(remove->isEnabled()) << "offered without a stain";

    draw(0, QColor(Qt::red), {{1, 3, 3}, {1, 3, 4}});
    ASSERT_FALSE(HasFatalFailure());
    // Also needed for the trigger further down: QAction::trigger() does nothing while the action
    // is disabled, and the driver would wait for a box that never opens.
    ASSERT_TRUE(test::waitFor([&] { return save->isEnabled() && remove->isEnabled(); }));
    {
        zv::test::ModalDriver driver;
        zv::test::ModalAnswer cancel = clicking("Cancel");
        QStringList clipped;
        // Clipping can be measured only while the box is on screen, so it is done in the hook that
        // runs before the button is pressed.
        cancel.inspect = [&clipped](QWidget* box) { clipped = zv::test::clippedTexts(*box); };
        driver.answerNext(cancel);
        remove->trigger();
        ASSERT_TRUE(driver.waitUntilDone());
        EXPECT_EQ(driver.records().back().text, "Do you want to delete all stains?");
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join("\n").toStdString();
    }
    EXPECT_TRUE(stains().stainProperties(0)) << "Cancel deletes nothing";

    // Deleted directly in the manager, so the two actions must follow its state and not just their
    // own clicks. Loading stays available without any stain.
    stains().deleteAllStains();
    ASSERT_TRUE(test::waitFor([&] { return !save->isEnabled() && !remove->isEnabled(); }));
    EXPECT_TRUE(built.loadStains()->isEnabled());
}

TEST_F(SarnikMainWindowStainsTest, ARefusedLoadLeavesThePickersShowingTheCurrentStains)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openForStaining(files->ri));
    draw(3, QColor(Qt::blue), {{1, 3, 3}, {1, 3, 4}});
    ASSERT_FALSE(HasFatalFailure());
    // The selection has to be settled before the refused load; otherwise a late selection could
    // hide that the load had cleared it.
    ASSERT_TRUE(test::waitFor([&] { return built.selectedStain() == 3; }));
    zv::test::ModalDriver driver;
    driver.answerNext(clicking("OK"));
    QMetaObject::invokeMethod(&built, "openStainsXML",
                              Q_ARG(QString, QString::fromStdString(files->invalidStains.string())));
    ASSERT_TRUE(driver.waitUntilDone());
    ASSERT_EQ(driver.records().size(), 1u);
    EXPECT_EQ(driver.records()[0].text, "Error opening the stains file.");
    EXPECT_EQ(driver.records()[0].informativeText, "The file may be corrupted.");
    // The manager, the picker and the slider are checked separately, since a load that fails
    // halfway could empty one and leave the others.
    EXPECT_TRUE(stains().stainProperties(3));
    EXPECT_FALSE(built.pickers()[3]->isEmpty());
    EXPECT_TRUE(built.pickers()[3]->isSelected());
    EXPECT_EQ(built.opacity()->value(), 50);
    EXPECT_EQ(built.selectedStain(), 3);
}

struct ButtonColour
{
    const char* name;
    // Position in the colour map box: the cases use 0 for grayscale and 1 for fire.
    int index;
    bool inverted;
    // True leaves the window in RI mode, where the colour map counts; false switches to staining
    // in 3D.
    bool ri;
    int value;
};

class ButtonColourTest : public SarnikMainWindowStainsTest, public ::testing::WithParamInterface<ButtonColour>
{
};

TEST_P(ButtonColourTest, TheThreeDToolButtonsFollowTheColourMapAndTheMode)
{
    const ButtonColour& c = GetParam();
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openForStaining(files->ri));
    built.colorMapChoice()->setCurrentIndex(c.index);
    built.invertColorMap()->setChecked(c.inverted);
    // The mode changes after the map and its inversion, so the buttons must also be updated by the
    // mode change alone.
    if (!c.ri)
        stains().setMode(Mode::ThreeD);
    // arg() replaces each %1, so a value of 255 gives "rgb(255, 255, 255)". The comparison is of
    // whole strings, spaces included.
    const QString expected = QStringLiteral("QWidget { background-color: rgb(%1, %1, %1)}").arg(c.value);
    EXPECT_EQ(built.screenshot3D()->styleSheet(), expected);
    EXPECT_EQ(built.recordButton()->styleSheet(), expected);
    EXPECT_EQ(built.bar()->styleSheet(), expected);
}

// In RI mode inversion swaps the value: grayscale goes from 255 to 0 and fire from 0 to 255. While
// staining the map has no say: fire and inverted grayscale, both 0 in RI mode, give 255.
INSTANTIATE_TEST_SUITE_P(Cases, ButtonColourTest,
                         ::testing::Values(ButtonColour{"grayscale", 0, false, true, 255},
                                           ButtonColour{"invertedGrayscale", 0, true, true, 0},
                                           ButtonColour{"fire", 1, false, true, 0},
                                           ButtonColour{"invertedFire", 1, true, true, 255},
                                           ButtonColour{"stainedFire", 1, false, false, 255},
                                           ButtonColour{"stainedInvertedGrayscale", 0, true, false, 255}),
                         [](const ::testing::TestParamInfo<ButtonColour>& info) {
                             return std::string(info.param.name);
                         });

// --- post-processing window ----------------------------------------------------------------

/// Outside a running event loop the deferred deletions wait for their explicit delivery.
bool deletedLater(const QPointer<postpro::Container>& container)
{
    // Each poll delivers pending deletions and then looks at the QPointer, which becomes null by
    // itself once its object is destroyed.
    return test::waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return container.isNull();
    });
}

TEST_F(SarnikMainWindowStainsTest, ThePostProcessingWindowIsMadeOnceForTheOpenFileAndGoesWithIt)
{
    SarnikMainWindow& built = makeWindow();
    QMetaObject::invokeMethod(&built, "openPostProcessingWidget");
    EXPECT_EQ(built.postProcessingWindow(), nullptr) << "no file, no window";

    ASSERT_TRUE(openForStaining(files->twoChannels));
    QMetaObject::invokeMethod(&built, "openPostProcessingWidget");
    // Held in a QPointer because the close of the file below destroys the window; a plain pointer
    // would be left dangling.
    QPointer<postpro::Container> first = built.postProcessingWindow();
    ASSERT_NE(first, nullptr);
    QMetaObject::invokeMethod(&built, "openPostProcessingWidget");
    EXPECT_EQ(built.postProcessingWindow(), first.data()) << "two opens, one window";
    EXPECT_TRUE(first->isVisible());
    QStringList tabs;
    for (int i = 0; i < first->count(); ++i)
        tabs << first->tabText(i);
    EXPECT_EQ(tabs, (QStringList{"Refractive Index", "DAPI", "FITC"}));

    coordinator().close(true);
    // The main window forgets its post-processing window at once, while the object itself goes
    // only with the deferred deletion awaited next.
    EXPECT_EQ(built.postProcessingWindow(), nullptr);
    EXPECT_TRUE(deletedLater(first));

    ASSERT_TRUE(openForStaining(files->ri));
    QMetaObject::invokeMethod(&built, "openPostProcessingWidget");
    postpro::Container* second = built.postProcessingWindow();
    ASSERT_NE(second, nullptr);
    // Fatal, so that the tab text is not read when there is no tab.
    ASSERT_EQ(second->count(), 1);
    EXPECT_EQ(second->tabText(0), "Refractive Index");
    // Closed by the user: thrown away, and the next close of the file finds nothing to do.
    QPointer<postpro::Container> watched = second;
    second->close();
    EXPECT_TRUE(deletedLater(watched));
    EXPECT_EQ(built.postProcessingWindow(), nullptr);
    coordinator().close(true);
    EXPECT_EQ(built.postProcessingWindow(), nullptr);
}

TEST_F(SarnikMainWindowStainsTest, TheButtonsThatCreateAStainStandOutFromTheDarkPanel)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(openForStaining(files->ri));
    QCoreApplication::processEvents();
    const QImage panel = built.stainGroup()->grab().toImage();
    panel.save(QStringLiteral("stains-row.png"));
    // The panel's background, from which the thresholds are measured. Its lightness is (35 + 43) /
    // 2 = 39, so a ring pixel counts as light above 99 and the plus sign must exceed 139.
    const QColor ground(0x23, 0x28, 0x2b);
    for (std::size_t i = 0; i < built.pickers().size(); ++i) {
        SCOPED_TRACE("picker " + std::to_string(i));
        QIStainPicker* picker = built.pickers()[i];
        ASSERT_TRUE(picker->isEmpty());
        // As the panel shows it: a widget grabbed alone is drawn on its own palette's ground.
        QPieButton* button = picker->pieButton();
        const QImage pie = panel.copy(
            QRect(button->mapTo(built.stainGroup(), QPoint(0, 0)), button->size() * panel.devicePixelRatio()));
        ASSERT_FALSE(pie.isNull());
        // The drawing fills the square of the shorter side from the top left corner: a ring of
        // radius 0.4 round its middle, the plus sign in the middle.
        const int side = std::min(pie.width(), pie.height());
        const double middle = side / 2.0;
        long long ring = 0;
        long long lightOnRing = 0;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                // Measured from the pixel's centre and divided by the side, so the limits hold at
                // any size. On a side of 100 the ring covers distances from 36 to 44 pixels.
                const double distance = std::hypot(x + 0.5 - middle, y + 0.5 - middle) / side;
                if (distance < 0.36 || distance > 0.44)
                    continue;
                ++ring;
                lightOnRing += QColor(pie.pixel(x, y)).lightness() > ground.lightness() + 60;
            }
        }
        // More than a quarter of the ring must be light, written as a product to avoid integer
        // division. An empty ring fails too, since 0 is not greater than 0.
        EXPECT_GT(lightOnRing * 4, ring) << "the ring stands out: " << lightOnRing << " of " << ring;
        int centre = 0;
        // The brightest of the nine middle pixels counts, so a plus sign that lies one pixel off
        // still passes.
        for (int y = side / 2 - 1; y <= side / 2 + 1; ++y)
            for (int x = side / 2 - 1; x <= side / 2 + 1; ++x)
                centre = std::max(centre, QColor(pie.pixel(x, y)).lightness());
        EXPECT_GT(centre, ground.lightness() + 100) << "the plus sign";
    }
}

TEST_F(SarnikMainWindowStainsTest, TheRawProcessedAndColourMapStainingLabelsHighlightTheirState)
{
    SarnikMainWindow& built = makeWindow();
    // arg() returns a new string and leaves this template untouched, so it serves for each label.
    const QString green = "<font color=\"#95C10D\"><b>%1</b></font>";
    EXPECT_EQ(built.rawProcessedText()->text(), green.arg("Raw") + " / Processed");
    EXPECT_EQ(built.colorMapStainingText()->text(), green.arg("Color Map") + " / Staining");
    PostProcessingManager& manager = system->postprocessing();
    // The manager is shared with the cases that follow, so its setting is kept and put back
    // further down.
    const bool before = manager.appliesProcessing();
    manager.setAppliesProcessing(true);
    emit manager.appliesProcessingToggled(true);
    EXPECT_EQ(built.rawProcessedText()->text(), "Raw / " + green.arg("Processed"));
    // The manager itself still has processing switched on here, so the label is shown to follow
    // the signal's argument and not the stored state.
    emit manager.appliesProcessingToggled(false);
    EXPECT_EQ(built.rawProcessedText()->text(), green.arg("Raw") + " / Processed");
    manager.setAppliesProcessing(before);

    ASSERT_TRUE(openForStaining(files->ri));
    stains().setMode(Mode::ThreeD);
    EXPECT_EQ(built.colorMapStainingText()->text(), "Color Map / " + green.arg("Staining"));
    // This window is never shown, so isVisible() would be false for each child. isVisibleTo()
    // tells whether the control would appear if the window did.
    EXPECT_TRUE(built.opacity()->isVisibleTo(&built));
    EXPECT_FALSE(built.colorMapChoice()->isVisibleTo(&built));
}

TEST_F(SarnikMainWindowStainsTest, NoTextOfTheStainingControlsOrThePostProcessingWindowIsClipped)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(openForStaining(files->twoChannels));
    // The opacity and edge softness sliders appear only while staining, so without this mode their
    // texts would not be on view.
    stains().setMode(Mode::ThreeD);
    QCoreApplication::processEvents();
    ASSERT_TRUE(built.opacity()->isVisibleTo(&built));
    // The sliders at their ends and in the middle, with their numbers; each is given back its
    // value, which the shared system's staining keeps for the cases after this one.
    for (QInteractiveSlider* slider : {built.slices(), built.opacity(), built.edgeSoftness(), built.overlay()}) {
        const int kept = slider->value();
        // Runs at the end of each slider's turn, before the next one is moved, and handles the
        // resulting events as well.
        const auto giveBack = qScopeGuard([slider, kept] {
            slider->setValue(kept);
            QCoreApplication::processEvents();
        });
        // The outer values are meant to lie beyond the range and stop at its ends. The checks
        // therefore use the value read back from the slider, not the one requested.
        for (const int value : {-1000, 0, 1000}) {
            slider->setValue(value);
            QCoreApplication::processEvents();
            SCOPED_TRACE(slider->objectName().toStdString() + " at " + std::to_string(slider->value()));
            const QStringList clipped = zv::test::clippedTexts(built);
            EXPECT_TRUE(clipped.isEmpty()) << clipped.join("\n").toStdString();
            // toAlignedRect() rounds outwards to whole pixels, so even a fraction of a pixel
            // outside the slider counts as a miss.
            EXPECT_TRUE(slider->rect().contains(slider->valueTextRect().toAlignedRect()))
                << "the number drawn in the handle stays inside the slider";
            // The handle's circle too: at the track's ends it was cut by the slider's edge.
            EXPECT_GE(slider->handleRect().left(), 0.0);
            EXPECT_LE(slider->handleRect().right(), slider->width())
                << "the handle from " << slider->handleRect().left();
            const QString number = QString::number(slider->value());
            // The room for the number must be at least as wide as the number in the slider's own
            // font; longer numbers at the ends are the critical ones.
            EXPECT_GE(slider->valueTextRect().width(), slider->fontMetrics().horizontalAdvance(number));
        }
    }
    QMetaObject::invokeMethod(&built, "openPostProcessingWidget");
    postpro::Container* post = built.postProcessingWindow();
    ASSERT_NE(post, nullptr);
    ASSERT_TRUE(test::showAndExpose(*post));
    for (int i = 0; i < post->count(); ++i) {
        // A tab's page is shown only while it is current, so each one is brought to the front
        // before its texts are measured.
        post->setCurrentIndex(i);
        QCoreApplication::processEvents();
        SCOPED_TRACE(post->tabText(i).toStdString());
        const QStringList clipped = zv::test::clippedTexts(*post);
        EXPECT_TRUE(clipped.isEmpty()) << clipped.join("\n").toStdString();
    }
}

// --- pictures ------------------------------------------------------------------------------

/// Runs the events until the spied signal has stayed quiet for half a second: the processing
/// chain's last picture has arrived.
void settle(QSignalSpy& spy)
{
    // Starting from -1 forces at least one full quiet period. If the count is 3 and a fourth
    // signal comes after 200 ms, the inner loop stops, seen becomes 4 and a new half second
    // begins. There is no overall limit, so the signal must be one that dries up.
    for (qsizetype seen = -1; seen != spy.count();) {
        seen = spy.count();
        QDeadlineTimer quiet(500ms);
        while (!quiet.hasExpired() && spy.count() == seen)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

TEST_F(SarnikMainWindowStainsTest, PictureOfTheWindowStainingWithTwoStains)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(test::showAndExpose(built));
    ASSERT_TRUE(openForStaining(files->ri));
    // The middle plane, whichever plane the cases before left.
    QSignalSpy planes(&stains(), &NewStainsManager::newStainedRIPlane);
    stains().setZSlice(0);
    draw(0, QColor(255, 0, 0), {{1, 2, 2}, {1, 2, 3}, {1, 3, 2}});
    ASSERT_FALSE(HasFatalFailure());
    draw(1, QColor(0, 200, 0), {{2, 5, 5}, {2, 5, 6}, {2, 6, 5}});
    ASSERT_FALSE(HasFatalFailure());
    // At least one plane must have come before settle() is used, because the silence before the
    // first one would pass for the end of the processing.
    ASSERT_TRUE(test::waitFor([&] { return planes.count() > 0; }));
    settle(planes);
    ASSERT_TRUE(test::waitFor([&] { return !built.pickers()[0]->isEmpty() && !built.pickers()[1]->isEmpty(); }));
    // The stain drawn last is the selected one. The picture shows its selection, so it is taken
    // only once that has arrived.
    ASSERT_TRUE(test::waitFor([&] { return built.selectedStain() == 1; }));
    // The title names the file alone: its folder changes from run to run.
    built.menuBarWidget()->setTitle(QStringLiteral("ri.vol"));
    // Delivers posted layout and update requests, including those from the new title, so the
    // grabbed picture shows the final state.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(zv::test::matchesScreenshot(built.grab().toImage(), test::screen("main-window-two-stains.png")));
}

TEST_F(SarnikMainWindowStainsTest, PictureOfThePostProcessingWindowOverTheTwoChannelFile)
{
    SarnikMainWindow& built = makeWindow();
    ASSERT_TRUE(openForStaining(files->twoChannels));
    // The middle plane, whichever plane the cases before left: the window shows the current one.
    stains().setZSlice(0);
    // Watches the volumes the post-processing window asks for, so it has to exist before that
    // window is opened.
    QSignalSpy volumes(&system->postprocessing(), &PostProcessingManager::newRiVol);
    QMetaObject::invokeMethod(&built, "openPostProcessingWidget");
    postpro::Container* container = built.postProcessingWindow();
    ASSERT_NE(container, nullptr);
    ASSERT_TRUE(test::waitFor([&] { return container->isVisible(); }));
    settle(volumes);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(
        zv::test::matchesScreenshot(container->grab().toImage(), test::screen("post-processing-two-channels.png")));
}

} // namespace
} // namespace zv::sarnikui
