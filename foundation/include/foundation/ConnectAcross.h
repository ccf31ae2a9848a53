#pragma once

// A connection from a signal emitted on one thread to a receiver living on another.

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

#if defined(__SANITIZE_THREAD__)
/// What a cross connection's calls share, reached from the connection's function through a
/// pointer read with acquire. The function is copied into Qt's connection on the connecting
/// thread and called on the emitting one, and Qt publishes its connections out of the thread
/// sanitizer's sight: read directly, every capture would be reported.
template <typename Shared>
class Published
{
public:
    explicit Published(std::shared_ptr<Shared> shared) : m_owner(std::move(shared)) { publish(); }
    Published(const Published& other) : m_owner(other.m_owner) { publish(); }
    Published(Published&& other) noexcept : m_owner(std::move(other.m_owner)) { publish(); }
    Published& operator=(const Published&) = delete;
    Published& operator=(Published&&) = delete;
    ~Published() = default;

    Shared& operator*() const { return *m_shared.load(std::memory_order_acquire); }

private:
    void publish() { m_shared.store(m_owner.get(), std::memory_order_release); }

    std::shared_ptr<Shared> m_owner;
    std::atomic<Shared*> m_shared{nullptr};
};
#endif

template <typename... Args, typename Sender, typename Signal, typename Context, typename Slot>
QMetaObject::Connection connectAcross(std::tuple<Args...>*, const Sender* sender, Signal signal, Context* context,
                                      Slot slot)
{
#if defined(__SANITIZE_THREAD__)
    struct Shared : std::enable_shared_from_this<Shared>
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
            Shared& link = *published;
            if (QThread::currentThread() == link.home) {
                link.call(args...);
                return;
            }
            // The call keeps what it needs, should the connection go before it runs.
            postToThread(link.home,
                         [shared = link.shared_from_this(), copies = std::tuple<std::decay_t<Args>...>(args...)] {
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
