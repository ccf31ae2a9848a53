#pragma once

// One signal, ready(), out of the arrival of several independent ones: at the first arrival
// (AnySignal) or once each has arrived at least once (AllSignals). The system module learns this
// way that a fresh system is usable (the microscope idle and the stage allowed to move). A waiter
// serves once: a new start makes a new waiter.
//
// Threads: arrivals may come from any thread (the bits are guarded by a mutex). ready() is
// emitted with the mutex held, so a receiver connected directly must not call back into the
// same waiter.

#include <QObject>

#include <bitset>
#include <cstddef>
#include <mutex>

namespace zv::python {

/// The moc-processed base of the template below.
class WaiterSignal : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void ready();
};

enum class WaitMode
{
    AnySignal = 0,
    AllSignals = 1,
};

template <std::size_t N>
class ManySignalsWaiter : public WaiterSignal
{
public:
    explicit ManySignalsWaiter(WaitMode mode) : m_mode(mode) {}

    /// The callable connected to the I-th watched signal.
    template <std::size_t I>
    void signalArrived()
    {
        static_assert(I < N, "signal index out of range");
        std::lock_guard lock(m_mutex);
        if (m_received.all())
            return;
        if (m_mode == WaitMode::AnySignal && m_received.none())
            emit ready();
        m_received.set(I);
        if (m_mode == WaitMode::AllSignals && m_received.all())
            emit ready();
    }

private:
    std::bitset<N> m_received;
    WaitMode m_mode;
    std::mutex m_mutex;
};

} // namespace zv::python
