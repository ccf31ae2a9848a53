#include "zvtools/Callbacks.h"

#include <QSettings>
#include <QString>

#include <stdexcept>

namespace zv {

void Callbacks::warn(const std::string& title, const std::string& text, const std::string& detail,
                     StandardButton close) const
{
    requestChoice(Warning, title, text, detail, std::vector<StandardButton>{close}, close);
}

void Callbacks::warnDontShowAgain(const std::string& settingsKey, const std::string& title, const std::string& text,
                                  const std::string& detail, StandardButton close) const
{
    QSettings settings;
    settings.beginGroup("dismissedDialogs");
    const QString key = QString::fromStdString(settingsKey);
    if (settings.value(key, false).toBool())
        return;
    if (requestChoiceWithCheckbox(Warning, title, text, detail, "Don't show this again", close))
        settings.setValue(key, true);
}

Callbacks::StandardButton Callbacks::requestChoice(const ZVError& error, std::vector<StandardButton> buttons,
                                                   StandardButton defaultButton) const
{
    static constexpr Icon iconOfType[] = {Critical, Critical, Warning};
    const auto type = static_cast<int>(error.type);
    if (type < 0 || type >= static_cast<int>(std::size(iconOfType)))
        throw std::out_of_range("invalid ZVError type");
    return requestChoice(iconOfType[type], error.problem, error.userAction, error.explanation, std::move(buttons),
                         defaultButton);
}

Callbacks::ButtonRole DefaultAnswerCallbacks::requestChoice(Icon, const std::string&, const std::string&,
                                                            const std::string&,
                                                            const std::map<ButtonRole, std::string>&,
                                                            ButtonRole defaultRole) const
{
    return defaultRole;
}

Callbacks::StandardButton DefaultAnswerCallbacks::requestChoice(Icon, const std::string&, const std::string&,
                                                                const std::string&, std::vector<StandardButton>,
                                                                StandardButton defaultButton) const
{
    return defaultButton;
}

bool DefaultAnswerCallbacks::requestChoiceWithCheckbox(Icon, const std::string&, const std::string&, const std::string&,
                                                       const std::string&, StandardButton) const
{
    return false;
}

} // namespace zv
