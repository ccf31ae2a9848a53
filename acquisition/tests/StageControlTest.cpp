// The stage control and its wrapper on the emulated microscope, under a machine that holds the
// states the permission reads (idle, white light, fluorescence set-up) and the real acquisition
// state: the permission signals once per real change, refused moves with their texts and the
// stage kept still, the park of a paused run, the grid-scan and location moves of the wrapper,
// and the owner of the machine destroyed before the wrapper.

#include "AcquisitionStateHarness.h"
#include "AcquisitionTestData.h"
#include "StateHarness.h"

#include <acquisition/StageControl.h>
#include <acquisition/StageWrapper.h>
#include <acquisition/procedures/IPausable.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/sarnik/zv_paths.h>
#include <devices/Morvane.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Exception.h>

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
using procedure::IPausable;

class Moves : public QObject
{
    Q_OBJECT
signals:
    void whiteLight();
    void fluoSetup();
    void idle();
};

/// DAPI shots at A1 (no refractive index, so no calibration), count cycles of period seconds.
AcquisitionSettings dapiRun(const WellPlate& plate, const std::filesystem::path& file, int count, double period)
{
    // The exposure is given in seconds, so 0.02 is a 20 ms shot, short enough to keep the runs of
    // the tests quick.
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
    const ParametrizedAreaList areas(ParametrizedArea("Area", GridScan(), 0, FluoParametersList(dapi),
                                                      WellAddress(0, 0, ""), WellAddress(0, 11, ""),
                                                      ParametrizedArea::UserAnnotations()));
    // Only A1 is visited, although the area spans columns 0 to 11 of the first row: the location
    // list decides where the run goes.
    return AcquisitionSettings(AcquisitionSettings::Seconds(period), count, -1, "No medium", RIType(1.33), false,
                               boost::filesystem::path(file.string()), LocationList(wellA1()), plate, false, areas);
}

// Compares axis by axis, not by distance in space, in metres: with the default, two positions 2 um
// apart on all three axes still count as near.
bool near(const Position& a, const Position& b, double tolerance = 2e-6)
{
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z})
        if (std::abs(a.coord(axis).count() - b.coord(axis).count()) > tolerance)
            return false;
    return true;
}

// The tests call begin themselves. An ASSERT inside a helper leaves only that helper, hence the
// HasFatalFailure check after each call of begin or startRun.
class StageControlTest : public LongAutofocusExposureTest
{
protected:
    // The order matters: microscope, plate, machine, then control and wrapper once the machine
    // rests in idle, and the spies last, so that nothing from the set-up is counted.
    void begin()
    {
        startMicroscope(ZvModel::ZVK2);
        ASSERT_FALSE(HasFatalFailure());
        std::filesystem::create_directories(getAppConfigPath().parent_path().string());
        dispatcher.autoFulfil = true;
        rest = microscope->stagePosition();
        plateHolder = std::make_unique<WellPlate>(plateNear(rest));

        // Parent of the machine, which in turn is the parent of its states, so deleting this one
        // object takes them all away. It is a plain pointer because one test deletes it midway.
        api = new QObject;
        machine = new zv::TraceableStateMachine(QStringLiteral("acquisitionMachine"), api);
        idle = new zv::TraceableState(QStringLiteral("idle"), machine);
        whiteLight = new zv::TraceableState(QStringLiteral("whiteLight"), machine);
        fluoSetup = new zv::TraceableState(QStringLiteral("fluoSetup"), machine);
        acquiring = new AcquisitionState(callbacks, *microscope, dispatcher, machine);
        machine->setInitialState(idle);
        idle->addTransition(&starts, &StartSignals::start, acquiring);
        idle->addTransition(&moves, &Moves::whiteLight, whiteLight);
        // The fluorescence set-up can be entered from white light only, so a test has to emit
        // whiteLight before fluoSetup.
        whiteLight->addTransition(&moves, &Moves::fluoSetup, fluoSetup);
        whiteLight->addTransition(&moves, &Moves::idle, idle);
        fluoSetup->addTransition(&moves, &Moves::whiteLight, whiteLight);
        fluoSetup->addTransition(&moves, &Moves::idle, idle);
        // Each of the three ways a run can end leads back to idle, so a test can wait for idle
        // whether the run finished or was aborted.
        acquiring->addTransition(acquiring, &AcquisitionState::acquisitionFinishedWithoutDisconnection, idle);
        acquiring->addTransition(acquiring, &AcquisitionState::acquisitionFinishedWithDisconnection, idle);
        acquiring->addTransition(acquiring, &AcquisitionState::acquisitionAbortedSkipOfflineReconstruction, idle);
        machine->start();
        // A state machine enters its initial state from the event loop, not inside start().
        // Waiting for the free stage as well means the control starts out in the allowed
        // condition, and the first change it sees is one the test made.
        ASSERT_TRUE(runUntil([this] { return idle->active() && microscope->stageCanDoTranslation(); }, 10s));

        auto control = std::make_unique<StageControl>(
            *api, StageControl::MachineStates{idle, whiteLight, fluoSetup, acquiring}, *microscope);
        // Kept before the move below hands the control to the wrapper. It stays valid only as long
        // as the wrapper lives.
        controlPointer = control.get();
        // The wrapper is given the holder, not the plate in it, so a test can empty or refill the
        // holder and the wrapper sees the change.
        wrapper = std::make_unique<StageWrapper>(std::move(control), plateHolder);
        // The control and the wrapper are spied separately, so that the tests can check that the
        // wrapper passes on the control's signals one for one.
        allowed = std::make_unique<QSignalSpy>(controlPointer, &StageControl::movementAllowed);
        blocked = std::make_unique<QSignalSpy>(controlPointer, &StageControl::movementBlocked);
        refused = std::make_unique<QSignalSpy>(controlPointer, &StageControl::movementNotAllowed);
        wrapperAllowed = std::make_unique<QSignalSpy>(wrapper.get(), &StageWrapper::movementAllowed);
        wrapperRefused = std::make_unique<QSignalSpy>(wrapper.get(), &StageWrapper::movementNotAllowed);
        wrapperStopped = std::make_unique<QSignalSpy>(wrapper.get(), &StageWrapper::movementStopped);
        // Counted on this thread: the microscope emits on its own.
        QObject::connect(microscope.get(), &devices::Morvane::stageMovementStarted, &receiver,
                         [this] { ++stageStarts; });
        // Like the count of stage starts, this one only grows while the event loop of the test
        // runs, so it is read after a wait or a flush.
        QObject::connect(microscope.get(), &devices::Morvane::fluoShotStopped, &receiver, [this] { ++fluoShots; });
    }

    // Here the wrapper goes before the machine, the reverse of what the last test does. The null
    // checks cover a begin that failed early and the test that has already deleted the machine.
    void TearDown() override
    {
        if (microscope)
            microscope->abortOperation();
        wrapper.reset();
        if (machine != nullptr)
            machine->stop();
        // Null when the test has deleted it already, in which case the delete does nothing.
        delete api;
        LongAutofocusExposureTest::TearDown();
    }

    /// Runs the event loop until everything posted so far (the re-checks included) has run, and
    /// the microscope's thread has taken up what was asked of it.
    void flush()
    {
        // The empty job comes first: once the microscope's thread has got to it, the signals
        // caused by earlier requests are already queued here, and the timer below is posted behind
        // them.
        runAndWait([] {});
        bool done = false;
        // A zero timer fires from the event loop, so done shows that the loop has really turned
        // and not merely that a condition already held.
        QTimer::singleShot(0, [&done] { done = true; });
        ASSERT_TRUE(runUntil([&done] { return done; }, 5s));
    }

    /// Waits until the stage has stopped at target.
    bool arrivesAt(const Position& target)
    {
        // Both halves are needed. A stage that has not yet started also reports that it is not
        // moving, and a moving one may pass through the target without stopping there.
        return runUntil([&] { return !microscope->stageIsMoving() && near(microscope->stagePosition(), target); }, 30s);
    }

    // Call it with the machine in idle, the one state with a transition for the start signal. It
    // returns as soon as the run has been entered, long before the run is over.
    void startRun(const AcquisitionSettings& settings)
    {
        std::map<Location, FocusInfo> focus;
        FocusInfo info;
        // The focus of A1 lies 1 mm below the z at which the stage rested, counted in metres.
        info.z = rest.coord(Axis::Z).count() - 1e-3;
        focus.emplace(wellA1(), info);
        emit starts.start(SetupMetadata(settings, "run"), FocusMap(focus));
        ASSERT_TRUE(runUntil([this] { return acquiring->active(); }, 5s));
    }

    std::filesystem::path archive() const { return m_dir / "run.vol"; }

    AnsweringCallbacks callbacks;
    HeldDispatcher dispatcher;
    StartSignals starts;
    Moves moves;
    // The stage position before any test has moved it. The plate is laid out near it, and the
    // focus and the chosen height are reckoned from it.
    Position rest;
    // Emptied and refilled by the test of the location moves. Declared before the wrapper that
    // looks into it, so it is destroyed after it.
    std::unique_ptr<WellPlate> plateHolder;
    QObject* api = nullptr;
    zv::TraceableStateMachine* machine = nullptr;
    zv::TraceableState* idle = nullptr;
    zv::TraceableState* whiteLight = nullptr;
    zv::TraceableState* fluoSetup = nullptr;
    AcquisitionState* acquiring = nullptr;
    // Not owned; the wrapper owns the control.
    StageControl* controlPointer = nullptr;
    std::unique_ptr<StageWrapper> wrapper;
    std::unique_ptr<QSignalSpy> allowed, blocked, refused, wrapperAllowed, wrapperRefused, wrapperStopped;
    // Context of the counting connections. It lives on the thread of the test, which makes Qt
    // queue the microscope's signals instead of running the lambdas on the device thread.
    QObject receiver;
    int stageStarts = 0;
    int fluoShots = 0;
};

TEST_F(StageControlTest, PermissionChangesAreSignalledOnceEachAfterTheEventLoopAndUnchangedOnesNotAtAll)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(controlPointer->canDoTranslation());
    EXPECT_TRUE(wrapper->canDoTranslation());

    // Idle, white light and the fluorescence set-up all allow the stage: nothing to tell.
    emit moves.whiteLight();
    // Accepted only because the machine is in white light by now.
    emit moves.fluoSetup();
    // Asked without a turn of the event loop in between: the query answers from the present state,
    // whatever signals are still to be published.
    EXPECT_TRUE(controlPointer->canDoTranslation());
    emit moves.idle();
    flush();
    // Three changes of state have taken place, so a control that signalled per transition instead
    // of per change of the answer would have counted here.
    EXPECT_EQ(allowed->count(), 0);
    EXPECT_EQ(blocked->count(), 0);

    // The microscope blocks its stage for a fluorescence shot, then allows it again.
    microscope->doFluoShot(fluoParameters(FluoChannel::DAPI, 0.02));
    ASSERT_TRUE(runUntil([&] { return blocked->count() == 1; }, 10s));
    ASSERT_TRUE(runUntil([&] { return allowed->count() == 1; }, 10s));
    // The waits above end at the first signal. The flush lets a late duplicate arrive before the
    // counts are checked again.
    flush();
    EXPECT_EQ(blocked->count(), 1);
    EXPECT_EQ(allowed->count(), 1);
    EXPECT_EQ(wrapperAllowed->count(), 1);

    // An acquisition blocks the stage once, although the microscope blocks and frees its stage
    // for every shot of the run, and allows it again once the run is over.
    allowed->clear();
    // Cleared so that the counts below belong to the run alone, without the single shot above.
    blocked->clear();
    wrapperAllowed->clear();
    startRun(dapiRun(*plateHolder, archive(), 2, 0.2));
    ASSERT_FALSE(HasFatalFailure());
    // The query already says no while the signal still waits for the event loop, so for a moment
    // the two differ.
    EXPECT_FALSE(controlPointer->canDoTranslation());
    EXPECT_EQ(blocked->count(), 0) << "published only once the event loop has run";
    ASSERT_TRUE(runUntil([&] { return idle->active(); }, 180s));
    flush();
    // At least two shots mean that the microscope blocked and freed its stage more than once. A
    // control that merely passed those changes on would miss the single counts below.
    EXPECT_GE(dispatcher.count("fluo"), 2);
    EXPECT_EQ(blocked->count(), 1);
    EXPECT_EQ(allowed->count(), 1);
    EXPECT_EQ(wrapperAllowed->count(), 1);
    EXPECT_TRUE(controlPointer->canDoTranslation());
}

TEST_F(StageControlTest, APausedRunRefusesEveryMoveButTheParkWhichReachesTheStage)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    // With 600 s between cycles, the second cycle cannot start while the test works on the paused
    // run.
    startRun(dapiRun(*plateHolder, archive(), 2, 600.0));
    ASSERT_FALSE(HasFatalFailure());
    // After the first cycle the run sleeps until the next; a pause then takes effect at once.
    ASSERT_TRUE(runUntil(
        [&] {
            // The interface is tested for null on each poll, before its status is read.
            return acquiring->pauseInterface() != nullptr
                   && acquiring->pauseInterface()->pauseStatus() == IPausable::WAITING_FOR_NEXT_CYCLE_START;
        },
        180s));
    acquiring->pauseInterface()->pauseWhenPossible();
    ASSERT_EQ(acquiring->pauseInterface()->pauseStatus(), IPausable::PAUSED);
    ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving(); }, 10s));
    flush();
    // Still the one signal from the start of the run: pausing changes nothing in the answer for
    // ordinary moves.
    EXPECT_EQ(blocked->count(), 1);
    EXPECT_FALSE(controlPointer->canDoTranslation());

    const Position still = microscope->stagePosition();
    // With a stage that never left its resting place, the checks below could not tell a kept
    // position from one that was never changed.
    ASSERT_FALSE(near(still, rest, 1e-4)) << "the run went to A1, away from where the stage rested";
    // Set to zero only after the flush, so that starts from the run's own moves cannot be counted
    // against the refused ones.
    stageStarts = 0;
    refused->clear();
    wrapperRefused->clear();
    // Half a millimetre along X, far more than the 1 nm tolerance used below, so a move that
    // slipped through would show.
    const Position elsewhere = still.incrementAxis(Axis::X, Distance(0.5e-3));
    struct Row
    {
        const char* text;
        std::function<void()> move;
    };
    // The texts name the operation of the control that refused, not the method called:
    // moveAbsolute logs stageMoveToAbsolute(), and the wrapper's moveToLocation ends in the
    // control's safeMoveAbsolute().
    const std::vector<Row> rows = {
        {"Requested moveAxisAbsolute() but canDoTranslation() is false.",
         [&] { controlPointer->moveAxisAbsolute(Axis::X, elsewhere.coord(Axis::X)); }},
        {"Requested safeMoveAbsolute() but canDoTranslation() is false.",
         [&] { controlPointer->safeMoveAbsolute(elsewhere, Distance(1e-3)); }},
        {"Requested stageMoveToAbsolute() but canDoTranslation() is false.",
         [&] { controlPointer->moveAbsolute(elsewhere); }},
        {"Requested stageMoveXYAbsolute() but canDoTranslation() is false.",
         [&] { controlPointer->moveXYAbsolute(elsewhere); }},
        {"Requested moveAxisAbsolute() but canDoTranslation() is false.",
         [&] { wrapper->moveAxisAbsolute(Axis::Y, elsewhere.coord(Axis::Y)); }},
        {"Requested safeMoveAbsolute() but canDoTranslation() is false.", [&] { wrapper->moveToLocation(wellA1()); }},
    };
    // Grows over all the rows, since the spies are not cleared in between: after the third row
    // both must stand at 3.
    int expected = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // A fresh capture for each row, because some texts occur twice, and a line logged by an
        // earlier row must not satisfy a later one.
        zv::test::LogCapture log;
        row.move();
        ++expected;
        EXPECT_TRUE(log.contains(row.text, spdlog::level::err));
        // Checked without running the event loop: unlike the permission signals, a refusal is
        // emitted during the call itself.
        EXPECT_EQ(refused->count(), expected);
        // Holds for the rows that call the control directly too, as the wrapper repeats what its
        // control emits.
        EXPECT_EQ(wrapperRefused->count(), expected);
    }
    flush();
    EXPECT_EQ(stageStarts, 0);
    EXPECT_TRUE(near(microscope->stagePosition(), still, 1e-9));

    // The park is the one move a paused run allows.
    {
        zv::test::LogCapture log;
        wrapper->moveToPark();
        // Only the start of the text is looked for, at no particular level, so any refusal of the
        // park that begins this way would be caught.
        EXPECT_FALSE(log.contains("Requested stageMoveToPark()"));
    }
    EXPECT_EQ(refused->count(), expected);
    // First the start, then the stop at another place. The park position itself is not checked,
    // only that the stage ended more than 10 um from where it stood.
    ASSERT_TRUE(runUntil([&] { return stageStarts >= 1; }, 10s));
    ASSERT_TRUE(
        runUntil([&] { return !microscope->stageIsMoving() && !near(microscope->stagePosition(), still, 1e-5); }, 30s));
    ASSERT_TRUE(runUntil([&] { return wrapperStopped->count() >= 1; }, 10s));

    // Resumed (no longer paused), the park is refused like the other moves.
    acquiring->pauseInterface()->resume("");
    // The status has to have left PAUSED before the park is asked for again, as that status is
    // what let the first park through.
    ASSERT_NE(acquiring->pauseInterface()->pauseStatus(), IPausable::PAUSED);
    {
        zv::test::LogCapture log;
        controlPointer->moveToPark();
        EXPECT_TRUE(log.contains("Requested stageMoveToPark() but canDoTranslation() is false.", spdlog::level::err));
        // One more than after the rows: the accepted park added nothing, this one adds the
        // refusal.
        EXPECT_EQ(refused->count(), expected + 1);
    }
    // Ends the run at once instead of waiting out the 600 s to the second cycle.
    emit acquiring->abort();
    ASSERT_TRUE(runUntil([&] { return idle->active(); }, 180s));
    // This spy was never cleared in the test, so a count of 1 also shows that neither the pause
    // nor the park nor the resume announced a free stage.
    ASSERT_TRUE(runUntil([&] { return allowed->count() == 1; }, 10s));
}

TEST_F(StageControlTest, GridscanMovesAcceptTheIndexesOfTheSquareAndRefuseTheRestWithTheirTexts)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const LocalTranslationVectors vectors = fixtures::vectorsMm(0.2, 0.2);
    const Position centre = plateHolder->convertToAbsolutePosition(wellA1());
    // Read once, before the first move: the tiles are expected at this same z, so a grid-scan move
    // may change X and Y only.
    const Distance depth = microscope->stagePosition().coord(Axis::Z);
    struct Row
    {
        unsigned size;
        unsigned index;
        bool accepted;
        std::string logged;
    };
    const std::string indexText = "Couldn't move to gridscan. Gridscan index ";
    std::vector<Row> rows;
    // A square of size 3 has 3 x 3 = 9 tiles, indexes 0 to 8; the next row tries 9, the first one
    // past the end.
    for (unsigned index = 0; index < 9; ++index)
        rows.push_back({3, index, true, "Stage will move to XY-position: "});
    rows.push_back({3, 9, false, indexText + "9 is either 0 or >= gridscan size 3^2"});
    // Size 0 gives 0 x 0 = 0 tiles, so even index 0 is out of range.
    rows.push_back({0, 0, false, indexText + "0 is either 0 or >= gridscan size 0^2"});
    rows.push_back({0, 5, false, indexText + "5 is either 0 or >= gridscan size 0^2"});
    // The limit is on the number of tiles: 32 x 32 = 1024 would just fit, 33 x 33 = 1089 does not.
    // Index 0 makes sure that the size is the reason for the refusal.
    rows.push_back({33, 0, false, "Couldn't move to gridscan Maximum gridscan positions is 1024"});
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + " " + std::to_string(row.index));
        zv::test::LogCapture log;
        EXPECT_EQ(wrapper->moveToGridscan(wellA1(), row.size, row.index, vectors), row.accepted);
        // An accepted move logs its target as info, a refused one its reason as an error.
        EXPECT_TRUE(log.contains(row.logged, row.accepted ? spdlog::level::info : spdlog::level::err)) << row.logged;
        if (row.accepted) {
            // Each tile is reached before the next is asked for: the stage takes one move at a time.
            const GridScan grid = GridScan::generateGridscan(3, 3, vectors);
            // The offset of the tile from the centre of the well; added to the centre of A1 it
            // gives the absolute X and Y.
            const Size2DProperty& offset = grid[row.index];
            const Position tile(Distance(centre.coord(Axis::X).count() + offset.width().value().count()),
                                Distance(centre.coord(Axis::Y).count() + offset.height().value().count()), depth);
            ASSERT_TRUE(arrivesAt(tile));
        }
    }
    // A bad index or size is answered by false and a log line. The signal is kept for moves that
    // the permission forbids.
    EXPECT_EQ(refused->count(), 0);
}

TEST_F(StageControlTest, LocationMovesUseThePlateLoadedNowAndRefuseWithoutOne)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    // A location at a chosen height, above the plate's safety margin.
    const Position a1 = plateHolder->convertToAbsolutePosition(wellA1());
    // From metres to micrometres, less 500: a stage resting at 0.010 m gives 10000 - 500 = 9500
    // um.
    const DistanceMicrometres height(rest.coord(Axis::Z).count() * 1e6 - 500.0);
    EXPECT_TRUE(wrapper->moveToLocation(wellA1(), height));
    ASSERT_TRUE(arrivesAt(Position(a1.coord(Axis::X), a1.coord(Axis::Y), Distance(height))));

    // Outside its well: refused by the conversion.
    Location outside(WellAddress(0, 0, ""), Position(Distance(0.05), Distance(0.05), Distance(0.0)), 0, "location",
                     "Location");
    {
        zv::test::LogCapture log;
        // The conversion throws, while moveToLocation below turns the same failure into false and
        // adds a log line naming the location.
        EXPECT_THROW(wrapper->convertToAbsolutePosition(outside), zv::RuntimeError);
        EXPECT_TRUE(log.contains("Cannot move to invalid location", spdlog::level::err));
        EXPECT_FALSE(wrapper->moveToLocation(outside));
        EXPECT_TRUE(log.contains("Cannot move to location " + outside.str(), spdlog::level::err));
    }

    // No plate: every plate-bound operation refuses with the same text and nothing moves.
    std::unique_ptr<WellPlate> loaded = std::move(plateHolder);
    stageStarts = 0;
    // A call that must return false, and the further text that some of the operations log besides
    // the common one; null where there is none.
    struct Row
    {
        const char* name;
        std::function<bool()> call;
        const char* also;
    };
    const std::vector<Row> rows = {
        {"moveToLocation", [&] { return wrapper->moveToLocation(wellA1()); }, "Cannot move to location "},
        {"moveToLocation at a height", [&] { return wrapper->moveToLocation(wellA1(), height); },
         "Cannot move to location "},
        {"safeMoveAbsolute", [&] { return wrapper->safeMoveAbsolute(a1); }, nullptr},
        {"moveToGridscan", [&] { return wrapper->moveToGridscan(wellA1(), 3, 4, fixtures::vectorsMm(0.2, 0.2)); },
         "Couldn't move to gridscan wellplateLoaded() was never called"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        zv::test::LogCapture log;
        EXPECT_FALSE(row.call());
        EXPECT_TRUE(log.contains("wellplateLoaded() was never called", spdlog::level::err));
        if (row.also != nullptr) {
            EXPECT_TRUE(log.contains(row.also, spdlog::level::err));
        }
    }
    // The conversion has no result to signal failure with, so it throws where the moves return
    // false.
    EXPECT_THROW(wrapper->convertToAbsolutePosition(wellA1()), zv::RuntimeError);
    flush();
    EXPECT_EQ(stageStarts, 0);

    // A plate loaded later into the same holder is seen.
    plateHolder = std::move(loaded);
    // The same wrapper is used, with nothing told to it: the holder is looked into at each call.
    EXPECT_TRUE(wrapper->safeMoveAbsolute(a1));
    ASSERT_TRUE(arrivesAt(a1));
    // The refusals for want of a plate did not use the signal either, as the stage itself was free
    // all along.
    EXPECT_EQ(refused->count(), 0);
}

TEST_F(StageControlTest, TheOwnerOfTheMachineDestroyedBeforeTheWrapperLeavesARefusingControl)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    // A re-check is still posted when the machine and its states go.
    emit moves.whiteLight();
    machine->stop();
    // Takes the machine and all its states along while the control still lives, so the control
    // must cope with losing the states it was built with.
    delete api;
    // Cleared for TearDown, which would otherwise stop and delete these objects a second time.
    api = nullptr;
    machine = nullptr;
    idle = nullptr;
    acquiring = nullptr;
    flush();
    EXPECT_FALSE(wrapper->canDoTranslation());
    // Losing the states turns the answer from allowed to refused, a real change, and so it is
    // signalled exactly once.
    EXPECT_EQ(blocked->count(), 1);

    stageStarts = 0;
    const Position still = microscope->stagePosition();
    zv::test::LogCapture log;
    wrapper->moveToPark();
    controlPointer->moveAbsolute(still.incrementAxis(Axis::X, Distance(1e-3)));
    // True although the stage does not move: the result tells that the location could be
    // converted, and the refusal comes through the signal. This is the third one counted below.
    EXPECT_TRUE(wrapper->moveToLocation(wellA1()));
    EXPECT_EQ(refused->count(), 3);
    EXPECT_EQ(wrapperRefused->count(), 3);
    EXPECT_TRUE(log.contains("Requested stageMoveToPark() but canDoTranslation() is false.", spdlog::level::err));
    // The microscope's permission signals still reach the control; nothing changes.
    fluoShots = 0;
    microscope->doFluoShot(fluoParameters(FluoChannel::DAPI, 0.02));
    // Waits for the shot to end and for the stage to be free again, so that both changes of the
    // microscope's own permission have happened before the flush delivers them.
    ASSERT_TRUE(runUntil([&] { return fluoShots == 1 && microscope->stageCanDoTranslation(); }, 10s));
    flush();
    EXPECT_EQ(blocked->count(), 1);
    // A free stage at the microscope is not enough: without the states the answer stays no, so
    // there is no change to signal.
    EXPECT_EQ(allowed->count(), 0);
    EXPECT_TRUE(near(microscope->stagePosition(), still, 1e-9));
    // The queries go on reaching the microscope.
    EXPECT_TRUE(near(wrapper->position(), still, 1e-9));
    // Done here and not left to TearDown, so that the wrapper is destroyed within the test, after
    // the states it depended on.
    wrapper.reset();
}

} // namespace
} // namespace zv::acquisition::test

#include "StageControlTest.moc"
