#pragma once

// The common base of the volume renderers: one VTK scene (box, outline, cut contour of the
// cutting plane, cube axes, time caption, the vtkRenderer with its camera) that a client adds to
// its own render window. The library draws nothing itself.
//
// Thread: a renderer, its scene and the VTK objects in it are used from one thread at a time
// (the 3D view's GUI thread, or the export's thread that created it).

#include <rendering/RenderingParams.h>

#include <zvtools/ColorMap.h>

#include <QObject>

#include <vtkCamera.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class vtkImageImport;
class vtkVolumeProperty;

namespace zv::Rendering {

class VtkRenderer : public QObject
{
    Q_OBJECT

public:
    /// The scene of one renderer (defined in the library's private PrivateBaseData.h).
    struct PrivateBaseData;

    /// Takes ownership of scene; white background, the stored visibility switches
    /// ("3DWindow/AxesDisplay", "3DWindow/TextDisplay", true when absent) and the default
    /// cutting plane, which clips nothing.
    VtkRenderer(PrivateBaseData* scene, QObject* parent);
    ~VtkRenderer() override;

    /// A new counted reference to the scene's renderer, for the client's render window.
    vtkSmartPointer<vtkRenderer> renderer();

    /// A copy of the stored view state.
    virtual RenderingParams renderingParams() const;

public slots:
    /// Plane, axes and text switches, colour map and camera, in this order.
    virtual void setRenderingParams(const zv::Rendering::RenderingParams& params);
    /// Caption "Time: HH:MM:SS.cc" of the elapsed ms, as the time panel writes it (hours do not wrap).
    void setFrameTime(int64_t ms);
    /// No caption: nothing of an earlier file's time stays on view.
    void clearFrameTime();
    /// Points the camera, keeping its direction and view-up, so that the volume's box, centred,
    /// covers most of the view (its larger side on screen, seven tenths of the view's).
    void frameScene();
    /// Stores the six plane values (origin in normalised volume coordinates, normal) and applies them.
    void setPlaneParams(const double* params);
    virtual void setColorMap(const zv::ColorMap* func) = 0;
    /// Copies source's state into the scene's active camera (null: left as it is), then keeps the
    /// active camera's address in the stored state.
    void copyCameraState(vtkCamera* source);
    /// Box outline and cut contour.
    void toggleAxes(bool show);
    /// Time caption and cube axes (these only while the scene holds a volume, see setAxesTextsWanted).
    void toggleText(bool show);

protected:
    /// Applies six plane values to scene without storing them.
    static void setPlaneParams(const double* params, PrivateBaseData* scene);

    /// What differs between the two kinds of scene, run at its place in the common construction.
    struct SceneKind
    {
        /// Scalar type and component count of the importer.
        void (*importer)(vtkImageImport& importer);
        /// Component mode, scalar and gradient opacity of component 0.
        void (*transfer)(vtkVolumeProperty& property);
        /// Interpolation, set after the lighting coefficients.
        void (*interpolation)(vtkVolumeProperty& property);
    };
    static PrivateBaseData* buildScene(const SceneKind& kind);

    PrivateBaseData& scene() const { return *m_scene; }
    RenderingParams& storedParams() { return m_params; }

    /// Replaces the scene by a fresh one and applies what construction applies (white
    /// background, stored switches); a stored camera carries its state over and is re-pointed to
    /// the new scene's camera, so that it never refers into the discarded scene.
    void replaceScene(PrivateBaseData* scene);

    /// First step of adopting a volume: true when the importer must be pointed at a buffer of
    /// the new extents (they differ from the current ones, or the importer has no buffer yet), in
    /// which case the extents are already stored and set on the importer.
    bool adoptExtents(int z, int y, int x);
    /// Points the importer at the start of the renderer's buffer.
    void pointImporterAt(void* buffer);
    /// The remaining steps once the voxels are in the buffer: spacing from the voxel size
    /// (metres), box, axes and their labels, then the importer re-read and the scene marked
    /// modified.
    void adoptGeometry(double width, double height, double depth);
    /// Whether the scene's volume is one whose axes are worth titles and labels: the empty volume
    /// that stands for no file gets none, as a scene that never had a volume.
    void setAxesTextsWanted(bool wanted);
    /// The box (and the axes' bounds) of a scene that never had a volume, whatever volume the
    /// scene holds: the empty volume's own box is a speck.
    void showDefaultBox();

    /// Refuses a volume of these extents whose data pointer is null or whose extents are not all
    /// positive: zv::LogicError, logged on "rendering". Nothing in the scene changes.
    static void checkVoxels(const void* data, int z, int y, int x);
    /// Copies z slices of sliceBytes from source into target in reverse order: target slice k
    /// receives source slice z - 1 - k.
    static void copyReversedSlices(void* target, const void* source, int z, std::size_t sliceBytes);

private:
    std::unique_ptr<PrivateBaseData> m_scene;
    RenderingParams m_params{};
    bool m_axesTextsWanted = true;
};

} // namespace zv::Rendering
