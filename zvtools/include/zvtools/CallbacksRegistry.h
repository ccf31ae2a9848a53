#pragma once

// Holds the process's prompt implementations. Every prompt addressed to the demultiplexer goes
// to one implementation only: the registered one with the largest identifier; entry 0, the
// default answers, stands in while nothing else is registered.
//
// No lock: register and unregister during start-up and shut-down, while no prompt runs.

#include <zvtools/Callbacks.h>

#include <map>
#include <memory>

namespace zv {

class CallbacksRegistry
{
public:
    class CallbacksDemultiplexer : public Callbacks
    {
    public:
        CallbacksDemultiplexer();
        ~CallbacksDemultiplexer() override;

        ButtonRole requestChoice(Icon icon, const std::string& title, const std::string& text,
                                 const std::string& detail, const std::map<ButtonRole, std::string>& buttons,
                                 ButtonRole defaultRole) const override;
        StandardButton requestChoice(Icon icon, const std::string& title, const std::string& text,
                                     const std::string& detail, std::vector<StandardButton> buttons,
                                     StandardButton defaultButton) const override;
        bool requestChoiceWithCheckbox(Icon icon, const std::string& title, const std::string& text,
                                       const std::string& detail, const std::string& checkboxText,
                                       StandardButton close) const override;

    private:
        friend class CallbacksRegistry;
        const Callbacks& chosen() const;

        std::map<int, std::unique_ptr<Callbacks>> m_table;
        DefaultAnswerCallbacks m_fallback;
    };

    CallbacksRegistry();
    ~CallbacksRegistry();
    CallbacksRegistry(const CallbacksRegistry&) = delete;
    CallbacksRegistry& operator=(const CallbacksRegistry&) = delete;

    /// Takes ownership; returns the new identifier (largest present plus one).
    int registerCallbacks(std::unique_ptr<Callbacks> callbacks);
    /// Hands the object back; empty, with nothing changed, for an unknown identifier.
    std::unique_ptr<Callbacks> unregisterCallbacks(int id);
    /// True when anything besides the default answers is registered.
    bool hasRegisteredCallbacks() const;
    /// Where all prompts go; lives as long as the registry.
    const Callbacks& demultiplexer() const;

private:
    std::unique_ptr<CallbacksDemultiplexer> m_demultiplexer;
};

} // namespace zv
