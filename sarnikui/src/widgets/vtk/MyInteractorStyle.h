#pragma once

// The interaction of the orientation sphere: only its cutting plane moves. A mouse move first
// puts the plane's centre back on the line through the sphere's centre along the plane's normal
// (at most 1.1 radii away), reports the pose (user event 1000), then lets the trackball-actor
// behaviour move the picked plane. Moves while anything else (or nothing) is picked are swallowed.
//
// GUI thread only.

#include <vtkInteractorStyleTrackballActor.h>

class vtkActor;
class vtkPlaneSource;

namespace zv::sarnikui {

class MyInteractorStyle : public vtkInteractorStyleTrackballActor
{
public:
    static MyInteractorStyle* New();
    vtkTypeMacro(MyInteractorStyle, vtkInteractorStyleTrackballActor);

    void setSphereRadius(double radius) { sphereRadius = radius; }
    void setPlaneActor(vtkActor* actor) { planeActor = actor; }
    void setPlaneSource(vtkPlaneSource* source) { planeSource = source; }

    void OnMouseMove() override;

protected:
    MyInteractorStyle() = default;

private:
    double sphereRadius = 0.0;
    vtkActor* planeActor = nullptr;
    vtkPlaneSource* planeSource = nullptr;
};

} // namespace zv::sarnikui
