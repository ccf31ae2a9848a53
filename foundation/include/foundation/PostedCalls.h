#pragma once

// Calls handed to the thread an object lives in, run there one at a time in posting order from its
// event loop. A call travels under a mutex of its own and one queued call per posted function
// takes it (a lock the thread checkers see, unlike the captures of a functor in Qt's event queue,
// which is not built for them).

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace zv {

class PostedCalls : public QObject
{
    Q_OBJECT

public:
    explicit PostedCalls(QObject* parent = nullptr);

    /// Any thread; the call runs on the thread this object lives in.
    void post(std::function<void()> call);

private:
    Q_INVOKABLE void runPosted();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
};

} // namespace zv
