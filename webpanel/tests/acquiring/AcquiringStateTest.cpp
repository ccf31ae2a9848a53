// The acquiring state's wrapper and its image dispatcher on the acquisition Api of the emulated
// microscope: what the page is told of qualities and images and when, the microscope's errors that
// fail a run or its calibration, the pause notifications of a running time-lapse, the queries
// without an acquisition, and the plain state wrappers.

#include "RecordingDispatcher.h"

#include <webpanel/QJsonSerializer.h>
#include <webpanel/bridges/AcquisitionStateWrapper.h>
#include <webpanel/bridges/FluoSetupStateWrapper.h>
#include <webpanel/bridges/QStateWrapper.h>

#include <acquisition/procedures/IPausable.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/WhiteLightState.h>
#include <acquisition/testing/ApiHarness.h>
#include <acquisition/testing/BenchAcquisitionRequests.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/stage/LocationList.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoParameters.h>
#include <devices/UserErrors.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/DispatchFixtures.h>
#include <properties/SimpleProperty.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zv::acquisition::test::runUntil;
using zv::webpanel::test::RecordingDispatcher;
using zv::webpanel::widgets::AcquisitionStateWrapper;
using S = zv::acquisition::procedure::IPausable::PauseStatus;

/// Runs every event already posted to this thread (the promise continuations among them).
void drainEvents()
{
    // Several rounds, so that work a handler posts while one round runs can still be handled in a
    // later one. No round waits for events yet to come, so a result that takes time needs runUntil
    // instead.
    for (int round = 0; round < 3; ++round)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Fixture with an idle microscope, an Api on it and the wrapper under test. The wrapper passes its
// dispatches on to forward, where a test reads what arrived and settles the promises by hand.
class AcquiringStateTest : public zv::acquisition::test::ApiTest
{
protected:
    void SetUp() override
    {
        // The order matters: the Api needs the running microscope, and the wrapper needs the Api.
        ApiTest::SetUp();
        startMicroscope(zv::ZvModel::ZVK2);
        // A fatal assertion inside startMicroscope returns from that helper alone, so the set-up
        // has to ask here whether to go on.
        ASSERT_FALSE(HasFatalFailure());
        makeApi();
        ASSERT_TRUE(reach(api->idleState()));
        // Made once the machine is idle, so each test starts from rest. BeforeTheMachineTest
        // covers wrappers made earlier than that.
        wrapper = std::make_unique<AcquisitionStateWrapper>(*api, forward, coordinator);
    }

    void TearDown() override
    {
        // GoogleTest runs this even when SetUp stopped early, so api may still be null. A test may
        // also leave its time-lapse running, some with 600 s between cycles, and that run is
        // aborted rather than waited for.
        if (api && api->acquiringState()->active()) {
            api->abortAcquisition();
            runUntil([this] { return api->idleState()->active(); }, 60s);
        }
        // The wrapper was built on *api, so it goes first, and both go before the base fixture
        // takes down the rest.
        wrapper.reset();
        api.reset();
        ApiTest::TearDown();
    }

    /// DAPI alone over the two tiles of a grid at A1 of the plate near the stage's rest (one
    /// location: no autofocus), cycles cycles periodS apart, into an .xvol of the test's folder; in
    /// focus a millimetre below rest.
    zv::SetupMetadata timeLapse(double periodS, int cycles)
    {
        // The stage's present position serves twice: the plate is laid out around it and the focus
        // height is derived from it, so the settings fit wherever the emulated stage stands.
        const zv::Position rest = microscope->stagePosition();
        const zv::Location a1(zv::WellAddress(0, 0, ""), zv::Position(), 0, "location", "Location");
        const zv::acquisition::ParametrizedAreaList areas(zv::acquisition::ParametrizedArea(
            "A1", zv::acquisition::test::grid2x1(), 0, zv::FluoParametersList(zv::acquisition::test::dapiEveryVisit()),
            zv::WellAddress(0, 0, ""), zv::WellAddress(0, 0, ""),
            zv::acquisition::ParametrizedArea::UserAnnotations()));
        zv::FocusInfo inFocus;
        // The count is in metres, so 1e-3 is the millimetre: a rest at 0.005 gives a focus at
        // 0.004.
        inFocus.z = rest.coord(zv::Axis::Z).count() - 1e-3;
        // Kept in the member as a side effect of building the settings. The key is the same a1
        // that the location list holds, so that the run's single location has its focus.
        focus = zv::FocusMap(std::map<zv::Location, zv::FocusInfo>{{a1, inFocus}});
        const zv::AcquisitionSettings settings(
            zv::AcquisitionSettings::Seconds(periodS), cycles, -1, "No medium", zv::RIType(1.33), false,
            boost::filesystem::path((dir.path() / "run.xvol").string()), zv::LocationList(a1),
            zv::acquisition::test::plateFor(rest, {a1}), false, areas);
        return zv::SetupMetadata(settings, "Set-up");
    }

    /// Starts the time-lapse and waits until the wrapper has heard of it: its pause interface.
    zv::acquisition::procedure::IPausable* startTimeLapse(double periodS, int cycles)
    {
        // Connected before the start, so the signal can't slip by unseen. The spy is local: a test
        // that wants the signal's arguments sets up its own before calling this.
        QSignalSpy acquiring(wrapper.get(), &AcquisitionStateWrapper::acquisitionAcquiring);
        api->startAcquiring(timeLapse(periodS, cycles), focus);
        // A null result means either that the run wasn't heard of within 30 s or that it has no
        // pause interface. Callers therefore assert on the pointer before using it.
        if (!runUntil([&] { return acquiring.count() > 0; }, 30s))
            return nullptr;
        // The caller doesn't own this pointer. A test that starts a second run takes the new run's
        // pointer from here instead of keeping the first.
        return api->acquiringState()->pauseInterface();
    }

    zv::test::TemporaryDir dir;
    // Empty until timeLapse fills it.
    zv::FocusMap focus;
    zv::storage::OpenedFilesCoordinator coordinator;
    RecordingDispatcher forward;
    // Declared after forward and coordinator, so that it is destroyed before them even if TearDown
    // didn't reset it.
    std::unique_ptr<AcquisitionStateWrapper> wrapper;
};

TEST_F(AcquiringStateTest, FocusQualitiesAreToldAtTheEndOfALocationOnAFailureOrWithoutGridAndAlwaysForwarded)
{
    struct Row
    {
        // One dispatch and what is expected of it: whether the page is told, and the quality's
        // text in the signal's third argument.
        const char* name;
        int index;
        std::size_t positions;
        zv::FocusQuality quality;
        bool told;
        const char* text;
    };
    // The rows spell out the rule. A quality is told at the last position (index 8 of 9, that is
    // positions - 1), on a failure wherever it falls (3 of 9), and when the index is -1, with
    // positions 0 or 1 alike. A pass at 3 of 9 stays silent, so its empty text is never compared.
    const Row rows[] = {
        {"passed inside the grid", 3, 9, zv::FocusQuality::Passed, false, ""},
        {"passed at the last position", 8, 9, zv::FocusQuality::Passed, true, "PASSED"},
        {"failed inside the grid", 3, 9, zv::FocusQuality::Failed, true, "FAILED"},
        {"unknown without grid", -1, 1, zv::FocusQuality::Unknown, true, "UNKNOWN"},
        {"passed without grid", -1, 0, zv::FocusQuality::Passed, true, "PASSED"},
    };
    const zv::Location location = zv::test::locationAt(1, 2, 3);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new spy for each row, so that its count starts at zero.
        QSignalSpy told(wrapper.get(), &AcquisitionStateWrapper::newAvailableFocusQuality);
        forward.calls.clear();
        // Takes the number of tellings at the moment the forward dispatcher is called. It ends as
        // 1 if the signal came first, 0 if it came after, and stays -1 if the forward was never
        // reached.
        int toldAtForward = -1;
        forward.onCall = [&](const std::string&) { toldAtForward = static_cast<int>(told.count()); };
        // The promise is then settled when dispatch returns, and the next check needs no event
        // loop.
        forward.fulfilAtOnce = true;
        const auto promise = wrapper->imageDispatcher().dispatch(4, location, row.index, row.positions, row.quality);
        EXPECT_TRUE(promise.isFulfilled()) << "the forward dispatcher's promise comes back";
        ASSERT_EQ(forward.calls.size(), 1u);
        EXPECT_EQ(forward.calls[0].operation, "focus");
        // Recorded in the order cycle, index, positions, quality: the second row gives 4, 8, 9 and
        // the number of Passed. The silent row must arrive here as well.
        EXPECT_EQ(forward.calls[0].values, (std::vector<long long>{4, row.index, static_cast<long long>(row.positions),
                                                                   static_cast<int>(row.quality)}));
        // Fatal, because the checks below read the first telling and there must be one.
        ASSERT_EQ(told.count(), row.told ? 1 : 0);
        if (row.told) {
            EXPECT_EQ(toldAtForward, 1) << "told before the forward";
            EXPECT_EQ(told.at(0).at(0).toInt(), 4);
            // The location reaches the page as JSON, so it is compared in that form.
            EXPECT_EQ(told.at(0).at(1).toJsonObject(), zv::webpanel::propertyToQJson(location));
            EXPECT_EQ(told.at(0).at(2).toString(), QLatin1String(row.text));
        }
    }
}

TEST_F(AcquiringStateTest, ACalibrationQualityIsToldThenForwarded)
{
    QSignalSpy told(wrapper.get(), &AcquisitionStateWrapper::newAvailableCalibQuality);
    int toldAtForward = -1;
    // Same order check as for the focus qualities: the count is read while the forward call is
    // being made.
    forward.onCall = [&](const std::string&) { toldAtForward = static_cast<int>(told.count()); };
    const zv::Location location = zv::test::locationAt(2, 0, 1);
    const auto promise = wrapper->imageDispatcher().dispatch(7, location, zv::CalibrationQuality::Invalid);
    // Since fulfilAtOnce isn't set, the forward's promise stays open until its resolver is called.
    // A wrapper that answered with a finished promise of its own would fail here.
    EXPECT_TRUE(promise.isPending()) << "the forward dispatcher's own promise";
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(toldAtForward, 1);
    EXPECT_EQ(told.at(0).at(0).toInt(), 7);
    EXPECT_EQ(told.at(0).at(1).toJsonObject(), zv::webpanel::propertyToQJson(location));
    EXPECT_EQ(told.at(0).at(2).toString(), QStringLiteral("INVALID"));
    ASSERT_EQ(forward.calls.size(), 1u);
    EXPECT_EQ(forward.calls[0].values, (std::vector<long long>{7, static_cast<int>(zv::CalibrationQuality::Invalid)}));
    // Settling the forward's promise must settle the one the caller holds; the wait allows for
    // continuations that run through the event loop.
    forward.resolvers.at(0)();
    EXPECT_TRUE(runUntil([&] { return promise.isFulfilled(); }, 5s));
}

TEST_F(AcquiringStateTest, TheMicroscopesErrorIsToldOnceWithItsOwnTextsWhenItFailsTheRunOrItsCalibration)
{
    // A failed run is told at once beside acquisitionError (twice the same problem, told once); a
    // calibration error the microscope reports while the run goes on (a location's corrections)
    // is told at the run's end, not before. That end is the abort, or sooner the run's own: the
    // white-light image that documents the failure ends a run whose every location failed.
    struct Row
    {
        const char* name;
        // Chooses how the error comes in: through the acquiring state's own signal, or through the
        // microscope's calibration event.
        bool failsTheRun;
    };
    const zv::devices::CalibrationNotConverged error;
    for (const Row& row : {Row{"the run's error", true}, Row{"a location's calibration error", false}}) {
        SCOPED_TRACE(row.name);
        QSignalSpy told(wrapper.get(), &AcquisitionStateWrapper::errorReported);
        QSignalSpy failed(wrapper.get(), &AcquisitionStateWrapper::acquisitionError);
        // Whether the run was bound to end (aborted, or stopped for want of a location left) at
        // each telling.
        QSignalSpy stopped(wrapper.get(), &AcquisitionStateWrapper::acquisitionStoppedPrematurely);
        // Set just before the abort is asked, so that a telling made during the abort itself
        // already counts as one at the end.
        bool aborted = false;
        std::vector<bool> endingAtTold;
        // Both signs are read inside the slot, at the moment of each telling. Read after the run
        // they would be true of a telling that had come too early as well.
        const QMetaObject::Connection watch =
            QObject::connect(wrapper.get(), &AcquisitionStateWrapper::errorReported,
                             [&] { endingAtTold.push_back(aborted || stopped.count() > 0); });
        // Two cycles a minute apart keep the run from finishing by itself before the error is
        // raised.
        ASSERT_NE(startTimeLapse(60.0, 2), nullptr);
        if (row.failsTheRun) {
            emit api->acquiringState()->acquisitionError(error);
            // The same problem again: acquisitionError passes on both, while the count checked at
            // the end allows a single errorReported.
            emit api->acquiringState()->acquisitionError(error);
            ASSERT_TRUE(runUntil([&] { return told.count() > 0; }, 5s));
            EXPECT_EQ(failed.count(), 2);
        } else {
            emit microscope->calibrationEvents.calibrationError(error);
            drainEvents();
            // The run may have ended by itself while the events were drained, so the abort is
            // asked only of one still active. In that case aborted stays false and the stopped spy
            // has to show the end.
            if (api->acquiringState()->active()) {
                aborted = true;
                api->abortAcquisition();
            }
        }
        // In the first row nobody asks for an abort: the error alone has to bring the machine back
        // to idle.
        ASSERT_TRUE(runUntil([this] { return api->idleState()->active(); }, 60s));
        drainEvents();
        // The slot refers to this row's locals while the wrapper lives on into the next row, so
        // the connection must go before they do.
        QObject::disconnect(watch);
        ASSERT_EQ(told.count(), 1);
        // One entry for the one telling: false for the run's error, true for the calibration
        // error.
        EXPECT_EQ(endingAtTold, std::vector<bool>{!row.failsTheRun})
            << "a failed run is told before its end, a location's calibration error only at the end";
        EXPECT_EQ(told.at(0).at(0).toString().toStdString(), error.problem);
        EXPECT_EQ(told.at(0).at(1).toString().toStdString(), error.userAction);
        EXPECT_EQ(told.at(0).at(2).toString().toStdString(), error.explanation);
        // The checks above compare with the error object's own fields. This one fixes the literal
        // text, so a change to the error's wording shows up here.
        EXPECT_EQ(error.problem, "Calibration failure err.5.2");
    }
}

TEST_F(AcquiringStateTest, ImagesAreToldOnlyOnceTheForwardedDispatchIsFulfilledWithoutCopyingThem)
{
    const zv::Location location = zv::test::locationAt(3, 4, 0);
    // The fixtures take the index before the cycle, while the signal carries the cycle first: (2,
    // 5) here is expected as cycle 5, index 2.
    const zv::framedata::WhiteLight whiteLight = zv::test::whiteLightAt(location, 2, 5);
    zv::framedata::FluoImage fluo = zv::test::fluoAt(location, 3, 6);
    // The type told for a fluorescence image comes from this channel: OFP is expected to reach the
    // page as "TRITC", not under its own name.
    fluo.annotations().params().channel().setValue(zv::fluoChannelToString(zv::FluoChannel::OFP));
    const zv::framedata::RIVol volume = zv::test::volumeAt(location, -1, 7);
    struct Row
    {
        const char* name;
        // Each kind of image has its own dispatch overload, and the function hides that so the
        // three share one loop. The lambdas hold references to the images above, which outlive the
        // rows.
        std::function<RecordingDispatcher::Promise()> dispatch;
        // Address of the image's data before the dispatch. The forward must see the same address,
        // which a deep copy couldn't give.
        const void* elements;
        int cycle;
        int index;
        const char* type;
    };
    zv::framedata::IImageDispatcher& dispatcher = wrapper->imageDispatcher();
    const Row rows[] = {
        {"white light", [&] { return dispatcher.dispatch(whiteLight); }, whiteLight.data(), 5, 2, "WL"},
        {"fluorescence", [&] { return dispatcher.dispatch(fluo); }, fluo.data(), 6, 3, "TRITC"},
        {"volume", [&] { return dispatcher.dispatch(volume); }, volume.data(), 7, -1, "RI"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Emptied for each row, so that index 0 below is this row's call and this row's resolver.
        forward.calls.clear();
        forward.resolvers.clear();
        forward.rejecters.clear();
        QSignalSpy told(wrapper.get(), &AcquisitionStateWrapper::newAvailableImage);
        const auto promise = row.dispatch();
        ASSERT_EQ(forward.calls.size(), 1u);
        EXPECT_EQ(forward.calls[0].elements, row.elements) << "the elements are shared, not copied";
        // Not before the forward promise is fulfilled, however long the loop runs.
        drainEvents();
        // Had the wrapper told the page before the data was handled, the drained loop would have
        // brought the signal out here.
        EXPECT_FALSE(told.count() > 0);
        EXPECT_TRUE(promise.isPending());
        forward.resolvers.at(0)();
        // The resolver has returned and no event has run since. The telling must come later
        // through the event loop, so no slot of the page runs inside the code that fulfils the
        // promise.
        EXPECT_EQ(told.count(), 0) << "never inside the fulfilment";
        ASSERT_TRUE(runUntil([&] { return told.count() > 0; }, 5s));
        EXPECT_TRUE(runUntil([&] { return promise.isFulfilled(); }, 5s));
        // The wait above accepts one or more tellings; this makes it exactly one.
        ASSERT_EQ(told.count(), 1);
        EXPECT_EQ(told.at(0).at(0).toInt(), row.cycle);
        EXPECT_EQ(told.at(0).at(1).toJsonObject(), zv::webpanel::propertyToQJson(location));
        EXPECT_EQ(told.at(0).at(2).toInt(), row.index);
        EXPECT_EQ(told.at(0).at(3).toString(), QLatin1String(row.type));
    }
}

TEST_F(AcquiringStateTest, ARejectedVolumeIsNotToldAndTheRejectionReachesTheCaller)
{
    QSignalSpy told(wrapper.get(), &AcquisitionStateWrapper::newAvailableImage);
    const auto promise = wrapper->imageDispatcher().dispatch(zv::test::volumeAt(zv::test::locationAt(1, 1, 1), 0, 0));
    std::string reason;
    // The promise that fail returns settles after the handler has run, so waiting on it makes sure
    // that reason is filled in. The handler takes a std::runtime_error, so the exception's type
    // has to come through as well as its text.
    const auto handled = promise.fail([&](const std::runtime_error& e) { reason = e.what(); });
    forward.rejecters.at(0)(std::runtime_error("disk full"));
    ASSERT_TRUE(runUntil([&] { return !handled.isPending(); }, 5s));
    EXPECT_TRUE(promise.isRejected());
    EXPECT_EQ(reason, "disk full");
    // Gives a telling that was wrongly queued the chance to arrive before its absence is checked.
    drainEvents();
    EXPECT_FALSE(told.count() > 0);
}

TEST_F(AcquiringStateTest, StacksAreForwardedAndNeverTold)
{
    QSignalSpy images(wrapper.get(), &AcquisitionStateWrapper::newAvailableImage);
    forward.fulfilAtOnce = true;
    // The stack is dispatched twice, once for each value of the flag, so that a flag lost or fixed
    // on the way would show.
    const zv::framedata::HoloStack holograms = zv::test::holoAt(zv::test::locationAt(1, 1, 1), 0, 0);
    // A default-made stack is enough, since only its arrival at the forward is checked.
    const zv::framedata::DevelStack devel;
    const auto p1 = wrapper->imageDispatcher().dispatch(holograms, true);
    const auto p2 = wrapper->imageDispatcher().dispatch(holograms, false);
    const auto p3 = wrapper->imageDispatcher().dispatch(devel);
    ASSERT_EQ(forward.calls.size(), 3u);
    EXPECT_EQ(forward.calls[0].operation, "holograms");
    // The flag is recorded as a number, 1 for true here and 0 for the second call. The location
    // isn't part of the recorded values.
    EXPECT_EQ(forward.calls[0].values, std::vector<long long>{1});
    // As with the images, the same address shows that the elements are shared.
    EXPECT_EQ(forward.calls[0].elements, holograms.data());
    EXPECT_EQ(forward.calls[1].values, std::vector<long long>{0});
    EXPECT_EQ(forward.calls[2].operation, "devel");
    EXPECT_TRUE(p1.isFulfilled() && p2.isFulfilled() && p3.isFulfilled());
    drainEvents();
    EXPECT_FALSE(images.count() > 0);
}

TEST_F(AcquiringStateTest, StartAndFinishAreForwardedWithTheForwardAnswer)
{
    const zv::MicroscopeDescription microscopeDescription("ZVK2", "S-1", "1.0", 1);
    const zv::SetupMetadata setup = timeLapse(1.0, 1);
    const zv::AlgorithmSettings algorithm = zv::test::smallVolumes();
    const zv::HardwareAutofocusSettings autofocus;
    // Both answers are tried, since a wrapper that returned a fixed value would pass with one of
    // them.
    for (const bool answer : {true, false}) {
        forward.startAnswer = answer;
        EXPECT_EQ(wrapper->imageDispatcher().start(microscopeDescription, setup, algorithm, autofocus), answer);
    }
    wrapper->imageDispatcher().finish(true);
    // The two starts come first, one for each answer, which puts finish at index 2 with its true
    // recorded as 1.
    ASSERT_EQ(forward.calls.size(), 3u);
    EXPECT_EQ(forward.calls[2].operation, "finish");
    EXPECT_EQ(forward.calls[2].values, std::vector<long long>{1});
}

TEST_F(AcquiringStateTest, AnImageStillInFlightWhenTheDispatcherGoesDoesNothing)
{
    bool told = false;
    QObject::connect(wrapper.get(), &AcquisitionStateWrapper::newAvailableImage, [&told] { told = true; });
    const auto promise = wrapper->imageDispatcher().dispatch(zv::test::volumeAt(zv::test::locationAt(1, 1, 1), 0, 0));
    // The dispatcher goes with its wrapper while the forward's promise is still open. The
    // continuation then runs without them: it must tell nothing, yet still pass the fulfilment on
    // to the caller. The reset in TearDown then finds an empty pointer and does nothing.
    wrapper.reset();
    forward.resolvers.at(0)();
    EXPECT_TRUE(runUntil([&] { return !promise.isPending(); }, 5s));
    EXPECT_TRUE(promise.isFulfilled());
    EXPECT_FALSE(told);
}

TEST_F(AcquiringStateTest, WithoutAcquisitionTheQueriesAnswerNeutrallyAndSayWhy)
{
    struct Row
    {
        const char* name;
        // Makes the call and says whether the answer was the neutral one. The two pause calls
        // return nothing to judge, so they give true and rest on the log message alone.
        std::function<bool()> neutral;
        const char* message;
    };
    const Row rows[] = {
        {"currentCycle", [&] { return wrapper->currentCycle() == -1; },
         "Called currentCycle() while no acquisition is ongoing"},
        {"timeSinceStart", [&] { return wrapper->timeSinceStart() == 0; },
         "Called timeSinceStart() while no acquisition is ongoing"},
        {"getCurrentLocation", [&] { return wrapper->getCurrentLocation().isEmpty(); },
         "Called getCurrentLocation() while no acquisition is ongoing"},
        {"getLastLocationReconstructed", [&] { return wrapper->getLastLocationReconstructed().isEmpty(); },
         "Called getLastLocationReconstructed() while no acquisition is ongoing"},
        {"pauseWhenPossible",
         [&] {
             wrapper->pauseWhenPossible();
             return true;
         },
         "Pause interface not available."},
        {"pauseASAP",
         [&] {
             wrapper->pauseASAP();
             return true;
         },
         "Pause interface not available."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One capture for each row: both pause rows expect the same text, and with a shared
        // capture the second would pass on the message of the first.
        zv::test::LogCapture capture;
        EXPECT_TRUE(row.neutral());
        EXPECT_TRUE(capture.contains(row.message, spdlog::level::err));
    }
    QSignalSpy resumed(wrapper.get(), &AcquisitionStateWrapper::resumed);
    // With no run to resume, the page must not hear of a resume.
    wrapper->resume();
    EXPECT_EQ(resumed.count(), 0);
    EXPECT_FALSE(wrapper->isRunning());
    EXPECT_FALSE(wrapper->isPaused());
    EXPECT_FALSE(wrapper->isAcquiring());
    EXPECT_TRUE(wrapper->acquisitionSettings().isEmpty());
}

TEST_F(AcquiringStateTest, PauseStatusesGivePausedAtEachPauseAndResumedOnlyAfterOne)
{
    // A spy of the test's own, set up before the start, because the one in startTimeLapse is gone
    // by the time that returns.
    QSignalSpy acquiring(wrapper.get(), &AcquisitionStateWrapper::acquisitionAcquiring);
    // With 600 s between cycles the run is still asleep when the test ends, so no status of its
    // own mixes with those emitted below.
    zv::acquisition::procedure::IPausable* pause = startTimeLapse(600.0, 3);
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(runUntil([&] { return acquiring.count() == 1; }, 30s));
    EXPECT_EQ(acquiring.at(0).at(0).toJsonObject(),
              zv::webpanel::propertyToQJson(api->acquiringState()->parameters()->acquisitionSettings()));
    // The real time-lapse sleeps between its cycles; the statuses below are those it announces.
    ASSERT_TRUE(runUntil([&] { return pause->pauseStatus() == S::WAITING_FOR_NEXT_CYCLE_START; }, 30s));
    // Connected only now, so the statuses of the first cycle don't count.
    QSignalSpy paused(wrapper.get(), &AcquisitionStateWrapper::paused);
    QSignalSpy resumed(wrapper.get(), &AcquisitionStateWrapper::resumed);
    struct Step
    {
        // The counts are running totals up to and including the step, not what the step adds.
        S status;
        int paused;
        int resumed;
    };
    // Each PAUSED is told, so two in a row give 2. A new pause request after them isn't a resume.
    // The first status that shows the run going on, here the wait for the next cycle, gives the
    // one resumed; the RUNNING after it adds none, since that pause has been answered.
    const Step steps[] = {
        {S::RUNNING, 0, 0}, {S::PAUSE_REQUESTED, 0, 0},      {S::PAUSED, 1, 0},
        {S::PAUSED, 2, 0},  {S::PAUSE_ASAP_REQUESTED, 2, 0}, {S::WAITING_FOR_NEXT_CYCLE_START, 2, 1},
        {S::RUNNING, 2, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.status));
        // Emitted on the interface itself, so no real pause is needed. The counts are read without
        // running the event loop, so the wrapper has to answer within the emit.
        emit pause->pauseStatusChanged(step.status);
        EXPECT_EQ(paused.count(), step.paused);
        EXPECT_EQ(resumed.count(), step.resumed);
    }
    // A run asleep between two cycles counts as running.
    EXPECT_TRUE(wrapper->isRunning());
    EXPECT_FALSE(wrapper->isPaused());
    EXPECT_TRUE(wrapper->isAcquiring());
}

TEST_F(AcquiringStateTest, APauseRequestWithdrawnByResumeGivesExactlyOneResumed)
{
    QSignalSpy paused(wrapper.get(), &AcquisitionStateWrapper::paused);
    QSignalSpy resumed(wrapper.get(), &AcquisitionStateWrapper::resumed);
    // On the move to the second tile, inside the first cycle: the request waits for the next cycle
    // and is withdrawn before it.
    std::vector<S> statusAfterRequest;
    // Connected before the start, because the move to the second tile comes early in the first
    // cycle.
    QObject::connect(wrapper.get(), &AcquisitionStateWrapper::movingToGridscanPos, wrapper.get(),
                     [&](const QJsonObject&, int index) {
                         // Acts once, at index 1, the second of the two tiles counted from 0.
                         if (!statusAfterRequest.empty() || index != 1)
                             return;
                         zv::acquisition::procedure::IPausable* pause = api->acquiringState()->pauseInterface();
                         // Away from RUNNING nothing is requested. The vector then stays empty,
                         // and the comparison after the run fails instead of passing with no
                         // request made.
                         if (pause->pauseStatus() != S::RUNNING)
                             return;
                         // Request and withdrawal happen in the same slot, so the procedure gets
                         // no turn to reach a pause in between. The status is read after each to
                         // show that both took effect.
                         wrapper->pauseWhenPossible();
                         statusAfterRequest.push_back(pause->pauseStatus());
                         wrapper->resume();
                         statusAfterRequest.push_back(pause->pauseStatus());
                     });
    zv::acquisition::procedure::IPausable* pause = startTimeLapse(600.0, 3);
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(runUntil([&] { return pause->pauseStatus() == S::WAITING_FOR_NEXT_CYCLE_START; }, 30s));
    // Checked before the counts, which would mean nothing if the request had never been made.
    ASSERT_EQ(statusAfterRequest, (std::vector<S>{S::PAUSE_REQUESTED, S::RUNNING}));
    // The run never paused, so this single resumed answers the withdrawal of the request.
    EXPECT_EQ(resumed.count(), 1);
    EXPECT_EQ(paused.count(), 0);
}

TEST_F(AcquiringStateTest, AnAcquisitionThatEndedPausedLeavesNoResumedForTheNext)
{
    zv::acquisition::procedure::IPausable* pause = startTimeLapse(600.0, 3);
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(runUntil([&] { return pause->pauseStatus() == S::WAITING_FOR_NEXT_CYCLE_START; }, 30s));
    QSignalSpy paused(wrapper.get(), &AcquisitionStateWrapper::paused);
    // Leaves the wrapper with a pause that no resume has answered. If that outlived the run, the
    // first RUNNING or waiting status of the next one would be told as resumed.
    emit pause->pauseStatusChanged(S::PAUSED);
    ASSERT_EQ(paused.count(), 1);
    api->abortAcquisition();
    ASSERT_TRUE(runUntil([&] { return api->idleState()->active(); }, 60s));

    // Connected between the runs, so that only what the second one causes is counted.
    QSignalSpy resumed(wrapper.get(), &AcquisitionStateWrapper::resumed);
    QSignalSpy paused2(wrapper.get(), &AcquisitionStateWrapper::paused);
    pause = startTimeLapse(600.0, 3);
    ASSERT_NE(pause, nullptr);
    ASSERT_TRUE(runUntil([&] { return pause->pauseStatus() == S::WAITING_FOR_NEXT_CYCLE_START; }, 30s));
    // Cycles count from 0, and the sleep after the first cycle still belongs to it.
    EXPECT_EQ(wrapper->currentCycle(), 0);
    // The new run went through running and waiting without a word of a resume.
    EXPECT_EQ(resumed.count(), 0);
    EXPECT_EQ(paused2.count(), 0);
}

TEST_F(AcquiringStateTest, AContinuousAcquisitionIsNeitherRunningNorPausedForThePage)
{
    // Refractive index where the stage stands, with no period: the continuous kind, which cannot
    // pause.
    const zv::AcquisitionSettings settings(zv::AcquisitionSettings::Seconds(0.0), 50, -1, 1, "No medium",
                                           zv::RIType(1.33), false, zv::FluoParametersList(),
                                           boost::filesystem::path((dir.path() / "run.vol").string()));
    api->startAcquiring(zv::SetupMetadata(settings, "Set-up"), zv::FocusMap());
    zv::acquisition::AcquisitionState& state = *api->acquiringState();
    // Being active isn't enough: the live metrics show that the run is under way, so a null pause
    // interface below can't merely mean that it isn't there yet.
    ASSERT_TRUE(runUntil([&] { return state.active() && state.liveMetrics() != nullptr; }, 30s));
    EXPECT_EQ(state.pauseInterface(), nullptr);
    EXPECT_TRUE(wrapper->isActive());
    // Active and yet not running: isRunning here goes with the pause interface, which this kind of
    // run doesn't have.
    EXPECT_FALSE(wrapper->isRunning());
    EXPECT_FALSE(wrapper->isPaused());
    zv::test::LogCapture capture;
    wrapper->pauseWhenPossible();
    EXPECT_TRUE(capture.contains("Pause interface not available.", spdlog::level::err));
    // Ends the run through the wrapper, the page's own way, where the other tests call the Api.
    wrapper->abort();
    EXPECT_TRUE(runUntil([&] { return api->idleState()->active(); }, 60s));
}

TEST_F(AcquiringStateTest, StateWrappersFollowTheirStates)
{
    zv::webpanel::widgets::QStateWrapper whiteLight(*api, zv::acquisition::Activity::WhiteLight);
    zv::webpanel::widgets::QStateWrapper idle(*api, zv::acquisition::MachineRest::Idle);
    // The wrapper was made after idle was entered and has seen no signal, so it must read the
    // state itself.
    EXPECT_TRUE(idle.isActive());
    EXPECT_FALSE(whiteLight.isActive());
    QSignalSpy entered(&whiteLight, &zv::webpanel::widgets::QStateWrapper::entered);
    QSignalSpy exited(&whiteLight, &zv::webpanel::widgets::QStateWrapper::exited);
    QSignalSpy idleExited(&idle, &zv::webpanel::widgets::QStateWrapper::exited);
    api->startWhiteLight();
    ASSERT_TRUE(runUntil([&] { return entered.count() > 0; }, 30s));
    EXPECT_TRUE(whiteLight.isActive());
    EXPECT_FALSE(idle.isActive());
    // White light is entered only after idle has been left, so by now the exit must have been
    // told, and once.
    EXPECT_EQ(idleExited.count(), 1);
    api->stopWhiteLight();
    // Waits for both, because leaving white light and arriving in idle are separate steps.
    ASSERT_TRUE(runUntil([&] { return exited.count() > 0 && idle.isActive(); }, 30s));
    EXPECT_EQ(entered.count(), 1);
    EXPECT_EQ(exited.count(), 1);
    EXPECT_FALSE(whiteLight.isActive());
}

TEST_F(AcquiringStateTest, FluorescenceParametersThatDoNotReadAreLoggedAndDropped)
{
    zv::webpanel::widgets::FluoSetupStateWrapper fluo(*api);
    EXPECT_FALSE(fluo.isActive());
    // As JSON the record is a group: its "value" is an array of children, each with its own
    // "name".
    QJsonObject parameters = zv::webpanel::propertyToQJson(zv::acquisition::test::dapiEveryVisit());
    // A valid record while the set-up is not active is handed on without a word.
    {
        zv::test::LogCapture capture;
        fluo.setFluoParameters(parameters);
        // The first half of the contrast: the same call with a complete record must not log the
        // message that the two cases below look for.
        EXPECT_FALSE(capture.contains("Validation error", spdlog::level::err));
    }
    // Without its channel the record does not read.
    QJsonArray children;
    // Copies each child but the channel, leaving a record that is still well-formed JSON and lacks
    // one required entry.
    for (const QJsonValue child : parameters.value(QStringLiteral("value")).toArray()) {
        if (child.toObject().value(QStringLiteral("name")).toString() != QStringLiteral("channel"))
            children.append(child);
    }
    // Shows that exactly one child was dropped. If the entry's name or the layout changed, the
    // record would stay valid and the case below would test nothing.
    ASSERT_EQ(children.size(), parameters.value(QStringLiteral("value")).toArray().size() - 1);
    parameters[QStringLiteral("value")] = children;
    {
        zv::test::LogCapture capture;
        fluo.setFluoParameters(parameters);
        EXPECT_TRUE(capture.contains("Validation error", spdlog::level::err));
    }
    // A record that is not a group is dropped the same way.
    {
        zv::test::LogCapture capture;
        // A plain text property, so its "value" is a string where a group has its array of
        // children.
        fluo.setFluoParameters(
            zv::webpanel::propertyToQJson(zv::SimpleProperty<std::string>("DAPI", "channel", "Channel")));
        EXPECT_TRUE(capture.contains("Validation error", spdlog::level::err));
    }
}

// Has no set-up of its own, because AcquiringStateTest waits for idle there and this test needs
// the time before.
class BeforeTheMachineTest : public zv::acquisition::test::ApiTest
{
};

TEST_F(BeforeTheMachineTest, NoWrappedStateIsActiveBeforeTheMachineStarts)
{
    startMicroscope(zv::ZvModel::ZVK2);
    ASSERT_FALSE(HasFatalFailure());
    // The machine starts once the event loop runs.
    makeApi();
    RecordingDispatcher forward;
    zv::storage::OpenedFilesCoordinator coordinator;
    // The wrappers are locals, so they are gone before the fixture takes down the Api they were
    // built on.
    AcquisitionStateWrapper acquiring(*api, forward, coordinator);
    zv::webpanel::widgets::QStateWrapper whiteLight(*api, zv::acquisition::Activity::WhiteLight);
    zv::webpanel::widgets::FluoSetupStateWrapper fluo(*api);
    zv::webpanel::widgets::QStateWrapper idle(*api, zv::acquisition::MachineRest::Idle);
    zv::webpanel::widgets::QStateWrapper idleCantAcquire(*api, zv::acquisition::MachineRest::CannotAcquire);
    // Connected before the event loop runs, so the machine's very first entry into idle is
    // counted.
    QSignalSpy idleEntered(&idle, &zv::webpanel::widgets::QStateWrapper::entered);
    // The acquiring and fluorescence wrappers are checked as QStateWrappers too. Nothing has run
    // the event loop yet, so not even idle may claim to be active.
    for (zv::webpanel::widgets::QStateWrapper* wrapper : std::initializer_list<zv::webpanel::widgets::QStateWrapper*>{
             &acquiring, &whiteLight, &fluo, &idle, &idleCantAcquire}) {
        EXPECT_FALSE(wrapper->isActive());
    }
    ASSERT_TRUE(reach(api->idleState()));
    EXPECT_EQ(idleEntered.count(), 1);
    EXPECT_TRUE(idle.isActive());
    // The machine came to rest in the other of its two resting states, so this wrapper must not
    // take any rest for its own.
    EXPECT_FALSE(idleCantAcquire.isActive());
    EXPECT_FALSE(acquiring.isActive());
}

} // namespace
