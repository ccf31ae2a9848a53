/*
 * Checks that an ImageForwarder passes every call on to its current target and brings answers,
 * promises and write errors back. A table of dispatch calls, each paired with the record it should
 * leave, is run against a RecordingDispatcher, first with one target and then after a switch to
 * another. Expected records name objects by address, so a call and its expectation must use the
 * same Items. The last test puts a real storage dispatcher behind the forwarder and makes a disk
 * write fail.
 */
#include "RecordingDispatcher.h"

#include <system/ImageForwarder.h>

#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/testing/DispatchFixtures.h>
#include <storage/xvol_files/LocationToVolFileManager.h>

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/stage/Location.h>
#include <framestore/processing/VolumeReducer.h>
#include <testsupport/FreshProcess.h>
#include <testsupport/TemporaryDir.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv::framedata::IImageDispatcher;
using zv::system::ImageForwarder;
using Promise = QtPromise::QPromise<void>;
using zv::system::test::Call;
using zv::system::test::RecordingDispatcher;

/// The objects of one run, made once.
struct Items
{
    // Declared first because the images below are built from it, and members are initialized in
    // declaration order.
    zv::Location location = zv::test::locationAt(1, 2, 3);
    zv::MicroscopeDescription microscope{"ZV09", "S-17", "2.1", 4};
    zv::SetupMetadata setup{zv::test::xvolSettings({}, {}), "Set-up"};
    zv::AlgorithmSettings algorithm = zv::test::smallVolumes();
    zv::HardwareAutofocusSettings autofocus;
    zv::framedata::DevelStack devel;
    zv::framedata::HoloStack holograms = zv::test::holoAt(location, -1, 2);
    zv::framedata::WhiteLight whiteLight = zv::test::whiteLightAt(location, -1, 2);
    zv::framedata::FluoImage fluo = zv::test::fluoAt(location, -1, 2);
    zv::framedata::RIVol volume = zv::test::volumeAt(location, -1, 2);
};

struct DispatchCase
{
    std::string name;
    // Takes the interface rather than the forwarder, so the calls go through the virtual
    // functions, as they do for code that knows only IImageDispatcher.
    std::function<Promise(IImageDispatcher&, const Items&)> call;
    // The record holds the operation's name, the addresses of the objects passed and the plain
    // values as numbers.
    std::function<Call(const Items&)> expected;
};

// Eight cases, one for each dispatch overload used here and a second for holograms, whose flag
// must arrive both as true and as false. In the first case the numbers 4, 7, 9 and the quality are
// recorded in argument order, while the location goes into the list of addresses.
std::vector<DispatchCase> dispatchCases()
{
    return {
        {"focus quality",
         [](IImageDispatcher& d, const Items& i) { return d.dispatch(4, i.location, 7, 9, zv::FocusQuality::Passed); },
         [](const Items& i) {
             return Call{"focus quality", {&i.location}, {4, 7, 9, static_cast<int>(zv::FocusQuality::Passed)}};
         }},
        {"calibration quality",
         [](IImageDispatcher& d, const Items& i) { return d.dispatch(5, i.location, zv::CalibrationQuality::Poor); },
         [](const Items& i) {
             return Call{"calibration quality", {&i.location}, {5, static_cast<int>(zv::CalibrationQuality::Poor)}};
         }},
        {"devel", [](IImageDispatcher& d, const Items& i) { return d.dispatch(i.devel); },
         [](const Items& i) {
             return Call{"devel", {&i.devel}, {}};
         }},
        {"holograms with volume", [](IImageDispatcher& d, const Items& i) { return d.dispatch(i.holograms, true); },
         [](const Items& i) {
             return Call{"holograms", {&i.holograms}, {1}};
         }},
        {"holograms alone", [](IImageDispatcher& d, const Items& i) { return d.dispatch(i.holograms, false); },
         [](const Items& i) {
             return Call{"holograms", {&i.holograms}, {0}};
         }},
        {"white light", [](IImageDispatcher& d, const Items& i) { return d.dispatch(i.whiteLight); },
         [](const Items& i) {
             return Call{"white light", {&i.whiteLight}, {}};
         }},
        {"fluorescence", [](IImageDispatcher& d, const Items& i) { return d.dispatch(i.fluo); },
         [](const Items& i) {
             return Call{"fluorescence", {&i.fluo}, {}};
         }},
        {"volume", [](IImageDispatcher& d, const Items& i) { return d.dispatch(i.volume); },
         [](const Items& i) {
             return Call{"volume", {&i.volume}, {}};
         }},
    };
}

TEST(ImageForwarderTest, EveryDispatchReachesTheTargetUnchangedAndAnswersWithTheTargetsPromise)
{
    const Items items;
    for (const DispatchCase& c : dispatchCases()) {
        SCOPED_TRACE(c.name);
        RecordingDispatcher target;
        ImageForwarder forwarder(target);
        const Promise promise = c.call(forwarder, items);
        // Fatal, because the next line reads the first call; it also rules out a call forwarded
        // twice.
        ASSERT_EQ(target.calls.size(), 1u);
        EXPECT_EQ(target.calls[0], c.expected(items));
        // The promise handed back shares the target's state: settling the target's settles it.
        EXPECT_TRUE(promise.isPending());
        ASSERT_EQ(target.resolvers.size(), 1u);
        // No event loop runs between settling and checking. A promise derived with then() would
        // still be pending at that point, since QtPromise delivers its handlers through the event
        // loop.
        target.resolvers[0]();
        EXPECT_TRUE(promise.isFulfilled());
    }
}

TEST(ImageForwarderTest, StartAndFinishReachTheTargetWithTheirArgumentsAndAnswer)
{
    const Items items;
    for (const bool answer : {true, false}) {
        RecordingDispatcher target;
        target.startAnswer = answer;
        ImageForwarder forwarder(target);
        EXPECT_EQ(forwarder.start(items.microscope, items.setup, items.algorithm, items.autofocus), answer);
        // The flag is the opposite of start's answer, so a forwarder that mixed up the two would
        // be noticed. With both answers tried, finish is seen with true and with false.
        forwarder.finish(!answer);
        const std::vector<Call> expected{
            {"start", {&items.microscope, &items.setup, &items.algorithm, &items.autofocus}, {}},
            {"finish", {}, {!answer}},
        };
        // Comparing the whole list checks the order and that nothing else reached the target.
        EXPECT_EQ(target.calls, expected);
    }
}

TEST(ImageForwarderTest, AfterANewTargetTheOldOneReceivesNothing)
{
    const Items items;
    RecordingDispatcher first;
    RecordingDispatcher second;
    ImageForwarder forwarder(first);
    forwarder.setTarget(second);
    // Routing twice to the same target changes nothing.
    forwarder.setTarget(second);
    // The true answer can only come from the second target, as the first must record no call.
    EXPECT_TRUE(forwarder.start(items.microscope, items.setup, items.algorithm, items.autofocus));
    for (const DispatchCase& c : dispatchCases())
        c.call(forwarder, items);
    forwarder.finish(false);
    EXPECT_TRUE(first.calls.empty());
    // The eight dispatches plus start and finish make ten; a call delivered twice would raise the
    // number.
    ASSERT_EQ(second.calls.size(), dispatchCases().size() + 2);
    EXPECT_EQ(second.calls.front().operation, "start");
    EXPECT_EQ(second.calls.back().operation, "finish");
}

// Follows the error signal across a change of target. All objects live in this thread, so an emit
// has been delivered when it returns and the counts can be read at once.
TEST(ImageForwarderTest, TheCurrentTargetsWriteErrorsAreTheForwardersOnce)
{
    RecordingDispatcher first;
    RecordingDispatcher second;
    ImageForwarder forwarder(first);
    QSignalSpy errors(&forwarder, &IImageDispatcher::writeError);
    emit first.writeError("disk full");
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.at(0).at(0).toString(), "disk full");
    forwarder.setTarget(second);
    // Repeated on purpose: a second connection to the same target would report its error twice.
    forwarder.setTarget(second);
    emit first.writeError("stale");
    emit second.writeError("no permission");
    // One error from before the switch and one after. A connection left on the first target, or a
    // doubled one on the second, would make it three.
    ASSERT_EQ(errors.count(), 2);
    EXPECT_EQ(errors.at(1).at(0).toString(), "no permission");
}

/// The outcome of a promise once settled, this thread's events running meanwhile: true when
/// rejected.
bool rejected(const Promise& promise)
{
    // Empty means not settled yet, which keeps a timeout apart from a fulfilled promise.
    std::optional<bool> outcome;
    QEventLoop loop;
    // Both outcomes end in the last handler, which stops the loop. The handler taking
    // std::exception_ptr catches a rejection of whatever type.
    promise.then([&] { outcome = false; }).fail([&](const std::exception_ptr&) { outcome = true; }).finally([&] {
        loop.quit();
    });
    // Limits the wait to 60 seconds, so a promise that never settles becomes a test failure
    // instead of a hang.
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    // Entered only while there is no outcome: a quit sent before exec has no effect, and the loop
    // would then run until the timer.
    if (!outcome)
        loop.exec();
    EXPECT_TRUE(outcome.has_value()) << "the promise did not settle";
    return outcome.value_or(false);
}

TEST(ImageForwarderTest, AWriteTheStorageDispatcherFailsReachesTheForwardersWriteErrorOnce)
{
    // Root writes past a file-size limit only when none is set: the limit is set in a fresh process.
    if (!zv::test::inFreshProcess())
        return;
    zv::test::TemporaryDir dir;
    // The coordinator and the reducer are handed to the storage dispatcher by reference and the
    // dispatcher to the forwarder, so they are declared in this order and destroyed in reverse.
    zv::storage::OpenedFilesCoordinator coordinator;
    const auto reducer = zv::framedata::createVolumeReducer(zv::framedata::VolumeReducerType::MaxProj);
    zv::storage::ImageDispatcher storage(coordinator, *reducer);
    ImageForwarder forwarder(storage);
    QSignalSpy errors(&forwarder, &IImageDispatcher::writeError);
    // Counts at the source, to be compared with what the forwarder passes on.
    QSignalSpy storageErrors(&storage, &IImageDispatcher::writeError);

    const fs::path path = dir.path() / "limited.vol";
    zv::AcquisitionSettings settings = zv::test::xvolSettings({}, {});
    settings.savePath().setValue(path.string());
    ASSERT_TRUE(forwarder.start(zv::MicroscopeDescription("ZV09", "S-17", "2.1", 4),
                                zv::SetupMetadata(settings, "Set-up"), zv::test::smallVolumes(),
                                zv::HardwareAutofocusSettings()));
    const zv::Location placeholder = zv::storage::LocationToVolFileManager::placeholderLocation();
    // A first volume is written without a limit. It shows that writing works and gives the file
    // the size on which the limit is based.
    EXPECT_FALSE(rejected(forwarder.dispatch(zv::test::volumeAt(placeholder, -1, 0))));

    // By default this signal ends the process when a write passes the size limit; ignored, the
    // write fails with an error that the dispatcher can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft limit is the file's present size, so the next volume cannot make it grow. The hard
    // limit stays infinite, so that the soft one can be raised again.
    const rlimit limit{static_cast<rlim_t>(fs::file_size(path)), RLIM_INFINITY};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool refused = rejected(forwarder.dispatch(zv::test::volumeAt(placeholder, -1, 1)));
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    // Lifted before the checks, because the limit applies to every file the process writes,
    // including those written by finish.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    EXPECT_TRUE(refused);
    // The error may already have arrived while rejected() ran its event loop. wait() looks only
    // for a new signal, so the count is tested first.
    EXPECT_TRUE(errors.count() > 0 || errors.wait(10000));
    // Whatever else is still queued is delivered before counting: each failure the storage
    // dispatcher reports is the forwarder's exactly once.
    QCoreApplication::processEvents();
    EXPECT_GE(storageErrors.count(), 1);
    // Compared with the source rather than with 1, since one failed dispatch may be reported more
    // than once by the storage dispatcher.
    EXPECT_EQ(errors.count(), storageErrors.count());
    forwarder.finish(true);
}

} // namespace
