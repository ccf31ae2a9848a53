/*
 * Holds one value and pushes each change to the registered listeners. The value and the listener
 * set have separate mutexes, and onNewData runs with neither held, so a listener may call back
 * into the provider. Each delivery works from a snapshot of the listeners and checks again that
 * the listener is still registered just before calling it.
 */
#include "processing/backend/DataProvider.h"

#include "processing/backend/DataListener.h"

#include <vector>

namespace zv::processing {

DataProvider::~DataProvider()
{
    std::set<DataListener*> listeners;
    {
        std::lock_guard lock(m_listenerMutex);
        listeners.swap(m_listeners);
        for (DataListener* listener : listeners) {
            // The lock order is provider first, then listener, as in registerListener and
            // unregisterListener.
            listener->removeProvider(this);
        }
    }
}

boost::any DataProvider::data() const
{
    std::lock_guard lock(m_dataMutex);
    return m_data;
}

void DataProvider::registerListener(DataListener* listener)
{
    {
        std::lock_guard lock(m_listenerMutex);
        m_listeners.insert(listener);
        listener->addProvider(this);
    }
    // The listener is inserted before the value is read, so a value set in between may arrive
    // twice but is not missed. With no data yet, the listener receives an empty any.
    deliver(listener, data());
}

void DataProvider::unregisterListener(DataListener* listener)
{
    std::lock_guard lock(m_listenerMutex);
    if (m_listeners.erase(listener) != 0) {
        listener->removeProvider(this);
    }
}

bool DataProvider::hasData() const
{
    std::lock_guard lock(m_dataMutex);
    return !m_data.empty();
}

bool DataProvider::hasDataListeners() const
{
    std::lock_guard lock(m_listenerMutex);
    return !m_listeners.empty();
}

void DataProvider::setData(const boost::any& value)
{
    {
        boost::any copy = value;
        std::lock_guard lock(m_dataMutex);
        // The swap leaves the old value in copy, which is declared before the lock and so is
        // destroyed after the mutex is released. A costly destructor does not block readers.
        m_data.swap(copy);
    }
    notifyAll(value);
}

void DataProvider::unsetData()
{
    boost::any old;
    {
        std::lock_guard lock(m_dataMutex);
        m_data.swap(old);
    }
    notifyAll(boost::any());
}

void DataProvider::deliver(DataListener* listener, const boost::any& value)
{
    {
        // The registration is re-checked under the lock that unregistration takes: a listener
        // still listed is alive, and its destructor, which unregisters first, then waits for
        // the delivery counted here.
        std::lock_guard lock(m_listenerMutex);
        if (m_listeners.count(listener) == 0) {
            return;
        }
        listener->beginDelivery();
    }
    // Ends the delivery even if onNewData throws; otherwise the count would stay up and detach()
    // on another thread would wait forever.
    struct End
    {
        DataListener* listener;
        ~End() { listener->endDelivery(); }
    } end{listener};
    listener->onNewData(value);
}

void DataProvider::notifyAll(const boost::any& value)
{
    std::vector<DataListener*> listeners;
    {
        std::lock_guard lock(m_listenerMutex);
        listeners.assign(m_listeners.begin(), m_listeners.end());
    }
    for (DataListener* listener : listeners) {
        deliver(listener, value);
    }
}

} // namespace zv::processing
