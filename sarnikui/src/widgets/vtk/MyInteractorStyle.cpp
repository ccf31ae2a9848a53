#include "MyInteractorStyle.h"

#include <vtkActor.h>
#include <vtkCommand.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkObjectFactory.h>
#include <vtkPlaneSource.h>

#include <algorithm>
#include <cmath>

namespace zv::sarnikui {

vtkStandardNewMacro(MyInteractorStyle);

void MyInteractorStyle::OnMouseMove()
{
    if (planeActor == nullptr || planeSource == nullptr || InteractionProp != planeActor)
        return;

    double centre[4] = {0.0, 0.0, 0.0, 1.0};
    double normal[4] = {0.0, 0.0, 0.0, 0.0};
    planeSource->GetCenter(centre);
    planeSource->GetNormal(normal);

    auto pose = vtkSmartPointer<vtkMatrix4x4>::New();
    pose->DeepCopy(planeActor->GetMatrix());
    double movedCentre[4];
    double movedNormal[4];
    pose->MultiplyPoint(centre, movedCentre);
    pose->MultiplyPoint(normal, movedNormal);
    const double length = vtkMath::Norm(movedNormal);
    double unit[3] = {movedNormal[0], movedNormal[1], movedNormal[2]};
    if (length > 0.0)
        for (double& value : unit)
            value /= length;

    double distance = vtkMath::Norm(movedCentre);
    if (vtkMath::Dot(unit, movedCentre) < 0.0)
        distance = -distance;
    const double limit = 1.1 * sphereRadius;
    distance = std::clamp(distance, -limit, limit);
    for (int row = 0; row < 3; ++row)
        pose->SetElement(row, 3, distance * unit[row]);
    planeActor->PokeMatrix(pose);
    planeActor->Modified();

    InvokeEvent(vtkCommand::UserEvent, nullptr);
    vtkInteractorStyleTrackballActor::OnMouseMove();
}

} // namespace zv::sarnikui
