/*
 * Checks that CameraSettings keeps an exposure in seconds and a gain as a fraction from 0 to 1,
 * whichever way it is built. The constructor takes properties with the gain in percent, while
 * fromConfiguration takes the exposure in microseconds and a gain that is already a fraction. Both
 * throw ValidationError for values outside the limits.
 */
#include "DefinitionsTestHelpers.h"

#include <definitions/CameraSettings.h>

#include <properties/ValidationError.h>

#include <gtest/gtest.h>

namespace zv {
namespace {

using Seconds = CameraSettings::Seconds;

// The name any differs from exposure on purpose, so a test can tell whether the argument's name
// was wrongly taken over.
NumericProperty<Seconds> exposureOf(double seconds)
{
    return NumericProperty<Seconds>(Seconds(seconds), "any", "Any");
}

NumericProperty<int> percent(int value)
{
    return NumericProperty<int>(value, "any", "Any");
}

TEST(CameraSettingsTest, DefaultHoldsOneMicrosecondAndNoGain)
{
    const CameraSettings settings;
    EXPECT_EQ(settings.exposure.name(), "exposure");
    EXPECT_EQ(settings.exposure.displayName(), "Exposure");
    EXPECT_EQ(settings.exposure.value(), Seconds(1e-6));
    // The default equals the lower limit, so a default object is valid but cannot go any shorter.
    EXPECT_EQ(settings.exposure.min(), Seconds(1e-6));
    EXPECT_EQ(settings.exposure.max(), NumericProperty<Seconds>::MAXIMUM_POSSIBLE_VALUE);
    EXPECT_EQ(settings.gain.name(), "gain");
    EXPECT_EQ(settings.gain.displayName(), "Gain");
    EXPECT_EQ(settings.gain.value(), 0.0);
    EXPECT_EQ(settings.gain.min(), 0.0);
    EXPECT_EQ(settings.gain.max(), 1.0);
}

TEST(CameraSettingsTest, ValueConstructorTakesTheGainInPercent)
{
    struct Case
    {
        int percent;
        double fraction;
    };
    for (const Case c : {Case{50, 0.5}, Case{100, 1.0}, Case{0, 0.0}}) {
        SCOPED_TRACE(c.percent);
        const CameraSettings settings(exposureOf(0.01), percent(c.percent));
        // 50 percent must give 0.5; dividing as whole numbers would give 0.
        EXPECT_EQ(settings.gain.value(), c.fraction);
        EXPECT_EQ(settings.exposure.value(), Seconds(0.01));
        EXPECT_EQ(settings.exposure.name(), "exposure") << "only the argument's value is taken";
    }
    EXPECT_THROW(CameraSettings(exposureOf(0.01), percent(101)), ValidationError);
    EXPECT_THROW(CameraSettings(exposureOf(0.01), percent(-1)), ValidationError);
    // Half a microsecond is below the shortest exposure of 1e-6 seconds, while the gain of 10
    // percent is fine.
    EXPECT_THROW(CameraSettings(exposureOf(5e-7), percent(10)), ValidationError);
}

TEST(CameraSettingsTest, FromConfigurationConvertsMicrosecondsToSeconds)
{
    // The three values are exposure, gain and frame rate: 2500 microseconds become 0.0025 seconds,
    // and the gain passes through unscaled.
    const CameraSettings settings = CameraSettings::fromConfiguration(AcquisitionParams{2500, 0.5, 50});
    EXPECT_EQ(settings.exposure.value(), Seconds(0.0025));
    EXPECT_EQ(settings.gain.value(), 0.5);

    EXPECT_EQ(CameraSettings::fromConfiguration(AcquisitionParams{1, 0.0, 50}).exposure.value(), Seconds(1e-6));
    EXPECT_EQ(AcquisitionParams{}.frameRate, 50);
}

TEST(CameraSettingsTest, FromConfigurationRefusesValuesOutsideTheLimits)
{
    EXPECT_THROW(CameraSettings::fromConfiguration(AcquisitionParams{0, 0.5, 50}), ValidationError);
    // The gain is a fraction here, so 1.5 means 150 percent and is too high.
    EXPECT_THROW(CameraSettings::fromConfiguration(AcquisitionParams{100, 1.5, 50}), ValidationError);
    EXPECT_THROW(CameraSettings::fromConfiguration(AcquisitionParams{100, -0.1, 50}), ValidationError);
}

TEST(CameraSettingsTest, AssignmentTakesValuesOnly)
{
    CameraSettings target;
    CameraSettings source = CameraSettings::fromConfiguration(AcquisitionParams{2000, 0.25, 50});
    target = source;
    EXPECT_EQ(target.exposure.value(), Seconds(0.002));
    EXPECT_EQ(target.gain.value(), 0.25);
    EXPECT_EQ(target.exposure.name(), "exposure");
    EXPECT_EQ(target.exposure.displayName(), "Exposure");
    EXPECT_EQ(target.gain.displayName(), "Gain");

    // The copy holds its own gain: it stays at 0.25 when the source moves to 0.75.
    const CameraSettings copy(source);
    source.gain.setValue(0.75);
    EXPECT_EQ(copy.gain.value(), 0.25);
}

} // namespace
} // namespace zv
