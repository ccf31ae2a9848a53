#pragma once

// A cooperative stop signal: the requesting side cancels, the work polls between its steps.
// Any thread may use every operation; the flag only ever goes from false to true.

#include <atomic>
#include <string>

namespace zv {

class CancellationToken
{
public:
    CancellationToken() = default;

    void cancel();
    bool isCancelled() const;
    /// Logs "<source>:<line> <message>" at error level on "Tools" and throws
    /// TaskCancelledException(message) once cancelled; returns at once otherwise.
    void throwIfCancelled(const std::string& message) const;

private:
    std::atomic<bool> m_cancelled{false};
};

} // namespace zv
