/*
 * Records the names of a state machine's states as they are entered and lets a test wait for them.
 * Slots append to a shared record under its mutex and wake the waiting thread, which checks its
 * condition again.
 */
#include "MachineProbe.h"

#include <QStateMachine>

#include <algorithm>

namespace zv::devices::test {

// The child search is recursive, so nested states are covered, but states added later are not.
MachineProbe::MachineProbe(Morvane_P& p) : m_p(p)
{
    for (QAbstractState* state : p.machine->findChildren<QAbstractState*>()) {
        // Slots hold the record weakly: one that runs after the probe is gone finds nothing to
        // lock and returns.
        std::weak_ptr<Shared> weak = m_shared;
        const std::string name = state->objectName().toStdString();
        m_connections.push_back(QObject::connect(
            state, &QAbstractState::entered, state,
            [weak, name] {
                if (auto shared = weak.lock()) {
                    std::lock_guard lock(shared->mutex);
                    shared->entries.push_back(name);
                    shared->changed.notify_all();
                }
            },
            Qt::DirectConnection));
    }
}

MachineProbe::~MachineProbe()
{
    for (const auto& connection : m_connections) {
        QObject::disconnect(connection);
    }
}

std::vector<std::string> MachineProbe::entries() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->entries;
}

int MachineProbe::entryCount(const std::string& name) const
{
    std::lock_guard lock(m_shared->mutex);
    return static_cast<int>(std::count(m_shared->entries.begin(), m_shared->entries.end(), name));
}

void MachineProbe::clear()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->entries.clear();
}

// The condition runs with the mutex held, so it must not call entries() or entryCount(), which
// lock it too. False means it still failed at the timeout.
bool MachineProbe::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, timeout, condition);
}

bool MachineProbe::waitActive(const QAbstractState* state, std::chrono::milliseconds timeout)
{
    // Entries are recorded after the activity mirror has been set, so an entry wakes this wait
    // with the state already seen as active.
    return waitFor([this, state] { return m_p.isStateActive(state); }, timeout);
}

// Entries recorded before the call count as well; clear() restarts the count.
bool MachineProbe::waitEntries(const std::string& name, int count, std::chrono::milliseconds timeout)
{
    return waitFor(
        [this, &name, count] { return std::count(m_shared->entries.begin(), m_shared->entries.end(), name) >= count; },
        timeout);
}

} // namespace zv::devices::test
