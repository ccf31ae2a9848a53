/*
 * Gives each event class its own Qt event type and defines the constructors and copy operations of
 * those classes. A type is registered when type() first runs, which the first construction of an
 * event does by itself. Later calls, from any thread, return the number stored in the class.
 */
#include "zvtools/Events.h"

#include <mutex>

namespace zv {
namespace {

// One registration per class, even when two threads make the first use together.
QEvent::Type registeredOnce(QEvent::Type& slot, std::once_flag& once)
{
    // With -1 Qt picks a free number. Threads arriving during the registration wait in call_once,
    // so the slot is always written before it is read below.
    std::call_once(once, [&slot] { slot = static_cast<QEvent::Type>(QEvent::registerEventType(-1)); });
    return slot;
}

} // namespace

// The slot starts as a constant and is filled only by type(), so nothing depends on the order in
// which static objects are initialised. The flag's name is built from the class name, giving each
// class a flag of its own; a shared flag would leave all but the first class at QEvent::None.
#define ZV_DEFINE_EVENT_TYPE(Name)                                                                                     \
    QEvent::Type Name::zvSimpleEventType_ = QEvent::None;                                                              \
    namespace {                                                                                                        \
    std::once_flag once##Name;                                                                                         \
    }                                                                                                                  \
    QEvent::Type Name::type()                                                                                          \
    {                                                                                                                  \
        return registeredOnce(zvSimpleEventType_, once##Name);                                                         \
    }

// The type() in the constructor is the class's own, which hides QEvent::type(). It runs before the
// base is constructed, so it must not use anything of the event object.
#define ZV_DEFINE_SIMPLE_EVENT(Name)                                                                                   \
    ZV_DEFINE_EVENT_TYPE(Name)                                                                                         \
    Name::Name() : QEvent(type()) {}                                                                                   \
    Name::Name(const Name& other) = default;                                                                           \
    Name& Name::operator=(const Name& other) = default;                                                                \
    Name::~Name() = default;

// These events carry no data: a receiver learns everything from the type.
ZV_DEFINE_SIMPLE_EVENT(CameraConnectionLostEvent)
ZV_DEFINE_SIMPLE_EVENT(CameraGrabStartedEvent)
ZV_DEFINE_SIMPLE_EVENT(CameraGrabStoppedEvent)
ZV_DEFINE_SIMPLE_EVENT(ConnectedEvent)
ZV_DEFINE_SIMPLE_EVENT(ControlHandShakeFailure)
ZV_DEFINE_SIMPLE_EVENT(FinalizingEvent)
ZV_DEFINE_SIMPLE_EVENT(FluoCommunicationErrorEvent)
ZV_DEFINE_SIMPLE_EVENT(FullTurnArmEvent)
ZV_DEFINE_SIMPLE_EVENT(LostZVConnectionEvent)
ZV_DEFINE_SIMPLE_EVENT(OutdatedFirmware)
ZV_DEFINE_SIMPLE_EVENT(ReadyEvent)

ZV_DEFINE_EVENT_TYPE(ArmStoppedEvent)
ArmStoppedEvent::ArmStoppedEvent(int pos) : QEvent(type()), m_pos(pos) {}
// Copying takes the type over from the QEvent base along with the position, so it registers
// nothing.
ArmStoppedEvent::ArmStoppedEvent(const ArmStoppedEvent& other) = default;
ArmStoppedEvent& ArmStoppedEvent::operator=(const ArmStoppedEvent& other) = default;
ArmStoppedEvent::~ArmStoppedEvent() = default;

ZV_DEFINE_EVENT_TYPE(DoneEvent)
DoneEvent::DoneEvent(bool success) : QEvent(type()), m_success(success) {}
DoneEvent::DoneEvent(const DoneEvent& other) = default;
DoneEvent& DoneEvent::operator=(const DoneEvent& other) = default;
DoneEvent::~DoneEvent() = default;

ZV_DEFINE_EVENT_TYPE(ErrorEvent)
ErrorEvent::ErrorEvent(ZVError* error) : QEvent(type()), m_error(error) {}
ErrorEvent::ErrorEvent(const ErrorEvent& other) = default;
ErrorEvent& ErrorEvent::operator=(const ErrorEvent& other) = default;
ErrorEvent::~ErrorEvent() = default;

// Holds an exception in one of two forms: a clone when it is a QException, otherwise just its
// message.
ZV_DEFINE_EVENT_TYPE(ExceptionEvent)
ExceptionEvent::ExceptionEvent(const QException& exception) : QEvent(type()), m_clone(exception.clone()) {}
// A std::exception has no way to clone itself, so its derived type is lost and only the what()
// text survives.
ExceptionEvent::ExceptionEvent(const std::exception& exception) : QEvent(type()), m_plain(exception.what()) {}
// The copy gets a clone of its own rather than sharing the other event's; an event built from a
// plain exception has none, and null stays null.
ExceptionEvent::ExceptionEvent(const ExceptionEvent& other)
    : QEvent(other), m_plain(other.m_plain), m_clone(other.m_clone ? other.m_clone->clone() : nullptr)
{
}
ExceptionEvent::~ExceptionEvent() = default;

// The reference points into this event, so it is valid only while the event lives. Qt deletes a
// posted event after delivery; a handler that needs the exception longer must copy or clone it.
const std::exception& ExceptionEvent::exception() const
{
    if (m_clone)
        return *m_clone;
    return m_plain;
}

ZV_DEFINE_EVENT_TYPE(ProgressEvent)
ProgressEvent::ProgressEvent(const int& progress, QString title, QString message, bool abortable)
    : QEvent(type()), m_progress(progress), m_title(std::move(title)), m_message(std::move(message)),
      m_abortable(abortable)
{
}
ProgressEvent::ProgressEvent(const ProgressEvent& other) = default;
ProgressEvent& ProgressEvent::operator=(const ProgressEvent& other) = default;
ProgressEvent::~ProgressEvent() = default;

} // namespace zv
