/*
 * Keeps the latest error, whether handed over directly or carried by an exception event, until a
 * caller wants it thrown. Qt exceptions are cloned and keep their type; others keep only their
 * text and come back as std::runtime_error.
 */
#include "storage/accessors/EventNotifier.h"

#include <zvtools/Events.h>

#include <stdexcept>

namespace zv::storage {

EventNotifier::EventNotifier() : QObject(nullptr) {}

EventNotifier::~EventNotifier() = default;

void EventNotifier::setError(const std::exception& error)
{
    m_consumed = false;
    if (const auto* qtError = dynamic_cast<const QException*>(&error)) {
        m_kept.reset(qtError->clone());
        m_text.clear();
    } else {
        m_kept.reset();
        m_text = error.what();
    }
}

void EventNotifier::rethrowLastException()
{
    if (m_consumed)
        return;
    // Set before raising, since the throws leave the method: each error comes out once.
    m_consumed = true;
    if (m_kept)
        m_kept->raise();
    if (!m_text.empty())
        throw std::runtime_error(m_text);
}

void EventNotifier::customEvent(QEvent* event)
{
    if (event->type() == ExceptionEvent::type())
        setError(static_cast<ExceptionEvent*>(event)->exception());
}

} // namespace zv::storage
