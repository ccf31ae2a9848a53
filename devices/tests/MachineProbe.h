#pragma once

// Follows the top machine of a device-thread object from the test thread: records every entry
// into its states (name and order) as it happens on the device thread, and waits for conditions
// on that record or on the states' activity with a time-out.

#include "impls/Morvane_P.h"

#include <QAbstractState>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zv::devices::test {

class MachineProbe
{
public:
    /// Connects to every state of the machine; call before the machine starts.
    explicit MachineProbe(Morvane_P& p);
    ~MachineProbe();

    std::vector<std::string> entries() const;
    int entryCount(const std::string& name) const;
    void clear();

    /// Waits until the state is active (true) or the time-out passed (false).
    bool waitActive(const QAbstractState* state, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    /// Waits until the state has been entered count times in all.
    bool waitEntries(const std::string& name, int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct Shared
    {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> entries;
    };

    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

    Morvane_P& m_p;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::vector<QMetaObject::Connection> m_connections;
};

} // namespace zv::devices::test
