#include "devices/utils/WaitTimeout.h"

#include <chrono>

namespace zv {

bool waitTimeout(const std::function<bool()>& condition, int timeoutMsec, int pauseMsec, const DelayProvider& delays)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (condition())
            return true;
        // Milliseconds, not whole seconds: a 100 ms time-out must not wait a second.
        if (timeoutMsec >= 0) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (elapsed.count() > timeoutMsec)
                return false;
        }
        delays.delay(std::chrono::milliseconds(pauseMsec));
    }
}

} // namespace zv
