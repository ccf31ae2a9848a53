#pragma once

// Promises in the manner of the QtPromise library, of our own: a QPromise<T> is settled once,
// from any thread, by the resolve or reject function that its resolver receives. Continuations
// (then, fail, finally) are always asynchronous: each runs in the event loop of the thread that
// attached it, even when the promise had settled before. A continuation attached in a thread
// that has finished or has no event loop is dropped.
//
// A rejection reason is any exception, held as std::exception_ptr: fail handlers catch it by
// the type of their parameter (a handler without parameter catches everything), and exceptions
// keep their type across threads. A continuation that throws rejects the promise it returns.
//
// Not to be confused with Qt's own QPromise (in <QPromise>, global namespace), which feeds a
// QFuture: this one lives in namespace QtPromise.

#include "qtpromise/QPromiseTypes.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QException>
#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace QtPromise {

template <typename T>
class QPromise;

namespace detail {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

// Qt's event queue is not built for the thread sanitizer, which cannot see it order the poster
// before the receiver. Under the sanitizer a posted function therefore travels in an event of
// our own: it is filled before the hand-over is announced, and taken back by a receiver of
// ours before anything reads or frees it (a queued call of Qt's would be allocated and read
// inside Qt, out of reach of the announcement).
// The targets are event dispatchers, which live as long as their thread's event loop: a call is
// dropped with its thread, as a queued call would be.
class PostedCall : public QEvent
{
public:
    explicit PostedCall(std::function<void()> f) : QEvent(eventType()), m_f(std::move(f)) {}
    static QEvent::Type eventType()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    void run() { m_f(); }

private:
    std::function<void()> m_f;
};

/// Receives the posted calls of one thread, in that thread; it goes when its thread finishes.
class Courier : public QObject
{
public:
    ~Courier() override;
    bool event(QEvent* e) override
    {
        // First of all, even the type is the poster's writing (on others events it does nothing).
        __tsan_acquire(e);
        if (e->type() != PostedCall::eventType())
            return QObject::event(e);
        static_cast<PostedCall*>(e)->run();
        return true;
    }
};

struct Couriers
{
    std::mutex mutex;
    std::map<QThread*, Courier*> byThread;
};

// Never destroyed: couriers of threads still running at exit take it out of the table.
inline Couriers& couriers()
{
    static auto* instance = new Couriers;
    return *instance;
}

inline Courier::~Courier()
{
    auto& all = couriers();
    std::lock_guard lock(all.mutex);
    for (auto it = all.byThread.begin(); it != all.byThread.end(); ++it) {
        if (it->second == this) {
            all.byThread.erase(it);
            break;
        }
    }
}

/// The courier of thread, made on first use.
inline Courier* courierOf(QThread* thread)
{
    auto& all = couriers();
    std::lock_guard lock(all.mutex);
    Courier*& courier = all.byThread[thread];
    if (!courier) {
        courier = new Courier;
        courier->moveToThread(thread);
        // By name: the connection then lives inside Qt, where the detector does not look (a
        // connection object of ours would be written here and read by the finishing thread).
        QObject::connect(thread, SIGNAL(finished()), courier, SLOT(deleteLater()));
    }
    return courier;
}

/// Runs f in thread, through its event queue (which holds it until the thread's loop runs).
inline void postToThreadSeenByChecker(QThread* thread, std::function<void()> f)
{
    auto* call = new PostedCall(std::move(f));
    __tsan_release(call);
    QCoreApplication::postEvent(courierOf(thread), call);
}
#endif

/// Runs f in target's thread, through its event queue.
inline void postTo(QObject* target, std::function<void()> f)
{
#if defined(__SANITIZE_THREAD__)
    postToThreadSeenByChecker(target->thread(), std::move(f));
#else
    QMetaObject::invokeMethod(target, std::move(f), Qt::QueuedConnection);
#endif
}

/// Runs f in the event loop of thread; dropped when the thread is gone or has no event loop.
inline void postToThread(const QPointer<QThread>& thread, std::function<void()> f)
{
    if (!thread || thread->isFinished())
        return;
    QAbstractEventDispatcher* target = QAbstractEventDispatcher::instance(thread);
    if (!target) {
        if (!QCoreApplication::closingDown())
            qWarning("QtPromise: a continuation was dropped: its thread runs no event loop");
        return;
    }
    postTo(target, std::move(f));
}

enum class State
{
    Pending,
    Fulfilled,
    Rejected
};

/// The state one promise and all its copies share. The value and the reason are written once,
/// before the state leaves Pending, and only read afterwards.
template <typename T>
class PromiseData
{
public:
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    template <typename... V>
    void fulfill(V&&... value)
    {
        settle([&] {
            m_value.emplace(std::forward<V>(value)...);
            return State::Fulfilled;
        });
    }

    void reject(std::exception_ptr error)
    {
        settle([&] {
            m_error = std::move(error);
            return State::Rejected;
        });
    }

    /// Runs handler, once settled, in the event loop of thread.
    void addHandler(const QPointer<QThread>& thread, std::function<void()> handler)
    {
        {
            std::lock_guard lock(m_mutex);
            if (state() == State::Pending) {
                m_handlers.push_back({thread, false, std::move(handler)});
                return;
            }
        }
        postToThread(thread, std::move(handler));
    }

    /// Runs handler, once settled, in the settling thread (at once when already settled).
    void addDirectHandler(std::function<void()> handler)
    {
        {
            std::lock_guard lock(m_mutex);
            if (state() == State::Pending) {
                m_handlers.push_back({{}, true, std::move(handler)});
                return;
            }
        }
        handler();
    }

    /// Blocks until settled, for threads without an event loop.
    void waitSettled()
    {
        std::unique_lock lock(m_mutex);
        m_settled.wait(lock, [this] { return state() != State::Pending; });
    }

    State state() const { return m_state.load(std::memory_order_acquire); }
    const Stored& value() const { return *m_value; }
    const std::exception_ptr& error() const { return m_error; }

private:
    struct Handler
    {
        QPointer<QThread> thread;
        bool direct;
        std::function<void()> run;
    };

    template <typename Set>
    void settle(Set&& set)
    {
        std::vector<Handler> handlers;
        {
            std::lock_guard lock(m_mutex);
            if (state() != State::Pending)
                return;
            m_state.store(set(), std::memory_order_release);
            handlers.swap(m_handlers);
        }
        m_settled.notify_all();
        for (Handler& handler : handlers) {
            if (handler.direct)
                handler.run();
            else
                postToThread(handler.thread, std::move(handler.run));
        }
    }

    std::atomic<State> m_state{State::Pending};
    std::mutex m_mutex;
    std::condition_variable m_settled;
    std::vector<Handler> m_handlers;
    std::optional<Stored> m_value;
    std::exception_ptr m_error;
};

} // namespace detail

/// Fulfils its promise; copyable, callable from any thread, only the first settling counts.
template <typename T>
class QPromiseResolve
{
public:
    explicit QPromiseResolve(std::shared_ptr<detail::PromiseData<T>> d) : m_d(std::move(d)) {}

    template <typename V>
    requires(!std::is_void_v<T> && std::is_constructible_v<T, V&&>) void operator()(V&& value) const
    {
        m_d->fulfill(std::forward<V>(value));
    }

    void operator()() const requires std::is_void_v<T> { m_d->fulfill(); }

private:
    std::shared_ptr<detail::PromiseData<T>> m_d;
};

/// Rejects its promise with any exception value or an std::exception_ptr; without argument the
/// reason is QPromiseUndefinedException. Copyable, callable from any thread.
template <typename T>
class QPromiseReject
{
public:
    explicit QPromiseReject(std::shared_ptr<detail::PromiseData<T>> d) : m_d(std::move(d)) {}

    template <typename E>
    void operator()(E&& error) const
    {
        m_d->reject(detail::toExceptionPtr(std::forward<E>(error)));
    }

    void operator()() const { m_d->reject(std::make_exception_ptr(QPromiseUndefinedException())); }

private:
    std::shared_ptr<detail::PromiseData<T>> m_d;
};

/// A promise of a T (or of nothing for void). Copies share one state.
template <typename T>
class QPromise
{
    using Data = detail::PromiseData<T>;

public:
    using Type = T;
    using Resolve = QPromiseResolve<T>;
    using Reject = QPromiseReject<T>;

    /// Calls resolver(resolve, reject) or resolver(resolve) at once, in this thread; an exception
    /// leaving the resolver rejects the promise.
    template <typename F>
    requires(
        std::is_invocable_v<F&, const Resolve&,
                            const Reject&> || std::is_invocable_v<F&, const Resolve&>) explicit QPromise(F&& resolver)
        : m_d(std::make_shared<Data>())
    {
        const Resolve resolve(m_d);
        const Reject reject(m_d);
        try {
            if constexpr (std::is_invocable_v<F&, const Resolve&, const Reject&>)
                resolver(resolve, reject);
            else
                resolver(resolve);
        } catch (...) {
            reject(std::current_exception());
        }
    }

    bool isPending() const { return m_d->state() == detail::State::Pending; }
    bool isFulfilled() const { return m_d->state() == detail::State::Fulfilled; }
    bool isRejected() const { return m_d->state() == detail::State::Rejected; }

    /// onFulfilled(value) (or onFulfilled()) once fulfilled; its result, or the promise it returns,
    /// settles the returned promise. A rejection passes on unchanged.
    template <typename F>
    auto then(F onFulfilled) const
    {
        using P = typename detail::PromiseOf<std::remove_cvref_t<FulfilledResult<F>>>::Type;
        return chain<P>([onFulfilled](const std::shared_ptr<Data>& d, const typename P::Resolve& resolve,
                                      const typename P::Reject& reject) mutable {
            if (d->state() == detail::State::Fulfilled)
                callWithValue(onFulfilled, *d, resolve, reject);
            else
                reject(d->error());
        });
    }

    /// As then, with onRejected handling a rejection as fail does; both must give one type.
    template <typename F, typename G>
    auto then(F onFulfilled, G onRejected) const
    {
        using P = typename detail::PromiseOf<std::remove_cvref_t<FulfilledResult<F>>>::Type;
        return chain<P>([onFulfilled, onRejected](const std::shared_ptr<Data>& d, const typename P::Resolve& resolve,
                                                  const typename P::Reject& reject) mutable {
            if (d->state() == detail::State::Fulfilled)
                callWithValue(onFulfilled, *d, resolve, reject);
            else
                handleRejection(onRejected, d->error(), resolve, reject);
        });
    }

    /// onRejected(const E&) for a reason of type E (or derived), onRejected() for any reason; its
    /// result (a T, or a promise of T) fulfils the returned promise. Other reasons and values pass.
    template <typename G>
    QPromise<T> fail(G onRejected) const
    {
        return chain<QPromise<T>>(
            [onRejected](const std::shared_ptr<Data>& d, const Resolve& resolve, const Reject& reject) mutable {
                if (d->state() == detail::State::Fulfilled)
                    passOn(*d, resolve, reject);
                else
                    handleRejection(onRejected, d->error(), resolve, reject);
            });
    }

    /// handler() once settled either way; the returned promise settles as this one, unless the
    /// handler throws or returns a promise that is rejected (then with that reason). A promise
    /// returned by the handler is waited for.
    template <typename F>
    QPromise<T> finally(F handler) const
    {
        return chain<QPromise<T>>(
            [handler](const std::shared_ptr<Data>& d, const Resolve& resolve, const Reject& reject) mutable {
                using R = std::invoke_result_t<F&>;
                try {
                    if constexpr (detail::IsPromise<R>::value) {
                        const R waited = handler();
                        auto waitedData = waited.m_d;
                        waitedData->addDirectHandler([waitedData, d, resolve, reject] {
                            if (waitedData->state() == detail::State::Rejected)
                                reject(waitedData->error());
                            else
                                passOn(*d, resolve, reject);
                        });
                        return;
                    } else {
                        handler();
                    }
                } catch (...) {
                    reject(std::current_exception());
                    return;
                }
                passOn(*d, resolve, reject);
            });
    }

    /// Runs this thread's event loop until the promise is settled (blocks on a condition in a
    /// thread without event loop); returns at once when already settled.
    const QPromise<T>& wait() const
    {
        if (!isPending())
            return *this;
        QThread* current = QThread::currentThread();
        if (!QAbstractEventDispatcher::instance(current)) {
            m_d->waitSettled();
            return *this;
        }
        auto done = std::make_shared<bool>(false);
        m_d->addHandler(QPointer<QThread>(current), [done] { *done = true; });
        while (!*done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        return *this;
    }

    /// A promise fulfilled with value.
    template <typename V>
    requires(!std::is_void_v<T> && std::is_constructible_v<T, V&&>) static QPromise<T> resolve(V&& value)
    {
        return QPromise<T>([&](const Resolve& resolve) { resolve(std::forward<V>(value)); });
    }

    /// A fulfilled promise without value.
    static QPromise<T> resolve() requires std::is_void_v<T>
    {
        return QPromise<T>([](const Resolve& resolve) { resolve(); });
    }

    /// A promise rejected with error (an exception value or an std::exception_ptr).
    template <typename E>
    static QPromise<T> reject(E&& error)
    {
        return QPromise<T>([&](const Resolve&, const Reject& reject) { reject(std::forward<E>(error)); });
    }

private:
    template <typename>
    friend class QPromise;
    friend struct detail::Access;

    template <typename F>
    static auto fulfilledResultHelper()
    {
        if constexpr (std::is_void_v<T>)
            return std::type_identity<std::invoke_result_t<F&>>{};
        else if constexpr (std::is_invocable_v<F&, const T&>)
            return std::type_identity<std::invoke_result_t<F&, const T&>>{};
        else
            return std::type_identity<std::invoke_result_t<F&>>{};
    }
    template <typename F>
    using FulfilledResult = typename decltype(fulfilledResultHelper<F>())::type;

    /// Settles through resolve/reject with what f(args...) gives: nothing, a value or a promise.
    template <typename F, typename Res, typename Rej, typename... Args>
    static void settleWith(F& f, const Res& resolve, const Rej& reject, const Args&... args)
    {
        using R = std::invoke_result_t<F&, const Args&...>;
        try {
            if constexpr (std::is_void_v<R>) {
                std::invoke(f, args...);
                resolve();
            } else if constexpr (detail::IsPromise<R>::value) {
                const R next = std::invoke(f, args...);
                adopt(next, resolve, reject);
            } else {
                resolve(std::invoke(f, args...));
            }
        } catch (...) {
            reject(std::current_exception());
        }
    }

    template <typename U, typename Res, typename Rej>
    static void adopt(const QPromise<U>& next, const Res& resolve, const Rej& reject)
    {
        auto nd = next.m_d;
        nd->addDirectHandler([nd, resolve, reject] {
            if (nd->state() == detail::State::Rejected)
                reject(nd->error());
            else if constexpr (std::is_void_v<U>)
                resolve();
            else
                resolve(nd->value());
        });
    }

    template <typename F, typename Res, typename Rej>
    static void callWithValue(F& f, const Data& d, const Res& resolve, const Rej& reject)
    {
        if constexpr (std::is_void_v<T>) {
            settleWith(f, resolve, reject);
        } else {
            if constexpr (std::is_invocable_v<F&, const T&>)
                settleWith(f, resolve, reject, d.value());
            else
                settleWith(f, resolve, reject);
        }
    }

    template <typename G, typename Res, typename Rej>
    static void handleRejection(G& g, const std::exception_ptr& error, const Res& resolve, const Rej& reject)
    {
        using Args = detail::ArgsOf<G>;
        if constexpr (Args::count == 0) {
            settleWith(g, resolve, reject);
        } else {
            using E = std::decay_t<typename Args::First>;
            if constexpr (std::is_same_v<E, std::exception_ptr>) {
                settleWith(g, resolve, reject, error);
            } else {
                try {
                    std::rethrow_exception(error);
                } catch (const E& reason) {
                    settleWith(g, resolve, reject, reason);
                } catch (...) {
                    reject(std::current_exception());
                }
            }
        }
    }

    static void passOn(const Data& d, const Resolve& resolve, const Reject& reject)
    {
        if (d.state() == detail::State::Rejected)
            reject(d.error());
        else if constexpr (std::is_void_v<T>)
            resolve();
        else
            resolve(d.value());
    }

    /// A promise P settled by action(this state, resolve, reject), run once this promise is
    /// settled, in the event loop of the calling thread.
    template <typename P, typename Action>
    P chain(Action action) const
    {
        const QPointer<QThread> thread(QThread::currentThread());
        auto d = m_d;
        return P([d, thread, action](const typename P::Resolve& resolve, const typename P::Reject& reject) {
            d->addHandler(thread, [d, action, resolve, reject]() mutable { action(d, resolve, reject); });
        });
    }

    std::shared_ptr<Data> m_d;
};

/// A promise settled by future: fulfilled with its result, rejected with the exception it holds
/// (unwrapped from QUnhandledException) or with QPromiseCanceledException when it was cancelled.
/// An unfinished future is watched from this thread's event loop.
template <typename U>
QPromise<U> resolveFuture(const QFuture<U>& future)
{
    return QPromise<U>([future](const QPromiseResolve<U>& resolve, const QPromiseReject<U>& reject) {
        auto settle = [resolve, reject](QFuture<U> f) {
            try {
                f.waitForFinished(); // rethrows what the future holds
            } catch (const QUnhandledException& wrapped) {
                // QtConcurrent wraps exceptions that are not QExceptions: reject with the original.
                reject(wrapped.exception() ? wrapped.exception() : std::current_exception());
                return;
            } catch (...) {
                reject(std::current_exception());
                return;
            }
            if (f.isCanceled()) {
                reject(QPromiseCanceledException());
                return;
            }
            if constexpr (std::is_void_v<U>)
                resolve();
            else
                resolve(f.result());
        };
        if (future.isFinished()) {
            settle(future);
            return;
        }
        auto* watcher = new QFutureWatcher<U>();
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, settle] {
            settle(watcher->future());
            watcher->deleteLater();
        });
        watcher->setFuture(future);
    });
}

/// A promise of value: a QFuture is followed, a promise given back as it is.
template <typename V>
auto resolve(V&& value)
{
    using D = std::decay_t<V>;
    if constexpr (detail::IsPromise<D>::value)
        return D(std::forward<V>(value));
    else if constexpr (detail::IsFuture<D>::value)
        return resolveFuture(value);
    else
        return QPromise<D>::resolve(std::forward<V>(value));
}

/// A fulfilled promise without value.
inline QPromise<void> resolve()
{
    return QPromise<void>::resolve();
}

/// Fulfilled when every promise of the sequence is (with their values in order, a QVector, or
/// nothing for promises of void), rejected with the first rejection. Fulfilled at once when empty.
template <template <typename...> class Sequence, typename T, typename... Rest>
auto all(const Sequence<QPromise<T>, Rest...>& promises)
{
    using Result = std::conditional_t<std::is_void_v<T>, void, QVector<T>>;
    return QPromise<Result>([&promises](const QPromiseResolve<Result>& resolve, const QPromiseReject<Result>& reject) {
        const auto count = static_cast<std::size_t>(std::size(promises));
        if (count == 0) {
            if constexpr (std::is_void_v<T>)
                resolve();
            else
                resolve(QVector<T>());
            return;
        }
        struct Join
        {
            explicit Join(std::size_t n) : remaining(n), values(n) {}
            std::atomic<std::size_t> remaining;
            std::vector<std::optional<typename detail::PromiseData<T>::Stored>> values;
        };
        auto join = std::make_shared<Join>(count);
        std::size_t index = 0;
        for (const QPromise<T>& promise : promises) {
            detail::Access::adopt(
                promise,
                [join, index, resolve](const auto&... value) {
                    if constexpr (sizeof...(value) > 0)
                        (join->values[index].emplace(value), ...);
                    if (join->remaining.fetch_sub(1, std::memory_order_acq_rel) != 1)
                        return;
                    if constexpr (std::is_void_v<T>) {
                        resolve();
                    } else {
                        QVector<T> values;
                        values.reserve(static_cast<qsizetype>(join->values.size()));
                        for (auto& v : join->values)
                            values.push_back(std::move(*v));
                        resolve(std::move(values));
                    }
                },
                reject);
            ++index;
        }
    });
}

} // namespace QtPromise
