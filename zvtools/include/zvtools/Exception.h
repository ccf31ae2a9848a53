#pragma once

// The exception family every library throws. Being QExceptions, they survive the trip from a
// QtConcurrent worker to the thread that waits on the future, and events can carry clones.

#include <QException>

#include <logging/LogAndThrow.h>

#include <spdlog/common.h>

#include <string>

namespace zv {

/// Common base: one message text, and the text of the underlying error (SQLite's message, a
/// device's reply) when there was one. Abstract: only subclasses are thrown.
class Exception : public QException
{
public:
    Exception() = default;
    explicit Exception(const std::string& message) : m_message(message) {}
    Exception(const std::string& message, const std::string& cause) : m_message(message), m_cause(cause) {}
    Exception(const Exception& other) = default;
    Exception& operator=(const Exception& other) = default;
    Exception(Exception&& other) noexcept
        : QException(other), m_message(std::move(other.m_message)), m_cause(std::move(other.m_cause))
    {
        other.m_message.clear();
        other.m_cause.clear();
    }
    Exception& operator=(Exception&& other) noexcept
    {
        if (this != &other) {
            QException::operator=(other);
            m_message = std::move(other.m_message);
            m_cause = std::move(other.m_cause);
            other.m_message.clear();
            other.m_cause.clear();
        }
        return *this;
    }
    ~Exception() override = default;

    const char* what() const noexcept override { return m_message.c_str(); }
    /// The underlying error's own text; empty when this error has no cause below it.
    const std::string& cause() const noexcept { return m_cause; }
    void raise() const override = 0;
    Exception* clone() const override = 0;
    virtual bool operator!() const { return true; }

private:
    std::string m_message;
    std::string m_cause;
};

#define ZV_DECLARE_EXCEPTION(Name)                                                                                     \
    struct Name : public ::zv::Exception                                                                               \
    {                                                                                                                  \
        explicit Name(const std::string& message) : ::zv::Exception(message) {}                                        \
        Name(const std::string& message, const std::string& cause) : ::zv::Exception(message, cause) {}                \
        Name(const Name& other) = default;                                                                             \
        void raise() const override { throw *this; }                                                                   \
        Name* clone() const override { return new Name(*this); }                                                       \
    }

ZV_DECLARE_EXCEPTION(LogicError);
ZV_DECLARE_EXCEPTION(RuntimeError);
ZV_DECLARE_EXCEPTION(OutOfRange);
ZV_DECLARE_EXCEPTION(InvalidArgument);
ZV_DECLARE_EXCEPTION(TaskCancelledException);

#undef ZV_DECLARE_EXCEPTION

namespace tools {

/// The tools library's log-then-throw step: the call site passes "<source>:<line> <message>" to
/// log (logger::located(ZV_HERE, message)), the exception's message alone and a level; logged on
/// "Tools". Always throws, whatever the level.
template <class E>
[[noreturn]] void logAndThrow(const std::string& logText, const std::string& message, spdlog::level::level_enum level)
{
    logger::logAndThrow<E>("Tools", logText, message, level);
}

} // namespace tools
} // namespace zv
