// The define-focus helper's waits for the microscope: the local loops that follow the machine to
// its rest, ask for what it takes from idle only, and wait for a move, each bounded.

#include "focus/DefineFocusHelper_P.h"

#include <acquisition/Api.h>
#include <acquisition/StageWrapper.h>
#include <acquisition/state/AcquisitionState.h>

#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>
#include <logging/Logger.h>
#include <zvtools/TState.h>

#include <QAbstractState>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace zv::acquisition {

namespace {

auto log()
{
    return logger::getLogger("Acquisition");
}

/// The place among inputs of the one that came first, or none when none came within limit or a
/// sender went first (logged).
template <class... Inputs>
std::optional<std::size_t> firstToCome(std::chrono::milliseconds limit, const Inputs&... inputs)
{
    const QFuture<std::size_t> first = firstOf(limit, inputs...);
    waitServingEvents(first);
    try {
        return first.result();
    } catch (const CallFailure&) {
        log()->error("{}:{} Timed out waiting for the microscope", ZV_HERE);
        return std::nullopt;
    }
}

/// Asks from the wait that follows, on receiver's thread: after the events queued before it (a
/// user's deletion of the page among them), as long as the wait holding waiting goes on; a wait
/// that ended first drops it.
void askFromTheWait(QObject* receiver, const std::shared_ptr<void>& waiting, std::function<void()> ask)
{
    QTimer::singleShot(0, receiver, [ask = std::move(ask), waiting = std::weak_ptr<void>(waiting)] {
        if (!waiting.expired())
            ask();
    });
}

} // namespace

bool DefineFocusHelper_P::refusedWhileWaiting(const char* operation) const
{
    if (waits == 0)
        return false;
    log()->error("{}:{} {} refused: the focus definition is waiting for the microscope", ZV_HERE, operation);
    return true;
}

DefineFocusHelper_P::WaitEnd DefineFocusHelper_P::endOf(const QFuture<void>& rest, const int& idleEntries)
{
    try {
        QFuture<void>(rest).waitForFinished();
    } catch (const CallFailure&) {
        log()->error("{}:{} Timed out waiting for the microscope", ZV_HERE);
        return WaitEnd::TimedOut;
    }
    if (acquisitionApi.idleState()->active())
        return WaitEnd::Idle;
    // Idle, left at once for the microscope's check of readiness before this was read: that wait
    // too is a lost device only once it has lasted the settle.
    if (idleEntries > 0 && acquisitionApi.waitForDeviceState()->active()) {
        const QFuture<void> settled = acquisition::reachIdle(acquisitionApi, {}, waitTimeout, settleLimit);
        waitServingEvents(settled);
        try {
            QFuture<void>(settled).waitForFinished();
        } catch (const CallFailure&) {
            log()->error("{}:{} Timed out waiting for the microscope", ZV_HERE);
            return WaitEnd::TimedOut;
        }
        if (acquisitionApi.idleState()->active())
            return WaitEnd::Idle;
    }
    return WaitEnd::DeviceLost;
}

DefineFocusHelper_P::WaitEnd DefineFocusHelper_P::reachIdle(const std::function<void()>& leave)
{
    if (!leave && acquisitionApi.idleState()->active())
        return WaitEnd::Idle;
    const Busy busy(waits);
    const auto waiting = std::make_shared<int>(0);
    std::function<void()> posted;
    if (leave)
        posted = [this, waiting, leave] { askFromTheWait(q, waiting, leave); };
    int idleEntries = 0;
    const QObject scope;
    QObject::connect(acquisitionApi.idleState(), &QAbstractState::entered, &scope, [&idleEntries] { ++idleEntries; });
    const QFuture<void> rest = acquisition::reachIdle(acquisitionApi, posted, waitTimeout, settleLimit);
    waitServingEvents(rest);
    return endOf(rest, idleEntries);
}

DefineFocusHelper_P::WaitEnd DefineFocusHelper_P::askAndFollow(const QAbstractState& activity,
                                                               const std::function<void()>& ask)
{
    const Busy busy(waits);
    // A stop just asked may leave the machine settling a moment: the ask waits for its rest.
    if (const WaitEnd settled = reachIdle({}); settled != WaitEnd::Idle)
        return settled;
    const auto waiting = std::make_shared<int>(0);
    auto follow = std::make_shared<QPromise<QFuture<void>>>();
    follow->start();
    askFromTheWait(q, waiting, [this, &activity, ask, follow] {
        follow->addResult(acquisition::askAndFollow(acquisitionApi, activity, ask, waitTimeout, settleLimit));
        follow->finish();
    });
    const QFuture<QFuture<void>> asked = follow->future();
    waitServingEvents(asked);
    if (asked.resultCount() == 0)
        return WaitEnd::TimedOut;
    const QFuture<void> rest = asked.result();
    int idleEntries = 0;
    const QObject scope;
    QObject::connect(acquisitionApi.idleState(), &QAbstractState::entered, &scope, [&idleEntries] { ++idleEntries; });
    waitServingEvents(rest);
    return endOf(rest, idleEntries);
}
bool DefineFocusHelper_P::moveToLocationAndWait(const Location& location)
{
    const Busy busy(waits);
    // A move that cannot be asked for ends the wait at once.
    const auto unasked = std::make_shared<QPromise<void>>();
    unasked->start();
    askFromTheWait(q, unasked, [this, location, unasked = unasked.get()] {
        bool asked = false;
        try {
            asked = moveToLocation(location);
        } catch (const std::exception& e) {
            log()->error("{}:{} Cannot move to location {}: {}", ZV_HERE, location.str(), e.what());
        }
        if (!asked)
            unasked->finish();
    });
    return firstToCome(waitTimeout, emissionOf(&stage, &StageWrapper::movementStopped),
                       emissionOf(&stage, &StageWrapper::movementNotAllowed),
                       emissionOf(acquisitionApi.waitForDeviceState(), &QAbstractState::entered), unasked->future())
           == std::size_t{0};
}

} // namespace zv::acquisition
