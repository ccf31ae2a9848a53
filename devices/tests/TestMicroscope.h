#pragma once

// A small microscope implementation for the device-thread tests: it owns the device-thread object
// as the facade does, adds the facade's reactions to a lost device (report in "idle" and
// "checkReady", the pending error on entering "checkReady", cleared on leaving "connecting"),
// moves itself to the device thread and starts the machine there. The tests stand in for the
// other devices: they emit zvReady and disconnected themselves.

#include <devices/impls/Morvane_P.h>

#include <definitions/sarnik/appsettings.h>
#include <zvtools/ZVError.h>

#include <QObject>

#include <functional>

namespace zv::devices::test {

class TestMicroscope : public QObject
{
    Q_OBJECT
public:
    explicit TestMicroscope(const zv::appConfig::AppConfig& config);
    ~TestMicroscope() override;

    /// Moves this object to the device thread and starts the machine there.
    void start();
    /// Moves this object back to the calling thread and shuts the device thread down, waiting.
    void close();

    /// Runs the call on the device thread and waits for it (for the test thread only).
    void runAndWait(const std::function<void()>& call);

    Morvane_P* d = nullptr;

signals:
    void connectionLost(const ZVError& error);
    void unexpectedError(const ZVError& error);
    void motorisedStageDisconnected();
};

} // namespace zv::devices::test
