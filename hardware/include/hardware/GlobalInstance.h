#pragma once

// Holder of one process-wide object: created on first use, or installed by a test before
// anyone used it. Thread-safe one-time initialisation.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace zv {

template <class T>
class GlobalInstance
{
public:
    using Creator = std::function<std::unique_ptr<T>()>;

    /// The held object; creator builds it when nothing was created or installed yet.
    T& get(const Creator& creator)
    {
        std::call_once(m_once, [&] {
            m_object = Holder(creator().release(), [](T* object) { delete object; });
            m_held = m_object.get();
        });
        return *m_object;
    }

    /// The object created or installed so far; null before either.
    T* held() const { return m_held.load(); }

    /// Installs object, owned elsewhere, as the process-wide one. Installing the object already
    /// held does nothing; any other object already held makes it throw std::logic_error.
    void set(T& object, const std::string& name)
    {
        std::call_once(m_once, [&] {
            m_object = Holder(&object, [](T*) {});
            m_held = &object;
        });
        if (m_object.get() != &object)
            throw std::logic_error("You're trying to register a test " + name
                                   + " when the default one was already created");
    }

private:
    using Holder = std::unique_ptr<T, std::function<void(T*)>>;

    std::once_flag m_once;
    Holder m_object;
    std::atomic<T*> m_held{nullptr};
};

} // namespace zv
