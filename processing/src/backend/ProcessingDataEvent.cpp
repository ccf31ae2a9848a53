/*
 * Carries a boost::any through the Qt event queue under an event type registered once per process.
 * The sender fills the event and calls post; the receiver reads it through data().
 */
#include "processing/backend/ProcessingDataEvent.h"

#include <QCoreApplication>

#include <mutex>

namespace zv::processing {

std::atomic<int> ProcessingDataEvent::zvSimpleEventType_{0};

ProcessingDataEvent::ProcessingDataEvent(const boost::any& data) : QEvent(type()), m_data(data) {}

ProcessingDataEvent::ProcessingDataEvent(const ProcessingDataEvent& other) : QEvent(other), m_data(other.data()) {}

ProcessingDataEvent& ProcessingDataEvent::operator=(const ProcessingDataEvent& other)
{
    if (this != &other) {
        QEvent::operator=(other);
        m_data = other.data();
    }
    return *this;
}

const boost::any& ProcessingDataEvent::data() const
{
    received();
    return m_data;
}

void ProcessingDataEvent::post(QObject* receiver, ProcessingDataEvent* event)
{
    // This release store pairs with the acquire load in received(), making the payload visible to
    // the receiving thread.
    event->m_posted.store(true, std::memory_order_release);
    // Qt takes ownership of the event, so it must be heap-allocated and not be touched after this
    // call.
    QCoreApplication::postEvent(receiver, event, Qt::NormalEventPriority);
}

void ProcessingDataEvent::received() const
{
    (void)m_posted.load(std::memory_order_acquire);
}

QEvent::Type ProcessingDataEvent::type()
{
    // Allocated once even when the first events are made on several threads at once.
    static std::once_flag once;
    std::call_once(once, [] { zvSimpleEventType_ = QEvent::registerEventType(); });
    return static_cast<QEvent::Type>(zvSimpleEventType_.load());
}

} // namespace zv::processing
