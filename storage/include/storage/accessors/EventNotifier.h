#pragma once

// Keeps the last error of a writer that cannot throw (often on a background thread), so that the
// archive's owner throws it later, where its caller can handle it.

#include <QException>
#include <QObject>

#include <exception>
#include <memory>
#include <string>

namespace zv::storage {

/// Armed when fresh or after setError; consumed by rethrowLastException. Fields are not locked:
/// the owner rethrows only after the work that could set an error has finished, or from the
/// notifier's own thread (where posted zv::ExceptionEvent objects are handled).
class EventNotifier : public QObject
{
    Q_OBJECT

public:
    EventNotifier();
    ~EventNotifier() override;

    /// Arms the notifier with this error, replacing any earlier one: a QException is kept as its
    /// own clone, anything else by its text.
    void setError(const std::exception& error);
    /// Once per arming: throws the kept exception with its own type, or std::runtime_error with
    /// the kept text; an empty text throws nothing. Later calls return until the next setError.
    void rethrowLastException();

private:
    /// A zv::ExceptionEvent goes to setError; other events are ignored.
    void customEvent(QEvent* event) override;

    bool m_consumed = false;
    std::string m_text;
    std::unique_ptr<QException> m_kept;
};

} // namespace zv::storage
