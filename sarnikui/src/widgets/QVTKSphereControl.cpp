#include "sarnikui/widgets/QVTKSphereControl.h"

#include "sarnikui/widgets/vtk/QVTKHostWidget.h"
#include "sarnikui/widgets/vtk/VtkEventSlotConnect.h"
#include "widgets/vtk/MyInteractorStyle.h"

#include <QVBoxLayout>

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkCommand.h>
#include <vtkCutter.h>
#include <vtkMatrix4x4.h>
#include <vtkPlane.h>
#include <vtkPlaneSource.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>

#include <cmath>

namespace zv::sarnikui {

namespace {

/// The upper-left 3 x 3 block of matrix in an otherwise identity matrix.
vtkSmartPointer<vtkMatrix4x4> rotationPart(vtkMatrix4x4* matrix)
{
    auto rotation = vtkSmartPointer<vtkMatrix4x4>::New();
    rotation->DeepCopy(matrix);
    for (int i = 0; i < 3; ++i) {
        rotation->SetElement(i, 3, 0.0);
        rotation->SetElement(3, i, 0.0);
    }
    rotation->SetElement(3, 3, 1.0);
    return rotation;
}

vtkSmartPointer<vtkActor> circleActor(vtkPlane* plane, vtkSphereSource* sphere, double r, double g, double b)
{
    auto cutter = vtkSmartPointer<vtkCutter>::New();
    cutter->SetCutFunction(plane);
    cutter->SetInputConnection(sphere->GetOutputPort());
    cutter->Update();
    auto mapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    mapper->SetInputConnection(cutter->GetOutputPort());
    auto actor = vtkSmartPointer<vtkActor>::New();
    actor->SetMapper(mapper);
    actor->GetProperty()->SetColor(r, g, b);
    actor->GetProperty()->SetLineWidth(2);
    return actor;
}

} // namespace

QVTKSphereControl::QVTKSphereControl(QWidget* parent) : QWidget(parent)
{
    vtkWidget = new QVTKHostWidget(this);

    auto sphere = vtkSmartPointer<vtkSphereSource>::New();
    sphere->SetThetaResolution(90);
    sphere->SetPhiResolution(45);
    sphere->Update();
    sphereRadius = sphere->GetRadius();
    auto sphereMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    sphereMapper->SetInputConnection(sphere->GetOutputPort());

    // The circles are cut from a slightly larger sphere, so that they stay in front of its surface.
    auto circleSphere = vtkSmartPointer<vtkSphereSource>::New();
    circleSphere->SetThetaResolution(90);
    circleSphere->SetPhiResolution(45);
    circleSphere->SetRadius(sphereRadius * 1.001);
    circleSphere->Update();

    planeSource = vtkPlaneSource::New();
    planeSource->SetCenter(0.0, 0.0, 0.0);
    planeSource->SetNormal(-1.0, -1.0, -1.0);
    planeSource->Update();
    auto planeMapper = vtkSmartPointer<vtkPolyDataMapper>::New();
    planeMapper->SetInputConnection(planeSource->GetOutputPort());

    planeActor = vtkSmartPointer<vtkActor>::New();
    planeActor->SetMapper(planeMapper);
    planeActor->GetProperty()->SetColor(0.584, 0.757, 0.051);
    planeActor->GetProperty()->SetOpacity(0.8);
    planeActor->GetProperty()->SetLineWidth(4);
    // Its centre 1.1 radii from the sphere's centre along (1, 1, 1), its normal pointing back.
    auto initialPose = vtkSmartPointer<vtkMatrix4x4>::New();
    const double offset = sphereRadius / std::sqrt(3.0) * 1.1;
    for (int row = 0; row < 3; ++row)
        initialPose->SetElement(row, 3, offset);
    planeActor->PokeMatrix(initialPose);

    clipPlane = vtkSmartPointer<vtkPlane>::New();
    updatePlane(planeActor->GetMatrix());
    sphereMapper->AddClippingPlane(clipPlane);

    sphereActor = vtkSmartPointer<vtkActor>::New();
    sphereActor->SetMapper(sphereMapper);
    sphereActor->GetProperty()->SetColor(0.137, 0.157, 0.168);
    sphereActor->GetProperty()->SetOpacity(0.5);

    planeX = vtkSmartPointer<vtkPlane>::New();
    planeX->SetOrigin(0.0, 0.0, 0.0);
    planeX->SetNormal(1.0, 0.0, 0.0);
    planeY = vtkSmartPointer<vtkPlane>::New();
    planeY->SetOrigin(0.0, 0.0, 0.0);
    planeY->SetNormal(0.0, 1.0, 0.0);
    planeZ = vtkSmartPointer<vtkPlane>::New();
    planeZ->SetOrigin(0.0, 0.0, 0.0);
    planeZ->SetNormal(0.0, 0.0, 1.0);
    orientationMatrix = vtkSmartPointer<vtkMatrix4x4>::New();

    xCircleActor = circleActor(planeX, circleSphere, 1.0, 0.0, 0.0);
    yCircleActor = circleActor(planeY, circleSphere, 0.0, 1.0, 0.0);
    zCircleActor = circleActor(planeZ, circleSphere, 0.0, 0.0, 1.0);

    sphereRenderer = vtkRenderer::New();
    vtkRenderWindow* window = vtkWidget->renderWindow();
    window->SetMultiSamples(5);
    window->AddRenderer(sphereRenderer);
    sphereRenderer->ResetCamera(-0.4, 0.4, -0.4, 0.4, -0.4, 0.4);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(vtkWidget);

    eventConnections = vtkSmartPointer<VtkEventSlotConnect>::New();
    interactorStyle = MyInteractorStyle::New();
    interactorStyle->setPlaneActor(planeActor);
    interactorStyle->setPlaneSource(planeSource);
    interactorStyle->setSphereRadius(sphereRadius);
    window->GetInteractor()->SetInteractorStyle(interactorStyle);

    sphereRenderer->AddActor(xCircleActor);
    sphereRenderer->AddActor(yCircleActor);
    sphereRenderer->AddActor(zCircleActor);
    sphereRenderer->AddActor(planeActor);
    sphereRenderer->AddActor(sphereActor);
    sphereRenderer->SetBackground(0.7568, 0.8509, 0.9019);
    window->Render();

    eventConnections->Connect(interactorStyle, vtkCommand::UserEvent, this, "getPlaneParameters", nullptr, 0.0f,
                              Qt::AutoConnection);
}

QVTKSphereControl::~QVTKSphereControl()
{
    eventConnections->Disconnect();
    if (vtkRenderWindowInteractor* interactor = vtkWidget->renderWindow()->GetInteractor())
        interactor->SetInteractorStyle(nullptr);
    vtkWidget->renderWindow()->RemoveRenderer(sphereRenderer);
    sphereRenderer->Delete();
    planeSource->Delete();
    interactorStyle->Delete();
}

void QVTKSphereControl::getPlaneParameters()
{
    rotateSphere(nullptr);
}

void QVTKSphereControl::updatePlane(vtkMatrix4x4* pose)
{
    double normal[4] = {0.0, 0.0, 0.0, 0.0};
    planeSource->GetNormal(normal);
    const double origin[4] = {0.0, 0.0, 0.0, 1.0};

    double movedOrigin[4];
    double movedNormal[4];
    pose->MultiplyPoint(origin, movedOrigin);
    pose->MultiplyPoint(normal, movedNormal);
    const double unit = sphereRadius / std::sqrt(3.0);
    double params[7] = {movedOrigin[0] / unit, movedOrigin[1] / unit, movedOrigin[2] / unit, movedNormal[0],
                        movedNormal[1],        movedNormal[2],        movedNormal[3]};
    emit sendPlaneParams(params);

    // The sphere is clipped where the plane actor stands now.
    vtkMatrix4x4* current = planeActor->GetMatrix();
    double clipOrigin[4];
    double clipNormal[4];
    current->MultiplyPoint(origin, clipOrigin);
    current->MultiplyPoint(normal, clipNormal);
    clipPlane->SetOrigin(clipOrigin[0], clipOrigin[1], clipOrigin[2]);
    clipPlane->SetNormal(clipNormal[0], clipNormal[1], clipNormal[2]);
    clipPlane->Modified();
}

void QVTKSphereControl::rotateSphere(vtkMatrix4x4* matrix)
{
    auto inverseOrientation = rotationPart(orientationMatrix);
    inverseOrientation->Invert();
    auto relativePose = vtkSmartPointer<vtkMatrix4x4>::New();
    vtkMatrix4x4::Multiply4x4(inverseOrientation, planeActor->GetMatrix(), relativePose);

    updatePlane(relativePose);

    if (matrix != nullptr) {
        auto rotation = rotationPart(matrix);
        auto turnedPose = vtkSmartPointer<vtkMatrix4x4>::New();
        vtkMatrix4x4::Multiply4x4(rotation, relativePose, turnedPose);
        planeActor->PokeMatrix(turnedPose);
        orientationMatrix->DeepCopy(matrix);
        for (vtkActor* circle : {xCircleActor.Get(), yCircleActor.Get(), zCircleActor.Get()}) {
            auto circlePose = vtkSmartPointer<vtkMatrix4x4>::New();
            circlePose->DeepCopy(rotation);
            circle->PokeMatrix(circlePose);
        }
    }

    sphereRenderer->Modified();
    vtkWidget->update();
}

} // namespace zv::sarnikui
