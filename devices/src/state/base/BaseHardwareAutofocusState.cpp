/*
 * Keeps the last image delivered by a child snapshot state for the autofocus states built on it,
 * and lets them run a step without an exception leaving it.
 */
#include "devices/state/base/BaseHardwareAutofocusState.h"

#include "devices/state/HardwareAutofocusSnapshotState.h"

#include <logging/Guard.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>

namespace zv::devices::state {

BaseHardwareAutofocusState::BaseHardwareAutofocusState(const QString& name, QState* parent)
    : TraceableState(name, parent), m_snapshot(new HardwareAutofocusSnapshotState(this))
{
}

BaseHardwareAutofocusState::~BaseHardwareAutofocusState() = default;

void BaseHardwareAutofocusState::setup(Morvane_P& p)
{
    m_snapshot->setup(p);
    // Cleared on entry, so a snapshot that delivers no image leaves m_lastImage null instead of
    // holding the previous one.
    connect(m_snapshot, &QState::entered, this, [this] { m_lastImage.reset(); });
    connect(m_snapshot, &HardwareAutofocusSnapshotState::hardwareAutofocusImage, this,
            [this](const AutofocusSensitivity& sensitivity, const PlaneData<unsigned char>& image) {
                m_lastImage = std::make_unique<ImageData>(ImageData{sensitivity, image});
            });
}

// The result tells whether step ran to its end: true follows step(), false comes from the fallback
// handed to the guard.
bool BaseHardwareAutofocusState::runGuarded(const std::function<void()>& step)
{
    // Called from the machine's entry handlers: nothing may leave them.
    return zv::logger::guard(
        "Devices", ZV_HERE, "Error caught",
        [&] {
            step();
            return true;
        },
        [] { return false; });
}

} // namespace zv::devices::state
