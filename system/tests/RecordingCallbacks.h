#pragma once

// A prompt implementation for the system's tests: records every question the system puts through
// the registry and answers from the test's script (the default answer once the script is used up).

#include <zvtools/Callbacks.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace zv::system::test {

struct Prompt
{
    std::string kind; // "roles", "buttons" or "check box"
    Callbacks::Icon icon = Callbacks::NoIcon;
    std::string title;
    std::string text;
    std::string detail;
    std::vector<Callbacks::StandardButton> buttons;
    Callbacks::StandardButton defaultButton = Callbacks::NoButton;
    std::string checkboxText;
};

class RecordingCallbacks : public Callbacks
{
public:
    ButtonRole requestChoice(Icon icon, const std::string& title, const std::string& text, const std::string& detail,
                             const std::map<ButtonRole, std::string>&, ButtonRole defaultRole) const override
    {
        prompts.push_back({"roles", icon, title, text, detail, {}, NoButton, {}});
        return defaultRole;
    }

    StandardButton requestChoice(Icon icon, const std::string& title, const std::string& text,
                                 const std::string& detail, std::vector<StandardButton> buttons,
                                 StandardButton defaultButton) const override
    {
        prompts.push_back({"buttons", icon, title, text, detail, buttons, defaultButton, {}});
        if (buttonAnswers.empty())
            return defaultButton;
        const StandardButton answer = buttonAnswers.front();
        buttonAnswers.pop_front();
        return answer;
    }

    bool requestChoiceWithCheckbox(Icon icon, const std::string& title, const std::string& text,
                                   const std::string& detail, const std::string& checkboxText,
                                   StandardButton close) const override
    {
        prompts.push_back({"check box", icon, title, text, detail, {close}, close, checkboxText});
        if (checkboxAnswers.empty())
            return false;
        const bool answer = checkboxAnswers.front();
        checkboxAnswers.pop_front();
        return answer;
    }

    mutable std::vector<Prompt> prompts;
    mutable std::deque<StandardButton> buttonAnswers;
    mutable std::deque<bool> checkboxAnswers;
};

} // namespace zv::system::test
