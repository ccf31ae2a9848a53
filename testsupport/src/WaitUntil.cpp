#include "testsupport/WaitUntil.h"
#include "testsupport/PromiseOutcome.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <stdexcept>

namespace zv::test {

int timeScale()
{
    return ZV_TEST_TIME_SCALE;
}

std::chrono::milliseconds scaled(std::chrono::milliseconds limit)
{
    return limit * timeScale();
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::string describeFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown failure";
    }
}

} // namespace zv::test
