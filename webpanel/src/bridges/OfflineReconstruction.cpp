/*
 * Lets the page start, cancel and follow the reconstruction of frames that were stored without
 * one. Commands consult the shared OfflineReconstructionState first, and progress and outcome come
 * back as signals forwarded from its future watcher. A second registered object, the state
 * wrapper, accompanies the bridge on the channel.
 */
#include "webpanel/bridges/OfflineReconstruction.h"

#include "webpanel/LogAndThrow.h"
#include "webpanel/SlotGuard.h"
#include "webpanel/WebChannelHelper.h"
#include "webpanel/bridges/QStateWrapper.h"

#include <acquisition/Api.h>
#include <acquisition/state/OfflineReconstructionState.h>
#include <logging/Logger.h>

#include <utility>

namespace zv::webpanel::widgets {

struct OfflineReconstruction::Private
{
    // A raw pointer obtained from the Api: resetting Private does not delete the state.
    zv::acquisition::OfflineReconstructionState* state;
    // Supplied by the creator of the bridge; reconstruct() calls it instead of starting the work
    // on the state itself.
    std::function<void()> start;
    OfflineReconstruction* bridge;
};

OfflineReconstruction::OfflineReconstruction(WebChannelHelper& channel, zv::acquisition::Api& api,
                                             std::function<void()> start)
    : m_stateWrapper(std::make_unique<QStateWrapper>(api, QStateWrapper::RunPart::Reconstruction)),
      m_d(std::make_unique<Private>(Private{api.offlineReconstructionState(), std::move(start), this}))
{
    zv::acquisition::OfflineReconstructionState* state = m_d->state;
    const QFutureWatcher<bool>& watcher = state->watcher();
    connect(&watcher, &QFutureWatcher<bool>::started, this, &OfflineReconstruction::started);
    connect(&watcher, &QFutureWatcher<bool>::progressValueChanged, this, &OfflineReconstruction::progress);
    connect(&watcher, &QFutureWatcher<bool>::finished, this, &OfflineReconstruction::finished);
    connect(state, &zv::acquisition::OfflineReconstructionState::reconstructionError, this,
            &OfflineReconstruction::error);
    // Registered after the connections are made, so the page cannot start a run whose signals are
    // not yet forwarded.
    channel.registerObject(QStringLiteral("offline_reconstruction"), this);
    channel.registerObject(QStringLiteral("offline_reconstruction_state"), m_stateWrapper.get());
}

OfflineReconstruction::~OfflineReconstruction()
{
    m_d.reset();
    m_stateWrapper.reset();
}

bool OfflineReconstruction::hasUnreconstructedFrames() const
{
    return m_d->state->canReconstruct();
}

bool OfflineReconstruction::isReconstructing() const
{
    return m_d->state->active();
}

bool OfflineReconstruction::reconstruct()
{
    return guardSlot(ZV_HERE, "reconstruct", [&] {
        // Tested before canReconstruct(), so a repeated request during a run is refused with its
        // own message and never reaches start().
        if (m_d->state->active()) {
            webpanelLog()->error(
                "{}:{} Already reconstructing. Cannot start the process multiple times simultaneously.", ZV_HERE);
            return false;
        }
        if (m_d->state->canReconstruct()) {
            m_d->start();
            // True means that start() was called and returned, not that the reconstruction
            // succeeded; the result follows through the finished and error signals.
            return true;
        }
        webpanelLog()->error("{}:{} Cannot reconstruct", ZV_HERE);
        return false;
    });
}

bool OfflineReconstruction::cancel()
{
    return guardSlot(ZV_HERE, "cancel", [&] {
        if (m_d->state->active()) {
            // Only passes the request on; true does not mean that the work has already stopped.
            m_d->state->cancel();
            return true;
        }
        webpanelLog()->error("{}:{} Cannot cancel the reconstruction: Not reconstructing.", ZV_HERE);
        return false;
    });
}

} // namespace zv::webpanel::widgets
