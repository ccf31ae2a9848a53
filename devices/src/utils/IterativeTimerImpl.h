#pragma once

// The counting part of zv::devices::IterativeTimer: the QTimer, the iteration counter and limit,
// and the function run on each tick.

#include <QObject>

#include <cstdint>
#include <functional>

class QTimer;

namespace zv::devices {

class IterativeTimerImpl : public QObject
{
    Q_OBJECT

public:
    explicit IterativeTimerImpl(QObject* parent);

    /// One tick: counts, then runs the function or, on reaching the limit, reports the timeout.
    void tick();

    std::uint64_t m_iterations = 0;
    std::uint64_t m_limit = 0;
    QTimer* m_timer;
    std::function<void()> m_function;

signals:
    void timeout();
};

} // namespace zv::devices
