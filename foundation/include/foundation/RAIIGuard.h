#pragma once

#include <functional>
#include <utility>

namespace zv {

/// Runs one function at construction and another at destruction. When the first one throws, the
/// construction fails and the second one never runs; the second one must not throw.
class RAIIGuard
{
public:
    RAIIGuard(std::function<void()>&& enter, std::function<void()>&& exit) : m_exit(std::move(exit)) { enter(); }
    ~RAIIGuard()
    {
        if (m_exit)
            m_exit();
    }
    RAIIGuard(const RAIIGuard&) = delete;
    RAIIGuard& operator=(const RAIIGuard&) = delete;

private:
    std::function<void()> m_exit;
};

} // namespace zv
