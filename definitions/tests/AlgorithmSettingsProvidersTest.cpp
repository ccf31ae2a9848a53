/*
 * Tests the providers that hand out a bundle of four settings records: reconstruction data,
 * reconstruction settings, regularization and projection. Providers made from fixed defaults are
 * compared with records built directly, and must ignore instrument values while accepting a Rytov
 * grid. The provider that reads the application configuration is tested through a fixture that
 * redirects the configuration path, so a test writes its file first and constructs the provider
 * afterwards. Checks often copy the bundle, edit the copy by hand and compare it whole, which also
 * catches changes to fields no line names. The copy matters because settings() returns a reference
 * that shows later changes.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/algorithm/AlgorithmSettingsProviders.h>
#include <definitions/sarnik/appsettings.h>
#include <definitions/sarnik/zv_paths.h>

#include <foundation/VersionNumber.h>
#include <properties/ValidationError.h>
#include <testsupport/LogCapture.h>
#include <testsupport/TemporaryDir.h>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

namespace zv {
namespace {

namespace fs = boost::filesystem;

// The cast selects the comparison that takes the base type. It binds a reference, so b is not
// sliced and its full content stays available to the operator.
bool sameRecord(const GroupProperty& a, const GroupProperty& b)
{
    return a == static_cast<const Property&>(b);
}

// Equality is decided record by record, so a record added to AlgorithmSettings must be added here
// too, or the tests that rely on this helper would not notice changes in it.
bool sameBundle(const AlgorithmSettings& a, const AlgorithmSettings& b)
{
    return sameRecord(a.reconstructionData, b.reconstructionData)
           && sameRecord(a.reconstructionSettings, b.reconstructionSettings)
           && sameRecord(a.regularizationSettings, b.regularizationSettings)
           && sameRecord(a.mipSettings, b.mipSettings);
}

// Builds the expected bundle without going through a provider, so that comparing it with a
// provider's settings is a real check and not a comparison of the factory with itself.
AlgorithmSettings builtInDefaults()
{
    return AlgorithmSettings(makeDefaultReconstructionData(), makeDefaultReconstructionSettings(),
                             makeDefaultRegularizationSettings(), MipSettings());
}

/// The instrument-side setters as one table, so that every provider gets the same calls.
struct Adjustment
{
    // Shown through SCOPED_TRACE, so a failure inside the loop tells which setter caused it.
    std::string label;
    std::function<void(IAlgorithmSettings&)> apply;
};

// The Rytov grid setter is left out on purpose: the default providers ignore the calls listed here
// but do apply a grid. The arguments are built inside the lambdas, so each call gets fresh ones.
const std::vector<Adjustment> INSTRUMENT_VALUES = {
    {"setMountingMedium", [](IAlgorithmSettings& p) { p.setMountingMedium(RIType(1.38), "glycerol mix"); }},
    {"setBandpass",
     [](IAlgorithmSettings& p) {
         p.setBandpass({300, 310, 150});
     }},
    {"setMorvaneValues",
     [](IAlgorithmSettings& p) {
         p.setMorvaneValues({10, 20, 30}, 0.5, 60.0, 5.3e-7, {300, 310, 150}, {4.8e-6, 4.9e-6});
     }},
};

/// Points the application configuration at a fresh folder for the test's lifetime.
class AlgorithmSettingsFromFilesTest : public ::testing::Test
{
protected:
    // The path is derived from m_dir, which therefore has to be constructed first.
    AlgorithmSettingsFromFilesTest()
        : m_path(std::make_shared<fs::path>((m_dir.path() / "config" / "appconfig.xml").string()))
    {
        // Only the folder is made, not the file. A test that skips writeConfig therefore starts as
        // a first run, where the provider finds no configuration.
        fs::create_directories(m_path->parent_path());
        tests::pushTestingAppConfigPath(m_path);
    }

    // Wraps the given sections in a root element that carries the current version. Call it before
    // constructing the provider that should see the values, since a provider does not pick up
    // later edits. A second call replaces the earlier content, which the loop over hologram sizes
    // depends on.
    void writeConfig(const std::string& sections) const
    {
        m_dir.writeFile("config/appconfig.xml", "<?xml version=\"1.0\"?>\n<SARNIK version=\""
                                                    + VersionNumber::currentVersion.str(false) + "\">\n" + sections
                                                    + "</SARNIK>\n");
    }

    // Keep this declared before m_path: members are initialised in declaration order, and the
    // initialiser of m_path reads this one.
    test::TemporaryDir m_dir;
    std::shared_ptr<fs::path> m_path;
};

// The FromFiles type is left to the fixture tests, because creating that provider touches the
// configuration file.
TEST(AlgorithmSettingsFactoryTest, EachTypeGivesItsProviderAndOtherValuesNone)
{
    EXPECT_TRUE(
        dynamic_cast<AlgorithmSettingsDefaults*>(createAlgorithmSettings(AlgorithmSettingsType::Defaults).get()));
    EXPECT_TRUE(dynamic_cast<AlgorithmSettingsTesting*>(createAlgorithmSettings(AlgorithmSettingsType::Testing).get()));
    // None of these numbers may belong to an enumerator. Giving a new type the value 3 would make
    // this loop fail.
    for (const int value : {3, -1, 100}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(createAlgorithmSettings(static_cast<AlgorithmSettingsType>(value)), nullptr);
    }
}

TEST(AlgorithmSettingsDefaultsTest, HoldsExactlyTheBuiltInRecords)
{
    const auto provider = createAlgorithmSettings(AlgorithmSettingsType::Defaults);
    // Asserted, not merely expected, so that a null provider ends the test before it is
    // dereferenced below.
    ASSERT_TRUE(provider);
    EXPECT_TRUE(sameBundle(provider->settings(), builtInDefaults()));
}

TEST(AlgorithmSettingsDefaultsTest, TestingDiffersOnlyInTheReconstructionApodization)
{
    const auto defaults = createAlgorithmSettings(AlgorithmSettingsType::Defaults);
    const auto testing = createAlgorithmSettings(AlgorithmSettingsType::Testing);
    EXPECT_EQ(defaults->settings().reconstructionSettings.apodization().value(), 0.0625);
    EXPECT_EQ(testing->settings().reconstructionSettings.apodization().value(), 0.0);

    // A copy of the defaults with the one field changed from 0.0625 to 0.0. Comparing whole
    // bundles then proves that nothing else differs between the two types.
    AlgorithmSettings expected = defaults->settings();
    expected.reconstructionSettings.apodization().setValue(0.0);
    EXPECT_TRUE(sameBundle(testing->settings(), expected));
}

TEST(AlgorithmSettingsDefaultsTest, InstrumentValuesAreIgnoredButTheRytovGridApplies)
{
    for (const auto type : {AlgorithmSettingsType::Defaults, AlgorithmSettingsType::Testing}) {
        SCOPED_TRACE(static_cast<int>(type));
        const auto provider = createAlgorithmSettings(type);
        // Has to be a copy: a reference would follow the provider, and the comparison in the loop
        // would test the bundle against itself.
        const AlgorithmSettings before = provider->settings();
        for (const auto& adjustment : INSTRUMENT_VALUES) {
            SCOPED_TRACE(adjustment.label);
            adjustment.apply(*provider);
            EXPECT_TRUE(sameBundle(provider->settings(), before));
        }
        // Runs after the loop because it really changes the settings, so a comparison with the
        // earlier copy would no longer hold.
        provider->setRytovDimensions(Dim2DProperty(1024, 1024, "grid", ""));
        const auto& rytov = provider->settings().reconstructionSettings.rytovDimensions();
        EXPECT_EQ(rytov.x().value(), 1024);
        EXPECT_EQ(rytov.y().value(), 1024);
        // Only the numbers are taken over. The record keeps its own name and does not become
        // "grid".
        EXPECT_EQ(rytov.name(), "rytov_dimensions");
    }
}

TEST_F(AlgorithmSettingsFromFilesTest, WithoutAFileTheConfigurationDefaultsApplyAndAreWritten)
{
    // Must exist before the provider is created, since the messages checked below are logged
    // during its construction.
    test::LogCapture log;
    ASSERT_FALSE(fs::exists(*m_path));
    const auto provider = createAlgorithmSettings(AlgorithmSettingsType::FromFiles);
    ASSERT_TRUE(dynamic_cast<AlgorithmSettingsFromFiles*>(provider.get()));
    // A first start: the defaults are written there, with an info line and no warning.
    EXPECT_TRUE(
        log.contains("No Appconfig at " + m_path->string() + " yet, writing the default one", spdlog::level::info));
    EXPECT_FALSE(log.contains("Cannot use file"));
    EXPECT_TRUE(fs::exists(*m_path));
    EXPECT_NE(test::readFile(m_path->string()).find("<SARNIK version="), std::string::npos);

    const AlgorithmSettings& s = provider->settings();
    // Loaded from the file the provider has just written, so the voxel depth is compared with the
    // configuration's own value and not with a second literal.
    const appConfig::AppConfig config(*m_path);
    EXPECT_TRUE(s.regularizationSettings.enabled().value()) << "built-in: off";
    EXPECT_EQ(s.reconstructionSettings.outlierMADMultiplicator().value(), 3.0) << "built-in: 2.0";
    EXPECT_EQ(s.reconstructionSettings.voxelDepth().value().count(), config.reconstruction.deltaZ);
    EXPECT_EQ(s.reconstructionSettings.targetDims().z().value(), 96);
    EXPECT_EQ(s.regularizationSettings.maximumIterations().value(), 500);
    EXPECT_EQ(s.regularizationSettings.fourierWindowRadius().value(), 351.0);
    EXPECT_EQ(s.regularizationSettings.fourierWindowBottom().value(), -17);
    EXPECT_EQ(s.regularizationSettings.fourierWindowTop().value(), 8);
    EXPECT_EQ(s.regularizationSettings.riDiffConvergenceThreshold().value(), 1e-4);
    EXPECT_EQ(s.mipSettings.lowerBound().value(), -5);
    EXPECT_EQ(s.mipSettings.upperBound().value(), 15);
    // What the configuration does not hold keeps its built-in value.
    EXPECT_TRUE(sameRecord(s.reconstructionData, makeDefaultReconstructionData()));
    // Stays at the built-in 512, so the default configured hologram width must not be below 512; a
    // smaller one would cap the grid.
    EXPECT_EQ(s.reconstructionSettings.rytovDimensions().x().value(), 512);
    EXPECT_EQ(static_cast<double>(s.regularizationSettings.riBackground().value()), 1.33);
}

// The three target sizes differ from one another, so a mix-up between axes shows up as a wrong
// number.
TEST_F(AlgorithmSettingsFromFilesTest, EveryConfigurationValueReachesItsChild)
{
    writeConfig("<reconstruction targetL=\"64\" targetM=\"256\" targetN=\"128\" deltaZ=\"2.5e-07\" "
                "apodization=\"0.125\" maxWrappedPixels=\"42\" lowFringeQualityThreshold=\"0.3\" "
                "outlierMADMultiplicator=\"4.5\" fqMinimumDeviation=\"0.06\" resMinimumDeviation=\"110\" "
                "discMinimumDeviation=\"1100\"/>\n"
                "<acquisition holoDimX=\"800\" holoDimY=\"600\"/>\n"
                "<regularization enableOn=\"0\" riDiffConvergenceThreshold=\"2e-05\" "
                "unconvergedPixelsCountConvergenceThreshold=\"7\" maximumIterations=\"99\" "
                "fourierWindowRadius=\"200.5\" fourierWindowBottom=\"-9\" fourierWindowTop=\"11\" "
                "fourierWindowRadialApod=\"0.2\" fourierWindowAxialApod=\"0.3\" nonPositivityOn=\"1\"/>\n"
                "<maxIntensityProjection lowerBound=\"-3\" upperBound=\"4\"/>\n");
    const AlgorithmSettingsFromFiles provider;
    const AlgorithmSettings& s = provider.settings();
    EXPECT_EQ(s.reconstructionData.hologramDimensions().x().value(), 800);
    EXPECT_EQ(s.reconstructionData.hologramDimensions().y().value(), 600);
    const auto& rs = s.reconstructionSettings;
    EXPECT_EQ(rs.apodization().value(), 0.125);
    EXPECT_EQ(rs.maxWrappedPixels().value(), 42);
    // The attribute letters do not follow the axis order: targetM goes to x, targetN to y and
    // targetL to z, giving 256, 128 and 64.
    EXPECT_EQ(rs.targetDims().x().value(), 256);
    EXPECT_EQ(rs.targetDims().y().value(), 128);
    EXPECT_EQ(rs.targetDims().z().value(), 64);
    EXPECT_EQ(rs.voxelDepth().value().count(), 2.5e-7);
    // No attribute in the file written above carries this value.
    EXPECT_EQ(rs.minUnwrappedHologramsInSet().value(), 1);
    EXPECT_EQ(rs.lowFringeQualityThreshold().value(), 0.3);
    EXPECT_EQ(rs.outlierMADMultiplicator().value(), 4.5);
    EXPECT_EQ(rs.fqMinimumDeviation().value(), 0.06);
    EXPECT_EQ(rs.resMinimumDeviation().value(), 110.0);
    EXPECT_EQ(rs.discMinimumDeviation().value(), 1100.0);
    const auto& reg = s.regularizationSettings;
    EXPECT_FALSE(reg.enabled().value());
    EXPECT_EQ(reg.riDiffConvergenceThreshold().value(), 2e-5);
    EXPECT_EQ(reg.unconvergedPixelsCountConvergenceThreshold().value(), 7);
    EXPECT_EQ(reg.maximumIterations().value(), 99);
    EXPECT_EQ(reg.fourierWindowRadius().value(), 200.5);
    EXPECT_EQ(reg.fourierWindowBottom().value(), -9);
    EXPECT_EQ(reg.fourierWindowTop().value(), 11);
    EXPECT_EQ(reg.fourierWindowRadialApod().value(), 0.2);
    EXPECT_EQ(reg.fourierWindowAxialApod().value(), 0.3);
    EXPECT_TRUE(reg.nonPositivityOn().value());
    EXPECT_EQ(s.mipSettings.lowerBound().value(), -3);
    EXPECT_EQ(s.mipSettings.upperBound().value(), 4);
}

TEST_F(AlgorithmSettingsFromFilesTest, TheRytovGridIsCappedPerAxisToTheConfiguredHologramsUnlessSetExplicitly)
{
    struct Case
    {
        int holoX, holoY;
        // Expected grid, the smaller of 512 and the hologram size on each axis separately.
        // Holograms of 300 x 1024 give 300 x 512, because only x is below the built-in size.
        int rytovX, rytovY;
    };
    // The built-in grid is 512 x 512.
    const std::vector<Case> cases{
        {256, 256, 256, 256}, {300, 1024, 300, 512},  {1024, 200, 512, 200},
        {512, 512, 512, 512}, {1536, 1024, 512, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.holoX) + " x " + std::to_string(c.holoY));
        writeConfig("<acquisition holoDimX=\"" + std::to_string(c.holoX) + "\" holoDimY=\"" + std::to_string(c.holoY)
                    + "\"/>\n");
        AlgorithmSettingsFromFiles provider;
        // Stays bound to the provider's record, so the checks after setRytovDimensions read the
        // new values without fetching it again.
        const auto& rytov = provider.settings().reconstructionSettings.rytovDimensions();
        EXPECT_EQ(rytov.x().value(), c.rytovX);
        EXPECT_EQ(rytov.y().value(), c.rytovY);
        EXPECT_EQ(rytov.name(), "rytov_dimensions");
        // A grid asked for is taken as it is.
        provider.setRytovDimensions(Dim2DProperty(1024, 768, "grid", ""));
        // Above both the built-in 512 and, in the first case, the 256-pixel holograms, which shows
        // that the cap is not applied to an explicit grid.
        EXPECT_EQ(rytov.x().value(), 1024);
        EXPECT_EQ(rytov.y().value(), 768);
    }
}

TEST_F(AlgorithmSettingsFromFilesTest, MountingMediumSetsTheMediumAndTheRegularizationBackground)
{
    AlgorithmSettingsFromFiles provider;
    // Taken by value before the call, then given the same three edits by hand further down, so
    // that a change to a fourth field would fail the final comparison.
    AlgorithmSettings expected = provider.settings();
    provider.setMountingMedium(RIType(1.38), "glycerol mix");
    const AlgorithmSettings& s = provider.settings();
    EXPECT_EQ(static_cast<double>(s.reconstructionData.mountingMediumRI().value()), 1.38);
    EXPECT_EQ(s.reconstructionData.mountingMediumName().value(), "glycerol mix");
    EXPECT_EQ(static_cast<double>(s.regularizationSettings.riBackground().value()), 1.38);

    expected.reconstructionData.mountingMediumRI().setValue(RIType(1.38));
    expected.reconstructionData.mountingMediumName().setValue("glycerol mix");
    expected.regularizationSettings.riBackground().setValue(RIType(1.38));
    EXPECT_TRUE(sameBundle(s, expected));
}

TEST_F(AlgorithmSettingsFromFilesTest, BandpassTakesTheValuesAndKeepsTheRecordsNames)
{
    AlgorithmSettingsFromFiles provider;
    const AlgorithmSettings& s = provider.settings();
    // Remembers the address so the test can tell assigning into the existing record from replacing
    // it. Callers may hold such references across a setter call.
    const BandPass1024* before = &s.reconstructionData.bandpass();
    provider.setBandpass({300, 310, 150});
    const BandPass1024& bandpass = s.reconstructionData.bandpass();
    EXPECT_EQ(&bandpass, before) << "the reference handed out stays valid";
    EXPECT_EQ(bandpass.coordI().value(), 300.0);
    EXPECT_EQ(bandpass.coordJ().value(), 310.0);
    EXPECT_EQ(bandpass.radius().value(), 150.0);
    EXPECT_EQ(bandpass.displayName(), "BandPass");
    EXPECT_EQ(bandpass.version().value(), 1);

    // The negative radius is refused with an exception, and the earlier 150 must still be in place
    // afterwards.
    EXPECT_THROW(provider.setBandpass({1, 2, -1}), ValidationError);
    EXPECT_EQ(bandpass.radius().value(), 150.0);
}

TEST_F(AlgorithmSettingsFromFilesTest, MorvaneValuesChangeOnlyTheInstrumentPartOfTheData)
{
    AlgorithmSettingsFromFiles provider;
    AlgorithmSettings expected = provider.settings();
    provider.setMountingMedium(RIType(1.4), "oil");
    // Snapshot taken after the medium is set, so the later checks require "oil" and the 1.4
    // background to survive setMorvaneValues.
    expected = provider.settings();

    // The arguments are, in order, the Fourier filter as x, y and radius, its apodization,
    // magnification, wavelength, the band-pass and the camera pixel width and height.
    provider.setMorvaneValues({10, 20, 30}, 0.5, 60.0, 5.3e-7, {300, 310, 150}, {4.8e-6, 4.9e-6});
    const AlgorithmSettings& s = provider.settings();
    const auto& data = s.reconstructionData;
    EXPECT_EQ(data.fourierFilter().x().value(), 10.0);
    EXPECT_EQ(data.fourierFilter().y().value(), 20.0);
    EXPECT_EQ(data.fourierFilter().radius().value(), 30.0);
    EXPECT_EQ(data.fourierFilterApod().value(), 0.5);
    EXPECT_EQ(data.magnification().value(), 60.0);
    EXPECT_EQ(data.wavelength().value().count(), 5.3e-7);
    EXPECT_EQ(data.bandpass().coordJ().value(), 310.0);
    EXPECT_EQ(data.cameraPixelSize().width().value().count(), 4.8e-6);
    EXPECT_EQ(data.cameraPixelSize().height().value().count(), 4.9e-6);
    // The hologram size is in the same record as the instrument values but is not among the
    // arguments, so it has to stay as it was.
    EXPECT_TRUE(sameRecord(data.hologramDimensions(), expected.reconstructionData.hologramDimensions()));
    EXPECT_EQ(data.mountingMediumName().value(), "oil");
    EXPECT_TRUE(sameRecord(s.reconstructionSettings, expected.reconstructionSettings));
    EXPECT_TRUE(sameRecord(s.regularizationSettings, expected.regularizationSettings));
    EXPECT_TRUE(sameRecord(s.mipSettings, expected.mipSettings));

    // A refused band-pass changes nothing at all.
    const AlgorithmSettings adjusted = s;
    // The bad band-pass comes after four valid arguments. Writing those before the refusal would
    // leave, for example, a magnification of 10 in place of 60 and fail the comparison below.
    EXPECT_THROW(provider.setMorvaneValues({1, 2, 3}, 0.1, 10.0, 4e-7, {1, 2, -5}, {1e-6, 1e-6}), ValidationError);
    EXPECT_TRUE(sameBundle(s, adjusted));
}

TEST_F(AlgorithmSettingsFromFilesTest, RytovGridTakesTheValuesUnderItsOwnName)
{
    AlgorithmSettingsFromFiles provider;
    const Dim2DProperty grid(1024, 768, "other_name", "");
    provider.setRytovDimensions(grid);
    const auto& rytov = provider.settings().reconstructionSettings.rytovDimensions();
    EXPECT_EQ(rytov.x().value(), 1024);
    EXPECT_EQ(rytov.y().value(), 768);
    EXPECT_EQ(rytov.name(), "rytov_dimensions");
}

TEST_F(AlgorithmSettingsFromFilesTest, ConfigurationIsReadOnceAtConstruction)
{
    AlgorithmSettingsFromFiles provider;
    // Replaces the file after the provider was constructed. The existing provider must keep the
    // default lower bound of -5, while a new one reads -1.
    writeConfig("<maxIntensityProjection lowerBound=\"-1\" upperBound=\"1\"/>\n");
    EXPECT_EQ(provider.settings().mipSettings.lowerBound().value(), -5);
    EXPECT_EQ(AlgorithmSettingsFromFiles().settings().mipSettings.lowerBound().value(), -1);
}

} // namespace
} // namespace zv
