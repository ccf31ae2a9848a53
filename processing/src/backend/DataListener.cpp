/*
 * Keeps the listener's half of the listener-provider link: the set of providers it is attached to,
 * and a count per thread of the deliveries now running in it. Providers update both through
 * addProvider, removeProvider, beginDelivery and endDelivery. detach() cuts the links first and
 * then waits for deliveries on other threads, so a subclass must call it before the members its
 * onNewData uses are destroyed.
 */
#include "processing/backend/DataListener.h"

#include "processing/backend/DataProvider.h"

#include <vector>

namespace zv::processing {

DataListener::DataListener(const DataListener& other)
{
    std::lock_guard lock(const_cast<DataListener&>(other).m_mutex);
    m_providers = other.m_providers;
}

DataListener& DataListener::operator=(const DataListener& other)
{
    if (this != &other) {
        std::set<DataProvider*> providers;
        {
            // The set is copied out first so that the two mutexes are never held together; two
            // opposite assignments on two threads cannot deadlock.
            std::lock_guard lock(const_cast<DataListener&>(other).m_mutex);
            providers = other.m_providers;
        }
        std::lock_guard lock(m_mutex);
        m_providers = std::move(providers);
    }
    return *this;
}

DataListener::~DataListener()
{
    detach();
}

void DataListener::detach()
{
    std::set<DataProvider*> providers;
    {
        std::lock_guard lock(m_mutex);
        // Providers lock their own mutex before this one, so they are called from a copy, with
        // m_mutex released.
        providers = m_providers;
    }
    for (DataProvider* provider : providers) {
        provider->unregisterListener(this);
    }
    std::unique_lock lock(m_mutex);
    // A provider this listener was copied with, but never registered on, keeps no trace of it.
    m_providers.clear();
    const auto self = std::this_thread::get_id();
    m_deliveryDone.wait(lock, [&] {
        for (const auto& [thread, count] : m_deliveries) {
            // A delivery on this very thread cannot end while it waits here, so its count is
            // ignored.
            if (thread != self && count > 0) {
                return false;
            }
        }
        return true;
    });
}

void DataListener::addProvider(DataProvider* provider)
{
    std::lock_guard lock(m_mutex);
    m_providers.insert(provider);
}

void DataListener::removeProvider(DataProvider* provider)
{
    std::lock_guard lock(m_mutex);
    m_providers.erase(provider);
}

void DataListener::beginDelivery()
{
    std::lock_guard lock(m_mutex);
    ++m_deliveries[std::this_thread::get_id()];
}

void DataListener::endDelivery()
{
    // Notified under the lock: the destructor may free the condition variable as soon as it
    // sees the count drop.
    std::lock_guard lock(m_mutex);
    const auto found = m_deliveries.find(std::this_thread::get_id());
    // Nested deliveries on one thread share an entry: 2 drops to 1 and stays, 1 drops to 0 and is
    // erased.
    if (--found->second == 0) {
        m_deliveries.erase(found);
    }
    m_deliveryDone.notify_all();
}

} // namespace zv::processing
