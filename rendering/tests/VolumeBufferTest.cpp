// How the renderers copy volumes into their own buffers and point the scene's importer at them.

#include "RendererProbe.h"

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>

#include <zvtools/Exception.h>

#include <vtkImageData.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace zv::Rendering::test {
namespace {

/// VTK's warnings, kept instead of shown.
class WarningsWindow : public vtkOutputWindow
{
public:
    // VTK objects are reference counted and created through New; the body comes from
    // vtkStandardNewMacro below.
    static WarningsWindow* New();
    vtkTypeMacro(WarningsWindow, vtkOutputWindow);
    // VTK reports warnings of objects and generic warnings through two different calls, so both
    // are collected. Each text is copied into a string of its own.
    void DisplayWarningText(const char* text) override { warnings.emplace_back(text); }
    void DisplayGenericWarningText(const char* text) override { warnings.emplace_back(text); }
    std::vector<std::string> warnings;
};

vtkStandardNewMacro(WarningsWindow);

/// The process's VTK output window replaced while the guard lives.
class VtkWarnings
{
public:
    // SetInstance drops VTK's reference to the window it replaces. The smart pointer takes its own
    // reference first, so the previous window survives until the destructor puts it back.
    VtkWarnings() : m_previous(vtkOutputWindow::GetInstance()), m_window(vtkSmartPointer<WarningsWindow>::New())
    {
        vtkOutputWindow::SetInstance(m_window);
    }
    // A copy would restore the previous window a second time, possibly while another guard is
    // still in use.
    VtkWarnings(const VtkWarnings&) = delete;
    VtkWarnings& operator=(const VtkWarnings&) = delete;
    ~VtkWarnings() { vtkOutputWindow::SetInstance(m_previous); }
    const std::vector<std::string>& all() const { return m_window->warnings; }

private:
    vtkSmartPointer<vtkOutputWindow> m_previous;
    vtkSmartPointer<WarningsWindow> m_window;
};

// Extents are inclusive first and last indices in x, y, z order, so a width of 4 reads as 0, 3.
std::array<int, 6> wholeExtent(vtkImageImport& importer)
{
    std::array<int, 6> extent{};
    importer.GetWholeExtent(extent.data());
    return extent;
}

/// The float the importer's image holds at (x, y, z).
float importedRI(VtkRenderer::PrivateBaseData& scene, int x, int y, int z)
{
    // GetOutput does not run the importer. What is read here is the image from its last update, so
    // the check also covers that the setter has brought the pipeline up to date.
    vtkImageData* image = scene.importer->GetOutput();
    return static_cast<float>(image->GetScalarComponentAsDouble(x, y, z, 0));
}

// Gives each index decimals of its own, so a swapped axis or a wrong slice changes the value:
// slice 2, row 1, column 3 gives 3.0103. This holds while rows and columns stay below 100.
float sliceValue(int k, int j, int i)
{
    return 1.0f + static_cast<float>(k) + 0.01f * static_cast<float>(j) + 0.0001f * static_cast<float>(i);
}

TEST(VolumeBuffers, FirstVolumeSliceBecomesTheHighestZ)
{
    RIProbe renderer;
    renderer.setRIVolume(riVolume(3, 2, 4, sliceValue));
    auto& scene = renderer.scene();
    // Three slices of two rows and four columns: the arguments run from slices to columns, the
    // extent from x to z.
    EXPECT_EQ(wholeExtent(*scene.importer), (std::array<int, 6>{0, 3, 0, 1, 0, 2}));
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_FLOAT_EQ(importedRI(scene, x, y, z), sliceValue(2 - z, y, x)) << x << "," << y << "," << z;

    StainingProbe stained;
    stained.setStainedRIVolume(stainedVolume(2, 1, 1, [](int k, int, int) { return rgba(10u + k, 20, 30, 40); }));
    // Each voxel is four bytes in the order red, green, blue, alpha. Slice 1, with red 11, comes
    // first in memory because the slices are stored in reverse.
    const auto* bytes = static_cast<const unsigned char*>(stained.scene().importer->GetImportVoidPointer());
    EXPECT_EQ(std::vector<int>(bytes, bytes + 8), (std::vector<int>{11, 20, 30, 40, 10, 20, 30, 40}));
}

TEST(VolumeBuffers, EqualExtentsReuseTheBuffer)
{
    RIProbe renderer;
    auto& scene = renderer.scene();
    renderer.setRIVolume(riVolume(4, 5, 6, sliceValue));
    void* buffer = scene.importer->GetImportVoidPointer();
    const auto extent = wholeExtent(*scene.importer);
    // The doubled values tell the second volume from the first. Since the pointer and the extent
    // stay the same, the importer would not notice the new contents by itself and has to be told,
    // or the image would keep the old voxels. At (5, 4, 0) the expected value is 2 * 4.0405 =
    // 8.081.
    renderer.setRIVolume(riVolume(4, 5, 6, [](int k, int j, int i) { return 2.0f * sliceValue(k, j, i); }));
    EXPECT_EQ(scene.importer->GetImportVoidPointer(), buffer);
    EXPECT_EQ(wholeExtent(*scene.importer), extent);
    // The image hands on the second volume's voxels.
    EXPECT_FLOAT_EQ(importedRI(scene, 5, 4, 0), 2.0f * sliceValue(3, 4, 5));
}

TEST(VolumeBuffers, EmptyThenFullSizeVolumeResizesTwiceAndRepoints)
{
    RIProbe renderer;
    auto& scene = renderer.scene();
    // Installed before the first volume, so it collects warnings from growing the buffer as well
    // as from going back to the empty volume.
    const VtkWarnings warnings;
    renderer.setEmptyRIVolume();
    // The empty volume is a single voxel of value 0, not an image without points.
    EXPECT_EQ(wholeExtent(*scene.importer), (std::array<int, 6>{0, 0, 0, 0, 0, 0}));
    double spacing[3];
    scene.importer->GetDataSpacing(spacing);
    EXPECT_DOUBLE_EQ(spacing[1], 0.5);
    EXPECT_DOUBLE_EQ(spacing[2], 0.5);
    EXPECT_FLOAT_EQ(importedRI(scene, 0, 0, 0), 0.0f);

    renderer.setRIVolume(riVolume(96, 512, 512, [](int k, int j, int i) { return float(k) + (i == j ? 0.5f : 0.0f); }));
    EXPECT_EQ(wholeExtent(*scene.importer), (std::array<int, 6>{0, 511, 0, 511, 0, 95}));
    const auto* voxels = static_cast<const float*>(scene.importer->GetImportVoidPointer());
    // The first value in memory is row 0, column 0 of slice 95, on the diagonal: 95 + 0.5. The
    // last one is row 511, column 511 of slice 0, which gives 0.5.
    EXPECT_FLOAT_EQ(voxels[0], 95.5f);
    EXPECT_FLOAT_EQ(voxels[96u * 512u * 512u - 1], 0.5f);
    // z = 95 is slice 0 and x differs from y, so the value is 0. One line below, z = 1 is slice
    // 94, on the diagonal.
    EXPECT_FLOAT_EQ(importedRI(scene, 511, 0, 95), 0.0f);
    EXPECT_FLOAT_EQ(importedRI(scene, 100, 100, 1), 94.5f);

    // The single voxel of the empty volume, whose whole extent is all zeros, is no cause for a
    // warning in the user's log; nor is the empty stained volume shown beside a volume.
    StainingProbe stained;
    stained.setEmptyStainedRIVolume();
    EXPECT_EQ(wholeExtent(*stained.scene().importer), (std::array<int, 6>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(stained.scene().importer->GetOutput()->GetNumberOfPoints(), 1);
    renderer.setEmptyRIVolume();
    EXPECT_FLOAT_EQ(importedRI(scene, 0, 0, 0), 0.0f);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(warnings.all().empty()) << warnings.all().front();
}

TEST(VolumeBuffers, VolumeAfterClearSceneIsRepointed)
{
    StainingProbe renderer;
    renderer.setStainedRIVolume(stainedVolume(2, 2, 2, [](int, int, int) { return rgba(1, 2, 3, 4); }));
    renderer.clearScene();
    auto& scene = renderer.scene();
    // The new scene's importer has no data yet. The next volume must be connected even though its
    // extents match the defaults; comparing extents alone would leave this pointer null.
    EXPECT_EQ(scene.importer->GetImportVoidPointer(), nullptr);
    // The default extents: adopted in full all the same.
    renderer.setStainedRIVolume(
        stainedVolume(96, 512, 512, [](int k, int, int i) { return rgba(i % 256, 0, 0, k == 0 ? 255 : 0); }));
    const auto* bytes = static_cast<const unsigned char*>(scene.importer->GetImportVoidPointer());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(wholeExtent(*scene.importer), (std::array<int, 6>{0, 511, 0, 511, 0, 95}));
    vtkImageData* image = scene.importer->GetOutput();
    EXPECT_EQ(image->GetNumberOfScalarComponents(), 4);
    // z = 95 holds slice 0, the one slice with alpha 255, and red equals the column, 7. At z = 0
    // lies slice 95 with alpha 0.
    EXPECT_EQ(image->GetScalarComponentAsDouble(7, 0, 95, 0), 7.0);
    EXPECT_EQ(image->GetScalarComponentAsDouble(7, 0, 95, 3), 255.0);
    EXPECT_EQ(image->GetScalarComponentAsDouble(7, 0, 0, 3), 0.0);
}

TEST(VolumeBuffers, VolumeWithoutVoxelsIsRefusedAndThePreviousOneStays)
{
    const struct
    {
        const char* name;
        framedata::RIVol ri;
        framedata::StainedRIVol stained;
        // An empty message marks the case whose text is built from the extents and spelled out in
        // the loop.
        std::string message;
    } cases[] = {
        {"no data", framedata::RIVol(), framedata::StainedRIVol(), "Volume holds no voxel data"},
        {"an empty extent", riVolume(0, 4, 4, sliceValue), stainedVolume(3, 0, 2, [](int, int, int) { return 0u; }),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RIProbe renderer;
        renderer.setRIVolume(riVolume(2, 3, 4, sliceValue));
        auto& scene = renderer.scene();
        void* buffer = scene.importer->GetImportVoidPointer();
        // Starts after the first volume has been accepted, so only the refused call is counted.
        // Exactly one line is expected, which rules out logging the same error at several levels.
        zv::test::LogCapture log;
        const std::string message = zv::test::messageOf<LogicError>([&] { renderer.setRIVolume(c.ri); });
        if (!c.message.empty())
            EXPECT_EQ(message, c.message);
        else
            EXPECT_EQ(message, "Volume extents 0 x 4 x 4 hold no voxels");
        EXPECT_EQ(log.matching("[rendering").size(), 1u);
        EXPECT_TRUE(log.contains(" " + message, spdlog::level::err));
        // The refusal has to come before the buffer or the importer is touched: pointer, extent
        // and voxels are still those of the first volume. (3, 2, 0) is slice 1, row 2, column 3,
        // or 2.0203.
        EXPECT_EQ(scene.importer->GetImportVoidPointer(), buffer);
        EXPECT_EQ(wholeExtent(*scene.importer), (std::array<int, 6>{0, 3, 0, 2, 0, 1}));
        EXPECT_FLOAT_EQ(importedRI(scene, 3, 2, 0), sliceValue(1, 2, 3));

        StainingProbe stained;
        stained.setStainedRIVolume(stainedVolume(1, 1, 2, [](int, int, int i) { return rgba(9u + i, 0, 0, 255); }));
        EXPECT_THROW(stained.setStainedRIVolume(c.stained), LogicError);
        const auto* bytes = static_cast<const unsigned char*>(stained.scene().importer->GetImportVoidPointer());
        // Byte 4 is the red of the second voxel, 9 + 1 = 10, still there after the refused volume.
        EXPECT_EQ(bytes[4], 10);
        EXPECT_EQ(wholeExtent(*stained.scene().importer), (std::array<int, 6>{0, 1, 0, 0, 0, 0}));
    }
}

} // namespace
} // namespace zv::Rendering::test
