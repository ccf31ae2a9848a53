#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace zv {

// Move-only task that is called once with no arguments and no result. It holds move-only
// callables such as std::packaged_task, which std::function cannot.
class FunctionWrapper
{
public:
    FunctionWrapper() = default;

    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, FunctionWrapper>)
        FunctionWrapper(F&& f) // NOLINT(google-explicit-constructor): wraps any callable
        : m_impl(std::make_unique<impl_type<std::decay_t<F>>>(std::forward<F>(f)))
    {
    }

    FunctionWrapper(FunctionWrapper&&) noexcept = default;
    FunctionWrapper& operator=(FunctionWrapper&&) noexcept = default;
    FunctionWrapper(const FunctionWrapper&) = delete;
    FunctionWrapper& operator=(const FunctionWrapper&) = delete;

    void operator()() { m_impl->call(); }

    explicit operator bool() const { return m_impl != nullptr; }

private:
    struct impl_base
    {
        virtual void call() = 0;
        virtual ~impl_base() = default;
    };

    template <typename F>
    struct impl_type : impl_base
    {
        explicit impl_type(F&& f) : m_function(std::move(f)) {}
        explicit impl_type(const F& f) : m_function(f) {}
        void call() override { m_function(); }
        F m_function;
    };

    std::unique_ptr<impl_base> m_impl;
};

} // namespace zv
