#include "Instrument.h"

#include <devices/ConfigurationXml.h>
#include <devices/mock/BenchConfiguration.h>
#include <devices/testing/BenchInstrument.h>
#include <devices/testing/ConfigurationSigning.h>
#include <devices/testing/FullCalibrationBench.h>

#include <definitions/sarnik/appsettings.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/sarnik/zv_paths.h>
#include <foundation/AtomicFile.h>
#include <hardware/factory/EmulationZvModelArgument.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/testbench/BenchEmulation.h>
#include <hardware/testbench/OpticalBench.h>
#include <logging/Logger.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zv::testsupport {

namespace {

std::unique_ptr<devices::test::BenchInstrument> installed;
/// The folder of the test public key, in force for the rest of the process.
std::shared_ptr<boost::filesystem::path> publicKeys;
/// The short application configuration, which getAppConfigPath gives from then on: the system
/// reads its application configuration there, whatever its command line names.
std::shared_ptr<boost::filesystem::path> appConfigFile;

/// The bench's configuration as the unit's local file, signed by the test key, whose public half
/// the configuration check then finds.
void writeSignedConfiguration(const Configuration& configuration, const boost::filesystem::path& folder)
{
    const std::filesystem::path work(folder.string());
    publicKeys = std::make_shared<boost::filesystem::path>(test::writeTestPublicKeys(work).string());
    tests::pushTestingPublicKeysPath(publicKeys);
    const std::string text = test::signConfigurationDocument(configToXml(configuration), work / "signing");
    const boost::filesystem::path file = getConfigPath(configuration.serial);
    boost::filesystem::create_directories(file.parent_path());
    const FileReplaceResult written = replaceFile(file, text);
    if (!written.ok())
        throw std::runtime_error("cannot write " + file.string() + ": " + written.reason);
}

std::string emulatedInstrument(int model, const std::string& folder, std::optional<double> sensitivityStep,
                               std::optional<double> sensitivityRange, std::optional<int> laserShots,
                               std::optional<double> lowQualityCoherence, bool fullSize, int hologramSide)
{
    if (hologramSide < 0 || (hologramSide > 0 && !fullSize))
        throw std::invalid_argument("A hologram side is a positive number of pixels, given with full_size");
    using namespace std::chrono_literals;
    const boost::filesystem::path file = boost::filesystem::path(folder) / "appconfig.xml";
    installed.reset();
    appConfigFile = std::make_shared<boost::filesystem::path>(file);
    tests::pushTestingAppConfigPath(appConfigFile);
    // Writes the default document first (where getAppConfigPath points).
    appConfig::AppConfig config(file);
    devices::test::MicroscopeSetup setup;
    setup.model = devices::zvModelFromEmulationZvModel(static_cast<devices::EmulationZvModel>(model));
    auto instrument = std::make_unique<devices::test::BenchInstrument>();
    instrument->stageController =
        std::make_shared<devices::MockStagePortController>(devices::MockStagePortController::Speed(1000.0), 1ms);
    // The full calibration's own bench: its camera (a turn as long as the host's analysis) and its
    // truth away from the defaults, not a bench of its own.
    instrument->cameraController = devices::bench::fullCalibrationCameraController();
    devices::test::prepareBenchInstrument(*instrument, setup.model, config);
    // The run commands' bench, as the acquisition window's emulated instrument has it.
    devices::bench::prepareRunBench(*instrument->bench);
    instrument->configuration = devices::bench::runConfiguration(setup.model);
    // The hardware autofocus's sensitivity sweep, when a test sets its own.
    if (sensitivityStep)
        instrument->configuration.calibration.sensitivityStep = *sensitivityStep;
    if (sensitivityRange)
        instrument->configuration.calibration.sensitivityRange = *sensitivityRange;
    if (laserShots)
        instrument->configuration.calibration.nbShots = *laserShots;
    // The coherence a full calibration's optical-path correction must pass to be graded high
    // rather than poor, when a test sets its own.
    if (lowQualityCoherence)
        instrument->configuration.calibration.opd3Global.lowQualityCoherenceCrit = *lowQualityCoherence;
    instrument->bench->followStage(instrument->stageController);
    devices::test::installBenchDevices(*instrument, setup);
    writeSignedConfiguration(instrument->configuration, folder);
    // The run commands' application values (the window's emulated instrument takes the same), or
    // the configuration's own sizes.
    devices::bench::writeRunAppConfig(file, {fullSize, hologramSide});
    installed = std::move(instrument);
    return file.string();
}

/// The sample's laser spot in focus at the stage height z (metres), drawn with that sensitivity
/// and axis, bright enough at the configured autofocus exposure.
void autofocusSpot(double z, double sensitivity, const std::array<double, 2>& axis)
{
    if (!installed)
        throw std::runtime_error("No emulated instrument is installed");
    auto truth = installed->bench->truth();
    truth.spotSigma = 25;
    // The brightness of a 2 ms exposure at 0.06 counts per unit.
    const int exposure = std::max(1, installed->configuration.autofocusSettings.exposure);
    truth.countScale = 0.06 * 2000.0 / exposure;
    truth.autofocusFocusZ = z;
    truth.autofocusSensitivity = sensitivity;
    truth.autofocusAxis = axis;
    installed->bench->setTruth(truth);
    installed->bench->followStage(installed->stageController);
}

/// The camera counts of the bench's light per unit of intensity, exposure and gain; the earlier
/// value. At 0 the camera sees only its noise.
double benchCountScale(double scale)
{
    if (!installed)
        throw std::runtime_error("No emulated instrument is installed");
    if (!(scale >= 0.0))
        throw std::invalid_argument("A count scale is not negative");
    auto truth = installed->bench->truth();
    const double earlier = truth.countScale;
    truth.countScale = scale;
    installed->bench->setTruth(truth);
    return earlier;
}

/// The bench's count scale set to `scale` by the thread that logs the first line holding `text`
/// to the logger `name`, at that very point of its run (a dark camera from a given step on). The
/// hook goes in through the facade's distributing sink, which other threads may be logging
/// through meanwhile; a logger's own list of sinks is not to be changed while it logs.
void benchCountScaleAt(const std::string& name, const std::string& text, double scale)
{
    if (!installed)
        throw std::runtime_error("No emulated instrument is installed");
    if (!(scale >= 0.0))
        throw std::invalid_argument("A count scale is not negative");
    // Every line carries its logger's name in brackets, padded as the logger has it.
    const std::string tag = "[" + logger::getLogger(name)->name() + "]";
    auto done = std::make_shared<std::atomic<bool>>(false);
    logger::registerLoggingHandle(logger::TextCallback([done, scale, tag, text](const std::string& line) {
        if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos && !done->exchange(true)
            && installed)
            benchCountScale(scale);
    }));
}

/// The bench's sample on a volume's grid (z, y, x) for the stage's current position, or for the
/// view at stage (x, y) in metres: what a reconstruction of that grid is compared with.
pybind11::array_t<float> benchIndex(const std::array<int, 3>& shape, const std::array<double, 3>& voxel, bool passband,
                                    const std::optional<std::array<double, 2>>& stage)
{
    if (!installed)
        throw std::runtime_error("No emulated instrument is installed");
    const devices::bench::VolumeGrid grid{shape[0], shape[1], shape[2], voxel};
    std::vector<float> index;
    {
        pybind11::gil_scoped_release released;
        index = installed->bench->indexOnGrid(grid, passband, stage);
    }
    pybind11::array_t<float> result({shape[0], shape[1], shape[2]});
    std::copy(index.begin(), index.end(), result.mutable_data());
    return result;
}

/// The bench's objects in and around the view at the stage's current position, or at stage
/// (x, y): one dictionary each, its centre (x, y, z) relative to the view's centre, its semi-axes
/// and index step in metres and index units, its compartment (0 cell, 1 nucleus).
pybind11::list benchCells(const std::optional<std::array<double, 2>>& stage)
{
    if (!installed)
        throw std::runtime_error("No emulated instrument is installed");
    pybind11::list cells;
    for (const auto& object : installed->bench->sample(stage)) {
        pybind11::dict cell;
        cell["centre"] = object.centre;
        cell["semi_axes"] = object.semiAxes;
        cell["delta"] = object.delta;
        cell["compartment"] = object.compartment;
        cells.append(cell);
    }
    return cells;
}

/// The emulated dish replaced by the given cells and nuclei, placed around a location of a plate:
/// dictionaries as bench_cells gives them, their centres (x, y) from the location's position and z
/// from the focal plane. An empty list gives the dish its own cells again.
void benchSample(const pybind11::list& cells, const WellPlate& plate, const Location& location)
{
    if (!installed)
        throw std::runtime_error("No emulated instrument is installed");
    const Position at = plate.convertToAbsolutePosition(location);
    const double x = at.coord(Axis::X).count();
    const double y = at.coord(Axis::Y).count();
    std::vector<devices::bench::Ellipsoid> objects;
    for (const auto& item : cells) {
        const auto cell = item.cast<pybind11::dict>();
        devices::bench::Ellipsoid object;
        object.centre = cell["centre"].cast<std::array<double, 3>>();
        object.centre[0] += x;
        object.centre[1] += y;
        object.semiAxes = cell["semi_axes"].cast<std::array<double, 3>>();
        object.delta = cell["delta"].cast<double>();
        object.compartment = cell.contains("compartment") ? cell["compartment"].cast<int>() : 0;
        if (!(object.semiAxes[0] > 0 && object.semiAxes[1] > 0 && object.semiAxes[2] > 0))
            throw std::invalid_argument("A cell's semi-axes are positive");
        objects.push_back(object);
    }
    installed->bench->setSample(objects);
}

/// Where the plate puts a location: the stage position (x, y, z) in metres, as an acquisition
/// aims at it; what a stored place is read back against.
std::array<double, 3> platePosition(const WellPlate& plate, const Location& location)
{
    const Position at = plate.convertToAbsolutePosition(location);
    return {at.coord(Axis::X).count(), at.coord(Axis::Y).count(), at.coord(Axis::Z).count()};
}

/// The stage position (x, y, z) in metres that the bench's last frame was made at.
std::array<double, 3> benchStage()
{
    if (!installed)
        throw std::runtime_error("No emulated instrument is installed");
    return installed->bench->state().stage;
}

/// The side of a frame's pixel in the sample (the camera's pixel over the magnification), metres.
double benchPixel()
{
    if (!installed)
        throw std::runtime_error("No emulated instrument is installed");
    return installed->bench->optics().samplePixel();
}

} // namespace

void defineInstrument(pybind11::module_& module)
{
    module.def("autofocus_spot", &autofocusSpot, pybind11::arg("z"), pybind11::arg("sensitivity"),
               pybind11::arg("axis"));
    module.def("bench_count_scale", &benchCountScale, pybind11::arg("scale"));
    module.def("bench_count_scale_at", &benchCountScaleAt, pybind11::arg("logger"), pybind11::arg("text"),
               pybind11::arg("scale"));
    module.def("bench_index", &benchIndex, pybind11::arg("shape"), pybind11::arg("voxel"),
               pybind11::arg("passband") = true, pybind11::arg("stage") = std::nullopt,
               "The emulated instrument's sample on a volume's grid: shape (planes, rows, columns), voxel "
               "(depth, height, width) in metres; an array (z, y, x) of refractive indices, with passband "
               "only the spatial frequencies the holograms carry. Rows run along the stage's y and columns "
               "along its x, as the archive's pages hold them; stage (x, y) in metres places the view "
               "(the current stage position by default).");
    module.def("bench_cells", &benchCells, pybind11::arg("stage") = std::nullopt,
               "The emulated dish's cells and nuclei in and around the view at the stage (x, y) in metres "
               "(the current position by default): dictionaries of centre (from the view's centre), "
               "semi_axes, delta and compartment (1 for a nucleus).");
    module.def("bench_sample", &benchSample, pybind11::arg("cells"), pybind11::arg("plate"), pybind11::arg("location"),
               "The emulated dish replaced by the cells (dictionaries of centre, semi_axes, delta and "
               "compartment, as bench_cells gives them), placed around the location of the plate: centre "
               "(x, y) in metres from the location's position, z from the focal plane. An empty list gives "
               "the dish its own cells again.");
    module.def("plate_position", &platePosition, pybind11::arg("plate"), pybind11::arg("location"),
               "The stage position (x, y, z) in metres at which the plate puts the location.");
    module.def(
        "bench_disconnect_unit",
        [] {
            if (!installed)
                throw std::runtime_error("No emulated instrument is installed");
            return installed->unit->disconnect();
        },
        "Cuts the emulated control unit's connection, as a pulled cable: the system finds the "
        "microscope lost, and the unit answers again once the system reconnects (the bench's short "
        "reconnection delay). False when the unit's port is not open.");
    module.def("bench_stage", &benchStage, "The stage position (x, y, z) in metres of the bench's last frame.");
    module.def("bench_pixel", &benchPixel, "The side of a frame's pixel in the sample, metres.");
    module.def("emulated_instrument", &emulatedInstrument, pybind11::arg("model"), pybind11::arg("folder"),
               pybind11::arg("sensitivity_step") = std::nullopt, pybind11::arg("sensitivity_range") = std::nullopt,
               pybind11::arg("laser_shots") = std::nullopt, pybind11::arg("low_quality_coherence") = std::nullopt,
               pybind11::arg("full_size") = false, pybind11::arg("hologram_side") = 0,
               "The emulated instrument with the optical bench as its camera, installed for the system to "
               "come, its application configuration written into folder (its path returned): the bench's "
               "short values, or with full_size the configuration's own holograms (hologram_side pixels a "
               "side instead when above 0), volumes and regularisation.");
    // The mock ports belong to process-wide registries that the exit of the process takes down
    // before this module's statics: the instrument goes at the interpreter's exit, after the exit
    // hooks of the modules imported later (the system's stop among them).
    pybind11::module_::import("atexit").attr("register")(pybind11::cpp_function([] {
        installed.reset();
        publicKeys.reset();
        appConfigFile.reset();
    }));
}

} // namespace zv::testsupport
