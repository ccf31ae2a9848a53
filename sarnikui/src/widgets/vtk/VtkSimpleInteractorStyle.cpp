#include "VtkSimpleInteractorStyle.h"

#include <vtkCommand.h>
#include <vtkObjectFactory.h>

namespace zv::sarnikui {

vtkStandardNewMacro(VtkSimpleInteractorStyle);

void VtkSimpleInteractorStyle::OnMouseMove()
{
    InvokeEvent(vtkCommand::UserEvent, nullptr);
    vtkInteractorStyleTrackballCamera::OnMouseMove();
}

} // namespace zv::sarnikui
