#pragma once

// What the two offline reconstruction jobs share: the frame of holograms to reconstruct, the
// digital refocus chosen from the archive's microscope, one reconstruction, and the frame of a
// job's run (started, the body, the outcome, finished) with the handling of its failures.

#include <framestore/FrameKinds.h>

#include <QFutureInterface>

#include <chrono>
#include <functional>
#include <string>

namespace zv {
class IVolumeGenerator;
}

namespace zv::storage {
class VolArchive;
}

namespace zv::api::offline {

using Seconds = std::chrono::duration<double>;

/// Digital refocus on for a microscope model without a hardware autofocus, off otherwise.
bool digitalRefocusFor(const storage::VolArchive& archive);
void setDigitalRefocus(IVolumeGenerator& generator, const storage::VolArchive& archive);
/// The first hologram stack of the frame at time; zv::LogicError "Specified frame has no data to
/// be reconstructed" (logged first) when it has none.
framedata::HoloStack hologramsAt(storage::VolArchive& archive, Seconds time);
/// The RI volume the generator makes of the stack; its imaginary part is not used.
framedata::RIVol reconstruct(IVolumeGenerator& generator, const framedata::HoloStack& stack);

/// Reports started (progress range 0 to 100), runs body and ends the future with its outcome.
/// Whatever body throws is logged at error level and ends the job as false, so that the worker
/// thread returns and every waiter sees a finished future. A false result that was not cancelled
/// leaves "Offline reconstruction failed: <cause>" in failure before the future finishes: the
/// cause is what body threw, else what body left in failure (the text of a step that answered
/// false).
void runJob(QFutureInterface<bool>& future, const std::function<bool()>& body, std::string& failure);
/// Adds result unless the future was cancelled, has finished or holds a result; then finishes.
void finishJob(QFutureInterface<bool>& future, bool result);

} // namespace zv::api::offline
