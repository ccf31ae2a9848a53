#pragma once

// The Qt event that carries one processing value to the thread of a Qt object: the sender posts
// it to the receiver (through post()), whose customEvent compares the event's type with type()
// before the cast.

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
    /// Posts event (taken over) to receiver. Qt's event queue synchronises in code race detectors
    /// cannot see: the release here and the acquire in data() show them the hand-over of
    /// everything the event holds, a subclass's members included.
    static void post(QObject* receiver, ProcessingDataEvent* event);
    /// The user event type of these events, allocated once per process on first use.
    static QEvent::Type type();

protected:
    /// Pairs with post(); a subclass calls it before reading its own members on the receiver's thread.
    void received() const;

private:
    static std::atomic<int> zvSimpleEventType_;

    boost::any m_data;
    std::atomic<bool> m_posted{false};
};

} // namespace zv::processing
