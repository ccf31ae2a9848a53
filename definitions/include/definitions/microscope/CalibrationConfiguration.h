#pragma once

#include <zvmath/Vec2D.h>

#include <array>
#include <utility>
#include <vector>

namespace zv {

/// One mirror actuator: its axis wiring, the position that keeps it out of the beam, and the
/// gains of its position controller (carried for the control unit, never interpreted here).
struct MemsConfiguration
{
    int memsSwap = 1;
    int memsSignX = 1;
    int memsSignY = 1;
    int obstPosX = 2500;
    int obstPosY = 2500;
    double px = 0.001;
    double py = 0.001;
    double ix = 0;
    double iy = 0;
    double dx = 0;
    double dy = 0;
    double stable = 0.08;

    bool operator==(const MemsConfiguration&) const = default;
};

/// One arm-position search line of the calibration.
struct SearchVector
{
    SearchVector(const Vec2D& direction, double norm);

    Vec2D start;
    Vec2D direction;
    double oscFreq = 314;
    double oscAmp = 0.05;
    int armPos = 0;
    double norm;
    int startOpd = 500;
    int endOpd = 400;
    double shortFactor4Dish = 0;
    double shortFactor96Wp = 0;

    bool operator==(const SearchVector&) const = default;
};

struct Tm1GlobalParameters
{
    int armPrepPos = 3000;
    double fps = 50;
    double calibCrit = 0.05;
    int calibMinImages = 40;
    double armRevPerSec = 1.0;
    int maxIter = 5;
    int fourierOrder = 5;
    double correctionCoeffX = 0.05;
    double correctionCoeffY = -0.2;
    double intensityThreshold = 10;

    bool operator==(const Tm1GlobalParameters&) const = default;
};

struct Opd3GlobalParameters
{
    int armPrepPos = 3000;
    double fps = 50;
    double calibCrit = 0.8;
    int calibMinImages = 80;
    double armRevPerSec = 0.5;
    int maxIter = 3;
    int fourierOrder = 2;
    int opdSearchRange = 5;
    double meanCoherenceThreshold = 5;
    double totalCoherenceCrit = 12;
    double lowQualityCalibCrit = 1.5;
    double lowQualityCoherenceCrit = 17;

    bool operator==(const Opd3GlobalParameters&) const = default;
};

/// The five mirror defaults of the instrument, then the two auxiliary mirrors of the hardware
/// autofocus (entries 4 and 5).
std::array<MemsConfiguration, 6> defaultMemsConfigurations();

/// Calibration of the illumination optics, the optical-path motor and the hardware autofocus.
struct CalibrationConfiguration
{
    double searchSpeed = 0.0003333;
    int opdSearchPos = 1700;
    double moduleFactor = 0.09;
    int fourierOrder = 6; // even after reading a configuration
    double motorSlowPace = 0.1;
    int opdIntThreshold = 20;
    int wavySearchSpotThreshold = 5000000;
    // Corrections of one spot capture of the wavy search before the spot counts as lost.
    int wavySearchMaxPidSteps = 200;
    int referenceSearchSpotThreshold = 2000000;
    bool opdDynamic = false;
    bool opd3 = true;
    int opdOriginSearchPos = 450;
    int opdOriginRange = 20;
    double fqThresholdHigh = 0.3;
    double fqThresholdLow = 0.1;
    int gainTuningThreshold = 80;
    int gainTuningTolerance = 50;
    bool dynamicDacTuning = true;
    int dynamicDacTuningTimeIntervalMsec = 1800000;
    int maxOpdScanLimit = 630;
    int minOpdScanLimit = 420;
    double minIntensityFirstQuartile = 50;
    double minFringeFirstQuartile = 0.1;
    int saturationThresholdForTuning = 180;
    int intolerableSaturationThresholdForChecking = 253;
    int maxNbrDeadPixels = 6000;
    double calibCheckCoherenceProportion = 0.8;
    std::array<MemsConfiguration, 6> mems = defaultMemsConfigurations();
    std::vector<SearchVector> searchVectors;
    std::vector<std::pair<int, int>> opdTrajectory; // (arm position, optical-path difference step)
    Tm1GlobalParameters tm1Global;
    Opd3GlobalParameters opd3Global;
    int nbShots = 6;
    std::array<double, 2> gaussianBlurSigma{10, 10};
    int minSpotDiameter = 120;
    int minSpotIntensity = 140;
    int maxIterations = 3;
    double minStageDisplacement = 0.2;
    double sensitivityStep = 10;
    double sensitivityRange = 120;
    std::array<int, 2> maxSpotOffset{300, 440};
    int minDetectedSpots = 10;
    double maxAvgResidual = 50;
    double maxSensitivityVariation = 0.07;
    double sensitivity = 0;
    std::array<double, 2> sensitivityAxis{0, 0};
    std::array<int, 2> tm5{0, 0};
    std::array<int, 2> tm6{0, 0};

    bool operator==(const CalibrationConfiguration&) const = default;
};

} // namespace zv
