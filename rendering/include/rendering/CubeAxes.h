#pragma once

// The labelled axes around a renderer's box: VTK's cube axes, whose tick labels and titles are
// laid out before each render so that none of them runs into another or into the view's caption.
// The labels of an axis that are too crowded on screen, or seen nearly edge on, are left out
// together until the view leaves room for them again; a title that would meet a kept text too.
//
// Thread: the thread that renders the scene.

#include <vtkCubeAxesActor.h>
#include <vtkSmartPointer.h>
#include <vtkTextActor.h>

#include <array>
#include <vector>

class vtkAxisActor;
class vtkRenderer;
class vtkViewport;

namespace zv::Rendering {

class CubeAxes : public vtkCubeAxesActor
{
public:
    static CubeAxes* New();
    vtkTypeMacro(CubeAxes, vtkCubeAxesActor);

    /// Display rectangle of one text: left, bottom, right, top in pixels.
    using TextBox = std::array<double, 4>;

    /// A caption of the same view that the texts of the axes leave free (null: none).
    void keepClearOf(vtkTextActor* caption);

    int RenderOpaqueGeometry(vtkViewport* viewport) override;

    /// The rectangles of the labels and titles drawn by the last render into renderer.
    std::vector<TextBox> drawnTextBoxes(vtkRenderer* renderer);

protected:
    CubeAxes() = default;
    ~CubeAxes() override = default;

private:
    CubeAxes(const CubeAxes&) = delete;
    void operator=(const CubeAxes&) = delete;

    /// The axes of one direction (0, 1, 2) that the fly mode draws in renderer's view.
    std::vector<vtkAxisActor*> drawnAxes(int direction, vtkRenderer* renderer);
    void layOutTexts(vtkRenderer* renderer);

    vtkSmartPointer<vtkTextActor> m_caption;
};

} // namespace zv::Rendering
