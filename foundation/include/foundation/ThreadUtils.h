#pragma once

class QObject;
class QThread;

namespace zv {

/// Busy-waits for the given number of milliseconds with sub-millisecond resolution. It never
/// sleeps, so it keeps one processor busy; zero or negative durations return at once.
void preciseSleep(double milliseconds);

/// Moves a parentless object to the thread; throws std::logic_error for an object with a parent.
void safeMoveToThread(QObject* object, QThread* thread);

} // namespace zv
