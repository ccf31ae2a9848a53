#include "devices/utils/WaitTimeout.h"

#include <chrono>
#include <thread>

namespace zv {

bool waitTimeout(const std::function<bool()>& condition, int timeoutMsec, int pauseMsec)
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
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMsec));
    }
}

} // namespace zv
