#pragma once

// A local event loop that a wait can end as failed: abort() leaves it with exit code 1 and marks
// it, so a quit that follows cannot turn the wait into a success.

#include <QEventLoop>

namespace zv {

class ControlLoop : public QEventLoop
{
    Q_OBJECT
public:
    using QEventLoop::QEventLoop;

    /// Runs the loop; whether it ended by quit() without abort().
    bool execSucceeded()
    {
        const int code = exec();
        return code == 0 && !failed;
    }

    bool failed = false;

public slots:
    void abort()
    {
        failed = true;
        exit(1);
    }
};

} // namespace zv
