/*
 * Holds one process-wide request against sleep while blockers exist. SleepModeBlocker gives its
 * guard two actions: enterBlocker counts a blocker and asks the back-end if no request is in
 * force, exitBlocker releases the request when the count is back at zero. One mutex covers both.
 */
#include "foundation/SleepModeBlocker.h"

#include "LogindSleepInhibitor.h"

#include <logging/Logger.h>

#include <mutex>

namespace zv {
namespace {

struct KeepAwakeState
{
    std::mutex mutex;
    bool backendChosen = false;
    std::shared_ptr<ISleepModeBackend> backend;
    // The back-end that granted the request in force, if any.
    std::shared_ptr<ISleepModeBackend> holder;
    int blockers = 0;
};

KeepAwakeState& state()
{
    static KeepAwakeState instance;
    return instance;
}

bool enterBlocker()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Counted even when the request then fails; holder stays empty in that case, so the next
    // blocker asks again.
    ++s.blockers;
    if (s.holder)
        return true;
    if (!s.backendChosen) {
        s.backend = std::make_shared<LogindSleepInhibitor>();
        s.backendChosen = true;
    }
    if (!s.backend) {
        logger::getLogger("Foundation")->warn("{}:{} Sleep mode is not blocked: no keep-awake back-end", ZV_HERE);
        return false;
    }
    if (!s.backend->acquire()) {
        logger::getLogger("Foundation")->warn("{}:{} Sleep mode is not blocked: the request was refused", ZV_HERE);
        return false;
    }
    // Kept apart from backend, which setBackend may swap meanwhile: the release must reach the one
    // that granted the request.
    s.holder = s.backend;
    return true;
}

void exitBlocker()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (--s.blockers == 0 && s.holder) {
        s.holder->release();
        s.holder.reset();
    }
}

} // namespace

SleepModeBlocker::SleepModeBlocker() : m_guard([this] { m_success = enterBlocker(); }, [] { exitBlocker(); }) {}

std::shared_ptr<ISleepModeBackend> SleepModeBlocker::setBackend(std::shared_ptr<ISleepModeBackend> backend)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    // Set for a null back-end as well, which keeps enterBlocker from installing the default one.
    s.backendChosen = true;
    std::swap(s.backend, backend);
    return backend;
}

} // namespace zv
