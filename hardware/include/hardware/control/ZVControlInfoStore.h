#pragma once

// The place where the control unit's identity lives while the device exists. The welcome-block
// transaction publishes it on the serial worker; the device thread, the sub-devices and callers of
// any thread read it. The hand-over is a lock rather than the order of the worker's queued
// signals, so that every reader sees a whole record (a reconnection may publish a new one while a
// caller reads) and the ordering is visible to the thread sanitizer.

#include "hardware/control/ZVControlInfo.h"

#include <mutex>

namespace zv::devices {

class ZVControlInfoStore
{
public:
    ZVControlInfoStore() = default;
    explicit ZVControlInfoStore(ZVControlInfo initial);
    ZVControlInfoStore(const ZVControlInfoStore&) = delete;
    ZVControlInfoStore& operator=(const ZVControlInfoStore&) = delete;

    /// A copy of the whole record as last published.
    ZVControlInfo get() const;
    void set(ZVControlInfo info);

    /// Changes the record in place under the lock (the change must not call back into the store).
    template <typename Change>
    void modify(Change&& change)
    {
        const std::lock_guard lock(m_mutex);
        change(m_info);
    }

private:
    mutable std::mutex m_mutex;
    ZVControlInfo m_info;
};

} // namespace zv::devices
