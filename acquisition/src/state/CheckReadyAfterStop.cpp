#include "state/CheckReadyAfterStop.h"

#include <devices/Morvane.h>

#include <foundation/ThreadUtils.h>

#include <QPointer>

#include <mutex>

namespace zv::acquisition {

/// Shared by the watcher and its markers; owner is null once the watcher is being destroyed.
struct CheckReadyAfterStop::Link
{
    std::mutex mutex;
    CheckReadyAfterStop* owner = nullptr;
};

CheckReadyAfterStop::CheckReadyAfterStop(zv::devices::Morvane& device, QObject* parent)
    : QObject(parent), m_device(device), m_link(std::make_shared<Link>())
{
    m_link->owner = this;
    // Queued from the device thread, in the order of the microscope's signals and of the markers'
    // answers.
    connect(&device, &zv::devices::Morvane::checkReadyExited, this, [this] {
        if (!m_awaitingExit)
            return;
        m_awaitingExit = false;
        emit passed();
    });
}

CheckReadyAfterStop::~CheckReadyAfterStop()
{
    const std::lock_guard lock(m_link->mutex);
    m_link->owner = nullptr;
}

void CheckReadyAfterStop::arm()
{
    const std::uint64_t round = ++m_round;
    m_awaitingExit = false;
    const QPointer<zv::devices::Morvane> device(&m_device);
    const QPointer<CheckReadyAfterStop> self(this);
    zv::postTo(&m_device, [device, self, link = m_link, round] {
        if (!device)
            return;
        // Past the check: idle, or lost (connecting, exiting, a device not ready). Still checking, or
        // still in an operation (one that the activity's own requests did not end), its exit is
        // to come.
        const bool over = !device->isCheckingReady() && (device->isIdle() || !device->isReady());
        const std::lock_guard lock(link->mutex);
        if (link->owner)
            zv::postTo(link->owner, [self, round, over] {
                if (self)
                    self->answered(round, over);
            });
    });
}

void CheckReadyAfterStop::disarm()
{
    ++m_round;
    m_awaitingExit = false;
}

void CheckReadyAfterStop::answered(std::uint64_t round, bool over)
{
    if (round != m_round)
        return;
    if (!over) {
        m_awaitingExit = true;
        return;
    }
    emit passed();
}

} // namespace zv::acquisition
