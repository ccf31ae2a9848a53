#include <system/PythonCallbacks.h>

#include <system/LogAndThrow.h>

#include <logging/Logger.h>

#include <array>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace zv::system {

namespace {

constexpr std::array<std::pair<Callbacks::StandardButton, const char*>, 18> BUTTON_NAMES{{
    {Callbacks::Ok, "Ok"},
    {Callbacks::Save, "Save"},
    {Callbacks::SaveAll, "SaveAll"},
    {Callbacks::Open, "Open"},
    {Callbacks::Yes, "Yes"},
    {Callbacks::YesToAll, "YesToAll"},
    {Callbacks::No, "No"},
    {Callbacks::NoToAll, "NoToAll"},
    {Callbacks::Abort, "Abort"},
    {Callbacks::Retry, "Retry"},
    {Callbacks::Ignore, "Ignore"},
    {Callbacks::Close, "Close"},
    {Callbacks::Cancel, "Cancel"},
    {Callbacks::Discard, "Discard"},
    {Callbacks::Help, "Help"},
    {Callbacks::Apply, "Apply"},
    {Callbacks::Reset, "Reset"},
    {Callbacks::RestoreDefaults, "RestoreDefaults"},
}};

void printLine(const std::string& line)
{
    std::cout << line << std::endl;
}

void printPrompt(const std::string& title, const std::string& text, const std::string& detail)
{
    if (!title.empty())
        printLine("TITLE:            " + title);
    if (!text.empty())
        printLine("TEXT:             " + text);
    if (!detail.empty())
        printLine("DETAILS:          " + detail);
}

/// The next word of standard input; empty at its end.
std::string readWord()
{
    std::string word;
    if (!(std::cin >> word))
        return {};
    return word;
}

} // namespace

std::string PythonCallbacks::buttonName(StandardButton button)
{
    for (const auto& [value, name] : BUTTON_NAMES)
        if (value == button)
            return name;
    return "Unsupported";
}

Callbacks::StandardButton PythonCallbacks::buttonFromName(const std::string& name)
{
    for (const auto& [value, text] : BUTTON_NAMES)
        if (name == text)
            return value;
    return NoButton;
}

void PythonCallbacks::warn(const std::string& title, const std::string& text, const std::string& detail,
                           StandardButton) const
{
    printLine("WARNING: ");
    printPrompt(title, text, detail);
}

Callbacks::ButtonRole PythonCallbacks::requestChoice(Icon, const std::string& title, const std::string& text,
                                                     const std::string& detail,
                                                     const std::map<ButtonRole, std::string>& buttons,
                                                     ButtonRole defaultRole) const
{
    printLine("CHOICE REQUESTED: ");
    printPrompt(title, text, detail);
    const auto defaultEntry = buttons.find(defaultRole);
    if (defaultEntry == buttons.end())
        throw std::out_of_range("invalid map<K, T> key");
    std::string choices;
    for (const auto& [role, label] : buttons)
        if (role != defaultRole)
            choices += label + " / ";
    printLine(choices + "[" + defaultEntry->second + "]");
    const std::string answer = readWord();
    for (const auto& [role, label] : buttons)
        if (label == answer)
            return role;
    return defaultRole;
}

Callbacks::StandardButton PythonCallbacks::requestChoice(Icon, const std::string& title, const std::string& text,
                                                         const std::string& detail, std::vector<StandardButton> buttons,
                                                         StandardButton defaultButton) const
{
    printLine("CHOICE REQUESTED: ");
    printPrompt(title, text, detail);
    std::string choices;
    for (const StandardButton button : buttons)
        if (button != defaultButton)
            choices += buttonName(button) + " / ";
    printLine(choices + "[" + buttonName(defaultButton) + "]");
    const StandardButton answer = buttonFromName(readWord());
    return answer == NoButton ? defaultButton : answer;
}

bool PythonCallbacks::requestChoiceWithCheckbox(Icon, const std::string& title, const std::string& text,
                                                const std::string& detail, const std::string& checkboxText,
                                                StandardButton) const
{
    printLine("CHOICE REQUESTED: ");
    printPrompt(title, text, detail);
    printLine(checkboxText + " [Y]/N");
    const std::string answer = readWord();
    systemLog()->info("{}:{} User answer: {}", ZV_HERE, answer);
    return answer == "Y";
}

} // namespace zv::system
