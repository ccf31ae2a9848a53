/*
 * Checks that a RenderingParams record starts out zeroed however it is created, and that it passes
 * through a QVariant with its values intact. The second check relies on the meta type being
 * registered before it is looked up by name.
 */
#include <rendering/RenderingMetaTypes.h>
#include <rendering/RenderingParams.h>

#include <zvtools/ColorMap.h>

#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariant>

namespace zv::Rendering {
namespace {

// Only the fields named here are checked, so a field added to the record needs a line of its own.
void expectAllZero(const RenderingParams& params)
{
    for (double value : params.planeParams)
        EXPECT_EQ(value, 0.0);
    EXPECT_EQ(params.camera, nullptr);
    EXPECT_FALSE(params.showAxes);
    EXPECT_FALSE(params.showText);
    EXPECT_EQ(params.colorMap, nullptr);
    EXPECT_EQ(params.riDensity, 0.0);
}

TEST(RenderingParams, ValueInitialisedAndDefaultInitialisedRecordsAreAllZero)
{
    SCOPED_TRACE("value-initialised");
    expectAllZero(RenderingParams{});
    SCOPED_TRACE("default-initialised");
    // A const object without an initialiser compiles only if the type initialises its own members.
    const RenderingParams params;
    expectAllZero(params);
}

TEST(RenderingParams, TravelsThroughAVariantUnderItsRegisteredName)
{
    registerRenderingMetaTypes();
    // The second call checks that registering again is harmless.
    registerRenderingMetaTypes();
    const QMetaType type = QMetaType::fromName("zv::Rendering::RenderingParams");
    ASSERT_TRUE(type.isValid());
    EXPECT_EQ(type, QMetaType::fromType<RenderingParams>());

    RenderingParams params;
    params.planeParams = {-1.0, 0.0, 1.0, 0.25, 0.5, 2.0};
    // Any non-null address will do, because the pointer is only compared and never followed.
    params.camera = reinterpret_cast<vtkCamera*>(&params);
    params.showAxes = true;
    params.colorMap = &ColorMap::GRAYSCALE;
    params.riDensity = 3.5;
    const RenderingParams back = QVariant::fromValue(params).value<RenderingParams>();
    EXPECT_EQ(back.planeParams, params.planeParams);
    EXPECT_EQ(back.camera, params.camera);
    EXPECT_TRUE(back.showAxes);
    EXPECT_FALSE(back.showText);
    EXPECT_EQ(back.colorMap, &ColorMap::GRAYSCALE);
    EXPECT_EQ(back.riDensity, 3.5);
}

} // namespace
} // namespace zv::Rendering
