#include "VtkLogOutputWindow.h"

#include "sarnikui/LogAndThrow.h"

#include <vtkLogger.h>
#include <vtkObjectFactory.h>
#include <vtkSmartPointer.h>

#include <spdlog/spdlog.h>

#include <array>
#include <cstring>
#include <string>

namespace zv::sarnikui {

vtkStandardNewMacro(VtkLogOutputWindow);

namespace {

std::string trimmed(const char* text)
{
    std::string line = text == nullptr ? std::string() : std::string(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

} // namespace

void VtkLogOutputWindow::install()
{
    static const bool installed = [] {
        vtkOutputWindow::SetInstance(vtkSmartPointer<VtkLogOutputWindow>::New());
        // VTK's own logger would print every message a second time on the standard error.
        vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
        return true;
    }();
    (void)installed;
}

bool VtkLogOutputWindow::isDisplayWarning(const char* text)
{
    if (text == nullptr)
        return false;
    static constexpr std::array<const char*, 4> displayClasses = {"OpenGL", "vtkShaderProgram", "vtkTextureObject",
                                                                  "vtkXRenderWindowInteractor"};
    for (const char* name : displayClasses)
        if (std::strstr(text, name) != nullptr)
            return true;
    return false;
}

void VtkLogOutputWindow::DisplayText(const char* text)
{
    sarnikuiLogger()->info("VTK: {}", trimmed(text));
}

void VtkLogOutputWindow::DisplayErrorText(const char* text)
{
    sarnikuiLogger()->error("VTK: {}", trimmed(text));
}

void VtkLogOutputWindow::DisplayWarningText(const char* text)
{
    if (!isDisplayWarning(text))
        sarnikuiLogger()->warn("VTK: {}", trimmed(text));
}

void VtkLogOutputWindow::DisplayGenericWarningText(const char* text)
{
    DisplayWarningText(text);
}

void VtkLogOutputWindow::DisplayDebugText(const char* text)
{
    sarnikuiLogger()->debug("VTK: {}", trimmed(text));
}

} // namespace zv::sarnikui
