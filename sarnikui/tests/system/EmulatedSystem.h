#pragma once

// The system of the live-image test programs: a ZVSystem whose emulated microscope the command
// line's hardware options choose, the camera playing the process's mock data (white light
// 1024 x 1024, fluorescence 512 x 512). The registration of emulated devices is process-wide,
// so each program builds one system and its tests share it.

#include <definitions/fluo/FluoChannel.h>

#include <QStringList>

#include <memory>
#include <vector>

namespace zv {
class ZVSystem;
}

namespace zv::acquisition {
class Api;
}

namespace zv::sarnikui::test {

/// The system, its microscope configured; null (with a test failure) when it did not get there.
std::unique_ptr<ZVSystem> startEmulatedSystem(const QStringList& hardwareOptions);

/// The system that the cases of a main-window program share, the processing steps of its frames
/// on the pool as in the application; null (with a test failure) when it did not start.
ZVSystem* startSharedSystem(const QStringList& hardwareOptions);
/// Deletes it (null is left), puts the processing back on the test's thread and delivers what the
/// system left posted.
void stopSharedSystem(ZVSystem*& system);

/// The channels of the fluorescence configuration the microscope has selected.
std::vector<FluoChannel> offeredChannels(acquisition::Api& api);

/// Waits until what the interface handed to the microscope so far has run there and its
/// answers have come back to this thread.
bool drained(ZVSystem& system);

/// Waits until the interface is idle with the microscope ready, and still is once what was under
/// way has run on the device thread and come back: after an activity the interface may be idle
/// for a moment before it waits for the microscope, and a request it takes from idle only would
/// then be dropped.
bool settledIdle(ZVSystem& system);

} // namespace zv::sarnikui::test
