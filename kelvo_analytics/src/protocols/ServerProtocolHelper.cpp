#include "kelvo_analytics/protocols/ServerProtocolHelper.h"

#include "kelvo_analytics/KelvoAnalyticsEvents.h"
#include "kelvo_analytics/LogAndThrow.h"
#include "kelvo_analytics/protocols/IProtocol.h"
#include "kelvo_analytics/protocols/ProtocolService.h"

#include <logging/Logger.h>
#include <networking/RestClient.h>
#include <record_store/RecordStore.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zv::kelvo_analytics {

namespace {

constexpr protocols::ProtocolService::Seconds CONNECTION_TIMEOUT{100.0};
constexpr protocols::ProtocolService::Milliseconds HEARTBEAT_INTERVAL{2000.0};
constexpr std::uint64_t STEP_SIZE = 10000;
constexpr ProgressTimings::Seconds REPORT_PERIOD{1.0};

/// The work left of a task whose finished fraction the server reports: NaN and values outside
/// [0, 1] would otherwise become sizes far outside the step's.
std::size_t remainingSize(double finished)
{
    const double fraction = std::isnan(finished) ? 0.0 : std::clamp(finished, 0.0, 1.0);
    return static_cast<std::size_t>(static_cast<double>(STEP_SIZE) - fraction * static_cast<double>(STEP_SIZE));
}

} // namespace

ServerProtocolHelper::ServerProtocolHelper(const KelvoAnalyticsEvents& events,
                                           const std::unique_ptr<protocols::IProtocol>& protocol,
                                           const storage::RecordStore& recordStore,
                                           std::map<QString, QString> environment,
                                           std::vector<QString> removedVariables)
    : m_events(events), m_protocol(protocol), m_recordStore(recordStore), m_environment(std::move(environment)),
      m_removedVariables(std::move(removedVariables))
{
}

ServerProtocolHelper::~ServerProtocolHelper() = default;

networking::RestClient* ServerProtocolHelper::restClient() const
{
    return m_client.get();
}

bool ServerProtocolHelper::ensureServerRunning()
{
    if (m_client && m_protocol && m_protocol->service().isRunning())
        return true;
    return startServer();
}

bool ServerProtocolHelper::startServer()
{
    m_client.reset();
    if (!m_protocol) {
        analyticsLog()->error("{}:{} No protocol selected to start a server for", ZV_HERE);
        return false;
    }
    protocols::ProtocolService& service = m_protocol->service();
    if (!service.start(m_recordStore.getCurrentSegmentationPath(), m_environment, m_removedVariables,
                       CONNECTION_TIMEOUT, HEARTBEAT_INTERVAL, [](double) {}))
        return false;
    m_client = std::make_unique<networking::RestClient>(service.port());
    return true;
}

ServerProtocolHelper::Progress ServerProtocolHelper::generateReportCallBack()
{
    const ProgressTimings::Step step = m_timings.addStep();
    const KelvoAnalyticsEvents* events = &m_events;
    // The timings stop their reporters when the helper goes, so events is never used after.
    std::shared_ptr<ProgressTimings::ProgressReporter> reporter = m_timings.startReporting(
        {{step, STEP_SIZE}},
        [events](double percent, ProgressTimings::Seconds remaining) {
            emit events->segmentationProgress(static_cast<int>(percent), remaining.count());
        },
        REPORT_PERIOD);
    return [reporter, step](double finished) {
        if (finished == -1.0) {
            reporter->resetLastTimer();
            return;
        }
        reporter->updateRemainingSize(step, remainingSize(finished));
    };
}

} // namespace zv::kelvo_analytics
