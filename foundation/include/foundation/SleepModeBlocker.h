#pragma once

// Keeps the workstation and its display awake while at least one blocker lives.
//
// The keep-awake request is process-wide and reference-counted: the first blocker takes it from
// the back-end, the last one to go gives it back, in whatever order blockers are destroyed.
// Blockers may be created and destroyed on any thread.

#include <foundation/RAIIGuard.h>

#include <memory>

namespace zv {

/// The operating-system side of the blocker: one request held between acquire and release.
class ISleepModeBackend
{
public:
    virtual ~ISleepModeBackend() = default;
    /// True when the operating system accepted the request to stay awake.
    virtual bool acquire() = 0;
    virtual void release() = 0;
};

class SleepModeBlocker
{
public:
    SleepModeBlocker();
    ~SleepModeBlocker() = default;
    SleepModeBlocker(const SleepModeBlocker&) = delete;
    SleepModeBlocker& operator=(const SleepModeBlocker&) = delete;

    /// Whether the operating system keeps the machine awake for this blocker.
    bool success() const { return m_success; }

    /// Replaces the process-wide back-end (nullptr for none) and returns the previous one. The
    /// default, logind's inhibitor over the system bus, is created on first need. A request that
    /// is held stays with the back-end that granted it until the last blocker goes.
    static std::shared_ptr<ISleepModeBackend> setBackend(std::shared_ptr<ISleepModeBackend> backend);

private:
    bool m_success = false;
    RAIIGuard m_guard;
};

} // namespace zv
