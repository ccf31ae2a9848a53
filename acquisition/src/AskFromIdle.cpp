#include "acquisition/AskFromIdle.h"

#include <acquisition/Api.h>
#include <acquisition/state/ConnectionState.h>
#include <acquisition/state/WaitForReconnectionState.h>
#include <foundation/CallOn.h>
#include <zvtools/TState.h>

#include <QAbstractState>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QTimer>

#include <fmt/format.h>

#include <memory>

namespace zv::acquisition {

namespace {

/// Follows the machine to its rest with a settle: idle entered once the activity (if any) was
/// entered, a wait for the microscope that lasted settle, a wait for a reconnection, no
/// acquisition possible. Lives on the interface's thread, a child of the interface, until it has
/// settled its future (or the limit passed).
class Rest : public QObject
{
public:
    Rest(Api& interface, bool activityEntered, std::optional<std::chrono::milliseconds> limit,
         std::chrono::milliseconds settle)
        : QObject(&interface), m_activityEntered(activityEntered)
    {
        m_promise.start();
        m_settle.setSingleShot(true);
        m_settle.setTimerType(Qt::PreciseTimer);
        m_settle.setInterval(settle);
        m_limit.setSingleShot(true);
        m_limit.setTimerType(Qt::PreciseTimer);
        const auto* device = interface.waitForDeviceState();
        connect(interface.idleState(), &QAbstractState::entered, this, [this] {
            if (m_activityEntered)
                end();
        });
        connect(device, &QAbstractState::entered, &m_settle, qOverload<>(&QTimer::start));
        connect(device, &QAbstractState::exited, &m_settle, &QTimer::stop);
        connect(&m_settle, &QTimer::timeout, this, [this] { end(); });
        connect(static_cast<const QAbstractState*>(interface.waitForReconnectionState()), &QAbstractState::entered,
                this, [this] { end(); });
        connect(interface.idleCantAcquireState(), &QAbstractState::entered, this, [this] { end(); });
        if (limit) {
            connect(&m_limit, &QTimer::timeout, this, [this, limit] {
                end(fmt::format("The machine did not come to rest within {} ms", limit->count()));
            });
            m_limit.start(*limit);
        }
        if (device->active())
            m_settle.start();
    }

    QFuture<void> future() { return m_promise.future(); }

    /// From the activity's entry on, idle is its end.
    void activityEntered() { m_activityEntered = true; }

    /// The activity's own wait for the microscope (its connection check finding the microscope
    /// gone as it begins) is a wait for the microscope too: it has no limit of its own, and the
    /// machine stays in the activity for as long as the device stays away.
    void settleIn(const QAbstractState& waiting)
    {
        connect(&waiting, &QAbstractState::entered, &m_settle, qOverload<>(&QTimer::start));
        connect(&waiting, &QAbstractState::exited, &m_settle, &QTimer::stop);
        if (waiting.active())
            m_settle.start();
    }

    /// Settles once; the limit's failure with its text.
    void end(const std::string& timedOut = {})
    {
        if (m_over)
            return;
        m_over = true;
        m_settle.stop();
        m_limit.stop();
        if (!timedOut.empty())
            m_promise.setException(std::make_exception_ptr(CallFailure(CallFailure::Reason::TimedOut, timedOut)));
        m_promise.finish();
        deleteLater();
    }

private:
    QPromise<void> m_promise;
    QTimer m_settle;
    QTimer m_limit;
    bool m_activityEntered;
    bool m_over = false;
};

} // namespace

bool askFromIdle(Api& interface, const QAbstractState& activity, std::vector<QMetaObject::Connection>& owned,
                 const std::function<void()>& ask)
{
    const bool idle = interface.idleState()->active();
    if (!idle && !interface.waitForDeviceState()->active())
        return false;
    auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
    connections->push_back(QObject::connect(
        interface.idleState(), &QAbstractState::entered, &activity, [ask] { ask(); }, Qt::DirectConnection));
    connections->push_back(QObject::connect(
        &activity, &QAbstractState::entered, &activity,
        [connections] {
            for (const QMetaObject::Connection& connection : *connections)
                QObject::disconnect(connection);
        },
        Qt::DirectConnection));
    owned.insert(owned.end(), connections->begin(), connections->end());
    if (idle)
        ask();
    return true;
}

QFuture<void> reachIdle(Api& interface, const std::function<void()>& leave,
                        std::optional<std::chrono::milliseconds> limit, std::optional<std::chrono::milliseconds> settle)
{
    if (settle) {
        auto* rest = new Rest(interface, true, limit, *settle);
        QFuture<void> future = rest->future();
        if (leave)
            leave();
        return future;
    }
    const QFuture<std::size_t> rest = firstOf(
        limit, emissionOf(interface.idleState(), &QAbstractState::entered),
        emissionOf(interface.waitForDeviceState(), &QAbstractState::entered),
        emissionOf(static_cast<const QAbstractState*>(interface.waitForReconnectionState()), &QAbstractState::entered),
        emissionOf(interface.idleCantAcquireState(), &QAbstractState::entered));
    if (leave)
        leave();
    // Whichever entry came first, or the limit's failure.
    return QFuture<void>(rest);
}

QFuture<void> askAndFollow(Api& interface, const QAbstractState& activity, const std::function<void()>& ask,
                           std::chrono::milliseconds limit, std::chrono::milliseconds settle)
{
    auto* rest = new Rest(interface, false, limit, settle);
    QFuture<void> future = rest->future();
    QObject::connect(
        &activity, &QAbstractState::entered, rest, [rest] { rest->activityEntered(); }, Qt::DirectConnection);
    if (const auto* connection = activity.findChild<ConnectionState*>(QString(), Qt::FindDirectChildrenOnly))
        rest->settleIn(*connection->waitingForMicroscope());
    std::vector<QMetaObject::Connection> asking;
    if (!askFromIdle(interface, activity, asking, ask)) {
        rest->end();
        return future;
    }
    // The asks end with the rest, whether the activity came or not.
    QObject::connect(rest, &QObject::destroyed, [asking] {
        for (const QMetaObject::Connection& connection : asking)
            QObject::disconnect(connection);
    });
    return future;
}

} // namespace zv::acquisition
