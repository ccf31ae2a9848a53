#pragma once

// Runs a function at a fixed interval on the owner's thread and reports a timeout after a given
// number of ticks; the operations that wait for the hardware step by step use it.

#include <QObject>

#include <cstdint>
#include <functional>

namespace zv::devices {

class IterativeTimerImpl;

class IterativeTimer : public QObject
{
    Q_OBJECT

public:
    explicit IterativeTimer(QObject* parent = nullptr);
    ~IterativeTimer() override;

    /// Runs function at once, then on every tick until the limit: with limit L it runs L times in
    /// all and timeout() comes on tick L instead of a run.
    void runFuncAndStartTimer(int intervalMsec, std::uint64_t iterationLimit, std::function<void()> function);
    /// Starts counting again with the stored function and limit; zv::LogicError when none is stored.
    void restartTimer(int intervalMsec);
    void stop();
    std::uint64_t iterations() const;

signals:
    void timeout() const;

private:
    IterativeTimerImpl* m_impl;
};

} // namespace zv::devices
