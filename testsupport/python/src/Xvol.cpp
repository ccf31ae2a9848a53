#include "Xvol.h"

#include "Application.h"

#include <storage/ImageDispatcher.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/algorithm/AlgorithmSettings.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellPlate.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIVol.h>
#include <framestore/processing/VolumeReducer.h>

#include <pybind11/stl.h>

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace zv::testsupport {
namespace {

using Seconds = std::chrono::duration<double>;

constexpr int SIZE = 16;
constexpr int DEPTH = 4;

/// Location number n of the well B3.
Location locationB3(int n)
{
    return Location(WellAddress(1, 2, ""), Position(), n, "location", "Location");
}

/// Volumes of 16 x 16 x 4 voxels, cropped by the reconstruction settings.
AlgorithmSettings smallVolumes()
{
    ReconstructionSettings reconstruction = makeDefaultReconstructionSettings();
    reconstruction.targetDims().x().setValue(SIZE);
    reconstruction.targetDims().y().setValue(SIZE);
    reconstruction.targetDims().z().setValue(DEPTH);
    reconstruction.apodization().setValue(0.125);
    return AlgorithmSettings(makeDefaultReconstructionData(), reconstruction, makeDefaultRegularizationSettings(),
                             MipSettings(-1, 2));
}

framedata::RIVol volumeAt(const Location& location, int cycle)
{
    auto data = std::make_unique<float[]>(DEPTH * SIZE * SIZE);
    for (int i = 0; i < DEPTH * SIZE * SIZE; ++i)
        data[i] = 1.33f + 0.0003f * static_cast<float>(i % 300);
    const annotations::RIVol record(annotations::RIVol::VoxelSize(Distance(1e-7), Distance(1e-7), Distance(2e-7)), 2,
                                    "water", RIType(1.33), RIType(1.33), RIType(1.45), false, false, 90, 100.0,
                                    annotations::Annotations(Seconds(2.0 * cycle), location, -1, cycle));
    return framedata::RIVol({DEPTH, SIZE, SIZE}, std::move(data), record);
}

/// Runs this thread's events until the promise settles; its failure is thrown.
void settle(const QtPromise::QPromise<void>& promise)
{
    bool done = false;
    std::exception_ptr failure;
    QEventLoop loop;
    promise
        .then([&] {
            done = true;
            loop.quit();
        })
        .fail([&](const std::exception_ptr& error) {
            failure = error;
            done = true;
            loop.quit();
        });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    if (!done)
        throw std::runtime_error("a dispatched volume was not written");
}

/// An .xvol of the locations B3 #0 and B3 #1, each with one RI volume per cycle from 0 on, its vol
/// files beside it, written and finished through the image dispatcher. Every area named covers
/// the B column (the first one holds both locations). An incomplete one also records a
/// calibration quality for B3 #0 at the cycle after the last, a frame whose projection the file
/// lacks.
void makeXvol(const std::string& path, int cycles, bool incomplete, const std::vector<std::string>& areaNames)
{
    ensureApplication();
    py::gil_scoped_release release;
    LocationList locations;
    locations.push_back(locationB3(0));
    locations.push_back(locationB3(1));
    // Areas over the B column, without a grid scan (one tile).
    const acquisition::GridScan tile(
        std::vector<Size2DProperty>{Size2DProperty(Distance(0.0), Distance(0.0), "pos_0", "")});
    std::vector<acquisition::ParametrizedArea> areas;
    for (const std::string& name : areaNames)
        areas.emplace_back(name, tile, 1, FluoParametersList(), WellAddress(1, 0, ""), WellAddress(1, 7, ""),
                           acquisition::ParametrizedArea::UserAnnotations());
    const AcquisitionSettings settings(Seconds(2.0), cycles, -1, "water", RIType(1.33), false, path, locations,
                                       WellPlate(), false, acquisition::ParametrizedAreaList(areas));

    storage::OpenedFilesCoordinator coordinator;
    const auto reducer = framedata::createVolumeReducer(framedata::VolumeReducerType::MaxProj);
    storage::ImageDispatcher dispatcher(coordinator, *reducer);
    if (!dispatcher.start(MicroscopeDescription("ZV09", "S-17", "2.1", 4), SetupMetadata(settings, "Set-up"),
                          smallVolumes(), HardwareAutofocusSettings()))
        throw std::runtime_error("the xvol could not be started at " + path);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (int n : {0, 1})
            settle(dispatcher.dispatch(volumeAt(locationB3(n), cycle)));
    }
    if (incomplete)
        coordinator.mainXvolFile().storeCalibQuality(cycles, locationB3(0), CalibrationQuality::High).waitForFinished();
    dispatcher.finish(false);
}

} // namespace

void defineXvol(py::module_& module)
{
    module.def("make_xvol", &makeXvol, py::arg("path"), py::arg("cycles") = 1, py::arg("incomplete") = false,
               py::arg("areas") = std::vector<std::string>{"area"});
}

} // namespace zv::testsupport
