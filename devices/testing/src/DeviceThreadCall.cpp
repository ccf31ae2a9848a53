/*
 * Hands a call to the device thread and blocks until it has ended or was dropped, with both sides
 * agreeing through one shared, locked state.
 */
#include "DeviceThreadCall.h"

#include "impls/Morvane_P.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace zv::devices::test {

void runOnDeviceThreadAndWait(Morvane_P& d, const std::function<void()>& call, std::chrono::milliseconds limit)
{
    struct Hand
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false;
        bool finished = false;
        bool abandoned = false;
        std::exception_ptr failure;
    };
    // Shared, because a dropped call's wrapper may still run after the caller has thrown and left.
    auto hand = std::make_shared<Hand>();
    d.runOnDeviceThread([hand, call] {
        {
            std::lock_guard lock(hand->mutex);
            if (hand->abandoned) {
                return;
            }
            // Set under the same lock as abandoned, so either the call starts or the caller gives
            // up, never both.
            hand->started = true;
        }
        std::exception_ptr failure;
        try {
            call();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard lock(hand->mutex);
        hand->failure = failure;
        hand->finished = true;
        hand->changed.notify_all();
    });
    std::unique_lock lock(hand->mutex);
    if (!hand->changed.wait_for(lock, limit, [&] { return hand->finished; })) {
        if (!hand->started) {
            hand->abandoned = true;
            throw std::runtime_error("the device thread did not run the call");
        }
        // No limit here: with a limit of 100 ms, a call begun at 90 ms and ending at 500 ms
        // returns normally at 500 ms.
        hand->changed.wait(lock, [&] { return hand->finished; });
    }
    if (hand->failure) {
        std::rethrow_exception(hand->failure);
    }
}

} // namespace zv::devices::test
