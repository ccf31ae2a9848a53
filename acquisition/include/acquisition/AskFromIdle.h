#pragma once

// Reaching idle, then asking for what the machine takes from idle only. Both are called on the
// interface's thread; a caller on another thread hands them over (the Python module's onThreadOf).

#include <QFuture>
#include <QMetaObject>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QAbstractState;

namespace zv::acquisition {

class Api;

/// The longest wait for idle after leaving a live mode (the white light, the fluorescence set-up)
/// or a moment of waiting for the microscope: the run's and the page's.
inline constexpr std::chrono::seconds IDLE_WAIT_LIMIT{30};

/// How long a wait for the microscope must last to be a lost device rather than the moment of
/// settling that follows a stop (the machine passes from idle through it and back), for the waits
/// that follow the machine to its rest with a settle.
inline constexpr std::chrono::seconds DEVICE_SETTLE_LIMIT{10};

/// Asks for an activity that the machine takes from idle only: at once while it is idle; while it
/// waits for the microscope (as for a moment after a stage move), at its next idle entry. A request
/// dropped because the machine left idle as it was made is asked again at the next idle entry,
/// until the activity's state is entered. While another activity runs nothing is asked and the
/// answer is false. The two connections this makes end once the activity is entered; they are
/// added to owned, so that their owner can end them first.
bool askFromIdle(Api& interface, const QAbstractState& activity, std::vector<QMetaObject::Connection>& owned,
                 const std::function<void()>& ask);

/// Asks leave (the stop of a live mode) and follows the machine to where it comes to rest: the
/// future settles at the next entry of idle, or of a state where idle may then never come (the
/// machine waits for a device or a reconnection, or cannot acquire). It fails with CallFailure
/// TimedOut when limit passes first. Connected before leave is asked: an entry that leave makes at
/// once is not missed. Whether idle was reached is read from idleState() afterwards.
///
/// With settle, a wait for the microscope is a rest only once it has lasted settle (counted from
/// the call when the machine waits already): a passing one, left for idle sooner, is not.
QFuture<void> reachIdle(Api& interface, const std::function<void()>& leave,
                        std::optional<std::chrono::milliseconds> limit = std::nullopt,
                        std::optional<std::chrono::milliseconds> settle = std::nullopt);

/// Asks for activity as askFromIdle does (asked again when dropped) and follows the machine until
/// it rests after it: the future settles at the first idle entry after the activity's own entry,
/// or once the machine rests elsewhere first (a wait for the microscope that lasted settle, the
/// activity's own connection check among them, a wait for a reconnection, no acquisition
/// possible), or at once when nothing could be asked. It fails
/// with CallFailure TimedOut when limit passes first. Whether the activity ran, and whether idle
/// was reached, is read from the activity's own signals and idleState() afterwards.
QFuture<void> askAndFollow(Api& interface, const QAbstractState& activity, const std::function<void()>& ask,
                           std::chrono::milliseconds limit, std::chrono::milliseconds settle);

} // namespace zv::acquisition
