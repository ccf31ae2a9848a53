#include "zvtools/CallbacksRegistry.h"

namespace zv {

CallbacksRegistry::CallbacksDemultiplexer::CallbacksDemultiplexer()
{
    m_table.emplace(0, std::make_unique<DefaultAnswerCallbacks>());
}

CallbacksRegistry::CallbacksDemultiplexer::~CallbacksDemultiplexer() = default;

const Callbacks& CallbacksRegistry::CallbacksDemultiplexer::chosen() const
{
    // Should entry 0 ever be gone and the table empty, the caller's default still answers.
    if (m_table.empty())
        return m_fallback;
    return *m_table.rbegin()->second;
}

Callbacks::ButtonRole CallbacksRegistry::CallbacksDemultiplexer::requestChoice(
    Icon icon, const std::string& title, const std::string& text, const std::string& detail,
    const std::map<ButtonRole, std::string>& buttons, ButtonRole defaultRole) const
{
    return chosen().requestChoice(icon, title, text, detail, buttons, defaultRole);
}

Callbacks::StandardButton CallbacksRegistry::CallbacksDemultiplexer::requestChoice(Icon icon, const std::string& title,
                                                                                   const std::string& text,
                                                                                   const std::string& detail,
                                                                                   std::vector<StandardButton> buttons,
                                                                                   StandardButton defaultButton) const
{
    return chosen().requestChoice(icon, title, text, detail, std::move(buttons), defaultButton);
}

bool CallbacksRegistry::CallbacksDemultiplexer::requestChoiceWithCheckbox(Icon icon, const std::string& title,
                                                                          const std::string& text,
                                                                          const std::string& detail,
                                                                          const std::string& checkboxText,
                                                                          StandardButton close) const
{
    return chosen().requestChoiceWithCheckbox(icon, title, text, detail, checkboxText, close);
}

CallbacksRegistry::CallbacksRegistry() : m_demultiplexer(std::make_unique<CallbacksDemultiplexer>()) {}

CallbacksRegistry::~CallbacksRegistry() = default;

int CallbacksRegistry::registerCallbacks(std::unique_ptr<Callbacks> callbacks)
{
    auto& table = m_demultiplexer->m_table;
    const int id = table.empty() ? 0 : table.rbegin()->first + 1;
    table.emplace(id, std::move(callbacks));
    return id;
}

std::unique_ptr<Callbacks> CallbacksRegistry::unregisterCallbacks(int id)
{
    auto& table = m_demultiplexer->m_table;
    const auto it = table.find(id);
    if (it == table.end())
        return {};
    auto callbacks = std::move(it->second);
    table.erase(it);
    return callbacks;
}

bool CallbacksRegistry::hasRegisteredCallbacks() const
{
    return m_demultiplexer->m_table.size() > 1;
}

const Callbacks& CallbacksRegistry::demultiplexer() const
{
    return *m_demultiplexer;
}

} // namespace zv
