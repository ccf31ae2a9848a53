#include "devices/mock/BenchConfiguration.h"

#include "devices/mock/MockConfiguration.h"

#include <definitions/sarnik/appsettings.h>
#include <hardware/serial/MockSerialPort.h>
#include <zvtools/xmlconfig/XmlConfig.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zv::devices::bench {

Configuration instrumentConfiguration()
{
    Configuration configuration;
    configuration.serial = mockSerialNumber();
    // The tables hold squared values; constant ones give the same pair at every position.
    const std::vector<std::pair<double, double>> mirrors{{100, 200}, {150, 300}, {50, 50}};
    for (int id = 1; id <= 3; ++id) {
        Interpolate2D table(id);
        const auto [x, y] = mirrors[static_cast<std::size_t>(id - 1)];
        table.addPoint(0, x * x, y * y);
        table.addPoint(1000, x * x, y * y);
        table.sortPoints();
        configuration.control.linopd.emplace(id, table);
    }
    // The bench's mirrors are where the unit puts them at once: no settling wait after a move of
    // the optical path.
    configuration.control.opdMemsDampeningMs = 0;
    return configuration;
}

Configuration tm1GlobalConfiguration()
{
    Configuration configuration = instrumentConfiguration();
    configuration.calibration.mems[0].memsSwap = 0;
    auto& tm1 = configuration.calibration.tm1Global;
    tm1.correctionCoeffX = 0.3;
    tm1.correctionCoeffY = 0.3;
    tm1.calibCrit = 0.0005;
    tm1.calibMinImages = 25;
    tm1.maxIter = 12;
    // A slow arm for the calibration's full turns. The emulated arm turns as fast as the camera's
    // 30 holograms reach the host, whatever the speed asked; the speed only sets the host's turn
    // watchdog (1.5 s over the speed, and a second for the host), which a busy machine, analysing
    // each hologram late, overran at 0.5 turns per second: 8.5 s at 0.2.
    tm1.armRevPerSec = 0.2;
    configuration.calibration.opd3Global.armRevPerSec = 0.2;
    configuration.autofocusArmRevPerSec = 0.2;
    return configuration;
}

void useBenchOpd3Criteria(Configuration& configuration)
{
    auto& opd3 = configuration.calibration.opd3Global;
    opd3.meanCoherenceThreshold = 0.3;
    opd3.calibMinImages = 25;
    opd3.totalCoherenceCrit = 0.2;
    opd3.lowQualityCoherenceCrit = 0.5;
    opd3.calibCrit = 0.3;
}

Configuration fullCalibrationConfiguration()
{
    // The main mirror's correction sized to the bench's spot; the mirror's y wired against the
    // camera's (the camera's y grows downwards), so the correction's y gain changes sign with it.
    Configuration configuration = tm1GlobalConfiguration();
    auto& mirror = configuration.calibration.mems[0];
    mirror.memsSwap = 0;
    mirror.memsSignY = -1;
    configuration.calibration.tm1Global.correctionCoeffY *= mirror.memsSignY;
    // The wavy search's PID for the same spot: about half the offset corrected per step.
    mirror.px = 0.08;
    mirror.py = 0.08;
    mirror.stable = 0.08;
    // The noise alone sums to some 30 000 over the frame, the spot to several 100 000.
    configuration.calibration.wavySearchSpotThreshold = 100000;
    configuration.calibration.searchSpeed = 0.004;
    // One walk along x from the centre.
    SearchVector vector(Vec2D(1.0, 0.0), 0.2);
    vector.start = Vec2D(0.0, 0.0);
    vector.armPos = 0;
    vector.oscAmp = 0.02;
    configuration.calibration.searchVectors = {vector};
    // A range the floating origin can scan, and an OPD search over the part of the motor's range
    // around the bench's best position: every position costs a move and a frame.
    configuration.control.opdLimit = 2000;
    configuration.calibration.maxOpdScanLimit = 526;
    configuration.calibration.minOpdScanLimit = 500;
    // The OPD3 correction of a refresh.
    useBenchOpd3Criteria(configuration);
    return configuration;
}

Configuration smallFrameConfiguration(ZvModel model)
{
    // The calibration's values are the full calibration's; the rest (stage, focus offsets, plate
    // coordinates, the hardware autofocus's laser-spot values) the model's built-in ones.
    const Configuration builtIn = getMockConfiguration(mockSerialNumber(), model);
    Configuration configuration = fullCalibrationConfiguration();
    configuration.format = builtIn.format;
    configuration.signature = builtIn.signature;
    configuration.version = builtIn.version;
    configuration.coordinateSystem = builtIn.coordinateSystem;
    configuration.focusFromRi = builtIn.focusFromRi;
    configuration.axisCurrents = builtIn.axisCurrents;
    // The bench's camera lies along the stage's axes: an image's x along the stage's x, its y
    // towards the stage's -y, a pixel of 5.86 um over the magnification (the bench's README).
    const double micrometresPerPixel = 5.86 / configuration.magnification;
    configuration.gsXMotion = Vec2D(micrometresPerPixel, 0.0);
    configuration.gsYMotion = Vec2D(0.0, -micrometresPerPixel);
    configuration.autofocusSettings = builtIn.autofocusSettings;
    auto& calibration = configuration.calibration;
    const auto& laserSpot = builtIn.calibration;
    calibration.nbShots = laserSpot.nbShots;
    calibration.gaussianBlurSigma = laserSpot.gaussianBlurSigma;
    calibration.minSpotDiameter = laserSpot.minSpotDiameter;
    calibration.minSpotIntensity = laserSpot.minSpotIntensity;
    calibration.maxIterations = laserSpot.maxIterations;
    calibration.minStageDisplacement = laserSpot.minStageDisplacement;
    calibration.sensitivityStep = laserSpot.sensitivityStep;
    calibration.sensitivityRange = laserSpot.sensitivityRange;
    calibration.maxSpotOffset = laserSpot.maxSpotOffset;
    calibration.minDetectedSpots = laserSpot.minDetectedSpots;
    calibration.maxAvgResidual = laserSpot.maxAvgResidual;
    calibration.maxSensitivityVariation = laserSpot.maxSensitivityVariation;
    calibration.sensitivity = laserSpot.sensitivity;
    calibration.sensitivityAxis = laserSpot.sensitivityAxis;
    calibration.tm5 = laserSpot.tm5;
    calibration.tm6 = laserSpot.tm6;
    configuration.acquisitionSettings = {1000, 0.0, 50};
    configuration.calibrationSettings = {1000, 0.0, 50};
    return configuration;
}

Configuration runConfiguration(ZvModel model)
{
    Configuration configuration = smallFrameConfiguration(model);
    // A 256 x 256 frame reads a path error of at most 1.2 steps (the visibility peak in a corner),
    // and the path of best coherence swings 3.6 steps over the turn around the single position the
    // OPD search leaves: each turn corrects a step or so, so the correction gets ten of them.
    configuration.calibration.opd3Global.maxIter = 10;
    // The motor's whole steps leave a mean error of 0.25 to 0.3 steps against the bench's path,
    // which changes continuously over the turn, and a frame reads each hologram's error to about
    // a tenth of a step: a mean of 0.3 is the floor itself, 0.5 a path found (the instrument's
    // default asks 0.8).
    configuration.calibration.opd3Global.calibCrit = 0.5;
    return configuration;
}

namespace {

void useBenchInstrumentValues(appConfig::AppConfig& config)
{
    // The bench renders every frame at the camera's own pixel: its fluorescence window is unbinned,
    // and the volumes' field is found on the page at that pixel.
    config.acquisition.fluoBinningX = 1;
    config.acquisition.fluoBinningY = 1;
    config.acquisition.cameraCaptureTimeoutMs = 2000;
    config.acquisition.cameraMaxRetries = 3;
    config.waitForReconnection.maxWaitTime = 2000;
}

} // namespace

void useShortAppConfigValues(appConfig::AppConfig& config)
{
    config.acquisition.holoDimX = 256;
    config.acquisition.holoDimY = 256;
    useBenchInstrumentValues(config);
}

namespace {

void useSlowArmWatchdog(appConfig::AppConfig& config)
{
    // The emulated unit reports a turn once the host has taken its frames: on a loaded machine a
    // turn lasts as long as the host's analysis, so the host's turn watchdogs get a slow arm's time.
    config.acquisition.armTurnTimeMsec = 5000;
}

} // namespace

void useFullSizeAppConfigValues(appConfig::AppConfig& config, int hologramSide)
{
    // The configuration's own sizes and regularisation, whatever the file held before.
    config.reconstruction = appConfig::ReconstructionConfig{};
    config.regularization = appConfig::RegularizationConfig{};
    config.mip = appConfig::MipConfig{};
    const appConfig::AcquisitionConfig acquisition;
    config.acquisition.holoDimX = hologramSide > 0 ? hologramSide : acquisition.holoDimX;
    config.acquisition.holoDimY = hologramSide > 0 ? hologramSide : acquisition.holoDimY;
    useBenchInstrumentValues(config);
    useSlowArmWatchdog(config);
}

void useRunAppConfigValues(appConfig::AppConfig& config)
{
    useShortAppConfigValues(config);
    useSlowArmWatchdog(config);
    // A volume deep enough for the dish's cells (6 to 10 um thick) and for the gridding of a ring
    // of illuminations: over a shallow box every illumination lands a cell's low lateral
    // frequencies on the same axial plane, where the back-propagation's density compensation
    // weighs them down and leaves outlines only. 96 planes of 0.73 um (70 um), 64 x 64 voxels of
    // 0.40 um over the 256 x 256 holograms, regularised as the instrument's default volumes are;
    // one volume takes a small part of a second on the host.
    config.reconstruction.targetL = 96;
    config.reconstruction.targetM = 64;
    config.reconstruction.targetN = 64;
    config.reconstruction.deltaZ = 2 * 3.66667e-07;
    config.regularization.enableOn = true;
    // The regularisation's axial window counts the volume's axial frequency steps: twice the
    // default's planes' depth halves the step, so twice the steps keep the default's band
    // (-0.48 to 0.23 cycles per um), within which the iterations fill the frequencies a ring of
    // illuminations misses (the cells' depth). They stop once no voxel changes by 1e-6 in an
    // iteration: the cores fill slowly, to half their index step at the default 1e-4, to 0.72 of
    // it at 1e-5 and to 0.76 at 1e-6 (which doubles the reconstruction's time).
    config.regularization.fourierWindowBottom = 2 * -17;
    config.regularization.fourierWindowTop = 2 * 8;
    config.regularization.riDiffConvergenceThreshold = 1e-6;
    config.regularization.maximumIterations = 20000;
    // The projection spans the cells: 8 planes (6 um) on either side of the focal plane.
    config.mip.lowerBound = -8;
    config.mip.upperBound = 8;
}

void writeRunAppConfig(const boost::filesystem::path& file, const RunSizes& sizes)
{
    // Reads the file, writing the default document first where there is none.
    appConfig::AppConfig config(file);
    if (sizes.fullSize)
        useFullSizeAppConfigValues(config, sizes.hologramSide);
    else
        useRunAppConfigValues(config);
    XmlConfig document(file);
    document.setBaseNode("SARNIK");
    document.reset().enterFirstNode("acquisition");
    document.setAttribute("holoDimX", std::to_string(config.acquisition.holoDimX));
    document.setAttribute("holoDimY", std::to_string(config.acquisition.holoDimY));
    document.setAttribute("fluoBinningX", std::to_string(config.acquisition.fluoBinningX));
    document.setAttribute("fluoBinningY", std::to_string(config.acquisition.fluoBinningY));
    document.setAttribute("cameraCaptureTimeoutMs", std::to_string(config.acquisition.cameraCaptureTimeoutMs));
    document.setAttribute("cameraMaxRetries", std::to_string(config.acquisition.cameraMaxRetries));
    document.setAttribute("armTurnTimeMsec", std::to_string(config.acquisition.armTurnTimeMsec));
    document.reset().enterFirstNode("reconstruction");
    document.setAttribute("targetL", std::to_string(config.reconstruction.targetL));
    document.setAttribute("targetM", std::to_string(config.reconstruction.targetM));
    document.setAttribute("targetN", std::to_string(config.reconstruction.targetN));
    std::ostringstream depth;
    depth << std::setprecision(17) << config.reconstruction.deltaZ;
    document.setAttribute("deltaZ", depth.str());
    document.reset().enterFirstNode("regularization");
    document.setAttribute("enableOn", config.regularization.enableOn ? "1" : "0");
    document.setAttribute("fourierWindowBottom", std::to_string(config.regularization.fourierWindowBottom));
    document.setAttribute("fourierWindowTop", std::to_string(config.regularization.fourierWindowTop));
    std::ostringstream threshold;
    threshold << std::setprecision(17) << config.regularization.riDiffConvergenceThreshold;
    document.setAttribute("riDiffConvergenceThreshold", threshold.str());
    document.setAttribute("maximumIterations", std::to_string(config.regularization.maximumIterations));
    document.reset().enterFirstNode("maxIntensityProjection");
    document.setAttribute("lowerBound", std::to_string(config.mip.lowerBound));
    document.setAttribute("upperBound", std::to_string(config.mip.upperBound));
    document.reset().enterFirstNode("waitForReconnection");
    document.setAttribute("maxWaitTime", std::to_string(config.waitForReconnection.maxWaitTime));
    document.reset();
    document.write(file);
}

} // namespace zv::devices::bench
