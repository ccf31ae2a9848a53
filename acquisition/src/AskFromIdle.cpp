#include "acquisition/AskFromIdle.h"

#include <acquisition/Api.h>
#include <acquisition/state/WaitForReconnectionState.h>
#include <foundation/CallOn.h>
#include <zvtools/TState.h>

#include <QAbstractState>
#include <QList>
#include <QObject>

#include <memory>

namespace zv::acquisition {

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
                        std::optional<std::chrono::milliseconds> limit)
{
    QList<QFuture<void>> rests{
        nextEmission(interface.idleState(), &QAbstractState::entered, limit),
        nextEmission(interface.waitForDeviceState(), &QAbstractState::entered, limit),
        nextEmission(static_cast<const QAbstractState*>(interface.waitForReconnectionState()), &QAbstractState::entered,
                     limit),
        nextEmission(interface.idleCantAcquireState(), &QAbstractState::entered, limit),
    };
    if (leave)
        leave();
    // The first to settle tells: an entry, or the limit (then all four have passed it).
    return QtFuture::whenAny(rests.begin(), rests.end())
        .then(QtFuture::Launch::Sync,
              [](const QtFuture::WhenAnyResult<void>& first) { QFuture<void>(first.future).waitForFinished(); });
}

} // namespace zv::acquisition
