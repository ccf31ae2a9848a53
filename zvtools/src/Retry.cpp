/*
 * Runs an action until it succeeds, at most once per entry in a list of delays, then logs and
 * throws a RuntimeError.
 */
#include "zvtools/Retry.h"

#include "zvtools/Exception.h"

#include <logging/Logger.h>

namespace zv {

void retry(const std::function<void()>& action, DelayProvider& delayProvider,
           const std::vector<std::chrono::duration<double, std::milli>>& delays, const std::string& failureMessage)
{
    // An empty list never runs the action. Exceptions not derived from RuntimeError pass straight
    // through.
    for (const auto& delay : delays) {
        try {
            action();
            return;
        } catch (const RuntimeError&) {
            delayProvider.delay(delay);
        }
    }
    tools::logAndThrow<RuntimeError>(logger::located(ZV_HERE, failureMessage), failureMessage, spdlog::level::err);
}

} // namespace zv
