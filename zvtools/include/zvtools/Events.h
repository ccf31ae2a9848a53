/*
 * Declares QEvent subclasses that carry a notification, and in some cases a small payload, to the
 * object that handles it. Events without a payload are stamped out by one macro; the others are
 * written by hand and take their payload in the constructor. A receiver first matches the event's
 * type number with a class's static type(), then casts to that class and reads the payload through
 * its const getters. Posted events must be created with new, because Qt's event queue owns them
 * and deletes them after delivery.
 */
#pragma once

// Events through which work on one thread reports to a QObject living on another. Each class
// registers its own event type number on first use (thread-safe, once per process); receivers
// compare QEvent::type() with the class's static type().

#include <zvtools/ZVError.h>

#include <QEvent>
#include <QException>
#include <QString>

#include <exception>
#include <memory>
#include <stdexcept>

namespace zv {

// The static type() hides QEvent::type(), so the number an event actually carries has to be read
// through a QEvent pointer or reference. The expansion ends in private, which makes the fields
// declared after it private too.
#define ZV_EVENT_TYPE_MEMBERS                                                                                          \
public:                                                                                                                \
    static QEvent::Type type();                                                                                        \
                                                                                                                       \
private:                                                                                                               \
    static QEvent::Type zvSimpleEventType_;

#define ZV_DECLARE_SIMPLE_EVENT(Name)                                                                                  \
    class Name : public QEvent                                                                                         \
    {                                                                                                                  \
    public:                                                                                                            \
        Name();                                                                                                        \
        Name(const Name& other);                                                                                       \
        Name& operator=(const Name& other);                                                                            \
        ~Name() override;                                                                                              \
        ZV_EVENT_TYPE_MEMBERS                                                                                          \
    }

// The macro only declares: a new entry here also needs its constructors, assignment, destructor,
// type() and static number defined in a source file.
ZV_DECLARE_SIMPLE_EVENT(CameraConnectionLostEvent);
ZV_DECLARE_SIMPLE_EVENT(CameraGrabStartedEvent);
ZV_DECLARE_SIMPLE_EVENT(CameraGrabStoppedEvent);
ZV_DECLARE_SIMPLE_EVENT(ConnectedEvent);
ZV_DECLARE_SIMPLE_EVENT(ControlHandShakeFailure);
ZV_DECLARE_SIMPLE_EVENT(FinalizingEvent);
ZV_DECLARE_SIMPLE_EVENT(FluoCommunicationErrorEvent);
ZV_DECLARE_SIMPLE_EVENT(FullTurnArmEvent);
ZV_DECLARE_SIMPLE_EVENT(LostZVConnectionEvent);
ZV_DECLARE_SIMPLE_EVENT(OutdatedFirmware);
ZV_DECLARE_SIMPLE_EVENT(ReadyEvent);

#undef ZV_DECLARE_SIMPLE_EVENT

class ArmStoppedEvent : public QEvent
{
public:
    explicit ArmStoppedEvent(int pos);
    ArmStoppedEvent(const ArmStoppedEvent& other);
    ArmStoppedEvent& operator=(const ArmStoppedEvent& other);
    ~ArmStoppedEvent() override;
    int pos() const { return m_pos; }
    ZV_EVENT_TYPE_MEMBERS
    int m_pos;
};

class DoneEvent : public QEvent
{
public:
    // A false arrives without a reason.
    explicit DoneEvent(bool success);
    DoneEvent(const DoneEvent& other);
    DoneEvent& operator=(const DoneEvent& other);
    ~DoneEvent() override;
    bool success() const { return m_success; }
    ZV_EVENT_TYPE_MEMBERS
    bool m_success;
};

/// Carries a pointer to an error record it neither copies nor deletes.
class ErrorEvent : public QEvent
{
public:
    // The record must stay alive until the event has been handled, which for a posted event is
    // after the poster has moved on. Copies of the event point to the same record.
    explicit ErrorEvent(ZVError* error);
    ErrorEvent(const ErrorEvent& other);
    ErrorEvent& operator=(const ErrorEvent& other);
    ~ErrorEvent() override;
    ZVError* error() const { return m_error; }
    ZV_EVENT_TYPE_MEMBERS
    ZVError* m_error;
};

/// Carries a failure across threads: a clone of a QException (keeping its dynamic type), or
/// the message of any other standard exception.
class ExceptionEvent : public QEvent
{
public:
    // The argument's static type picks the overload: a QException held as const std::exception&
    // goes to the constructor below.
    explicit ExceptionEvent(const QException& exception);
    explicit ExceptionEvent(const std::exception& exception);
    // Written out because the unique_ptr member rules out an implicit copy.
    ExceptionEvent(const ExceptionEvent& other);
    ExceptionEvent& operator=(const ExceptionEvent&) = delete;
    ~ExceptionEvent() override;
    /// The clone when there is one, else the plain copy.
    const std::exception& exception() const;
    ZV_EVENT_TYPE_MEMBERS
    std::runtime_error m_plain{""};
    // Owned by the event, so a reference from exception() into it dies with the event; a handler
    // that needs the failure later must keep its own clone.
    std::unique_ptr<QException> m_clone;
};

class ProgressEvent : public QEvent
{
public:
    // The event holds an int of its own, so the caller's variable may change or go away
    // afterwards.
    ProgressEvent(const int& progress, QString title, QString message, bool abortable);
    ProgressEvent(const ProgressEvent& other);
    ProgressEvent& operator=(const ProgressEvent& other);
    ~ProgressEvent() override;
    int progress() const { return m_progress; }
    // Returned by value, so the text may outlive the event.
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    bool isAbortable() const { return m_abortable; }
    ZV_EVENT_TYPE_MEMBERS
    int m_progress;
    QString m_title;
    QString m_message;
    bool m_abortable;
};

#undef ZV_EVENT_TYPE_MEMBERS

} // namespace zv
