#pragma once

// The promise library's rejection reasons and the type traits its promises are built on: which
// types are futures and promises, the promise a continuation's result makes, a callable's
// parameters. Included by QPromise.h, which is the header to include.

#include <QException>
#include <QFuture>

#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

namespace QtPromise {

template <typename T>
class QPromise;

/// Base of the library's own rejection reasons.
class QPromiseException : public QException
{
public:
    void raise() const override { throw *this; }
    QPromiseException* clone() const override { return new QPromiseException(*this); }
    const char* what() const noexcept override { return "QtPromise::QPromiseException"; }
};

/// The reason of a promise made from a QFuture that was cancelled.
class QPromiseCanceledException : public QPromiseException
{
public:
    void raise() const override { throw *this; }
    QPromiseCanceledException* clone() const override { return new QPromiseCanceledException(*this); }
    const char* what() const noexcept override { return "QtPromise::QPromiseCanceledException"; }
};

/// The reason of a promise rejected without one.
class QPromiseUndefinedException : public QPromiseException
{
public:
    void raise() const override { throw *this; }
    QPromiseUndefinedException* clone() const override { return new QPromiseUndefinedException(*this); }
    const char* what() const noexcept override { return "QtPromise::QPromiseUndefinedException"; }
};

namespace detail {

/// Lets the free functions below settle one promise from another without an event-loop hop.
struct Access
{
    template <typename U, typename Res, typename Rej>
    static void adopt(const QPromise<U>& next, const Res& resolve, const Rej& reject)
    {
        QPromise<U>::adopt(next, resolve, reject);
    }
};

template <typename T>
struct IsFuture : std::false_type
{
};
template <typename T>
struct IsFuture<QFuture<T>> : std::true_type
{
};

template <typename T>
struct IsPromise : std::false_type
{
};
template <typename T>
struct IsPromise<QPromise<T>> : std::true_type
{
};

/// The promise a continuation's result becomes: a returned promise is adopted, not nested.
template <typename R>
struct PromiseOf
{
    using Type = QPromise<R>;
};
template <typename U>
struct PromiseOf<QPromise<U>>
{
    using Type = QPromise<U>;
};

/// The parameters of a handler (lambda, function object with one operator(), function).
template <typename F>
struct ArgsOf : ArgsOf<decltype(&std::decay_t<F>::operator())>
{
};
template <typename R, typename... A>
struct ArgsOf<R(A...)>
{
    static constexpr std::size_t count = sizeof...(A);
    using First = std::tuple_element_t<0, std::tuple<A..., void>>;
};
template <typename R, typename... A>
struct ArgsOf<R (*)(A...)> : ArgsOf<R(A...)>
{
};
template <typename R, typename C, typename... A>
struct ArgsOf<R (C::*)(A...)> : ArgsOf<R(A...)>
{
};
template <typename R, typename C, typename... A>
struct ArgsOf<R (C::*)(A...) const> : ArgsOf<R(A...)>
{
};
template <typename R, typename C, typename... A>
struct ArgsOf<R (C::*)(A...) noexcept> : ArgsOf<R(A...)>
{
};
template <typename R, typename C, typename... A>
struct ArgsOf<R (C::*)(A...) const noexcept> : ArgsOf<R(A...)>
{
};

template <typename E>
std::exception_ptr toExceptionPtr(E&& error)
{
    if constexpr (std::is_same_v<std::decay_t<E>, std::exception_ptr>)
        return error;
    else
        return std::make_exception_ptr(std::forward<E>(error));
}

} // namespace detail

} // namespace QtPromise
