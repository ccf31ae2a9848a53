#pragma once

// The configuration of the emulated instrument whose camera the optical bench renders (see
// hardware/testbench/BenchEmulation.h), as a full calibration converges on it at 256 x 256, and the
// application configuration of the run commands' instrument. The acquisition window and the
// Python modules' test support set up the same instrument from here, so a value changed here
// serves both.
//
// Threads: any; the XML file is written by the calling thread.

#include <definitions/ZvModel.h>
#include <definitions/microscope/Configuration.h>

#include <boost/filesystem/path.hpp>

namespace zv::appConfig {
class AppConfig;
}

namespace zv::devices::bench {

/// The emulated unit's serial number, linear optical-path tables of constant mirror positions
/// (mirror 1 (100, 200), 2 (150, 300), 3 (50, 50)) and mirrors that need no settling after a move
/// of the optical path.
Configuration instrumentConfiguration();
/// instrumentConfiguration with the main mirror's global correction sized to the bench's spot, and
/// the calibration's full turns (main mirror, optical path, checks) at 0.2 turns per second.
Configuration tm1GlobalConfiguration();
/// The OPD3 correction's criteria for the bench's turn of 30 holograms, whose coherence reads below
/// 1 (the defaults ask for 80 holograms above 5).
void useBenchOpd3Criteria(Configuration& configuration);
/// The built-in configuration as the bench's small frame needs it.
Configuration fullCalibrationConfiguration();
/// The built-in configuration of model with the values of fullCalibrationConfiguration (the bench's
/// small frame and wide spot), 1 ms exposures at gain 0. Marked signed as the built-in record is:
/// it is trusted by its source only, the emulated instrument's configuration provider.
Configuration smallFrameConfiguration(ZvModel model);
/// The run commands' configuration of model: smallFrameConfiguration with the OPD3 correction's
/// turns and criterion the run bench's path across the 256 x 256 frame needs.
Configuration runConfiguration(ZvModel model);

/// 256 x 256 holograms and camera and watchdog waits of a few hundred milliseconds.
void useShortAppConfigValues(appConfig::AppConfig& config);
/// The run commands' application values: useShortAppConfigValues, the slow arm's turn watchdog and
/// the short geometry of the reconstructed volumes.
void useRunAppConfigValues(appConfig::AppConfig& config);
/// The run commands' instrument at the application configuration's own sizes: its holograms
/// (hologramSide pixels a side instead when above 0), volumes, regularisation and projection, with
/// the camera, reconnection and turn watchdog waits of useRunAppConfigValues.
void useFullSizeAppConfigValues(appConfig::AppConfig& config, int hologramSide);

/// What writeRunAppConfig writes: the bench's short values (the default), or the configuration's
/// own sizes (useFullSizeAppConfigValues).
struct RunSizes
{
    bool fullSize = false;
    /// With fullSize, the holograms' side in pixels; 0 keeps the configuration's.
    int hologramSide = 0;
};

/// file (its defaults written first when it does not exist) with the values of
/// useRunAppConfigValues, or of useFullSizeAppConfigValues for sizes.fullSize; the rest of it
/// stays as written.
void writeRunAppConfig(const boost::filesystem::path& file, const RunSizes& sizes = {});

} // namespace zv::devices::bench
