/*
 * Builds a complete instrument configuration in memory for a given serial number and model.
 * Helpers fill the linked OPD tables, the search vectors, the hardware autofocus values and the
 * coordinate system, and getMockConfiguration sets the rest around them. The model affects only
 * the plate and incubator types and the version. Fields that are not assigned keep the defaults of
 * Configuration, and the camera-to-stage vectors depend on one of these, the magnification.
 */
#include "devices/mock/MockConfiguration.h"

#include <definitions/stage/CoordinateSystem.h>

#include <cstdint>
#include <memory>

namespace zv {

namespace {

constexpr int LINOPD_FIRST_STEP = 400;
constexpr int LINOPD_LAST_STEP = 650;
constexpr int SEARCH_ARM_POSITIONS[] = {0, 800, 1600, 2400};
constexpr double CAMERA_PIXEL_MICRONS = 5.86;

// Gives each of the three tables one point per step from 400 to 650 inclusive, 251 in all, added
// in ascending order.
void setLinkedOpdTables(ControlConfiguration& control)
{
    for (int step = LINOPD_FIRST_STEP; step <= LINOPD_LAST_STEP; ++step) {
        // The emulated unit's mirror tables were made in 32-bit integers; the products stay in range.
        const std::int32_t k = step - LINOPD_FIRST_STEP;
        // At step 402, k is 2: table 2 gets (63894, -36864) and table 3 gets (-2709958, -6173300).
        // At the last step k is 250 and the largest magnitude is 7822500, far inside 32 bits; a
        // much longer range would need checking again.
        const std::int32_t values[3][2] = {
            {-6250000, 0}, {18800 + 22547 * k, -36864}, {-2671600 - 19179 * k, -6160000 - 6650 * k}};
        for (int table = 1; table <= 3; ++table) {
            const std::int32_t* pair = values[table - 1];
            // The first step creates the table with its key as its id; later steps find it there
            // and only add a point.
            control.linopd.try_emplace(table, table).first->second.addPoint(step, double(pair[0]), double(pair[1]));
        }
    }
}

// The four vectors differ only in arm position. The start is minus half of (0.1, 0.6), so adding
// the vector once gives (0.05, 0.3), symmetric about zero. The OPD runs downwards, from 550 to
// 540, within the steps the linked tables cover.
void setSearchVectors(CalibrationConfiguration& calibration)
{
    for (const int armPos : SEARCH_ARM_POSITIONS) {
        SearchVector vector(Vec2D(0.1, 0.6), 0.4);
        vector.start = Vec2D(-0.05, -0.3);
        vector.oscFreq = 314.0;
        vector.oscAmp = 0.025;
        vector.armPos = armPos;
        vector.startOpd = 550;
        vector.endOpd = 540;
        vector.shortFactor4Dish = 0.1;
        vector.shortFactor96Wp = 0.2;
        calibration.searchVectors.push_back(vector);
    }
}

void setHardwareAutofocus(CalibrationConfiguration& c)
{
    c.nbShots = 3;
    c.gaussianBlurSigma = {10.0, 10.0};
    c.minSpotDiameter = 120;
    c.minSpotIntensity = 140;
    c.maxIterations = 2;
    c.minStageDisplacement = 0.1;
    c.sensitivityStep = 5.0;
    c.sensitivityRange = 200.0;
    c.maxSpotOffset = {300, 440};
    c.minDetectedSpots = 10;
    c.maxAvgResidual = 50.0;
    c.maxSensitivityVariation = 0.07;
    c.sensitivity = 5.2;
    c.sensitivityAxis = {1.0, 0.1};
    c.tm5 = {-10, 25};
    c.tm6 = {7, 42};
}

std::shared_ptr<CoordinateSystem> coordinateSystemFor(ZvModel model)
{
    auto system = std::make_shared<CoordinateSystem>();
    system->translation() = Position(Distance(-0.076), Distance(-0.114), Distance(-0.0075));
    const std::vector<std::string> plates = CoordinateSystem::wellplateTypes();
    const std::vector<std::string> incubators = CoordinateSystem::incubatorTypes();
    const bool smallWells = model == ZvModel::ZVK2 || model == ZvModel::ZVK6;
    // ZVK2 takes the second plate and the second incubator, ZVK6 the second plate and the first
    // incubator, any other model the first of both. A list too short for its index makes at()
    // throw.
    system->wellplateType().setValue(plates.at(smallWells ? 1 : 0));
    system->incubatorType().setValue(incubators.at(model == ZvModel::ZVK2 ? 1 : 0));
    return system;
}

} // namespace

Configuration getMockConfiguration(const std::string& serial, ZvModel model)
{
    Configuration c;
    c.format = 11;
    c.signature = ConfigurationSignature{std::string(), true};
    c.serial = serial;

    c.acquisitionSettings.exposure = 21;
    c.calibrationSettings.exposure = 21;
    c.autofocusSettings.exposure = 2000;
    c.autofocusSettings.gain = 0.12;

    c.calibration.tm1Global.calibMinImages = 25;
    c.calibration.opd3Global.calibMinImages = 25;
    c.calibration.opd3Global.calibCrit = 1.2;
    c.control.armToPositionTimeoutMs = 100;
    c.control.opdOrigin = 400;
    c.calibration.opdSearchPos = 0;
    c.calibration.maxOpdScanLimit = 600;
    c.calibration.opdDynamic = true;
    c.calibration.opd3 = true;

    setLinkedOpdTables(c.control);
    for (MemsConfiguration& mirror : c.calibration.mems)
        mirror.stable = 1.0;
    setSearchVectors(c.calibration);
    setHardwareAutofocus(c.calibration);

    c.axisCurrents[0].staticCurrent = 500;
    c.axisCurrents[0].dynamicCurrent = 500;
    c.axisCurrents[1].staticCurrent = 500;
    c.axisCurrents[1].dynamicCurrent = 500;
    c.axisCurrents[2].staticCurrent = 800;
    c.axisCurrents[2].dynamicCurrent = 800;

    c.focusFromRi["WL"] = 3.0;
    c.focusFromRi["DAPI"] = 2.0;
    c.focusFromRi["FITC"] = 7.0;
    c.focusFromRi["TRITC"] = -5.0;
    c.focusFromRi["Cy5"] = 4.0;

    c.coordinateSystem = coordinateSystemFor(model);

    // An Unknown model has no firmware id to look up, so the version stays at its default.
    if (model != ZvModel::Unknown)
        c.version = firmwareModelId(model);

    // A magnification of 58.6 would give 0.1 um per pixel, hence an x motion of (0.099, 0.01) and
    // a y motion of (0.02, -0.098). The magnification must not be zero, and it has to hold its
    // final value before this line.
    const double f = CAMERA_PIXEL_MICRONS / c.magnification;
    c.gsXMotion = Vec2D(0.99, 0.1) * f;
    c.gsYMotion = Vec2D(0.2, -0.98) * f;
    return c;
}

} // namespace zv
