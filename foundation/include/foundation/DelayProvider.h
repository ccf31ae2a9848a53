#pragma once

#include <chrono>

namespace zv {

/// The wait of retry loops. Holders keep a pointer to one, so that tests can pass a derived
/// provider that returns at once.
class DelayProvider
{
public:
    DelayProvider() = default;
    DelayProvider(const DelayProvider&) = default;
    DelayProvider(DelayProvider&&) = default;
    DelayProvider& operator=(const DelayProvider&) = default;
    DelayProvider& operator=(DelayProvider&&) = default;

    /// Blocks the calling thread for the duration on the steady clock; zero or less returns at once.
    virtual void delay(std::chrono::duration<double, std::milli> duration) const;
};

} // namespace zv
