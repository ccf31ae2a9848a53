#pragma once

// A connection from a signal emitted on one thread to a receiver living on another.

#include <foundation/Published.h>

#include <QObject>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zv {

namespace detail {

#if defined(__SANITIZE_THREAD__)
/// Runs call in thread, through its event queue, by a hand-over the thread sanitizer sees; the
/// queue holds it until the thread's loop runs, and drops it with the thread.
void postToThread(QThread* thread, std::function<void()> call);
#endif

template <typename Signal>
struct SignalArguments;
template <typename Class, typename... Args>
struct SignalArguments<void (Class::*)(Args...)>
{
    using Tuple = std::tuple<Args...>;
};
template <typename Class, typename... Args>
struct SignalArguments<void (Class::*)(Args...) const>
{
    using Tuple = std::tuple<Args...>;
};

template <typename... Args, typename Sender, typename Signal, typename Context, typename Slot>
QMetaObject::Connection connectAcross(std::tuple<Args...>*, const Sender* sender, Signal signal, Context* context,
                                      Slot slot)
{
#if defined(__SANITIZE_THREAD__)
    // What the connection's calls share (see Published).
    struct Shared
    {
        Shared(Context* receiver, Slot function)
            : context(receiver), slot(std::move(function)), home(receiver->thread()),
              alive(std::make_shared<bool>(true))
        {
        }

        Context* context;
        Slot slot;
        QThread* home;
        // Written by context's destruction and read by the posted calls, both in context's thread.
        std::shared_ptr<bool> alive;

        void call(const std::decay_t<Args>&... args)
        {
            if constexpr (std::is_member_function_pointer_v<Slot>)
                (context->*slot)(args...);
            else
                slot(args...);
        }
    };
    auto shared = std::make_shared<Shared>(context, std::move(slot));
    QObject::connect(context, &QObject::destroyed, [alive = shared->alive] { *alive = false; });
    return QObject::connect(
        sender, signal, context,
        [published = Published<Shared>(shared)](Args... args) {
            std::shared_ptr<Shared> link = published.share();
            if (QThread::currentThread() == link->home) {
                link->call(args...);
                return;
            }
            QThread* const home = link->home;
            // The call keeps what it needs, should the connection go before it runs.
            postToThread(home, [shared = std::move(link), copies = std::tuple<std::decay_t<Args>...>(args...)] {
                if (*shared->alive)
                    std::apply([&shared](const auto&... values) { shared->call(values...); }, copies);
            });
        },
        Qt::DirectConnection);
#else
    return QObject::connect(sender, signal, context, std::move(slot));
#endif
}

} // namespace detail

/// Connects signal to slot (a functor, or a member function of context) as Qt's automatic
/// connection does: slot runs in context's thread, at once when the signal is emitted there, else
/// later from that thread's event loop with copies of the arguments, and never once context has
/// gone. Qt's event queue is out of the thread sanitizer's sight (it would see the receiver read
/// what the emitting thread wrote without any order between them), so in that build the
/// hand-over goes through postTo's courier; in every other build this is Qt's own connection.
template <typename Sender, typename Signal, typename Context, typename Slot>
QMetaObject::Connection connectAcross(const Sender* sender, Signal signal, Context* context, Slot slot)
{
    using Arguments = typename detail::SignalArguments<Signal>::Tuple;
    return detail::connectAcross(static_cast<Arguments*>(nullptr), sender, signal, context, std::move(slot));
}

} // namespace zv
