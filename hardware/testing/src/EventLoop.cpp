#include "hardware/testing/EventLoop.h"

#include <testsupport/EventWait.h>

namespace zv::devices::testing {

bool processEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    return test::processEventsUntil(condition, timeout);
}

} // namespace zv::devices::testing
