#pragma once

// The one place where a lost device stops: device calls run through a catcher, which turns a
// zv::devices::Disconnection into the lost module's user error record and hands it to its
// owner's handler. Callers that need a result get a fallback instead of an exception.
//
// No lock and no state besides the handler: everything, the handler included, runs on the
// calling thread. Work posted to the device thread through wrap() reports there.

#include <hardware/Disconnection.h>
#include <hardware/ModuleType.h>
#include <zvtools/ZVError.h>

#include <functional>
#include <type_traits>

namespace zv::devices::utils {

class DisconnectionCatcher
{
public:
    using Handler = std::function<void(const ZVError&)>;

    explicit DisconnectionCatcher(Handler handler);

    /// Runs call; a Disconnection ends it and goes to the handler, any other exception passes
    /// through. An empty call throws std::bad_function_call without calling the handler.
    void run(std::function<void()> call) const;

    /// The call's result, or a copy of fallback after a Disconnection (handed to the handler).
    template <typename T>
    T run(std::type_identity_t<std::function<T()>> call, const T& fallback) const
    {
        try {
            return call();
        } catch (const Disconnection& lost) {
            onDisconnection(lost.moduleType());
            return fallback;
        }
    }

    /// A function that runs a copy of call through run() each time it is called. The catcher
    /// must outlive it.
    std::function<void()> wrap(std::function<void()> call) const;

    /// Calls the handler with the module's record: control unit err.3.9, fluorescence err.3.11,
    /// camera err.3.10, stage err.3.13. Any other value is swallowed. An empty handler throws
    /// std::bad_function_call.
    void onDisconnection(const ModuleType& module) const;

private:
    Handler m_handler;
};

} // namespace zv::devices::utils
