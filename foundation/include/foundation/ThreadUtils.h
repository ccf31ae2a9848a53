#pragma once

#include <functional>

class QObject;
class QThread;

namespace zv {

/// Busy-waits for the given number of milliseconds with sub-millisecond resolution. It never
/// sleeps, so it keeps one processor busy; zero or negative durations return at once.
void preciseSleep(double milliseconds);

/// Moves a parentless object to the thread; throws std::logic_error for an object with a parent.
void safeMoveToThread(QObject* object, QThread* thread);

/// Runs call on the thread target lives in, from that thread's event loop, after the calls posted
/// there before it; any thread may post. The hand-over is one the thread sanitizer sees. A call
/// may outlive target: a call that uses it guards it (a QPointer) and checks it first.
void postTo(QObject* target, std::function<void()> call);

} // namespace zv
