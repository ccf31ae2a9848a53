#include <kelvo_analytics/KelvoAnalyticsInformer.h>

#include <kelvo_analytics/IKelvoAnalytics.h>

#include <boost/date_time/local_time/local_time_io.hpp>

#include <sstream>

namespace zv::kelvo_analytics {

namespace {

/// Boost.Date_Time's own text of a local date-time (" UTC" when it carries no zone).
std::string dateText(const protocols::DateTime& date)
{
    std::ostringstream out;
    out << date;
    return out.str();
}

} // namespace

KelvoAnalyticsInformer::KelvoAnalyticsInformer(IKelvoAnalytics& engine) : m_engine(engine) {}

KelvoAnalyticsInformer::~KelvoAnalyticsInformer() = default;

std::vector<networking::InstalledProtocolInfo> KelvoAnalyticsInformer::getProtocolsInfo()
{
    const protocols::InstallInfoList installed = m_engine.installedProtocols();
    std::vector<networking::InstalledProtocolInfo> out;
    out.reserve(installed.size());
    for (const auto& info : installed) {
        out.push_back(networking::InstalledProtocolInfo{
            .displayName = info.displayName(),
            .uuid = info.uuid().value(),
            .type = info.type(),
            .installDate = dateText(info.installDate().value()),
            .path = info.path().value().string(),
            .version = info.fullVersion().toString("."),
            .apiVersion = std::to_string(info.APIVersion().value()),
            .bindingsVersion = info.bindingsVersion().value(),
            .pythonVersion = info.pythonVersion().value(),
        });
    }
    return out;
}

std::unique_ptr<KelvoAnalyticsInformer> createKelvoAnalyticsInformer(IKelvoAnalytics& engine)
{
    return std::make_unique<KelvoAnalyticsInformer>(engine);
}

} // namespace zv::kelvo_analytics
