/*
 * Pins the default values of the microscope configuration records, and how these records behave
 * when copied or carried in a QVariant. Floating-point defaults are compared exactly, as they are
 * plain constants and not results of a calculation. A changed default therefore has to be changed
 * here as well. Copies own their values and tables but share the coordinate system through a
 * pointer.
 */
#include <definitions/acquisition/Quality.h>
#include <definitions/microscope/Configuration.h>
#include <definitions/stage/CoordinateSystem.h>

#include <QVariant>

#include <gtest/gtest.h>

namespace zv {
namespace {

TEST(ConfigurationTest, DefaultRecordHoldsTheDocumentedDefaults)
{
    const Configuration c;
    EXPECT_EQ(c.serial, "FF-FF-FF-FF-FF-FF-FF-FF");
    EXPECT_EQ(c.version, "ZV09");
    EXPECT_EQ(c.format, 1);
    EXPECT_EQ(c.configVersion, 1);
    EXPECT_EQ(c.signature, ConfigurationSignature{});
    // A default signature counts as not valid, so a fresh record cannot pass for a signed one.
    EXPECT_FALSE(c.signature.valid);
    EXPECT_EQ(c.camera.type, "Basler2000");
    EXPECT_EQ(c.camera.trgLen, 400);
    EXPECT_EQ(c.camera.trgPre, 600);
    EXPECT_EQ(c.camera.fqEstimator, FqEstimatorType::Histogram);
    EXPECT_EQ(c.control.speedMult, 3355.0);
    EXPECT_EQ(c.control.ticks, 3200);
    EXPECT_EQ(c.control.parkPos, 200);
    EXPECT_EQ(c.control.armToPositionTimeoutMs, 2000);
    EXPECT_EQ(c.control.opdLimit, 650);
    EXPECT_EQ(c.control.opdOrigin, 400);
    EXPECT_EQ(c.control.opdMemsDampeningMs, 75);
    EXPECT_EQ(c.control.opdLutFillMargin, 10);
    EXPECT_TRUE(c.control.linopd.empty());
    EXPECT_EQ(c.magnification, 58.0);
    EXPECT_EQ(c.waveLength, 5.2e-7);
    EXPECT_EQ(c.bandPassRadius, 170.0);
    EXPECT_EQ(c.fourierFilterApod, 0.5);
    EXPECT_EQ(c.fourierFilterCX + c.fourierFilterCY + c.fourierFilterR, 0.0);
    EXPECT_EQ(c.zOffsetThreshold, 5);
    EXPECT_EQ(c.autofocusArmRevPerSec, 0.5);
    EXPECT_EQ(c.minRIContent, 0.0005);
    EXPECT_EQ(c.mmYMax, 2.0);
    EXPECT_EQ(c.mmZMax, 0.0);
    // There is no coordinate system until one is assigned, so code that receives a default record
    // must check the pointer before using it.
    EXPECT_EQ(c.coordinateSystem, nullptr);
    EXPECT_TRUE(c.focusFromRi.empty());
    // The parentheses around the braced value are needed because the macro would otherwise split
    // its arguments at the commas.
    for (const AxisCurrents& axis : c.axisCurrents)
        EXPECT_EQ(axis, (AxisCurrents{0, 0, 500}));
    EXPECT_EQ(c.gsXMotion, Vec2D(0, 0));
    EXPECT_EQ(c.gsYMotion, Vec2D(0, 0));
    // The rows refer to the presets inside c without copying them, which works because c outlives
    // the table. Exposures are in microseconds, so the white light preset of 20000 is 0.02
    // seconds, far longer than the 21 microseconds of the others.
    const struct
    {
        const AcquisitionParams& preset;
        int exposure;
        double gain;
    } presets[] = {{c.acquisitionSettings, 21, 0.0},
                   {c.calibrationSettings, 21, 0.1},
                   {c.whiteLightSettings, 20000, 0.0},
                   {c.autofocusSettings, 21, 0.1}};
    for (const auto& p : presets) {
        EXPECT_EQ(p.preset.exposure, p.exposure);
        EXPECT_EQ(p.preset.gain, p.gain);
        EXPECT_EQ(p.preset.frameRate, 50);
    }
}

// Covers the calibration record's own fields first, then the two nested parameter groups. Several
// names occur at more than one level with different values, so a check must address the right one:
// fourierOrder is 6 here, 5 in Tm1GlobalParameters and 2 in Opd3GlobalParameters.
TEST(ConfigurationTest, CalibrationDefaults)
{
    const CalibrationConfiguration c;
    EXPECT_EQ(c.searchSpeed, 0.0003333);
    EXPECT_EQ(c.opdSearchPos, 1700);
    EXPECT_EQ(c.moduleFactor, 0.09);
    EXPECT_EQ(c.fourierOrder, 6);
    EXPECT_EQ(c.motorSlowPace, 0.1);
    EXPECT_EQ(c.opdIntThreshold, 20);
    EXPECT_EQ(c.wavySearchSpotThreshold, 5000000);
    EXPECT_EQ(c.referenceSearchSpotThreshold, 2000000);
    EXPECT_FALSE(c.opdDynamic);
    EXPECT_TRUE(c.opd3);
    EXPECT_EQ(c.opdOriginSearchPos, 450);
    EXPECT_EQ(c.opdOriginRange, 20);
    EXPECT_EQ(c.fqThresholdHigh, 0.3);
    EXPECT_EQ(c.fqThresholdLow, 0.1);
    EXPECT_EQ(c.gainTuningThreshold, 80);
    EXPECT_EQ(c.gainTuningTolerance, 50);
    EXPECT_TRUE(c.dynamicDacTuning);
    // Held in milliseconds: 1800000 is 30 minutes.
    EXPECT_EQ(c.dynamicDacTuningTimeIntervalMsec, 1800000);
    EXPECT_EQ(c.maxOpdScanLimit, 630);
    EXPECT_EQ(c.minOpdScanLimit, 420);
    EXPECT_EQ(c.minIntensityFirstQuartile, 50.0);
    EXPECT_EQ(c.minFringeFirstQuartile, 0.1);
    EXPECT_EQ(c.saturationThresholdForTuning, 180);
    EXPECT_EQ(c.intolerableSaturationThresholdForChecking, 253);
    EXPECT_EQ(c.maxNbrDeadPixels, 6000);
    EXPECT_EQ(c.calibCheckCoherenceProportion, 0.8);
    // Both lists start empty, so code that reads them must cope with having no entries.
    EXPECT_TRUE(c.searchVectors.empty());
    EXPECT_TRUE(c.opdTrajectory.empty());
    EXPECT_EQ(c.nbShots, 6);
    EXPECT_EQ(c.gaussianBlurSigma, (std::array<double, 2>{10, 10}));
    EXPECT_EQ(c.minSpotDiameter, 120);
    EXPECT_EQ(c.minSpotIntensity, 140);
    EXPECT_EQ(c.maxIterations, 3);
    EXPECT_EQ(c.minStageDisplacement, 0.2);
    EXPECT_EQ(c.sensitivityStep, 10.0);
    EXPECT_EQ(c.sensitivityRange, 120.0);
    EXPECT_EQ(c.maxSpotOffset, (std::array<int, 2>{300, 440}));
    EXPECT_EQ(c.minDetectedSpots, 10);
    EXPECT_EQ(c.maxAvgResidual, 50.0);
    EXPECT_EQ(c.maxSensitivityVariation, 0.07);
    EXPECT_EQ(c.sensitivity, 0.0);
    EXPECT_EQ(c.sensitivityAxis, (std::array<double, 2>{0, 0}));
    EXPECT_EQ(c.tm5, (std::array<int, 2>{0, 0}));
    EXPECT_EQ(c.tm6, (std::array<int, 2>{0, 0}));

    const Tm1GlobalParameters tm1;
    // Comparing the nested group with a separate default object lets the field checks below speak
    // for both.
    EXPECT_EQ(c.tm1Global, tm1);
    EXPECT_EQ(tm1.armPrepPos, 3000);
    EXPECT_EQ(tm1.fps, 50.0);
    EXPECT_EQ(tm1.calibCrit, 0.05);
    EXPECT_EQ(tm1.calibMinImages, 40);
    EXPECT_EQ(tm1.armRevPerSec, 1.0);
    EXPECT_EQ(tm1.maxIter, 5);
    EXPECT_EQ(tm1.fourierOrder, 5);
    EXPECT_EQ(tm1.correctionCoeffX, 0.05);
    EXPECT_EQ(tm1.correctionCoeffY, -0.2);
    EXPECT_EQ(tm1.intensityThreshold, 10.0);

    const Opd3GlobalParameters opd3;
    // Works like the group above but with its own numbers: calibCrit is 0.8 here against 0.05
    // there, and calibMinImages 80 against 40.
    EXPECT_EQ(c.opd3Global, opd3);
    EXPECT_EQ(opd3.armPrepPos, 3000);
    EXPECT_EQ(opd3.fps, 50.0);
    EXPECT_EQ(opd3.calibCrit, 0.8);
    EXPECT_EQ(opd3.calibMinImages, 80);
    EXPECT_EQ(opd3.armRevPerSec, 0.5);
    EXPECT_EQ(opd3.maxIter, 3);
    EXPECT_EQ(opd3.fourierOrder, 2);
    EXPECT_EQ(opd3.opdSearchRange, 5);
    EXPECT_EQ(opd3.meanCoherenceThreshold, 5.0);
    EXPECT_EQ(opd3.totalCoherenceCrit, 12.0);
    EXPECT_EQ(opd3.lowQualityCalibCrit, 1.5);
    EXPECT_EQ(opd3.lowQualityCoherenceCrit, 17.0);
}

TEST(ConfigurationTest, MirrorDefaultsPerIndex)
{
    const CalibrationConfiguration c;
    // Each mirror index has its own defaults, and the values go by position, so the rows must
    // follow the member order of MemsConfiguration. Row 4 is the only one that starts with 0, and
    // the second and third values carry signs that differ between rows.
    const MemsConfiguration expected[6] = {
        {1, 1, 1, 2500, 2500, 0.0025, 0.005, 0, 0, 0, 0, 0.04},
        {1, 1, -1, 2500, 2500, 0.005, 0.005, 0, 0, 0, 0, 0.005},
        {1, -1, 1, 2500, 2500, 0.0015, 0.0015, 0, 0, 0, 0, 0.1},
        {1, 1, 1, 2500, 2500, 0.001, 0.001, 0, 0, 0, 0, 0.08},
        {0, -1, -1, 2500, 2500, 0.001, 0.001, 0, 0, 0, 0, 0.08},
        {1, 1, 1, 2500, 2500, 0.001, 0.001, 0, 0, 0, 0, 0.08},
    };
    for (int i = 0; i < 6; ++i) {
        // Adds the index to a failure message, since the comparison alone would not tell which
        // mirror differs.
        SCOPED_TRACE(i);
        EXPECT_EQ(c.mems[i], expected[i]);
    }
}

TEST(ConfigurationTest, SearchVectorTakesDirectionAndNorm)
{
    const SearchVector v(Vec2D(0.5, -1), 3);
    // The direction is kept as given and not scaled to length 1: (0.5, -1) is about 1.118 long,
    // and the norm of 3 is stored beside it.
    EXPECT_EQ(v.direction, Vec2D(0.5, -1));
    EXPECT_EQ(v.norm, 3.0);
    EXPECT_EQ(v.start, Vec2D(0, 0));
    EXPECT_EQ(v.oscFreq, 314.0);
    EXPECT_EQ(v.oscAmp, 0.05);
    EXPECT_EQ(v.armPos, 0);
    // The default range runs downwards, from 500 to 400, so code must not assume that the start is
    // the smaller value.
    EXPECT_EQ(v.startOpd, 500);
    EXPECT_EQ(v.endOpd, 400);
    EXPECT_EQ(v.shortFactor4Dish, 0.0);
    EXPECT_EQ(v.shortFactor96Wp, 0.0);
}

TEST(ConfigurationTest, CopiesAreIndependentExceptForTheSharedCoordinateSystem)
{
    Configuration source;
    source.control.linopd.emplace(1, Interpolate2D(1));
    source.control.linopd.at(1).addPoint(10, 1, 2);
    source.coordinateSystem = std::make_shared<CoordinateSystem>(CoordinateSystem::CayleyVector(0, 0, 0), Position(),
                                                                 WellplateType::WP_6mm, IncubatorType::NS);

    // Copies the table and the mirrors by value, but only the pointer to the coordinate system.
    Configuration copy = source;
    copy.control.linopd.at(1).addPoint(20, 3, 4);
    copy.calibration.mems[2].px = 9;
    // The copy now has two points in its table and the source must still have one.
    EXPECT_EQ(source.control.linopd.at(1).size(), 1u);
    EXPECT_EQ(source.calibration.mems[2].px, 0.0015);

    // The write goes through the shared pointer, so the source sees it too. A copy that needs its
    // own coordinate system must be given a new object.
    copy.coordinateSystem->translation() = Position(Distance(1), Distance(2), Distance(3));
    EXPECT_EQ(source.coordinateSystem->translation(), Position(Distance(1), Distance(2), Distance(3)));
}

TEST(ConfigurationTest, TravelsInAVariantUnderBothNames)
{
    // Registration has to come first, because looking up a type by name finds only names that Qt
    // already knows. Both spellings must lead to the same id, so that text naming the type with or
    // without its namespace means one type.
    registerDefinitionsMetaTypes();
    EXPECT_EQ(QMetaType::fromName("zv::Configuration").id(), qMetaTypeId<Configuration>());
    EXPECT_EQ(QMetaType::fromName("Configuration").id(), qMetaTypeId<Configuration>());
    Configuration c;
    c.serial = "AB-12";
    // A filled list makes the comparison below cover more than default values after the trip
    // through the variant.
    c.calibration.opdTrajectory = {{1, 2}};
    const Configuration back = QVariant::fromValue(c).value<Configuration>();
    EXPECT_EQ(back.serial, "AB-12");
    EXPECT_EQ(back.calibration, c.calibration);
}

} // namespace
} // namespace zv
