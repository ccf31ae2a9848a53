#pragma once

// The desktop implementation of the user prompts: every prompt becomes a modal QMessageBox on
// the GUI thread, whichever thread asks; the asking thread waits for the answer (see
// runInGuiThread). The three texts of a prompt are shown as the box's main, informative and
// detailed text, each through the translation lookup; no window title is set.

#include <zvtools/Callbacks.h>

#include <map>
#include <string>
#include <vector>

namespace zv::gui {

class GuiCallbacks : public zv::Callbacks
{
public:
    GuiCallbacks();
    GuiCallbacks(const GuiCallbacks& other);
    GuiCallbacks(GuiCallbacks&& other) noexcept;
    GuiCallbacks& operator=(const GuiCallbacks& other);
    GuiCallbacks& operator=(GuiCallbacks&& other) noexcept;
    ~GuiCallbacks() override;

protected:
    /// One push button per entry, in ascending order of role; the entry of defaultRole is the
    /// default button (none without such an entry). Returns the clicked button's role; with no
    /// entries (OK alone) the default role.
    ButtonRole requestChoice(Icon icon, const std::string& title, const std::string& text, const std::string& detail,
                             const std::map<ButtonRole, std::string>& buttons, ButtonRole defaultRole) const override;
    /// The union of the listed buttons (none: OK alone, answered Ok); returns the clicked one.
    StandardButton requestChoice(Icon icon, const std::string& title, const std::string& text,
                                 const std::string& detail, std::vector<StandardButton> buttons,
                                 StandardButton defaultButton) const override;
    /// One button and a check box; returns whether the box was ticked, whatever closed the box.
    bool requestChoiceWithCheckbox(Icon icon, const std::string& title, const std::string& text,
                                   const std::string& detail, const std::string& checkboxText,
                                   StandardButton close) const override;
};

} // namespace zv::gui
