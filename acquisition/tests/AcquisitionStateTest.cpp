// The acquisition state on the emulated microscope with a dispatcher of the test's own: refused
// entries, the calibration decision and the user's answers to a low signal quality, finishing
// with writes fulfilled out of order or rejected, a storage failure, and the end signals.

#include "AcquisitionStateHarness.h"
#include "StateHarness.h"
#include "TableKind.h"
#include "state/AcquisitionStatePrivate.h"

#include <acquisition/LastAcquisition.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <definitions/sarnik/zv_paths.h>
#include <devices/Morvane.h>
#include <devices/UserErrors.h>
#include <devices/support/CalibId.h>
#include <hardware/factory/MockStagePortController.h>
#include <testsupport/ScopedLogLevel.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::acquisition::test {
namespace {

using namespace std::chrono_literals;
using Role = zv::Callbacks::ButtonRole;

/// One area over the plate's first row at A1: DAPI at every visit, refractive index every
/// riFireEach visits; two cycles, period seconds apart.
AcquisitionSettings settingsOf(const WellPlate& plate, int riFireEach, const std::filesystem::path& file,
                               bool forceCalibration = false, bool autofocus = false, double period = 0.2)
{
    const FluoParameters dapi(FluoChannel::DAPI, 1, FluoParameters::Seconds(0.02), 1, 50, DistanceMicrometres(0.0));
    const ParametrizedAreaList areas(ParametrizedArea("Area", GridScan(), riFireEach, FluoParametersList(dapi),
                                                      WellAddress(0, 0, ""), WellAddress(0, 11, ""),
                                                      ParametrizedArea::UserAnnotations()));
    return AcquisitionSettings(AcquisitionSettings::Seconds(period), 2, -1, "No medium", RIType(1.33), forceCalibration,
                               boost::filesystem::path(file.string()), LocationList(wellA1()), plate, autofocus, areas);
}

class AcquisitionStateTest : public LongAutofocusExposureTest
{
protected:
    /// Builds the microscope and the machine around the state; each test begins with it.
    void begin()
    {
        startMicroscope(ZvModel::ZVK2);
        ASSERT_FALSE(HasFatalFailure());
        // The reconstruction settings are read from the application's configuration folder,
        // which the application creates at its start.
        std::filesystem::create_directories(getAppConfigPath().parent_path().string());
        rest = microscope->stagePosition();
        plate = plateNear(rest);
        state = new AcquisitionState(callbacks, *microscope, dispatcher, &harness.machine);
        harness.idle->addTransition(&starts, &StartSignals::start, state);
        harness.idle->addTransition(&starts, &StartSignals::none, state);
        harness.idle->addTransition(&starts, &StartSignals::two, state);
        state->addTransition(state, &AcquisitionState::acquisitionFinishedWithoutDisconnection, harness.idle);
        state->addTransition(state, &AcquisitionState::acquisitionFinishedWithDisconnection, harness.idle);
        state->addTransition(state, &AcquisitionState::acquisitionAbortedSkipOfflineReconstruction, harness.idle);
        finished = std::make_unique<QSignalSpy>(state, &AcquisitionState::acquisitionFinished);
        without = std::make_unique<QSignalSpy>(state, &AcquisitionState::acquisitionFinishedWithoutDisconnection);
        with = std::make_unique<QSignalSpy>(state, &AcquisitionState::acquisitionFinishedWithDisconnection);
        aborted = std::make_unique<QSignalSpy>(state, &AcquisitionState::acquisitionAbortedSkipOfflineReconstruction);
        finishing = std::make_unique<QSignalSpy>(state, &AcquisitionState::acquisitionFinishing);
        returns = std::make_unique<QSignalSpy>(harness.idle, &QState::entered);
        // The sub-states in the order they are entered.
        for (QAbstractState* child : state->findChildren<QAbstractState*>())
            QObject::connect(child, &QAbstractState::entered, state,
                             [this, child] { entered.push_back(child->objectName().toStdString()); });
        harness.machine.start();
        ASSERT_TRUE(runUntil([this] { return harness.idle->active(); }, 5s));
        returns->clear();
    }

    void TearDown() override
    {
        // A calibration the test left running is aborted before the microscope goes.
        if (microscope)
            microscope->abortOperation();
        harness.machine.stop();
        LongAutofocusExposureTest::TearDown();
    }

    /// Started with A1 in focus a millimetre below the stage's resting height.
    void start(const AcquisitionSettings& settings)
    {
        entered.clear();
        std::map<Location, FocusInfo> focus;
        FocusInfo info;
        info.z = rest.coord(Axis::Z).count() - 1e-3;
        focus.emplace(wellA1(), info);
        emit starts.start(SetupMetadata(settings, "run"), FocusMap(focus));
        ASSERT_TRUE(runUntil([this] { return state->active(); }, 5s));
    }

    /// Begins with a slow stage standing far from A1, then starts a run there (refractive index
    /// every riFireEach visits, its calibration forced or not): the move to the first location
    /// lasts seconds, and the test acts while it is on its way. The caller has the "Acquisition"
    /// logger at debug level, which tells the move; beforeStart runs once the state is built.
    /// metres: how far from A1 the stage stands (16 mm: eight seconds on the way).
    void startFarFromTheFirstLocation(int riFireEach = 0, bool forceCalibration = false,
                                      const std::function<void()>& beforeStart = {}, double metres = 16e-3)
    {
        stageController =
            std::make_shared<devices::MockStagePortController>(devices::MockStagePortController::Speed(2.0), 1ms);
        begin();
        ASSERT_FALSE(HasFatalFailure());
        dispatcher.autoFulfil = true;
        if (beforeStart)
            beforeStart();
        flushSignals();
        const int moves = recorder->count("stageMovementStarted");
        microscope->stageMoveXYAbsolute(
            Position(Distance(rest.coord(Axis::X).count() - metres), rest.coord(Axis::Y), rest.coord(Axis::Z)));
        ASSERT_TRUE(waitSignal("stageMovementStarted", moves + 1));
        ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving(); }, 60s));
        start(settingsOf(plate, riFireEach, archive(), forceCalibration));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(runUntil([&] { return log.contains("Moving to 1st location"); }, 30s));
    }

    bool backInIdle(std::chrono::milliseconds timeout = 30s)
    {
        const int before = static_cast<int>(ends());
        return runUntil([&] { return returns->count() > 0 && harness.idle->active(); }, timeout) && before >= 0;
    }

    bool reached(const std::string& name, std::chrono::milliseconds timeout = 30s)
    {
        return runUntil([&] { return std::find(entered.begin(), entered.end(), name) != entered.end(); }, timeout);
    }

    int times(const std::string& name) const
    {
        return static_cast<int>(std::count(entered.begin(), entered.end(), name));
    }

    qsizetype ends() const { return without->count() + with->count() + aborted->count(); }

    /// Stops what the microscope still does (a calibration, a check) once the state is back in
    /// idle, and waits until it rests: the next acquisition must not find it busy, or its move to
    /// the first location is refused and never arrives.
    void settle()
    {
        ASSERT_TRUE(backInIdle(60s));
        returns->clear();
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Whatever was asked of the device thread has been taken up.
            runAndWait([] {});
            if (microscope->isIdle())
                return;
            microscope->abortOperation();
            ASSERT_TRUE(runUntil([this] { return microscope->isIdle(); }, 60s));
        }
        FAIL() << "the microscope does not come to rest";
    }

    /// Brings the microscope to rest after its calibration without the state learning how the
    /// calibration ended, as when the microscope reports a low quality: its calibration is over and
    /// it is idle. The outcome it would report instead is held back on the device thread, where the
    /// microscope emits its calibration events.
    void endCalibrationUnseen()
    {
        runAndWait([this] { microscope->calibrationEvents.blockSignals(true); });
        microscope->abortOperation();
        const bool rests = runUntil([this] { return microscope->isIdle(); }, 60s);
        runAndWait([this] { microscope->calibrationEvents.blockSignals(false); });
        ASSERT_TRUE(rests);
    }

    /// The state's own request for a check of the calibration, with its identifier.
    std::unique_ptr<QSignalSpy> spyCheckRequests() const
    {
        return std::make_unique<QSignalSpy>(state->findChild<AcquisitionState::Pimpl*>(),
                                            &AcquisitionState::Pimpl::requestCalibrationCheck);
    }

    std::filesystem::path archive() const { return m_dir / "run.vol"; }

    AnsweringCallbacks callbacks;
    HeldDispatcher dispatcher;
    StateHarness harness;
    StartSignals starts;
    AcquisitionState* state = nullptr;
    std::vector<std::string> entered;
    Position rest;
    WellPlate plate;
    std::unique_ptr<QSignalSpy> finished, without, with, aborted, finishing, returns;
};

// --- Refused entries -----------------------------------------------------------------------------

TEST_F(AcquisitionStateTest, RefusedEntriesEndThroughTheGuardWithTheirTextsAndTheStateStaysUsable)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    struct Case
    {
        const char* text;
        std::function<void()> enter;
    };
    EXPECT_EQ(state->refusal(), "");
    const std::vector<Case> cases{
        {"Transition signal expects exactly two parameters", [this] { emit starts.none(); }},
        {"Transition signal expects one parameter of type AcquisitionSettings or CustomAcquisitionParameters",
         [this] { emit starts.two(1, 2); }},
        // The hardware autofocus needs a laser-spot reference in the focus map.
        {"No AF reference for any well",
         [this] { emit starts.start(SetupMetadata(settingsOf(plate, 0, archive(), false, true), "run"), FocusMap()); }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        log.clear();
        returns->clear();
        finished->clear();
        aborted->clear();
        cases[i].enter();
        ASSERT_TRUE(backInIdle(10s));
        EXPECT_TRUE(log.contains(cases[i].text, spdlog::level::err));
        // The refusal's own text, which a caller tells its user, stays after the state is left.
        EXPECT_EQ(state->refusal(), cases[i].text);
        EXPECT_EQ(finished->count(), 1);
        EXPECT_EQ(aborted->count(), 1);
        EXPECT_EQ(without->count() + with->count(), 0);
        EXPECT_EQ(state->parameters(), nullptr);
    }
    EXPECT_EQ(dispatcher.starts, 0);
    EXPECT_TRUE(dispatcher.finishes.empty());
}

// A focus map that misses one of the run's locations (a spot visited after the focus was set)
// refuses the procedure as it is built: the run ends with the refusal's text, the machine is back
// in idle and takes the next run.
TEST_F(AcquisitionStateTest, ARunWhoseFocusMissesOneOfItsLocationsEndsWithTheRefusalAndTheNextRunIsTaken)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    dispatcher.autoFulfil = true;
    const Location a2(WellAddress(0, 1, ""), Position(), 1, "location", "Location");
    AcquisitionSettings settings = settingsOf(plate, 0, archive());
    settings.locations() = LocationList(std::vector<Location>{wellA1(), a2});
    std::map<Location, FocusInfo> onlyA1;
    FocusInfo info;
    info.z = rest.coord(Axis::Z).count() - 1e-3;
    onlyA1.emplace(wellA1(), info);
    log.clear();
    entered.clear();
    emit starts.start(SetupMetadata(settings, "run"), FocusMap(onlyA1));
    ASSERT_TRUE(backInIdle(10s));
    const std::string text = "Did not expect empty initial focus for " + a2.str();
    EXPECT_TRUE(log.contains(text, spdlog::level::err));
    EXPECT_EQ(state->refusal(), text);
    EXPECT_EQ(times("setupRefused"), 1);
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(aborted->count(), 1);
    EXPECT_EQ(without->count() + with->count(), 0);
    EXPECT_EQ(state->parameters(), nullptr);
    EXPECT_EQ(dispatcher.starts, 0);
    EXPECT_FALSE(log.contains("Moving to 1st location"));
    // The next run, with its focus whole, is taken and runs to its end.
    returns->clear();
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(backInIdle(60s));
    EXPECT_EQ(without->count(), 1);
    EXPECT_EQ(aborted->count(), 1);
    EXPECT_EQ(state->refusal(), "");
    EXPECT_EQ(dispatcher.starts, 1);
}

// --- Finishing and the end report ----------------------------------------------------------------

TEST_F(AcquisitionStateTest,
       WithoutRefractiveIndexTheCalibrationIsSkippedAndTheRunFinishesOnTheLastOfItsWritesInAnyOrder)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const zv::test::ScopedLogLevel debugLines("Acquisition", spdlog::level::trace);
    // No hologram is taken: the dummy generator spares building the reconstruction.
    state->disableReconstruction();
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    // While active the reconstruction cannot be switched off.
    EXPECT_THROW(state->disableReconstruction(), zv::LogicError);
    EXPECT_TRUE(log.contains("Flag to disable reconstruction can only be set while AcquisitionState isn't active",
                             spdlog::level::err));
    ASSERT_TRUE(reached("acquisitionFinishing", 40s));
    // Two cycles of one DAPI image each at the default location, all still pending.
    ASSERT_EQ(dispatcher.count("fluo"), 2);
    EXPECT_EQ(finishing->count(), 1);
    EXPECT_EQ(finished->count(), 0);
    const LastAcquisition record;
    EXPECT_FALSE(record.properlyFinished());
    // Fulfilled last first: the acquisition ends with the first one.
    const std::size_t pending = dispatcher.writes.size();
    for (std::size_t i = pending; i-- > 0;) {
        dispatcher.writes[i].resolve();
        if (i > 0) {
            ASSERT_TRUE(runUntil([&] { return log.matching("AcquisitionFinishing - n").size() >= pending - i; }, 5s));
        }
    }
    ASSERT_TRUE(backInIdle());
    EXPECT_TRUE(log.contains("AcquisitionFinishing - n0 - processing=false", spdlog::level::debug));
    EXPECT_EQ(finishing->count(), 1);
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(without->count(), 1);
    EXPECT_EQ(ends(), 1);
    EXPECT_EQ(dispatcher.finishes, std::vector<bool>{false});
    EXPECT_TRUE(record.properlyFinished());
    EXPECT_EQ(record.path().toStdString(), archive().string());
    // Connection check, no move, no calibration, the procedure, its end.
    EXPECT_EQ(entered.front(), "AcquisitionProcedure");
    EXPECT_EQ(times("calibrating"), 0);
    EXPECT_EQ(times("ConnectionState"), 1);
    EXPECT_LT(std::find(entered.begin(), entered.end(), "moveTo1st"),
              std::find(entered.begin(), entered.end(), "procedureRunning"));
    // Moved to A1 first, parked at the end.
    EXPECT_TRUE(log.contains("Moving to 1st location"));
    EXPECT_TRUE(log.contains("At 1st location"));
    EXPECT_TRUE(runUntil([&] { return recorder->count("stageMovementStarted") >= 2; }, 10s));
    EXPECT_EQ(state->parameters(), nullptr);
}

TEST_F(AcquisitionStateTest, AFailedWriteEndsInStorageFailureAbortedWithItsTextAndTheRecordOpen)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    const std::string warningText =
        "You may be out of disk space, the file may be open in an other program or maybe even destroyed. "
        "\n\nThe acquisition was terminated and the acquisition file has been closed.";
    struct Case
    {
        const char* name;
        std::function<void(HeldDispatcher&)> failWrites;
        std::string failure;
        /// Whether the failure is a write's own, logged with its text.
        bool writeLogged;
    };
    const Case cases[] = {
        {"a rejected write", [](HeldDispatcher& d) { d.autoReject = true; }, "the disk is full", true},
        {"a dispatch that throws", [](HeldDispatcher& d) { d.throwOnDispatch = true; },
         "the vol file could not be made", true},
        {"the dispatcher's write error",
         [this](HeldDispatcher& d) {
             d.autoFulfil = true;
             ASSERT_TRUE(reached("procedureRunning"));
             emit d.writeError(QStringLiteral("no space left"));
         },
         "no space left", false},
    };
    std::size_t run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++run;
        dispatcher.autoReject = false;
        dispatcher.autoFulfil = false;
        dispatcher.throwOnDispatch = false;
        returns->clear();
        log.clear();
        if (std::string(c.name) != "the dispatcher's write error")
            c.failWrites(dispatcher);
        start(settingsOf(plate, 0, archive()));
        ASSERT_FALSE(HasFatalFailure());
        if (std::string(c.name) == "the dispatcher's write error")
            c.failWrites(dispatcher);
        ASSERT_TRUE(backInIdle(40s));
        // Aborted, not reconstructed, with the failure's text; the archive closed unsaved, the
        // user warned, the record left unfinished for the recovery.
        EXPECT_EQ(aborted->count(), static_cast<qsizetype>(run));
        EXPECT_EQ(without->count(), 0);
        EXPECT_EQ(ends(), static_cast<qsizetype>(run));
        EXPECT_EQ(state->storageFailure(), c.failure);
        EXPECT_EQ(times("storageFailing"), 1);
        EXPECT_EQ(times("storageFailure"), 1);
        EXPECT_EQ(dispatcher.finishes.back(), true);
        ASSERT_EQ(callbacks.warnings.size(), run);
        EXPECT_EQ(callbacks.warnings.back().title, "Error while trying to save acquisition data");
        EXPECT_EQ(callbacks.warnings.back().text, warningText);
        EXPECT_EQ(callbacks.warnings.back().button, zv::Callbacks::Close);
        EXPECT_FALSE(LastAcquisition().properlyFinished());
        if (c.writeLogged) {
            EXPECT_TRUE(log.contains("A write to storage failed: " + c.failure, spdlog::level::err));
        }
        settle();
    }
    // A later run that writes is not marked by the failure of before.
    dispatcher.autoReject = false;
    dispatcher.throwOnDispatch = false;
    dispatcher.autoFulfil = true;
    returns->clear();
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(backInIdle(40s));
    EXPECT_EQ(without->count(), 1);
    EXPECT_EQ(state->storageFailure(), "");
}

TEST_F(AcquisitionStateTest, AFailedWriteClosesTheFileOnlyOnceTheOtherWritesHaveEnded)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(runUntil([&] { return dispatcher.writes.size() >= 2; }, 30s));
    dispatcher.writes[0].reject(std::runtime_error("No space left on device"));
    ASSERT_TRUE(reached("storageFailing"));
    // The others are still under way: nothing is closed, nothing reported.
    QCoreApplication::processEvents();
    EXPECT_EQ(times("storageFailure"), 0);
    EXPECT_TRUE(dispatcher.finishes.empty());
    EXPECT_EQ(ends(), 0);
    // Nothing more is handed to storage once a write failed.
    const std::size_t handed = dispatcher.writes.size();
    for (std::size_t i = 1; i < handed; ++i)
        dispatcher.writes[i].resolve();
    ASSERT_TRUE(backInIdle());
    EXPECT_EQ(dispatcher.writes.size(), handed);
    EXPECT_EQ(dispatcher.finishes, std::vector<bool>{true});
    EXPECT_EQ(aborted->count(), 1);
    EXPECT_EQ(state->storageFailure(), "No space left on device");
}

TEST_F(AcquisitionStateTest, ALossWhileRunningEndsWithTheDisconnectionAfterThePendingWrites)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(runUntil([&] { return dispatcher.count("fluo") >= 1; }, 30s));
    emit microscope->connectionLost(devices::Morvane::makeTimeoutError());
    ASSERT_TRUE(reached("acquisitionFinishing"));
    EXPECT_EQ(ends(), 0);
    for (auto& write : dispatcher.writes)
        write.resolve();
    dispatcher.autoFulfil = true;
    ASSERT_TRUE(backInIdle());
    ASSERT_EQ(with->count(), 1);
    EXPECT_EQ(ends(), 1);
    const QList<QVariant> arguments = with->at(0);
    EXPECT_EQ(arguments.at(0).value<SetupMetadata>().acquisitionSettings().measurementNumber().value(), 2);
    EXPECT_EQ(arguments.at(2).value<LocationList>().size(), 1u);
}

// --- The calibration decision --------------------------------------------------------------------

TEST_F(AcquisitionStateTest, TheFirstRunCalibratesFullyALaterOneChecksTheLatestCalibrationAndAForcedOneCalibrates)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    // The decision does not need the reconstruction.
    state->disableReconstruction();
    dispatcher.autoFulfil = true;
    const auto requests = spyCheckRequests();
    const std::string fullCalibration = "Full calibration....";

    // No calibration seen yet: a full calibration, without a check.
    start(settingsOf(plate, 1, archive()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(reached("calibrating"));
    // Stopped once it runs: an abort that comes first finds nothing to stop.
    ASSERT_TRUE(runUntil([&] { return log.matching(fullCalibration).size() == 1; }, 30s));
    EXPECT_EQ(times("calibrationChecking"), 1);
    EXPECT_EQ(requests->count(), 0);
    // Aborted: the archive is closed unsaved and the record marked finished.
    microscope->abortOperation();
    settle();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(times("calibrationAborted"), 1);
    EXPECT_EQ(dispatcher.finishes, std::vector<bool>{true});
    EXPECT_TRUE(LastAcquisition().properlyFinished());
    EXPECT_EQ(without->count(), 1);
    EXPECT_EQ(finished->count(), 1);

    // A calibration reported while no acquisition runs counts: the next run only checks, with
    // the microscope's latest identifier rather than the one reported.
    emit microscope->calibrationEvents.calibrated(devices::calibration::CalibId(7), CalibrationQuality::High);
    const devices::calibration::CalibId latest = microscope->latestCalibrationId();
    ASSERT_NE(latest, devices::calibration::CalibId(7));
    start(settingsOf(plate, 1, archive()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(runUntil([&] { return requests->count() > 0; }));
    ASSERT_EQ(requests->count(), 1);
    EXPECT_EQ(requests->at(0).at(0).value<devices::calibration::CalibId>(), latest);
    EXPECT_EQ(times("calibrating"), 0);
    // A loss during the check ends in the calibration failure, reported with the disconnection.
    emit microscope->connectionLost(devices::Morvane::makeTimeoutError());
    settle();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(times("calibrationFailure"), 1);
    EXPECT_EQ(with->count(), 1);

    // Forced: a full calibration again, without a check.
    start(settingsOf(plate, 1, archive(), true));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(reached("calibrating"));
    EXPECT_EQ(times("calibrationChecking"), 1);
    EXPECT_EQ(requests->count(), 1);
    ASSERT_TRUE(runUntil([&] { return log.matching(fullCalibration).size() == 2; }, 30s));
    microscope->abortOperation();
    settle();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ends(), 3);
    EXPECT_EQ(finished->count(), 3);
}

TEST_F(AcquisitionStateTest, TheAnswersToALowSignalQualityAbortOrCalibrateAgain)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    dispatcher.autoFulfil = true;
    QSignalSpy acquiring(state, &AcquisitionState::acquisitionAcquiring);
    // "Acquire" has a test of its own: the procedure it starts needs a microscope at rest.
    const std::map<Role, std::string> buttons{
        {Role::ApplyRole, "Acquire"}, {Role::ActionRole, "Calibrate"}, {Role::RejectRole, "Abort"}};
    struct Case
    {
        const char* name;
        std::vector<Role> answers; // one per low-quality report
        const char* end;           // the sub-state the answers lead to
        int calibrations;          // entries of "calibrating"
    };
    const std::vector<Case> cases{
        {"abort", {Role::RejectRole}, "calibrationWarningAbort", 1},
        // "Calibrate" calibrates again, which may report a low quality again.
        {"calibrate again, then abort", {Role::ActionRole, Role::RejectRole}, "calibrationWarningAbort", 2},
        // Another answer keeps the question open: the user's abort ends it.
        {"no answer, then the user aborts", {Role::NoRole}, "calibrationWarning", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        callbacks.questions.clear();
        dispatcher.finishes.clear();
        without->clear();
        aborted->clear();
        acquiring.clear();
        // An earlier acquisition that ended well: this one's file is never created.
        const QString earlier = QString::fromStdString((archive().parent_path() / "earlier.vol").string());
        {
            LastAcquisition record;
            record.setAcquisitionFile(earlier);
            record.markAcquisitionFinished();
        }
        start(settingsOf(plate, 1, archive()));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(reached("calibrating"));
        // Reported on this thread, each is handled before the microscope's own outcome arrives.
        for (const Role answer : c.answers) {
            callbacks.answer = answer;
            emit microscope->calibrationEvents.badCalibration();
        }
        EXPECT_EQ(times(c.end), 1);
        EXPECT_EQ(times("calibrating"), c.calibrations);
        ASSERT_EQ(callbacks.questions.size(), c.answers.size());
        for (const auto& question : callbacks.questions) {
            EXPECT_EQ(question.icon, zv::Callbacks::Warning);
            EXPECT_EQ(question.title, "Bad calibration");
            EXPECT_EQ(question.text, "The signal quality is low");
            EXPECT_EQ(question.detail, "");
            EXPECT_EQ(question.buttons, buttons);
            EXPECT_EQ(question.defaultRole, Role::RejectRole);
        }
        if (std::string(c.end) == "calibrationWarning") {
            EXPECT_EQ(ends(), 0);
            emit state->abort();
            EXPECT_EQ(times("calibrationWarningAbort"), 1);
        }
        // "Abort" at the warning ends without touching the archive or the record.
        settle();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(acquiring.count(), 0);
        EXPECT_TRUE(dispatcher.finishes.empty());
        // The record still names the earlier file: none would be offered for recovery.
        EXPECT_TRUE(LastAcquisition().properlyFinished());
        EXPECT_EQ(LastAcquisition().path(), earlier);
        EXPECT_EQ(without->count(), 1);
        EXPECT_EQ(aborted->count(), 0);
    }
}

TEST_F(AcquisitionStateTest, AcquireAtALowSignalQualityRunsTheProcedureWithTheCalibrationAtHand)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    dispatcher.autoFulfil = true;
    QSignalSpy acquiring(state, &AcquisitionState::acquisitionAcquiring);
    QSignalSpy premature(state, &AcquisitionState::acquisitionStoppedPrematurely);
    // The second cycle is not due before the first one's failure is documented: were it due (a
    // slow white-light frame on a busy machine), the procedure would begin it, and skip its
    // calibration with a quality of its own, before it learns that every location has failed.
    start(settingsOf(plate, 1, archive(), false, false, 600.0));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(reached("calibrating"));
    ASSERT_TRUE(runUntil([&] { return log.matching("Full calibration....").size() == 1; }, 30s));
    endCalibrationUnseen();
    ASSERT_FALSE(HasFatalFailure());
    callbacks.answer = Role::ApplyRole;
    emit microscope->calibrationEvents.badCalibration();
    ASSERT_TRUE(reached("procedureRunning"));
    EXPECT_EQ(times("calibrationWarning"), 1);
    EXPECT_EQ(times("calibrating"), 1);
    EXPECT_EQ(callbacks.questions.size(), 1u);
    EXPECT_EQ(acquiring.count(), 1);
    // No calibration was reported yet: the one at hand is none, so the location counts as failed,
    // its white-light image and its quality are stored and, no location being left, the procedure
    // stops early and ends as usual.
    ASSERT_TRUE(backInIdle(60s));
    EXPECT_EQ(premature.count(), 1);
    // Kept after the exit: what tells a script that this run is no finished acquisition.
    EXPECT_TRUE(state->stoppedEarly());
    EXPECT_EQ(dispatcher.count("whiteLight"), 1);
    EXPECT_EQ(dispatcher.count("calibrationQuality"), 1);
    EXPECT_EQ(dispatcher.count("discardedStack"), 0);
    EXPECT_EQ(times("acquisitionFinishing"), 1);
    EXPECT_EQ(times("riFluoAcquisitionFinished"), 1);
    EXPECT_EQ(without->count(), 1);
    EXPECT_EQ(ends(), 1);
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(dispatcher.finishes, std::vector<bool>{false});
    EXPECT_TRUE(LastAcquisition().properlyFinished());
    // Moved to A1, then parked.
    EXPECT_TRUE(runUntil([&] { return recorder->count("stageMovementStarted") >= 2; }, 10s));
}

TEST_F(AcquisitionStateTest, APeriodOfNoTimeWithSeveralTimePointsRecordsContinuouslyAtTheRequestedWell)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    dispatcher.autoFulfil = true;
    // Two time points without a period between them: the continuous recording at A1, the well of
    // the request (not only the default location where the stage stands), for two hologram shots.
    start(settingsOf(plate, 1, archive(), false, false, 0.0));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(reached("calibrating"));
    EXPECT_EQ(times("setupRefused"), 0);
    ASSERT_TRUE(runUntil([&] { return log.matching("Full calibration....").size() == 1; }, 30s));
    endCalibrationUnseen();
    ASSERT_FALSE(HasFatalFailure());
    callbacks.answer = Role::ApplyRole;
    emit microscope->calibrationEvents.badCalibration();
    ASSERT_TRUE(reached("procedureRunning"));
    ASSERT_TRUE(backInIdle(60s));
    EXPECT_FALSE(log.contains("invalid vector subscript"));
    EXPECT_EQ(times("setupRefused"), 0);
    EXPECT_EQ(times("acquisitionFinishing"), 1);
    EXPECT_EQ(times("riFluoAcquisitionFinished"), 1);
    // The holograms ran continuously and were stopped after the run's total duration; their
    // stacks, with the reconstruction off, are stored as holograms.
    EXPECT_GT(dispatcher.count("discardedStack"), 0);
    EXPECT_TRUE(runUntil([&] { return recorder->count("hologramContinuousStopped") >= 1; }, 20s));
    EXPECT_GE(recorder->count("hologramContinuousStarted"), 1);
    EXPECT_EQ(aborted->count(), 0);
    EXPECT_EQ(without->count(), 1);
    EXPECT_EQ(dispatcher.finishes, std::vector<bool>{false});
    EXPECT_TRUE(LastAcquisition().properlyFinished());
}

TEST_F(AcquisitionStateTest, TheRecordNamesTheFileOnlyOnceTheProcedureHasCreatedIt)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    dispatcher.autoFulfil = true;
    LastAcquisition::resetFields();
    start(settingsOf(plate, 1, archive(), false, false, 600.0));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(reached("calibrating"));
    ASSERT_TRUE(runUntil([&] { return log.matching("Full calibration....").size() == 1; }, 30s));
    // Killed now, the next start would find nothing to recover: no file has been created yet.
    EXPECT_EQ(dispatcher.starts, 0);
    EXPECT_TRUE(LastAcquisition().properlyFinished());
    EXPECT_TRUE(LastAcquisition().path().isEmpty());
    endCalibrationUnseen();
    ASSERT_FALSE(HasFatalFailure());
    callbacks.answer = Role::ApplyRole;
    emit microscope->calibrationEvents.badCalibration();
    ASSERT_TRUE(reached("procedureRunning"));
    EXPECT_EQ(dispatcher.starts, 1);
    EXPECT_FALSE(LastAcquisition().properlyFinished());
    EXPECT_EQ(LastAcquisition().path().toStdString(), archive().string());
    ASSERT_TRUE(backInIdle(60s));
    EXPECT_TRUE(LastAcquisition().properlyFinished());
}

TEST_F(AcquisitionStateTest, AnAcquisitionStartedWhileTheStageMovesBeginsWhereTheStageStops)
{
    // A slow stage, so that a move of some millimetres lasts seconds.
    stageController =
        std::make_shared<devices::MockStagePortController>(devices::MockStagePortController::Speed(2.0), 1ms);
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const zv::test::ScopedLogLevel debugLines("Acquisition", spdlog::level::debug);
    dispatcher.autoFulfil = true;
    flushSignals();
    const int moves = recorder->count("stageMovementStarted");
    microscope->stageMoveXYAbsolute(
        Position(Distance(rest.coord(Axis::X).count() - 16e-3), rest.coord(Axis::Y), rest.coord(Axis::Z)));
    ASSERT_TRUE(waitSignal("stageMovementStarted", moves + 1));
    ASSERT_TRUE(microscope->stageIsMoving());
    // Holograms without location (no calibration), as the user starts them while the stage moves:
    // the device would refuse them until the stage stops.
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(0.0), 2, -1, "No medium", RIType(1.33), false,
                                       boost::filesystem::path(archive().string()), LocationList(), plate, false,
                                       settingsOf(plate, 0, archive()).areas());
    start(settings);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(backInIdle(180s));
    EXPECT_EQ(without->count(), 1);
    EXPECT_TRUE(log.contains("The stage is moving: the 1st location is taken once it stops"));
    EXPECT_TRUE(log.contains("Location not valid, 1st location is here"));
    EXPECT_FALSE(log.contains("while stage is moving"));
}

// A run that ended on a failure leaves the microscope being put back (a calibration, a shot that
// holds the stage): the next run's move to its first location waits until the microscope allows
// moves, instead of being refused and waiting for an arrival that never comes.
TEST_F(AcquisitionStateTest, AnAcquisitionStartedWhileTheMicroscopeHoldsTheStageMovesOnceItIsAllowed)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const zv::test::ScopedLogLevel debugLines("Acquisition", spdlog::level::debug);
    dispatcher.autoFulfil = true;
    microscope->startCalibration();
    ASSERT_TRUE(runUntil([&] { return microscope->stageIsReady() && !microscope->stageCanDoTranslation(); }, 30s));
    // Fluorescence only: the run itself does not calibrate.
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(runUntil(
        [&] { return log.contains("The microscope holds the stage: the 1st location is taken once it allows moves"); },
        30s));
    EXPECT_FALSE(log.contains("Moving to 1st location"));
    endCalibrationUnseen();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(backInIdle(120s));
    EXPECT_EQ(without->count(), 1);
    EXPECT_EQ(aborted->count(), 0);
    EXPECT_TRUE(log.contains("Moving to 1st location"));
    EXPECT_FALSE(log.contains("Stage movement blocked by device's current state!"));
    EXPECT_GE(dispatcher.count("fluo"), 1);
}

// A live image nobody ends (the white light a calibration failure showed, left on as the run
// waited for its lost microscope to come back) is ended by the run's way to its first location,
// which then takes it; a microscope that stays busy with anything else (continuous holograms,
// which hold the stage) ends the run within two of the wait's limits, told with the reason,
// instead of a wait that looks again for ever.
TEST_F(AcquisitionStateTest, TheWayToTheFirstLocationEndsAWhiteLightLeftOnAndABusyMicroscopeEndsTheRun)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const zv::test::ScopedLogLevel debugLines("Acquisition", spdlog::level::debug);
    dispatcher.autoFulfil = true;
    state->findChild<AcquisitionState::Pimpl*>()->firstLocationLimit = 2s;

    microscope->startWhiteLight();
    ASSERT_TRUE(runUntil([&] { return microscope->isWhiteLightOn(); }, 30s));
    // Fluorescence only: the run itself does not calibrate.
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(backInIdle(120s));
    EXPECT_EQ(without->count(), 1);
    EXPECT_EQ(aborted->count(), 0);
    EXPECT_TRUE(log.contains("The white light is still on: it is stopped for the 1st location"));
    EXPECT_TRUE(log.contains("Moving to 1st location"));
    EXPECT_FALSE(microscope->isWhiteLightOn());
    EXPECT_GE(dispatcher.count("fluo"), 1);
    settle();
    ASSERT_FALSE(HasFatalFailure());
    log.clear();

    microscope->recordHologramsContinuous();
    ASSERT_TRUE(runUntil([&] { return microscope->isHologramsContinuousOn(); }, 30s));
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    const bool ended = backInIdle(120s);
    microscope->stopRecordHologramsContinuous();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(log.contains("Moving to 1st location"));
    const std::optional<ZVError> reason = state->lastCalibrationError();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->explanation,
              devices::UnexpectedDeviceError(
                  "The microscope stayed busy for 4 s and never took the move to the first location")
                  .explanation);
    EXPECT_TRUE(log.contains("The microscope stayed busy: the 1st location was not taken", spdlog::level::err));
    settle();
}

// A move to the first location that the microscope refuses all the same ends the run, told with
// the refusal, instead of a wait for an arrival that never comes.
TEST_F(AcquisitionStateTest, ARefusedMoveToTheFirstLocationEndsTheRunWithItsReason)
{
    // The refusal comes while the move is asked for.
    const zv::test::ScopedLogLevel debugLines("Acquisition", spdlog::level::debug);
    startFarFromTheFirstLocation();
    ASSERT_FALSE(HasFatalFailure());
    emit microscope->movementNotAllowed();
    ASSERT_TRUE(backInIdle(60s));
    EXPECT_EQ(ends(), 1);
    EXPECT_EQ(times("calibrationFailure"), 1);
    EXPECT_EQ(times("acquisition"), 0);
    EXPECT_EQ(dispatcher.count("fluo"), 0);
    const std::optional<ZVError> reason = state->lastCalibrationError();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->explanation,
              "The stage refused to move to the first location: the microscope blocked its movement");
    EXPECT_TRUE(log.contains("The stage refused the move to the 1st location", spdlog::level::err));
}

// Every wait on the way to the first location is bounded: a stop the state did not hear of (the
// microscope's reports held back meanwhile) is found by asking the move again, and a move that
// never reports its end ends the run with the bound's reason.
TEST_F(AcquisitionStateTest, AMoveToTheFirstLocationWhoseStopIsNotHeardIsAskedAgainThenEndsTheRun)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const zv::test::ScopedLogLevel debugLines("Acquisition", spdlog::level::debug);
    dispatcher.autoFulfil = true;
    state->findChild<AcquisitionState::Pimpl*>()->firstLocationLimit = 2s;
    const auto holdReports = [this](bool held) { runAndWait([this, held] { microscope->blockSignals(held); }); };

    // The stop comes while the reports are held: the move asked again finds the stage there.
    holdReports(true);
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(runUntil([&] { return log.contains("Moving to 1st location"); }, 30s));
    ASSERT_TRUE(runUntil([&] { return microscope->stagePosition().coord(Axis::X) != rest.coord(Axis::X); }, 30s));
    ASSERT_TRUE(runUntil([&] { return !microscope->stageIsMoving(); }, 30s));
    holdReports(false);
    ASSERT_TRUE(backInIdle(60s));
    EXPECT_TRUE(log.contains("The stage neither moves nor reached the 1st location: asked again", spdlog::level::warn));
    EXPECT_EQ(times("procedureRunning"), 1);
    EXPECT_EQ(without->count(), 1);
    EXPECT_GE(dispatcher.count("fluo"), 1);
    settle();
    ASSERT_FALSE(HasFatalFailure());

    // No stop is ever heard: the run ends with the bound's reason.
    log.clear();
    without->clear();
    const int fluo = dispatcher.count("fluo");
    holdReports(true);
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    const bool ended = backInIdle(60s);
    holdReports(false);
    ASSERT_TRUE(ended);
    EXPECT_EQ(times("calibrationFailure"), 1);
    EXPECT_EQ(times("acquisition"), 0);
    EXPECT_EQ(dispatcher.count("fluo"), fluo);
    const std::optional<ZVError> reason = state->lastCalibrationError();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->explanation,
              devices::UnexpectedDeviceError("The stage did not reach the first location within 2 s of its last move")
                  .explanation);
    EXPECT_TRUE(log.contains("The stage did not reach the 1st location", spdlog::level::err));
}

// The microscope takes the calibration check from idle only and drops it otherwise: a check asked
// while the white light was switched on during the move to the first location is never answered,
// and the run ends within the check's bound, told with its reason, instead of waiting for ever.
TEST_F(AcquisitionStateTest, ACalibrationCheckTheMicroscopeDroppedEndsTheRunWithinItsBound)
{
    const zv::test::ScopedLogLevel debugLines("Acquisition", spdlog::level::debug);
    std::unique_ptr<QSignalSpy> requests;
    startFarFromTheFirstLocation(
        1, false,
        [this, &requests] {
            state->disableReconstruction();
            state->findChild<AcquisitionState::Pimpl*>()->checkLimit = 2s;
            requests = spyCheckRequests();
            // A calibration known to the state: the run checks it instead of calibrating.
            emit microscope->calibrationEvents.calibrated(devices::calibration::CalibId(7), CalibrationQuality::High);
        },
        8e-3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(runUntil([&] { return microscope->stageIsMoving(); }, 30s));
    microscope->startWhiteLight();
    ASSERT_TRUE(runUntil([&] { return microscope->isWhiteLightOn(); }, 30s));
    // Still on its way: the light came on before the run reached its first location.
    ASSERT_TRUE(microscope->stageIsMoving());
    const bool ended = backInIdle(60s);
    microscope->stopWhiteLight();
    ASSERT_TRUE(ended);
    EXPECT_EQ(requests->count(), 1);
    EXPECT_EQ(times("calibrationChecking"), 1);
    EXPECT_EQ(times("calibrationFailure"), 1);
    EXPECT_EQ(times("calibrating"), 0);
    EXPECT_EQ(times("acquisition"), 0);
    EXPECT_EQ(dispatcher.count("fluo"), 0);
    EXPECT_EQ(dispatcher.finishes, std::vector<bool>{true});
    const std::optional<ZVError> reason = state->lastCalibrationError();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(
        reason->explanation,
        devices::UnexpectedDeviceError("The microscope did not answer the calibration check within 2 s").explanation);
    EXPECT_TRUE(log.contains("The calibration check was not answered", spdlog::level::err));
    settle();
}

// The microscope takes the full calibration from idle only: a calibration the run needs while the
// microscope is busy (the white light switched on during the move to the first location) is asked
// for once it is idle again; and a microscope that rests without an answer (its calibration ended
// unheard) ends the run within the calibration's bound, told with its reason.
TEST_F(AcquisitionStateTest, TheFullCalibrationIsAskedOfAnIdleMicroscopeAndItsSilenceEndsTheRun)
{
    const zv::test::ScopedLogLevel debugLines("Acquisition", spdlog::level::debug);
    const std::string fullCalibration = "Full calibration....";
    startFarFromTheFirstLocation(
        1, true,
        [this] {
            state->disableReconstruction();
            state->findChild<AcquisitionState::Pimpl*>()->calibrationLimit = 2s;
        },
        8e-3);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(runUntil([&] { return microscope->stageIsMoving(); }, 30s));
    microscope->startWhiteLight();
    ASSERT_TRUE(runUntil([&] { return microscope->isWhiteLightOn(); }, 30s));
    // Still on its way: the light came on before the run reached its first location.
    ASSERT_TRUE(microscope->stageIsMoving());
    ASSERT_TRUE(reached("calibrating", 60s));
    // Looked at again once its bound is over, the busy microscope is still waited for.
    const std::string busy = "The microscope is busy: the calibration is asked for once it is idle";
    EXPECT_TRUE(runUntil([&] { return log.matching(busy).size() >= 2; }, 30s));
    EXPECT_TRUE(log.matching(fullCalibration).empty());
    EXPECT_EQ(ends(), 0);
    microscope->stopWhiteLight();
    ASSERT_TRUE(runUntil([&] { return log.matching(fullCalibration).size() == 1; }, 60s));

    // The calibration ends without the state hearing how: the microscope rests, and the run ends.
    endCalibrationUnseen();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(backInIdle(60s));
    EXPECT_EQ(times("calibrating"), 1);
    EXPECT_EQ(times("calibrationFailure"), 1);
    EXPECT_EQ(times("acquisition"), 0);
    EXPECT_EQ(dispatcher.finishes, std::vector<bool>{true});
    const std::optional<ZVError> reason = state->lastCalibrationError();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->explanation,
              devices::UnexpectedDeviceError("The microscope did not answer the calibration within 2 s").explanation);
    EXPECT_TRUE(log.contains("The calibration was not answered", spdlog::level::err));
    settle();
}

// A device failure while the stage is on its way to the first location ends the run, told with
// the device's own text, instead of a wait for an arrival that may never come.
TEST_F(AcquisitionStateTest, ADeviceFailureOnTheWayToTheFirstLocationEndsTheRunWithItsText)
{
    const zv::test::ScopedLogLevel debugLines("Acquisition", spdlog::level::debug);
    startFarFromTheFirstLocation();
    ASSERT_FALSE(HasFatalFailure());
    emit microscope->unexpectedError(devices::UnexpectedDeviceError("the stage was sent to depth nan"));
    ASSERT_TRUE(backInIdle(60s));
    EXPECT_EQ(times("calibrationFailure"), 1);
    EXPECT_EQ(times("acquisition"), 0);
    EXPECT_EQ(dispatcher.count("fluo"), 0);
    const std::optional<ZVError> reason = state->lastCalibrationError();
    ASSERT_TRUE(reason.has_value());
    EXPECT_EQ(reason->explanation, devices::UnexpectedDeviceError("the stage was sent to depth nan").explanation);
    EXPECT_TRUE(log.contains("The microscope failed on the way to the 1st location", spdlog::level::err));
}

// The user's abort (the Api's) is taken at every step before the procedure runs: the run ends at
// once, aborted, with nothing acquired and its file closed; the microscope stops its calibration.
TEST_F(AcquisitionStateTest, AnAbortBeforeTheProcedureEndsTheRunAbortedAtEveryStep)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    dispatcher.autoFulfil = true;
    struct Case
    {
        const char* name;
        int riFireEach;
        bool forceCalibration;
        std::function<bool()> moment;
    };
    const std::vector<Case> cases{
        {"as the full calibration starts", 1, true,
         [this] { return state->findChild<QAbstractState*>(QStringLiteral("calibrating"))->active(); }},
        {"on the way to the first location", 0, false,
         [this] { return state->findChild<QAbstractState*>(QStringLiteral("moveTo1st"))->active(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        aborted->clear();
        without->clear();
        dispatcher.finishes.clear();
        const int fluo = dispatcher.count("fluo");
        start(settingsOf(plate, c.riFireEach, archive(), c.forceCalibration));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(runUntil(c.moment, 60s));
        emit state->abort();
        ASSERT_TRUE(backInIdle(60s));
        EXPECT_EQ(times("abortedBeforeProcedure"), 1);
        EXPECT_EQ(times("acquisition"), 0);
        EXPECT_EQ(aborted->count(), 1);
        EXPECT_EQ(without->count(), 0);
        EXPECT_EQ(dispatcher.count("fluo"), fluo);
        EXPECT_EQ(dispatcher.finishes, std::vector<bool>{true});
        EXPECT_TRUE(log.contains("The acquisition is aborted before its procedure started", spdlog::level::info));
        settle();
        ASSERT_FALSE(HasFatalFailure());
    }
}

TEST_F(AcquisitionStateTest, WithoutLocationsOrReconstructionTheHologramsTakenHereAreStoredAsDiscardedStacks)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const zv::test::ScopedLogLevel traceLines("Acquisition", spdlog::level::trace);
    state->disableReconstruction();
    dispatcher.autoFulfil = true;
    QSignalSpy volumes(state, &AcquisitionState::resultReady);
    // A continuous recording of holograms (which needs no calibration) without locations, so where
    // the stage stands; the focus map knows nothing of that place.
    const AcquisitionSettings settings(AcquisitionSettings::Seconds(0.0), 2, -1, "No medium", RIType(1.33), false,
                                       boost::filesystem::path(archive().string()), LocationList(), plate, false,
                                       settingsOf(plate, 0, archive()).areas());
    const int moves = recorder->count("stageMovementStarted");
    start(settings);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(backInIdle(60s));
    EXPECT_EQ(without->count(), 1);
    EXPECT_EQ(times("calibrating"), 0);
    // Neither moved to a first location nor parked.
    EXPECT_TRUE(log.contains("Location not valid, 1st location is here"));
    flushSignals();
    EXPECT_EQ(recorder->count("stageMovementStarted"), moves);
    // A turn reported before any of its holograms reached the recording (the arm's report of the
    // moment the recording starts) completes an empty set, which holds nothing to store.
    const std::size_t sets = log.matching("full hologram set for set").size()
                             - log.matching("Hologram Accumulator contains an empty stack.").size();
    ASSERT_GT(sets, 0u);
    // Every completed set is handed over as it came, none reconstructed.
    EXPECT_EQ(dispatcher.count("discardedStack"), static_cast<int>(sets));
    EXPECT_EQ(dispatcher.count("stackWithVolume"), 0);
    EXPECT_EQ(dispatcher.count("volume"), 0);
    EXPECT_EQ(volumes.count(), 0);
    for (const framedata::HoloStack& stack : dispatcher.stacks)
        EXPECT_TRUE(stack.data() != nullptr && stack.dims()[0] > 0);
    EXPECT_EQ(dispatcher.finishes, std::vector<bool>{false});
}

TEST_F(AcquisitionStateTest, TheWaitForTheWhiteLightAfterACalibrationErrorEndsInCalibrationFailure)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    dispatcher.autoFulfil = true;
    QSignalSpy errors(state, &AcquisitionState::acquisitionError);
    struct Case
    {
        const char* name;
        std::function<void()> end;
        bool disconnected;
    };
    const std::vector<Case> cases{
        {"white-light image", [this] { emit microscope->newWhiteLightImage(PlaneData<unsigned char>(4, 4)); }, false},
        // Neither a lost device nor a user who gave up brings a white-light image.
        {"connection lost", [this] { emit microscope->connectionLost(devices::Morvane::makeTimeoutError()); }, true},
        {"abort", [this] { emit state->abort(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        dispatcher.finishes.clear();
        without->clear();
        with->clear();
        start(settingsOf(plate, 1, archive()));
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(reached("calibrating"));
        // From the device thread, as the microscope reports it: queued to this thread.
        runAndWait(
            [this] { emit microscope->calibrationEvents.calibrationError(devices::Morvane::makeTimeoutError()); });
        ASSERT_TRUE(reached("calibrationFailureWaitForWhiteLightState"));
        // Forwarded while calibrating, and kept as the run's reason.
        EXPECT_TRUE(runUntil([&] { return errors.count() == 1; }, 5s));
        ASSERT_TRUE(state->lastCalibrationError().has_value());
        EXPECT_EQ(state->lastCalibrationError()->problem, devices::Morvane::makeTimeoutError().problem);
        EXPECT_EQ(times("calibrationFailure"), 0);
        c.end();
        EXPECT_EQ(times("calibrationFailure"), 1);
        settle();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(errors.count(), 1);
        EXPECT_EQ(dispatcher.finishes, std::vector<bool>{true});
        EXPECT_TRUE(LastAcquisition().properlyFinished());
        EXPECT_EQ(with->count(), c.disconnected ? 1 : 0);
        EXPECT_EQ(without->count(), c.disconnected ? 0 : 1);
        EXPECT_EQ(aborted->count(), 0);
        // Both kept after the end, for the window to tell it; each entry starts without them.
        EXPECT_TRUE(state->lastCalibrationError().has_value());
        EXPECT_EQ(state->lostConnection(), c.disconnected);
    }
}

// --- Abort -----------------------------------------------------------------------------------------

TEST_F(AcquisitionStateTest, AnAbortedProcedureSkipsTheOfflineReconstructionEvenWithALostConnection)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    state->disableReconstruction();
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(runUntil([&] { return dispatcher.count("fluo") >= 1; }, 30s));
    const int moves = recorder->count("stageMovementStarted");
    emit state->abort();
    emit microscope->connectionLost(devices::Morvane::makeTimeoutError());
    ASSERT_TRUE(reached("acquisitionFinishing"));
    for (auto& write : dispatcher.writes)
        write.resolve();
    dispatcher.autoFulfil = true;
    ASSERT_TRUE(backInIdle());
    EXPECT_EQ(aborted->count(), 1);
    EXPECT_EQ(ends(), 1);
    EXPECT_EQ(finished->count(), 1);
    EXPECT_EQ(dispatcher.finishes, std::vector<bool>{false});
    // An aborted acquisition leaves the stage where it is.
    flushSignals();
    EXPECT_EQ(recorder->count("stageMovementStarted"), moves);
}

// --- Grid-scan translation vectors ---------------------------------------------------------------

TEST_F(AcquisitionStateTest, TranslationVectorsAreKeptPerOverlapLoggedOncePerValueAndDroppedOnALossWhileActive)
{
    begin();
    ASSERT_FALSE(HasFatalFailure());
    const auto logged = [this] { return log.matching("Gridscan translation vectors: Vx=(").size(); };
    const auto stepX = [](const LocalTranslationVectors& v) { return v.vectorX.width().value().count(); };
    const LocalTranslationVectors small = state->localTranslationVectors(0.1);
    EXPECT_EQ(logged(), 1u);
    // Another overlap has its own, shorter steps.
    const LocalTranslationVectors large = state->localTranslationVectors(0.2);
    EXPECT_EQ(logged(), 2u);
    EXPECT_LT(stepX(large), stepX(small));
    EXPECT_EQ(stepX(state->localTranslationVectors(0.1)), stepX(small));
    EXPECT_EQ(stepX(state->localTranslationVectors(0.2)), stepX(large));
    EXPECT_EQ(logged(), 2u);
    EXPECT_THROW(state->localTranslationVectors(1.5), zv::RuntimeError);

    // A loss while no acquisition runs keeps them.
    emit microscope->connectionLost(devices::Morvane::makeTimeoutError());
    state->localTranslationVectors(0.1);
    EXPECT_EQ(logged(), 2u);

    // A loss during an acquisition drops them: the next call computes them again.
    state->disableReconstruction();
    dispatcher.autoFulfil = true;
    start(settingsOf(plate, 0, archive()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(reached("procedureRunning"));
    emit microscope->connectionLost(devices::Morvane::makeTimeoutError());
    ASSERT_TRUE(backInIdle());
    EXPECT_EQ(with->count(), 1);
    EXPECT_EQ(stepX(state->localTranslationVectors(0.1)), stepX(small));
    EXPECT_EQ(logged(), 3u);
    state->localTranslationVectors(0.2);
    EXPECT_EQ(logged(), 4u);
}

} // namespace
} // namespace zv::acquisition::test
