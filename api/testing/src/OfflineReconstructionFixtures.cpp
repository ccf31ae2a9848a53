#include <api/testing/OfflineReconstructionFixtures.h>

#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/xvol_files/LocationToVolFileManager.h>

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <framestore/processing/VolumeReducer.h>
#include <hardware/testbench/OpticalBench.h>
#include <qtpromise/QPromise.h>
#include <testsupport/PromiseOutcome.h>

#include <gtest/gtest.h>

#include <QFutureWatcher>

#include <cstring>
#include <exception>
#include <mutex>
#include <tuple>

namespace zv::test::offline {

namespace {

using devices::bench::BenchOptics;
using devices::bench::BenchTruth;
using devices::bench::OpticalBench;

constexpr double SPHERE = 1.370;
constexpr double RADIUS = 5e-6;
constexpr double VOXEL_DEPTH = 0.5e-6;

double apertureSteps(const BenchOptics& optics)
{
    return optics.numericalAperture / optics.wavelength * optics.samplePixel() * HOLO;
}

BandPass1024 bandPassOf(const BenchOptics& optics)
{
    return BandPass1024(optics.carrier.first, optics.carrier.second, apertureSteps(optics), "BandPass");
}

/// The bench of a sphere in focus, without an optical-path trajectory.
std::unique_ptr<OpticalBench> sphereBench()
{
    auto truth = BenchTruth();
    truth.opdCos = 0;
    truth.opdSin = 0;
    auto bench = std::make_unique<OpticalBench>(BenchOptics(), truth);
    devices::bench::Ellipsoid ball;
    ball.semiAxes = {RADIUS, RADIUS, RADIUS};
    ball.delta = SPHERE - bench->optics().medium;
    bench->setSample({ball});
    return bench;
}

/// One turn of holograms of the sphere with everything aligned, as the camera takes it.
std::vector<unsigned char> renderTurn()
{
    const auto bench = sphereBench();
    bench->setCalibratedTurn(bench->truth().sampleFocusZ);
    std::vector<unsigned char> pixels(std::size_t(HOLOGRAMS) * HOLO * HOLO);
    for (int k = 0; k < HOLOGRAMS; ++k) {
        devices::CameraFrameRequest frame;
        frame.mode = devices::CameraMode::Acquisition;
        frame.index = std::size_t(k);
        frame.hologramCount = HOLOGRAMS;
        frame.exposureMicroseconds = 700;
        const auto plane = bench->render(frame);
        std::memcpy(pixels.data() + std::size_t(k) * HOLO * HOLO, plane.data(), std::size_t(HOLO) * HOLO);
    }
    return pixels;
}

const std::vector<unsigned char>& turnPixels()
{
    static const std::vector<unsigned char> pixels = renderTurn();
    return pixels;
}

const framedata::RIVol& firstVolume()
{
    static std::once_flag once;
    static framedata::RIVol volume;
    std::call_once(once, [] {
        auto generator = makeGenerator();
        generator->run(stackAt(locationAt(0, 0, 0), -1, 0, Seconds(0.0)));
        volume = std::get<0>(generator->getResult());
    });
    return volume;
}

/// Runs this thread's events until the promise settles; its rejection fails the test.
void settle(const QtPromise::QPromise<void>& promise)
{
    const std::optional<std::exception_ptr> outcome = zv::test::promiseOutcome(promise, std::chrono::seconds(120));
    ASSERT_TRUE(outcome) << "a write of the acquisition did not settle";
    ASSERT_FALSE(*outcome) << zv::test::describeFailure(*outcome);
}

AcquisitionSettings settingsFor(const std::filesystem::path& path, const std::vector<Location>& locations,
                                const std::vector<acquisition::ParametrizedArea>& areas)
{
    LocationList list;
    for (const Location& location : locations)
        list.push_back(location);
    return AcquisitionSettings(Seconds(2.0), 3, -1, "water", RIType(1.337), false, path.string(), list, WellPlate(),
                               false, acquisition::ParametrizedAreaList(areas));
}

} // namespace

framedata::HoloStack stackAt(const Location& location, int gridscanIndex, int cycle, Seconds time)
{
    const std::vector<unsigned char>& pixels = turnPixels();
    auto data = std::make_unique<unsigned char[]>(pixels.size());
    std::memcpy(data.get(), pixels.data(), pixels.size());
    const annotations::HoloStack record(bandPassOf(BenchOptics()),
                                        annotations::Annotations(time, location, gridscanIndex, cycle));
    return framedata::HoloStack({HOLOGRAMS, HOLO, HOLO}, std::move(data), record);
}

AlgorithmSettings benchSettings()
{
    const BenchOptics optics;
    const ReconstructionData::HoloDimensions dims(HOLO, HOLO);
    const ReconstructionData data(
        dims, ReconstructionData::FourierFilter(0.0, 0.0, 0.0), 1.0, optics.medium, "medium", optics.magnification,
        Distance(optics.wavelength),
        ReconstructionData::CameraPixelSize(Distance(optics.cameraPixel), Distance(optics.cameraPixel)),
        bandPassOf(optics));
    auto reconstruction = makeDefaultReconstructionSettings();
    reconstruction.rytovDimensions().x().setValue(FIELD);
    reconstruction.rytovDimensions().y().setValue(FIELD);
    reconstruction.targetDims().x().setValue(FIELD);
    reconstruction.targetDims().y().setValue(FIELD);
    reconstruction.targetDims().z().setValue(DEPTH);
    reconstruction.voxelDepth().setValue(Distance(VOXEL_DEPTH));
    // Regularisation with no iteration: the volumes pass through it, and the best-focus finder of
    // the digital refocus is built.
    const RegularizationSettings regularization(true, optics.medium, 1e-6, 0, 0, 128.0, -16, 10, 0.125, 0.125, false);
    return AlgorithmSettings(data, reconstruction, regularization, MipSettings(-4, 4));
}

std::unique_ptr<algochain::VolumeGenerator> makeGenerator()
{
    return std::make_unique<algochain::VolumeGenerator>(benchSettings(), 1);
}

framedata::RIVol volumeAt(const Location& location, int gridscanIndex, int cycle, Seconds time)
{
    const framedata::RIVol& volume = firstVolume();
    const annotations::RIVol& first = volume.annotations();
    const annotations::RIVol record(
        first.voxelSize(), first.depth().value(), first.mountingMediumName().value(), first.mountingMediumRI().value(),
        first.minRIValue().value(), first.maxRIValue().value(), false, false, first.unwrappedHologramCount().value(),
        first.carrierWavesMeanRadius().value(), annotations::Annotations(time, location, gridscanIndex, cycle));
    const std::size_t count = std::size_t(volume.dims()[0]) * volume.dims()[1] * volume.dims()[2];
    auto data = std::make_unique<float[]>(count);
    std::memcpy(data.get(), volume.data(), count * sizeof(float));
    return framedata::RIVol(volume.dims(), std::move(data), record);
}

Location locationAt(int x, int y, int number)
{
    return Location(WellAddress(x, y, ""), Position(), number, "location", "Location");
}

acquisition::ParametrizedArea areaOver(int x0, int y0, int x1, int y1, int fireEach)
{
    return acquisition::ParametrizedArea("area", acquisition::GridScan(), fireEach, FluoParametersList(),
                                         WellAddress(x0, y0, ""), WellAddress(x1, y1, ""),
                                         acquisition::ParametrizedArea::UserAnnotations());
}

MicroscopeDescription microscope(const std::string& model)
{
    return MicroscopeDescription(model, "S-17", "2.1", 4);
}

Seconds timeOf(int cycle, int location)
{
    return Seconds(2.0 * cycle + 0.25 * location);
}

void writeVolAcquisition(const std::filesystem::path& path, const std::string& model, int frames)
{
    storage::OpenedFilesCoordinator coordinator;
    const auto reducer = framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher dispatcher(coordinator, *reducer);
    ASSERT_TRUE(dispatcher.start(microscope(model), SetupMetadata(settingsFor(path, {}, {}), "Set-up"), benchSettings(),
                                 HardwareAutofocusSettings()));
    const Location placeholder = storage::LocationToVolFileManager::placeholderLocation();
    for (int cycle = 0; cycle < frames; ++cycle)
        settle(dispatcher.dispatch(stackAt(placeholder, -1, cycle, timeOf(cycle, 0)), false));
    dispatcher.finish(false);
    coordinator.close(false);
}

void writeXvolAcquisition(const std::filesystem::path& path, const std::vector<Location>& locations,
                          const std::vector<acquisition::ParametrizedArea>& areas,
                          const std::vector<StoredFrame>& frames)
{
    storage::OpenedFilesCoordinator coordinator;
    const auto reducer = framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher dispatcher(coordinator, *reducer);
    ASSERT_TRUE(dispatcher.start(microscope(ZVK1), SetupMetadata(settingsFor(path, locations, areas), "Set-up"),
                                 benchSettings(), HardwareAutofocusSettings()));
    for (const StoredFrame& frame : frames) {
        int place = 0;
        while (place < static_cast<int>(locations.size()) && locations[place] != frame.location)
            ++place;
        const Seconds time = timeOf(frame.cycle, place);
        settle(dispatcher.dispatch(stackAt(frame.location, -1, frame.cycle, time), frame.withVolume));
        if (!frame.withVolume)
            continue;
        const framedata::RIVol volume = volumeAt(frame.location, -1, frame.cycle, time);
        if (frame.projectionInArchive) {
            settle(dispatcher.dispatch(volume));
        } else {
            QFuture<void> written = coordinator.volFile(frame.location, -1).addNewRIVol(volume);
            written.waitForFinished();
        }
    }
    dispatcher.finish(false);
    coordinator.close(false);
}

} // namespace zv::test::offline
