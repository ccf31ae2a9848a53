// The scene both renderers share, checked without drawing: caption, cutting plane, visibility
// switches and their stored settings, applied view state, geometry of a volume.

#include "RendererProbe.h"

#include <zvtools/ColorMap.h>

#include <QSettings>

#include <vtkColorTransferFunction.h>
#include <vtkPlane.h>
#include <vtkPlaneCollection.h>
#include <vtkPolyData.h>
#include <vtkTextActor.h>

#include <gtest/gtest.h>

#include <string>

namespace zv::Rendering::test {
namespace {

class RendererScene : public ::testing::Test
{
protected:
    // The axes and text switches are stored in QSettings, which outlives both the renderer and the
    // test. Without this clear, values written by one test would be read by the renderers that
    // later tests construct. TearDown also runs after a failed ASSERT, so an aborted test leaves
    // nothing behind.
    void TearDown() override { QSettings().clear(); }
};

// Fetches the one plane a mapper is expected to clip with. ASSERT macros need a function returning
// void, so problems are recorded with EXPECT and a missing collection comes back as null; the
// caller decides whether to stop. The pointer is borrowed from the mapper's collection and must
// not be deleted.
vtkPlane* clippingPlane(vtkAbstractMapper& mapper)
{
    vtkPlaneCollection* planes = mapper.GetClippingPlanes();
    EXPECT_NE(planes, nullptr);
    EXPECT_EQ(planes ? planes->GetNumberOfItems() : 0, 1);
    return planes ? planes->GetItem(0) : nullptr;
}

TEST_F(RendererScene, CaptionShowsTheElapsedTimeAsTheTimePanelDoes)
{
    // Hundredths are cut off, not rounded: 59'999 ms gives 59.99 and not 60.00. 3'723'500 ms is
    // 3600 + 120 + 3.5 seconds, hence 01:02:03.50. The hours neither wrap at a day nor stop at two
    // digits, as the 100-hour case shows.
    const struct
    {
        int64_t ms;
        const char* caption;
    } cases[] = {
        {0, "Time: 00:00:00.00"},
        {59'999, "Time: 00:00:59.99"},
        {3'723'500, "Time: 01:02:03.50"},
        {100LL * 3600 * 1000, "Time: 100:00:00.00"},
    };
    // One renderer runs through all the cases, so each call also has to replace the caption left
    // by the one before.
    RIProbe renderer;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        renderer.setFrameTime(c.ms);
        EXPECT_EQ(std::string(renderer.scene().textActor->GetInput()), c.caption);
    }
}

TEST_F(RendererScene, DefaultPlaneClipsNothingAndLeavesTheCutEmpty)
{
    RIProbe renderer;
    auto& scene = renderer.scene();
    // The first three values are offsets in half extents from the box centre, the last three the
    // normal. By that rule an offset of 96 puts the origin at z = 96 + 96 * 96 = 9312, far above
    // the box. With the normal pointing down, the plane function is 9312 - z, still 9120 at the
    // top face z = 192. VTK mappers keep the side where the function is positive, so nothing is
    // clipped.
    EXPECT_EQ(renderer.renderingParams().planeParams, (std::array<double, 6>{0, 0, 96, 0, 0, -1}));
    // The volume and the outline are clipped by separate mappers, so both are checked. The casts
    // give the braced list one element type, which the range-for needs to deduce.
    for (vtkAbstractMapper* mapper :
         {static_cast<vtkAbstractMapper*>(scene.volumeMapper), static_cast<vtkAbstractMapper*>(scene.outlineMapper)}) {
        vtkPlane* plane = clippingPlane(*mapper);
        ASSERT_NE(plane, nullptr);
        // Every corner of the default 512 x 512 x 192 box lies on the kept side.
        for (double x : {0.0, 512.0})
            for (double y : {0.0, 512.0})
                for (double z : {0.0, 192.0})
                    EXPECT_GT(plane->EvaluateFunction(x, y, z), 0.0);
    }
    EXPECT_EQ(scene.cutter->GetOutput()->GetNumberOfPoints(), 0);
}

TEST_F(RendererScene, CentredPlaneHasItsOriginAtTheBoxCentre)
{
    RIProbe renderer;
    const double centred[6] = {0, 0, 0, 0, 0, 1};
    // The call has to leave the cutter executed: GetOutput further down returns the result of the
    // last run and does not update the filter itself.
    renderer.setPlaneParams(centred);
    auto& scene = renderer.scene();
    vtkPlane* plane = clippingPlane(*scene.volumeMapper);
    ASSERT_NE(plane, nullptr);
    // Both mappers and the cutter hold the very same vtkPlane object, so the clipped volume, the
    // clipped outline and the cut contour cannot drift apart when the plane moves.
    EXPECT_EQ(clippingPlane(*scene.outlineMapper), plane);
    EXPECT_EQ(scene.cutter->GetCutFunction(), plane);
    double origin[3];
    double normal[3];
    plane->GetOrigin(origin);
    plane->GetNormal(normal);
    // The default box is 512 x 512 x 192, so its halves are 256, 256 and 96, and offsets of 0 add
    // nothing to them.
    EXPECT_DOUBLE_EQ(origin[0], 256.0);
    EXPECT_DOUBLE_EQ(origin[1], 256.0);
    EXPECT_DOUBLE_EQ(origin[2], 96.0);
    EXPECT_DOUBLE_EQ(normal[2], 1.0);
    // The plane through the middle of the box cuts its four sides.
    EXPECT_GT(scene.cutter->GetOutput()->GetNumberOfPoints(), 0);
}

// Pins down the rounding of the half extents. The extents are odd because even ones would give the
// same result with integer and with floating-point division.
TEST_F(RendererScene, HalfExtentsAreIntegerHalves)
{
    RIProbe renderer;
    // The extents are given as slices, rows, columns: 3 slices, 7 rows and 5 columns. The x half
    // therefore comes from the last number and the z half from the first.
    renderer.setRIVolume(riVolume(3, 7, 5, [](int, int, int) { return 1.33f; }));
    const double lowCorner[6] = {-1, -1, -1, 0, 0, 1};
    renderer.setPlaneParams(lowCorner);
    double origin[3];
    clippingPlane(*renderer.scene().volumeMapper)->GetOrigin(origin);
    // hx = 5 / 2 = 2, hy = 7 / 2 = 3, hz = (3 / 2) * 2 = 2: each origin is h - h = 0, and the
    // high face gives 2h.
    EXPECT_DOUBLE_EQ(origin[0], 0.0);
    // Offsets of 1 give 2h, that is 4, 6 and 4, while the box ends at 5, 7 and 6 (3 slices with a
    // spacing of 2). The fraction dropped from each half is doubled here.
    const double highCorner[6] = {1, 1, 1, 0, 0, 1};
    renderer.setPlaneParams(highCorner);
    clippingPlane(*renderer.scene().volumeMapper)->GetOrigin(origin);
    EXPECT_DOUBLE_EQ(origin[0], 4.0);
    EXPECT_DOUBLE_EQ(origin[1], 6.0);
    EXPECT_DOUBLE_EQ(origin[2], 4.0);
}

// The axes switch controls the outline and the cut contour. The labelled cube axes belong to the
// text switch, together with the caption. All four combinations are tried so that a switch
// reaching into the other's actors shows up.
TEST_F(RendererScene, SwitchesHideTheirOwnActors)
{
    const struct
    {
        bool axes;
        bool text;
    } cases[] = {{true, true}, {false, true}, {true, false}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("axes ") + (c.axes ? "on" : "off") + ", text " + (c.text ? "on" : "off"));
        // A new renderer for each case keeps the visibility set by one combination from hiding a
        // toggle that has no effect in the next.
        StainingProbe renderer;
        renderer.toggleAxes(c.axes);
        renderer.toggleText(c.text);
        auto& scene = renderer.scene();
        // GetVisibility returns a VTK integer type; the comparison with 0 turns it into a bool
        // that can be compared with the switch.
        EXPECT_EQ(scene.outlineActor->GetVisibility() != 0, c.axes);
        EXPECT_EQ(scene.cutActor->GetVisibility() != 0, c.axes);
        EXPECT_EQ(scene.textActor->GetVisibility() != 0, c.text);
        EXPECT_EQ(scene.cubeAxes->GetVisibility() != 0, c.text);
        EXPECT_EQ(renderer.renderingParams().showAxes, c.axes);
        EXPECT_EQ(renderer.renderingParams().showText, c.text);
    }
}

// Applies a record in which everything is zero, false or null. Null pointers mean "keep what is
// there" for the colour map and the camera, while the false switches and the zero plane are real
// values and take effect.
TEST_F(RendererScene, ValueInitialisedParamsHideEverythingAndKeepColoursAndCamera)
{
    RIProbe renderer;
    auto& scene = renderer.scene();
    vtkCamera* camera = scene.renderer->GetActiveCamera();
    double position[3];
    camera->GetPosition(position);
    double background[3];
    scene.renderer->GetBackground(background);
    double colorBefore[3];
    // 1.34 lies inside the starting range of 1.33 to 1.36, so the sample is a colour from within
    // the map and not the clamped colour of one of its ends.
    scene.volumeProperty->GetRGBTransferFunction(0)->GetColor(1.34, colorBefore);

    renderer.setRenderingParams(RenderingParams{});

    EXPECT_FALSE(scene.outlineActor->GetVisibility());
    EXPECT_FALSE(scene.cutActor->GetVisibility());
    EXPECT_FALSE(scene.textActor->GetVisibility());
    EXPECT_FALSE(scene.cubeAxes->GetVisibility());
    // The stored record still names the grayscale map and the scene's camera, although the record
    // passed in held null for both. Readers of renderingParams thus get the state in force, not
    // the last input.
    const RenderingParams stored = renderer.renderingParams();
    EXPECT_EQ(stored.colorMap, &ColorMap::GRAYSCALE);
    // The density's ramp re-applies the same map over the same range.
    double colorAfter[3];
    // The transfer function is fetched again and not kept from before the call, so the check holds
    // whether the renderer refills the function or installs another one.
    scene.volumeProperty->GetRGBTransferFunction(0)->GetColor(1.34, colorAfter);
    // Plain arrays would be compared by address; copying them into vectors makes EXPECT_EQ compare
    // the three values.
    EXPECT_EQ(std::vector<double>(colorAfter, colorAfter + 3), std::vector<double>(colorBefore, colorBefore + 3));
    double after[3];
    scene.renderer->GetBackground(after);
    EXPECT_EQ(std::vector<double>(after, after + 3), std::vector<double>(background, background + 3));
    EXPECT_EQ(stored.camera, camera);
    EXPECT_EQ(scene.renderer->GetActiveCamera(), camera);
    double positionAfter[3];
    camera->GetPosition(positionAfter);
    EXPECT_EQ(std::vector<double>(positionAfter, positionAfter + 3), std::vector<double>(position, position + 3));
    // The plane goes through the box centre with a zero normal.
    double origin[3];
    // The normal is kept as given, neither normalised nor replaced by a default, so the plane
    // function is 0 at every point.
    double normal[3];
    clippingPlane(*scene.volumeMapper)->GetOrigin(origin);
    clippingPlane(*scene.volumeMapper)->GetNormal(normal);
    EXPECT_DOUBLE_EQ(origin[0], 256.0);
    EXPECT_DOUBLE_EQ(origin[1], 256.0);
    EXPECT_DOUBLE_EQ(origin[2], 96.0);
    EXPECT_EQ(std::vector<double>(normal, normal + 3), std::vector<double>(3, 0.0));
}

TEST_F(RendererScene, CameraStateIsCopiedIntoTheSceneCamera)
{
    RIProbe source;
    // This camera belongs to the source probe's scene, so source has to live as long as other is
    // used.
    vtkCamera* other = source.scene().renderer->GetActiveCamera();
    other->SetPosition(1.0, 2.0, 3.0);
    StainingProbe renderer;
    vtkCamera* own = renderer.scene().renderer->GetActiveCamera();
    renderer.copyCameraState(other);
    double position[3];
    own->GetPosition(position);
    EXPECT_EQ(std::vector<double>(position, position + 3), (std::vector<double>{1.0, 2.0, 3.0}));
    // Only the state is copied. The stored pointer is the renderer's own camera, so it does not
    // depend on how long the caller's camera lives.
    EXPECT_EQ(renderer.renderingParams().camera, own);
    // A null camera is accepted and ignored: the position copied before stays.
    renderer.copyCameraState(nullptr);
    own->GetPosition(position);
    EXPECT_EQ(std::vector<double>(position, position + 3), (std::vector<double>{1.0, 2.0, 3.0}));
}

TEST_F(RendererScene, VolumeGeometryFollowsItsVoxelSize)
{
    // Spacing is measured in column widths and labels in micrometres. In the second case a row is
    // 0.1 / 0.2 = 0.5 columns high, so six rows span 3 columns, or 3 * 0.2 = 0.6 um. Four slices
    // of 0.5 span 2 columns, and the z label is half of that, 0.2 um. The third case cannot divide
    // by its zero width, so it falls back to a fixed spacing although height and depth are set.
    const struct
    {
        double w, h, d;
        double spacingY, spacingZ;
        double labelX, labelY, labelZ;
    } cases[] = {
        // 8 columns of 0.2 um, 6 rows of 0.2 um, 4 slices of 0.4 um: labels in micrometres.
        {0.2, 0.2, 0.4, 1.0, 2.0, 8 * 0.2, 6 * 0.2, 8 * 0.2 / 2},
        {0.2, 0.1, 0.1, 0.5, 0.5, 8 * 0.2, 3 * 0.2, 2 * 0.2 / 2},
        // No width: spacing (1, 1, 2) and zero label ranges.
        {0.0, 0.1, 0.3, 1.0, 2.0, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        RIProbe renderer;
        renderer.setRIVolume(riVolume(
            4, 6, 8, [](int, int, int) { return 1.33f; }, c.w, c.h, c.d));
        auto& scene = renderer.scene();
        double spacing[3];
        scene.importer->GetDataSpacing(spacing);
        // The column width is the unit, so x is exactly 1. The other two are quotients of decimal
        // fractions and may be off in the last bits, hence the tolerance.
        EXPECT_DOUBLE_EQ(spacing[0], 1.0);
        EXPECT_NEAR(spacing[1], c.spacingY, 1e-12);
        EXPECT_NEAR(spacing[2], c.spacingZ, 1e-12);
        EXPECT_DOUBLE_EQ(scene.cubeSource->GetXLength(), 8.0);
        EXPECT_NEAR(scene.cubeSource->GetYLength(), 6 * c.spacingY, 1e-12);
        EXPECT_NEAR(scene.cubeSource->GetZLength(), 4 * c.spacingZ, 1e-12);
        // A cube source is placed by its centre, so the centre has to sit at half the depth for
        // the box to start at z = 0, where the image data starts.
        double* center = scene.cubeSource->GetCenter();
        EXPECT_NEAR(center[2], 4 * c.spacingZ / 2, 1e-12);
        double* range = scene.cubeAxes->GetXAxisRange();
        EXPECT_DOUBLE_EQ(range[0], 0.0);
        EXPECT_NEAR(range[1], c.labelX, 1e-12);
        range = scene.cubeAxes->GetYAxisRange();
        EXPECT_NEAR(range[1], c.labelY, 1e-12);
        range = scene.cubeAxes->GetZAxisRange();
        // The z labels run symmetrically about the middle of the box, from -0.8 to 0.8 um in the
        // first case, whereas the x labels start at 0.
        EXPECT_NEAR(range[0], -c.labelZ, 1e-12);
        EXPECT_NEAR(range[1], c.labelZ, 1e-12);
        // The unit is expected in the zero-width case too, where the label ranges are all zero.
        for (const char* units :
             {scene.cubeAxes->GetXUnits(), scene.cubeAxes->GetYUnits(), scene.cubeAxes->GetZUnits()})
            EXPECT_EQ(std::string(units), "um");
        // The axes frame the box itself.
        double* bounds = scene.cubeAxes->GetBounds();
        // Bounds are in scene units, not in micrometres: the x axis spans 8 columns here even
        // where its labels end at 1.6 um.
        EXPECT_DOUBLE_EQ(bounds[0], 0.0);
        EXPECT_DOUBLE_EQ(bounds[1], 8.0);
        EXPECT_DOUBLE_EQ(bounds[2], 0.0);
        EXPECT_NEAR(bounds[3], 6 * c.spacingY, 1e-12);
        EXPECT_DOUBLE_EQ(bounds[4], 0.0);
        EXPECT_NEAR(bounds[5], 4 * c.spacingZ, 1e-12);
    }
}

TEST_F(RendererScene, StoredSwitchesAreReadAtConstructionAndByClearScene)
{
    {
        QSettings settings;
        settings.setValue("3DWindow/AxesDisplay", false);
        settings.setValue("3DWindow/TextDisplay", false);
    }
    // The probes are built after the settings are written, because construction is one of the two
    // moments at which this test expects them to be read.
    RIProbe ri;
    StainingProbe stained;
    for (VtkRenderer::PrivateBaseData* scene : {&ri.scene(), &stained.scene()}) {
        EXPECT_FALSE(scene->outlineActor->GetVisibility());
        EXPECT_FALSE(scene->cutActor->GetVisibility());
        EXPECT_FALSE(scene->textActor->GetVisibility());
        EXPECT_FALSE(scene->cubeAxes->GetVisibility());
    }
    EXPECT_FALSE(ri.renderingParams().showAxes);
    EXPECT_FALSE(ri.renderingParams().showText);

    // Only the text key changes. After clearScene the text actors must come back while the outline
    // stays hidden, which shows that each key is read by itself.
    QSettings().setValue("3DWindow/TextDisplay", true);
    stained.clearScene();
    // The scene is fetched after clearScene, since that call replaces the scene and a reference
    // taken earlier would not show the new actors.
    auto& scene = stained.scene();
    EXPECT_FALSE(scene.outlineActor->GetVisibility());
    EXPECT_TRUE(scene.textActor->GetVisibility());
    EXPECT_TRUE(scene.cubeAxes->GetVisibility());

    // With no stored keys both switches count as on.
    QSettings().clear();
    StainingProbe defaults;
    EXPECT_TRUE(defaults.scene().outlineActor->GetVisibility());
    EXPECT_TRUE(defaults.scene().textActor->GetVisibility());
}

TEST_F(RendererScene, ClearSceneRepointsTheStoredCamera)
{
    StainingProbe renderer;
    vtkCamera* before = renderer.scene().renderer->GetActiveCamera();
    before->SetPosition(10.0, 20.0, 30.0);
    renderer.copyCameraState(before);
    // A client's window keeps the old scene alive as long as it holds its renderer.
    vtkSmartPointer<vtkRenderer> old = renderer.renderer();
    renderer.clearScene();
    vtkCamera* after = renderer.scene().renderer->GetActiveCamera();
    // The old renderer is still referenced by the smart pointer, so its address cannot be reused
    // for the new one and the inequality really proves a replacement.
    EXPECT_NE(renderer.renderer(), old);
    // The stored camera is a plain pointer and must follow the new scene; the old camera goes away
    // once the last holder of the old renderer lets go. The position is carried over, so the
    // user's view survives the clear.
    EXPECT_EQ(renderer.renderingParams().camera, after);
    double position[3];
    after->GetPosition(position);
    EXPECT_EQ(std::vector<double>(position, position + 3), (std::vector<double>{10.0, 20.0, 30.0}));
    double background[3];
    renderer.scene().renderer->GetBackground(background);
    // The new scene of the stained renderer has a white background.
    EXPECT_EQ(std::vector<double>(background, background + 3), std::vector<double>(3, 1.0));
}

} // namespace
} // namespace zv::Rendering::test
