#pragma once

// Where VTK's messages go once a 3D view exists: errors and warnings to the "Sarnikui" logger,
// except the display warnings of the OpenGL back-end, which the software drivers raise all the
// time and which say nothing about a failed write.
//
// Installed once per process; VTK calls it from the thread that raised the message.

#include <vtkOutputWindow.h>

namespace zv::sarnikui {

class VtkLogOutputWindow : public vtkOutputWindow
{
public:
    static VtkLogOutputWindow* New();
    vtkTypeMacro(VtkLogOutputWindow, vtkOutputWindow);

    /// Makes an instance VTK's output window, the first time only.
    static void install();

    void DisplayText(const char* text) override;
    void DisplayErrorText(const char* text) override;
    void DisplayWarningText(const char* text) override;
    void DisplayGenericWarningText(const char* text) override;
    void DisplayDebugText(const char* text) override;

    /// Whether a warning comes from the OpenGL display back-end.
    static bool isDisplayWarning(const char* text);

protected:
    VtkLogOutputWindow() = default;
};

} // namespace zv::sarnikui
