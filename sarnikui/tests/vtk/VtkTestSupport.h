#pragma once

// What the tests of the VTK views share: the host widget and renderer of a view, world points
// on its screen, and mouse events sent to the host as Qt delivers them.

#include <sarnikui/widgets/vtk/QVTKHostWidget.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointF>
#include <QWidget>

#include <vtkMatrix4x4.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkRendererCollection.h>
#include <vtkSmartPointer.h>

#include <array>
#include <cmath>

namespace zv::sarnikui::test {

inline QVTKHostWidget* hostOf(QWidget& view)
{
    return view.findChild<QVTKHostWidget*>();
}

inline vtkRenderer* firstRenderer(QWidget& view)
{
    return hostOf(view)->renderWindow()->GetRenderers()->GetFirstRenderer();
}

/// Where the world point shows in the host, in Qt's top-down widget coordinates.
inline QPointF onScreen(QWidget& view, double x, double y, double z)
{
    vtkRenderer* renderer = firstRenderer(view);
    renderer->SetWorldPoint(x, y, z, 1.0);
    renderer->WorldToDisplay();
    double display[3];
    renderer->GetDisplayPoint(display);
    const int height = hostOf(view)->renderWindow()->GetSize()[1];
    return {display[0], height - 1 - display[1]};
}

inline void sendMouse(QWidget* target, QEvent::Type type, QPointF position, Qt::MouseButton button,
                      Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, target->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

/// A rotation of angle degrees about the axis (x, y, z), as a new matrix.
inline vtkSmartPointer<vtkMatrix4x4> rotation(double angle, double x, double y, double z)
{
    const double length = std::sqrt(x * x + y * y + z * z);
    x /= length;
    y /= length;
    z /= length;
    const double c = std::cos(angle * M_PI / 180.0);
    const double s = std::sin(angle * M_PI / 180.0);
    const double t = 1.0 - c;
    const double elements[16] = {t * x * x + c,
                                 t * x * y - s * z,
                                 t * x * z + s * y,
                                 0.0,
                                 t * x * y + s * z,
                                 t * y * y + c,
                                 t * y * z - s * x,
                                 0.0,
                                 t * x * z - s * y,
                                 t * y * z + s * x,
                                 t * z * z + c,
                                 0.0,
                                 0.0,
                                 0.0,
                                 0.0,
                                 1.0};
    auto matrix = vtkSmartPointer<vtkMatrix4x4>::New();
    matrix->DeepCopy(elements);
    return matrix;
}

inline bool sameMatrix(vtkMatrix4x4* a, vtkMatrix4x4* b, double tolerance = 1e-12)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (std::abs(a->GetElement(i, j) - b->GetElement(i, j)) > tolerance)
                return false;
    return true;
}

} // namespace zv::sarnikui::test
