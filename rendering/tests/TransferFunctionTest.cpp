// The transfer functions of the two renderers: the refractive-index opacity ramp, gradient
// opacity and colour points, and the stained renderer's background rule.

#include "RendererProbe.h"

#include <zvtools/ColorMap.h>

#include <vtkColorTransferFunction.h>
#include <vtkPiecewiseFunction.h>

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

namespace zv::Rendering::test {
namespace {

using Points = std::vector<std::pair<double, double>>;

// Reads the nodes back in ascending order as (position, value) pairs. VTK's other two numbers per
// node, midpoint and sharpness, are dropped.
Points points(vtkPiecewiseFunction* function)
{
    Points result;
    for (int i = 0; i < function->GetSize(); ++i) {
        double node[4];
        function->GetNodeValue(i, node);
        result.emplace_back(node[0], node[1]);
    }
    return result;
}

void expectPoints(const Points& actual, const Points& expected)
{
    // Stops before the loop could index past the shorter list. The ASSERT leaves only this helper;
    // the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Positions come out of range arithmetic and get a tolerance, while the values are
        // constants that are passed through.
        EXPECT_NEAR(actual[i].first, expected[i].first, 1e-12);
        EXPECT_DOUBLE_EQ(actual[i].second, expected[i].second);
    }
}

std::array<double, 3> background(VtkRenderer::PrivateBaseData& scene)
{
    std::array<double, 3> color{};
    scene.renderer->GetBackground(color.data());
    return color;
}

std::array<double, 3> complement(const std::array<double, 3>& color)
{
    return {1.0 - color[0], 1.0 - color[1], 1.0 - color[2]};
}

/// Colour point n of the function sits at min + (max - min)(n + 1)/256 with colour n of map.
void expectColorPoints(vtkColorTransferFunction* colors, const ColorMap& map, double min, double max)
{
    // A colour node is read as position, red, green, blue, midpoint, sharpness. Of the map's entry
    // only elements 1 to 3, the colour, are compared. No node sits at min itself: for 1.33 to 1.36
    // the first is at 1.33 + 0.03 / 256, about 1.33012, and the last exactly at max.
    const auto entries = map.points();
    ASSERT_EQ(colors->GetSize(), 256);
    for (int n = 0; n < 256; ++n) {
        SCOPED_TRACE(n);
        double node[6];
        colors->GetNodeValue(n, node);
        EXPECT_NEAR(node[0], min + (max - min) * (n + 1) / 256.0, 1e-12);
        EXPECT_DOUBLE_EQ(node[1], entries[n][1]);
        EXPECT_DOUBLE_EQ(node[2], entries[n][2]);
        EXPECT_DOUBLE_EQ(node[3], entries[n][3]);
    }
}

TEST(TransferFunctions, OpacityRampFollowsTheDensity)
{
    // The expected points fit a margin of (1 - d)^2 / 4 of the range at each end: a quarter at
    // density 0, 0.0625 at 0.5 and nothing at 1. For density 0.5 the range of 0.04 gives a margin
    // of 0.0025, so the ramp climbs from 1.3325 to 1.3675. At density 1 the inner points fall on
    // the ends, and a function keeps one node per position, so two remain.
    const double min = 1.33;
    const double max = 1.37;
    const double range = max - min;
    const struct
    {
        double density;
        double min, max;
        Points expected;
    } cases[] = {
        {0.5, min, max, {{min, 0}, {min + range * 0.0625, 0}, {max - range * 0.0625, 1}, {max, 1}}},
        {1.0, min, max, {{min, 0}, {max, 1}}},
        {0.0, min, max, {{min, 0}, {min + range / 4, 0}, {max - range / 4, 1}, {max, 1}}},
        // One range point: the last point replaces the first, every voxel is opaque.
        {0.5, 1.35, 1.35, {{1.35, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "density " << c.density << ", range " << c.min << " - " << c.max);
        RIProbe renderer;
        // The density is set first, so the later range change has to build the ramp from the
        // stored density.
        renderer.setRiDensity(c.density);
        renderer.setRIMinMax({c.min, c.max});
        expectPoints(points(renderer.scene().volumeProperty->GetScalarOpacity(0)), c.expected);
        EXPECT_EQ(renderer.renderingParams().riDensity, c.density);
    }
}

TEST(TransferFunctions, SceneStartsWithItsOwnOpacityAndGradientPoints)
{
    RIProbe renderer;
    auto& property = *renderer.scene().volumeProperty;
    // Before any setter runs, the opacity has two points of its own and tops out at 0.99. It is
    // not the four-point ramp that the stored density of 0.5 would give; that appears only once a
    // setter rebuilds the function.
    expectPoints(points(property.GetScalarOpacity(0)), {{1.33, 0.0}, {1.36, 0.99}});
    expectPoints(points(property.GetGradientOpacity(0)), {{0.0, 1.0}, {0.005, 10.0}});
    EXPECT_EQ(property.GetInterpolationType(), VTK_LINEAR_INTERPOLATION);
    EXPECT_EQ(renderer.renderingParams().riDensity, 0.5);
    EXPECT_EQ(renderer.renderingParams().colorMap, &ColorMap::GRAYSCALE);
}

TEST(TransferFunctions, GradientOpacityRisesFromOneToTen)
{
    RIProbe renderer;
    // The range moves the two positions only; the values 1 and 10 are the same as in a new scene.
    renderer.setRIGradMinMax({0.001, 0.02});
    expectPoints(points(renderer.scene().volumeProperty->GetGradientOpacity(0)), {{0.001, 1.0}, {0.02, 10.0}});
}

TEST(TransferFunctions, ColourPointsSpreadTheMapOverTheRangeWithTheInvertedBackground)
{
    for (const ColorMap* map : {&ColorMap::GRAYSCALE, &ColorMap::COOL_TO_WARM, &ColorMap::MAGMA}) {
        SCOPED_TRACE(map == &ColorMap::GRAYSCALE ? "grayscale" : "a colour map");
        RIProbe renderer;
        renderer.setColorMap(map);
        auto& scene = renderer.scene();
        // No range has been set, so the colours spread over the scene's starting range of 1.33 to
        // 1.36.
        expectColorPoints(scene.volumeProperty->GetRGBTransferFunction(0), *map, 1.33, 1.36);
        // This renderer shows the complement of the map's background for each map tried here,
        // unlike the stained renderer, which does so only for the grayscale pair.
        EXPECT_EQ(background(scene), complement(map->background()));
        EXPECT_EQ(renderer.renderingParams().colorMap, map);
    }
}

TEST(TransferFunctions, RangeChangeRebuildsTheColoursOverTheNewRange)
{
    RIProbe renderer;
    renderer.setColorMap(&ColorMap::KINDLMANN);
    // No map is passed along with the new range, so the renderer has to reuse the one it stored.
    renderer.setRIMinMax({1.2, 1.5});
    expectColorPoints(renderer.scene().volumeProperty->GetRGBTransferFunction(0), ColorMap::KINDLMANN, 1.2, 1.5);
    // The gradient range belongs to the opacity and must leave the colour points where they are.
    renderer.setRIGradMinMax({0.0, 0.1});
    expectColorPoints(renderer.scene().volumeProperty->GetRGBTransferFunction(0), ColorMap::KINDLMANN, 1.2, 1.5);
}

TEST(TransferFunctions, NullColourMapChangesNothing)
{
    RIProbe renderer;
    renderer.setColorMap(&ColorMap::MAGMA);
    auto& scene = renderer.scene();
    vtkColorTransferFunction* colors = scene.volumeProperty->GetRGBTransferFunction(0);
    renderer.setColorMap(nullptr);
    // The same function object is still in place, so null did not even cause a rebuild.
    EXPECT_EQ(scene.volumeProperty->GetRGBTransferFunction(0), colors);
    EXPECT_EQ(renderer.renderingParams().colorMap, &ColorMap::MAGMA);
    EXPECT_EQ(background(scene), complement(ColorMap::MAGMA.background()));

    StainingProbe stained;
    stained.setColorMap(&ColorMap::MAGMA);
    stained.setColorMap(nullptr);
    // The stained renderer stores no map, so the background is what shows that null was ignored.
    EXPECT_EQ(background(stained.scene()), ColorMap::MAGMA.background());
}

TEST(TransferFunctions, StainedBackgroundComplementsOnlyTheGrayscalePair)
{
    // Either map of the grayscale pair is expected to show the other one's background; magma and
    // its inverse show their own.
    const ColorMap* grayInverse = ColorMap::GRAYSCALE.invert();
    const struct
    {
        const char* name;
        const ColorMap* map;
        std::array<double, 3> expected;
    } cases[] = {
        {"grayscale", &ColorMap::GRAYSCALE, grayInverse->background()},
        {"inverse of grayscale", grayInverse, ColorMap::GRAYSCALE.background()},
        {"magma", &ColorMap::MAGMA, ColorMap::MAGMA.background()},
        {"inverse of magma", ColorMap::MAGMA.invert(), ColorMap::MAGMA.invert()->background()},
    };
    // One renderer takes all the maps in turn, so each background has to replace the one before.
    // It starts out white.
    StainingProbe renderer;
    EXPECT_EQ(background(renderer.scene()), (std::array<double, 3>{1.0, 1.0, 1.0}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.setColorMap(c.map);
        EXPECT_EQ(background(renderer.scene()), c.expected);
    }
    // Guards the table above: if the two grayscale backgrounds were equal, the first two cases
    // would pass without any exchange.
    EXPECT_NE(ColorMap::GRAYSCALE.background(), grayInverse->background());
}

TEST(TransferFunctions, StainedRendererIgnoresDensityAndStoresNoMap)
{
    StainingProbe renderer;
    auto& property = *renderer.scene().volumeProperty;
    // Copied before the parameters are applied, so the later comparison shows that a density of
    // 0.9 left the opacity alone.
    const Points opacity = points(property.GetScalarOpacity(0));
    RenderingParams params;
    params.showAxes = true;
    params.showText = true;
    params.colorMap = &ColorMap::MAGMA;
    params.riDensity = 0.9;
    renderer.setRenderingParams(params);
    // The map is used for the background, as checked below, but it is not kept: the stored record
    // reports null and a density of 0 whatever was passed in.
    EXPECT_EQ(renderer.renderingParams().colorMap, nullptr);
    EXPECT_EQ(renderer.renderingParams().riDensity, 0.0);
    EXPECT_EQ(background(renderer.scene()), ColorMap::MAGMA.background());
    expectPoints(points(property.GetScalarOpacity(0)), opacity);
    expectPoints(opacity, {{0.0, 0.0}, {255.0, 0.99}});
    expectPoints(points(property.GetGradientOpacity(0)), {{0.0, 0.05}, {255.0, 0.99}});
    // The four components form one RGBA voxel. With independent components off, VTK takes the
    // colour straight from the first three and looks up the opacity by the fourth, which is why
    // the points above span 0 to 255.
    EXPECT_FALSE(property.GetIndependentComponents());
    EXPECT_EQ(property.GetInterpolationType(), VTK_LINEAR_INTERPOLATION);
}

} // namespace
} // namespace zv::Rendering::test
