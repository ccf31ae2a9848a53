#pragma once

// The per-instrument microscope configuration: a plain value that the configuration providers
// deliver, the control unit and the stage copy their sections from, and queued signals carry.

#include "definitions/AcquisitionParams.h"
#include "definitions/microscope/CalibrationConfiguration.h"
#include "definitions/microscope/ControlConfiguration.h"

#include <zvmath/Vec2D.h>

#include <QMetaType>

#include <array>
#include <map>
#include <memory>
#include <string>

namespace zv {

class CoordinateSystem;

enum class FqEstimatorType : int
{
    Fourier = 0,
    MinMax = 1,
    Histogram = 2,
};

/// Variant of the stored configuration document.
enum class ConfigFormat : int
{
    Format7 = 0,
    Format10 = 1,
    Format11 = 2,
};

struct ConfigurationSignature
{
    std::string value;  // Base64, as found in the document
    bool valid = false; // true only when the check succeeded on the text the record was read from

    bool operator==(const ConfigurationSignature&) const = default;
};

struct CameraConfiguration
{
    std::string type = "Basler2000";
    int trgLen = 400;
    int trgPre = 600;
    FqEstimatorType fqEstimator = FqEstimatorType::Histogram;

    bool operator==(const CameraConfiguration&) const = default;
};

/// Motor currents of one stage axis.
struct AxisCurrents
{
    int dynamicCurrent = 0;
    int staticCurrent = 0;
    int latency = 500;

    bool operator==(const AxisCurrents&) const = default;
};

/// Copies share the coordinate system: changing it through one copy changes it for all.
struct Configuration
{
    std::string serial = "FF-FF-FF-FF-FF-FF-FF-FF";
    std::string version = "ZV09";
    int format = 1;
    int configVersion = 1;
    ConfigurationSignature signature;
    CameraConfiguration camera;
    CalibrationConfiguration calibration;
    ControlConfiguration control;
    double magnification = 58;
    double waveLength = 5.2e-7; // metres
    double bandPassRadius = 170;
    double fourierFilterCY = 0;
    double fourierFilterCX = 0;
    double fourierFilterR = 0;
    double fourierFilterApod = 0.5;
    int zOffsetThreshold = 5;
    double autofocusArmRevPerSec = 0.5;
    double minRIContent = 0.0005;
    double mmYMax = 2;
    double mmZMax = 0;
    std::shared_ptr<CoordinateSystem> coordinateSystem;
    std::map<std::string, double> focusFromRi; // micrometres, keyed "WL", "DAPI", "FITC", "TRITC", "Cy5"
    std::array<AxisCurrents, 3> axisCurrents{};
    Vec2D gsXMotion;
    Vec2D gsYMotion;
    AcquisitionParams acquisitionSettings{21, 0.0, 50};
    AcquisitionParams calibrationSettings{21, 0.1, 50};
    AcquisitionParams whiteLightSettings{20000, 0.0, 50};
    AcquisitionParams autofocusSettings{21, 0.1, 50};
};

} // namespace zv

Q_DECLARE_METATYPE(zv::Configuration)
