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
        : impl_(std::make_unique<impl_type<std::decay_t<F>>>(std::forward<F>(f)))
    {
    }

    FunctionWrapper(FunctionWrapper&&) noexcept = default;
    FunctionWrapper& operator=(FunctionWrapper&&) noexcept = default;
    FunctionWrapper(const FunctionWrapper&) = delete;
    FunctionWrapper& operator=(const FunctionWrapper&) = delete;

    void operator()() { impl_->call(); }

    explicit operator bool() const { return impl_ != nullptr; }

private:
    struct impl_base
    {
        virtual void call() = 0;
        virtual ~impl_base() = default;
    };

    template <typename F>
    struct impl_type : impl_base
    {
        explicit impl_type(F&& f)
            : f(std::move(f))
        {
        }
        explicit impl_type(const F& f)
            : f(f)
        {
        }
        void call() override { f(); }
        F f;
    };

    std::unique_ptr<impl_base> impl_;
};

} // namespace zv
