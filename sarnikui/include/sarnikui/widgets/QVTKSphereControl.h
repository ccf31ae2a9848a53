#pragma once

// The orientation sphere of the 3D controls: a translucent sphere with the three great circles of
// the volume's planes and the square of the cutting plane, which the user grabs, tilts and slides
// along its normal. Each pose leaves as sendPlaneParams (origin in units of the half side of the
// cube inscribed in the sphere, then the homogeneous normal); rotateSphere turns circles and
// plane with the 3D view's camera while the plane keeps its pose relative to the volume.
//
// GUI thread only.

#include <QWidget>

#include <vtkMatrix4x4.h>
#include <vtkSmartPointer.h>

class vtkActor;
class vtkPlane;
class vtkPlaneSource;
class vtkRenderer;

namespace zv::sarnikui {

class MyInteractorStyle;
class QVTKHostWidget;
class VtkEventSlotConnect;

class QVTKSphereControl : public QWidget
{
    Q_OBJECT

public:
    explicit QVTKSphereControl(QWidget* parent = nullptr);
    ~QVTKSphereControl() override;

signals:
    /// [0..2] origin, [3..5] normal (not normalised), [6] the normal's w (0). Valid during the
    /// emission only.
    void sendPlaneParams(double* OrigNormParams);

public slots:
    /// Re-emits the parameters of the current plane pose.
    void getPlaneParameters();
    /// Turns circles and plane by the rotation part of matrix (its upper-left 3 x 3 block); null
    /// only re-emits.
    void rotateSphere(vtkMatrix4x4* matrix);

private:
    void updatePlane(vtkMatrix4x4* pose);

    QVTKHostWidget* vtkWidget = nullptr;
    vtkRenderer* sphereRenderer = nullptr;
    vtkPlaneSource* planeSource = nullptr;
    vtkSmartPointer<VtkEventSlotConnect> eventConnections;
    MyInteractorStyle* interactorStyle = nullptr;
    vtkSmartPointer<vtkPlane> clipPlane;
    vtkSmartPointer<vtkPlane> planeX;
    vtkSmartPointer<vtkPlane> planeY;
    vtkSmartPointer<vtkPlane> planeZ;
    double sphereRadius = 0.0;
    vtkSmartPointer<vtkActor> sphereActor;
    vtkSmartPointer<vtkActor> planeActor;
    vtkSmartPointer<vtkActor> zCircleActor;
    vtkSmartPointer<vtkActor> yCircleActor;
    vtkSmartPointer<vtkActor> xCircleActor;
    vtkSmartPointer<vtkMatrix4x4> orientationMatrix;
};

} // namespace zv::sarnikui
