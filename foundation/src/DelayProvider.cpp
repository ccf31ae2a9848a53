#include "foundation/DelayProvider.h"

#include <thread>

namespace zv {

void DelayProvider::delay(std::chrono::duration<double, std::milli> duration) const
{
    if (duration.count() <= 0)
        return;
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const auto headroom = std::chrono::duration<double, std::milli>(Clock::time_point::max() - now);
    const auto deadline =
        duration >= headroom ? Clock::time_point::max() : now + std::chrono::duration_cast<Clock::duration>(duration);
    // sleep_until may wake early; wait again until the deadline has really passed.
    while (Clock::now() < deadline)
        std::this_thread::sleep_until(deadline);
}

} // namespace zv
