/*
 * Each prompt is packed into a closure that builds, runs and reads a QMessageBox, and
 * runInGuiThread executes it on the GUI thread. The closures capture the caller's arguments by
 * reference, which works because the caller is held until the result is there. Box and buttons
 * live only inside the closure, so the answer is extracted before it returns.
 */
#include "gui/GuiCallbacks.h"

#include "gui/RunInGuiThread.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>

namespace zv::gui {

namespace {

// Looks the text up at run time in the QObject context; a text without a translation comes back
// unchanged.
QString translated(const std::string& text)
{
    return QObject::tr(text.c_str());
}

void setTexts(QMessageBox& box, Callbacks::Icon icon, const std::string& title, const std::string& text,
              const std::string& detail)
{
    // Icon, roles and buttons are cast by number in this file, so the enumerators of Callbacks
    // must keep the same values as their QMessageBox counterparts.
    box.setIcon(static_cast<QMessageBox::Icon>(icon));
    box.setText(translated(title));
    box.setInformativeText(translated(text));
    box.setDetailedText(translated(detail));
}

} // namespace

GuiCallbacks::GuiCallbacks() = default;
GuiCallbacks::GuiCallbacks(const GuiCallbacks& other) = default;
GuiCallbacks::GuiCallbacks(GuiCallbacks&& other) noexcept = default;
GuiCallbacks& GuiCallbacks::operator=(const GuiCallbacks& other) = default;
GuiCallbacks& GuiCallbacks::operator=(GuiCallbacks&& other) noexcept = default;
GuiCallbacks::~GuiCallbacks() = default;

Callbacks::ButtonRole GuiCallbacks::requestChoice(Icon icon, const std::string& title, const std::string& text,
                                                  const std::string& detail,
                                                  const std::map<ButtonRole, std::string>& buttons,
                                                  ButtonRole defaultRole) const
{
    // The std::function type is spelled out because runInGuiThread deduces its result type from
    // it; a bare lambda would not match the template.
    const std::function<ButtonRole()> prompt = [&] {
        QMessageBox box;
        setTexts(box, icon, title, text, detail);
        std::map<QAbstractButton*, ButtonRole> roles;
        QPushButton* defaultButton = nullptr;
        for (const auto& [role, label] : buttons) {
            QPushButton* button = box.addButton(translated(label), static_cast<QMessageBox::ButtonRole>(role));
            roles[button] = role;
            if (role == defaultRole)
                defaultButton = button;
        }
        // A box without buttons gets an OK of its own only while it has no details button either;
        // with one it could not be closed at all. It answers the default role.
        if (buttons.empty())
            box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(defaultButton);
        // Raising and activating must come before exec, which returns only once the box is closed.
        box.show();
        box.raise();
        box.activateWindow();
        box.exec();
        // For buttons with custom labels exec gives no usable role, so the clicked pointer is
        // looked up instead. The OK of an empty prompt is not in the map, nor is a null pointer,
        // and both yield defaultRole.
        const auto clicked = roles.find(box.clickedButton());
        return clicked == roles.end() ? defaultRole : clicked->second;
    };
    // If the call is dropped unrun, the answer is the role with value 0, not defaultRole.
    return runInGuiThread(prompt);
}

Callbacks::StandardButton GuiCallbacks::requestChoice(Icon icon, const std::string& title, const std::string& text,
                                                      const std::string& detail, std::vector<StandardButton> buttons,
                                                      StandardButton defaultButton) const
{
    const std::function<StandardButton()> prompt = [&] {
        QMessageBox box;
        setTexts(box, icon, title, text, detail);
        // The buttons are combined as flags, so duplicates and their order in the vector have no
        // effect.
        QMessageBox::StandardButtons shown = QMessageBox::NoButton;
        for (StandardButton button : buttons)
            shown |= static_cast<QMessageBox::StandardButton>(button);
        // No buttons means OK (which the box itself adds only while it has no details button).
        box.setStandardButtons(shown == QMessageBox::NoButton ? QMessageBox::Ok : shown);
        box.setDefaultButton(static_cast<QMessageBox::StandardButton>(defaultButton));
        box.show();
        // With standard buttons alone, exec returns the clicked button's own value, so no lookup
        // is needed.
        return static_cast<StandardButton>(box.exec());
    };
    return runInGuiThread(prompt);
}

bool GuiCallbacks::requestChoiceWithCheckbox(Icon icon, const std::string& title, const std::string& text,
                                             const std::string& detail, const std::string& checkboxText,
                                             StandardButton close) const
{
    const std::function<bool()> prompt = [&] {
        QMessageBox box;
        setTexts(box, icon, title, text, detail);
        box.setStandardButtons(static_cast<QMessageBox::StandardButton>(close));
        box.setDefaultButton(static_cast<QMessageBox::StandardButton>(close));
        // The box takes ownership of the check box, so its state has to be read while the box
        // still exists.
        box.setCheckBox(new QCheckBox(translated(checkboxText)));
        box.show();
        box.raise();
        box.activateWindow();
        box.exec();
        return box.checkBox()->isChecked();
    };
    return runInGuiThread(prompt);
}

} // namespace zv::gui
