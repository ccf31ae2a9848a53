#pragma once

// Receives the values of the data providers it is registered with, on whatever thread
// publishes. An empty value means the provider has no data any more.
//
// A listener is never called once its destruction has begun: a provider re-checks the
// registration under the listener's own lock right before each call, and the destructor first
// unregisters from every provider, then waits for the deliveries already in flight on other
// threads. Derived classes whose onNewData reads their own members call detach() first in their
// own destructors, so that no delivery runs on a half-destroyed object.

#include <boost/any.hpp>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace zv::processing {

class DataProvider;

class DataListener
{
public:
    DataListener() = default;
    /// Copies the provider set; the copy is registered nowhere by that.
    DataListener(const DataListener& other);
    DataListener& operator=(const DataListener& other);
    virtual ~DataListener();

    virtual void onNewData(const boost::any& data) = 0;

protected:
    /// Unregisters from every provider, then waits until no delivery runs on another thread.
    /// Idempotent. A listener must not be destroyed from its own onNewData (the delivery still
    /// has to count itself out on it); unregistering there is fine.
    void detach();

private:
    friend class DataProvider;

    /// Called by a provider under its listener lock.
    void addProvider(DataProvider* provider);
    void removeProvider(DataProvider* provider);
    /// Counts a delivery in flight; the provider calls it under its listener lock after
    /// re-checking the registration.
    void beginDelivery();
    void endDelivery();

    std::mutex m_mutex;
    std::condition_variable m_deliveryDone;
    std::set<DataProvider*> m_providers;
    /// Deliveries in progress, by calling thread.
    std::unordered_map<std::thread::id, int> m_deliveries;
};

} // namespace zv::processing
