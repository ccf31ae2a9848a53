/*
 * Provides what configuration tests share: a temporary folder with the testing public keys, a
 * configuration with many fields filled, an exact comparison, and builders for small XML
 * documents. Constructing the fixture writes the keys and announces their folder, and signDocument
 * then signs in that same temporary folder. A typical path is to write fullConfiguration out, read
 * it back and hand both objects to expectSameConfiguration, which reports differing fields one by
 * one.
 */
#include <devices/testing/ConfigurationFixture.h>

#include <devices/testing/ConfigurationSigning.h>

#include <definitions/sarnik/zv_paths.h>
#include <definitions/stage/CoordinateSystem.h>

namespace zv::test {

// The keys are written while m_keysFolder is initialised, so m_dir has to stay declared before it.
ConfigurationFixture::ConfigurationFixture()
    : m_keysFolder(std::make_shared<boost::filesystem::path>(writeTestPublicKeys(m_dir.path()).string()))
{
    tests::pushTestingPublicKeysPath(m_keysFolder);
}

// Signing leaves its work files in the fixture's folder, beside the keys folder, so two threads
// must not sign through one fixture at the same time.
std::string ConfigurationFixture::signDocument(const std::string& document, const std::string& marker) const
{
    return signConfigurationDocument(document, m_dir.path(), marker);
}

// The folder is a macro fixed when the tests are built, so the result does not depend on the
// current directory.
std::string goldenPath(const std::string& name)
{
    return std::string(ZV_DEVICES_TEST_DATA) + "/" + name;
}

// The signature is not assigned here. A test that compares this object with one read from a signed
// document has to set the signature first, since expectSameConfiguration compares it too.
Configuration fullConfiguration()
{
    Configuration c;
    c.serial = "QB-00-11-22-33-44-55-66";
    // These characters have to be escaped inside an XML attribute, so a writer that copies the
    // text unchanged makes a document that cannot be parsed.
    c.version = "ZV10 <&\"'>";
    c.format = 11;
    c.configVersion = 7;
    c.camera = CameraConfiguration{"Cam & Co", 410, 620, FqEstimatorType::MinMax};

    CalibrationConfiguration& k = c.calibration;
    k.searchSpeed = 0.1;
    k.opdSearchPos = 1701;
    k.moduleFactor = 0.3;
    k.fourierOrder = 8;
    // One third has no finite binary or decimal form: text needs up to 17 significant digits to
    // give the same double back, and the comparison below is exact.
    k.motorSlowPace = 1.0 / 3;
    k.opdIntThreshold = 21;
    k.wavySearchSpotThreshold = 5000001;
    k.referenceSearchSpotThreshold = 2000001;
    k.opdDynamic = true;
    k.opd3 = false;
    k.opdOriginSearchPos = 451;
    k.opdOriginRange = 21;
    k.fqThresholdHigh = 0.35;
    k.fqThresholdLow = 0.15;
    k.gainTuningThreshold = 81;
    k.gainTuningTolerance = 51;
    k.dynamicDacTuning = false;
    k.dynamicDacTuningTimeIntervalMsec = 1800001;
    k.maxOpdScanLimit = 631;
    k.minOpdScanLimit = 421;
    k.minIntensityFirstQuartile = 50.5;
    k.minFringeFirstQuartile = 0.11;
    k.saturationThresholdForTuning = 181;
    k.intolerableSaturationThresholdForChecking = 252;
    k.maxNbrDeadPixels = 6001;
    k.calibCheckCoherenceProportion = 0.81;
    // The values vary with the index, so exchanged entries show up. Entry 0 starts 0, -1, 1, 2400,
    // 2600 and entry 5 starts 1, 1, -1, 2405, 2595. For entry 0 the product -0.1 * i is negative
    // zero, which compares equal to zero.
    for (int i = 0; i < 6; ++i)
        k.mems[i] = MemsConfiguration{i % 2,           i % 3 - 1, 1 - i % 2 * 2, 2400 + i, 2600 - i, 0.001 * (i + 1),
                                      0.002 * (i + 1), 0.1 * i,   -0.1 * i,      1e-7 * i, 3.5 * i,  0.07 + i};
    SearchVector first(Vec2D(1, 0.5), 120);
    first.start = Vec2D(-3.25, 4.1);
    first.oscFreq = 300;
    first.oscAmp = 0.06;
    first.armPos = 100;
    first.startOpd = 510;
    first.endOpd = 390;
    first.shortFactor4Dish = 0.7;
    first.shortFactor96Wp = 0.2;
    // Unlike the first vector, this one sets just armPos after construction, so the list also
    // covers a vector whose remaining fields keep their defaults. The component 2e-9 is lost if
    // numbers are written with a few fixed decimals.
    SearchVector second(Vec2D(-1, 2e-9), 80.5);
    second.armPos = 2200;
    k.searchVectors = {first, second};
    k.opdTrajectory = {{0, 1}, {800, -3}, {1600, 2}};
    // These braces fill the members by position. A member inserted or moved in the structure
    // shifts the values after it, and that can still compile, so the list has to follow the
    // declaration.
    k.tm1Global = Tm1GlobalParameters{3001, 51, 0.06, 41, 1.1, 6, 4, 0.051, -0.21, 11};
    k.opd3Global = Opd3GlobalParameters{3002, 52, 0.81, 81, 0.51, 4, 3, 6, 5.5, 12.5, 1.6, 17.5};
    k.nbShots = 7;
    k.gaussianBlurSigma = {11, 12.5};
    k.minSpotDiameter = 121;
    k.minSpotIntensity = 141;
    k.maxIterations = 4;
    k.minStageDisplacement = 0.25;
    k.sensitivityStep = 11;
    k.sensitivityRange = 121;
    k.maxSpotOffset = {301, 441};
    k.minDetectedSpots = 11;
    k.maxAvgResidual = 51;
    k.maxSensitivityVariation = 0.071;
    // Written with 17 significant digits, enough to identify one double; a writer that keeps fewer
    // can change it.
    k.sensitivity = 1.2345678901234567;
    // A vector of length one: 0.36 + 0.64 = 1.
    k.sensitivityAxis = {0.6, -0.8};
    k.tm5 = {-120, 340};
    k.tm6 = {560, -780};

    ControlConfiguration& control = c.control;
    control.speedMult = 3355.5;
    control.ticks = 3201;
    control.parkPos = 201;
    control.armToPositionTimeoutMs = 2001;
    control.opdLimit = 651;
    control.opdOrigin = 401;
    control.opdMemsDampeningMs = 76;
    control.opdLutFillMargin = 11;
    // Each table is stored under the number it was built with. Table 2, for example, gets its
    // point n = 1 at 375 with the values 1.2 and -2.2, so neither tables nor points can be
    // exchanged unnoticed.
    for (int table = 1; table <= 3; ++table) {
        Interpolate2D points(table);
        for (int n = 0; n < 4; ++n)
            points.addPoint(350.0 + 25 * n, 0.1 * table + n, -0.2 * n - table);
        control.linopd.emplace(table, points);
    }

    c.magnification = 58.5;
    c.waveLength = 5.3e-7;
    c.bandPassRadius = 171;
    c.fourierFilterCY = 12.25;
    c.fourierFilterCX = -7.5;
    c.fourierFilterR = 33;
    c.fourierFilterApod = 0.45;
    c.zOffsetThreshold = 6;
    c.autofocusArmRevPerSec = 0.55;
    c.minRIContent = 0.0006;
    c.mmYMax = 2.5;
    c.mmZMax = 15.5;
    // The three distances are 1/8, -1/16 and 1/512, which a double holds exactly, so a difference
    // in them does not come from rounding these literals.
    c.coordinateSystem = std::make_shared<CoordinateSystem>(
        CoordinateSystem::CayleyVector(0.001, -0.002, 0.5),
        Position(Distance(0.125), Distance(-0.0625), Distance(0.001953125)), WellplateType::WP_6mm, IncubatorType::NSW);
    c.focusFromRi = {{"WL", 0}, {"DAPI", 1.5}, {"FITC", -2.25}, {"TRITC", 3}, {"Cy5", 4.75}};
    c.axisCurrents = {AxisCurrents{300, 100, 500}, AxisCurrents{310, 110, 510}, AxisCurrents{1000, 0, 520}};
    c.gsXMotion = Vec2D(1.5, -0.25);
    c.gsYMotion = Vec2D(0.125, 2);
    // The four presets differ in exposure and gain but share the frame rate 50, so a mix-up of
    // presets shows in the first two fields and not in the third.
    c.acquisitionSettings = AcquisitionParams{22, 0.2, 50};
    c.calibrationSettings = AcquisitionParams{23, 0.3, 50};
    c.whiteLightSettings = AcquisitionParams{20001, 0.4, 50};
    c.autofocusSettings = AcquisitionParams{24, 0.5, 50};
    return c;
}

namespace {

void expectSamePreset(const AcquisitionParams& actual, const AcquisitionParams& expected, const char* name)
{
    // The trace adds the preset's name to a failure, which would otherwise point at the same lines
    // for all four presets.
    SCOPED_TRACE(name);
    EXPECT_EQ(actual.exposure, expected.exposure);
    EXPECT_EQ(actual.gain, expected.gain);
    EXPECT_EQ(actual.frameRate, expected.frameRate);
}

} // namespace

// Numbers are compared exactly, without tolerance. A failed EXPECT lets the comparison go on,
// while a failed ASSERT leaves this function only: later fields are then not compared and the
// caller still continues.
void expectSameConfiguration(const Configuration& actual, const Configuration& expected)
{
    EXPECT_EQ(actual.serial, expected.serial);
    EXPECT_EQ(actual.version, expected.version);
    EXPECT_EQ(actual.format, expected.format);
    EXPECT_EQ(actual.configVersion, expected.configVersion);
    EXPECT_EQ(actual.signature, expected.signature);
    EXPECT_EQ(actual.camera, expected.camera);
    EXPECT_EQ(actual.calibration, expected.calibration);

    const ControlConfiguration& a = actual.control;
    const ControlConfiguration& e = expected.control;
    EXPECT_EQ(a.speedMult, e.speedMult);
    EXPECT_EQ(a.ticks, e.ticks);
    EXPECT_EQ(a.parkPos, e.parkPos);
    EXPECT_EQ(a.armToPositionTimeoutMs, e.armToPositionTimeoutMs);
    EXPECT_EQ(a.opdLimit, e.opdLimit);
    EXPECT_EQ(a.opdOrigin, e.opdOrigin);
    EXPECT_EQ(a.opdMemsDampeningMs, e.opdMemsDampeningMs);
    EXPECT_EQ(a.opdLutFillMargin, e.opdLutFillMargin);
    // Equal sizes, together with finding each expected identifier below, mean that both maps hold
    // the same identifiers.
    ASSERT_EQ(a.linopd.size(), e.linopd.size());
    for (const auto& [id, table] : e.linopd) {
        SCOPED_TRACE("linopd " + std::to_string(id));
        // Has to come before at(), which throws for an identifier that is not there.
        ASSERT_EQ(a.linopd.count(id), 1u);
        const Interpolate2D& got = a.linopd.at(id);
        EXPECT_EQ(got.mid(), table.mid());
        // Stops before the loop would ask the actual table for points beyond its end.
        ASSERT_EQ(got.size(), table.size());
        for (std::uint64_t n = 0; n < table.size(); ++n)
            EXPECT_EQ(got.rawValues(n), table.rawValues(n));
    }

    EXPECT_EQ(actual.magnification, expected.magnification);
    EXPECT_EQ(actual.waveLength, expected.waveLength);
    EXPECT_EQ(actual.bandPassRadius, expected.bandPassRadius);
    EXPECT_EQ(actual.fourierFilterCY, expected.fourierFilterCY);
    EXPECT_EQ(actual.fourierFilterCX, expected.fourierFilterCX);
    EXPECT_EQ(actual.fourierFilterR, expected.fourierFilterR);
    EXPECT_EQ(actual.fourierFilterApod, expected.fourierFilterApod);
    EXPECT_EQ(actual.zOffsetThreshold, expected.zOffsetThreshold);
    EXPECT_EQ(actual.autofocusArmRevPerSec, expected.autofocusArmRevPerSec);
    EXPECT_EQ(actual.minRIContent, expected.minRIContent);
    EXPECT_EQ(actual.mmYMax, expected.mmYMax);
    EXPECT_EQ(actual.mmZMax, expected.mmZMax);
    // Either both are null or both are set. After this, testing the expected pointer is enough to
    // dereference both.
    ASSERT_EQ(actual.coordinateSystem == nullptr, expected.coordinateSystem == nullptr);
    if (expected.coordinateSystem) {
        // The objects are compared through their values, because comparing the shared pointers
        // would compare addresses.
        const CoordinateSystem& got = *actual.coordinateSystem;
        const CoordinateSystem& want = *expected.coordinateSystem;
        EXPECT_EQ(got.cayleyVector().tilt().value(), want.cayleyVector().tilt().value());
        EXPECT_EQ(got.cayleyVector().roll().value(), want.cayleyVector().roll().value());
        EXPECT_EQ(got.cayleyVector().twist().value(), want.cayleyVector().twist().value());
        for (Axis axis : {Axis::X, Axis::Y, Axis::Z})
            EXPECT_EQ(got.translation().coord(axis).count(), want.translation().coord(axis).count());
        EXPECT_EQ(got.wellplateType().value(), want.wellplateType().value());
        EXPECT_EQ(got.incubatorType().value(), want.incubatorType().value());
    }
    EXPECT_EQ(actual.focusFromRi, expected.focusFromRi);
    EXPECT_EQ(actual.axisCurrents, expected.axisCurrents);
    EXPECT_EQ(actual.gsXMotion, expected.gsXMotion);
    EXPECT_EQ(actual.gsYMotion, expected.gsYMotion);
    expectSamePreset(actual.acquisitionSettings, expected.acquisitionSettings, "acquisition");
    expectSamePreset(actual.calibrationSettings, expected.calibrationSettings, "calibration");
    expectSamePreset(actual.whiteLightSettings, expected.whiteLightSettings, "whitelight");
    expectSamePreset(actual.autofocusSettings, expected.autofocusSettings, "autofocus");
}

// The body goes in unescaped between the root's tags, so it has to be well-formed XML and to end
// its own last line. If the document is to be signed, the body also has to bring the marker,
// unless the marker is part of the root's text.
std::string documentWith(const std::string& body)
{
    return "<Morvane version=\"ZV09\" serial=\"S-1\" format=\"11\" configVersion=\"3\">\n" + body + "</Morvane>\n";
}

// Writes the nine current attributes, three kinds for three axes. Names in the map that are not
// among the nine are ignored, and values are inserted without escaping.
std::string stageElement(const std::map<std::string, std::string>& currents, const std::string& children)
{
    std::string attributes;
    for (const char* axis : {"axis1", "axis2", "axis3"}) {
        for (const char* kind : {"static", "dynamic", "latency"}) {
            const std::string name = std::string(axis) + "_current_" + kind;
            const auto given = currents.find(name);
            // An absent name gets "100", a given value is used as it is, and an empty value leaves
            // the attribute out. Giving just axis2_current_latency as empty yields eight
            // attributes, each "100".
            const std::string value = given == currents.end() ? "100" : given->second;
            if (!value.empty())
                attributes += " " + name + "=\"" + value + "\"";
        }
    }
    return "<stage" + attributes + ">" + children + "</stage>\n";
}

} // namespace zv::test
