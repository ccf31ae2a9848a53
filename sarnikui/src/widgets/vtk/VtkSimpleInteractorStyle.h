#pragma once

// The camera interaction of the 3D view: the trackball-camera behaviour, with each mouse move
// first reported as the user event 1000, before the camera moves.
//
// GUI thread only.

#include <vtkInteractorStyleTrackballCamera.h>

namespace zv::sarnikui {

class VtkSimpleInteractorStyle : public vtkInteractorStyleTrackballCamera
{
public:
    static VtkSimpleInteractorStyle* New();
    vtkTypeMacro(VtkSimpleInteractorStyle, vtkInteractorStyleTrackballCamera);

    void OnMouseMove() override;

protected:
    VtkSimpleInteractorStyle() = default;
};

} // namespace zv::sarnikui
