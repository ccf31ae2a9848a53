#include "OffscreenView.h"

#include <QString>

#include <vtkPNGWriter.h>
#include <vtkWindowToImageFilter.h>

#include <filesystem>

namespace zv::Rendering::test {

OffscreenView::OffscreenView(vtkSmartPointer<vtkRenderer> renderer, int width, int height)
    : m_renderer(std::move(renderer)), m_window(vtkSmartPointer<vtkRenderWindow>::New())
{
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
