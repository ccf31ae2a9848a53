#pragma once

// A state that a connection's slot shares with the threads that call it and drop it.

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace zv::detail {

/// A share of a state, held in a slot. Qt makes a connection's slot on the connecting thread,
/// calls it on the emitting one, and deletes it once disconnected on whichever thread next goes
/// through its sender's connections (a receiver's destruction, a connection, an emission), which
/// may be yet another. It orders all of these with a lock of its own that the thread sanitizer
/// does not see: read directly, every capture would be reported where it is copied, used or
/// destroyed. The share is therefore looked at and given up only under a lock word of its own,
/// written atomically from its first write on: each thread that touches it is ordered after its
/// making and after every earlier look, in the sanitizer's view as in Qt's.
template <typename Shared>
class Published
{
public:
    explicit Published(std::shared_ptr<Shared> shared) : m_owner(std::move(shared)) { open(); }
    Published(const Published& other) : m_owner(other.share()) { open(); }
    Published(Published&& other) noexcept : m_owner(other.take()) { open(); }
    Published& operator=(const Published&) = delete;
    Published& operator=(Published&&) = delete;
    ~Published()
    {
        close();
        m_owner.reset();
    }

    /// The state, kept by the caller for as long as it uses it: the last of its owners may be the
    /// thread that drops the slot, after this look.
    std::shared_ptr<Shared> share() const
    {
        close();
        std::shared_ptr<Shared> shared = m_owner;
        open();
        return shared;
    }

private:
    std::shared_ptr<Shared> take()
    {
        close();
        std::shared_ptr<Shared> shared = std::move(m_owner);
        open();
        return shared;
    }

    void close() const
    {
        while (std::atomic_ref<bool>(m_looking).exchange(true, std::memory_order_acquire))
            std::this_thread::yield();
    }

    void open() const { std::atomic_ref<bool>(m_looking).store(false, std::memory_order_release); }

    std::shared_ptr<Shared> m_owner;
    // Never given a plain value (an initialiser would be one): the first write is open's.
    alignas(std::atomic_ref<bool>::required_alignment) mutable bool m_looking;
};

} // namespace zv::detail
