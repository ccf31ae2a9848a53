#include "processing/backend/ProcessingDataEvent.h"

#include <mutex>

namespace zv::processing {

std::atomic<int> ProcessingDataEvent::zvSimpleEventType_{0};

ProcessingDataEvent::ProcessingDataEvent(const boost::any& data) : QEvent(type()), m_data(data) {}

ProcessingDataEvent::ProcessingDataEvent(const ProcessingDataEvent& other) = default;

ProcessingDataEvent& ProcessingDataEvent::operator=(const ProcessingDataEvent& other) = default;

const boost::any& ProcessingDataEvent::data() const
{
    return m_data;
}

QEvent::Type ProcessingDataEvent::type()
{
    // Allocated once even when the first events are made on several threads at once.
    static std::once_flag once;
    std::call_once(once, [] { zvSimpleEventType_ = QEvent::registerEventType(); });
    return static_cast<QEvent::Type>(zvSimpleEventType_.load());
}

} // namespace zv::processing
