#include "sarnikui/auxiliary/UserFeedback.h"

#include "sarnikui/LogAndThrow.h"

#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaType>
#include <QPushButton>

#include <fmt/format.h>

#include <spdlog/spdlog.h>

namespace zv::sarnikui {

namespace {

const std::map<ZVError::ErrorType, QMessageBox::Icon>& iconOfKind()
{
    static const std::map<ZVError::ErrorType, QMessageBox::Icon> icons{
        {ZVError::Fatal, QMessageBox::Critical},
        {ZVError::Error, QMessageBox::Critical},
        {ZVError::Warning, QMessageBox::Warning},
    };
    return icons;
}

/// Continue has no standard button of its own: it is a push button added beside them.
const std::map<ZVError::Action, QMessageBox::StandardButton>& buttonOfAction()
{
    static const std::map<ZVError::Action, QMessageBox::StandardButton> buttons{
        {ZVError::Ok, QMessageBox::Ok},
        {ZVError::Cancel, QMessageBox::Cancel},
        {ZVError::Continue, QMessageBox::NoButton},
        {ZVError::Abort, QMessageBox::Abort},
    };
    return buttons;
}

void warnNoDialog(int line, ZVProgressDialog::Type type)
{
    sarnikuiLogger()->warn("{}:{} no dialog found for dialog type {}", logger::sourceName(__FILE__), line,
                           static_cast<int>(type));
}

void showOnTop(QMessageBox& box)
{
    box.show();
    box.raise();
    box.activateWindow();
}

constexpr Qt::WindowFlags BOX_FLAGS = Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint;

/// Calls target's progressAbort by name. The slot is found by its name and the meta-type of its
/// argument, not by how its signature spells the type: the window writes it in full
/// ("zv::sarnikui::ZVProgressDialog::Type"), and a look-up by the short spelling finds nothing.
void callProgressAbort(QObject* target, ZVProgressDialog::Type type)
{
    const QMetaObject* meta = target->metaObject();
    const QMetaType argument = QMetaType::fromType<ZVProgressDialog::Type>();
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() == "progressAbort" && method.parameterCount() == 1
            && method.parameterMetaType(0) == argument) {
            method.invoke(target, Qt::DirectConnection, Q_ARG(ZVProgressDialog::Type, type));
            return;
        }
    }
    sarnikuiLogger()->error("{}:{} No slot progressAbort(ZVProgressDialog::Type) on {}", ZV_HERE, meta->className());
}

} // namespace

UserFeedback::UserFeedback(QObject* parent) : QObject(parent), m_parent(parent) {}

UserFeedback::~UserFeedback() = default;

void UserFeedback::showProgress(ZVProgressDialog::Type type, const QString& title, const QString& label,
                                bool cancelable, int minimumDuration, bool modal, bool busy)
{
    if (m_errorShown)
        return;
    if (ZVProgressDialog* open = progressDialog(type)) {
        open->increaseUseCount();
        return;
    }
    auto* dialog = new ZVProgressDialog(title, label, cancelable, minimumDuration, modal, busy, nullptr);
    QObject* target = m_parent;
    connect(dialog, &QProgressDialog::canceled, this, [target, type] {
        if (target)
            callProgressAbort(target, type);
    });
    m_dialogs[type] = dialog;
}

void UserFeedback::hideProgress(ZVProgressDialog::Type type)
{
    const auto found = m_dialogs.find(type);
    if (found == m_dialogs.end())
        return;
    ZVProgressDialog* dialog = found->second;
    if (!dialog) {
        m_dialogs.erase(found);
        return;
    }
    if (dialog->decreaseUseCount() <= 0) {
        m_dialogs.erase(found);
        dialog->reset();
        dialog->hide();
        dialog->deleteLater();
    }
}

void UserFeedback::setProgressValue(ZVProgressDialog::Type type, int value)
{
    if (m_errorShown)
        return;
    if (ZVProgressDialog* dialog = progressDialog(type))
        dialog->setValue(value);
    else
        warnNoDialog(__LINE__, type);
}

void UserFeedback::updateProgress(ZVProgressDialog::Type type, int value, const QString& title, const QString& label,
                                  bool cancelable)
{
    if (m_errorShown)
        return;
    if (ZVProgressDialog* dialog = progressDialog(type))
        dialog->updateContents(value, title, label, cancelable);
    else
        warnNoDialog(__LINE__, type);
}

ZVProgressDialog* UserFeedback::progressDialog(ZVProgressDialog::Type type) const
{
    const auto found = m_dialogs.find(type);
    return found == m_dialogs.end() ? nullptr : found->second.data();
}

ZVError::Action UserFeedback::showError(const ZVError& error)
{
    for (auto& [type, dialog] : m_dialogs)
        if (dialog)
            dialog->close();
    m_dialogs.clear();

    // Raised before any box exists: a kind or action outside the tables is a programming error.
    const QMessageBox::Icon icon = iconOfKind().at(error.type);
    for (const ZVError::Action action : error.actions)
        buttonOfAction().at(action);

    m_errorShown = true;
    QMessageBox box;
    box.setWindowFlags(BOX_FLAGS);
    box.setIcon(icon);
    if (!error.problem.empty())
        box.setText(QObject::tr(error.problem.c_str()));
    if (!error.userAction.empty())
        box.setInformativeText(QObject::tr(error.userAction.c_str()));
    if (!error.explanation.empty())
        box.setDetailedText(QObject::tr(error.explanation.c_str()));
    QPushButton* continueButton = nullptr;
    QMessageBox::StandardButtons standard;
    for (const ZVError::Action action : error.actions) {
        if (action == ZVError::Continue)
            continueButton = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
        else
            standard |= buttonOfAction().at(action);
    }
    box.setStandardButtons(standard);
    showOnTop(box);
    box.exec();
    m_errorShown = false;

    QAbstractButton* clicked = box.clickedButton();
    if (continueButton && clicked == continueButton)
        return ZVError::Continue;
    const QMessageBox::StandardButton pressed = box.standardButton(clicked);
    for (const ZVError::Action action : error.actions)
        if (action != ZVError::Continue && buttonOfAction().at(action) == pressed)
            return action;
    const std::string message = fmt::format("Invalid action {}", static_cast<int>(pressed));
    throwLoggedLogicError(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

int UserFeedback::showMessageBox(QMessageBox::Icon icon, const QString& text, const QString& informative,
                                 const QString& detailed, const std::vector<QMessageBox::StandardButton>& buttons,
                                 QMessageBox::StandardButton defaultButton)
{
    QMessageBox box;
    box.setWindowFlags(BOX_FLAGS);
    box.setIcon(icon);
    if (!text.isEmpty())
        box.setText(text);
    if (!informative.isEmpty())
        box.setInformativeText(informative);
    if (!detailed.isEmpty())
        box.setDetailedText(detailed);
    QMessageBox::StandardButtons all;
    for (const QMessageBox::StandardButton button : buttons)
        all |= button;
    box.setStandardButtons(all);
    box.setDefaultButton(defaultButton);
    showOnTop(box);
    return box.exec();
}

int UserFeedback::showWarning(const QString& text, const QString& informative, const QString& detailed,
                              QMessageBox::StandardButton button)
{
    return showMessageBox(QMessageBox::Warning, text, informative, detailed, {button}, button);
}

} // namespace zv::sarnikui
