// The scenes drawn: 32 x 64 x 64 volumes rendered off-screen at 256 x 256 through the X
// display's software OpenGL, compared with the pictures under data/screens/.

#include "OffscreenView.h"
#include "RendererProbe.h"

#include <testsupport/Screenshot.h>

#include <zvtools/ColorMap.h>

#include <QSettings>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zv::Rendering::test {
namespace {

constexpr int Z = 32;
constexpr int Y = 64;
constexpr int X = 64;

std::filesystem::path expected(const std::string& name)
{
    return std::filesystem::path(ZV_SCREENS_DIR) / (name + ".png");
}

/// A sphere of radius 24 (physical units of the 64 x 64 x 64 box: slices are twice as deep)
/// whose outer shell of 4 is 1.38, in a medium of 1.33.
framedata::RIVol spherePhantom()
{
    return riVolume(Z, Y, X, [](int k, int j, int i) {
        const double dx = i + 0.5 - X / 2.0;
        const double dy = j + 0.5 - Y / 2.0;
        const double dz = 2.0 * (k + 0.5 - Z / 2.0);
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        return r <= 24.0 && r > 20.0 ? 1.38f : 1.33f;
    });
}

class RenderingScreenshots : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The stored switches are on unless a test says otherwise; the pictures below set them.
        QSettings().clear();
    }
    void TearDown() override { QSettings().clear(); }

    /// The view a client sets up: the volume's box fills the window.
    static QImage draw(VtkRenderer& renderer, const std::string& name)
    {
        OffscreenView view(renderer.renderer());
        renderer.renderer()->ResetCamera();
        return view.grab(name);
    }

    static void showPhantom(RIProbe& renderer)
    {
        renderer.setEmptyRIVolume();
        renderer.setRIVolume(spherePhantom());
        renderer.setRIMinMax({1.33, 1.38});
        renderer.setRIGradMinMax({0.0, 0.01});
        renderer.toggleAxes(false);
        renderer.toggleText(false);
    }
};

TEST_F(RenderingScreenshots, RefractiveIndexSphereWithColourMapAndDensity)
{
    const struct
    {
        const char* name;
        const ColorMap* map;
        double density;
    } cases[] = {
        {"ri_sphere_grayscale_density05", &ColorMap::GRAYSCALE, 0.5},
        {"ri_sphere_grayscale_density1", &ColorMap::GRAYSCALE, 1.0},
        {"ri_sphere_cooltowarm_density05", &ColorMap::COOL_TO_WARM, 0.5},
        {"ri_sphere_cooltowarm_density1", &ColorMap::COOL_TO_WARM, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RIProbe renderer;
        showPhantom(renderer);
        renderer.setColorMap(c.map);
        renderer.setRiDensity(c.density);
        EXPECT_TRUE(zv::test::matchesScreenshot(draw(renderer, c.name), expected(c.name)));
    }
}

TEST_F(RenderingScreenshots, PlaneThroughTheCentreCutsTheSphere)
{
    RIProbe renderer;
    showPhantom(renderer);
    renderer.toggleAxes(true);
    // Keeps the half of the box beyond its middle column (x >= 32); the clipped outline and the
    // cut contour frame the cut face.
    const double centre[6] = {0, 0, 0, 1, 0, 0};
    renderer.setPlaneParams(centre);
    EXPECT_TRUE(zv::test::matchesScreenshot(draw(renderer, "ri_sphere_cut"), expected("ri_sphere_cut")));
}

TEST_F(RenderingScreenshots, StainedBlockBesideATransparentRegion)
{
    StainingProbe renderer;
    renderer.setEmptyStainedRIVolume();
    // Left half: an opaque red block in the middle slices; right half: green voxels of alpha 0.
    renderer.setStainedRIVolume(stainedVolume(Z, Y, X, [](int k, int j, int i) {
        if (i >= 8 && i < 28 && j >= 16 && j < 48 && k >= 8 && k < 24)
            return rgba(255, 0, 0, 255);
        if (i >= 36 && i < 56 && j >= 16 && j < 48)
            return rgba(0, 255, 0, 0);
        return rgba(0, 0, 0, 0);
    }));
    renderer.toggleAxes(true);
    renderer.toggleText(false);
    EXPECT_TRUE(zv::test::matchesScreenshot(draw(renderer, "stained_red_block"), expected("stained_red_block")));
}

TEST_F(RenderingScreenshots, AxesAndCaptionOnAndOff)
{
    for (const bool on : {true, false}) {
        const std::string name = on ? "ri_sphere_axes_caption_on" : "ri_sphere_axes_caption_off";
        SCOPED_TRACE(name);
        RIProbe renderer;
        showPhantom(renderer);
        renderer.setFrameTime(3'723'500);
        renderer.toggleAxes(on);
        renderer.toggleText(on);
        EXPECT_TRUE(zv::test::matchesScreenshot(draw(renderer, name), expected(name)));
    }
}

TEST_F(RenderingScreenshots, NextVolumeOfEqualExtentsIsDrawn)
{
    RIProbe renderer;
    showPhantom(renderer);
    OffscreenView view(renderer.renderer());
    renderer.renderer()->ResetCamera();
    const QImage sphere = view.grab("next_volume_first");
    // Same extents, other voxels: a solid block of 1.38 across the whole volume.
    renderer.setRIVolume(riVolume(Z, Y, X, [](int, int, int) { return 1.38f; }));
    const QImage block = view.grab("next_volume_second");
    EXPECT_GT(zv::test::screenshotDifference(block, sphere), 256 * 256 / 10);
}

} // namespace
} // namespace zv::Rendering::test
