#pragma once

// The calls posted to the engine thread, run there one at a time in posting order. The calls
// travel under a mutex; Qt's queued call only wakes the thread (ThreadSanitizer sees the one, not
// the other: Qt is not built for it).

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace zv::kelvo_analytics {

class EngineCalls : public QObject
{
    Q_OBJECT

public:
    /// Any thread; the call runs on the thread this object lives in.
    void post(std::function<void()> call);

private:
    Q_INVOKABLE void runPosted();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};

} // namespace zv::kelvo_analytics
