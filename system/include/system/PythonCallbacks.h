#pragma once

// The user prompts of the system inside a Python script, where there is no window: every prompt
// becomes lines on standard output, and the answer is one word read from standard input (end of
// input answers with the default). Registered with the system's callbacks registry by the system
// Python module.
//
// Threads: runs on the thread that raises the prompt and blocks it until a word is read; no state,
// no lock (lines of prompts raised at the same time may interleave).

#include <zvtools/Callbacks.h>

#include <map>
#include <string>
#include <vector>

namespace zv::system {

class PythonCallbacks : public Callbacks
{
public:
    /// "Ok", "Save", ... "RestoreDefaults"; "Unsupported" for any other value.
    static std::string buttonName(StandardButton button);
    /// The button of a name (exact, with case); NoButton for any other word.
    static StandardButton buttonFromName(const std::string& name);

    void warn(const std::string& title, const std::string& text, const std::string& detail,
              StandardButton close) const override;
    ButtonRole requestChoice(Icon icon, const std::string& title, const std::string& text, const std::string& detail,
                             const std::map<ButtonRole, std::string>& buttons, ButtonRole defaultRole) const override;
    StandardButton requestChoice(Icon icon, const std::string& title, const std::string& text,
                                 const std::string& detail, std::vector<StandardButton> buttons,
                                 StandardButton defaultButton) const override;
    bool requestChoiceWithCheckbox(Icon icon, const std::string& title, const std::string& text,
                                   const std::string& detail, const std::string& checkboxText,
                                   StandardButton close) const override;
};

} // namespace zv::system
