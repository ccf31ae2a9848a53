#pragma once

// The questions a library may put to the user. Libraries show no windows: they address the
// registry's demultiplexer, and whichever implementation the process registered answers.
// Prompts may come from any thread and run on the calling thread.

#include <zvtools/ZVError.h>

#include <map>
#include <string>
#include <vector>

namespace zv {

class Callbacks
{
public:
    // Values are those of Qt's message box, so that a window implementation passes them through.
    enum Icon
    {
        NoIcon = 0,
        Information = 1,
        Warning = 2,
        Critical = 3,
        Question = 4,
    };

    enum StandardButton
    {
        NoButton = 0,
        Ok = 0x400,
        Save = 0x800,
        SaveAll = 0x1000,
        Open = 0x2000,
        Yes = 0x4000,
        YesToAll = 0x8000,
        No = 0x10000,
        NoToAll = 0x20000,
        Abort = 0x40000,
        Retry = 0x80000,
        Ignore = 0x100000,
        Close = 0x200000,
        Cancel = 0x400000,
        Discard = 0x800000,
        Help = 0x1000000,
        Apply = 0x2000000,
        Reset = 0x4000000,
        RestoreDefaults = 0x8000000,
    };

    enum ButtonRole
    {
        InvalidRole = -1,
        AcceptRole = 0,
        RejectRole = 1,
        DestructiveRole = 2,
        ActionRole = 3,
        HelpRole = 4,
        YesRole = 5,
        NoRole = 6,
        ResetRole = 7,
        ApplyRole = 8,
    };

    Callbacks() = default;
    Callbacks(const Callbacks&) = default;
    Callbacks& operator=(const Callbacks&) = default;
    virtual ~Callbacks() = default;

    /// Asks the standard-button requestChoice with the warning icon and close as the only button.
    virtual void warn(const std::string& title, const std::string& text, const std::string& detail,
                      StandardButton close) const;
    /// Asks nothing when the user ticked "Don't show this again" for settingsKey earlier; the
    /// answer is kept in the group "dismissedDialogs" of the application's settings.
    virtual void warnDontShowAgain(const std::string& settingsKey, const std::string& title, const std::string& text,
                                   const std::string& detail, StandardButton close) const;
    virtual ButtonRole requestChoice(Icon icon, const std::string& title, const std::string& text,
                                     const std::string& detail, const std::map<ButtonRole, std::string>& buttons,
                                     ButtonRole defaultRole) const = 0;
    virtual StandardButton requestChoice(Icon icon, const std::string& title, const std::string& text,
                                         const std::string& detail, std::vector<StandardButton> buttons,
                                         StandardButton defaultButton) const = 0;
    virtual bool requestChoiceWithCheckbox(Icon icon, const std::string& title, const std::string& text,
                                           const std::string& detail, const std::string& checkboxText,
                                           StandardButton close) const = 0;

private:
    friend struct CallbacksErrorPrompt;

    /// Puts a user-facing error: its problem as title, user action as text, explanation as
    /// detail, the icon from its type. std::out_of_range for an unknown type, before anything shows.
    StandardButton requestChoice(const ZVError& error, std::vector<StandardButton> buttons,
                                 StandardButton defaultButton) const;
};

/// Grants the error prompt to the code that is allowed to put a ZVError to the user.
struct CallbacksErrorPrompt
{
    static Callbacks::StandardButton ask(const Callbacks& callbacks, const ZVError& error,
                                         std::vector<Callbacks::StandardButton> buttons,
                                         Callbacks::StandardButton defaultButton)
    {
        return callbacks.requestChoice(error, std::move(buttons), defaultButton);
    }
};

/// Answers every question with the caller's default, without asking anyone.
class DefaultAnswerCallbacks : public Callbacks
{
public:
    ButtonRole requestChoice(Icon icon, const std::string& title, const std::string& text, const std::string& detail,
                             const std::map<ButtonRole, std::string>& buttons, ButtonRole defaultRole) const override;
    StandardButton requestChoice(Icon icon, const std::string& title, const std::string& text,
                                 const std::string& detail, std::vector<StandardButton> buttons,
                                 StandardButton defaultButton) const override;
    bool requestChoiceWithCheckbox(Icon icon, const std::string& title, const std::string& text,
                                   const std::string& detail, const std::string& checkboxText,
                                   StandardButton close) const override;
};

} // namespace zv
