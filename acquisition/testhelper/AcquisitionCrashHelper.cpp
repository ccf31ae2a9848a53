// A program that the kill tests start as a real process: it runs one acquisition on the optical
// bench, as the acquisition machine runs it (the acquisition state, the storage library's
// coordinator and dispatcher, the host volume generator, a diagnostics file), and waits to be
// killed once the acquisition reaches the point it was given.
//
//   acquisition_crash_helper <kind> <archive> <side file> <point>
//   acquisition_crash_helper fulldisk <folder> <side file> each|calibrated
//     kind     xvol: three locations, the third with a 3 x 3 grid scan; vol: no location (both
//              with refractive index and DAPI at each of two cycles, after a full calibration);
//              restart: ten cycles of DAPI alone at one location started through the Api, whose
//              control unit is taken away as the fourth cycle starts, so that the Api's machine
//              waits for it and restarts the remaining cycles into a recovery file
//     archive  the acquisition's file (.xvol or .vol); the diagnostics file is "<side file>.diag"
//     point    cycle: a volume of the second cycle has been written; finishing: the state waits in
//              its finishing step for the last cycle's quality records, whose writes are done but
//              not reported to it; restarted (kind restart only): an image of the restarted run
//              has been written
//
// The fulldisk kind does not wait to be killed: folder is a small file system of its own (the caller
// mounts one, at most 256 MiB, in a mount namespace that nothing outside sees), and it runs the lostUnit
// request's cycles of DAPI (cut to two) through the Api again and again, each run into
// "<folder>/run<k>.xvol": run k fills the disk as its k-th item is handed to storage, and the runs
// go on until one ends without its item coming (that run is written on a free disk); then run
// "start" fills the disk as the acquisition's file is made (and frees it once that is over), run
// "rejections" fills it at its first item with the storage's own writeError held back, so that only
// the rejected writes tell, and a last run, "finish", fills the disk as the acquisition's file is
// finished. After each run the disk is freed. With calibrated, the runs have the refractive index
// at every visit: run "calibrated" fills the disk as its file is made, at the end of its full
// calibration (and frees it once that is over), and run "next" follows at once on a free disk,
// started while the microscope holds the stage (it calibrates again: "held").
// Each run's lines begin with "run <k>" and end with "ended <how>" (how: "aborted: <failure>",
// "without disconnection" ...) and "settled <items>" once the promise of every item handed to
// storage has settled; "filled" says the disk was filled; "first location refused" and "first
// location asked again" say the move to the first location was refused, or asked again by the
// bound of its wait. At the end the folder's files are copied
// to "<side file>.archives" and the last line is "done"; exit code 0.
//
// The side file gets one line per write whose promise was fulfilled, before the state learns of it:
//   "<frame> <cycle> <well> <number> <gridscan index> <time in ms> <checksum>"
// with frame "volume" or "fluo" and the checksum the FNV-1a hash of the frame's data as the archive
// keeps it (in hexadecimal); then (kind restart) "recovery <file>" once the restart began, and "point <point>" once the
// point is reached. Each line is on disk when the
// next step runs. Exit codes: 2 usage, 3 the microscope not ready, 4 the acquisition ended before
// the point (the side file says how), 5 not killed within the time limit (fulldisk: a run did not
// end), 6 the folder is no small file system.

#include "AcquisitionStateHarness.h"
#include <acquisition/testing/BenchAcquisitionRequests.h>
#include "WrittenFrames.h"

#include <acquisition/AcquisitionMetaTypes.h>
#include <acquisition/Api.h>
#include <acquisition/IReconstructionProvider.h>
#include <acquisition/LiveMetrics.h>
#include <acquisition/state/AcquisitionState.h>

#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/StorageMetaTypes.h>

#include <cuda/Cuda.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/sarnik/appsettings.h>
#include <devices/DevicesMetaTypes.h>
#include <devices/impls/MorvaneImpl.h>
#include <devices/mock/MockConfigurationProvider.h>
#include <devices/testing/BenchInstrument.h>
#include <devices/testing/FullCalibrationBench.h>
#include <devices/utils/MorvaneDatabase.h>
#include <devices/utils/ZvDatabaseSerializer.h>
#include <diagnostics/Diagnose.h>
#include <framestore/processing/VolumeReducer.h>
#include <framestore/serialization/SerializeFormat.h>
#include <hardware/DeviceLifeCycle.h>
#include <hardware/control/ZVControl.h>
#include <logging/Logger.h>
#include <testsupport/LogCapture.h>
#include <zvtools/Callbacks.h>
#include <zvtools/TState.h>

#include <QAbstractState>
#include <QCoreApplication>
#include <QFuture>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdint>
#include <fstream>
#include <functional>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

using namespace zv;

/// Appends lines to the side file, each on disk before the call returns.
class SideFile
{
public:
    explicit SideFile(const std::string& path) : m_file(std::fopen(path.c_str(), "a")) {}
    ~SideFile()
    {
        if (m_file)
            std::fclose(m_file);
    }
    bool isOpen() const { return m_file != nullptr; }
    void line(const std::string& text)
    {
        std::fputs((text + "\n").c_str(), m_file);
        std::fflush(m_file);
        ::fsync(::fileno(m_file));
    }

private:
    std::FILE* m_file;
};

/// The storage dispatcher, telling the side file of every volume and fluorescence image whose
/// write was fulfilled before the state learns of it; at the finishing point it keeps the state
/// from learning of the last cycle's quality records.
class RecordingDispatcher : public framedata::IImageDispatcher
{
public:
    RecordingDispatcher(framedata::IImageDispatcher& storage, SideFile& side, int lastCycle, bool holdLastQualities)
        : m_storage(storage), m_side(side), m_lastCycle(lastCycle), m_hold(holdLastQualities)
    {
        QObject::connect(&storage, &IImageDispatcher::writeError, this, [this](const QString& text) {
            if (forwardWriteErrors)
                emit writeError(text);
        });
    }

    bool start(const MicroscopeDescription& microscope, const SetupMetadata& setup, const AlgorithmSettings& settings,
               const HardwareAutofocusSettings& autofocus) override
    {
        if (beforeStart)
            beforeStart();
        struct AfterStart
        {
            std::function<void()>& call;
            ~AfterStart()
            {
                if (call)
                    call();
            }
        } after{afterStart};
        return m_storage.start(microscope, setup, settings, autofocus);
    }
    void finish(bool failed) override
    {
        if (!failed && beforeFinish)
            beforeFinish();
        m_storage.finish(failed);
    }
    QtPromise::QPromise<void> dispatch(int cycle, const Location& location, int index, std::size_t count,
                                       FocusQuality quality) override
    {
        before();
        return tracked(quality_(cycle, m_storage.dispatch(cycle, location, index, count, quality)));
    }
    QtPromise::QPromise<void> dispatch(int cycle, const Location& location, CalibrationQuality quality) override
    {
        before();
        return tracked(quality_(cycle, m_storage.dispatch(cycle, location, quality)));
    }
    QtPromise::QPromise<void> dispatch(const framedata::DevelStack& stack) override
    {
        before();
        return tracked(m_storage.dispatch(stack));
    }
    QtPromise::QPromise<void> dispatch(const framedata::HoloStack& stack, bool withVolume) override
    {
        before();
        return tracked(m_storage.dispatch(stack, withVolume));
    }
    QtPromise::QPromise<void> dispatch(const framedata::WhiteLight& image) override
    {
        before();
        return tracked(m_storage.dispatch(image));
    }
    QtPromise::QPromise<void> dispatch(const framedata::FluoImage& image) override
    {
        before();
        return tracked(told(acquisition::test::writtenFrame("fluo", image), -1, m_storage.dispatch(image)));
    }
    QtPromise::QPromise<void> dispatch(const framedata::RIVol& volume) override
    {
        before();
        // An archive keeps a volume's indices as 16-bit codes: the line tells the data it will give back.
        const framedata::RIVol archived = framedata::RIVol::unserialize(volume.serialize(SerializeFormat::TIFF16),
                                                                        SerializeFormat::TIFF16, volume.annotations());
        return tracked(told(acquisition::test::writtenFrame("volume", archived),
                            volume.annotations().cycleNumber().value(), m_storage.dispatch(volume)));
    }

    /// Called before the acquisition's file is made, and once that is over (made or not).
    std::function<void()> beforeStart;
    std::function<void()> afterStart;
    /// Whether the storage's own writeError is passed on: without it only the rejected writes tell.
    bool forwardWriteErrors = true;
    /// Called before every item is handed to storage.
    std::function<void()> beforeDispatch;
    /// Called before the acquisition's file is finished (not after a failure).
    std::function<void()> beforeFinish;
    /// The items handed to storage and those whose promise has settled.
    int launched = 0;
    int settled = 0;

    /// Called with the cycle of every volume whose write was told.
    std::function<void(int)> volumeWritten;
    /// Called after every fluorescence image whose write was told.
    std::function<void()> fluoWritten;

private:
    void before()
    {
        if (beforeDispatch)
            beforeDispatch();
    }
    QtPromise::QPromise<void> tracked(const QtPromise::QPromise<void>& write)
    {
        ++launched;
        write.then([this] { ++settled; }, [this](const std::exception_ptr&) { ++settled; });
        return write;
    }
    QtPromise::QPromise<void> told(const std::string& line, int volumeCycle, const QtPromise::QPromise<void>& write)
    {
        return write.then([this, line, volumeCycle] {
            m_side.line(line);
            if (volumeCycle >= 0 && volumeWritten)
                volumeWritten(volumeCycle);
            if (volumeCycle < 0 && fluoWritten)
                fluoWritten();
        });
    }
    QtPromise::QPromise<void> quality_(int cycle, const QtPromise::QPromise<void>& write)
    {
        if (!m_hold || cycle != m_lastCycle)
            return write;
        // Written, but never reported: the state waits for it in its finishing step.
        return QtPromise::QPromise<void>([](const auto&, const auto&) {});
    }

    framedata::IImageDispatcher& m_storage;
    SideFile& m_side;
    int m_lastCycle;
    bool m_hold;
};

/// Runs the events until condition holds or the deadline passes.
bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    QTimer tick;
    tick.start(20);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

/// Offline reconstruction is never needed here.
class NoReconstruction : public acquisition::IReconstructionProvider
{
public:
    QFuture<bool> start(const std::vector<std::chrono::duration<double>>&) override
    {
        return QtFuture::makeReadyFuture(true);
    }
    bool reconstructionNeeded() const override { return false; }
};

/// The restart kind: through the Api, as the applications run it. Returns the exit code.
int runRestarted(devices::MorvaneImpl& microscope, const appConfig::AppConfig& config,
                 devices::test::BenchInstrument& instrument, const std::filesystem::path& archive, SideFile& side)
{
    using namespace std::chrono_literals;
    const auto request = acquisition::test::lostUnitRequest(microscope.stagePosition(), archive);
    storage::OpenedFilesCoordinator coordinator;
    const auto reducer = framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher storageDispatcher(coordinator, *reducer);
    RecordingDispatcher dispatcher(storageDispatcher, side, -1, false);
    DefaultAnswerCallbacks callbacks;
    acquisition::Api api(callbacks, config, microscope, dispatcher, std::make_unique<NoReconstruction>(), true, true);
    // The request visits a plate's locations: the stage must be ready too, which it may not be yet
    // when the interface first rests in idle.
    if (!runUntil([&] { return api.idleState()->active() && microscope.stageIsReady(); }, 60s)) {
        side.line("ended microscope not ready");
        return 3;
    }
    acquisition::AcquisitionState* acquiring = api.acquiringState();
    int runs = 0;
    bool lost = false;
    bool reached = false;
    bool ended = false;
    QObject::connect(acquiring, &acquisition::AcquisitionState::acquisitionAcquiring, &api,
                     [&](const SetupMetadata& setup) {
                         ++runs;
                         if (runs == 2) {
                             side.line("recovery " + setup.acquisitionSettings().savePath().value().string());
                             dispatcher.fluoWritten = [&] {
                                 if (!reached) {
                                     reached = true;
                                     side.line("point restarted");
                                 }
                             };
                             return;
                         }
                         acquisition::LiveMetrics* metrics = acquiring->liveMetrics();
                         QObject::connect(metrics, &acquisition::LiveMetrics::cycleStarted, &api, [&](int cycle) {
                             if (!lost && cycle == acquisition::test::lostUnitCycle) {
                                 lost = true;
                                 instrument.unit->disconnect();
                             }
                         });
                     });
    QObject::connect(api.idleState(), &QAbstractState::entered, &api, [&] {
        if (runs > 0 && !reached) {
            side.line("ended before the restarted run wrote");
            ended = true;
        }
    });
    api.startAcquiring(SetupMetadata(request.settings, "run"), request.focus);
    if (!runUntil([&] { return reached || ended; }, 3600s))
        return 5;
    if (!reached)
        return 4;
    // Waits to be killed.
    runUntil([] { return false; }, 600s);
    return 5;
}

/// Fills the file system of path: writes until no byte more fits.
void fillDisk(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    const std::vector<char> chunk(1 << 20, 'x');
    for (std::size_t size = chunk.size(); size > 0; size /= 2)
        while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    ::close(fd);
}

/// Whether folder is the small file system the fulldisk kind fills (a mount of at most 256 MiB):
/// a larger one is refused rather than filled.
bool isSmallDisk(const std::filesystem::path& folder)
{
    struct statvfs disk;
    if (::statvfs(folder.c_str(), &disk) != 0)
        return false;
    return static_cast<unsigned long long>(disk.f_blocks) * disk.f_frsize <= 256ull << 20;
}

/// The fulldisk kind. Returns the exit code.
int runFullDisk(devices::MorvaneImpl& microscope, const appConfig::AppConfig& config,
                const std::filesystem::path& folder, const std::string& sidePath, SideFile& side, bool calibrated)
{
    using namespace std::chrono_literals;
    namespace fs = std::filesystem;
    storage::OpenedFilesCoordinator coordinator;
    const auto reducer = framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher storageDispatcher(coordinator, *reducer);
    RecordingDispatcher dispatcher(storageDispatcher, side, -1, false);
    DefaultAnswerCallbacks callbacks;
    acquisition::Api api(callbacks, config, microscope, dispatcher, std::make_unique<NoReconstruction>(), true, true);
    if (!runUntil([&] { return api.idleState()->active() && microscope.stageIsReady(); }, 60s)) {
        side.line("ended microscope not ready");
        return 3;
    }
    acquisition::AcquisitionState* acquiring = api.acquiringState();
    const fs::path filler = folder / "filler";
    bool ended = false;
    const auto end = [&](const std::string& how) {
        side.line("ended " + how);
        ended = true;
    };
    QObject::connect(acquiring, &acquisition::AcquisitionState::acquisitionFinishedWithoutDisconnection, &api,
                     [&] { end("without disconnection"); });
    QObject::connect(acquiring, &acquisition::AcquisitionState::acquisitionFinishedWithDisconnection, &api,
                     [&] { end("with disconnection"); });
    QObject::connect(acquiring, &acquisition::AcquisitionState::acquisitionAbortedSkipOfflineReconstruction, &api,
                     [&] { end("aborted: " + acquiring->storageFailure()); });
    enum class Fill
    {
        AtItem,
        AtStart,
        AtFinish
    };
    // What the way to the first location met besides its plain arrival.
    zv::test::LogCapture firstLocation;
    const auto run = [&](const std::string& name, int fillAt, Fill when, bool held = false) {
        side.line("run " + name);
        firstLocation.clear();
        ended = false;
        bool filled = false;
        const int first = dispatcher.launched;
        std::error_code ignored;
        const auto fill = [&] {
            if (filled)
                return;
            filled = true;
            fillDisk(filler);
            side.line("filled");
        };
        dispatcher.beforeDispatch = [&] {
            if (when == Fill::AtItem && fillAt > 0 && dispatcher.launched - first + 1 == fillAt)
                fill();
        };
        dispatcher.beforeFinish = [&] {
            if (when == Fill::AtFinish)
                fill();
        };
        // Full as the file is made, freed at once: the rest of the run has room.
        dispatcher.beforeStart = [&] {
            if (when == Fill::AtStart)
                fill();
        };
        dispatcher.afterStart = [&] {
            if (when == Fill::AtStart)
                fs::remove(filler, ignored);
        };
        auto request =
            acquisition::test::lostUnitRequest(microscope.stagePosition(), folder / ("run" + name + ".xvol"));
        request.settings.measurementNumber().setValue(2);
        // With the refractive index at every visit: the run calibrates first.
        if (calibrated) {
            std::vector<acquisition::ParametrizedArea> areas;
            for (const auto& area : request.settings.areas()) {
                acquisition::ParametrizedArea withVolumes(area);
                withVolumes.riFireEach().setValue(1);
                areas.push_back(withVolumes);
            }
            request.settings.areas() = acquisition::ParametrizedAreaList(areas);
        }
        // The microscope still busy with the stage held, as one being put back after a failed run.
        if (held) {
            microscope.startCalibration();
            if (!runUntil([&] { return microscope.stageIsReady() && !microscope.stageCanDoTranslation(); }, 60s))
                return -1;
            side.line("held");
        }
        api.startAcquiring(SetupMetadata(request.settings, "run"), request.focus);
        const bool over = runUntil(
            [&] { return ended && api.idleState()->active() && dispatcher.settled == dispatcher.launched; }, 600s);
        dispatcher.beforeDispatch = nullptr;
        dispatcher.beforeFinish = nullptr;
        dispatcher.beforeStart = nullptr;
        dispatcher.afterStart = nullptr;
        fs::remove(filler, ignored);
        if (firstLocation.contains("The stage refused the move to the 1st location"))
            side.line("first location refused");
        if (firstLocation.contains("The stage neither moves nor reached the 1st location"))
            side.line("first location asked again");
        if (!over)
            return -1;
        side.line("settled " + std::to_string(dispatcher.launched - first));
        return filled ? 1 : 0;
    };
    if (calibrated) {
        // The file cannot be made as the calibration ends; the next run starts at once, while the
        // microscope is being put back.
        if (run("calibrated", 0, Fill::AtStart) < 0 || run("next", 0, Fill::AtItem, true) < 0)
            return 5;
        coordinator.close(false);
        const fs::path out = sidePath + ".archives";
        std::error_code copied;
        fs::copy(folder, out, fs::copy_options::recursive, copied);
        fs::remove(out / "filler", copied);
        side.line("done");
        return 0;
    }
    for (int k = 1;; ++k) {
        const int outcome = run(std::to_string(k), k, Fill::AtItem);
        if (outcome < 0)
            return 5;
        if (outcome == 0)
            break;
    }
    if (run("start", 0, Fill::AtStart) < 0)
        return 5;
    // Only the rejected writes tell of the full disk.
    dispatcher.forwardWriteErrors = false;
    const int rejections = run("rejections", 1, Fill::AtItem);
    dispatcher.forwardWriteErrors = true;
    if (rejections < 0)
        return 5;
    if (run("finish", 0, Fill::AtFinish) < 0)
        return 5;
    // Nothing of the last run stays open while the files are copied.
    coordinator.close(false);
    const fs::path out = sidePath + ".archives";
    std::error_code copied;
    fs::copy(folder, out, fs::copy_options::recursive, copied);
    fs::remove(out / "filler", copied);
    side.line("done");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    if (argc == 5 && std::string(argv[1]) == "fulldisk" && !isSmallDisk(argv[2])) {
        std::cerr << argv[2] << " is not a small file system of its own\n";
        return 6;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quorbel"));
    QCoreApplication::setApplicationName(QStringLiteral("acquisition_crash_helper"));
    const bool restart = argc == 5 && std::string(argv[1]) == "restart";
    const bool fullDisk = argc == 5 && std::string(argv[1]) == "fulldisk";
    if (argc != 5
        || (!restart && !fullDisk
            && ((std::string(argv[1]) != "xvol" && std::string(argv[1]) != "vol")
                || (std::string(argv[4]) != "cycle" && std::string(argv[4]) != "finishing")))
        || (restart && std::string(argv[4]) != "restarted")
        || (fullDisk && std::string(argv[4]) != "each" && std::string(argv[4]) != "calibrated")) {
        std::cerr << "usage: acquisition_crash_helper xvol|vol <archive> <side file> cycle|finishing\n"
                     "       acquisition_crash_helper restart <archive> <side file> restarted\n"
                     "       acquisition_crash_helper fulldisk <folder> <side file> each|calibrated\n";
        return 2;
    }

    // Its log beside the test programs' logs, named after the point (the kill tests run at once).
    logger::init();
    logger::createTestLogFile("acquisition_crash_helper-" + std::string(argv[4]), argc, argv);
    const std::string kind = argv[1];
    const std::filesystem::path archive = argv[2];
    const std::string point = argv[4];
    SideFile side(argv[3]);
    if (!side.isOpen()) {
        std::cerr << "cannot open the side file\n";
        return 2;
    }
    // The GPU layer reads its devices once per process, on its first call.
    qputenv("ZV_GPU_DEVICES", "name=Host GPU,cc=8.6,sm=16,mem=8GiB");
    if (qEnvironmentVariableIsEmpty("ZV_FFTW_PLANNER"))
        qputenv("ZV_FFTW_PLANNER", "estimate");
    registerDefinitionsMetaTypes();
    registerDevicesMetaTypes();
    registerAcquisitionMetaTypes();
    registerStorageMetaTypes();
    Cuda::init();
    diagnostics::Diagnostics diagnostics(boost::filesystem::path(std::string(argv[3]) + ".diag"));
    acquisition::test::writeSmallReconstructionConfig();

    appConfig::AppConfig config((std::filesystem::path(std::string(argv[3]) + ".appconfig.xml")).string());
    devices::test::MicroscopeSetup setup;
    setup.model = ZvModel::ZVK2;
    // The bench instrument with the bench's truth away from its defaults.
    const auto instrument = std::make_unique<devices::test::BenchInstrument>();
    // The camera of the full calibration's own tests: a turn as long as the host's analysis.
    instrument->cameraController = devices::test::fullCalibrationCameraController();
    devices::test::prepareBenchInstrument(*instrument, setup.model, config);
    config.acquisition.armTurnTimeMsec = acquisition::test::slowArmTurnMsec;
    // The wait for the unit lost on purpose: long enough for its return on a loaded machine.
    config.waitForReconnection.maxWaitTime = 120000;
    devices::useShortReconnectionDelayForTesting(std::chrono::milliseconds(300));
    devices::test::perturbFullCalibrationTruth(*instrument->bench);
    devices::test::installBenchDevices(*instrument, setup);
    const auto database = std::make_shared<devices::MorvaneDatabase>(std::make_shared<devices::ZvDatabaseSerializer>(
        QString::fromStdString(std::string(argv[3]) + ".microscopes.json")));
    auto microscope = std::make_unique<devices::MorvaneImpl>(
        std::make_unique<MockConfigurationProvider>(setup.model, instrument->configuration), config,
        devices::acceptAllZvModels, database);
    if (!runUntil([&] { return microscope->isIdle(); }, 60s)) {
        side.line("ended microscope not ready");
        return 3;
    }

    if (restart)
        return runRestarted(*microscope, config, *instrument, archive, side);
    if (fullDisk)
        return runFullDisk(*microscope, config, archive, argv[3], side, point == "calibrated");
    const auto request = kind == "xvol" ? acquisition::test::xvolRequest(microscope->stagePosition(), archive)
                                        : acquisition::test::volRequest(microscope->stagePosition(), archive);
    const int lastCycle = request.settings.measurementNumber().value() - 1;
    storage::OpenedFilesCoordinator coordinator;
    const auto reducer = framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher storageDispatcher(coordinator, *reducer);
    RecordingDispatcher dispatcher(storageDispatcher, side, lastCycle, point == "finishing");
    DefaultAnswerCallbacks callbacks;

    // Idle, and the acquisition entered from it as the acquisition machine does.
    TraceableStateMachine machine(QStringLiteral("acquisitionMachine"));
    auto* idle = new TraceableState(QStringLiteral("idle"), &machine);
    machine.setInitialState(idle);
    auto* state = new acquisition::AcquisitionState(callbacks, *microscope, dispatcher, &machine);
    acquisition::test::StartSignals starts;
    idle->addTransition(&starts, &acquisition::test::StartSignals::start, state);
    bool ended = false;
    const auto end = [&](const char* how) {
        side.line(std::string("ended ") + how);
        ended = true;
    };
    QObject::connect(state, &acquisition::AcquisitionState::acquisitionFinishedWithoutDisconnection, state,
                     [&] { end("without disconnection"); });
    QObject::connect(state, &acquisition::AcquisitionState::acquisitionFinishedWithDisconnection, state,
                     [&] { end("with disconnection"); });
    QObject::connect(state, &acquisition::AcquisitionState::acquisitionAbortedSkipOfflineReconstruction, state,
                     [&] { end("aborted"); });
    bool reached = false;
    if (point == "cycle") {
        dispatcher.volumeWritten = [&](int cycle) {
            if (!reached && cycle >= 1) {
                reached = true;
                side.line("point cycle");
            }
        };
    } else {
        QObject::connect(state, &acquisition::AcquisitionState::acquisitionFinishing, state, [&] {
            reached = true;
            side.line("point finishing");
        });
    }
    machine.start();
    if (!runUntil([&] { return idle->active(); }, 10s))
        return 3;
    // The state reads its request from the entering signal's arguments, as from the machine's own.
    emit starts.start(SetupMetadata(request.settings, "run"), request.focus);
    if (!runUntil([&] { return reached || ended; }, 3600s))
        return 5;
    if (!reached)
        return 4;
    // Waits to be killed.
    runUntil([] { return false; }, 600s);
    return 5;
}
