#pragma once

// A test's call run on the microscope's device thread, waited for.

#include <chrono>
#include <functional>

namespace zv::devices {
class Morvane_P;
}

namespace zv::devices::test {

/// Runs call on the device thread and waits for it; its exception reaches the caller. The call
/// refers to the caller's frame: one the device thread has not reached within limit is dropped
/// (std::runtime_error "the device thread did not run the call"), and one that already runs is
/// waited for to its end.
void runOnDeviceThreadAndWait(Morvane_P& d, const std::function<void()>& call, std::chrono::milliseconds limit);

} // namespace zv::devices::test
