#include "OffscreenView.h"

#include <QString>

#include <vtkPNGWriter.h>
#include <vtkWindowToImageFilter.h>

#include <X11/Xlib.h>

#include <filesystem>

namespace zv::Rendering::test {

namespace {

/// One connection to the X display for every window of the process. A window that opens its own
/// closes it again when it goes, and the OpenGL driver is unloaded and loaded again with every
/// connection: slow, and what the driver allocated per load is lost on each unload.
Display* sharedDisplay()
{
    static Display* const display = XOpenDisplay(nullptr);
    return display;
}

} // namespace

OffscreenView::OffscreenView(vtkSmartPointer<vtkRenderer> renderer, int width, int height)
    : m_renderer(std::move(renderer)), m_window(vtkSmartPointer<vtkRenderWindow>::New())
{
    m_window->SetDisplayId(sharedDisplay());
    m_window->SetOffScreenRendering(1);
    // No multisampling: the same picture on every driver configuration.
    m_window->SetMultiSamples(0);
    m_window->SetSize(width, height);
    m_window->AddRenderer(m_renderer);
}

OffscreenView::~OffscreenView()
{
    m_window->RemoveRenderer(m_renderer);
    m_window->Finalize();
}

QImage OffscreenView::grab(const std::string& name)
{
    m_window->Render();
    auto filter = vtkSmartPointer<vtkWindowToImageFilter>::New();
    filter->SetInput(m_window);
    filter->SetInputBufferTypeToRGB();
    filter->ReadFrontBufferOff();
    filter->Update();
    const std::string path = (std::filesystem::current_path() / (name + ".png")).string();
    auto writer = vtkSmartPointer<vtkPNGWriter>::New();
    writer->SetFileName(path.c_str());
    writer->SetInputConnection(filter->GetOutputPort());
    writer->Write();
    return QImage(QString::fromStdString(path));
}

} // namespace zv::Rendering::test
