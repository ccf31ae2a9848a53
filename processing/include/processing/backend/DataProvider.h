#pragma once

// Holds the latest value of one stream (a frame, a histogram, a number, inside a boost::any)
// and tells every registered listener when it changes or disappears. Listeners are called with
// no lock of the provider held, on the publishing thread, from a copy of the listener set.

#include <QObject>

#include <boost/any.hpp>

#include <mutex>
#include <set>

namespace zv::processing {

class DataListener;

class DataProvider : public QObject
{
public:
    DataProvider() = default;
    /// Unregisters every listener still registered, then releases the data.
    ~DataProvider() override;

    /// A copy of the data; empty when there is none.
    virtual boost::any data() const;
    /// Registers (once) and delivers the current data to listener at once, even when empty or
    /// already registered.
    virtual void registerListener(DataListener* listener);
    /// Removes the registration in both directions; an unknown listener is ignored.
    virtual void unregisterListener(DataListener* listener);
    virtual bool hasData() const;
    virtual bool hasDataListeners() const;
    /// Stores a copy and notifies every listener with value; an empty value withdraws the data.
    virtual void setData(const boost::any& value);
    void unsetData();

protected:
    /// Calls listener's onNewData unless it was unregistered from this provider meanwhile.
    void deliver(DataListener* listener, const boost::any& value);

private:
    void notifyAll(const boost::any& value);

    boost::any m_data;
    std::set<DataListener*> m_listeners;
    mutable std::mutex m_dataMutex;
    mutable std::mutex m_listenerMutex;
};

} // namespace zv::processing
