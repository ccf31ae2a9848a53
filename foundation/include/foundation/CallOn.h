#pragma once

// Asking another thread and waiting for a signal, one way each, both answered by a QFuture: the
// caller waits for it with waitServingEvents or goes on in a continuation. The future always
// settles: with the answer, with the failure the call threw, or with a CallFailure when the call
// was dropped unrun (its object or thread gone), the sender went, or the limit passed first.
// Waits on several at once (firstOf, allFinished) settle one settlement from the inputs' own
// ends: no continuation of Qt's is attached to a future another thread finishes.

#include <foundation/Published.h>
#include <foundation/ThreadUtils.h>

#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zv {

/// Why a call's or a signal wait's future ended without an answer of its own.
class CallFailure : public std::runtime_error
{
public:
    enum class Reason
    {
        Dropped,    ///< the call was dropped unrun: its object or its thread is gone
        SenderGone, ///< the sender was destroyed before it emitted
        TimedOut,   ///< no answer within the limit
    };

    CallFailure(Reason reason, const std::string& what) : std::runtime_error(what) { setReason(reason); }
    CallFailure(const CallFailure& other) noexcept : std::runtime_error(other) { setReason(other.reason()); }
    CallFailure& operator=(const CallFailure& other) noexcept
    {
        std::runtime_error::operator=(other);
        setReason(other.reason());
        return *this;
    }
    ~CallFailure() override = default;

    Reason reason() const { return std::atomic_ref<Reason>(m_reason).load(std::memory_order_acquire); }

private:
    void setReason(Reason reason) { std::atomic_ref<Reason>(m_reason).store(reason, std::memory_order_release); }

    // A failure is made on the thread that settles the wait (an emitting thread, the limits'
    // thread) and read on the waiter's, after a hand-over inside Qt's future that the thread
    // sanitizer does not see: the reason is written and read atomically only, its first write
    // included, so that the reader is ordered after the writer.
    alignas(std::atomic_ref<Reason>::required_alignment) mutable Reason m_reason;
};

/// The text of a call dropped unrun (CallFailure::Reason::Dropped), for callers that settle a
/// promise of their own the same way.
inline constexpr const char* CALL_DROPPED_TEXT = "The call was dropped unrun: its object or thread is gone";

namespace call_detail {

/// Runs expire once at deadline on the deadlines' own thread, unless the returned handle is
/// cancelled first. Expiries are short: they settle a promise or drop a connection.
class Deadline
{
public:
    Deadline() = default;
    Deadline(std::chrono::milliseconds limit, std::function<void()> expire);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    /// The expiry does not run once this returns (it may be running now: then this waits for it).
    void cancel();

private:
    std::uint64_t m_id = 0;
};

/// One settlement of a promise, whoever comes first: the answer, the drop, the deadline.
template <class T>
struct Settlement
{
    QPromise<T> promise;
    std::atomic<bool> settled{false};
    std::unique_ptr<Deadline> deadline;

    Settlement() { promise.start(); }

    /// True for the one caller that may settle.
    bool claim() { return !settled.exchange(true); }

    void fail(CallFailure::Reason reason, const std::string& what)
    {
        if (!claim())
            return;
        promise.setException(std::make_exception_ptr(CallFailure(reason, what)));
        promise.finish();
    }

    void failWith(std::exception_ptr error)
    {
        if (!claim())
            return;
        promise.setException(error);
        promise.finish();
    }

    template <class... Values>
    void succeed(Values&&... values)
    {
        if (!claim())
            return;
        if constexpr (!std::is_void_v<T>)
            promise.addResult(std::forward<Values>(values)...);
        promise.finish();
    }

    void startDeadline(std::optional<std::chrono::milliseconds> limit, std::function<void()> onExpiry,
                       const std::shared_ptr<Settlement>& self)
    {
        if (!limit)
            return;
        std::weak_ptr<Settlement> weak = self;
        deadline = std::make_unique<Deadline>(*limit, [weak, limit, onExpiry = std::move(onExpiry)] {
            if (const auto settlement = weak.lock()) {
                // Before the failure is told: a waiter told may destroy the senders at once, and
                // ending their connections reads them.
                if (onExpiry)
                    onExpiry();
                settlement->fail(CallFailure::Reason::TimedOut,
                                 "No answer within " + std::to_string(limit->count()) + " ms");
            }
        });
    }
};

/// Settles its settlement as dropped when it goes without having run: the posted call holds the
/// only one, so a call that its thread throws away ends the wait at once.
template <class T>
class DropGuard
{
public:
    explicit DropGuard(std::shared_ptr<Settlement<T>> settlement) : m_settlement(std::move(settlement)) {}
    ~DropGuard()
    {
        if (m_settlement)
            m_settlement->fail(CallFailure::Reason::Dropped, CALL_DROPPED_TEXT);
    }
    DropGuard(const DropGuard&) = delete;
    DropGuard& operator=(const DropGuard&) = delete;

    std::shared_ptr<Settlement<T>> take() { return std::move(m_settlement); }

private:
    std::shared_ptr<Settlement<T>> m_settlement;
};

template <class T, class F>
void runInto(Settlement<T>& settlement, F& fn)
{
    // A call whose answer came too late (the deadline settled it) is not run at all.
    if (settlement.settled.load())
        return;
    try {
        if constexpr (std::is_void_v<T>) {
            fn();
            settlement.succeed();
        } else {
            settlement.succeed(fn());
        }
    } catch (...) {
        settlement.failWith(std::current_exception());
    }
}

/// The connections of one wait for a signal, all ended by whichever of their handlers (or the
/// wait's limit) comes first, on whatever thread that is. A handler may run before its own
/// connection has been kept here, on a thread that emits while the wait is being connected: a
/// connection kept after the end is ended at once.
class WaitConnections
{
public:
    void keep(QMetaObject::Connection connection);
    void end();

private:
    std::mutex m_mutex;
    bool m_ended = false;
    std::vector<QMetaObject::Connection> m_kept;
};

template <class... Args>
struct EmissionValue
{
    using type = std::tuple<std::decay_t<Args>...>;
};
template <class Arg>
struct EmissionValue<Arg>
{
    using type = std::decay_t<Arg>;
};
template <>
struct EmissionValue<>
{
    using type = void;
};

/// The tag a private signal ends with (Q_OBJECT's QPrivateSignal, an empty struct): not an
/// argument a receiver sees.
template <class... Args>
constexpr bool endsWithTag()
{
    if constexpr (sizeof...(Args) == 0) {
        return false;
    } else {
        using Last = std::decay_t<std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>>;
        return std::is_class_v<Last> && std::is_empty_v<Last>;
    }
}

/// What nextEmission takes without a filter: every emission.
struct EveryEmission
{
    template <class... Values>
    bool operator()(const Values&...) const
    {
        return true;
    }
};

template <class Sender, class Signal, class Accept, class... Args>
QFuture<typename EmissionValue<Args...>::type> nextEmissionOf(const Sender* sender, Signal signal, Accept accept,
                                                              std::optional<std::chrono::milliseconds> limit)
{
    using Value = typename EmissionValue<Args...>::type;
    auto settlement = std::make_shared<Settlement<Value>>();
    QFuture<Value> future = settlement->promise.future();
    // The connections are shared with their own handlers, each ending both. The handlers run on
    // the sender's emitting thread and Qt drops them on any thread, so what they hold is
    // published (see Published).
    auto connections = std::make_shared<WaitConnections>();
    using detail::Published;
    connections->keep(QObject::connect(
        sender, signal, sender,
        [settling = Published(settlement), ending = Published(connections),
         accepting = Published(std::make_shared<Accept>(std::move(accept)))](Args... values) {
            // A refused emission is passed over here, on the emitting thread: the wait stays
            // connected for the next, and none is missed between. Once settled, no emission is
            // looked at: an emission may still come here before the connection has been kept.
            const auto answer = settling.share();
            if (answer->settled.load() || !(*accepting.share())(std::as_const(values)...))
                return;
            ending.share()->end();
            if constexpr (sizeof...(Args) == 0)
                answer->succeed();
            else if constexpr (sizeof...(Args) == 1)
                answer->succeed(std::decay_t<Args>(values)...);
            else
                answer->succeed(Value(std::decay_t<Args>(values)...));
        },
        Qt::DirectConnection));
    connections->keep(QObject::connect(
        sender, &QObject::destroyed, sender,
        [settling = Published(settlement), ending = Published(connections)] {
            ending.share()->end();
            settling.share()->fail(CallFailure::Reason::SenderGone, "The sender was destroyed before it emitted");
        },
        Qt::DirectConnection));
    settlement->startDeadline(
        limit, [connections] { connections->end(); }, settlement);
    return future;
}

template <class Sender, class Signal, class Accept, class All, std::size_t... Kept>
auto nextEmissionKept(const Sender* sender, Signal signal, Accept accept,
                      std::optional<std::chrono::milliseconds> limit, std::index_sequence<Kept...>)
{
    return nextEmissionOf<Sender, Signal, Accept, std::tuple_element_t<Kept, All>...>(sender, signal, std::move(accept),
                                                                                      limit);
}

template <class Sender, class Signal, class Accept, class... Args>
auto nextEmissionOfSignal(const Sender* sender, Signal signal, Accept accept,
                          std::optional<std::chrono::milliseconds> limit)
{
    constexpr std::size_t kept = sizeof...(Args) - (endsWithTag<Args...>() ? 1 : 0);
    return nextEmissionKept<Sender, Signal, Accept, std::tuple<Args...>>(sender, signal, std::move(accept), limit,
                                                                         std::make_index_sequence<kept>{});
}

/// One of the inputs firstOf waits for: the next emission of sender's signal.
template <class Sender, class Signal>
struct Emission
{
    const Sender* sender;
    Signal signal;
};

/// The state of one firstOf: its settlement, the connections to its signals, and the watchers of
/// its futures (made on the calling thread when a future is among the inputs).
struct FirstOfWait
{
    std::shared_ptr<Settlement<std::size_t>> settlement = std::make_shared<Settlement<std::size_t>>();
    std::shared_ptr<WaitConnections> connections = std::make_shared<WaitConnections>();
    QObject* watchers = nullptr;
};

template <class Sender, class Signal>
void follow(FirstOfWait& wait, std::size_t index, const Emission<Sender, Signal>& emission)
{
    // As nextEmission's: run on the emitting thread, dropped on any, so what they hold is published.
    using detail::Published;
    wait.connections->keep(QObject::connect(
        emission.sender, emission.signal, emission.sender,
        [settling = Published(wait.settlement), ending = Published(wait.connections), index] {
            ending.share()->end();
            settling.share()->succeed(index);
        },
        Qt::DirectConnection));
    wait.connections->keep(QObject::connect(
        emission.sender, &QObject::destroyed, emission.sender,
        [settling = Published(wait.settlement), ending = Published(wait.connections)] {
            ending.share()->end();
            settling.share()->fail(CallFailure::Reason::SenderGone, "The sender was destroyed before it emitted");
        },
        Qt::DirectConnection));
}

template <class T>
void follow(FirstOfWait& wait, std::size_t index, const QFuture<T>& future)
{
    // Told through this thread's events, under the future's own lock: however late or early the
    // future ends, its end is told once. The watchers go with the first future that ends.
    if (wait.watchers == nullptr)
        wait.watchers = new QObject;
    QObject* const watchers = wait.watchers;
    auto* const watcher = new QFutureWatcher<void>(watchers);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watchers,
                     [settlement = wait.settlement, connections = wait.connections, index, watchers] {
                         connections->end();
                         settlement->succeed(index);
                         watchers->deleteLater();
                     });
    watcher->setFuture(QFuture<void>(future));
}

} // namespace call_detail

/// Runs fn on the thread object lives in (at once when called there; otherwise posted, after the
/// calls posted there before it) and answers with its result, or the exception it threw. A call
/// dropped unrun settles with CallFailure Dropped. With a limit, the future settles with
/// CallFailure TimedOut when no answer came by then; a call that has not started by then is not
/// run, the answer of one that was running is dropped.
template <class F>
QFuture<std::invoke_result_t<F&>> callOn(QObject* object, F fn,
                                         std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    using T = std::invoke_result_t<F&>;
    auto settlement = std::make_shared<call_detail::Settlement<T>>();
    QFuture<T> future = settlement->promise.future();
    if (object != nullptr && QThread::currentThread() == object->thread()) {
        call_detail::runInto(*settlement, fn);
        return future;
    }
    settlement->startDeadline(limit, {}, settlement);
    auto guard = std::make_shared<call_detail::DropGuard<T>>(settlement);
    settlement.reset();
    if (object == nullptr)
        return future;
    // Queued to the object itself, so that Qt drops the call when the object goes before it ran,
    // in every build. Shared, so that a call whose function cannot be copied still travels as
    // one; published, as Qt hands it to the object's thread and drops it out of the thread
    // sanitizer's sight (see Published).
    struct Posted
    {
        std::shared_ptr<call_detail::DropGuard<T>> guard;
        F fn;
    };
    auto posted = std::make_shared<Posted>(Posted{std::move(guard), std::move(fn)});
    QMetaObject::invokeMethod(
        object,
        [call = detail::Published(std::move(posted))] {
            const auto held = call.share();
            if (const auto owned = held->guard->take())
                call_detail::runInto(*owned, held->fn);
        },
        Qt::QueuedConnection);
    return future;
}

/// Asks the thread object lives in for a value, waiting plainly (no events served) up to wait for
/// it: callOn's answer, with every failure given as std::nullopt. No answer within wait (a thread
/// that is stopping or held up) calls noAnswer, when given; a query that threw or a call dropped
/// unrun gives std::nullopt silently.
template <typename T>
std::optional<T> askThread(QObject* object, std::function<T()> query, std::chrono::milliseconds wait,
                           const std::function<void()>& noAnswer = {})
{
    QFuture<T> answer = callOn(object, std::move(query), wait);
    try {
        // Settled within wait at the latest: the limit settles it.
        answer.waitForFinished();
        return answer.takeResult();
    } catch (const CallFailure& failure) {
        if (failure.reason() == CallFailure::Reason::TimedOut && noAnswer)
            noAnswer();
    } catch (...) {
        // The query threw: no value.
    }
    return std::nullopt;
}

/// The next emission of sender's signal, as a future of its arguments (void without arguments,
/// the value with one, a tuple with several), settled on the emitting thread. The sender
/// destroyed first settles it with CallFailure SenderGone; with a limit, no emission by then
/// settles it with CallFailure TimedOut. Connected when this returns: an emission after it is
/// never missed, however late the wait begins.
template <class Sender, class Owner, class... Args>
auto nextEmission(const Sender* sender, void (Owner::*signal)(Args...),
                  std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    return call_detail::nextEmissionOfSignal<Sender, decltype(signal), call_detail::EveryEmission, Args...>(
        sender, signal, call_detail::EveryEmission{}, limit);
}

template <class Sender, class Owner, class... Args>
auto nextEmission(const Sender* sender, void (Owner::*signal)(Args...) const,
                  std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    return call_detail::nextEmissionOfSignal<Sender, decltype(signal), call_detail::EveryEmission, Args...>(
        sender, signal, call_detail::EveryEmission{}, limit);
}

/// The next emission of sender's signal, as one input of firstOf.
template <class Sender, class Signal>
call_detail::Emission<Sender, Signal> emissionOf(const Sender* sender, Signal signal)
{
    return {sender, signal};
}

/// The next emission of sender's signal that accept (called with the signal's arguments, on the
/// emitting thread) takes, as nextEmission's future: each emission it refuses is passed over
/// there, the wait staying connected for the next, so that none is missed between. The sender
/// destroyed first, or no emission taken within the limit, settles it as nextEmission's.
template <class Sender, class Owner, class... Args, class Accept>
auto nextEmissionWhere(const Sender* sender, void (Owner::*signal)(Args...) const, Accept accept,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    return call_detail::nextEmissionOfSignal<Sender, decltype(signal), Accept, Args...>(sender, signal,
                                                                                        std::move(accept), limit);
}

template <class Sender, class Owner, class... Args, class Accept>
auto nextEmissionWhere(const Sender* sender, void (Owner::*signal)(Args...), Accept accept,
                       std::optional<std::chrono::milliseconds> limit = std::nullopt)
{
    return call_detail::nextEmissionOfSignal<Sender, decltype(signal), Accept, Args...>(sender, signal,
                                                                                        std::move(accept), limit);
}

/// Settles once, with the place among inputs of the first to come: an emission (emissionOf), or
/// a future that ended (with a value, a failure or cancelled: the caller reads that future). A
/// sender destroyed first settles it with CallFailure SenderGone; with a limit, nothing by then
/// settles it with CallFailure TimedOut. Signals are connected when this returns, and settle on
/// their emitting thread; a future among the inputs is watched from the calling thread, which
/// serves its events while it waits (waitServingEvents).
template <class... Inputs>
QFuture<std::size_t> firstOf(std::optional<std::chrono::milliseconds> limit, const Inputs&... inputs)
{
    static_assert(sizeof...(Inputs) > 0, "firstOf waits for at least one input");
    call_detail::FirstOfWait wait;
    QFuture<std::size_t> future = wait.settlement->promise.future();
    std::size_t index = 0;
    (call_detail::follow(wait, index++, inputs), ...);
    wait.settlement->startDeadline(
        limit, [connections = wait.connections] { connections->end(); }, wait.settlement);
    return future;
}

/// Settles once every one of futures has ended (with a value, a failure or cancelled), whichever
/// threads end them and whether or not any thread serves events: a thread of its own waits for
/// them plainly. judge, when given, then looks at the ended futures on that thread: what it
/// throws is the wait's failure. Without futures it settles at once.
QFuture<void> allFinished(const QList<QFuture<void>>& futures,
                          std::function<void(const QList<QFuture<void>>&)> judge = {});

} // namespace zv
