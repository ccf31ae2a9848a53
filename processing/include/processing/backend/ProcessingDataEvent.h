#pragma once

// The Qt event that carries one processing value to the thread of a Qt object: the sender posts
// it to the receiver, whose customEvent compares the event's type with type() before the cast.

#include <QEvent>

#include <boost/any.hpp>

#include <atomic>

namespace zv::processing {

class ProcessingDataEvent : public QEvent
{
public:
    explicit ProcessingDataEvent(const boost::any& data);
    ProcessingDataEvent(const ProcessingDataEvent& other);
    ProcessingDataEvent& operator=(const ProcessingDataEvent& other);
    ~ProcessingDataEvent() override = default;

    const boost::any& data() const;
    /// The user event type of these events, allocated once per process on first use.
    static QEvent::Type type();

private:
    static std::atomic<int> zvSimpleEventType_;

    boost::any m_data;
};

} // namespace zv::processing
