#pragma once

// An off-screen render window of the display tests: draws a renderer through the X display's
// OpenGL and grabs the picture with vtkWindowToImageFilter, written as PNG.

#include <QImage>

#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <string>

namespace zv::Rendering::test {

class OffscreenView
{
public:
    explicit OffscreenView(vtkSmartPointer<vtkRenderer> renderer, int width = 256, int height = 256);
    ~OffscreenView();

    /// Renders, grabs the picture, writes it as "<name>.png" into the working folder and reads it back.
    QImage grab(const std::string& name);

    vtkRenderWindow& window() { return *m_window; }

private:
    vtkSmartPointer<vtkRenderer> m_renderer;
    vtkSmartPointer<vtkRenderWindow> m_window;
};

} // namespace zv::Rendering::test
