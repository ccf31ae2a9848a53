/*
 * Ties the machine's states to connectionLost and manages which thread the object lives in. The
 * constructor adds its reactions before the machine is set up, and start() then moves the object
 * over before starting it. close(), which the destructor also calls, brings the object back before
 * shutting the thread down.
 */
#include "TestMicroscope.h"

#include <foundation/ThreadUtils.h>

#include <QThread>

#include <future>
#include <stdexcept>

namespace zv::devices::test {

TestMicroscope::TestMicroscope(const zv::appConfig::AppConfig& config)
    : d(new Morvane_P(this, config, [] { return zv::BandPass1024(512.0, 512.0, 170.0, "BandPass"); }))
{
    connect(d, &Morvane_P::disconnected, this, [this](const ZVError& error) {
        if (d->isStateActive(d->idle) || d->isStateActive(d->checkReady)) {
            emit connectionLost(error);
        }
    });
    d->checkReady->addTransition(this, &TestMicroscope::connectionLost, d->connecting);
    d->idle->addTransition(this, &TestMicroscope::connectionLost, d->connecting);
    connect(d->checkReady, &QState::entered, this, [this] {
        if (d->pendingError) {
            // Copied because the reset destroys the original, and reset before the emit so that
            // entering checkReady again cannot report the same error twice.
            const ZVError error = *d->pendingError;
            d->pendingError.reset();
            emit connectionLost(error);
        }
    });
    connect(d->connecting, &QState::exited, this, [this] { d->pendingError.reset(); });
    d->setupStateMachine();
}

TestMicroscope::~TestMicroscope()
{
    close();
}

void TestMicroscope::start()
{
    zv::safeMoveToThread(this, d->thread);
    d->startStateMachine();
}

void TestMicroscope::close()
{
    if (d->thread == nullptr) {
        return;
    }
    // A QObject can be pushed only from the thread it lives in, so the device thread does the
    // move. The caller is noted beforehand, as currentThread() inside the call would name the
    // device thread.
    if (thread() != QThread::currentThread()) {
        QThread* caller = QThread::currentThread();
        std::promise<void> moved;
        d->runOnDeviceThread([this, caller, &moved] {
            zv::safeMoveToThread(this, caller);
            moved.set_value();
        });
        if (moved.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            throw std::runtime_error("the device thread did not hand the microscope back");
        }
    }
    d->shutdown(true);
}

void TestMicroscope::runAndWait(const std::function<void()>& call)
{
    std::promise<void> done;
    d->runOnDeviceThread([&call, &done] {
        call();
        done.set_value();
    });
    if (done.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        throw std::runtime_error("the device thread did not run the call");
    }
}

} // namespace zv::devices::test
